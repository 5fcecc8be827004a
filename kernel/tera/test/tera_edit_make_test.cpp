// The build of an edit-distance dictionary: slot layouts, bit columns, the
// filter and its clustering on worker threads, and the build from a reader
// with hit lists, string table, aliases and phonetic sub-dictionary.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_bigtree_template.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_filter.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_module.h"
#include "kernel/tera/tera_phone.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_trace.h"

using namespace tera_edit_test;

namespace {

struct LayoutCase {
    const char* name;
    int options;                // COMPACT or 0
    std::vector<int> counts;    // entries per length, length 0 first
    std::vector<int> lengthSum;
    std::vector<int> sectionStart;
    Large numEntry;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class EditLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(EditLayout, SlotsSectionsAndWords) {
    const LayoutCase& c = GetParam();
    TeraEdit edit(TeraMap::get_ident_map(), nullptr);
    std::vector<int> sums = c.counts;
    sums.resize(sums.size() + 3, 0);
    edit.maxLength = (int)c.counts.size() - 1;
    ASSERT_EQ(edit.align_sums(sums.data(), 0, c.options), 0);
    EXPECT_EQ(edit.alignMode, c.options & TeraEdit::COMPACT ? 0 : 1);
    EXPECT_EQ(edit.numEntry, c.numEntry);
    ASSERT_EQ(edit.maxLength, (int)c.lengthSum.size());
    EXPECT_EQ(std::vector<int>(edit.lengthSum, edit.lengthSum + edit.maxLength), c.lengthSum);
    ASSERT_EQ(edit.numSections + 1, (int)c.sectionStart.size());
    EXPECT_EQ(std::vector<int>(edit.sectionStart, edit.sectionStart + edit.numSections + 1), c.sectionStart);
    // The counts became the first slot of every length.
    for (int l = 1; l < edit.maxLength; ++l) EXPECT_EQ(sums[l], c.lengthSum[l - 1]) << l;
}

INSTANTIATE_TEST_SUITE_P(
    SmallTrees, EditLayout,
    ::testing::Values(
        // One entry of length 1 and one of length 3: the reserved section is
        // closed by length 1, five words per column.
        LayoutCase{"aligned_1_3", 0, {0, 1, 0, 1}, {64, 128, 128, 192}, {0, 1, 2, 5}, 192},
        // Two of length 1, one of length 3: one section of 3 words.
        LayoutCase{"compact_1_1_3", TeraEdit::COMPACT, {0, 2, 0, 1}, {1, 3, 3, 4}, {0, 3}, 4},
        // Compact classes across sections: the trailing partial section gets
        // the longest length.
        LayoutCase{"compact_70_100", TeraEdit::COMPACT, {0, 70, 100}, {1, 71, 171}, {0, 1, 3, 5}, 171},
        LayoutCase{"aligned_70_100", 0, {0, 70, 100}, {64, 192, 320}, {0, 1, 2, 3, 5, 7}, 320},
        LayoutCase{"empty", 0, {0}, {64}, {0, 0}, 64}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The core build from a tree of keys.
struct Core {
    TeraBigTree<ZodBulk::List*> tree{TeraMap::get_ident_map(), 1};
    BulkArg bulk{4, TeraMap::get_ident_map(), 1};
    TeraEdit edit{TeraMap::get_ident_map(), nullptr};

    explicit Core(const std::vector<std::string>& keys) {
        for (const auto& k : keys) tree.insert(k.c_str());
    }
};

TEST(EditMakeCore, AlignedExampleFromTree) {
    Core c({"a", "abc"});
    ASSERT_EQ(c.edit.make(&c.tree, nullptr, 0, 0, 0, &c.bulk, nullptr), 192);
    EXPECT_EQ(c.edit.numWords, 5);
    // "a" takes slot 64 (word 1), "abc" slot 128 (words 2..4).
    ASSERT_NE(c.bulk.entryOrder[64], nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(c.bulk.entryOrder[64]), "a");
    EXPECT_STREQ(reinterpret_cast<char*>(c.bulk.entryOrder[128]), "abc");
    EXPECT_EQ(c.edit.bitModule[(int)'a'].get_full(1, 1), 1u);
    EXPECT_EQ(c.edit.bitModule[(int)'a'].get_full(2, 1), 1u);
    EXPECT_EQ(c.edit.bitModule[(int)'b'].get_full(3, 1), 1u);
    EXPECT_EQ(c.edit.bitModule[(int)'c'].get_full(4, 1), 1u);
    // Columns without a bit are dropped.
    EXPECT_EQ(c.edit.bitModule[(int)'z'].numWords, 0);
}

TEST(EditMakeCore, CompactExampleFromTree) {
    Core c({"a", "b", "abc"});
    ASSERT_EQ(c.edit.make(&c.tree, nullptr, 0, 0, TeraEdit::COMPACT, &c.bulk, nullptr), 4);
    EXPECT_EQ(c.edit.numSections, 1);
    EXPECT_EQ(c.edit.numWords, 3);
    // Slots follow the tree's key order within a length.
    EXPECT_STREQ(reinterpret_cast<char*>(c.bulk.entryOrder[1]), "a");
    EXPECT_STREQ(reinterpret_cast<char*>(c.bulk.entryOrder[2]), "b");
    EXPECT_STREQ(reinterpret_cast<char*>(c.bulk.entryOrder[3]), "abc");
    EXPECT_EQ(c.edit.bitModule[(int)'b'].get_full(0, ~(VBit)0), (VBit)1 << 2);
    EXPECT_EQ(c.edit.bitModule[(int)'c'].get_full(2, ~(VBit)0), (VBit)1 << 3);
}

TEST(EditMakeCore, HistogramGrowsWithoutLosingCounts) {
    BulkArg bulk(2, TeraMap::get_ident_map(), 1);
    EXPECT_EQ(bulk.count("a"), 1);
    EXPECT_EQ(bulk.count("b"), 1);
    EXPECT_EQ(bulk.count("abcdefghij"), 10);
    EXPECT_GE(bulk.histoSize, 11);
    EXPECT_EQ(bulk.lenHisto[1], 2);
    EXPECT_EQ(bulk.lenHisto[10], 1);
    EXPECT_EQ(bulk.max_length(), 10);
}

TEST(EditMakeCore, AlternativesSetEveryMemberAtTheirPosition) {
    TeraEdit edit(TeraMap::get_ident_map(), nullptr);
    std::vector<int> sums = {0, 0, 1, 0, 0, 0};
    edit.maxLength = 2;
    ASSERT_EQ(edit.align_sums(sums.data(), 0, 0), 0);
    ASSERT_EQ(edit.fill_bits(std::vector<const Token*>(edit.numEntry, nullptr).data()), 0);
    const Token entry[] = {'x', TeraToken::ALT_START, 'a', 'b', TeraToken::ALT_STOP, 0};
    // Slot 64 is the first of length 2: its section starts at word 1.
    ASSERT_EQ(edit.enter(entry, 64), 0);
    EXPECT_EQ(edit.bitModule[(int)'x'].get_full(1, 1), 1u);
    EXPECT_EQ(edit.bitModule[(int)'a'].get_full(2, 1), 1u);
    EXPECT_EQ(edit.bitModule[(int)'b'].get_full(2, 1), 1u);
    EXPECT_EQ(edit.bitModule[(int)'a'].get_full(1, 1), 0u);
    const Token open[] = {'y', TeraToken::ALT_START, 'a', 0};
    EXPECT_EQ(edit.enter(open, 65), -1);
    EXPECT_EQ(edit.bitModule[(int)'y'].get_full(1, 2), 2u) << "what was set stays";
    edit.fileMapped = 1;
    EXPECT_EQ(edit.enter(entry, 66), -1);
    edit.fileMapped = 0;
}

// A slot keeps the key's token string and, as its text, the map's normal
// form of the key, with sets of alternatives read literally or not.
TEST(EditMakeCore, SlotKeepsTokensAndNormalFormOfItsKey) {
    tera_test::MapBuilder b;
    b.tokens("abc").pairs("ABC", "abc").maps("x", "ab").maps("\xC3\x9F", "cc").globs();
    const TeraMap* map = &b.build();
    const char* keys[] = {"abc", "A-b-C", "xB", ("\xC3\x9F" "a"), "a?c", "[ab]c", "Cx\xC3\x9F"};
    for (int no_alt : {1, 0}) {
        BulkArg bulk(4, map, no_alt);
        for (const char* k : keys) ASSERT_GT(bulk.count(k), 0) << k;
        ASSERT_EQ(bulk.alloc_strings(64), 0);
        for (const char* k : keys) {
            int slot = bulk.set_index(k);
            ASSERT_GE(slot, 0) << k;
            ZodAttach at;
            EXPECT_STREQ(bulk.origStrings[slot], map->normalize(k, no_alt != 0, &at)) << k;
            EXPECT_STREQ(reinterpret_cast<const char*>(bulk.entryOrder[slot]),
                         reinterpret_cast<const char*>(map->convert(k, no_alt != 0, &at)))
                << k;
        }
    }
}

// ---------------------------------------------------------------- from a reader

TEST(EditMake, EqualTextsMergeIntoOneSlot) {
    VectorReader reader({{"abc", 7}, {"abd", 8}, {"abc", 9}});
    TeraEdit edit(TeraMap::get_ident_map(), nullptr);
    ASSERT_EQ(edit.make(&reader, nullptr, 0, 0, TeraEdit::REVERSE, 0, ZodReporter::null(), nullptr), 128);
    EXPECT_TRUE(edit.editFeatures & TeraEdit::HAS_DATA);
    EXPECT_TRUE(edit.editFeatures & TeraEdit::HAS_STRINGS);
    expect_entries(edit, reader.data);
    ZodAttach at;
    EXPECT_STREQ(edit.get_string(9, &at), "abc");
}

struct LengthCase {
    int max_length;
    int expect_max;  // maxLength afterwards
    bool long_entered;
};

std::string length_name(const LengthCase& c) {
    return "max" + std::to_string(c.max_length) + (c.long_entered ? "_long_entered" : "_long_skipped");
}
void PrintTo(const LengthCase& c, std::ostream* os) { *os << length_name(c); }

class EditMakeLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(EditMakeLength, LimitSkipsLongerTexts) {
    const LengthCase& c = GetParam();
    VectorReader reader({{"abcdef", 1}, {"ab", 2}});
    TeraEdit edit(TeraMap::get_ident_map(), nullptr);
    ASSERT_GT(edit.make(&reader, nullptr, 0, 0, 0, c.max_length, ZodReporter::null(), nullptr), 0);
    EXPECT_EQ(edit.maxLength, c.expect_max);
    Lines expect = {{"ab", 2}};
    if (c.long_entered) expect.push_back({"abcdef", 1});
    expect_entries(edit, expect);
}

INSTANTIATE_TEST_SUITE_P(Limits, EditMakeLength,
                         ::testing::Values(LengthCase{5, 6, false}, LengthCase{0, 7, true}, LengthCase{6, 7, true}),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return length_name(info.param); });

struct OptionCase {
    const char* name;
    int filter;
    int options;
    int filterLog;
    int alignMode;
    bool strings;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class EditMakeOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(EditMakeOptions, FilterAndStringsFollowTheOptions) {
    const OptionCase& c = GetParam();
    Lines lines = generated_words(300, 6, 11);
    VectorReader reader(lines);
    TeraEdit edit(TeraMap::get_ident_map(), nullptr);
    ASSERT_GT(edit.make(&reader, nullptr, c.filter, 0, c.options, 0, ZodReporter::null(), nullptr), 0);
    EXPECT_EQ(edit.filterLog, c.filterLog);
    EXPECT_EQ(edit.alignMode, c.alignMode);
    EXPECT_EQ(edit.stringHandle != nullptr, c.strings);
    EXPECT_EQ(edit.sortedEntries != nullptr, c.strings);
    if (c.filterLog) {
        EXPECT_EQ(edit.numSections, 0);
        EXPECT_EQ(edit.bitModule, nullptr);
        ASSERT_NE(edit.filterEdit, nullptr);
    } else {
        EXPECT_EQ(edit.numSections, (int)((edit.numEntry + 63) / 64));
        EXPECT_NE(edit.bitModule, nullptr);
    }
    if (c.strings) expect_entries(edit, lines);
}

INSTANTIATE_TEST_SUITE_P(
    Options, EditMakeOptions,
    ::testing::Values(OptionCase{"default_filter", -1, TeraEdit::NO_STRINGS | TeraEdit::COMPACT, 3, 1, true},
                      OptionCase{"filter_1", 1, 0, 1, 1, true},
                      OptionCase{"filter_5", 5, 0, 5, 1, true},
                      OptionCase{"none_no_strings", 0, TeraEdit::NO_STRINGS, 0, 1, false},
                      OptionCase{"none_compact", 0, TeraEdit::COMPACT, 0, 0, true},
                      OptionCase{"alternatives_drop_filter", 3, TeraEdit::ALLOW_ALT, 0, 1, true}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// A block above 64 slots would cross a length class of the aligned layout.
TEST(EditMake, FilterAboveOneSectionIsRefused) {
    VectorReader reader({{"abc", 1}});
    TeraEdit edit(TeraMap::get_ident_map(), nullptr);
    EXPECT_EQ(edit.make(&reader, nullptr, 7, 0, 0, 0, ZodReporter::null(), nullptr), -1);
}

TEST(EditMake, CorruptedLineIsReportedAndSkipped) {
    VectorReader reader({{"abc", 1}, {"\x01" "BAD", 2}, {"", 3}, {"xyz", 4}});
    StringReporter rep;
    TeraEdit edit(TeraMap::get_ident_map(), nullptr);
    ASSERT_GT(edit.make(&reader, nullptr, 0, 0, 0, 0, &rep, nullptr), 0);
    EXPECT_NE(rep.out.find("Line 1 corrupted, skipping '\x01" "BAD'"), std::string::npos) << rep.out;
    expect_entries(edit, {{"abc", 1}, {"xyz", 4}});
}

TEST(EditMake, AliasStringsBecomeEntriesAndPairsLeadFromSourceToTarget) {
    VectorReader reader({{"street", 1}, {"road", 2}});
    VectorAliasReader aliases({{"street", "str", 10}, {nullptr, "ignored", 5}, {"avenue", "ave", 20}});
    TeraEdit edit(TeraMap::get_ident_map(), nullptr);
    ASSERT_GT(edit.make(&reader, nullptr, 0, 0, 0, 0, ZodReporter::null(), &aliases), 0);
    ASSERT_TRUE(edit.editFeatures & TeraEdit::HAS_ALIASES);
    ASSERT_NE(edit.aliasMap, nullptr);
    std::map<std::string, Large> slot;
    ZodAttach at;
    for (Large s = 0; s < edit.numEntry; ++s)
        if (const char* t = edit.get_entry(s, &at)) slot[t] = s;
    for (const char* t : {"street", "road", "str", "avenue", "ave"}) EXPECT_TRUE(slot.count(t)) << t;
    // The source of a pair without target is entered, but leads nowhere.
    ASSERT_TRUE(slot.count("ignored"));
    EXPECT_EQ(edit.aliasMap->get_aliases(slot["ignored"]).size(), 0);
    EXPECT_TRUE(ids_of(edit, slot["ave"]).empty());
    TeraAliasList from_str = edit.aliasMap->get_aliases(slot["str"]);
    ASSERT_EQ(from_str.size(), 1);
    EXPECT_EQ(from_str.begin()->ID, slot["street"]);
    EXPECT_EQ(from_str.begin()->penalty, 10);
    TeraAliasList from_ave = edit.aliasMap->get_aliases(slot["ave"]);
    ASSERT_EQ(from_ave.size(), 1);
    EXPECT_EQ(from_ave.begin()->ID, slot["avenue"]);
    EXPECT_EQ(edit.aliasMap->get_aliases(slot["street"]).size(), 0);
}

TEST(EditMake, PhoneticSubDictionaryLeadsFromCodesToMainSlots) {
    Lines lines = {{"meier", 1}, {"mayer", 2}, {"schmidt", 3}, {"schmitt", 4}, {"mueller", 5}};
    VectorReader reader(lines);
    PhoneTransform phone(PhoneTransform::ISO_VELPHONE);
    TeraEdit edit(TeraMap::get_ident_map(), &phone);
    ASSERT_TRUE(edit.editFeatures & TeraEdit::HAS_PHONETICS);
    ASSERT_GT(edit.make(&reader, nullptr, 0, 0, TeraEdit::NO_STRINGS, 0, ZodReporter::null(), nullptr), 0);
    // A phonetic transformation keeps the strings of an unfiltered build.
    EXPECT_NE(edit.stringHandle, nullptr);
    ASSERT_NE(edit.phoneEdit, nullptr);
    const TeraEdit& sub = *edit.phoneEdit;
    ASSERT_NE(sub.infoHandle, nullptr);
    ZodAttach at;
    int codes = 0;
    for (Large s = 0; s < sub.numEntry; ++s) {
        for (Large main_slot : ids_of(sub, s)) {
            const char* text = edit.get_entry(main_slot, &at);
            ASSERT_NE(text, nullptr);
            char* code = phone.code(text, &at);
            ASSERT_NE(code, nullptr);
            // The sub-dictionary keeps no strings of its own: compare the
            // slot's bits with the code through its columns.
            EXPECT_EQ(sub.is_equiv(code, s), 1) << text << " " << code;
            ++codes;
        }
    }
    EXPECT_EQ(codes, (int)lines.size());
}

// Mixed qualities of the phonetic pass (weight 50, default distance 30).
struct MixCase {
    int orig, phone, weight, expect;
};

TEST(EditMakePhonetic, MixingFigures) {
    for (const MixCase& c : {MixCase{200, -1, 50, 185}, MixCase{200, 255, 50, 240}, MixCase{255, 255, 50, 255},
                             MixCase{200, -1, 100, 200}})
        EXPECT_EQ(TeraEval::phone_eval(c.orig, c.phone, c.weight), c.expect)
            << c.orig << " " << c.phone << " " << c.weight;
}

// Every filter entry carries at least the tokens of each slot of its block:
// the clustering moved texts and token strings together and the filter was
// filled from the final order.
void expect_filter_covers_slots(const TeraEdit& edit) {
    const TeraFilter& f = *edit.filterEdit;
    ZodAttach at;
    int block = 1 << edit.filterLog;
    for (int l = 1; l < edit.maxLength; ++l) {
        for (int slot = edit.lengthSum[l - 1]; slot < edit.lengthSum[l]; ++slot) {
            const char* tokens = edit.stringHandle->get_line(slot, &at);
            if (!tokens || !*tokens) continue;
            int fe = f.lengthSum[l - 1] + (slot - edit.lengthSum[l - 1]) / block;
            int s = fe / 64;
            for (int p = 0; tokens[p]; ++p) {
                Token t = (Token)tokens[p];
                ASSERT_GT(f.bitModule[t].numWords, 0);
                EXPECT_TRUE(f.bitModule[t].get_full(f.sectionStart[s] + p, (VBit)1 << (fe % 64)))
                    << "slot " << slot << " pos " << p;
            }
        }
    }
}

class EditMakeThreads : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { ZodTracer::set("NUM_THREADS_EDIT_MAKE", 0); }
};

TEST_P(EditMakeThreads, ClusteringOnWorkersKeepsEveryEntryOnce) {
    ZodTracer::set("NUM_THREADS_EDIT_MAKE", GetParam());
    Lines lines = generated_words(3000, 9, 5, "abcdefgh");
    VectorReader reader(lines);
    TeraEdit edit(TeraMap::get_ident_map(), nullptr);
    ASSERT_GT(edit.make(&reader, nullptr, 2, 30, TeraEdit::REVERSE, 0, ZodReporter::null(), nullptr), 0);
    ASSERT_EQ(edit.filterLog, 2);
    expect_entries(edit, lines);
    expect_filter_covers_slots(edit);
}

INSTANTIATE_TEST_SUITE_P(Threads, EditMakeThreads, ::testing::Values(1, 2, 4, -1));

std::string saved_bytes(const TeraEdit& edit) {
    ZodFile counter;
    counter.scan();
    edit.save(&counter);
    std::string bytes((size_t)counter.get_pos(), '\0');
    ZodFile out;
    out.init_write(bytes.data(), (Huge)bytes.size());
    edit.save(&out);
    return bytes;
}

// Record ids within two errors of every query, from a dictionary read back
// from its saved bytes.
std::vector<std::set<Large>> recall_saved(const std::string& bytes, const std::vector<std::string>& queries) {
    ZodFile in;
    in.init_read(bytes.data(), (VInt)bytes.size());
    TeraEdit edit(TeraMap::get_ident_map(), nullptr);
    std::vector<std::set<Large>> out;
    if (edit.read(&in) < 0) return out;
    for (const std::string& q : queries) {
        TeraResult res(q.c_str(), 253, TeraResult::MAX_NUM_CANDS, 255, nullptr);
        edit.recall(&res, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0, TeraEval::NO_ALIAS, 100, ZodReporter::null());
        std::set<Large> ids;
        for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
            for (TeraCand* c = g->candList; c; c = c->nextCand) {
                const Large* arr = nullptr;
                int n = c->get(&arr);
                ids.insert(arr, arr + n);
            }
        out.push_back(ids);
    }
    return out;
}

// The clustering draws from the process-wide random source, so the layout
// of a filtered dictionary differs from build to build (and with several
// workers the draws interleave); what it answers does not: the saved and
// re-read dictionary of any worker count recalls what one worker's does.
TEST(EditMakeThreadsFile, SavedDictionaryRecallsAsOneWorkerBuild) {
    Lines lines = generated_words(6000, 12, 8, "abcdefghij");
    std::vector<std::string> queries;
    for (size_t i = 0; i < lines.size(); i += 97) {
        std::string q = lines[i].first;
        q[q.size() / 2] = 'a' + (char)(i % 10);
        queries.push_back(q);
    }
    std::vector<std::set<Large>> one;
    for (int threads : {1, 2, 3, 8, -1}) {
        ZodTracer::set("NUM_THREADS_EDIT_MAKE", threads);
        VectorReader reader(lines);
        TeraEdit edit(TeraMap::get_ident_map(), nullptr);
        int made = edit.make(&reader, nullptr, 2, 0, 0, 0, ZodReporter::null(), nullptr);
        ZodTracer::set("NUM_THREADS_EDIT_MAKE", 0);
        ASSERT_GT(made, 0) << threads;
        std::vector<std::set<Large>> got = recall_saved(saved_bytes(edit), queries);
        ASSERT_EQ(got.size(), queries.size()) << threads;
        if (threads == 1) {
            one = got;
            size_t hits = 0;
            for (const auto& ids : one) hits += ids.size();
            EXPECT_GT(hits, queries.size());
        } else {
            EXPECT_TRUE(got == one) << threads << " workers";
        }
    }
}

// Texts read literally are merged and ordered without the string tree,
// which aliases still need: a build with an empty alias list takes the tree
// and must lay out, cluster (same random draws) and fill exactly alike.
std::vector<std::vector<Bit>> column_words(const TeraModule* cols, int num_cols) {
    std::vector<std::vector<Bit>> out;
    for (int t = 0; cols && t < num_cols; ++t)
        out.emplace_back(cols[t].fullWords, cols[t].fullWords + cols[t].numWords);
    return out;
}

TEST(EditMake, ReadingWithoutTheTreeBuildsAsTheTree) {
    Lines lines = generated_words(4000, 14, 21, "abcdefghij");
    // Repeated texts (another record id) and, through the folding map, texts
    // that differ in case only.
    for (size_t i = 0; i < lines.size(); i += 7) lines.push_back({lines[i].first, (Large)(100000 + i)});
    for (size_t i = 3; i < 4000; i += 11) {
        std::string up = lines[i].first;
        up[0] = (char)toupper((unsigned char)up[0]);
        lines.push_back({up, (Large)(200000 + i)});
    }
    // Long texts that share their first eight letters, ordered by the rest.
    for (size_t i = 0; i < 300; ++i) lines.push_back({"hhhhhhhh" + lines[i].first, (Large)(300000 + i)});
    // Bytes the scanner reads (characters of several bytes, syntax characters).
    for (const char* t : {"caf\xC3\xA9", "stra\xC3\x9Fl", "a?c", "[ab]c", "x\xC3\x9Fy\xC3\xA9z"})
        lines.push_back({t, (Large)(400000 + lines.size())});
    lines.push_back({std::string(600, 'c'), 7});  // longer than one scan buffer
    for (const TeraMap* map : {TeraMap::get_ident_map(), TeraMap::get_nospace_map()}) {
        if (!map) continue;
        for (int filter : {0, 1, 3}) {
            std::unique_ptr<TeraEdit> built[2];
            for (int tree = 0; tree < 2; ++tree) {
                VectorReader reader(lines);
                VectorAliasReader none({});
                built[tree] = std::make_unique<TeraEdit>(map, nullptr);
                srand(5);
                ASSERT_GT(built[tree]->make(&reader, nullptr, filter, 0, 0, 0, ZodReporter::null(),
                                            tree ? &none : nullptr),
                          0);
            }
            const TeraEdit& a = *built[0];
            const TeraEdit& b = *built[1];
            SCOPED_TRACE(std::to_string(filter));
            ASSERT_EQ(a.numEntry, b.numEntry);
            ASSERT_EQ(a.maxLength, b.maxLength);
            EXPECT_TRUE(std::equal(a.lengthSum, a.lengthSum + a.maxLength, b.lengthSum));
            ZodAttach at;
            for (Large slot = 0; slot < a.numEntry; ++slot) {
                const char* ta = a.stringHandle ? a.stringHandle->get_line(slot, &at) : nullptr;
                const char* tb = b.stringHandle ? b.stringHandle->get_line(slot, &at) : nullptr;
                ASSERT_EQ(std::string(ta ? ta : ""), std::string(tb ? tb : "")) << slot;
                ASSERT_EQ(ids_of(a, slot), ids_of(b, slot)) << slot;
            }
            if (filter) {
                EXPECT_EQ(column_words(a.filterEdit->bitModule, a.filterEdit->numCols),
                          column_words(b.filterEdit->bitModule, b.filterEdit->numCols));
            } else {
                EXPECT_EQ(column_words(a.bitModule, a.numCols), column_words(b.bitModule, b.numCols));
            }
            if (a.sortedEntries && b.sortedEntries) {
                EXPECT_TRUE(std::equal(a.sortedEntries, a.sortedEntries + a.numEntry, b.sortedEntries));
            }
            expect_entries(a, lines);
        }
    }
}

// One worker reports its progress to the caller; several report to nobody.
TEST(EditMakeProgress, ReachesTheCallerOnlyFromOneWorker) {
    Lines lines = generated_words(200, 5, 12);
    for (int threads : {1, 2}) {
        ZodTracer::set("NUM_THREADS_EDIT_MAKE", threads);
        VectorReader reader(lines);
        StringReporter rep;
        TeraEdit edit(TeraMap::get_ident_map(), nullptr);
        ASSERT_GT(edit.make(&reader, nullptr, 2, 0, 0, 0, &rep, nullptr), 0);
        EXPECT_EQ(rep.out.find("Tera Cluster") != std::string::npos, threads == 1) << threads;
        expect_entries(edit, lines);
    }
    ZodTracer::set("NUM_THREADS_EDIT_MAKE", 0);
}

TEST(EditMake, DictionaryWordsFilteredAndPlain) {
    Lines lines = dictionary_words(40);
    if (lines.empty()) GTEST_SKIP() << "no word list";
    struct {
        int filter, options;
    } builds[] = {{0, 0}, {0, TeraEdit::COMPACT}, {3, 0}};
    for (const auto& b : builds) {
        VectorReader reader(lines);
        TeraEdit edit(TeraMap::get_ident_map(), nullptr);
        ASSERT_GT(edit.make(&reader, nullptr, b.filter, 0, b.options | TeraEdit::REVERSE, 0, ZodReporter::null(),
                            nullptr),
                  0);
        EXPECT_EQ(edit.alignMode, b.options & TeraEdit::COMPACT ? 0 : 1);
        expect_entries(edit, lines);
        if (b.filter) expect_filter_covers_slots(edit);
    }
}

// Blocks of 64 slots are beyond what the clustering serves: the refinement
// leaves them as they are on every worker count, every entry still in one
// slot of its class with its text beside it.
TEST(EditMakeCore, ClusteringDeclinesBlocksAboveThirtyTwoSlots) {
    for (int threads : {1, 2}) {
        TeraEdit edit(TeraMap::get_ident_map(), nullptr);
        Lines words = generated_words(100, 3, 31, "abcdefgh");
        std::vector<int> sums(8, 0);
        for (const auto& w : words) ++sums[w.first.size()];
        edit.maxLength = 3;
        ASSERT_EQ(edit.align_sums(sums.data(), 6, 0), 0);
        std::vector<std::string> texts(edit.numEntry);
        for (const auto& w : words) texts[sums[w.first.size()]++] = w.first;
        std::vector<const char*> entries(edit.numEntry, nullptr);
        std::vector<const Token*> tokens(edit.numEntry, nullptr);
        for (Large i = 0; i < edit.numEntry; ++i)
            if (!texts[i].empty()) {
                entries[i] = texts[i].c_str();
                tokens[i] = reinterpret_cast<const Token*>(texts[i].c_str());
            }
        ZodTracer::set("NUM_THREADS_EDIT_MAKE", threads);
        int rc = edit.filter_refine(entries.data(), tokens.data(), 0, TeraEdit::FULL_CLUSTER, ZodReporter::null());
        ZodTracer::set("NUM_THREADS_EDIT_MAKE", 0);
        EXPECT_EQ(rc, 0) << threads;
        std::multiset<std::string> before, after;
        for (Large i = 0; i < edit.numEntry; ++i) {
            if (!texts[i].empty()) before.insert(texts[i]);
            ASSERT_EQ(entries[i] == nullptr, tokens[i] == nullptr) << i;
            if (!entries[i]) continue;
            EXPECT_EQ((const void*)entries[i], (const void*)tokens[i]) << "text and tokens moved together";
            int len = (int)strlen(entries[i]);
            EXPECT_GE(i, (Large)edit.lengthSum[len - 1]);
            EXPECT_LT(i, (Large)edit.lengthSum[len]);
            after.insert(entries[i]);
        }
        EXPECT_EQ(before, after);
    }
}

}  // namespace
