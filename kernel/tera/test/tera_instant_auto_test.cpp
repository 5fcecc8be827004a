// The instant automaton word index: its recall against a static index built
// from the same entries (generated words and wamerican, several modes and
// edit counts, with and without back automaton and phonetics), appending,
// ids, aliases and the refusals of the writer and of walks without a
// snapshot, and reader processes that recall exactly their snapshot while
// this process appends.
#include "kernel/tera/tera_auto_instant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_instant_auto_data.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform_std.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/tera/test/tera_instant_support.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using tera_auto_test::generated;
using tera_auto_test::VecAliasReader;
using tera_auto_test::VecReader;
using tera_auto_test::wamerican;
using tera_auto_test::within;

typedef std::vector<Large> Ids;
// (quality, text, sorted ids) of every candidate, sorted.
typedef std::vector<std::tuple<int, std::string, Ids>> Cands;

Cands cands_of(const TeraResult& res) {
    Cands out;
    for (TeraCandGroup* g = res.candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            const Large* arr = nullptr;
            int n = c->get(&arr);
            Ids ids(arr, arr + std::max(n, 0));
            std::sort(ids.begin(), ids.end());
            out.emplace_back(static_cast<int>(g->candValue), TeraCand::shown(c->repString), ids);
        }
    std::sort(out.begin(), out.end());
    return out;
}

std::set<std::string> texts_of_cands(const Cands& cands) {
    std::set<std::string> out;
    for (const auto& c : cands)
        out.insert(std::get<1>(c));
    return out;
}

std::string show(const Cands& cands) {
    std::string s;
    for (const auto& [q, t, ids] : cands) {
        s += " " + t + "/" + std::to_string(q) + "[";
        for (Large id : ids)
            s += std::to_string(id) + ",";
        s += "]";
    }
    return s;
}

// The candidates of every edge "from-to" of a scan graph.
std::map<std::string, Cands> edges_of(TeraScanGraph& g) {
    std::map<std::string, Cands> out;
    for (int i = 0; i < g.numNodes; ++i)
        for (TeraScanGraph::Edge* e = g.get_node(i)->edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr) {
                Cands c = cands_of(*e->hitResult);
                Cands& all = out[std::to_string(i) + "-" + std::to_string(e->toTarget)];
                all.insert(all.end(), c.begin(), c.end());
                std::sort(all.begin(), all.end());
            }
    return out;
}

std::string show(const std::map<std::string, Cands>& edges) {
    std::string s;
    for (const auto& [edge, cands] : edges)
        s += edge + ":" + show(cands) + "\n";
    return s;
}

// A fresh map with one instant index; records are taken, activated and
// cleaned through the fixture.
class InstantIndex {
public:
    InstantIndex(const std::string& name, int options, const TeraTransform* phonetics, bool create = true)
        : mem(std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 12)),
          index(std::make_unique<TeraAutoInstant>(TeraMap::get_ident_map(), mem.get(), options, phonetics)) {
        ok = (create ? index->ext_create() : index->ext_load()) == 0 && mem->commit() == 0;
    }
    ~InstantIndex() {
        for (auto& r : records) {
            SnapshotIter it(r.get());
            index->clean_snapshot(&it);
        }
    }

    Snapshot* take() {
        records.push_back(std::make_unique<Snapshot>(static_cast<Large>(index->snapshot_len())));
        SnapshotIter it(records.back().get());
        EXPECT_EQ(index->create_snapshot(&it), index->snapshot_len());
        return records.back().get();
    }
    void activate(Snapshot* s) {
        SnapshotIter it(s);
        EXPECT_EQ(index->activate_snapshot(&it), index->snapshot_len());
    }
    void open() { EXPECT_EQ(index->release_snapshot(), 0); }
    Large append(const std::string& text, Large id) {
        Large internal = index->append_entry(id, text.c_str());
        EXPECT_NE(internal, FM_NONE) << text;
        return internal;
    }
    TeraAutoInstant* operator->() { return index.get(); }

    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<TeraAutoInstant> index;
    std::vector<std::unique_ptr<Snapshot>> records;
    bool ok = false;
};

Cands recall(const TeraAutoRecall& ix, const std::string& q, TeraEval::Mode mode, int k, int weight = 100,
             int rc_expected = 0) {
    TeraResult res(q.c_str(), 0, 1000000, 255, nullptr);
    EXPECT_EQ(ix.recall(&res, mode, TeraEval::REDUNDANT, 0, k, 0, ZodReporter::null(), weight), rc_expected);
    return cands_of(res);
}

class TeraAutoInstantTest : public ::testing::Test {
protected:
    std::unique_ptr<InstantIndex> make(int options = 0, const TeraTransform* phonetics = nullptr) {
        auto ix = std::make_unique<InstantIndex>(dir.next_file(".map"), options, phonetics);
        EXPECT_TRUE(ix->ok);
        return ix;
    }
    zod_test::TempDir dir;
};

// ---------------------------------------------------------------- records

TEST_F(TeraAutoInstantTest, RecordLengthFollowsTheStructures) {
    StandardTransform prefix(StandardTransform::USE_PREFIX_3);
    EXPECT_EQ((*make(0, nullptr))->snapshot_len(), 15);
    EXPECT_EQ((*make(TeraAutoInstant::CREATE_INST_BACK_AUTO, nullptr))->snapshot_len(), 22);
    EXPECT_EQ((*make(0, &prefix))->snapshot_len(), 26);
    EXPECT_EQ((*make(TeraAutoInstant::CREATE_INST_BACK_AUTO, &prefix))->snapshot_len(), 42);
}

TEST_F(TeraAutoInstantTest, WithoutMapTheIndexHoldsNothing) {
    zod_test::ScopedCollect sc;
    TeraAutoInstant ix(nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(ix.snapshot_len(), 0);
    EXPECT_EQ(ix.ext_create(), -1);
    EXPECT_EQ(ix.append_entry(1, "abc"), FM_NONE);
    TeraResult res("abc", 0, 10, 255, nullptr);
    EXPECT_EQ(ix.exact(&res, 0), 0);
}

// ---------------------------------------------------------------- appending

TEST_F(TeraAutoInstantTest, AppendedEntryIsSeenFromTheNextSnapshotOn) {
    auto ix = make();
    ix->append("abd", 1);
    Snapshot* before = ix->take();
    ix->append("abc", 7);
    Snapshot* after = ix->take();
    ix->activate(after);
    Cands got = recall(*ix->index, "abd", TeraEval::LEVENSHTEIN, 1);
    EXPECT_EQ(texts_of_cands(got), (std::set<std::string>{"abc", "abd"}));
    for (const auto& [q, t, ids] : got)
        EXPECT_EQ(ids, t == "abc" ? Ids{7} : Ids{1});
    ix->activate(before);
    got = recall(*ix->index, "abd", TeraEval::LEVENSHTEIN, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<1>(got[0]), "abd");
}

TEST_F(TeraAutoInstantTest, AppendingAgainAddsAnIdToTheSameEntry) {
    StandardTransform prefix(StandardTransform::USE_PREFIX_3);
    for (const TeraTransform* phonetics : {static_cast<const TeraTransform*>(nullptr),
                                           static_cast<const TeraTransform*>(&prefix)}) {
        auto ix = make(TeraAutoInstant::CREATE_INST_BACK_AUTO, phonetics);
        Large first = ix->append("abc", 7);
        EXPECT_EQ(ix->append("abc", 9), first);
        ix->append("abcd", 10);
        ZodAttach at;
        EXPECT_STREQ((*ix)->get_string(9, &at), "abc");
        EXPECT_EQ((*ix)->get_external_id(first), 7u);
        Large* ids = nullptr;
        EXPECT_EQ((*ix)->get_infos_in_open_snapshot("abc", &ids, &at), 2);
        EXPECT_EQ(Ids(ids, ids + 2), (Ids{7, 9}));
        ix->activate(ix->take());
        Cands got = recall(*ix->index, "abc", TeraEval::LEVENSHTEIN, 0);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(std::get<2>(got[0]), (Ids{7, 9}));
        int num = 0;
        EXPECT_EQ((*ix)->get_infos("abc", &num, &ids, &at), 1);
        EXPECT_EQ(num, 2);
        if (phonetics != nullptr) {
            // The phonetic entry "abc" holds each internal id once.
            int n = 0;
            const Token* code = reinterpret_cast<const Token*>("abc");
            Large node = (*ix)->phoneAutoData->get_node_index(code);
            ASSERT_NE(node, FM_NONE);
            Large* internals = (*ix)->phoneAutoData->instantTrie.get_id_array(node, &n, &at);
            ASSERT_EQ(n, 2);
            EXPECT_EQ(internals[0], first);
            // The phonetic pass finds both entries through the one code.
            got = recall(*ix->index, "abcx", TeraEval::LEVENSHTEIN, 0, 50);
            EXPECT_EQ(texts_of_cands(got), (std::set<std::string>{"abc", "abcd"}));
        }
    }
}

TEST_F(TeraAutoInstantTest, WriterRefusals) {
    auto ix = make();
    ix->append("abc", 5);
    zod_test::ScopedCollect sc;
    // Ids only rise: a lower or repeated id would hide the ids above it.
    EXPECT_EQ((*ix)->append_entry(5, "xyz"), FM_NONE);
    EXPECT_EQ((*ix)->append_entry(3, "xyz"), FM_NONE);
    EXPECT_EQ((*ix)->append_entry(FM_NONE, "xyz"), FM_NONE);
    EXPECT_EQ((*ix)->append_entry(6, ""), FM_NONE);
    EXPECT_EQ((*ix)->append_entry(6, nullptr), FM_NONE);
    // Under an active snapshot the writer is refused; open again it works.
    ix->activate(ix->take());
    EXPECT_EQ((*ix)->append_entry(6, "xyz"), FM_NONE);
    ix->open();
    EXPECT_NE((*ix)->append_entry(6, "xyz"), FM_NONE);
    ZodAttach at;
    Large* ids = nullptr;
    EXPECT_EQ((*ix)->get_infos_in_open_snapshot("xyz", &ids, &at), 1);
}

TEST_F(TeraAutoInstantTest, AliasPairsNeedVisibleEntries) {
    auto ix = make();
    ix->append("car", 1);
    ix->append("auto", 2);
    ix->append("auto", 3);
    {
        zod_test::ScopedCollect sc;
        EXPECT_EQ((*ix)->insert_alias_pair("car", "truck", 10), -1);
        EXPECT_EQ((*ix)->insert_alias_pair("truck", "car", 10), -1);
        EXPECT_EQ((*ix)->insert_alias_pair(nullptr, "car", 10), -1);
        EXPECT_EQ((*ix)->aliasMap.aliasInfo.get_num_items(false), 0u);
    }
    EXPECT_EQ((*ix)->insert_alias_pair("car", "auto", 10), 0);
    ZodAttach at;
    TeraAliasList list = (*ix)->get_alias_list(1, &at);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.aliasList[0].ID, 2u);
    EXPECT_EQ(list.aliasList[1].ID, 3u);
    EXPECT_EQ(list.aliasList[0].penalty, 10);
    EXPECT_EQ(list.aliasList[1].penalty, 10);
    EXPECT_EQ((*ix)->get_alias_list(2, &at).size(), 0);
    EXPECT_EQ((*ix)->get_alias_list(99, &at).size(), 0);
    ix->activate(ix->take());
    Cands got = recall(*ix->index, "car", TeraEval::LEVENSHTEIN, 0);
    ASSERT_EQ(got.size(), 2u);
    // The alias candidate names its source.
    EXPECT_EQ(texts_of_cands(got), (std::set<std::string>{"auto|car", "car"}));
}

TEST_F(TeraAutoInstantTest, FromLimitHidesLowerIds) {
    auto ix = make(TeraAutoInstant::CREATE_INST_BACK_AUTO);
    ix->append("low", 9);
    ix->append("high", 12);
    (*ix)->set_from_limit(10);
    ZodAttach at;
    EXPECT_EQ((*ix)->get_string(9, &at), nullptr);
    EXPECT_STREQ((*ix)->get_string(12, &at), "high");
    Large* ids = nullptr;
    EXPECT_EQ((*ix)->get_infos_in_open_snapshot("low", &ids, &at), 0);
    ix->activate(ix->take());
    EXPECT_TRUE(recall(*ix->index, "low", TeraEval::LEVENSHTEIN, 0).empty());
    EXPECT_EQ(recall(*ix->index, "high", TeraEval::LEVENSHTEIN, 0).size(), 1u);
}

TEST_F(TeraAutoInstantTest, SortKeyIsTheRank) {
    auto ix = make();
    ix->append("b", 1);
    ix->append("a", 2);
    ix->append("c", 3);
    EXPECT_EQ((*ix)->get_sort_key(0), 0u);
    EXPECT_EQ((*ix)->get_sort_key(-5), FM_NONE);
    EXPECT_EQ((*ix)->get_sort_key(2), 1u);
    EXPECT_EQ((*ix)->get_sort_key(1), 2u);
    EXPECT_EQ((*ix)->get_sort_key(3), 3u);
}

// ---------------------------------------------------------------- views

TEST_F(TeraAutoInstantTest, ExactSeesTheOpenViewOrTheSnapshot) {
    auto ix = make();
    ix->append("abc", 1);
    Snapshot* s = ix->take();
    ix->append("xyz", 2);
    TeraResult open_hit("xyz", 0, 10, 255, nullptr);
    EXPECT_EQ((*ix)->exact(&open_hit, 0), 1);
    EXPECT_EQ(cands_of(open_hit), (Cands{{255, "xyz", {2}}}));
    ix->activate(s);
    TeraResult missing("xyz", 0, 10, 255, nullptr);
    EXPECT_EQ((*ix)->exact(&missing, 0), 0);
    EXPECT_EQ(missing.num_cands(), 0);
    TeraResult found("abc", 0, 10, 255, nullptr);
    EXPECT_EQ((*ix)->exact(&found, 0), 0);
    EXPECT_EQ(cands_of(found), (Cands{{255, "abc", {1}}}));
}

TEST_F(TeraAutoInstantTest, WalksWithoutActiveSnapshotAreRefused) {
    auto ix = make(TeraAutoInstant::CREATE_INST_BACK_AUTO);
    ix->append("abc", 1);
    zod_test::ScopedCollect sc;
    auto all_refused = [&](const char* when) {
        TeraResult r1("abc", 0, 10, 255, nullptr);
        EXPECT_EQ((*ix)->recall(&r1, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, 1, 0, nullptr, 100), -1) << when;
        TeraResult r2("ab", 0, 10, 255, nullptr);
        EXPECT_EQ((*ix)->interval(&r2, 0, 0), -1) << when;
        TeraResult r3("abc", 0, 10, 255, nullptr);
        EXPECT_EQ((*ix)->recall_r(&r3, 0, 1, 0, 0, 0), -1) << when;
        TeraResult r4("abc", 0, 10, 255, nullptr);
        EXPECT_EQ((*ix)->recall_s(&r4, TeraEval::REDUNDANT, 0, 1, 100, nullptr, nullptr), -1) << when;
        char* found[4] = {};
        EXPECT_EQ((*ix)->complete("ab", 4, found), -1) << when;
        int num = 0;
        Large* ids = nullptr;
        ZodAttach at;
        EXPECT_EQ((*ix)->get_infos("abc", &num, &ids, &at), -1) << when;
    };
    all_refused("after construction");
    Snapshot* s = ix->take();
    ix->activate(s);
    EXPECT_EQ(recall(*ix->index, "abd", TeraEval::LEVENSHTEIN, 1).size(), 1u);
    ix->open();
    all_refused("open");
    ix->activate(s);
    // Cleaning the active record takes its cache away.
    SnapshotIter it(s);
    EXPECT_EQ((*ix)->clean_snapshot(&it), 22);
    ix->records.clear();
    all_refused("after cleaning the active record");
}

// ---------------------------------------------------------------- against the static index

void compare_scans(const TeraAutoRecall& want_ix, const TeraAutoRecall& got_ix,
                   const std::vector<std::string>& words, const std::vector<int>& edits, int weight);

struct Config {
    int instantOptions;
    int staticOptions;
    bool phonetics;
};

class RecallAgainstStatic : public TeraAutoInstantTest {
protected:
    // Builds both indexes from the words (ids 1, 2, ... in a shuffled
    // order of appending) and compares every mode over the queries.
    void compare(const std::vector<std::string>& words, const Config& cfg, const std::vector<std::string>& queries,
                 const std::vector<int>& edits) {
        StandardTransform prefix(StandardTransform::USE_PREFIX_3);
        const TeraTransform* phone = cfg.phonetics ? &prefix : nullptr;
        TeraAuto built(TeraMap::get_ident_map(), phone);
        VecReader reader(words);
        ASSERT_GE(built.make(&reader, nullptr, 0, cfg.staticOptions, ZodReporter::null(), nullptr, nullptr), 1);
        auto ix = make(cfg.instantOptions, phone);
        std::vector<size_t> order(words.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(5));
        // Ids must rise in appending order: the static index gets the same.
        for (size_t i = 0; i < order.size(); ++i)
            reader.lines[order[i]].second = static_cast<Large>(i + 1);
        for (size_t i = 0; i < order.size(); ++i)
            ix->append(words[order[i]], static_cast<Large>(i + 1));
        TeraAuto same_ids(TeraMap::get_ident_map(), phone);
        reader.rewind();
        ASSERT_GE(same_ids.make(&reader, nullptr, 0, cfg.staticOptions, ZodReporter::null(), nullptr, nullptr), 1);
        ix->activate(ix->take());
        const TeraEval::Mode modes[] = {TeraEval::LEVENSHTEIN, TeraEval::PREFIX, TeraEval::SUFFIX, TeraEval::FACTOR,
                                        TeraEval::COVER,       TeraEval::CLOSE,  TeraEval::EXTEND, TeraEval::POSITION,
                                        TeraEval::SEQ,         TeraEval::FRONT,  TeraEval::BACK,   TeraEval::MID};
        const int weight = cfg.phonetics ? 60 : 100;
        int compared = 0;
        for (const std::string& q : queries)
            for (TeraEval::Mode mode : modes)
                for (int k : edits) {
                    Cands want = recall(same_ids, q, mode, k, weight);
                    Cands got = recall(*ix->index, q, mode, k, weight);
                    ASSERT_EQ(show(got), show(want)) << "query '" << q << "' mode " << mode << " edits " << k;
                    compared += !want.empty();
                }
        EXPECT_GT(compared, 0);
        compare_scans(same_ids, *ix->index, queries, edits, weight);
        // Intervals and completions of the query prefixes.
        for (const std::string& q : queries) {
            std::string p = q.substr(0, 2);
            TeraResult a(p.c_str(), 0, 1000000, 255, nullptr), b(p.c_str(), 0, 1000000, 255, nullptr);
            a.biggestGroup = b.biggestGroup = 1000000;
            ASSERT_EQ(same_ids.interval(&a, 0, 1), 0);
            ASSERT_EQ((*ix)->interval(&b, 0, 0), 0);
            ASSERT_EQ(show(cands_of(b)), show(cands_of(a))) << "interval " << p;
        }
    }
};

// Scans of queries of one to three words (and the recall of each split
// query) through both indexes: every edge carries the same candidates,
// qualities and external ids.
void compare_scans(const TeraAutoRecall& want_ix, const TeraAutoRecall& got_ix,
                   const std::vector<std::string>& words, const std::vector<int>& edits, int weight) {
    std::vector<std::string> queries;
    for (size_t i = 0; i + 2 < words.size(); i += 3) {
        queries.push_back(words[i]);
        queries.push_back(words[i] + " " + words[i + 1]);
        queries.push_back(words[i] + " " + words[i + 1] + "  " + words[i + 2]);
    }
    const int option_sets[] = {0, TeraEval::TRANSPOSE, TeraAutoRecall::FRONT_MODE, TeraAutoRecall::BACK_MODE,
                               TeraAutoRecall::INWORD_SUFFIX, TeraEval::NO_ALIAS};
    int compared = 0;
    for (const std::string& q : queries)
        for (int options : option_sets)
            for (int k : edits) {
                TeraScanGraph want(0, q.c_str(), 0, 1000000, 255, 0), got(0, q.c_str(), 0, 1000000, 255, 0);
                ASSERT_EQ(want_ix.scan(&want, TeraEval::REDUNDANT, options, k, weight, nullptr, nullptr), 0);
                ASSERT_EQ(got_ix.scan(&got, TeraEval::REDUNDANT, options, k, weight, nullptr, nullptr), 0);
                ASSERT_EQ(got.numNodes, want.numNodes) << q;
                const auto want_edges = edges_of(want);
                ASSERT_EQ(show(edges_of(got)), show(want_edges))
                    << "scan '" << q << "' options " << options << " edits " << k;
                compared += !want_edges.empty();
                TeraResult a(q.c_str(), 0, 1000000, 255, nullptr), b(q.c_str(), 0, 1000000, 255, nullptr);
                ASSERT_EQ(want_ix.recall_s(&a, TeraEval::REDUNDANT, options, k, weight, nullptr, nullptr), 0);
                ASSERT_EQ(got_ix.recall_s(&b, TeraEval::REDUNDANT, options, k, weight, nullptr, nullptr), 0);
                ASSERT_EQ(show(cands_of(b)), show(cands_of(a)))
                    << "split recall '" << q << "' options " << options << " edits " << k;
            }
    EXPECT_GT(compared, 0);
}

std::vector<std::string> edited_queries(const std::vector<std::string>& words, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    while (static_cast<int>(out.size()) < count) {
        std::string w = words[rng() % words.size()];
        for (int e = static_cast<int>(rng() % 3); e > 0 && w.size() > 1; --e) {
            size_t p = rng() % w.size();
            switch (rng() % 3) {
            case 0: w[p] = static_cast<char>('a' + rng() % 4); break;
            case 1: w.erase(p, 1); break;
            default: w.insert(p, 1, static_cast<char>('a' + rng() % 4)); break;
            }
        }
        out.push_back(w);
    }
    return out;
}

const Config kConfigs[] = {
    {0, 0, false},
    {TeraAutoInstant::CREATE_INST_BACK_AUTO, TeraAuto::BIDIRECT, false},
    {0, 0, true},
    {TeraAutoInstant::CREATE_INST_BACK_AUTO, TeraAuto::BIDIRECT, true},
};

TEST_F(RecallAgainstStatic, GeneratedWords) {
    std::vector<std::string> words = generated(400, 4, 7, 3);
    for (const Config& cfg : kConfigs) {
        SCOPED_TRACE("options " + std::to_string(cfg.instantOptions) + " phonetics " + std::to_string(cfg.phonetics));
        compare(words, cfg, edited_queries(words, 25, 17), {0, 1, 2, 3});
    }
}

TEST_F(RecallAgainstStatic, Wamerican) {
    std::vector<std::string> words = wamerican(40);
    if (words.empty())
        GTEST_SKIP() << "wamerican is not installed";
    for (const Config& cfg : kConfigs) {
        SCOPED_TRACE("options " + std::to_string(cfg.instantOptions) + " phonetics " + std::to_string(cfg.phonetics));
        compare(words, cfg, edited_queries(words, 12, 23), {1, 2});
    }
}

// ---------------------------------------------------------------- processes

// Readers in other processes activate the records this process takes
// between rounds of appending; each recalls exactly the entries of its
// record, against a brute-force model of the words appended so far.
TEST_F(TeraAutoInstantTest, ReaderProcessesRecallExactlyTheirSnapshot) {
    const int rounds = 12;
    const int per_round = 40;
    const std::string name = dir.next_file(".map");
    std::vector<std::string> words = generated(static_cast<size_t>(2 * rounds * per_round), 4, 6, 31);
    std::shuffle(words.begin(), words.end(), std::mt19937(2));
    auto writer_ix = std::make_unique<InstantIndex>(name, TeraAutoInstant::CREATE_INST_BACK_AUTO, nullptr);
    ASSERT_TRUE(writer_ix->ok);
    const int len = (*writer_ix)->snapshot_len();
    struct sigaction ignore = {}, old_pipe = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    // Word i carries id i + 1; the second reader starts on the words the
    // first one saw.
    size_t next = 0;
    Large id = 0;
    for (int reader_no = 0; reader_no < 2; ++reader_no) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        auto reader = [&]() -> int {
            close(fds[1]);
            InstantIndex rix(name, TeraAutoInstant::CREATE_INST_BACK_AUTO, nullptr, false);
            if (!rix.ok)
                return 10;
            std::vector<Large> words_in(static_cast<size_t>(len) + 1);
            int checked = 0;
            std::vector<std::unique_ptr<Snapshot>> held;
            while (tera_instant_test::read_full(fds[0], words_in.data(), words_in.size() * sizeof(Large))) {
                const size_t count = words_in[0];
                held.push_back(std::make_unique<Snapshot>(static_cast<Large>(len), 0, words_in.data() + 1));
                SnapshotIter it(held.back().get());
                rix->activate_snapshot(&it);
                std::vector<std::string> seen(words.begin(), words.begin() + static_cast<long>(count));
                std::mt19937 rng(static_cast<unsigned>(count));
                for (int probe = 0; probe < 20; ++probe) {
                    // A word of the record, and one appended after it.
                    const size_t known = rng() % count;
                    TeraResult hit(words[known].c_str(), 0, 100000, 255, nullptr);
                    if (rix->exact(&hit, 0) != 0 || cands_of(hit) != Cands{{255, words[known], {Large(known + 1)}}})
                        return 11;
                    if (count < words.size()) {
                        const size_t later = count + rng() % (words.size() - count);
                        if (std::find(seen.begin(), seen.end(), words[later]) == seen.end()) {
                            TeraResult miss(words[later].c_str(), 0, 100000, 255, nullptr);
                            if (rix->exact(&miss, 0) != 0 || miss.num_cands() != 0)
                                return 12;
                        }
                    }
                    const std::string& q = words[rng() % words.size()];
                    if (q.size() < 3)
                        continue;
                    TeraResult near(q.c_str(), 0, 100000, 255, nullptr);
                    if (rix->recall(&near, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, 2, 0, nullptr, 100) != 0)
                        return 13;
                    if (texts_of_cands(cands_of(near)) != within(seen, q, 2, false))
                        return 14;
                }
                ++checked;
            }
            for (auto& h : held) {
                SnapshotIter it(h.get());
                rix->clean_snapshot(&it);
            }
            return checked == rounds ? 0 : 15;
        };
        auto writer = [&]() {
            close(fds[0]);
            for (int r = 0; r < rounds; ++r) {
                for (int n = 0; n < per_round && next < words.size(); ++n)
                    writer_ix->append(words[next++], ++id);
                Snapshot* s = writer_ix->take();
                std::vector<Large> message(static_cast<size_t>(len) + 1);
                message[0] = static_cast<Large>(next);
                std::copy(s->get_array(), s->get_array() + len, message.begin() + 1);
                ASSERT_EQ(write(fds[1], message.data(), message.size() * sizeof(Large)),
                          static_cast<ssize_t>(message.size() * sizeof(Large)));
            }
            close(fds[1]);
        };
        EXPECT_EQ(tera_instant_test::run_with_reader_process(reader, writer, 120), 0) << "reader " << reader_no;
    }
    sigaction(SIGPIPE, &old_pipe, nullptr);
}

}  // namespace
