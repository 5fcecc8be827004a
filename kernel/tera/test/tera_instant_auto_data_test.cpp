// Instant automaton data and its transition cache: the walks of the static
// index over the cache against a std::map model under every snapshot, the
// lazy cache of a snapshot record and who owns it, the lookups that need no
// snapshot, the layout of the transition blocks, and reader processes that
// walk their snapshots while this process appends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_instant_auto_data.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_instant_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/zod_two_step_array.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using namespace tera_instant_test;
using zod_test::ScopedCollect;

typedef std::vector<Large> Ids;

// The state of a cache's walk, read through the automaton interface.
bool read_data_state(const TeraAutoInstantData& data, Large state, std::vector<Trans>* out) {
    if (!data.is_state(state))
        return false;
    const TeraAutoTrans* first = data.get_base(state);
    const TeraAutoTrans* base = first - first->transToken;
    for (int t = first->transToken, guard = 0; guard < 256; ++guard) {
        const TeraAutoTrans* r = base + t;
        if (r->transToken != t)
            return false;
        const volatile TeraInstantTrie::TrieNode* node = data.instantTrie.nodeArray.get_ref(r->nextState);
        Large count = node != nullptr ? data.instantTrie.get_num_suffixes(node->suffixIndex) : FM_NONE;
        out->push_back(Trans{t, r->nextState, static_cast<Large>(data.get_index(r)), count});
        if (r->nextToken == 0)
            return true;
        t = r->nextToken;
    }
    return false;
}

// The first difference between the walks over the active snapshot's cache
// and the model; empty when there is none.
std::string diff_walks(TeraAutoInstantData& data, const Model& model) {
    View got = read_view([&](Large s, std::vector<Trans>* out) { return read_data_state(data, s, out); });
    View want = model_view(model);
    if (got.broken)
        return "broken transitions";
    if (!(got == want))
        return "transitions";
    if (data.get_num_paths() != static_cast<VInt>(model.size()))
        return "paths";
    InstantTransCache* cache = data.transCache;
    TeraAutoRecallBasic walker(&data);
    Large rank = 0;
    for (const auto& [key, ids] : model) {
        if (data.get_path_index(key.c_str()) != rank)
            return "path index of '" + key + "'";
        if (data.get_internal_id_by_cache(ids.front()) != static_cast<int>(rank))
            return "internal id by cache of '" + key + "'";
        if (data.get_internal_id(ids.back()) != rank)
            return "internal id of '" + key + "'";
        ZodAttach at;
        if (!key.empty()) {
            Large state = cache->consume_tokens(tok(key));
            if (state == FM_NONE || cache->get_base(state)->nextState != got.ends[key])
                return "consume_tokens of '" + key + "'";
            const std::string rep = key + "|literal";
            TeraCand cand(0, nullptr, rep.c_str());
            data.resolve_cand(&cand, &at);
            const Large* arr = nullptr;
            int n = cand.get(&arr);
            if (n != static_cast<int>(ids.size()) || Ids(arr, arr + n) != ids)
                return "resolved ids of '" + key + "'";
            // A completion walk of the static index: the entries below.
            std::vector<char*> found(model.size() + 1, nullptr);
            int m = walker.complete(key.c_str(), static_cast<int>(found.size()), found.data());
            std::set<std::string> completions;
            for (int i = 0; i < m; ++i) {
                completions.insert(found[static_cast<size_t>(i)]);
                free(found[static_cast<size_t>(i)]);
            }
            std::set<std::string> expected;
            for (auto it = model.lower_bound(key); it != model.end() && it->first.compare(0, key.size(), key) == 0; ++it)
                expected.insert(it->first);
            if (completions != expected)
                return "completions of '" + key + "'";
        }
        ++rank;
    }
    return "";
}

// Candidates of a glob walk of the static index over the data.
int walker_matches(const TeraAutoInstantData* data, const char* glob) {
    TeraAutoRecallBasic walker(data);
    TeraResult result(glob, 0, 100, 255, nullptr);
    const Token* tokens = data->get_map_ref()->convert(glob, false, &result);
    walker.get_exact(&result, tokens, 0, 0, 0);
    return result.num_cands();
}

class TeraInstantAutoDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        name = dir.file("map");
        mem = std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 12);
        data = std::make_unique<TeraAutoInstantData>(nullptr, mem.get());
        ASSERT_EQ(data->ext_create(), 0);
        ASSERT_EQ(mem->commit(), 0);
    }
    void TearDown() override {
        data.reset();
        reader_mem.reset();
        mem.reset();
    }

    std::unique_ptr<Snapshot> snapshot() {
        auto s = std::make_unique<Snapshot>(static_cast<Large>(data->snapshot_len()));
        SnapshotIter it(s.get());
        EXPECT_EQ(data->create_snapshot(&it), 7);
        return s;
    }
    void activate(Snapshot* s) {
        SnapshotIter it(s);
        EXPECT_EQ(data->activate_snapshot(&it), 7);
    }
    void clean(Snapshot* s) {
        SnapshotIter it(s);
        EXPECT_EQ(data->clean_snapshot(&it), 7);
    }
    void* cache_of(Snapshot* s) {
        SnapshotIter it(s);
        for (int i = 0; i < 5; ++i)
            it.fetch();
        return it.fetch_pointer();
    }
    void append(const std::string& key, Large id) { ASSERT_NE(data->append_entry(id, tok(key)), FM_NONE) << key; }

    zod_test::TempDir dir;
    std::string name;
    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<ZodFileMapMem> reader_mem;  // a second attachment of the map
    std::unique_ptr<TeraAutoInstantData> data;
};

// ---------------------------------------------------------------- without snapshot

TEST_F(TeraInstantAutoDataTest, ExactLookupNeedsNoSnapshot) {
    append("abc", 4);
    append("abc", 9);
    TeraResult found("abc", 0, 10, 255, nullptr);
    EXPECT_EQ(data->exact_stateless(&found, 0), 1);
    ASSERT_EQ(found.num_cands(), 1);
    TeraCand* cand = found.get_cand("abc", 255);
    ASSERT_NE(cand, nullptr);
    const Large* ids = nullptr;
    ASSERT_EQ(cand->get(&ids), 2);
    EXPECT_EQ(Ids(ids, ids + 2), (Ids{4, 9}));
    EXPECT_TRUE(found.is_resolved());
    EXPECT_NE(found.singleQuery, nullptr);

    TeraResult missing("abd", 0, 10, 255, nullptr);
    EXPECT_EQ(data->exact_stateless(&missing, 0), 0);
    EXPECT_EQ(missing.num_cands(), 0);
    // All ids hidden: not found.
    data->set_from_limit(10);
    TeraResult hidden("abc", 0, 10, 255, nullptr);
    EXPECT_EQ(data->exact_stateless(&hidden, 0), 0);
    EXPECT_EQ(hidden.num_cands(), 0);

    Large* infos = nullptr;
    ZodAttach at;
    data->set_from_limit(0);
    EXPECT_EQ(data->get_infos_for_token_string(tok("abc"), &infos, &at), 2);
    EXPECT_EQ(data->get_infos_for_token_string(tok("ab"), &infos, &at), 0);
    EXPECT_EQ(infos, nullptr);
    EXPECT_STREQ(data->get_string(9, &at), "abc");
    EXPECT_EQ(data->get_string(5, &at), nullptr);
}

TEST_F(TeraInstantAutoDataTest, WalksWithoutSnapshotAreRefused) {
    append("ab", 1);
    EXPECT_FALSE(data->has_trans_cache());
    EXPECT_FALSE(data->is_state(0));
    // No null base even so: a state that leads nowhere (a transition of it
    // would lead back to it and loop an enumerating walk) and accepts only
    // FM_NONE, which names no entry.
    const TeraAutoTrans* base = data->get_base(0);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->transToken, 0);
    EXPECT_EQ(base->nextToken, 0);
    EXPECT_EQ(base->nextState, FM_NONE);
    EXPECT_EQ(data->get_index(base), -1);
    for (int t = 1; t < 256; ++t)
        EXPECT_NE(base[t].transToken, t);
    // A walk through every transition ends: at most the no-entry accept.
    EXPECT_LE(walker_matches(data.get(), "*"), 1);
    EXPECT_EQ(data->get_internal_id_by_cache(1), -1);
    EXPECT_EQ(data->get_path_index("ab"), 0u);
    TeraAutoRecallBasic walker(data.get());
    char* found[4] = {};
    EXPECT_EQ(walker.complete("ab", 4, found), 0);
    TeraCand cand(0, nullptr, "ab");
    ZodAttach at;
    EXPECT_EQ(data->resolve_cand(&cand, &at), 0);
    EXPECT_FALSE(cand.has_values());
    EXPECT_EQ(data->resolve_cand(nullptr, &at), -1);
    // A released snapshot leaves no cache behind either.
    auto snap = snapshot();
    activate(snap.get());
    EXPECT_TRUE(data->is_state(0));
    EXPECT_EQ(data->release_snapshot(), 0);
    EXPECT_FALSE(data->is_state(0));
    EXPECT_EQ(data->get_internal_id_by_cache(1), -1);
    clean(snap.get());
}

TEST_F(TeraInstantAutoDataTest, InterfaceAnswersOfTheInstantStorage) {
    append("ab", 1);
    append("b", 2);
    EXPECT_EQ(data->get_num_nodes(), 0);
    EXPECT_EQ(data->for_each([](unsigned char*, int) { return 1; }), -1);
    EXPECT_FALSE(data->needs_cache());
    EXPECT_EQ(data->get_num_paths(), 3);
    EXPECT_EQ(data->get_longest_path(), 2);
    EXPECT_EQ(data->get_internal_id(7, 12, "x"), 12u);
    ZodAttach at;
    Large end = data->get_node_index(tok("ab"));
    EXPECT_STREQ(data->get_literal_string(static_cast<int>(end), &at), "ab");
    EXPECT_STREQ(data->get_string_by_index(static_cast<int>(end), &at), "ab");
    EXPECT_EQ(data->get_literal_string(-1, &at), nullptr);
    EXPECT_EQ(data->get_array_size(), data->instantTrie.get_array_size());
}

// ---------------------------------------------------------------- the cache of a record

TEST_F(TeraInstantAutoDataTest, CacheIsBuiltLazilyOncePerSnapshotRecord) {
    append("ab", 1);
    append("ac", 2);
    auto first = snapshot();
    EXPECT_EQ(cache_of(first.get()), nullptr);
    activate(first.get());
    InstantTransCache* cache = data->transCache;
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache_of(first.get()), cache);
    // No state is built before a walk asks for it.
    EXPECT_FALSE(cache->transRefArray->has_block(0));
    const TeraAutoTrans* root = data->get_base(0);
    EXPECT_EQ(cache->transRefArray->get(0), root);
    ASSERT_EQ(root->transToken, 0);  // the empty entry first
    Large a = (root + 'a')->nextState;
    const TeraAutoTrans* of_a = data->get_base(a);
    data->release_snapshot();
    EXPECT_EQ(data->transCache, nullptr);
    append("ad", 3);
    activate(first.get());
    EXPECT_EQ(data->transCache, cache);
    EXPECT_EQ(data->get_base(a), of_a);  // built once, not again
    EXPECT_EQ(diff_walks(*data, Model{{"", {0}}, {"ab", {1}}, {"ac", {2}}}), "");

    auto second = snapshot();
    activate(second.get());
    EXPECT_NE(data->transCache, nullptr);
    EXPECT_NE(data->transCache, cache);
    EXPECT_EQ(diff_walks(*data, Model{{"", {0}}, {"ab", {1}}, {"ac", {2}}, {"ad", {3}}}), "");
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    {
        ScopedCollect sc;
        clean(first.get());
        EXPECT_TRUE(sc.collect.has("[IU_VERBOSE] Delete TeraAutoInstantData::transCache"));
    }
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    // The active cache of the second record is untouched.
    EXPECT_EQ(diff_walks(*data, Model{{"", {0}}, {"ab", {1}}, {"ac", {2}}, {"ad", {3}}}), "");
    clean(second.get());
}

// The active cache has one owner: cleaning its record while it is active,
// cleaning a copy of that record again, and destroying the object with
// records left over delete every cache exactly once.
TEST_F(TeraInstantAutoDataTest, EveryCacheIsDeletedOnce) {
    append("ab", 1);
    auto snap = snapshot();
    activate(snap.get());
    Snapshot copy(static_cast<Large>(data->snapshot_len()), 0, snap->get_array());
    auto count_deletes = [&](const std::function<void()>& f) {
        ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
        ScopedCollect sc;
        f();
        ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
        int n = 0;
        for (const std::string& t : sc.collect.texts)
            n += t.find("[IU_VERBOSE] Delete TeraAutoInstantData") != std::string::npos;
        return n;
    };
    EXPECT_EQ(count_deletes([&] { clean(snap.get()); }), 1);
    EXPECT_EQ(data->transCache, nullptr);  // the active cache was that one
    EXPECT_FALSE(data->is_state(0));
    EXPECT_EQ(count_deletes([&] { clean(&copy); }), 0);

    // An object destroyed while its record lives on: another object on the
    // same map neither deletes nor uses the record's stale cache.
    auto kept = snapshot();
    activate(kept.get());
    void* stale = cache_of(kept.get());
    ASSERT_NE(stale, nullptr);
    data.reset();
    reader_mem = std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 12);
    data = std::make_unique<TeraAutoInstantData>(nullptr, reader_mem.get());
    ASSERT_EQ(data->ext_load(), 0);
    ASSERT_EQ(reader_mem->commit(), 0);
    Snapshot again(static_cast<Large>(data->snapshot_len()), 0, kept->get_array());
    EXPECT_EQ(count_deletes([&] { clean(&again); }), 0);
    activate(kept.get());
    ASSERT_NE(data->transCache, nullptr);
    EXPECT_EQ(diff_walks(*data, Model{{"", {0}}, {"ab", {1}}}), "");
    EXPECT_EQ(count_deletes([&] { clean(kept.get()); }), 1);
}

// ---------------------------------------------------------------- transition blocks

TEST_F(TeraInstantAutoDataTest, StateWithALargeFirstTokenTakesBaseOne) {
    append("a\xc8", 1);
    auto snap = snapshot();
    activate(snap.get());
    InstantTransCache* cache = data->transCache;
    const TeraAutoTrans* root = data->get_base(0);
    EXPECT_EQ(root, cache->transArray);  // the block's first base is 0
    Large a = (root + 'a')->nextState;
    EXPECT_EQ(cache->currentInsertPos, static_cast<Large>('a') + 1);
    EXPECT_EQ(data->get_base(a), cache->transArray + 1 + 0xc8);
    EXPECT_EQ(diff_walks(*data, Model{{"", {0}}, {"a\xc8", {1}}}), "");
    clean(snap.get());
}

TEST_F(TeraInstantAutoDataTest, FullBlockStartsANewOneAndKeepsEarlierStates) {
    // States with transitions 0 and '~' each take some 127 positions.
    Model model{{"", {0}}};
    Large id = 1;
    for (int i = 0; i < 160; ++i) {
        std::string p = std::string(1, static_cast<char>('a' + i % 20)) + static_cast<char>('a' + i / 20);
        append(p, id);
        model[p].push_back(id++);
        append(p + "~", id);
        model[p + "~"].push_back(id++);
    }
    auto snap = snapshot();
    activate(snap.get());
    InstantTransCache* cache = data->transCache;
    TeraAutoTrans* first_block = cache->transArray;
    EXPECT_EQ(diff_walks(*data, model), "");
    EXPECT_NE(cache->transArray, first_block);
    // Every state of the new block lies behind its start, the first at 0.
    bool at_zero = false;
    for (Large s = 0; s < data->get_array_size(); ++s) {
        if (!cache->transRefArray->has_block(s))
            continue;
        const TeraAutoTrans* b = cache->transRefArray->get(s);
        if (b != nullptr && b - b->transToken == cache->transArray)
            at_zero = true;
    }
    EXPECT_TRUE(at_zero);
    EXPECT_LE(cache->currentInsertPos, InstantTransCache::TRANS_ARRAY_SIZE);
    EXPECT_EQ(diff_walks(*data, model), "");  // again, from the built states
    clean(snap.get());
}

// The long-value table of a block holds 5536 values; a state that would not
// fit starts a new block with a table of its own, and values read through
// either block stay right.
TEST_F(TeraInstantAutoDataTest, LongValueTableGrowsWithANewBlock) {
    Model model{{"", {0}}};
    Large id = 1;
    for (int i = 0; i < 60000; ++i) {
        std::string key = "a";
        for (int v = i, k = 0; k < 4; ++k, v /= 26)
            key += static_cast<char>('a' + v % 26);
        append(key, id);
        model[key].push_back(id++);
    }
    for (int c = 'b'; c <= 'z'; ++c) {
        std::string key(1, static_cast<char>(c));
        append(key, id);
        model[key].push_back(id++);
    }
    auto snap = snapshot();
    activate(snap.get());
    InstantTransCache* cache = data->transCache;
    TeraAutoTrans* first_block = cache->transArray;
    cache->numLongSuffixes = TeraInstantTrie::LONG_VALUES - 10;  // as if earlier states had filled it
    const TeraAutoTrans* root = data->get_base(0);
    EXPECT_NE(cache->transArray, first_block);
    EXPECT_EQ(cache->numLongSuffixes, 25u);  // b .. z
    Large rank = 1 + 60000;
    for (int c = 'b'; c <= 'z'; ++c, ++rank)
        EXPECT_EQ(data->get_index(root + (c - root->transToken)), static_cast<int>(rank)) << static_cast<char>(c);
    EXPECT_EQ(data->get_path_index("z"), rank - 1);
    EXPECT_EQ(data->get_path_index("abbbb"), static_cast<Large>(std::distance(model.begin(), model.find("abbbb"))));
    clean(snap.get());
}

TEST_F(TeraInstantAutoDataTest, ConsumeTokensStopsAtEntriesOnly) {
    append("abc", 1);
    append("a", 2);
    auto snap = snapshot();
    activate(snap.get());
    InstantTransCache* cache = data->transCache;
    Large a = cache->consume_tokens(tok("a"));
    ASSERT_NE(a, FM_NONE);
    EXPECT_EQ(cache->get_base(a)->nextState, data->get_node_index(tok("a")));
    EXPECT_EQ(cache->consume_tokens(tok("ab")), FM_NONE);  // a proper prefix, no entry
    EXPECT_EQ(cache->consume_tokens(tok("abcd")), FM_NONE);
    EXPECT_EQ(cache->consume_tokens(tok("")), FM_NONE);
    EXPECT_EQ(cache->consume_tokens(nullptr), FM_NONE);
    Large abc = cache->consume_tokens(tok("abc"));
    EXPECT_EQ(cache->get_base(abc)->nextState, data->get_node_index(tok("abc")));
    ScopedCollect sc;
    cache->print(nullptr, 0, 0);
    const std::vector<std::string> expected = {
        "[TRANS_CACHE] *** show tree ***\n", "[TRANS_CACHE]   0 0\n",     "[TRANS_CACHE]  97 1\n",
        "[TRANS_CACHE]     0 0\n",          "[TRANS_CACHE]    98 1\n",   "[TRANS_CACHE]      99 0\n",
        "[TRANS_CACHE]         0 0\n",
    };
    EXPECT_EQ(sc.collect.texts, expected);
    clean(snap.get());
}

// ---------------------------------------------------------------- model

TEST_F(TeraInstantAutoDataTest, WalksOfEverySnapshotAgainstTheModel) {
    Model model{{"", {0}}};
    std::vector<std::pair<std::unique_ptr<Snapshot>, Model>> taken;
    KeyGen gen(11);
    Large id = 0;
    for (int i = 0; i < 1500; ++i) {
        std::string key = gen.next();
        append(key, ++id);
        model[key].push_back(id);
        if (i % 300 == 0)
            taken.emplace_back(snapshot(), model);
    }
    for (int round = 0; round < 2; ++round) {
        for (auto& [snap, then] : taken) {
            activate(snap.get());
            ASSERT_EQ(diff_walks(*data, then), "") << "snapshot of " << then.size() << " entries";
        }
    }
    for (auto& [snap, then] : taken)
        clean(snap.get());
}

// ---------------------------------------------------------------- processes

TEST_F(TeraInstantAutoDataTest, ReaderProcessWalksExactlyItsSnapshot) {
    const int rounds = 25;
    const int per_round = 80;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct sigaction ignore = {}, old_pipe = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    auto reader = [&]() -> int {
        close(fds[1]);
        ZodFileMapMem rmem(name.c_str(), 1u << 12);
        TeraAutoInstantData rdata(nullptr, &rmem);
        if (rdata.ext_load() < 0 || rmem.commit() < 0)
            return 10;
        KeyGen gen(7);
        Model model{{"", {0}}};
        Large done = 0;
        Large message[6];
        int checked = 0;
        std::vector<std::unique_ptr<Snapshot>> records;
        while (read_full(fds[0], message, sizeof(message))) {
            for (; done < message[0]; ++done)
                model[gen.next()].push_back(done + 1);
            Large words[7] = {message[1], message[2], message[3], message[4], message[5], 0, 0};
            records.push_back(std::make_unique<Snapshot>(7, 0, words));
            SnapshotIter it(records.back().get());
            rdata.activate_snapshot(&it);
            if (!diff_walks(rdata, model).empty())
                return 11;
            // The exact lookup of the open view sees at least as much.
            rdata.release_snapshot();
            for (const auto& [key, ids] : model) {
                TeraResult r(key.c_str(), 0, 10, 255, nullptr);
                if (!key.empty() && rdata.exact_stateless(&r, 0) != 1)
                    return 12;
            }
            ++checked;
        }
        for (auto& rec : records) {
            SnapshotIter it(rec.get());
            rdata.clean_snapshot(&it);
        }
        return checked == rounds ? 0 : 13;
    };
    auto writer = [&]() {
        close(fds[0]);
        KeyGen gen(7);
        Large id = 0;
        for (int r = 0; r < rounds; ++r) {
            for (int n = 0; n < per_round; ++n)
                append(gen.next(), ++id);
            auto snap = snapshot();
            Large message[6] = {id};
            std::copy(snap->get_array(), snap->get_array() + 5, message + 1);
            ASSERT_EQ(write(fds[1], message, sizeof(message)), static_cast<ssize_t>(sizeof(message)));
        }
        for (int n = 0; n < per_round; ++n)
            append(gen.next(), ++id);
        close(fds[1]);
    };
    int rc = run_with_reader_process(reader, writer, 90);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    EXPECT_EQ(rc, 0);
}

}  // namespace
