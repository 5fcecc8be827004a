// Alias maps: lists and the static map, the reader of alias pairs, the
// expansion of word results (worked cases and a model over plain maps), the
// expansion of scan graphs and the instant map with its snapshots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/tera/test/tera_scan_graph_support.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"

namespace {

typedef std::vector<std::pair<Large, int>> Aliases;  // (target, penalty)

// A static alias map of the given lists (key = position).
class AliasMapOf {
public:
    explicit AliasMapOf(const std::vector<std::vector<Large>>& words) : bulk(1000) {
        for (const auto& w : words) {
            if (w.empty()) {
                lists.push_back(nullptr);
                continue;
            }
            ZodBulk::List* l = bulk.get(static_cast<int>(w.size()));
            for (size_t i = 0; i < w.size(); ++i)
                l->array[i] = w[i];
            lists.push_back(l);
        }
        built = map.build(static_cast<Large>(lists.size()), lists.data(), nullptr);
    }
    static std::vector<Large> words_of(const Aliases& a) {
        std::vector<Large> w;
        for (auto [id, p] : a) {
            w.push_back(id);
            w.push_back(static_cast<Large>(p));
        }
        return w;
    }
    ZodBulk bulk;
    std::vector<ZodBulk::List*> lists;
    TeraAliasMap map;
    int built;
};

Aliases aliases_of(const TeraAliasList& l) {
    Aliases out;
    for (const TeraAlias& a : l)
        out.emplace_back(a.ID, a.penalty);
    return out;
}

// Entry strings "e<n>"; hooks over a plain map of alias lists.
GetString names() {
    return [](unsigned entry, ZodAttach* at) { return at->attach(("e" + std::to_string(entry)).c_str()); };
}

struct AliasTable {
    std::map<unsigned, std::vector<TeraAlias>> lists;
    std::vector<unsigned> calls;
    GetAlias hook() {
        return [this](unsigned e) {
            calls.push_back(e);
            auto it = lists.find(e);
            if (it == lists.end())
                return TeraAliasList();
            return TeraAliasList(it->second.data(), static_cast<int>(it->second.size()));
        };
    }
};

struct Got {
    int entry;
    int qual;
    std::string str;
    auto key() const { return std::tie(entry, qual, str); }
    bool operator==(const Got& o) const { return key() == o.key(); }
    bool operator<(const Got& o) const { return key() < o.key(); }
};

std::ostream& operator<<(std::ostream& os, const Got& g) {
    return os << "{e" << g.entry << " q" << g.qual << " '" << g.str << "'}";
}

std::vector<Got> contents(const TeraResult& r) {
    std::vector<Got> out;
    for (const TeraCandGroup* g = r.candGroups; g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            out.push_back({c->entryNumber, g->candValue, TeraCand::shown(c->repString)});
    std::sort(out.begin(), out.end());
    return out;
}

// ---------------------------------------------------------------- lists and map

TEST(TeraAliasList, MergeTakesTheOtherArrayWhenOneIsEmpty) {
    TeraAlias a[] = {{1, 5}, {2, -3}};
    TeraAlias b[] = {{7, 0}};
    ZodAttach at;
    TeraAliasList la(a, 2), lb(b, 1), empty, negative(a, -1);
    EXPECT_EQ(TeraAliasList::merge(empty, lb, &at), b);
    EXPECT_EQ(TeraAliasList::merge(la, negative, &at), a);
    TeraAliasList both(la, lb, &at);
    EXPECT_EQ(both.numAliases, 3);
    EXPECT_NE(both.aliasList, a);
    EXPECT_EQ(aliases_of(both), (Aliases{{1, 5}, {2, -3}, {7, 0}}));
    EXPECT_FALSE(negative);
    EXPECT_EQ(negative.begin(), negative.end());
}

TEST(TeraAliasMap, ListsArePairsOfWords) {
    AliasMapOf m({{}, {3, 10, 4, static_cast<Large>(-20)}, {9, 1, 8}});
    ASSERT_EQ(m.built, 0);
    EXPECT_EQ(aliases_of(m.map.get_aliases(1)), (Aliases{{3, 10}, {4, -20}}));
    EXPECT_EQ(m.map.get_num_aliases(1), 2);
    // A trailing odd word is no alias.
    EXPECT_EQ(aliases_of(m.map.get_aliases(2)), (Aliases{{9, 1}}));
    EXPECT_FALSE(m.map.get_aliases(0));
    EXPECT_FALSE(m.map.get_aliases(77));
    EXPECT_EQ(m.map.get_num_aliases(77), 0);
    EXPECT_EQ(aliases_of(m.map.get_alias_hook()(1)), (Aliases{{3, 10}, {4, -20}}));
}

// ---------------------------------------------------------------- reader

std::vector<std::tuple<std::string, std::string, int, VInt>> read_all(AliasMapReader* r) {
    std::vector<std::tuple<std::string, std::string, int, VInt>> out;
    const char* to;
    const char* from;
    int p;
    VInt line;
    while (r->read_entry(&to, &from, &p, &line) == 1)
        out.emplace_back(to ? to : "<null>", from ? from : "<null>", p, line);
    EXPECT_EQ(to, nullptr);
    EXPECT_EQ(from, nullptr);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(line, static_cast<VInt>(out.size()));
    return out;
}

TEST(AliasMapReader, PairsInKeyOrderThenListOrder) {
    AliasMapOf m({{}, {3, 10, 4, static_cast<Large>(-20)}, {}, {1, 0}});
    AliasMapReader r(&m.map, names());
    auto expect = std::vector<std::tuple<std::string, std::string, int, VInt>>{
        {"e3", "e1", 10, 0}, {"e4", "e1", -20, 1}, {"e1", "e3", 0, 2}};
    EXPECT_EQ(read_all(&r), expect);
    // The end stays the end until rewind.
    const char *to, *from;
    EXPECT_EQ(r.read_entry(&to, &from, nullptr, nullptr), 0);
    EXPECT_EQ(r.rewind(), 0);
    EXPECT_EQ(read_all(&r), expect);
}

TEST(AliasMapReader, SparseMapWalksItsKeys) {
    std::vector<std::vector<Large>> words(70000);
    words[5] = {6, 1};
    words[69999] = {2, 3};
    AliasMapOf m(words);
    ASSERT_EQ(m.built, 0);
    ASSERT_NE(m.map.keyArray, nullptr);
    AliasMapReader r(&m.map, names());
    auto got = read_all(&r);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::get<1>(got[1]), "e69999");
}

TEST(AliasMapReader, MapWithoutAliasesEndsAtOnce) {
    AliasMapOf m({{}, {}});
    AliasMapReader r(&m.map, names());
    const char *to = "x", *from = "y";
    EXPECT_EQ(r.read_entry(&to, &from, nullptr, nullptr), 0);
    EXPECT_EQ(to, nullptr);
    EXPECT_EQ(from, nullptr);
}

// ---------------------------------------------------------------- word results

struct WordCase {
    const char* name;
    std::vector<std::tuple<int, int, const char*>> cands;  // (quality, entry, string) in add order
    std::map<unsigned, std::vector<TeraAlias>> aliases;
    int global_penalty;
    std::vector<Got> expect;
};

TEST(TeraAliasMapResult, WorkedCases) {
    const WordCase cases[] = {
        {"no aliases: one candidate per entry, the best",
         {{200, 1, "a"}, {180, 1, "b"}, {200, 1, "c"}, {150, 2, "x"}},
         {},
         0,
         {{1, 200, "c"}, {2, 150, "x"}}},
        {"ordinary alias: penalty and global penalty, joined string",
         {{200, 1, "one"}},
         {{1, {{5, 20}}}},
         10,
         {{1, 200, "one"}, {5, 170, "e5|one"}}},
        {"alias of an empty and of an undefined source string",
         {{200, 1, ""}, {190, 2, nullptr}},
         {{1, {{5, 0}}}, {2, {{6, 0}}}},
         0,
         {{1, 200, "-BLANK-"}, {2, 190, "%%%UNDEF%%%"}, {5, 200, "e5|-BLANK-"}, {6, 190, "e6|%%%UNDEF%%%"}}},
        {"alias quality clamped at 0 is never added",
         {{100, 1, "one"}},
         {{1, {{5, 300}}}},
         0,
         {{1, 100, "one"}}},
        {"alias to itself: replaced by the better source",
         {{200, 1, "one"}},
         {{1, {{1, 30}}}},
         0,
         {{1, 200, "one"}}},
        {"alias better than a weaker own candidate wins",
         {{220, 1, "one"}, {150, 5, "five"}},
         {{1, {{5, 20}}}},
         0,
         {{1, 220, "one"}, {5, 200, "e5|one"}}},
        {"anti-alias -255 from 255: the target below 255 drops, 255 stays",
         {{255, 1, "one"}, {254, 5, "five"}, {255, 6, "six"}},
         {{1, {{5, -255}, {6, -255}}}},
         0,
         {{1, 255, "one"}, {6, 255, "six"}}},
        {"anti-alias -100 from 200: limit 210 over threshold 200 changes nothing",
         {{200, 1, "one"}, {199, 5, "five"}, {150, 6, "six"}},
         {{1, {{5, -100}, {6, -10}}}},
         0,
         {{1, 200, "one"}, {5, 199, "five"}, {6, 150, "six"}}},
        {"anti-alias -200 from 200: the target below 200 is capped at 110",
         {{200, 1, "one"}, {180, 5, "five"}, {200, 6, "six"}},
         {{1, {{5, -200}, {6, -200}}}},
         0,
         {{1, 200, "one"}, {5, 110, "five"}, {6, 200, "six"}}},
        {"anti-alias holds for a target reached through an alias",
         {{255, 1, "one"}, {200, 2, "two"}},
         {{1, {{7, -255}}}, {2, {{7, 0}}}},
         0,
         {{1, 255, "one"}, {2, 200, "two"}}},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        TeraResult r("q", 0, 1000, 255, nullptr);
        for (auto [q, e, s] : c.cands)
            r.add(q, new TeraCand(e, nullptr, s));
        AliasTable t;
        t.lists = c.aliases;
        EXPECT_EQ(TeraAliasMap::add_aliases(&r, t.hook(), names(), c.global_penalty), 0);
        EXPECT_EQ(contents(r), c.expect);
        EXPECT_FALSE(r.is_high_first());
    }
}

TEST(TeraAliasMapResult, CandidateOfSeveralEntriesPassesUnchanged) {
    TeraResult r("q", 0, 1000, 255, nullptr);
    static const Large ids[] = {3, 4};
    r.add(200, new TeraCand(2, ids, "pair"));
    r.add(190, new TeraCand(1, nullptr, "one"));
    AliasTable t;
    t.lists[2] = {{9, 0}};
    TeraAliasMap::add_aliases(&r, t.hook(), names(), 0);
    EXPECT_EQ(contents(r), (std::vector<Got>{{1, 190, "one"}, {2, 200, "pair"}}));
    EXPECT_EQ(t.calls, (std::vector<unsigned>{1}));
}

TEST(TeraAliasMapResult, LimitsOfTheResultApply) {
    TeraResult r("q", 150, 1000, 255, nullptr);
    r.add(200, new TeraCand(1, nullptr, "one"));
    AliasTable t;
    t.lists[1] = {{5, 100}, {6, 10}};
    TeraAliasMap::add_aliases(&r, t.hook(), names(), 0);
    EXPECT_EQ(contents(r), (std::vector<Got>{{1, 200, "one"}, {6, 190, "e6|one"}}));
    EXPECT_TRUE(r.has_aliases());
}

// Ordinary aliases only, no limits: every entry ends with one candidate at
// the best of its own qualities and of q - p - global over its sources.
TEST(TeraAliasMapResult, AgreesWithPlainModel) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        int num_entries = 1 + static_cast<int>(rng() % 8);
        int gp = static_cast<int>(rng() % 40) - 10;
        std::multimap<unsigned, std::pair<unsigned, int>> model;
        AliasTable t;
        for (int e = 0; e < num_entries; ++e) {
            int n = static_cast<int>(rng() % 3);
            for (int i = 0; i < n; ++i) {
                unsigned to = rng() % num_entries;
                int p = static_cast<int>(rng() % 120);
                model.emplace(e, std::make_pair(to, p));
                t.lists[e].push_back({to, p});
            }
        }
        TeraResult r("q", 0, 1000000, 255, nullptr);
        std::map<int, int> expect;
        std::vector<std::pair<int, int>> cands;
        int num_cands = static_cast<int>(rng() % 10);
        for (int i = 0; i < num_cands; ++i) {
            int e = static_cast<int>(rng() % num_entries);
            int q = static_cast<int>(rng() % 256);
            r.add(q, new TeraCand(e, nullptr, "s"));
            cands.emplace_back(e, q);
        }
        for (auto [e, q] : cands) {
            expect[e] = std::max(expect[e], q);
            auto range = model.equal_range(static_cast<unsigned>(e));
            for (auto it = range.first; it != range.second; ++it) {
                int a = std::clamp(q - it->second.second - gp, 0, 255);
                expect[static_cast<int>(it->second.first)] = std::max(expect[static_cast<int>(it->second.first)], a);
            }
        }
        TeraAliasMap::add_aliases(&r, t.hook(), names(), gp);
        std::map<int, int> got;
        for (const Got& g : contents(r)) {
            EXPECT_EQ(got.count(g.entry), 0u) << "entry twice: " << g.entry;
            got[g.entry] = g.qual;
        }
        std::erase_if(expect, [](const auto& kv) { return kv.second == 0; });
        EXPECT_EQ(got, expect);
    }
}

// ---------------------------------------------------------------- scan graphs

using tera_graph_test::edge;
using tera_graph_test::graph_at;
using tera_graph_test::Hit;
using tera_graph_test::Hits;
using tera_graph_test::hits_of;
using tera_graph_test::sorted;

TEST(TeraAliasMapGraph, EntryKeepsAllItsBestCandidatesPerEdge) {
    TeraScanGraph* g = graph_at({0, 2, 4}, "abcd");
    edge(g, 0, 1)->add_cand(200, new TeraCand(1, nullptr, "a"));
    edge(g, 0, 1)->add_cand(200, new TeraCand(1, nullptr, "b"));
    edge(g, 0, 1)->add_cand(180, new TeraCand(1, nullptr, "c"));
    edge(g, 1, 2)->add_cand(170, new TeraCand(1, nullptr, "d"));
    AliasTable t;
    t.lists[1] = {{4, 10}};
    EXPECT_EQ(TeraAliasMap::add_aliases(g, t.hook(), names(), 0), 0);
    EXPECT_EQ(hits_of(*g), sorted({{0, 1, 200, 1, "a"},
                                   {0, 1, 200, 1, "b"},
                                   {0, 1, 190, 4, "e4|a"},
                                   {0, 1, 190, 4, "e4|b"},
                                   {1, 2, 170, 1, "d"},
                                   {1, 2, 160, 4, "e4|d"}}));
    g->unref();
}

TEST(TeraAliasMapGraph, AliasBelowOneAddsNothing) {
    TeraScanGraph* g = graph_at({0, 2}, "ab");
    edge(g, 0, 1)->add_cand(200, new TeraCand(1, nullptr, "a"));
    AliasTable t;
    t.lists[1] = {{4, 10}, {5, 0x7FFFFFFF}};
    TeraAliasMap::add_aliases(g, t.hook(), names(), 195);
    EXPECT_EQ(hits_of(*g), (Hits{{0, 1, 200, 1, "a"}}));
    g->unref();
}

TEST(TeraAliasMapGraph, BestValueFirstThenLongerEdge) {
    TeraScanGraph* g = graph_at({0, 1, 2, 3}, "abc");
    edge(g, 0, 1)->add_cand(200, new TeraCand(1, nullptr, "a"));
    edge(g, 1, 3)->add_cand(200, new TeraCand(2, nullptr, "b"));
    edge(g, 0, 3)->add_cand(150, new TeraCand(3, nullptr, "c"));
    edge(g, 2, 3)->add_cand(230, new TeraCand(4, nullptr, "d"));
    AliasTable t;
    TeraAliasMap::add_aliases(g, t.hook(), names(), 0);
    EXPECT_EQ(t.calls, (std::vector<unsigned>{4, 2, 1, 3}));
    g->unref();
}

TEST(TeraAliasMapGraph, AntiAliasCapsOnlyOverlappingSpansBelowItsValue) {
    TeraScanGraph* g = graph_at({0, 1, 2, 3, 4}, "abcd");
    edge(g, 0, 2)->add_cand(250, new TeraCand(1, nullptr, "src"));
    edge(g, 1, 3)->add_cand(200, new TeraCand(5, nullptr, "over"));   // overlaps, below 250: capped to 5
    edge(g, 2, 4)->add_cand(200, new TeraCand(5, nullptr, "apart"));  // no overlap
    edge(g, 1, 2)->add_cand(250, new TeraCand(5, nullptr, "equal"));  // the value itself stays
    AliasTable t;
    t.lists[1] = {{5, -255}};
    TeraAliasMap::add_aliases(g, t.hook(), names(), 0);
    EXPECT_EQ(hits_of(*g), sorted({{0, 2, 250, 1, "src"}, {2, 4, 200, 5, "apart"}, {1, 2, 250, 5, "equal"}}));
    g->unref();
}

TEST(TeraAliasMapGraph, CapsOfSeveralAntiAliasesCombinePerSpan) {
    // Two anti-aliases on entry 9 over [0,3) and [1,2); candidates of 9 on
    // spans that touch either are capped by the first overlapping piece.
    TeraScanGraph* g = graph_at({0, 1, 2, 3, 4}, "abcd");
    edge(g, 0, 3)->add_cand(250, new TeraCand(1, nullptr, "wide"));
    edge(g, 1, 2)->add_cand(240, new TeraCand(2, nullptr, "narrow"));
    edge(g, 0, 1)->add_cand(200, new TeraCand(9, nullptr, "left"));
    edge(g, 1, 2)->add_cand(200, new TeraCand(9, nullptr, "mid"));
    edge(g, 3, 4)->add_cand(200, new TeraCand(9, nullptr, "out"));
    AliasTable t;
    t.lists[1] = {{9, -100}};  // 510 - 350 = 160 below 250 on [0,3)
    t.lists[2] = {{9, -250}};  // 510 - 490 = 20 below 240 on [1,2)
    TeraAliasMap::add_aliases(g, t.hook(), names(), 0);
    EXPECT_EQ(hits_of(*g), sorted({{0, 3, 250, 1, "wide"},
                                   {1, 2, 240, 2, "narrow"},
                                   {0, 1, 160, 9, "left"},
                                   {3, 4, 200, 9, "out"}}));
    g->unref();
}

// ---------------------------------------------------------------- instant map

class TeraInstantAliasMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tera_ialias_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        mem = std::make_unique<ZodFileMapMem>((dir + "/map").c_str(), 1u << 12);
    }
    void TearDown() override {
        mem.reset();
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    std::unique_ptr<ZodFileMapMem> mem;
};

TEST_F(TeraInstantAliasMapTest, AppendedInOrderAndSeenThroughSnapshots) {
    TeraInstantAliasMap m(mem.get(), 0);
    ASSERT_EQ(m.aliasInfo.create(), 0);
    EXPECT_EQ(m.add_alias(3, 7, 20), 1);
    EXPECT_EQ(m.add_alias(3, 8, -40), 1);
    ZodAttach at;
    EXPECT_EQ(aliases_of(m.get_aliases(3, &at)), (Aliases{{7, 20}, {8, -40}}));
    EXPECT_FALSE(m.get_aliases(2, &at));
    EXPECT_FALSE(m.get_aliases(99, &at));

    Snapshot snap(static_cast<Large>(m.snapshot_len()));
    SnapshotIter w(&snap);
    EXPECT_EQ(m.create_snapshot(&w), 2);
    EXPECT_EQ(m.add_alias(3, 9, 0), 1);
    SnapshotIter r(&snap);
    EXPECT_EQ(m.activate_snapshot(&r), 2);
    EXPECT_EQ(aliases_of(m.get_aliases(3, &at)), (Aliases{{7, 20}, {8, -40}}));
    EXPECT_EQ(m.release_snapshot(), 0);
    EXPECT_EQ(aliases_of(m.get_aliases(3, &at)), (Aliases{{7, 20}, {8, -40}, {9, 0}}));
    SnapshotIter c(&snap);
    EXPECT_EQ(m.clean_snapshot(&c), 2);
}

TEST_F(TeraInstantAliasMapTest, KeyBelowOffsetIsRefusedAndVerboseTraces) {
    TeraInstantAliasMap m(mem.get(), 100);
    ASSERT_EQ(m.aliasInfo.create(), 0);
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    EXPECT_EQ(m.add_alias(5, 7, 1), -1);
    EXPECT_EQ(m.add_alias(105, 7, 1), 1);
    ZodAttach at;
    EXPECT_EQ(aliases_of(m.get_aliases(105, &at)), (Aliases{{7, 1}}));
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    // The instant map serves as an alias hook of an expansion.
    TeraResult res("q", 0, 1000, 255, nullptr);
    res.add(200, new TeraCand(105, nullptr, "src"));
    ZodAttach lists;
    GetAlias hook = [&](unsigned e) { return m.get_aliases(e, &lists); };
    TeraAliasMap::add_aliases(&res, hook, names(), 0);
    EXPECT_EQ(contents(res), (std::vector<Got>{{7, 199, "e7|src"}, {105, 200, "src"}}));
}

// ---------------------------------------------------------------- fuzz seeds

std::string image_of(const TeraAliasMap& map) {
    ZodFile count;
    count.scan();
    EXPECT_EQ(map.save(&count), 0);
    std::string image(static_cast<size_t>(count.get_pos()) + 8, '\0');
    ZodFile out;
    out.init_write(image.data(), count.get_pos());
    map.save(&out);
    image.resize(static_cast<size_t>(count.get_pos()));
    return image;
}

// Seeds of fuzz/synonym: alias maps saved by the id map's writer, read back
// to the same pairs. With ZANDREL_WRITE_SEEDS naming a directory they are
// written to <dir>/synonym/seed-<n>.
TEST(TeraAliasMapSeeds, SavedMapsReadBack) {
    std::vector<std::vector<std::vector<Large>>> maps = {
        {{}, {3, 10, 4, static_cast<Large>(-20)}, {}, {1, 0}},
        {{1, static_cast<Large>(-255)}, {0, 255, 2, 7, 3, 0x7FFFFFFF}, {2, 0}, {0, 0x80000000u}},
    };
    std::vector<std::vector<Large>> sparse(70000);
    sparse[7] = {1, 5};
    sparse[69998] = {7, 2, 9};
    maps.push_back(sparse);
    std::vector<std::string> seeds;
    for (const auto& words : maps) {
        AliasMapOf m(words);
        ASSERT_EQ(m.built, 0);
        std::string image = image_of(m.map);
        ZodFile in;
        in.init_read(image.data(), static_cast<VInt>(image.size()));
        TeraAliasMap back;
        ASSERT_EQ(back.read(&in), 0);
        AliasMapReader a(&m.map, names()), b(&back, names());
        EXPECT_EQ(read_all(&a), read_all(&b));
        seeds.push_back(image);
    }
    const char* root = getenv("ZANDREL_WRITE_SEEDS");
    if (root == nullptr || *root == 0)
        return;
    std::string target = std::string(root) + "/synonym";
    mkdir(root, 0777);
    mkdir(target.c_str(), 0777);
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream f(target + "/seed-" + std::to_string(i), std::ios::binary);
        f.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
    }
}

}  // namespace
