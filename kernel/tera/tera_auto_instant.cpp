#include "kernel/tera/tera_auto_instant.h"

#include <cstring>
#include <vector>

#include "kernel/tera/tera_instant_auto_data.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

bool verbose_on() {
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    return verbose != 0;
}

// Starts a named timer for a scope when its trace switch is on.
class ScopedTimer {
public:
    explicit ScopedTimer(ZodTimer* timer) : timer_(timer != nullptr && timer->traceValue ? timer : nullptr) {
        if (timer_ != nullptr)
            timer_->start();
    }
    ~ScopedTimer() {
        if (timer_ != nullptr)
            timer_->stop();
    }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    ZodTimer* timer_;
};

// A token string reversed into `at`.
Token* reversed(const Token* tokens, ZodAttach* at) {
    const size_t n = strlen(reinterpret_cast<const char*>(tokens));
    Token* out = static_cast<Token*>(at->alloc(n + 1));
    if (out == nullptr)
        return nullptr;
    for (size_t i = 0; i < n; ++i)
        out[i] = tokens[n - 1 - i];
    out[n] = 0;
    return out;
}

}  // namespace

unsigned TeraAutoInstantTurner::get_rev_id(unsigned id) const { return revInfo->get_first(id); }

// ---------------------------------------------------------------- setup

TeraAutoInstant::TeraAutoInstant(const TeraMap* map, ZodFileMapMem* mem, int instant_options,
                                 const TeraTransform* phonetics)
    : aliasMap(mem, 0), infoHandle(mem, 0), reverseToForward(mem, 0), mapConfig(map) {
    if (mem == nullptr) {
        ZodReporter::use_default()->ev_wprintf("No valid ZodFileMapMem object provided for TeraAutoInstant constructor\n");
        return;
    }
    forwardAutoData = new TeraAutoInstantData(&mapConfig, mem);
    if (instant_options & CREATE_INST_BACK_AUTO)
        backAutoData = new TeraAutoInstantData(TeraMap::get_ident_map(), mem);
    set_bidirect_auto(forwardAutoData, backAutoData,
                      backAutoData != nullptr ? new TeraAutoInstantTurner(&reverseToForward) : nullptr);
    if (phonetics != nullptr)
        init_phonetics(mem, phonetics);
}

int TeraAutoInstant::init_phonetics(ZodFileMapMem* mem, const TeraTransform* phonetics) {
    const TeraMap* phone_map = phonetics->needs_map() ? &mapConfig : TeraMap::get_nospace_map();
    phoneTrafoRef = phonetics;
    phoneAutoData = new TeraAutoInstantData(phone_map, mem);
    phoneInfo = new ZodInstantInfo(mem, 0);
    if (backAutoData != nullptr) {
        phoneBackData = new TeraAutoInstantData(TeraMap::get_nospace_map(), mem);
        phoneReverseToForward = new ZodInstMultiInfo(mem, 0);
    }
    set_bidirect_phone(phoneAutoData, phoneBackData,
                       phoneBackData != nullptr ? new TeraAutoInstantTurner(phoneReverseToForward) : nullptr,
                       phonetics);
    return 0;
}

TeraAutoInstant::~TeraAutoInstant() {
    // The walks point at the data objects: they go first.
    TeraAutoRecall::clean();
    delete forwardAutoData;
    delete backAutoData;
    delete phoneAutoData;
    delete phoneBackData;
    delete phoneInfo;
    delete phoneReverseToForward;
}

int TeraAutoInstant::ext_create() {
    if (forwardAutoData == nullptr)
        return ZOD_ERROR("forwardAutoData", -1, -1);
    if (forwardAutoData->ext_create() < 0)
        return ZOD_ERROR("forwardAutoData->ext_create()", -1, -1);
    if (backAutoData != nullptr && backAutoData->ext_create() < 0)
        return ZOD_ERROR("backAutoData->ext_create()", -1, -1);
    if (aliasMap.aliasInfo.create() < 0)
        return ZOD_ERROR("aliasMap.create()", -1, -1);
    if (infoHandle.create() < 0)
        return ZOD_ERROR("infoHandle.create()", -1, -1);
    if (reverseToForward.create() < 0)
        return ZOD_ERROR("reverseToForward.create()", -1, -1);
    if (phoneAutoData != nullptr && phoneAutoData->ext_create() < 0)
        return ZOD_ERROR("phoneAutoData->ext_create()", -1, -1);
    if (phoneBackData != nullptr && phoneBackData->ext_create() < 0)
        return ZOD_ERROR("phoneBackData->ext_create()", -1, -1);
    if (phoneInfo != nullptr && phoneInfo->create() < 0)
        return ZOD_ERROR("phoneInfo->create()", -1, -1);
    if (phoneReverseToForward != nullptr && phoneReverseToForward->create() < 0)
        return ZOD_ERROR("phoneReverseToForward->create()", -1, -1);
    return 0;
}

int TeraAutoInstant::ext_load() {
    if (forwardAutoData == nullptr)
        return ZOD_ERROR("forwardAutoData", -1, -1);
    if (forwardAutoData->ext_load() < 0)
        return ZOD_ERROR("forwardAutoData->ext_load()", -1, -1);
    if (backAutoData != nullptr && backAutoData->ext_load() < 0)
        return ZOD_ERROR("backAutoData->ext_load()", -1, -1);
    if (aliasMap.aliasInfo.load() < 0)
        return ZOD_ERROR("aliasMap.load()", -1, -1);
    if (infoHandle.load() < 0)
        return ZOD_ERROR("infoHandle.load()", -1, -1);
    if (reverseToForward.load() < 0)
        return ZOD_ERROR("reverseToForward.load()", -1, -1);
    if (phoneAutoData != nullptr && phoneAutoData->ext_load() < 0)
        return ZOD_ERROR("phoneAutoData->ext_load()", -1, -1);
    if (phoneBackData != nullptr && phoneBackData->ext_load() < 0)
        return ZOD_ERROR("phoneBackData->ext_load()", -1, -1);
    if (phoneInfo != nullptr && phoneInfo->load() < 0)
        return ZOD_ERROR("phoneInfo->load()", -1, -1);
    if (phoneReverseToForward != nullptr && phoneReverseToForward->load() < 0)
        return ZOD_ERROR("phoneReverseToForward->load()", -1, -1);
    return 0;
}

// ---------------------------------------------------------------- appending

Token* TeraAutoInstant::convert(const char* text, ZodAttach* at) const {
    return text != nullptr ? mapConfig.convert(text, true, at) : nullptr;
}

Large TeraAutoInstant::entry_node(const char* text) const {
    ZodAttach at;
    Token* tokens = convert(text, &at);
    if (tokens == nullptr || *tokens == 0 || forwardAutoData == nullptr)
        return FM_NONE;
    return forwardAutoData->get_node_index(tokens);
}

Large TeraAutoInstant::append_entry(Large external_id, const char* entry_str) {
    // Under a snapshot the new end node lies beyond the limits and the
    // lookups below would not find it.
    if (!is_open())
        return ZOD_ERROR("is_open()", -1, FM_NONE);
    if (forwardAutoData == nullptr || forwardAutoData->instantTrie.sharedRoot == nullptr)
        return ZOD_ERROR("forwardAutoData", -1, FM_NONE);
    // The snapshot limits cut the ids at the last one appended: a lower id
    // would hide the ids above it from every later snapshot.
    if (external_id == FM_NONE || external_id <= forwardAutoData->instantTrie.sharedRoot->maxIdArrayIdx)
        return ZOD_ERROR("external_id > maxIdArrayIdx", -1, FM_NONE);
    ZodAttach at;
    Token* token_str = convert(entry_str, &at);
    if (token_str == nullptr || *token_str == 0)
        return ZOD_ERROR("token_str = convert(entry_str)", -1, FM_NONE);
    const bool existed = forwardAutoData->get_node_index(token_str) != FM_NONE;
    const Large internal_id = forwardAutoData->append_entry(external_id, token_str);
    if (internal_id == FM_NONE)
        return ZOD_ERROR("forwardAutoData->append_entry(external_id, token_str)", -1, FM_NONE);
    if (infoHandle.put(internal_id, external_id) < 0)
        return ZOD_ERROR("infoHandle.put(internal_id, external_id)", -1, FM_NONE);
    if (backAutoData != nullptr) {
        Token* back_token_str = reversed(token_str, &at);
        Large back_node = back_token_str != nullptr ? backAutoData->append_entry(external_id, back_token_str) : FM_NONE;
        if (back_node == FM_NONE)
            return ZOD_ERROR("backAutoData->append_entry(external_id, back_token_str)", -1, FM_NONE);
        // The reversed string of an existing entry ends at the same node,
        // already mapped.
        if (!existed && reverseToForward.append(back_node, internal_id) < 0)
            return ZOD_ERROR("reverseToForward.append(back_node, internal_id)", -1, FM_NONE);
    }
    // An existing entry keeps its internal id, whose phonetic code is stored
    // already: a second id item for it would break the phonetic trie's id
    // chain.
    if (!existed && phoneAutoData != nullptr && append_phonetic(internal_id, entry_str) < 0)
        return ZOD_ERROR("append_phonetic(internal_id, entry_str)", -1, FM_NONE);
    return internal_id;
}

int TeraAutoInstant::append_phonetic(Large literal_id, const char* entry_str) {
    if (phoneTrafoRef == nullptr || phoneAutoData == nullptr || phoneInfo == nullptr || entry_str == nullptr)
        return -1;
    ZodAttach at;
    // Transformations are immutable after make; `code` is not const.
    const char* code = const_cast<TeraTransform*>(phoneTrafoRef)->code(entry_str, &at);
    Token* token_str = code != nullptr ? phoneAutoData->get_map_ref()->convert(code, true, &at) : nullptr;
    // A text without code has nothing to recall phonetically.
    if (token_str == nullptr || *token_str == 0)
        return 0;
    const Large phone_node = phoneAutoData->append_entry(literal_id, token_str);
    if (phone_node == FM_NONE)
        return ZOD_ERROR("phoneAutoData->append_entry(literal_id, token_str)", -1, -1);
    if (phoneInfo->put(phone_node, literal_id) < 0)
        return ZOD_ERROR("phoneInfo->put(phone_node, literal_id)", -1, -1);
    if (phoneBackData == nullptr || phoneReverseToForward == nullptr)
        return 0;
    Token* back_token_str = reversed(token_str, &at);
    if (back_token_str == nullptr)
        return ZOD_ERROR("back_token_str", -1, -1);
    const bool existed = phoneBackData->get_node_index(back_token_str) != FM_NONE;
    const Large back_node = phoneBackData->append_entry(literal_id, back_token_str);
    if (back_node == FM_NONE)
        return ZOD_ERROR("phoneBackData->append_entry(literal_id, back_token_str)", -1, -1);
    if (!existed && phoneReverseToForward->append(back_node, phone_node) < 0)
        return ZOD_ERROR("phoneReverseToForward->append(back_node, phone_node)", -1, -1);
    return 0;
}

int TeraAutoInstant::insert_alias_pair(const char* from, const char* to, int penalty) {
    const Large from_id = entry_node(from);
    const Large to_id = entry_node(to);
    if (verbose_on()) {
        ZodReporter* rep = ZodReporter::use_default();
        rep->printf("[IU_VERBOSE] Adding alias: From = '%s', from_id = %i", from ? from : "", static_cast<int>(from_id));
        rep->printf("[IU_VERBOSE] Adding alias: Target = '%s', to_id = %i", to ? to : "", static_cast<int>(to_id));
    }
    // A pair under no entry, or pointing at none, would only ever resolve to
    // nothing or to whatever entry later takes that number.
    if (from_id == FM_NONE || to_id == FM_NONE)
        return ZOD_ERROR("from_id != FM_NONE && to_id != FM_NONE", -1, -1);
    if (aliasMap.add_alias(from_id, to_id, penalty) < 0)
        return ZOD_ERROR("aliasMap.add_alias(from_id, to_id, penalty)", -1, -1);
    return 0;
}

// ---------------------------------------------------------------- lookups

TeraAliasList TeraAutoInstant::get_alias_list(Large base_id, ZodAttach* at) const {
    const Large* internals = nullptr;
    Large n = infoHandle.get_reverse(base_id, &internals, at);
    if (n == FM_NONE || n == 0 || internals == nullptr)
        return {};
    TeraAliasList aliases = aliasMap.get_aliases(internals[0], at);
    // One element per external id of each target.
    struct Target {
        const Large* ids;
        Large num;
    };
    std::vector<Target> targets;
    size_t total = 0;
    for (const TeraAlias& alias : aliases) {
        const Large* ids = nullptr;
        Large m = infoHandle.get_forward(alias.ID, &ids, at);
        if (m == FM_NONE || ids == nullptr)
            m = 0;
        targets.push_back({ids, m});
        total += m;
    }
    if (total == 0)
        return {};
    TeraAlias* list = static_cast<TeraAlias*>(at->alloc(total * sizeof(TeraAlias)));
    if (list == nullptr)
        return {};
    size_t k = 0;
    for (size_t i = 0; i < targets.size(); ++i)
        for (Large j = 0; j < targets[i].num; ++j)
            list[k++] = TeraAlias{targets[i].ids[j], aliases.aliasList[i].penalty};
    return {list, static_cast<int>(total)};
}

int TeraAutoInstant::get_infos(const char* str, int* num_infos, Large** infos, ZodAttach* at) const {
    if (!can_walk())
        return ZOD_ERROR("can_walk()", -1, -1);
    Token* tokens = convert(str, at);
    if (num_infos != nullptr)
        *num_infos = 0;
    if (infos != nullptr)
        *infos = nullptr;
    if (tokens == nullptr)
        return 0;
    const Large path = forwardAutoData->get_token_path_index(tokens);
    if (path > 0 && num_infos != nullptr && infos != nullptr)
        *num_infos = forwardAutoData->get_infos_for_token_string(tokens, infos, at);
    return static_cast<int>(path);
}

int TeraAutoInstant::get_infos_in_open_snapshot(const char* string, Large** infos, ZodAttach* at) const {
    *infos = nullptr;
    Token* tokens = convert(string, at);
    if (tokens == nullptr || *tokens == 0 || forwardAutoData == nullptr)
        return 0;
    return forwardAutoData->get_infos_for_token_string(tokens, infos, at);
}

char* TeraAutoInstant::get_string(int external_id, ZodAttach* at) const {
    if (external_id < 0 || forwardAutoData == nullptr)
        return nullptr;
    return forwardAutoData->get_string(external_id, at);
}

Large TeraAutoInstant::get_sort_key(int external_id) const {
    if (external_id == 0)
        return 0;
    if (external_id < 0 || forwardAutoData == nullptr)
        return FM_NONE;
    return forwardAutoData->get_internal_id(static_cast<Large>(external_id));
}

Large TeraAutoInstant::get_external_id(Large index) const { return infoHandle.get_first_forward(index); }

int TeraAutoInstant::exact(TeraResult* result, int options) const {
    if (is_open())
        return forwardAutoData != nullptr ? forwardAutoData->exact_stateless(result, options) : 0;
    return TeraAutoRecall::exact(result, options);
}

int TeraAutoInstant::interval(TeraResult* result, int options, int /*strings*/) const {
    return TeraAutoRecall::interval(result, options, 1);
}

bool TeraAutoInstant::can_walk() const {
    auto ready = [](const TeraAutoInstantData* data) { return data == nullptr || data->has_trans_cache(); };
    return snapshotMode == ACTIVE && forwardAutoData != nullptr && ready(forwardAutoData) && ready(backAutoData) &&
           ready(phoneAutoData) && ready(phoneBackData);
}

// ---------------------------------------------------------------- resolution

int TeraAutoInstant::resolve(TeraResult* result) const {
    static ZodTimer* timer = ZodTimer::get("AUTO_INST_RESOLVE", 0);
    ScopedTimer run(timer);
    if (result == nullptr)
        return -1;
    if (!result->is_resolved())
        result->resolve_ext(nullptr, &infoHandle.forwardInfo);
    result->set_resolved();
    return result->remove_no_info_cands();
}

int TeraAutoInstant::resolve(TeraScanGraph* graph) const {
    static ZodTimer* timer = ZodTimer::get("AUTO_INST_RESOLVE_GRAPH", 0);
    ScopedTimer run(timer);
    if (graph == nullptr)
        return -1;
    for (int n = 0; n < graph->numNodes; ++n)
        for (TeraScanGraph::Edge* e = graph->get_node(n)->edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr && !e->hitResult->is_resolved()) {
                e->hitResult->resolve_ext(nullptr, &infoHandle.forwardInfo);
                e->hitResult->set_resolved();
            }
    graph->set_resolved();
    return graph->remove_no_info_cands();
}

int TeraAutoInstant::resolve_phonetic(TeraResult* result) const {
    if (result == nullptr || phoneInfo == nullptr)
        return -1;
    if (!result->is_resolved())
        result->resolve_ext(nullptr, &phoneInfo->forwardInfo);
    result->set_resolved();
    return 0;
}

int TeraAutoInstant::resolve_phonetic(TeraScanGraph* graph) const {
    if (graph == nullptr || phoneInfo == nullptr)
        return -1;
    for (int n = 0; n < graph->numNodes; ++n)
        for (TeraScanGraph::Edge* e = graph->get_node(n)->edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr && resolve_phonetic(e->hitResult) < 0)
                return ZOD_ERROR("resolve_phonetic(result)", -1, -1);
    graph->set_resolved();
    return graph->remove_no_info_cands();
}

int TeraAutoInstant::add_aliases(TeraResult* result, int global_penalty) const {
    if (result == nullptr || forwardAutoData == nullptr || aliasMap.aliasInfo.get_num_items(false) == 0)
        return 0;
    GetAlias aliases = [this, result](unsigned id) { return aliasMap.get_aliases(id, result); };
    GetString text = [this](unsigned id, ZodAttach* at) -> const char* {
        return forwardAutoData->get_string_by_index(static_cast<int>(id), at);
    };
    return TeraAliasMap::add_aliases(result, aliases, text, global_penalty);
}

int TeraAutoInstant::add_aliases(TeraScanGraph* graph, int global_penalty) const {
    if (graph == nullptr || forwardAutoData == nullptr || aliasMap.aliasInfo.get_num_items(false) == 0)
        return 0;
    GetAlias aliases = [this, graph](unsigned id) { return aliasMap.get_aliases(id, graph); };
    GetString text = [this](unsigned id, ZodAttach* at) -> const char* {
        return forwardAutoData->get_string_by_index(static_cast<int>(id), at);
    };
    return TeraAliasMap::add_aliases(graph, aliases, text, global_penalty);
}

// ---------------------------------------------------------------- snapshots

namespace {

// The present structures of an index in file order; their number.
int snapshot_parts(const TeraAutoInstant& ix, ZodSnapshotInterface** out) {
    if (ix.forwardAutoData == nullptr)
        return 0;
    auto& self = const_cast<TeraAutoInstant&>(ix);
    ZodSnapshotInterface* all[] = {self.forwardAutoData, self.backAutoData, &self.aliasMap,     &self.infoHandle,
                                   &self.reverseToForward, self.phoneAutoData, self.phoneBackData, self.phoneInfo,
                                   self.phoneReverseToForward};
    int n = 0;
    for (ZodSnapshotInterface* part : all)
        if (part != nullptr)
            out[n++] = part;
    return n;
}

}  // namespace

int TeraAutoInstant::snapshot_len() const {
    ZodSnapshotInterface* parts[9];
    int len = 0;
    for (int i = 0, n = snapshot_parts(*this, parts); i < n; ++i)
        len += parts[i]->snapshot_len();
    return len;
}

int TeraAutoInstant::create_snapshot(SnapshotIter* iter) const {
    if (iter == nullptr)
        return 0;
    ZodSnapshotInterface* parts[9];
    int len = 0;
    for (int i = 0, n = snapshot_parts(*this, parts); i < n; ++i)
        len += parts[i]->create_snapshot(iter);
    return len;
}

int TeraAutoInstant::activate_snapshot(SnapshotIter* iter) {
    if (iter == nullptr || forwardAutoData == nullptr)
        return 0;
    ZodSnapshotInterface* parts[9];
    int len = 0;
    for (int i = 0, n = snapshot_parts(*this, parts); i < n; ++i)
        len += parts[i]->activate_snapshot(iter);
    snapshotMode = ACTIVE;
    return len;
}

int TeraAutoInstant::release_snapshot() {
    snapshotMode = OPEN;
    if (forwardAutoData == nullptr)
        return 0;
    if (forwardAutoData->release_snapshot() < 0)
        return ZOD_ERROR("forwardAutoData->release_snapshot()", -1, -1);
    if (backAutoData != nullptr && backAutoData->release_snapshot() < 0)
        return ZOD_ERROR("backAutoData->release_snapshot()", -1, -1);
    if (aliasMap.release_snapshot() < 0)
        return ZOD_ERROR("aliasMap.release_snapshot()", -1, -1);
    if (infoHandle.release_snapshot() < 0)
        return ZOD_ERROR("infoHandle.release_snapshot()", -1, -1);
    if (reverseToForward.release_snapshot() < 0)
        return ZOD_ERROR("reverseToForward.release_snapshot()", -1, -1);
    if (phoneAutoData != nullptr && phoneAutoData->release_snapshot() < 0)
        return ZOD_ERROR("phoneAutoData->release_snapshot()", -1, -1);
    if (phoneBackData != nullptr && phoneBackData->release_snapshot() < 0)
        return ZOD_ERROR("phoneBackData->release_snapshot()", -1, -1);
    if (phoneInfo != nullptr && phoneInfo->release_snapshot() < 0)
        return ZOD_ERROR("phoneInfo->release_snapshot()", -1, -1);
    if (phoneReverseToForward != nullptr && phoneReverseToForward->release_snapshot() < 0)
        return ZOD_ERROR("phoneReverseToForward->release_snapshot()", -1, -1);
    return 0;
}

int TeraAutoInstant::clean_snapshot(SnapshotIter* iter) {
    if (iter == nullptr)
        return 0;
    ZodSnapshotInterface* parts[9];
    int len = 0;
    for (int i = 0, n = snapshot_parts(*this, parts); i < n; ++i)
        len += parts[i]->clean_snapshot(iter);
    return len;
}

int TeraAutoInstant::set_from_limit(Large from_limit) {
    if (backAutoData != nullptr)
        backAutoData->set_from_limit(from_limit);
    if (forwardAutoData != nullptr)
        forwardAutoData->set_from_limit(from_limit);
    infoHandle.set_from_limit(from_limit);
    return 0;
}
