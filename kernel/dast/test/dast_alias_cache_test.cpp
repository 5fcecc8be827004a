// The alias cache of script-defined generators (file reading, lookups,
// appending, file names) and the generated-alias set with its mapping,
// checked against plain std::map models.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/dast_alias_cache.h"
#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/tera/tera_index.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_trace.h"

namespace {

using zod_test::slurp;
using zod_test::spit;
using zod_test::TempDir;

typedef std::vector<std::pair<std::string, int>> Aliases;

// A script-defined generator answering from a table and counting its runs.
class TableGenerator : public DastAliasScriptingGenerator {
public:
    std::map<std::string, Aliases> table;
    std::vector<std::string> runs;

    DastAliasGenerator* clone() override { return nullptr; }
    int generate_aliases(const char* string, DastAliasResult* result, ZodReporter*) override {
        runs.push_back(string);
        auto it = table.find(string);
        if (it == table.end()) return 0;
        for (const auto& [text, penalty] : it->second)
            result->add_alias(memAt.attach(text.c_str()), penalty);
        return (int)it->second.size();
    }
    int configure(const char*, ZodReporter*) override { return 0; }
    bool is_parallelizable() const override { return true; }
    int init() override { return 0; }
    DastAliasScriptingGenerator* make(const char*, const char*) override { return nullptr; }
};

// The switch for the scope of a test.
class WriteCache {
public:
    explicit WriteCache(int on) { ZodTracer::set("ALIAS_GEN_WRITE_CACHE", on); }
    ~WriteCache() { ZodTracer::set("ALIAS_GEN_WRITE_CACHE", 0); }
};

// The aliases of a result in the order they were added.
Aliases added_order(const DastAliasResult& r) {
    Aliases out;
    for (const GeneratedAlias* a = r.get_aliases(); a; a = a->next)
        out.insert(out.begin(), {a->aliasString, a->aliasPenalty});
    return out;
}

// The aliases of a result in list order (newest first).
Aliases list_order(const DastAliasResult& r) {
    Aliases out;
    for (const GeneratedAlias* a = r.get_aliases(); a; a = a->next)
        out.push_back({a->aliasString, a->aliasPenalty});
    return out;
}

// A value set holding each value with its count.
struct Values {
    TempDir dir;
    ZodBoundedSet set{(dir.path() + "/values").c_str(), 0};
    explicit Values(const std::map<std::string, int>& counts) {
        for (const auto& [v, c] : counts) set.update(v.c_str(), (VUint)c);
    }
};

// Runs the field's alias generation (cache lookups, generation, caching).
AliasSet* run_build(const std::map<std::string, int>& values, DastAliasGenerator* gen) {
  Values v(values);
  DastBaseField field;
  return field.generate_aliases(&v.set, gen, nullptr);
}

}  // namespace

// ---------------------------------------------------------------- reading

TEST(DastAliasCache, ReadsLinesAndSkipsOnlyMalformedOnes) {
    std::string many_ok = "Many";
    for (int i = 0; i < 256; ++i) many_ok += "\ta" + std::to_string(i) + "\t" + std::to_string(i);
    std::string many_bad = "TooMany";
    for (int i = 0; i < 257; ++i) many_bad += "\ta\t1";
    struct Case {
        const char* name;
        std::string file;
        std::map<std::string, Aliases> cached;  // values that answer, in file order
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"value alone has no aliases", "Bob\n", {{"Bob", {}}}, {"Robert"}},
        {"even field count skipped, later lines read",
         "Bob\tRobert\nAnn\tAnna\t5\n", {{"Ann", {{"Anna", 5}}}}, {"Bob"}},
        {"negative penalty skipped", "Bob\tRob\t-1\nAnn\tAnna\t5\n", {{"Ann", {{"Anna", 5}}}}, {"Bob"}},
        {"penalty not a number skipped", "Bob\tRob\t5x\nBob2\tR\t\nAnn\tAnna\t5\n",
         {{"Ann", {{"Anna", 5}}}}, {"Bob", "Bob2"}},
        {"penalty beyond int skipped", "Bob\tRob\t99999999999\nAnn\tAnna\t5\n",
         {{"Ann", {{"Anna", 5}}}}, {"Bob"}},
        {"two aliases in file order", "Bob\tRob\t3\tBobby\t4\n", {{"Bob", {{"Rob", 3}, {"Bobby", 4}}}}, {}},
        {"a repeated value replaces the earlier line", "Bob\tRob\t3\nBob\tBobby\t4\n",
         {{"Bob", {{"Bobby", 4}}}}, {}},
        {"empty lines and CR LF ends", "\n\nBob\tRob\t3\r\n\r\nAnn\n", {{"Bob", {{"Rob", 3}}}, {"Ann", {}}}, {}},
        {"unfinished last line ignored", "Ann\tAnna\t5\nBob\tRob\t3", {{"Ann", {{"Anna", 5}}}}, {"Bob"}},
        {"no line end at all", "Bob\tRob\t3", {}, {"Bob"}},
        {"escapes undone", "a\\tb\\nc\\rd\\\\e\tx\\\\y\t1\n", {{"a\tb\nc\rd\\e", {{"x\\y", 1}}}}, {}},
        {"other backslashes kept", "C:\\dir\\\tD:\\q\\x41\t2\n", {{"C:\\dir\\", {{"D:\\q\\x41", 2}}}}, {}},
        {"256 aliases read", many_ok + "\n", {{"Many", {}}}, {}},
        {"257 aliases skipped", many_bad + "\nAnn\n", {{"Ann", {}}}, {"TooMany"}},
        {"NUL byte skipped", std::string("Bo\0b\tR\t1\nAnn\n", 13), {{"Ann", {}}}, {"Bo", "Bob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        spit(dir.file("city.alias.cache"), c.file);
        TableGenerator gen;
        EXPECT_GE(gen.activate_cache(dir.path().c_str(), "city"), 1);
        for (const auto& [value, aliases] : c.cached) {
            DastAliasResult r;
            ASSERT_EQ(gen.alias_cache_lookup(value.c_str(), &r), 0) << value;
            if (value == "Many") {
                EXPECT_EQ(r.get_num_aliases(), 256);
                EXPECT_EQ(added_order(r).back(), std::make_pair(std::string("a255"), 255));
            } else {
                EXPECT_EQ(added_order(r), aliases) << value;
            }
        }
        for (const std::string& value : c.absent) {
            DastAliasResult r;
            EXPECT_EQ(gen.alias_cache_lookup(value.c_str(), &r), -1) << value;
            EXPECT_EQ(r.get_num_aliases(), 0);
        }
        // The tree's own empty key is no cached value.
        DastAliasResult r;
        EXPECT_EQ(gen.alias_cache_lookup("", &r), -1);
    }
}

TEST(DastAliasCache, MissingFileGivesEmptyCacheAndNoGeneratorNoCache) {
    TempDir dir;
    TableGenerator gen;
    EXPECT_EQ(gen.activate_cache(dir.path().c_str(), "city"), 1);  // the empty root key
    DastAliasResult r;
    EXPECT_EQ(gen.alias_cache_lookup("Bob", &r), -1);
    EXPECT_EQ(gen.cache("Bob", &r), 0);  // no file open: nothing written
    EXPECT_FALSE(std::filesystem::exists(dir.file("city.alias.cache")));
    TableGenerator plain;
    EXPECT_EQ(plain.alias_cache_lookup("Bob", &r), -1);
    EXPECT_EQ(plain.cache("Bob", &r), -1);
}

// ---------------------------------------------------------------- the build's use

TEST(DastAliasCache, CachedValueWithoutAliasesIsNotGenerated) {
    TempDir dir;
    spit(dir.file("first.alias.cache"), "Bob\n");
    TableGenerator gen;
    gen.table["Bob"] = {{"Robert", 5}};
    gen.table["Ann"] = {{"Anna", 3}};
    gen.activate_cache(dir.path().c_str(), "first");
    AliasSet* set = run_build({{"Bob", 2}, {"Ann", 1}}, &gen);
    ASSERT_NE(set, nullptr);
    std::vector<std::string> expect_runs = {"Ann"};
    EXPECT_EQ(gen.runs, expect_runs);
    EXPECT_EQ(set->num_elements(), 1);
    delete set;
}

TEST(DastAliasCache, WritingOffNeverChangesTheFile) {
    TempDir dir;
    const std::string before = "Bob\tRobert\t5\n";
    spit(dir.file("first.alias.cache"), before);
    TableGenerator gen;
    gen.table["Ann"] = {{"Anna", 3}};
    gen.activate_cache(dir.path().c_str(), "first");
    delete run_build({{"Bob", 2}, {"Ann", 1}}, &gen);
    EXPECT_EQ(slurp(dir.file("first.alias.cache")), before);
}

TEST(DastAliasCache, WritingOnAppendsEachMissingValueOnce) {
    TempDir dir;
    WriteCache on(1);
    const std::map<std::string, int> values = {{"Bob", 2}, {"Ann", 1}, {"Eve", 4}};
    std::map<std::string, Aliases> table = {{"Bob", {{"Robert", 5}}}, {"Ann", {{"Anna", 3}, {"Annie", 7}}}};
    {
        TableGenerator gen;
        gen.table = table;
        spit(dir.file("first.alias.cache"), "Bob\tRobert\t5\n");
        gen.activate_cache(dir.path().c_str(), "first");
        delete run_build(values, &gen);
        std::vector<std::string> expect_runs = {"Ann", "Eve"};
        EXPECT_EQ(gen.runs, expect_runs);
    }  // the destructor flushes
    // Newest alias first, as the result lists them.
    EXPECT_EQ(slurp(dir.file("first.alias.cache")),
              "Bob\tRobert\t5\nAnn\tAnnie\t7\tAnna\t3\nEve\n");
    for (int round = 0; round < 2; ++round) {
        TableGenerator gen;
        gen.table = table;
        gen.activate_cache(dir.path().c_str(), "first");
        AliasSet* set = run_build(values, &gen);
        EXPECT_TRUE(gen.runs.empty()) << round;
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->num_elements(), 3);
        delete set;
    }
    EXPECT_EQ(slurp(dir.file("first.alias.cache")),
              "Bob\tRobert\t5\nAnn\tAnnie\t7\tAnna\t3\nEve\n");
}

TEST(DastAliasCache, AnyTextRoundTrips) {
    TempDir dir;
    WriteCache on(1);
    std::mt19937 rng(11);
    const char alphabet[] = "ab\\\t\n\r x";
    auto text = [&](int min_len) {
        std::string s;
        int len = min_len + (int)(rng() % 6);
        for (int i = 0; i < len; ++i) s += alphabet[rng() % (sizeof(alphabet) - 1)];
        return s;
    };
    std::map<std::string, Aliases> table;
    for (int i = 0; i < 200; ++i) {
        Aliases a;
        for (int k = (int)(rng() % 4); k > 0; --k) a.push_back({text(0), (int)(rng() % 1000)});
        table[text(1)] = a;
    }
    {
        TableGenerator gen;
        gen.activate_cache(dir.path().c_str(), "odd");
        for (const auto& [value, aliases] : table) {
            DastAliasResult r;
            gen.table[value] = aliases;
            gen.generate_aliases(value.c_str(), &r, nullptr);
            EXPECT_EQ(gen.cache(value.c_str(), &r), 1);
        }
    }
    TableGenerator again;
    again.activate_cache(dir.path().c_str(), "odd");
    for (const auto& [value, aliases] : table) {
        DastAliasResult r;
        ASSERT_EQ(again.alias_cache_lookup(value.c_str(), &r), 0) << value;
        // Written in list order, so the lookup adds them reversed.
        Aliases expect = aliases;
        std::reverse(expect.begin(), expect.end());
        EXPECT_EQ(added_order(r), expect);
    }
}

TEST(DastAliasCache, ResultsTheReaderWouldRefuseAreNotWritten) {
    TempDir dir;
    WriteCache on(1);
    TableGenerator gen;
    gen.activate_cache(dir.path().c_str(), "f");
    DastAliasResult negative;
    negative.add_alias("Rob", -3);
    EXPECT_EQ(gen.cache("Bob", &negative), 0);
    DastAliasResult many;
    for (int i = 0; i < 257; ++i) many.add_alias("x", i);
    EXPECT_EQ(gen.cache("Ann", &many), 0);
    DastAliasResult most;
    for (int i = 0; i < 256; ++i) most.add_alias("x", i);
    EXPECT_EQ(gen.cache("Eve", &most), 1);
    ASSERT_EQ(gen.aliasCache->flush(), 0);
    TableGenerator again;
    again.activate_cache(dir.path().c_str(), "f");
    DastAliasResult r;
    EXPECT_EQ(again.alias_cache_lookup("Bob", &r), -1);
    EXPECT_EQ(again.alias_cache_lookup("Ann", &r), -1);
    EXPECT_EQ(again.alias_cache_lookup("Eve", &r), 0);
    EXPECT_EQ(list_order(r).size(), 256u);
}

TEST(DastAliasCache, UnfinishedLastLineIsCutBeforeAppending) {
    TempDir dir;
    WriteCache on(1);
    spit(dir.file("f.alias.cache"), "Ann\tAnna\t5\nBob\tRo");
    {
        TableGenerator gen;
        gen.activate_cache(dir.path().c_str(), "f");
        DastAliasResult r;
        r.add_alias("Robert", 3);
        EXPECT_EQ(gen.cache("Bob", &r), 1);
    }
    EXPECT_EQ(slurp(dir.file("f.alias.cache")), "Ann\tAnna\t5\nBob\tRobert\t3\n");
}

// ---------------------------------------------------------------- file names

TEST(DastAliasCache, FileNameStaysInsideTheDirectory) {
    TempDir dir;
    WriteCache on(1);
    zod_test::ScopedCollect quiet;
    for (const char* stem : {"../city", "a/b", "..", "", "tab\there"}) {
        SCOPED_TRACE(stem);
        TableGenerator gen;
        EXPECT_EQ(gen.activate_cache(dir.path().c_str(), stem), -1);
        EXPECT_EQ(gen.aliasCache, nullptr);
        DastAliasResult r;
        EXPECT_EQ(gen.cache("Bob", &r), -1);
    }
    TableGenerator gen;
    EXPECT_EQ(gen.activate_cache(nullptr, "city"), -1);
    EXPECT_GT(quiet.collect.errors(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/../city.alias.cache"));
    TableGenerator twice;
    EXPECT_EQ(twice.activate_cache(dir.path().c_str(), "city"), 1);
    EXPECT_TRUE(std::filesystem::exists(dir.file("city.alias.cache")));
    EXPECT_EQ(twice.activate_cache(dir.path().c_str(), "city"), -1);
}

TEST(DastAliasCache, SymbolicLinkIsNeverWrittenThrough) {
    TempDir dir;
    WriteCache on(1);
    spit(dir.file("victim"), "keep\n");
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("city.alias.cache").c_str()), 0);
    {
        TableGenerator gen;
        gen.activate_cache(dir.path().c_str(), "city");
        DastAliasResult r;
        r.add_alias("Robert", 3);
        EXPECT_EQ(gen.cache("Bob", &r), 0);
    }
    EXPECT_EQ(slurp(dir.file("victim")), "keep\n");
}

// ---------------------------------------------------------------- alias set

TEST(DastAliasSet, EqualAliasesShareOneNumberedElement) {
    AliasSet set;
    struct Gen {
        const char* source;
        const char* alias;
        int penalty;
    };
    const Gen made[] = {{"Bob", "Bill", 5}, {"William", "Bill", 5}, {"Billy", "Bill", 10}, {"Ann", "Anna", 5}};
    for (const Gen& g : made) {
        DastAliasResult r;
        r.add_alias(g.alias, g.penalty);
        r.add_original_string(g.source);
        r.add_original_frequency(1);
        EXPECT_GE(r.add_to_alias_set(&set, nullptr), 0);
        EXPECT_EQ(r.get_num_aliases(), 0);
        EXPECT_EQ(r.get_aliases(), nullptr);
    }
    ASSERT_EQ(set.num_elements(), 3);
    std::vector<std::vector<std::string>> chains;
    set.for_each([&](GeneratedAlias* head) {
        std::vector<std::string> chain;
        for (GeneratedAlias* a = head; a; a = a->next)
            chain.push_back(std::string(a->aliasString) + "/" + std::to_string(a->aliasPenalty) + "<" +
                            a->originalString);
        chains.push_back(chain);
        return 0;
    });
    std::vector<std::vector<std::string>> expect = {
        {"Anna/5<Ann"}, {"Bill/5<Bob", "Bill/5<William"}, {"Bill/10<Billy"}};
    EXPECT_EQ(chains, expect);

    // The storage of the field: values and alias texts.
    TempDir dir;
    ZodBoundedSet texts((dir.path() + "/t").c_str(), 0);
    for (const char* s : {"Bob", "William", "Billy", "Ann", "Bill", "Anna"}) texts.update(s, 1);
    TeraIndex* table = new TeraIndex(0, 0);
    table->set_make(&texts);
    DastStringStorage storage(table);
    ZodBulk bulk(1000);
    BMap<ZodBulk::List*> map;
    ZodBulk::List** lists = set.create_mapping(40, &storage, &bulk, &map);
    ASSERT_NE(lists, nullptr);
    std::vector<int> ids;
    set.for_each([&](GeneratedAlias* head) {
        for (GeneratedAlias* a = head; a; a = a->next) ids.push_back(a->aliasID);
        return 0;
    });
    EXPECT_EQ(ids, (std::vector<int>{40, 41, 41, 42}));  // Anna first, then Bill/5, Bill/10
    ZodBulk::List* bill = *map.search(storage.get_id("Bill", 0, 0));
    ASSERT_NE(bill, nullptr);
    EXPECT_EQ(std::vector<Large>(bill->begin(), bill->end()), (std::vector<Large>{41, 5, 42, 10}));
    ZodBulk::List* bob = lists[storage.get_id("Bob", 0, 0)];
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(std::vector<Large>(bob->begin(), bob->end()), (std::vector<Large>{41}));
}

TEST(DastAliasSet, MappingMatchesPlainModel) {
    std::mt19937 rng(5);
    auto word = [&] {
        std::string s;
        for (int len = 1 + (int)(rng() % 3); len > 0; --len) s += (char)('a' + rng() % 4);
        return s;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        ZodBoundedSet texts((dir.path() + "/t").c_str(), 0);
        AliasSet set;
        // Model: (text, penalty) -> sources.
        std::map<std::pair<std::string, int>, std::vector<std::string>> model;
        std::set<std::string> sources;
        ZodAttach keep;
        for (int v = 0; v < 30; ++v) sources.insert(word());
        for (const std::string& src : sources) {
            texts.update(src.c_str(), 1);
            DastAliasResult r;
            std::set<std::pair<std::string, int>> made;
            for (int k = (int)(rng() % 4); k > 0; --k) {
                std::pair<std::string, int> a = {word(), (int)(rng() % 3) * 5};
                if (!made.insert(a).second) continue;
                r.add_alias(keep.attach(a.first.c_str()), a.second);
                model[a].push_back(src);
            }
            r.add_original_string(keep.attach(src.c_str()));
            r.add_original_frequency(1);
            r.add_to_alias_set(&set, &texts);
        }
        TeraIndex* table = new TeraIndex(0, 0);
        table->set_make(&texts);
        DastStringStorage storage(table);
        ZodBulk bulk(1000);
        BMap<ZodBulk::List*> map;
        const Large start = 100;
        ZodBulk::List** lists = set.create_mapping(start, &storage, &bulk, &map);
        ASSERT_NE(lists, nullptr);
        ASSERT_GE(set.numEntries, storage.numEntries);
        ASSERT_EQ(set.num_elements(), (int)model.size());
        // Reference: numbers in model order; per text entry the (number,
        // penalty) pairs; per source entry its numbers.
        std::map<VInt, std::vector<Large>> want_map;
        std::map<VInt, std::vector<Large>> want_lists;
        Large id = start;
        for (const auto& [alias, srcs] : model) {
            VInt e = storage.get_id(alias.first.c_str(), 0, 0);
            ASSERT_GE(e, 0);
            want_map[e].push_back(id);
            want_map[e].push_back((Large)alias.second);
            for (const std::string& s : srcs) want_lists[storage.get_id(s.c_str(), 0, 0)].push_back(id);
            ++id;
        }
        std::map<VInt, std::vector<Large>> got_map;
        map.action([&](VInt key, ZodBulk::List** l) -> long {
            got_map[key] = std::vector<Large>((*l)->begin(), (*l)->end());
            return 0;
        });
        EXPECT_EQ(got_map, want_map);
        std::map<VInt, std::vector<Large>> got_lists;
        for (Large e = 0; e < set.numEntries; ++e) {
            if (lists[e] == nullptr) continue;
            std::vector<Large> ids(lists[e]->begin(), lists[e]->end());
            std::sort(ids.begin(), ids.end());
            got_lists[(VInt)e] = ids;
        }
        for (auto& [e, ids] : want_lists) std::sort(ids.begin(), ids.end());
        EXPECT_EQ(got_lists, want_lists);
    }
}

// ---------------------------------------------------------------- fuzz seeds

// Seeds of the fuzz target dast_alias_cache, written by the cache itself;
// each reads back as written. With the environment variable
// ZANDREL_WRITE_SEEDS naming a directory they are also written to
// <dir>/dast_alias_cache/seed-<n>.
TEST(DastAliasCache, FuzzSeedsReadBack) {
    Aliases most;
    for (int i = 0; i < 256; ++i) most.push_back({"m" + std::to_string(i), i});
    const std::vector<std::map<std::string, Aliases>> contents = {
        {{"Bob", {{"Robert", 5}, {"Bobby", 10}}}, {"Ann", {}}, {"William", {{"Bill", 5}}}},
        {{"tab\there", {{"line\nend", 1}, {"back\\slash", 0}}}, {"cr\rx", {{"\t", 2}}}},
        {{"Many", most}},
    };
    std::vector<std::string> seeds;
    for (const auto& content : contents) {
        TempDir dir;
        {
            DastAliasGenCache cache;
            ASSERT_EQ(cache.open_cache_file(dir.file("s.alias.cache").c_str()), 0);
            for (const auto& [value, aliases] : content) {
                DastAliasResult r;
                for (auto it = aliases.rbegin(); it != aliases.rend(); ++it)
                    r.add_alias(it->first.c_str(), it->second);
                ASSERT_EQ(cache.add(value.c_str(), &r), 1);
            }
            ASSERT_EQ(cache.flush(), 0);
        }
        ZodAttach owner;
        DastAliasGenCache back;
        back.read(dir.file("s.alias.cache").c_str(), &owner);
        for (const auto& [value, aliases] : content) {
            DastAliasResult r;
            ASSERT_EQ(back.lookup(value.c_str(), &r), 0);
            EXPECT_EQ(added_order(r), aliases);
        }
        seeds.push_back(slurp(dir.file("s.alias.cache")));
    }
    // An unfinished last line, as a full disk leaves it.
    seeds.push_back(seeds[0].substr(0, seeds[0].size() - 4));
    const char* root = getenv("ZANDREL_WRITE_SEEDS");
    if (root == nullptr || *root == 0) return;
    std::string out = std::string(root) + "/dast_alias_cache";
    mkdir(root, 0777);
    mkdir(out.c_str(), 0777);
    for (size_t i = 0; i < seeds.size(); ++i) spit(out + "/seed-" + std::to_string(i), seeds[i]);
}
