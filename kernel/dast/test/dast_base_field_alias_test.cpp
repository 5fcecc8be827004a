// Aliases of an advanced field during the build: generated aliases of its
// values, global and anti alias lists, and the pairs kept for termination,
// checked against a plain std::map model of the alias pairs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/dast/dast_alias_cache.h"
#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_stats.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bounded_set.h"

namespace {

using zod_test::TempDir;

typedef std::vector<std::pair<std::string, int>> Aliases;
// Base id -> (alias id, penalty) pairs, flat as the entry state keeps them.
typedef std::map<VInt, std::vector<Large>> Pairs;

// A built-in-like generator answering from a table.
class TableGenerator : public DastAliasGenericGenerator {
public:
    std::map<std::string, Aliases> table;

    DastAliasGenerator* clone() override { return nullptr; }
    int generate_aliases(const char* string, DastAliasResult* result, ZodReporter*) override {
        auto it = table.find(string);
        if (it == table.end()) return 0;
        for (const auto& [text, penalty] : it->second)
            result->add_alias(memAt.attach(text.c_str()), penalty);
        return (int)it->second.size();
    }
    int configure(const char*, ZodReporter*) override { return 0; }
};

// An alias list of (target, source, penalty) entries.
class ListReader : public TeraAliasReader {
public:
    std::vector<std::tuple<std::string, std::string, int>> entries;
    size_t next = 0;

    int read_entry(const char** to, const char** from, int* penalty, VInt* line_num) override {
        if (next >= entries.size()) return 0;
        const auto& [t, s, p] = entries[next];
        *to = t.c_str();
        *from = s.c_str();
        if (penalty) *penalty = p;
        *line_num = (VInt)next++;
        return 1;
    }
    int rewind() override {
        next = 0;
        return 0;
    }
};

Pairs pairs_of(BMap<ZodBulk::List*>* map) {
    Pairs out;
    if (map == nullptr) return out;
    map->action([&](VInt key, ZodBulk::List** l) -> long {
        if (*l) out[key] = std::vector<Large>((*l)->begin(), (*l)->end());
        return 0;
    });
    return out;
}

Large pen(int p) { return (Large)p; }

// An advanced field whose storage holds `values` (ids in byte order, the
// empty value 0), with one entry state.
struct Fixture {
    TempDir dir;
    DastBaseField field;
    DastBaseEntryStats stats{1};
    DastBaseEntryStats::Field* entry = stats.get_field(0);

    explicit Fixture(const std::vector<std::string>& values, int type = FIELD_ADVANCED) {
        ZodBoundedSet set((dir.path() + "/v").c_str(), 0);
        for (const std::string& v : values) set.update(v.c_str(), 1);
        auto* table = new TeraIndex(0, 0);
        table->set_make(&set);
        field.stringStorage = new DastStringStorage(table);
        field.fieldType = type;
        field.numBaseIDs = (Large)table->numEntry;
    }
    VInt id(const char* v) const { return field.stringStorage->get_id(v, 0, 0); }
};

}  // namespace

// ---------------------------------------------------------------- alias lists

TEST(DastBaseFieldAlias, AliasListsGiveTheModelPairs) {
    // Values: "" 0, Ann 1, Anna 2, Bob 3, Rob 4, X 5, X2 6, X3 7.
    struct Case {
        const char* name;
        bool anti;
        std::vector<std::tuple<std::string, std::string, int>> lines;  // target, source, penalty
        Pairs expect;  // by value names resolved below
        int add_answer;
    };
    const std::vector<Case> cases = {
        {"missing source skipped, others kept", false, {{"Anna", "Nobody", 5}, {"Anna", "Ann", 5}}, {{1, {2, pen(5)}}}, 0},
        {"self alias skipped", false, {{"Ann", "Ann", 5}}, {}, 0},
        {"missing target skipped", false, {{"Nobody", "Ann", 5}}, {}, 0},
        {"global negative penalty negated", false, {{"Rob", "Bob", -20}}, {{3, {4, pen(20)}}}, 0},
        {"global positive kept", false, {{"Rob", "Bob", 20}}, {{3, {4, pen(20)}}}, 0},
        {"anti positive penalty negated", true, {{"Rob", "Bob", 20}}, {{3, {4, pen(-20)}}}, 0},
        {"anti negative kept", true, {{"Rob", "Bob", -7}}, {{3, {4, pen(-7)}}}, 0},
        {"two lines of one source in order", false, {{"Rob", "Bob", 1}, {"Ann", "Bob", 2}},
         {{3, {4, pen(1), 1, pen(2)}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f({"Ann", "Anna", "Bob", "Rob", "X", "X2", "X3"});
        ASSERT_EQ(f.id("Ann"), 1);
        ASSERT_EQ(f.id("X3"), 7);
        ListReader reader;
        reader.entries = c.lines;
        reader.next = c.lines.size();  // the worker rewinds first
        EXPECT_EQ(f.field.global_alias_worker(f.entry, &reader, c.anti ? 1 : 0), c.add_answer);
        EXPECT_EQ(pairs_of(f.entry->aliasArray), c.expect);
    }
}

TEST(DastBaseFieldAlias, AddAliasAnswers) {
    Fixture f({"Ann", "Anna"});
    EXPECT_EQ(f.field.add_alias(f.entry, "Ann", "Anna", 3), 0);
    EXPECT_EQ(f.field.add_alias(f.entry, "Ann", "Ann", 3), -1);
    EXPECT_EQ(f.field.add_alias(f.entry, "Ann", "Nobody", 3), -1);
    EXPECT_EQ(f.field.add_alias(f.entry, "Nobody", "Ann", 3), -1);
    EXPECT_EQ(pairs_of(f.entry->aliasArray), (Pairs{{1, {2, 3}}}));
    Fixture basic({"Ann", "Anna"}, FIELD_BASIC);
    EXPECT_EQ(basic.field.add_alias(basic.entry, "Ann", "Anna", 3), 0);
    EXPECT_EQ(basic.entry->aliasArray, nullptr);
}

TEST(DastBaseFieldAlias, GlobalAliasTakesOverGeneratedAliasesOfItsTarget) {
    Fixture f({"X", "X2", "X3", "Y"});
    VInt x = f.id("X"), x2 = f.id("X2"), x3 = f.id("X3"), y = f.id("Y");
    // X has the generated alias G (number 50) with penalty 5; Y has 51 with 7.
    f.entry->generatedArray = new BMap<ZodBulk::List*>;
    f.entry->bulkMem->inc((*f.entry->generatedArray)[x], 50);
    f.entry->bulkMem->inc((*f.entry->generatedArray)[x], 5);
    f.entry->bulkMem->inc((*f.entry->generatedArray)[y], 51);
    f.entry->bulkMem->inc((*f.entry->generatedArray)[y], 7);
    // A pair beyond the values is no value's and stays out of the alias array.
    f.entry->bulkMem->inc((*f.entry->generatedArray)[1000], 52);
    f.entry->bulkMem->inc((*f.entry->generatedArray)[1000], 1);
    ListReader global;
    global.entries = {{"X", "X2", 10}};
    ListReader anti;
    anti.entries = {{"X", "X3", 20}};
    f.field.globalAlias = &global;
    f.field.antiAlias = &anti;
    EXPECT_EQ(f.field.finish_aliases(f.entry), 0);
    f.field.globalAlias = nullptr;
    f.field.antiAlias = nullptr;
    Pairs expect = {
        {x, {50, 5}},
        {x2, {(Large)x, 10, 50, 15}},
        {x3, {(Large)x, pen(-20)}},  // the anti alias takes nothing generated
        {y, {51, 7}},
    };
    EXPECT_EQ(pairs_of(f.entry->aliasArray), expect);
}

TEST(DastBaseFieldAlias, FinishWithoutAnyAliasesLeavesNoArray) {
    Fixture f({"Ann"});
    EXPECT_EQ(f.field.finish_aliases(f.entry), 0);
    EXPECT_EQ(f.entry->aliasArray, nullptr);
}

// ---------------------------------------------------------------- generation

TEST(DastBaseFieldAlias, GeneratedAliasesJoinTheValueSet) {
    TempDir dir;
    ZodBoundedSet values((dir.path() + "/v").c_str(), 0);
    const std::map<std::string, int> counts = {{"Bob", 3}, {"William", 2}, {"Billy", 1}, {"Zed", 4}};
    for (const auto& [v, c] : counts) values.update(v.c_str(), (VUint)c);
    TableGenerator gen;
    gen.table["Bob"] = {{"Bill", 5}, {"Robert", 2}};
    gen.table["William"] = {{"Bill", 5}};
    gen.table["Billy"] = {{"Bill", 10}};
    gen.table[""] = {{"Nothing", 1}};  // never asked: the empty value has no aliases
    DastBaseField field;
    AliasSet* set = field.generate_aliases(&values, &gen, nullptr);
    ASSERT_NE(set, nullptr);
    std::vector<std::string> seen;
    set->for_each([&](GeneratedAlias* head) {
        for (GeneratedAlias* a = head; a; a = a->next) {
            EXPECT_EQ(a->origFreq, counts.at(a->originalString));
            seen.push_back(std::string(a->aliasString) + "/" + std::to_string(a->aliasPenalty) + "<" +
                           a->originalString);
        }
        return 0;
    });
    // Values are read in byte order: Billy, Bob, William, Zed.
    std::vector<std::string> expect = {"Bill/5<Bob", "Bill/5<William", "Bill/10<Billy", "Robert/2<Bob"};
    EXPECT_EQ(seen, expect);
    EXPECT_EQ(set->num_elements(), 3);
    // The alias texts are values of the field now, with count 0.
    std::map<std::string, VInt> after;
    ZodReader* reader = values.create_reader();
    const char* key = nullptr;
    VInt count = 0;
    while (reader->read_line(&key, &count) != 0 && key) after[key] = count;
    delete reader;
    std::map<std::string, VInt> want = {{"", 0}, {"Bill", 0}, {"Billy", 1}, {"Bob", 3},
                                        {"Robert", 0}, {"William", 2}, {"Zed", 4}};
    EXPECT_EQ(after, want);
    delete set;
}

TEST(DastBaseFieldAlias, NoGeneratorOrNoValuesGiveNoSet) {
    TempDir dir;
    ZodBoundedSet values((dir.path() + "/v").c_str(), 0);
    TableGenerator gen;
    DastBaseField field;
    EXPECT_EQ(field.generate_aliases(&values, nullptr, nullptr), nullptr);
    EXPECT_EQ(field.generate_aliases(nullptr, &gen, nullptr), nullptr);
    AliasSet* empty = field.generate_aliases(&values, &gen, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->num_elements(), 0);
    delete empty;
}
