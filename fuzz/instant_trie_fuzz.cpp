// Opens a file map whose chunk files are the fuzz input and reads the
// instant trie in it as a reader process would: every lookup of the trie in
// the open view and under snapshot limits (the map's own and smaller ones),
// and the automaton walks over the transition cache of each snapshot. A
// damaged map may give wrong answers, but never a crash, a hang, a read
// outside a mapping or an allocation the map's own nodes do not justify.
//
// Input: the chunk files back to back (see filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DINSTANT_TRIE_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/instant_map.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_instant_auto_data.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large SEED_MAP_UNITS = 1u << 10;
// Nodes, ids and states the harness itself visits, whatever the counts say.
const Large MAX_NODES = 1024;
const int MAX_STATES = 2048;

const Token* tok(const char* s) { return reinterpret_cast<const Token*>(s); }

void query_trie(const TeraInstantTrie& trie) {
    Large nodes = trie.nodeArray.get_num_items();
    std::vector<TeraAutoTrans> block(512);
    std::vector<int> longs(TeraInstantTrie::LONG_VALUES);
    for (Large idx = 0; idx < nodes && idx < MAX_NODES; ++idx) {
        ZodAttach at;
        char* text = trie.get_entry_by_node_index(idx, nullptr, &at);
        if (text != nullptr) {
            trie.get_node_index(tok(text));
            trie.get_data_by_string(tok(text));
        }
        trie.get_data_by_index(idx);
        int n = 0;
        trie.get_id_array(idx, &n, &at);
        DynArray<Large> ids(0);
        trie.get_data_array_by_index(idx, &ids);
        trie.get_first_child_index(idx);
        TeraInstantTrie::TrieNodePtr node = trie.nodeArray.get_ref(idx);
        trie.get_first_child_index(node);
        trie.get_sibling_index(node);
        trie.get_sibling(node);
        trie.get_level(node, 0);
        trie.get_num_suffixes(idx);
        Token first = 0;
        trie.get_transition_start_node(idx, &first);
        uint16_t num_long = 0;
        trie.create_trans(idx, block.data(), &num_long, longs.data());
    }
    Large ids = trie.idArray.get_num_items();
    for (Large id = 0; id < ids && id < MAX_NODES; ++id) {
        trie.get_node_index_by_id(id);
        trie.get_internal_id(id);
    }
    for (Large idx : {nodes, FM_NONE - 1, FM_NONE}) {
        ZodAttach at;
        int n = 0;
        trie.get_entry_by_node_index(idx, nullptr, &at);
        trie.get_id_array(idx, &n, &at);
        trie.get_internal_id(idx);
        trie.get_first_child_index(idx);
        Token first = 0;
        trie.get_transition_start_node(idx, &first);
    }
    trie.get_num_accepting_nodes();
    trie.get_longest_path();
    trie.get_array_size();
    trie.print(nullptr, 0, 0);
}

// Every state the walk reaches from state 0 (up to a budget), as the
// automaton walks read them.
void walk_states(TeraAutoInstantData& data) {
    struct Step {
        Large state;
        int depth;
    };
    std::vector<Step> stack{{0, 0}};
    int visited = 0;
    while (!stack.empty() && visited++ < MAX_STATES) {
        Step s = stack.back();
        stack.pop_back();
        if (!data.is_state(s.state))
            continue;
        const TeraAutoTrans* first = data.get_base(s.state);
        const TeraAutoTrans* base = first - first->transToken;
        for (int t = first->transToken, guard = 0; guard < 256; ++guard) {
            const TeraAutoTrans* r = base + t;
            if (r->transToken != t)
                break;
            data.get_index(r);
            if (t != 0 && s.depth < 64)
                stack.push_back(Step{r->nextState, s.depth + 1});
            if (r->nextToken == 0 || r->nextToken <= t)
                break;
            t = r->nextToken;
        }
    }
}

void walk_snapshot(TeraAutoInstantData& data) {
    walk_states(data);
    query_trie(data.instantTrie);
    InstantTransCache* cache = data.transCache;
    Large nodes = data.instantTrie.nodeArray.get_num_items();
    for (Large idx = 0; idx < nodes && idx < MAX_NODES / 4; ++idx) {
        ZodAttach at;
        char* text = data.get_string_by_index(static_cast<int>(idx), &at);
        if (text == nullptr)
            continue;
        data.get_path_index(text);
        if (cache != nullptr)
            cache->consume_tokens(tok(text));
        TeraCand cand(0, nullptr, text);
        data.resolve_cand(&cand, &at);
        TeraResult result(text, 0, 10, 255, nullptr);
        data.exact_stateless(&result, 0);
    }
    for (Large id = 0; id < 16; ++id)
        data.get_internal_id_by_cache(id);
    TeraAutoRecallBasic walker(&data);
    char* found[16] = {};
    for (const char* prefix : {"a", "ab", ""}) {
        int n = walker.complete(prefix, 16, found);
        for (int i = 0; i < n && i < 16; ++i)
            free(found[i]);
    }
    if (cache != nullptr)
        cache->print(nullptr, 0, 0);
}

void read_map(const std::string& name) {
    ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
    if (mem.is_new())
        return;  // no usable header: nothing to read
    TeraAutoInstantData data(nullptr, &mem);
    if (data.ext_load() < 0)
        return;
    mem.commit();
    query_trie(data.instantTrie);
    // The map's own snapshot, then one with every limit halved.
    Large len = static_cast<Large>(data.snapshot_len());
    Snapshot own(len);
    SnapshotIter writer(&own);
    data.create_snapshot(&writer);
    std::vector<Large> halved(own.get_array(), own.get_array() + len);
    for (int i = 0; i < 5; ++i)
        halved[static_cast<size_t>(i)] /= 2;
    Snapshot half(len, 0, halved.data());
    for (Snapshot* snap : {&own, &half}) {
        SnapshotIter it(snap);
        data.activate_snapshot(&it);
        walk_snapshot(data);
        data.release_snapshot();
    }
    data.set_from_limit(2);
    SnapshotIter again(&own);
    data.activate_snapshot(&again);
    walk_states(data);
    for (Snapshot* snap : {&own, &half}) {
        SnapshotIter it(snap);
        data.clean_snapshot(&it);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zod_fuzz_map::read_instant_input(data, size, 0, [](const std::string& name, const Large*) { read_map(name); });
    return 0;
}

#ifdef INSTANT_TRIE_WRITE_SEEDS
namespace {

typedef volatile TeraInstantTrie::TrieNode* NodeRef;

// One map holding an instant trie with the keys, appended with ids 1, 2, ...,
// then damaged by `damage` (nothing for a sound seed).
void make_seed(const std::string& seed, const std::vector<std::string>& keys,
               void (*damage)(TeraInstantTrie& trie) = nullptr) {
    zod_fuzz_map::write_instant_seed(seed, SEED_MAP_UNITS, [&](ZodFileMapMem* mem) {
        TeraAutoInstantData data(nullptr, mem);
        if (data.ext_create() < 0 || mem->commit() < 0)
            abort();
        Large id = 1;
        for (const std::string& key : keys)
            data.append_entry(id++, tok(key.c_str()));
        if (damage != nullptr)
            damage(data.instantTrie);
        return std::string();
    });
}

NodeRef node_of(TeraInstantTrie& trie, const char* key) {
    Large end = trie.get_node_index(tok(key));
    NodeRef n = trie.nodeArray.get_ref(end);
    // The node of the key's last token.
    return n != nullptr ? trie.nodeArray.get_ref(n->parentNode) : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::current_path(argv[1]);
    make_seed("empty", {});
    make_seed("example", {"ab", "ab", "a", "aa", "ac", "b", ""});
    std::vector<std::string> words;
    for (int i = 0; i < 150; ++i)
        words.push_back(std::string(1, static_cast<char>('a' + i % 5)) + std::to_string(i * 7 % 53));
    make_seed("words", words);
    make_seed("deep", {std::string(200, 'q'), std::string(100, 'q') + "r", "q"});
    std::vector<std::string> wide;
    for (int c = 1; c < 256; c += 3)
        wide.push_back(std::string("w") + static_cast<char>(c) + "x");
    make_seed("wide", wide);
    const std::vector<std::string> small = {"ab", "abc", "abd", "b", "ba", "bb"};
    // A list that runs back to its start, parents in a circle, a child list
    // holding an ancestor, an id list in a circle, a count history that
    // climbs, and a root that claims more than the map holds.
    make_seed("damaged-sibling-loop", small, [](TeraInstantTrie& t) { node_of(t, "b")->nextSibling = 0; });
    make_seed("damaged-parent-loop", small, [](TeraInstantTrie& t) {
        NodeRef ab = node_of(t, "ab");
        ab->parentNode = t.get_node_index(tok("abc"));
        t.nodeArray.get_ref(t.get_node_index(tok("abc")))->parentNode = ab->firstChild;
    });
    make_seed("damaged-child-ancestor", small, [](TeraInstantTrie& t) {
        NodeRef ab = node_of(t, "ab");
        Large a = ab->parentNode;
        ab->firstChild = a;
        t.nodeArray.get_ref(a)->parentNode = t.nodeArray.get_ref(a)->firstChild;
    });
    make_seed("damaged-id-loop", {"ab", "ab", "ab"}, [](TeraInstantTrie& t) { t.idArray.get_ref(1)->nextId = 3; });
    make_seed("damaged-suffix-climb", small, [](TeraInstantTrie& t) {
        for (Large s = 0; s < t.suffixArray.get_num_items(); ++s)
            t.suffixArray.get_ref(s)->nextItem = s + 1;
    });
    make_seed("damaged-root-claims", small, [](TeraInstantTrie& t) {
        t.sharedRoot->maxLeafIdx = 0xFFFFFFF0u;
        t.sharedRoot->maxSuffixIdx = 0xFFFFFFF0u;
        t.sharedRoot->maxBranchLength = 0x7FFFFFFFu;
        t.sharedRoot->numAcceptingNodes = 0xFFFFFFF0u;
        t.sharedRoot->maxIdArrayIdx = 0xFFFFFFF0u;
    });
    return 0;
}
#endif
