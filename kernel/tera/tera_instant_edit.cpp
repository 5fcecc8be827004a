// TeraInstEdit: shared structures, appending, entry access, exact lookup,
// resolution and snapshots of the instant edit-distance dictionary.
#include "kernel/tera/tera_instant_edit.h"

#include <cstring>
#include <vector>

#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

int instant_verbose() {
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    return verbose;
}

void trace_limits(const char* operation, Large num_items, Large max_length) {
    if (!instant_verbose())
        return;
    ZodReporter* rep = ZodReporter::use_default();
    rep->printf("[IU_VERBOSE] %s TeraInstEdit::numItems = %u", operation, num_items);
    rep->printf("[IU_VERBOSE] %s TeraInstEdit::maxLength = %u", operation, max_length);
}

}  // namespace

TeraInstEdit::TeraInstEdit(ZodFileMapMem* mem, const TeraMap* map, Large id_offset,
                           const TeraTransform* phone_trans)
    : mapConfig(map),
      strIndex(mem),
      lenIndex(mem, 0),
      hitList(mem, 0),
      itemOffset(id_offset),
      numItems(FM_NONE),
      maxLength(FM_NONE),
      phoneCoding(phone_trans),
      phoneEdit(nullptr) {
    if (phone_trans != nullptr) {
        const TeraMap* phone_map = phone_trans->needs_map() ? map : TeraMap::get_nospace_map();
        phoneEdit = new TeraInstEdit(mem, phone_map, 0, nullptr);
    }
}

TeraInstEdit::~TeraInstEdit() { delete phoneEdit; }

int TeraInstEdit::ext_create() {
    if (strIndex.create() < 0)
        return ZOD_ERROR("strIndex.create()", -1, -1);
    if (lenIndex.create() < 0)
        return ZOD_ERROR("lenIndex.create()", -1, -1);
    if (hitList.create() < 0)
        return ZOD_ERROR("hitList.create()", -1, -1);
    if (phoneEdit != nullptr && phoneEdit->ext_create() < 0)
        return ZOD_ERROR("phoneEdit->ext_create()", -1, -1);
    return 0;
}

int TeraInstEdit::ext_load() {
    if (strIndex.load() < 0)
        return ZOD_ERROR("strIndex.load()", -1, -1);
    if (lenIndex.load() < 0)
        return ZOD_ERROR("lenIndex.load()", -1, -1);
    if (hitList.load() < 0)
        return ZOD_ERROR("hitList.load()", -1, -1);
    if (phoneEdit != nullptr && phoneEdit->ext_load() < 0)
        return ZOD_ERROR("phoneEdit->ext_load()", -1, -1);
    return 0;
}

// ---------------------------------------------------------------- appending

// Each hit-list value appended for the entry, with the key's start before
// it. Taking one back points the key at its older list again; the item
// stays behind, unreachable. Length entries of strings that got published
// stay: such a string is an entry without ids, found again by the next
// append of the same text.
struct TeraInstEdit::AppendLog {
    struct Undo {
        ZodInstMultiInfo* info;
        Large key;    // local key
        Large start;  // the key's newest item before the append
    };
    std::vector<Undo> undo;

    int append(ZodInstMultiInfo* info, Large key, Large value) {
        const Large local = key - info->idxOffset;
        const Large before = filemap_load_link(info->startArray, local);
        if (info->append(key, value) < 0)
            return -1;
        undo.push_back(Undo{info, local, before});
        return 0;
    }
    void take_back() {
        for (auto u = undo.rbegin(); u != undo.rend(); ++u)
            filemap_store_link(u->info->startArray, u->key, u->start);
        undo.clear();
    }
};

Large TeraInstEdit::append_entry(Large external_id, const char* entry_str) {
    AppendLog log;
    const Large item_id = append_logged(external_id, entry_str, &log);
    if (item_id == FM_NONE)
        log.take_back();
    return item_id;
}

Large TeraInstEdit::append_logged(Large external_id, const char* entry_str, AppendLog* log) {
    if (entry_str == nullptr || *entry_str == 0)
        return FM_NONE;
    ZodAttach lat;
    const Token* tokens = mapConfig.convert(entry_str, true, &lat);
    const int len = mapConfig.alt_len(entry_str, true);
    if (tokens == nullptr || *tokens == 0 || len <= 0)
        return FM_NONE;
    const char* key = reinterpret_cast<const char*>(tokens);
    Large number = strIndex.search(key);
    if (number != FM_NONE) {
        // A string the tree holds beyond the published ones is the rest of a
        // failed append: not an entry.
        if (number >= strIndex.get_size() || number >= FM_NONE - itemOffset)
            return FM_NONE;
        return log->append(&hitList, number + itemOffset, external_id) < 0 ? FM_NONE : number + itemOffset;
    }
    // One writer: the next string takes the next number. The item id must
    // stay a 32-bit value other than FM_NONE.
    number = strIndex.get_size();
    if (number >= FM_NONE - itemOffset)
        return FM_NONE;
    const Large item_id = number + itemOffset;
    // Everything the entry needs comes first; publishing its string is the
    // last step, so a reader's snapshot never counts a partial entry.
    if (phoneEdit != nullptr && phoneCoding != nullptr) {
        char** codes = nullptr;
        // Transformations are immutable after make; `code` is not const.
        const int n = const_cast<TeraTransform*>(phoneCoding)->code(entry_str, &codes, &lat);
        for (int i = 0; i < n && codes != nullptr; ++i) {
            // A code without tokens has nothing to recall.
            const Token* code = codes[i] != nullptr ? phoneEdit->mapConfig.convert(codes[i], true, &lat) : nullptr;
            if (code == nullptr || *code == 0)
                continue;
            if (phoneEdit->append_logged(item_id, codes[i], log) == FM_NONE)
                return FM_NONE;
        }
    }
    if (log->append(&hitList, item_id, external_id) < 0)
        return FM_NONE;
    const Large len_start = filemap_load_link(lenIndex.startArray, static_cast<Large>(len) - lenIndex.idxOffset);
    if (lenIndex.append(static_cast<Large>(len), number) < 0)
        return FM_NONE;
    if (strIndex.append(key) != number) {
        filemap_store_link(lenIndex.startArray, static_cast<Large>(len) - lenIndex.idxOffset, len_start);
        return FM_NONE;
    }
    return item_id;
}

// ---------------------------------------------------------------- access

Large TeraInstEdit::get_num_items() const { return numItems != FM_NONE ? numItems : strIndex.get_size(); }

Large TeraInstEdit::get_max_length() const {
    Large keys = maxLength != FM_NONE ? maxLength : lenIndex.get_num_items(true);
    // A damaged map may claim any count: only keys whose start blocks the map
    // holds can carry items.
    const Large backed = lenIndex.startArray.get_num_backed(lenIndex.startArray.get_num_items());
    if (keys > backed)
        keys = backed;
    return keys > 0 ? keys - 1 : 0;
}

const char* TeraInstEdit::get_entry(Large item_id, ZodAttach* at) const {
    const Large number = item_id - itemOffset;
    const char* tokens = item_id >= itemOffset ? strIndex.get_line(number, at) : "";
    char* text = mapConfig.convert_reverse(reinterpret_cast<const Token*>(tokens != nullptr ? tokens : ""), at);
    return text != nullptr ? text : "";
}

const Token* TeraInstEdit::get_tokens(Large item_number, ZodAttach* at) const {
    if (item_number >= get_num_items())
        return nullptr;
    // Published strings never change: the map's own bytes serve, copied
    // only when a string crosses a character block.
    return reinterpret_cast<const Token*>(strIndex.get_line(item_number, at));
}

Large TeraInstEdit::get_external_id(Large info) const { return hitList.get_first(info); }

Large TeraInstEdit::length_items(Large len, const Large** items, ZodAttach* at) const {
    const Large* values = nullptr;
    Large n = lenIndex.get_forward(len, &values, at, nullptr);
    if (n == FM_NONE || values == nullptr) {
        *items = static_cast<const Large*>(at->alloc(0));
        return 0;
    }
    // A snapshot taken while an entry was appended, or a damaged map, may
    // list item numbers beyond the visible strings: they are passed over.
    const Large limit = get_num_items();
    Large* kept = const_cast<Large*>(values);
    Large k = 0;
    for (Large i = 0; i < n; ++i)
        if (values[i] < limit)
            kept[k++] = values[i];
    *items = kept;
    return k;
}

// ---------------------------------------------------------------- lookup

int TeraInstEdit::exact(TeraResult* result, int options) const {
    if (result == nullptr)
        return -1;
    const char* text = result->queryString != nullptr ? result->queryString : "";
    ZodAttach lat;
    const Token* tokens = mapConfig.convert(text, true, &lat);
    if (tokens != nullptr && *tokens != 0) {
        const Large number = strIndex.search(reinterpret_cast<const char*>(tokens));
        if (number != FM_NONE && number < get_num_items() && number < FM_NONE - itemOffset) {
            const Large item_id = number + itemOffset;
            result->add(255, TeraCand::for_entry(item_id, get_entry(item_id, result)));
        }
    }
    if (!(options & TeraEval::DONT_RESOLVE))
        resolve(result);
    return 0;
}

int TeraInstEdit::resolve(TeraResult* result) const {
    if (result == nullptr)
        return -1;
    if (result->is_resolved())
        return 0;
    result->resolve_ext(nullptr, &hitList);
    result->set_resolved();
    return 0;
}

int TeraInstEdit::resolve_graph(TeraScanGraph* graph) const {
    if (graph == nullptr)
        return -1;
    for (int n = 0; n < graph->numNodes; ++n) {
        TeraScanGraph::Node* node = graph->get_node(n);
        for (TeraScanGraph::Edge* e = node != nullptr ? node->get_first_edge() : nullptr; e != nullptr; e = e->get_next())
            if (e->hitResult != nullptr)
                resolve(e->hitResult);
    }
    graph->stateFlags |= TeraScanGraph::IS_RESOLVED;
    return 0;
}

// ---------------------------------------------------------------- snapshots

int TeraInstEdit::snapshot_len() const {
    return 2 + lenIndex.snapshot_len() + hitList.snapshot_len() + (phoneEdit != nullptr ? phoneEdit->snapshot_len() : 0);
}

int TeraInstEdit::create_snapshot(SnapshotIter* iter) const {
    if (iter == nullptr)
        return 0;
    // Strings first: an item counted here is complete in the string index,
    // and length-index values appended after it are passed over by readers.
    const Large strings = strIndex.get_size();
    const Large keys = lenIndex.get_num_items(true);
    iter->append(strings);
    iter->append(keys);
    trace_limits("Create", strings, keys);
    int n = 2 + lenIndex.create_snapshot(iter);
    n += hitList.create_snapshot(iter);
    if (phoneEdit != nullptr)
        n += phoneEdit->create_snapshot(iter);
    return n;
}

int TeraInstEdit::activate_snapshot(SnapshotIter* iter) {
    if (iter == nullptr)
        return 0;
    numItems = iter->fetch();
    maxLength = iter->fetch();
    trace_limits("Activate", numItems, maxLength);
    int n = 2 + lenIndex.activate_snapshot(iter);
    n += hitList.activate_snapshot(iter);
    if (phoneEdit != nullptr)
        n += phoneEdit->activate_snapshot(iter);
    return n;
}

int TeraInstEdit::clean_snapshot(SnapshotIter* iter) {
    if (iter == nullptr)
        return 0;
    iter->fetch();
    iter->fetch();
    trace_limits("Clean", numItems, maxLength);
    int n = 2 + lenIndex.clean_snapshot(iter);
    n += hitList.clean_snapshot(iter);
    if (phoneEdit != nullptr)
        n += phoneEdit->clean_snapshot(iter);
    return n;
}

int TeraInstEdit::release_snapshot() {
    numItems = FM_NONE;
    maxLength = FM_NONE;
    trace_limits("Release", numItems, maxLength);
    int rc = 0;
    if (lenIndex.release_snapshot() < 0)
        rc = -1;
    if (hitList.release_snapshot() < 0)
        rc = -1;
    if (phoneEdit != nullptr && phoneEdit->release_snapshot() < 0)
        rc = -1;
    return rc;
}
