// Finishing flag domains for the index: global flag ids, label offsets and
// names, flag names, numeric labels, display names, aliases, combination
// bits, the per-domain matrix and record lists by combination number.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dime/dime_flags.h"
#include "kernel/dime/test/dime_flags_model_support.h"
#include "kernel/tera/tera_count.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_except.h"

using namespace flags_test;

namespace {

// The numbering state as the FLAGS build sets it up.
struct Numbering {
    ZodAttach at;
    TeraIndex heap;
    ZodBigTree<long> tree;
    std::vector<char*> names;
    std::vector<int> offsets;
    OffsetHelper h;

    explicit Numbering(int labels) : names(labels + 1), offsets(labels + 1, -7) {
        h.labelNames = names.data();
        h.labelOffsets = offsets.data();
        h.labelCapacity = labels + 1;
        h.valueHeap = &heap;
        h.flagsTree = &tree;
        h.extAt = &at;
    }
    long id_of(const char* flag) {
        long* v = tree.search(flag);
        return v ? *v : -1;
    }
    std::string value_at(int id) {
        const char* s = heap.get_line(static_cast<Large>(id), &at);
        return s ? s : "(null)";
    }
};

class FlagsCompile : public ::testing::Test {
protected:
    FlagStats stats{nullptr};
    ZodBulk bulk{10000};
};

TEST_F(FlagsCompile, TwoLabelsTakeIdsOneToFive) {
    add_record(&stats, "", {{"a", "x"}, {"a", "y"}, {"a", "z"}, {"b", "p"}, {"b", "q"}}, 1, &bulk);
    FlagDomain* d = stats.get_domain("");
    Numbering n(2);
    EXPECT_EQ(d->compile(&n.h), 5);
    EXPECT_EQ(d->get_offset(), 1);
    EXPECT_EQ(n.offsets, (std::vector<int>{1, 4, 6}));
    EXPECT_EQ(std::string(n.names[0]), "a");
    EXPECT_EQ(std::string(n.names[1]), "b");
    EXPECT_EQ(n.h.currID, 6);
    EXPECT_EQ(n.h.currLabel, 2);
    const char* flags[] = {"a=x", "a=y", "a=z", "b=p", "b=q"};
    const char* values[] = {"x", "y", "z", "p", "q"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(n.id_of(flags[i]), i + 1) << flags[i];
        EXPECT_EQ(n.value_at(i + 1), values[i]);
    }
    std::vector<FlagLabel*> l = labels(d);
    EXPECT_EQ(l[0]->labelID, 0);
    EXPECT_EQ(l[1]->labelID, 1);
    EXPECT_EQ(l[0]->get_value("z", nullptr)->valueID, 2);
    EXPECT_EQ(l[1]->get_value("p", nullptr)->valueID, 3);
}

TEST_F(FlagsCompile, NumericLabelTakesAnIdPerBit) {
    FlagLabel* num = stats.get_label("", "n");
    FlagValue* b01 = num->get_value("B01", &stats.memAt);
    num->set_numeric_bits(3);
    FlagDomain* d = stats.get_domain("");
    Numbering n(1);
    n.h.currID = 10;
    EXPECT_EQ(d->compile(&n.h), 0);
    EXPECT_EQ(n.offsets, (std::vector<int>{10, 14}));
    EXPECT_EQ(n.id_of("n=B00"), 10);
    EXPECT_EQ(n.id_of("n=B03"), 13);
    EXPECT_EQ(n.value_at(12), "B02");
    EXPECT_EQ(b01->valueID, 1);
    EXPECT_EQ(num->numValues, 1);
    EXPECT_EQ(d->get_num_values(), 4);
}

TEST_F(FlagsCompile, ArtificialLabelNamesTheValueAlone) {
    add_record(&stats, "", {{"", "red"}}, 1, &bulk);
    FlagDomain* d = stats.get_domain("");
    ZodAttach names;
    d->choose_rep_strings(&names);
    FlagLabel* l = labels(d)[0];
    EXPECT_EQ(std::string(l->labelName), "");
    Numbering n(1);
    d->compile(&n.h);
    EXPECT_EQ(n.names[0], nullptr);
    EXPECT_EQ(n.id_of("red"), 1);
    EXPECT_EQ(n.id_of("=red"), -1);
}

TEST_F(FlagsCompile, SameFlagNameInTwoDomainsKeepsTheLastId) {
    add_record(&stats, "d1", {{"a", "x"}}, 1, &bulk);
    add_record(&stats, "d2", {{"a", "x"}, {"a", "y"}}, 1, &bulk);
    ZodAttach at;
    FlagDomain** doms = nullptr;
    ASSERT_EQ(stats.get_build_domains(&doms, &at), 2);
    Numbering n(2);
    EXPECT_EQ(doms[0]->compile(&n.h), 1);
    EXPECT_EQ(doms[1]->compile(&n.h), 2);
    EXPECT_EQ(n.id_of("a=x"), 2);
    EXPECT_EQ(n.offsets, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(doms[1]->get_offset(), 2);
    EXPECT_EQ(labels(doms[1])[0]->get_value("y", nullptr)->valueID, 1);
}

TEST_F(FlagsCompile, TooFewLabelSlotsFailInsteadOfOverflowing) {
    add_record(&stats, "", {{"a", "x"}, {"b", "y"}}, 1, &bulk);
    Numbering n(2);
    n.h.labelCapacity = 2;  // no room for the end mark
    EXPECT_EQ(stats.get_domain("")->compile(&n.h), -1);
    n.h.labelCapacity = 1;
    n.h.currLabel = 0;
    EXPECT_EQ(stats.get_domain("")->compile(&n.h), -1);
}

// A map that upper-cases, as the FLAGS method's flag-name map does.
class FlagsCompileMapped : public ::testing::Test {
protected:
    void SetUp() override {
        TeraMapConfig config("utf-8");
        config.set_tokens("0-9A-Z ");
        config.map_upper();
        config.compile_map(&map);
    }
    TeraMap map;
    ZodBulk bulk{10000};
};

TEST_F(FlagsCompileMapped, MostFrequentWrittenFormWinsFirstInByteOrder) {
    FlagStats stats(&map);
    add_record(&stats, "", {{"Colour", "Red"}}, 1, &bulk);
    add_record(&stats, "", {{"colour", "Red"}}, 2, &bulk);
    add_record(&stats, "", {{"colour", "RED"}}, 3, &bulk);
    add_record(&stats, "", {{"Colour", "RED"}}, 4, &bulk);
    add_record(&stats, "", {{"COLOUR", "blue"}}, 5, &bulk);
    add_record(&stats, "", {{"colour", "blue"}}, 6, &bulk);
    FlagDomain* d = stats.get_domain("");
    ASSERT_EQ(d->get_num_combinations(), 2);
    FlagLabel* l = labels(d)[0];
    EXPECT_EQ(std::string(l->labelName), "COLOUR");
    ZodAttach names;
    d->choose_rep_strings(&names);
    // Colour 2, colour 3, COLOUR 1.
    EXPECT_EQ(std::string(l->labelName), "colour");
    std::set<std::string> values;
    l->valueSet.for_each([&values](FlagValue* v) {
        values.insert(v->valueString);
        return 0;
    });
    EXPECT_EQ(values, (std::set<std::string>{"RED", "blue"}));
}

class FlagsAliases : public ::testing::Test {
protected:
    void SetUp() override {
        path = zod_test::temp_path("dime_flags_compile_test_aliases.txt");
        add_record(&stats, "", {{"colour", "red"}, {"shade", "red"}, {"size", "big"}}, 1, &bulk);
    }
    void TearDown() override { remove(path.c_str()); }
    void write(const char* text) {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    }
    FlagLabel* label(const char* name) {
        for (FlagLabel* l : labels(stats.get_domain("")))
            if (name == std::string(l->labelName))
                return l;
        return nullptr;
    }
    std::string path;
    FlagStats stats{nullptr};
    ZodBulk bulk{10000};
    ZodAttach at;
};

TEST_F(FlagsAliases, TargetWithoutLabelReachesEveryLabelWithTheValue) {
    write("red\trot\n");
    FlagDomain* d = stats.get_domain("");
    int labels_n = 0, values = 0, combis = 0;
    d->assign_ids(&labels_n, &values, &combis);
    EXPECT_EQ(d->get_num_values(), 3);
    zod_test::CollectReporter rep;
    EXPECT_EQ(d->add_aliases(path.c_str(), nullptr, &rep, &at), 2);
    EXPECT_EQ(d->get_num_values(), 5);
    FlagValue* rot = label("colour")->get_value("rot", nullptr);
    EXPECT_EQ(rot->valueID, label("colour")->get_value("red", nullptr)->valueID);
    EXPECT_EQ(rot->origStrings.numElements, 1);
    EXPECT_EQ(label("shade")->has_value("rot"), 1);
    EXPECT_EQ(label("size")->has_value("rot"), 0);
}

TEST_F(FlagsAliases, SourceWithoutLabelTakesTheTargetLabel) {
    write("dom:size=big\t\tgross\n");
    FlagDomain* d = stats.get_domain("");
    EXPECT_EQ(d->add_aliases(path.c_str(), nullptr, nullptr, &at), 1);
    EXPECT_EQ(label("size")->has_value("gross"), 1);
    EXPECT_EQ(label("colour")->has_value("gross"), 0);
}

TEST_F(FlagsAliases, MismatchedLabelsAreSkippedWithWarning) {
    write("colour=red\tsize=rouge\nred\tcolour=rot\ncolour=red\t5\tcolour=rouge\n");
    FlagDomain* d = stats.get_domain("");
    zod_test::CollectReporter rep;
    EXPECT_EQ(d->add_aliases(path.c_str(), nullptr, &rep, &at), 1);
    std::string all = rep.joined();
    EXPECT_NE(all.find("Cannot create alias from 'colour=red' <- 'size=rouge':\nLabels are not matching"),
              std::string::npos);
    EXPECT_NE(all.find("Cannot create alias from 'red' <- 'colour=rot':"), std::string::npos);
    EXPECT_EQ(label("size")->has_value("rouge"), 0);
    EXPECT_EQ(label("colour")->has_value("rot"), 0);
    EXPECT_EQ(label("colour")->has_value("rouge"), 1);
}

TEST_F(FlagsAliases, MissingFileThrows) {
    std::string missing = ::testing::TempDir() + "dime_flags_no_such_alias_file.txt";
    EXPECT_THROW(stats.get_domain("")->add_aliases(missing.c_str(), nullptr, nullptr, &at), ZodException);
}

// Bits of every value over the combinations, through the matrix, against
// the combinations' own flags; record lists by combination number.
void check_bits(int ncombis, int expected_words) {
    FlagStats stats(nullptr);
    ZodBulk bulk(10000);
    // Combination i: label a with value i, plus b=even/odd.
    for (int i = 0; i < ncombis; ++i)
        add_record(&stats, "", {{"a", "v" + std::to_string(1000 + i)}, {"b", i % 2 ? "odd" : "even"}},
                   static_cast<Large>(100 + i), &bulk);
    FlagDomain* d = stats.get_domain("");
    Numbering n(2);
    d->compile(&n.h);
    EXPECT_EQ(d->combinations_to_bits(), expected_words);
    TeraCount m(d->get_num_combinations(), d->get_num_values(), d->get_histo());
    EXPECT_EQ(d->fill_matrix(&m), 0);
    std::map<int, std::set<int>> expected;  // value id -> combination ids
    std::vector<FlagRef*> combis = combinations(d);
    for (int c = 0; c < static_cast<int>(combis.size()); ++c) {
        for (FlagRef* r = combis[c]; r; r = r->nextValue) {
            EXPECT_EQ(r->combinationID, c);
            expected[r->globalValue->valueID].insert(c);
        }
    }
    ZodAttach at;
    for (auto& [value, set] : expected) {
        int* got = nullptr;
        int k = m.get_all_combis(value, &got, &at);
        EXPECT_EQ(std::set<int>(got, got + k), set) << value;
    }
    std::vector<ZodBulk::List*> lists(static_cast<size_t>(d->get_num_combinations()));
    EXPECT_EQ(d->get_info_lists(lists.data()), ncombis);
    for (int c = 0; c < ncombis; ++c) {
        ASSERT_NE(lists[c], nullptr);
        EXPECT_EQ(lists[c], combis[c]->hitList);
    }
}

TEST(FlagsCompileBits, SixtyFourCombinationsTakeOneWord) { check_bits(64, 1); }
TEST(FlagsCompileBits, SixtyFiveCombinationsTakeTwoWords) { check_bits(65, 2); }

TEST(FlagsCompileBits, InfoListsOfUnnumberedCombinationsFail) {
    FlagStats stats(nullptr);
    ZodBulk bulk(10000);
    add_record(&stats, "", {{"a", "x"}}, 1, &bulk);
    ZodBulk::List* lists[1] = {nullptr};
    EXPECT_EQ(stats.get_domain("")->get_info_lists(lists), -1);
}

TEST(FlagsCompileBits, MatrixRefusesValuesWithoutVector) {
    FlagStats stats(nullptr);
    ZodBulk bulk(10000);
    add_record(&stats, "", {{"a", "x"}}, 1, &bulk);
    TeraCount m(1, 1);
    EXPECT_LT(stats.get_domain("")->fill_matrix(&m), 0);
}

}  // namespace
