// Instant trie: the view of a snapshot (lookups, transitions, counts, ranks,
// ids) against a std::map model over random appends, the edge cases of the
// limits, and reader processes that recall through snapshots while this
// process appends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_instant_trie.h"
#include "kernel/tera/test/tera_instant_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using namespace tera_instant_test;
using zod_test::ScopedCollect;

typedef std::vector<Large> Ids;

// The first difference between what the trie answers under its current view
// and the model; empty when there is none.
std::string diff_against_model(const TeraInstantTrie& trie, const Model& model) {
    View got = read_view([&](Large s, std::vector<Trans>* out) { return read_trie_state(trie, s, out); });
    View want = model_view(model);
    if (got.broken)
        return "broken transitions";
    if (!(got == want)) {
        for (const auto& [p, ts] : want.trans)
            if (got.trans.count(p) == 0 || !(got.trans[p] == ts))
                return "transitions of '" + p + "'";
        return "extra states";
    }
    if (trie.get_num_accepting_nodes() != model.size())
        return "accepting nodes";
    size_t longest = 0;
    Large rank = 0;
    for (const auto& [key, ids] : model) {
        longest = std::max(longest, key.size());
        Large end = got.ends[key];
        if (trie.get_node_index(tok(key)) != end)
            return "node of '" + key + "'";
        int n = -1;
        ZodAttach at;
        Large* arr = trie.get_id_array(end, &n, &at);
        if (n != static_cast<int>(ids.size()) || (n > 0 && Ids(arr, arr + n) != ids))
            return "ids of '" + key + "'";
        DynArray<Large> newest(0);
        long m = trie.get_data_array_by_index(end, &newest);
        Ids back(ids.rbegin(), ids.rend());
        if (m != static_cast<long>(ids.size()) || Ids(newest.elemArray, newest.elemArray + m) != back)
            return "newest-first ids of '" + key + "'";
        for (Large id : ids) {
            if (trie.get_node_index_by_id(id) != end)
                return "node of id " + std::to_string(id);
            if (trie.get_internal_id(id) != rank)
                return "rank of '" + key + "'";
        }
        char* text = trie.get_entry_by_node_index(end, nullptr, &at);
        if (text == nullptr || key != text)
            return "text of '" + key + "'";
        ++rank;
    }
    if (trie.get_longest_path() != longest)
        return "longest path";
    return "";
}

class TeraInstantTrieTest : public ::testing::Test {
protected:
    void SetUp() override {
        name = dir.file("map");
        mem = std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 12);
        trie = std::make_unique<TeraInstantTrie>(mem.get());
        ASSERT_EQ(trie->create(), 0);
        ASSERT_EQ(mem->commit(), 0);
    }
    void TearDown() override {
        trie.reset();
        mem.reset();
    }

    std::unique_ptr<Snapshot> snapshot() {
        auto s = std::make_unique<Snapshot>(static_cast<Large>(trie->snapshot_len()));
        SnapshotIter it(s.get());
        EXPECT_EQ(trie->create_snapshot(&it), 5);
        return s;
    }
    void activate(Snapshot* s) {
        SnapshotIter it(s);
        EXPECT_EQ(trie->activate_snapshot(&it), 5);
    }
    Ids ids_of(const std::string& key) {
        int n = -1;
        ZodAttach at;
        Large* arr = trie->get_id_array(trie->get_node_index(tok(key)), &n, &at);
        return arr != nullptr ? Ids(arr, arr + n) : Ids{FM_NONE};
    }
    std::vector<Trans> transitions(Large state) {
        std::vector<Trans> ts;
        read_trie_state(*trie, state, &ts);
        return ts;
    }

    zod_test::TempDir dir;
    std::string name;
    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<TeraInstantTrie> trie;
};

// ---------------------------------------------------------------- the limits

TEST_F(TeraInstantTrieTest, FreshTrieHoldsOnlyTheEmptyEntry) {
    EXPECT_EQ(trie->get_num_accepting_nodes(), 1u);
    EXPECT_EQ(trie->get_node_index(tok("")), 0u);
    EXPECT_EQ(trie->get_node_index(nullptr), FM_NONE);
    EXPECT_EQ(trie->get_node_index(tok("a")), FM_NONE);
    EXPECT_EQ(ids_of(""), Ids{0});
    EXPECT_EQ(trie->get_internal_id(0), 0u);
    EXPECT_EQ(trie->get_array_size(), 1u);
    EXPECT_EQ(trie->get_longest_path(), 0u);
    EXPECT_EQ(diff_against_model(*trie, Model{{"", {0}}}), "");
}

TEST_F(TeraInstantTrieTest, SnapshotHidesEntriesAppendedAfterIt) {
    ASSERT_NE(trie->insert(tok("a"), 1), FM_NONE);
    auto snap = snapshot();
    ASSERT_NE(trie->insert(tok("ab"), 2), FM_NONE);
    activate(snap.get());
    EXPECT_EQ(trie->get_node_index(tok("ab")), FM_NONE);
    EXPECT_EQ(trie->get_num_accepting_nodes(), 2u);
    EXPECT_EQ(trie->get_longest_path(), 1u);
    EXPECT_EQ(trie->get_node_index_by_id(2), FM_NONE);
    // The node of a still counts one entry, and its state shows only the
    // end node.
    std::vector<Trans> top = transitions(0);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[1].token, 'a');
    EXPECT_EQ(top[1].count, 1u);
    std::vector<Trans> of_a = transitions(top[1].next);
    ASSERT_EQ(of_a.size(), 1u);
    EXPECT_EQ(of_a[0].token, 0);
    EXPECT_EQ(diff_against_model(*trie, Model{{"", {0}}, {"a", {1}}}), "");
    EXPECT_EQ(trie->release_snapshot(), 0);
    EXPECT_EQ(trie->get_num_accepting_nodes(), 3u);
    EXPECT_EQ(diff_against_model(*trie, Model{{"", {0}}, {"a", {1}}, {"ab", {2}}}), "");
}

TEST_F(TeraInstantTrieTest, IdsOfAnEntryOldestFirstWithinTheSnapshot) {
    Large end = trie->insert(tok("ab"), 5);
    auto snap = snapshot();
    ASSERT_EQ(trie->insert(tok("ab"), 7), end);
    EXPECT_EQ(ids_of("ab"), (Ids{5, 7}));
    activate(snap.get());
    EXPECT_EQ(ids_of("ab"), Ids{5});
    DynArray<Large> newest(0);
    EXPECT_EQ(trie->get_data_array_by_index(end, &newest), 1);
    EXPECT_EQ(newest[0], 5u);
    // The newest stored id, not compared with the id limits.
    EXPECT_EQ(trie->get_data_by_index(end), 7u);
    EXPECT_EQ(trie->get_data_by_string(tok("ab")), 7u);
    EXPECT_EQ(trie->get_node_index_by_id(7), FM_NONE);
    EXPECT_EQ(trie->get_internal_id(7), FM_NONE);
    EXPECT_EQ(trie->get_internal_id(5), 1u);
    trie->release_snapshot();
    EXPECT_EQ(trie->get_data_array_by_index(end, &newest), 2);
    EXPECT_EQ(newest[0], 7u);
    EXPECT_EQ(newest[1], 5u);
}

TEST_F(TeraInstantTrieTest, FromLimitHidesLowerIdsButNotTheEntry) {
    Large ab = trie->insert(tok("ab"), 5);
    trie->insert(tok("ab"), 8);
    Large cd = trie->insert(tok("cd"), 6);
    EXPECT_EQ(trie->set_from_limit(7), 0);
    EXPECT_EQ(ids_of("ab"), Ids{8});
    EXPECT_EQ(trie->get_node_index_by_id(5), FM_NONE);
    EXPECT_EQ(trie->get_node_index_by_id(8), ab);
    EXPECT_EQ(trie->get_node_index(tok("cd")), cd);
    // Open view: an entry without visible ids answers an empty array; a
    // snapshot answers none.
    int n = -1;
    ZodAttach at;
    EXPECT_NE(trie->get_id_array(cd, &n, &at), nullptr);
    EXPECT_EQ(n, 0);
    auto snap = snapshot();
    activate(snap.get());
    EXPECT_EQ(trie->get_id_array(cd, &n, &at), nullptr);
    EXPECT_EQ(n, 0);
    // Releasing a snapshot keeps the from-limit.
    trie->release_snapshot();
    EXPECT_EQ(trie->idLimitFrom, 7u);
    EXPECT_EQ(ids_of("ab"), Ids{8});
}

TEST_F(TeraInstantTrieTest, SnapshotOperationsAndTheirTraceLines) {
    trie->insert(tok("abc"), 3);
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    ScopedCollect sc;
    auto snap = snapshot();
    EXPECT_EQ(snap->get_array()[0], trie->sharedRoot->maxLeafIdx);
    EXPECT_EQ(snap->get_array()[1], trie->sharedRoot->maxSuffixIdx);
    EXPECT_EQ(snap->get_array()[2], 3u);
    EXPECT_EQ(snap->get_array()[3], 3u);
    EXPECT_EQ(snap->get_array()[4], 2u);
    EXPECT_EQ(trie->activate_snapshot(nullptr), 5);
    EXPECT_EQ(trie->nodeLimitTo, FM_NONE);
    activate(snap.get());
    EXPECT_EQ(trie->idLimitTo, 3u);
    SnapshotIter it(snap.get());
    EXPECT_EQ(trie->clean_snapshot(&it), 5);
    EXPECT_EQ(trie->idLimitTo, 3u);  // cleaning changes no limit
    trie->set_from_limit(2);
    trie->release_snapshot();
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    for (const char* line : {"[IU_VERBOSE] Create TeraInstantTrie::idLimitTo = 3",
                             "[IU_VERBOSE] Activate TeraInstantTrie::nodeLimitTo = 4294967295",
                             "[IU_VERBOSE] Activate TeraInstantTrie::numAcceptingNodes = 2",
                             "[IU_VERBOSE] Clean TeraInstantTrie::maxBranchLengthTo = 3",
                             "[IU_VERBOSE] Blend TeraInstantTrie::idLimitFrom = 2",
                             "[IU_VERBOSE] Release TeraInstantTrie::suffixLimitTo = 4294967295"})
        EXPECT_TRUE(sc.collect.has(line)) << line;
}

// ---------------------------------------------------------------- transitions

TEST_F(TeraInstantTrieTest, RunningSumsFromSixtyThousandGoToTheLongTable) {
    // 60000 entries under a, then one under each of b, c and d: the sums
    // before b, c and d are 60001, 60002 and 60003.
    Large id = 1;
    for (int i = 0; i < 60000; ++i) {
        std::string key = "a";
        for (int v = i, k = 0; k < 4; ++k, v /= 26)
            key += static_cast<char>('a' + v % 26);
        ASSERT_NE(trie->insert(tok(key), id++), FM_NONE);
    }
    for (const char* key : {"b", "c", "d"})
        trie->insert(tok(key), id++);
    std::vector<TeraAutoTrans> block(512, TeraAutoTrans{0, 0, 0, 0});
    std::vector<int> longs(TeraInstantTrie::LONG_VALUES, 0);
    uint16_t num_long = 0;
    TeraAutoTrans* last = trie->create_trans(0, block.data(), &num_long, longs.data());
    ASSERT_EQ(last, &block['d']);
    EXPECT_EQ(block['a'].hashIndex, 1u);
    EXPECT_EQ(block['b'].hashIndex, 60000u);
    EXPECT_EQ(block['c'].hashIndex, 60001u);
    EXPECT_EQ(block['d'].hashIndex, 60002u);
    EXPECT_EQ(num_long, 3u);
    EXPECT_EQ(longs[0], 60001);
    EXPECT_EQ(longs[1], 60002);
    EXPECT_EQ(longs[2], 60003);
    // A table with one free value left refuses the state.
    num_long = TeraInstantTrie::LONG_VALUES - 1;
    EXPECT_EQ(trie->create_trans(0, block.data(), &num_long, longs.data()), nullptr);
    EXPECT_EQ(trie->get_internal_id(id - 1), 60003u);
}

TEST_F(TeraInstantTrieTest, StartNodesAndLevels) {
    Large ab = trie->insert(tok("ab"), 1);
    Token t = 9;
    EXPECT_EQ(trie->get_transition_start_node(0, &t), 0u);
    EXPECT_EQ(t, 0);
    Large a = trie->get_sibling_index(trie->nodeArray.get_ref(0));
    ASSERT_NE(a, FM_NONE);
    EXPECT_EQ(trie->get_transition_start_node(a, &t), trie->get_first_child_index(a));
    EXPECT_EQ(t, 'b');
    // An end node is no state; a node beyond the array is none.
    EXPECT_EQ(trie->get_transition_start_node(ab, &t), FM_NONE);
    EXPECT_EQ(trie->get_transition_start_node(1000, &t), FM_NONE);
    EXPECT_EQ(trie->get_first_child_index(1000u), FM_NONE);
    EXPECT_EQ(trie->get_first_child_index(ab), 1u);  // stored: the id
    EXPECT_EQ(trie->get_first_child_index(trie->nodeArray.get_ref(ab)), FM_NONE);
    EXPECT_EQ(trie->get_level(trie->nodeArray.get_ref(ab), 0), 2);
    EXPECT_EQ(trie->get_level(trie->nodeArray.get_ref(a), 3), 3);
    EXPECT_EQ(trie->get_sibling(trie->nodeArray.get_ref(a)), nullptr);
    EXPECT_EQ(trie->get_num_suffixes(FM_NONE), 0u);
}

TEST_F(TeraInstantTrieTest, PrintShowsVisibleNodes) {
    trie->insert(tok("ab"), 5);
    auto snap = snapshot();
    trie->insert(tok("a"), 9);
    activate(snap.get());
    ScopedCollect sc;
    trie->print(nullptr, 0, 0);
    const std::vector<std::string> expected = {
        "[TERA_TRIE] activated snapshot (open snapshot): nodeLimitTo 3(4) suffixLimitTo 3(5) idLimitFrom 0 "
        "idLimitTo 5(9) maxBranchLengthTo 2(2)\n",
        "[TRIE_NODE] 0 sn:0 fc:0 ns:3\n",
        "[TRIE_NODE] 97 sn:5 fc:4 ns:45\n",
        "[TRIE_NODE]   98 sn:2 fc:1 ns:45\n",
        "[TRIE_NODE]     0 sn:1 fc:5 ns:45\n",
    };
    EXPECT_EQ(sc.collect.texts, expected);
}

// ---------------------------------------------------------------- damage

// Links of a damaged shared file: every walk still ends, with an answer of
// "none" where a chain breaks.
TEST_F(TeraInstantTrieTest, DamagedLinksEndEveryWalk) {
    const std::vector<std::string> keys = {"ab", "abc", "abd", "b", "ba", "bb"};
    Large id = 1;
    for (const std::string& k : keys)
        trie->insert(tok(k), id++);
    trie->insert(tok("ab"), id++);
    auto node = [&](Large idx) { return trie->nodeArray.get_ref(idx); };
    Large abc = trie->get_node_index(tok("abc"));
    Large c = node(abc)->parentNode;
    Large ab = node(trie->get_node_index(tok("ab")))->parentNode;
    Large b = node(trie->get_node_index(tok("b")))->parentNode;

    // Parents in a circle: no level, no rank, no text.
    Large saved = node(ab)->parentNode;
    node(ab)->parentNode = c;
    EXPECT_EQ(trie->get_level(node(abc), 0), -1);
    EXPECT_EQ(trie->get_internal_id(2), FM_NONE);
    ZodAttach at;
    EXPECT_EQ(trie->get_entry_by_node_index(abc, nullptr, &at), nullptr);
    EXPECT_NE(diff_against_model(*trie, Model{}), "");
    node(ab)->parentNode = saved;

    // A list that runs back to its start ends where its tokens stop rising.
    saved = node(b)->nextSibling;
    node(b)->nextSibling = 0;
    std::vector<Trans> top;
    EXPECT_TRUE(read_trie_state(*trie, 0, &top));
    EXPECT_EQ(top.size(), 3u);
    node(b)->nextSibling = saved;

    // A child list holding an ancestor: the ancestor names another parent,
    // so it is no transition of the child's state.
    Large a = node(ab)->parentNode;
    saved = node(c)->firstChild;
    node(c)->firstChild = a;
    Token t = 0;
    EXPECT_EQ(trie->get_transition_start_node(c, &t), FM_NONE);
    node(c)->firstChild = saved;

    // Two nodes naming each other as parent, each in the other's child
    // list: neither is a state, since its parents do not lead to the top,
    // so a walk cannot go round.
    Large a_saved = node(a)->parentNode;
    saved = node(ab)->firstChild;
    node(a)->parentNode = ab;
    node(ab)->firstChild = a;
    EXPECT_EQ(trie->get_transition_start_node(ab, &t), FM_NONE);
    EXPECT_EQ(trie->get_transition_start_node(a, &t), FM_NONE);
    node(a)->parentNode = a_saved;
    node(ab)->firstChild = saved;

    // A node that is its own parent and first child is printed once.
    saved = node(ab)->parentNode;
    Large fc_saved = node(ab)->firstChild;
    node(ab)->parentNode = ab;
    node(ab)->firstChild = ab;
    {
        ScopedCollect sc;
        trie->print(nullptr, ab, 0);
        ASSERT_EQ(sc.collect.texts.size(), 1u);
        EXPECT_EQ(sc.collect.texts[0].rfind("[TRIE_NODE] 98 ", 0), 0u);
    }
    node(ab)->parentNode = saved;
    node(ab)->firstChild = fc_saved;

    // An id list in a circle is read once round.
    Large end_ab = trie->get_node_index(tok("ab"));
    saved = trie->idArray.get_ref(1)->nextId;
    trie->idArray.get_ref(1)->nextId = 7;
    EXPECT_EQ(ids_of("ab"), (Ids{1, 7}));
    DynArray<Large> newest(0);
    EXPECT_EQ(trie->get_data_array_by_index(end_ab, &newest), 2);
    trie->idArray.get_ref(1)->nextId = saved;

    // A count history that climbs instead of falling counts nothing.
    auto snap = snapshot();
    trie->insert(tok("abe"), 20);
    activate(snap.get());
    Large s = node(ab)->suffixIndex;
    saved = trie->suffixArray.get_ref(s)->nextItem;
    trie->suffixArray.get_ref(s)->nextItem = s + 1;
    EXPECT_EQ(trie->get_num_suffixes(s), 0u);
    trie->suffixArray.get_ref(s)->nextItem = saved;
    EXPECT_EQ(trie->get_num_suffixes(s), 3u);  // ab, abc, abd
    trie->release_snapshot();

    // A root claiming more than the map holds bounds nothing it sizes.
    trie->sharedRoot->maxBranchLength = 0x7FFFFFFF;
    trie->sharedRoot->numAcceptingNodes = 0xFFFFFFF0u;
    trie->sharedRoot->maxLeafIdx = 0xFFFFFFF0u;
    EXPECT_LE(trie->get_longest_path(), trie->nodeArray.get_num_items());
    EXPECT_LE(trie->get_num_accepting_nodes(), trie->nodeArray.get_num_items());
    EXPECT_LE(trie->get_array_size(), trie->nodeArray.get_num_items());
}

// ---------------------------------------------------------------- model

TEST_F(TeraInstantTrieTest, EverySnapshotAgainstTheModel) {
    Model model{{"", {0}}};
    std::vector<std::pair<std::unique_ptr<Snapshot>, Model>> taken;
    KeyGen gen(5);
    std::mt19937 rng(5);
    Large id = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string key = gen.next();
        id += 1 + rng() % 3;
        ASSERT_NE(trie->insert(tok(key), id), FM_NONE);
        model[key].push_back(id);
        if (i % 250 == 0)
            taken.emplace_back(snapshot(), model);
    }
    ASSERT_EQ(diff_against_model(*trie, model), "");
    for (auto& [snap, then] : taken) {
        activate(snap.get());
        ASSERT_EQ(diff_against_model(*trie, then), "") << "snapshot of " << then.size() << " entries";
        for (int i = 0; i < 200; ++i) {
            std::string s = gen.next() + "e";
            ASSERT_EQ(trie->get_node_index(tok(s)), FM_NONE);
        }
    }
    trie->release_snapshot();
    EXPECT_EQ(diff_against_model(*trie, model), "");
}

// ---------------------------------------------------------------- processes

// The writer appends in rounds and sends each round's snapshot record down a
// pipe; a reader process attached to the same map activates the records
// while the writer goes on and must see exactly the entries of the model up
// to the round.
TEST_F(TeraInstantTrieTest, ReaderProcessesSeeExactlyTheirSnapshot) {
    const int rounds = 20;
    const int per_round = 120;
    const int readers = 2;
    int fds[readers][2];
    for (auto& fd : fds)
        ASSERT_EQ(pipe(fd), 0);
    struct sigaction ignore = {}, old_pipe = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);

    auto reader = [&](int r) -> int {
        for (int k = 0; k < readers; ++k) {
            close(fds[k][1]);
            if (k != r)
                close(fds[k][0]);
        }
        ZodFileMapMem rmem(name.c_str(), 1u << 12);
        TeraInstantTrie rtrie(&rmem);
        if (rtrie.load() < 0 || rmem.commit() < 0)
            return 10;
        KeyGen gen(99);
        Model model{{"", {0}}};
        Large done = 0;
        Large message[6];
        int checked = 0;
        while (read_full(fds[r][0], message, sizeof(message))) {
            for (; done < message[0]; ++done)
                model[gen.next()].push_back(done + 1);
            Snapshot snap(5, 0, message + 1);
            SnapshotIter it(&snap);
            rtrie.activate_snapshot(&it);
            if (!diff_against_model(rtrie, model).empty())
                return 11;
            ++checked;
        }
        rtrie.release_snapshot();
        return checked == rounds ? 0 : 12;
    };
    std::function<void()> writer = [&]() {
        for (auto& fd : fds)
            close(fd[0]);
        KeyGen gen(99);
        Large id = 0;
        for (int r = 0; r < rounds; ++r) {
            for (int n = 0; n < per_round; ++n)
                ASSERT_NE(trie->insert(tok(gen.next()), ++id), FM_NONE);
            auto snap = snapshot();
            Large message[6] = {id};
            std::copy(snap->get_array(), snap->get_array() + 5, message + 1);
            for (auto& fd : fds)
                ASSERT_EQ(write(fd[1], message, sizeof(message)), static_cast<ssize_t>(sizeof(message)));
        }
        // Appends the readers must not see.
        for (int n = 0; n < per_round; ++n)
            trie->insert(tok(gen.next()), ++id);
        for (auto& fd : fds)
            close(fd[1]);
    };
    // The second reader is forked by the first run's writer side, before
    // anything is written.
    int second_rc = -5;
    int rc = run_with_reader_process([&]() { return reader(0); },
                                     [&]() {
                                         second_rc = run_with_reader_process([&]() { return reader(1); }, writer, 60);
                                     },
                                     60);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(second_rc, 0);
}

}  // namespace
