#include "kernel/tera/tera_instant_auto_data.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/zod_two_step_array.h"

namespace {

bool verbose_on() {
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    return verbose != 0;
}

const TeraMap* map_or_ident(const TeraMap* map) { return map != nullptr ? map : TeraMap::get_ident_map(); }

// A state that leads nowhere: its one record accepts the value FM_NONE,
// which names no entry (resolution drops it), and every other position
// reads empty. A transition would have to lead to some state, and a dead
// state reached through it again made the enumerating walks ('*', any
// token) recurse until the stack ran out. Record 0 stays empty so that the
// base (one before the first record) lies in the array.
const TeraAutoTrans kDeadState[InstantTransCache::STATE_SPAN + 1] = {{0, 0, 0, 0}, {0, 0, 0, FM_NONE}};

class TimerRun {
public:
    explicit TimerRun(ZodTimer* timer) : timer_(timer != nullptr && timer->traceValue ? timer : nullptr) {
        if (timer_ != nullptr)
            timer_->start();
    }
    ~TimerRun() {
        if (timer_ != nullptr)
            timer_->stop();
    }
    TimerRun(const TimerRun&) = delete;
    TimerRun& operator=(const TimerRun&) = delete;

private:
    ZodTimer* timer_;
};

}  // namespace

// ---------------------------------------------------------------- the cache

const TeraAutoTrans* InstantTransCache::dead_state() { return &kDeadState[1]; }

InstantTransCache::InstantTransCache(const TeraInstantTrie* instant_trie, Large max_node_index)
    : instantTrie(instant_trie),
      numLongSuffixes(0),
      longSuffixValues(nullptr),
      transRefArray(nullptr),
      transArraySize(TRANS_ARRAY_SIZE),
      transArray(nullptr),
      transArrayInfo(nullptr),
      currentInsertPos(0),
      nextInitPosTransArray(0),
      nextInitPosInfoArray(0),
      viewNodeLimit(instant_trie->nodeLimitTo),
      viewSuffixLimit(instant_trie->suffixLimitTo) {
    transRefArray = new (&memAt) TwoStepArray<TeraAutoTrans*>(0, max_node_index, nullptr, &memAt);
    transArrayInfo = static_cast<unsigned char*>(memAt.alloc(TRANS_ARRAY_SIZE));
    if (transArrayInfo != nullptr)
        new_block();
}

InstantTransCache::~InstantTransCache() = default;

bool InstantTransCache::new_block() {
    TeraAutoTrans* block = static_cast<TeraAutoTrans*>(transArrayMem.alloc(TRANS_ARRAY_SIZE * sizeof(TeraAutoTrans)));
    int* table = static_cast<int*>(memAt.calloc(TeraInstantTrie::LONG_VALUES * sizeof(int)));
    if (block == nullptr || table == nullptr)
        return false;
    transArray = block;
    longSuffixValues = table;
    numLongSuffixes = 0;
    currentInsertPos = 0;
    nextInitPosTransArray = 0;
    nextInitPosInfoArray = 0;
    zero_upto(STATE_SPAN);
    Block b{block, table};
    auto at = std::upper_bound(blocks.begin(), blocks.end(), b, [](const Block& x, const Block& y) {
        return reinterpret_cast<uintptr_t>(x.start) < reinterpret_cast<uintptr_t>(y.start);
    });
    blocks.insert(at, b);
    return true;
}

void InstantTransCache::zero_upto(Large end) {
    if (end > transArraySize)
        end = transArraySize;
    while (nextInitPosTransArray < end) {
        Large n = std::min(STATE_SPAN, transArraySize - nextInitPosTransArray);
        std::memset(static_cast<void*>(transArray + nextInitPosTransArray), 0, n * sizeof(TeraAutoTrans));
        nextInitPosTransArray += n;
    }
    while (nextInitPosInfoArray < end) {
        Large n = std::min(STATE_SPAN, transArraySize - nextInitPosInfoArray);
        std::memset(transArrayInfo + nextInitPosInfoArray, 0, n);
        nextInitPosInfoArray += n;
    }
}

TeraAutoTrans* InstantTransCache::get_new_base_pos(Token current_token) {
    if (transArray == nullptr)
        return nullptr;
    // A base must leave room for the 256 positions of its state.
    const Large last_base = transArraySize - 2 * STATE_SPAN;
    if (currentInsertPos > last_base && !new_block())
        return nullptr;
    Large cand = 0;
    if (currentInsertPos > 0)
        cand = currentInsertPos > current_token ? currentInsertPos - current_token : 1;
    zero_upto(cand + 1);
    while (cand <= last_base && transArrayInfo[cand] != 0) {
        ++cand;
        zero_upto(cand + 1);
    }
    if (cand > last_base) {
        if (!new_block())
            return nullptr;
        cand = 0;
    }
    transArrayInfo[cand] = 1;
    return transArray + cand;
}

TeraAutoTrans* InstantTransCache::create_trans(Large node_id) {
    Token first = 0;
    if (instantTrie->get_transition_start_node(node_id, &first) == FM_NONE || transArray == nullptr)
        return nullptr;
    // One state needs at most 255 long values: a table without room for
    // them starts a new block, which brings a table of its own.
    if (numLongSuffixes + STATE_SPAN > TeraInstantTrie::LONG_VALUES && !new_block())
        return nullptr;
    TeraAutoTrans* base = get_new_base_pos(first);
    if (base == nullptr)
        return nullptr;
    Large base_pos = static_cast<Large>(base - transArray);
    zero_upto(base_pos + STATE_SPAN);
    TeraAutoTrans* last = instantTrie->create_trans(node_id, base, &numLongSuffixes, longSuffixValues);
    if (last == nullptr) {
        // Nothing of a half-built state may be taken for another's transition.
        for (Large p = std::max(base_pos, currentInsertPos); p < base_pos + STATE_SPAN && p < transArraySize; ++p)
            transArray[p] = TeraAutoTrans{0, 0, 0, 0};
        return nullptr;
    }
    currentInsertPos = static_cast<Large>(last - transArray) + 1;
    zero_upto(currentInsertPos + STATE_SPAN);
    TeraAutoTrans* head = base + first;
    transRefArray->set(node_id, head);
    return head;
}

const TeraAutoTrans* InstantTransCache::get_base(Large node_id) {
    if (!transRefArray->in_range(node_id))
        return dead_state();
    TeraAutoTrans* known = transRefArray->get(node_id);
    if (known != nullptr)
        return known;
    TeraAutoTrans* built = create_trans(node_id);
    if (built != nullptr)
        return built;
    // Remembered, so that a state that cannot be built is tried once.
    transRefArray->set(node_id, const_cast<TeraAutoTrans*>(dead_state()));
    return dead_state();
}

int InstantTransCache::get_suffix_value(const TeraAutoTrans* trans) const {
    if (trans->hashIndex < TeraInstantTrie::LONG_THRESHOLD)
        return trans->hashIndex;
    Large pos = trans->hashIndex - TeraInstantTrie::LONG_THRESHOLD;
    uintptr_t at = reinterpret_cast<uintptr_t>(trans);
    auto it = std::upper_bound(blocks.begin(), blocks.end(), at, [](uintptr_t a, const Block& b) {
        return a < reinterpret_cast<uintptr_t>(b.start);
    });
    if (it == blocks.begin() || pos >= TeraInstantTrie::LONG_VALUES)
        return 0;
    --it;
    uintptr_t start = reinterpret_cast<uintptr_t>(it->start);
    if (at >= start + TRANS_ARRAY_SIZE * sizeof(TeraAutoTrans))
        return 0;
    return it->longValues[pos];
}

Large InstantTransCache::consume_tokens(const Token* token_str) {
    if (token_str == nullptr || *token_str == 0)
        return FM_NONE;
    Large state = 0;
    for (const Token* p = token_str; *p != 0; ++p) {
        const TeraAutoTrans* first = get_base(state);
        if (*p < first->transToken)
            return FM_NONE;
        const TeraAutoTrans* rec = first + (*p - first->transToken);
        if (rec->transToken != *p)
            return FM_NONE;
        state = rec->nextState;
    }
    return get_base(state)->transToken == 0 ? state : FM_NONE;
}

void InstantTransCache::print(ZodReporter* rep, Large state_id, int offset) {
    if (rep == nullptr)
        rep = ZodReporter::use_default();
    if (state_id == 0)
        rep->printf("[TRANS_CACHE] *** show tree ***\n");
    // The transitions of the trie's states form a tree (every child names
    // its state as parent), so each state is met once.
    struct Level {
        const TeraAutoTrans* base;
        Token next;
        int offset;
        bool more;
    };
    std::vector<Level> stack;
    auto enter = [&](Large state, int at_offset) {
        const TeraAutoTrans* first = get_base(state);
        if (first == dead_state())
            return;
        stack.push_back(Level{first - first->transToken, first->transToken, at_offset, true});
    };
    enter(state_id, offset);
    while (!stack.empty()) {
        Level& top = stack.back();
        if (!top.more) {
            stack.pop_back();
            continue;
        }
        const TeraAutoTrans* rec = top.base + top.next;
        top.more = rec->nextToken != 0;
        top.next = rec->nextToken;
        int at_offset = top.offset;
        std::string indent(static_cast<size_t>(at_offset > 0 ? at_offset : 0) * 2, ' ');
        rep->printf("[TRANS_CACHE] %s %2u %u\n", indent.c_str(), static_cast<unsigned>(rec->transToken),
                    static_cast<unsigned>(rec->hashIndex));
        if (rec->transToken != 0)
            enter(rec->nextState, at_offset + 1);
    }
}

// ---------------------------------------------------------------- the data

TeraAutoInstantData::TeraAutoInstantData(const TeraMap* map_config, ZodFileMapMem* mem)
    : TeraAutoDataInterface(map_or_ident(map_config)), instantTrie(mem), numNodes(0), transCache(nullptr) {}

TeraAutoInstantData::~TeraAutoInstantData() {
    // Every cache this object built, the active one and those its records
    // still hold: records outlive no object that could use them.
    for (InstantTransCache* cache : ownedCaches)
        delete cache;
}

bool TeraAutoInstantData::owns(const InstantTransCache* cache) const {
    return std::find(ownedCaches.begin(), ownedCaches.end(), cache) != ownedCaches.end();
}

void TeraAutoInstantData::forget(const InstantTransCache* cache) {
    auto it = std::find(ownedCaches.begin(), ownedCaches.end(), cache);
    if (it != ownedCaches.end())
        ownedCaches.erase(it);
}

int TeraAutoInstantData::for_each(const GetEntry& /*func*/) const { return -1; }

VInt TeraAutoInstantData::get_num_paths() const { return instantTrie.get_num_accepting_nodes(); }

int TeraAutoInstantData::get_longest_path() const {
    Large longest = instantTrie.get_longest_path();
    return longest > static_cast<Large>(INT_MAX) ? INT_MAX : static_cast<int>(longest);
}

bool TeraAutoInstantData::is_state(Large state) const {
    // The cache spans the view's array size, fixed when it was activated.
    return transCache != nullptr && transCache->transRefArray->in_range(state);
}

char* TeraAutoInstantData::get_literal_string(int index, ZodAttach* at) const {
    if (index < 0)
        return nullptr;
    return instantTrie.get_entry_by_node_index(static_cast<Large>(index), mapConfigRef, at);
}

Large TeraAutoInstantData::get_internal_id(Large /*path_index*/, Large accept_value, const char* /*text*/) const {
    return accept_value;
}

const TeraAutoTrans* TeraAutoInstantData::get_base(Large state) const {
    return transCache != nullptr ? transCache->get_base(state) : InstantTransCache::dead_state();
}

int TeraAutoInstantData::get_index(const TeraAutoTrans* trans) const {
    return transCache != nullptr ? transCache->get_suffix_value(trans) : -1;
}

// ---------------------------------------------------------------- snapshots

int TeraAutoInstantData::snapshot_len() const { return instantTrie.snapshot_len() + SnapshotIter::pointer_len(); }

int TeraAutoInstantData::create_snapshot(SnapshotIter* iter) const {
    int n = instantTrie.create_snapshot(iter);
    iter->append_pointer(nullptr);
    if (verbose_on())
        ZodReporter::use_default()->printf("[IU_VERBOSE] Create TeraAutoInstantData::transCache = %p",
                                           static_cast<void*>(nullptr));
    return n + SnapshotIter::pointer_len();
}

int TeraAutoInstantData::activate_snapshot(SnapshotIter* iter) {
    int n = instantTrie.activate_snapshot(iter);
    if (iter == nullptr)
        return n + SnapshotIter::pointer_len();
    InstantTransCache* fetched = static_cast<InstantTransCache*>(iter->fetch_pointer());
    bool verbose = verbose_on();
    if (verbose)
        ZodReporter::use_default()->printf("[IU_VERBOSE] Activate TeraAutoInstantData::transCache = %p",
                                           static_cast<void*>(fetched));
    // A record's cache is taken only when this object built it for the very
    // view the record fixes; anything else (a cache already deleted, one of
    // another object) is replaced.
    if (fetched != nullptr && owns(fetched) && fetched->viewNodeLimit == instantTrie.nodeLimitTo &&
        fetched->viewSuffixLimit == instantTrie.suffixLimitTo) {
        transCache = fetched;
        return n + SnapshotIter::pointer_len();
    }
    transCache = nullptr;
    Large size = instantTrie.get_array_size();
    if (size > 0) {
        transCache = new InstantTransCache(&instantTrie, size - 1);
        ownedCaches.push_back(transCache);
    }
    iter->replace_pointer(transCache);
    if (verbose)
        ZodReporter::use_default()->printf("[IU_VERBOSE] Replace TeraAutoInstantData::transCache = %p",
                                           static_cast<void*>(transCache));
    return n + SnapshotIter::pointer_len();
}

int TeraAutoInstantData::release_snapshot() {
    int r = instantTrie.release_snapshot();
    if (verbose_on())
        ZodReporter::use_default()->printf("[IU_VERBOSE] Release TeraAutoInstantData::transCache = %p",
                                           static_cast<void*>(transCache));
    // The cache stays with its record.
    transCache = nullptr;
    return r;
}

int TeraAutoInstantData::clean_snapshot(SnapshotIter* iter) {
    if (iter == nullptr)
        return snapshot_len();
    SnapshotIter peek = *iter;
    Large node_limit = peek.fetch();
    Large suffix_limit = peek.fetch();
    int n = instantTrie.clean_snapshot(iter);
    InstantTransCache* fetched = static_cast<InstantTransCache*>(iter->fetch_pointer());
    bool verbose = verbose_on();
    if (verbose)
        ZodReporter::use_default()->printf("[IU_VERBOSE] Clean TeraAutoInstantData::transCache = %p, fetched = %p",
                                           static_cast<void*>(transCache), static_cast<void*>(fetched));
    // Only a cache this object still holds, built for this record's view, is
    // deleted: a second clean of the record (or of a copy) finds it gone.
    if (fetched != nullptr && owns(fetched) && fetched->viewNodeLimit == node_limit &&
        fetched->viewSuffixLimit == suffix_limit) {
        if (transCache == fetched)
            transCache = nullptr;
        if (verbose)
            ZodReporter::use_default()->printf(
                "[IU_VERBOSE] Delete TeraAutoInstantData::transCache = %p, fetched = %p",
                static_cast<void*>(transCache), static_cast<void*>(fetched));
        forget(fetched);
        delete fetched;
    }
    return n + SnapshotIter::pointer_len();
}

int TeraAutoInstantData::set_from_limit(Large from_limit) { return instantTrie.set_from_limit(from_limit); }

// ---------------------------------------------------------------- storage

int TeraAutoInstantData::ext_create() { return instantTrie.create(); }

int TeraAutoInstantData::ext_load() { return instantTrie.load(); }

Large TeraAutoInstantData::append_entry(Large external_id, const Token* entry_str) {
    return instantTrie.insert(entry_str, external_id);
}

Large TeraAutoInstantData::get_node_index(const Token* token_string) const {
    return instantTrie.get_node_index(token_string);
}

char* TeraAutoInstantData::get_string(int info, ZodAttach* at) const {
    Large node = instantTrie.get_node_index_by_id(static_cast<Large>(info));
    return node != FM_NONE ? instantTrie.get_entry_by_node_index(node, mapConfigRef, at) : nullptr;
}

char* TeraAutoInstantData::get_string_by_index(int node_index, ZodAttach* at) const {
    return get_literal_string(node_index, at);
}

int TeraAutoInstantData::get_infos_for_token_string(const Token* token_string, Large** infos, ZodAttach* at) const {
    *infos = nullptr;
    Large node = instantTrie.get_node_index(token_string);
    if (node == FM_NONE)
        return 0;
    int n = 0;
    *infos = instantTrie.get_id_array(node, &n, at);
    return n;
}

Large TeraAutoInstantData::get_internal_id(Large external_id) const { return instantTrie.get_internal_id(external_id); }

int TeraAutoInstantData::get_internal_id_by_cache(Large external_id) const {
    if (transCache == nullptr)
        return -1;
    ZodAttach at;
    char* text = get_string(static_cast<int>(external_id), &at);
    if (text == nullptr)
        return -1;
    return static_cast<int>(get_path_index(text));
}

Large TeraAutoInstantData::get_array_size() const { return instantTrie.get_array_size(); }

int TeraAutoInstantData::exact_stateless(TeraResult* result, int options) {
    static ZodTimer* timer = ZodTimer::get("AUTO_EXACT_STATELESS", 0);
    TimerRun run(timer);
    if (result == nullptr || result->queryString == nullptr)
        return 0;
    const TeraMap* map = map_or_ident(mapConfigRef);
    const bool no_glob = (options & TeraEval::NO_GLOB) != 0;
    Token* tokens = map->convert(result->queryString, no_glob, result);
    result->add_query(
        new TeraStandardQuery(result->queryString, TeraEval::EXACT, TeraEval::QUERY, map, no_glob ? TeraEval::NO_GLOB : 0),
        0);
    if (tokens == nullptr)
        return 0;
    Large node = instantTrie.get_node_index(tokens);
    if (node == FM_NONE)
        return 0;
    int num = 0;
    Large* ids = instantTrie.get_id_array(node, &num, result);
    // An entry whose ids are all hidden is not found.
    if (ids == nullptr || num == 0)
        return 0;
    char* text = map->convert_reverse(tokens, result);
    result->add(255, new TeraCand(num, ids, text));
    result->set_resolved();
    return 1;
}

int TeraAutoInstantData::resolve_cand(TeraCand* tera_cand, ZodAttach* at) {
    if (tera_cand == nullptr)
        return -1;
    std::string text = TeraCand::shown(tera_cand->repString);
    text = text.substr(0, text.find('|'));
    Token* tokens = map_or_ident(mapConfigRef)->convert(text.c_str(), true, at);
    Large state = transCache != nullptr ? transCache->consume_tokens(tokens) : FM_NONE;
    int num = 0;
    Large* ids = nullptr;
    if (state != FM_NONE) {
        // The state accepts: its first transition leads to the end node.
        Large end = transCache->get_base(state)->nextState;
        ids = instantTrie.get_id_array(end, &num, at);
    }
    if (num == 1)
        tera_cand->set_info(ids[0]);
    else
        tera_cand->set_info(num, ids);
    return 0;
}
