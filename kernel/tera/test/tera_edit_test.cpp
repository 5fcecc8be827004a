// The edit-distance dictionary object: its "EDITC" file (mapped and copied,
// refused when truncated or corrupt), entry access by slot and record id,
// word-list output and the reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_filter.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_module.h"
#include "kernel/tera/tera_phone.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

using namespace tera_edit_test;

namespace {

std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + "edit_" + std::to_string(getpid()) + "_" + name;
}

std::vector<std::string> file_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
}

// The image of a dictionary as `ZodWrap::dump` writes it.
std::string image_of(const TeraEdit& edit) { return zod_test::wrap_image(edit); }

std::unique_ptr<TeraEdit> build(const Lines& lines, int filter, int options, TeraTransform* phone = nullptr,
                                 TeraAliasReader* aliases = nullptr) {
    VectorReader reader(lines);
    auto edit = std::make_unique<TeraEdit>(TeraMap::get_ident_map(), phone);
    EXPECT_GT(edit->make(&reader, nullptr, filter, 0, options, 0, ZodReporter::null(), aliases), 0);
    return edit;
}

// Everything a search reads is the same in both dictionaries.
void expect_same(const TeraEdit& a, const TeraEdit& b) {
    ASSERT_EQ(a.numEntry, b.numEntry);
    ASSERT_EQ(a.maxLength, b.maxLength);
    EXPECT_EQ(a.numCols, b.numCols);
    EXPECT_EQ(a.editFeatures, b.editFeatures);
    EXPECT_EQ(a.alignMode, b.alignMode);
    EXPECT_EQ(a.filterLog, b.filterLog);
    ASSERT_EQ(a.numSections, b.numSections);
    EXPECT_EQ(a.numWords, b.numWords);
    for (int l = 0; l < a.maxLength; ++l) EXPECT_EQ(a.lengthSum[l], b.lengthSum[l]);
    for (int s = 0; a.numSections && s <= a.numSections; ++s) EXPECT_EQ(a.sectionStart[s], b.sectionStart[s]);
    ZodAttach at;
    for (int t = 0; a.bitModule && t < a.numCols; ++t) {
        ASSERT_EQ(a.bitModule[t].numWords, b.bitModule[t].numWords) << t;
        if (a.numWords && a.bitModule[t].numWords) {
            const VBit* wa = a.bitModule[t].get(a.numWords, 0, &at);
            const VBit* wb = b.bitModule[t].get(b.numWords, 0, &at);
            for (int w = 0; w < a.numWords; ++w) ASSERT_EQ(wa[w], wb[w]) << t << " " << w;
        }
    }
    for (Large slot = 0; slot < a.numEntry; ++slot) {
        const char* ta = a.get_entry(slot, &at);
        const char* tb = b.get_entry(slot, &at);
        ASSERT_EQ(ta == nullptr, tb == nullptr) << slot;
        if (ta) {
            EXPECT_STREQ(ta, tb);
        }
        EXPECT_EQ(ids_of(a, slot), ids_of(b, slot)) << slot;
        if (a.sortedEntries) {
            EXPECT_EQ(a.sortedEntries[slot], b.sortedEntries[slot]);
        }
    }
    ASSERT_EQ(a.filterEdit == nullptr, b.filterEdit == nullptr);
    if (a.filterEdit) {
        EXPECT_EQ(a.filterEdit->numEntry, b.filterEdit->numEntry);
        EXPECT_EQ(a.filterEdit->numWords, b.filterEdit->numWords);
    }
    ASSERT_EQ(a.aliasMap == nullptr, b.aliasMap == nullptr);
    ASSERT_EQ(a.phoneEdit == nullptr, b.phoneEdit == nullptr);
    if (a.phoneEdit) expect_same(*a.phoneEdit, *b.phoneEdit);
}

// ---------------------------------------------------------------- file

TEST(EditFile, NoColumnsSavesMagicAndZero) {
    TeraEdit edit;
    std::string image = image_of(edit);
    ASSERT_EQ(image.size(), 12u);
    int words[3];
    memcpy(words, image.data(), 12);
    EXPECT_EQ(words[1], magic_number("EDITC"));
    EXPECT_EQ(words[2], 0);
    TeraEdit back;
    EXPECT_EQ(back.read_with_magic(image.data(), image.size()), 0);
    EXPECT_EQ(back.numEntry, 0u);
}

struct RoundCase {
    const char* name;
    int filter;
    int options;
    bool phonetic;
    bool aliases;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.name; }

class EditRoundTrip : public ::testing::TestWithParam<RoundCase> {};

TEST_P(EditRoundTrip, SavedAndReadMappedAndCopied) {
    const RoundCase& c = GetParam();
    Lines lines = generated_words(400, 7, 3);
    lines.push_back({lines[0].first, 999});  // a slot with two ids
    PhoneTransform phone(PhoneTransform::ISO_VELPHONE);
    VectorAliasReader aliases({{lines[1].first.c_str(), lines[2].first.c_str(), 7}});
    auto edit = build(lines, c.filter, c.options, c.phonetic ? &phone : nullptr, c.aliases ? &aliases : nullptr);
    if (c.options & TeraEdit::NO_STRINGS) {
        ASSERT_EQ(edit->stringHandle, nullptr);
    } else {
        expect_entries(*edit, lines);
    }
    std::string path = temp_path(c.name);
    ASSERT_GE(edit->dump(path.c_str()), 0);
    for (int mode : {ZodWrap::FROM_FILE, ZodWrap::FROM_MAP}) {
        TeraEdit back;
        ASSERT_EQ(back.load(path.c_str(), mode), (VInt)edit->numEntry) << mode;
        EXPECT_EQ(back.fileMapped, mode == ZodWrap::FROM_MAP ? 1 : 0);
        expect_same(*edit, back);
        if (back.stringHandle) expect_entries(back, lines);
        // Cleaning a mapped dictionary frees none of its arrays.
        back.clean();
        EXPECT_EQ(back.lengthSum, nullptr);
    }
    const char* type = nullptr;
    ZodFile file;
    ASSERT_EQ(file.prep(path.c_str(), nullptr), 0);
    ZodWrap* made = ZodWrap::factory(&file, &type);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(dynamic_cast<TeraEdit*>(made), nullptr);
    expect_same(*edit, *dynamic_cast<TeraEdit*>(made));
    delete made;
    unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EditRoundTrip,
    ::testing::Values(RoundCase{"aligned", 0, TeraEdit::REVERSE, false, false},
                      RoundCase{"compact", 0, TeraEdit::COMPACT | TeraEdit::REVERSE, false, true},
                      RoundCase{"no_strings", 0, TeraEdit::NO_STRINGS, false, false},
                      RoundCase{"filtered", 3, TeraEdit::REVERSE, false, true},
                      RoundCase{"filtered_1", 1, 0, false, false},
                      RoundCase{"phonetic", 0, TeraEdit::REVERSE, true, false},
                      RoundCase{"phonetic_filtered", 2, 0, true, true}),
    [](const ::testing::TestParamInfo<RoundCase>& info) { return std::string(info.param.name); });

// A build without entries under a length limit keeps empty length classes
// and no column with a bit; it reads back.
TEST(EditFile, DictionaryWithoutEntriesReadsBack) {
    for (int options : {0, (int)TeraEdit::COMPACT}) {
        VectorReader reader({});
        TeraEdit edit(TeraMap::get_ident_map(), nullptr);
        ASSERT_EQ(edit.make(&reader, nullptr, 0, 0, options, 5, ZodReporter::null(), nullptr),
                  options ? 1 : 64);
        EXPECT_EQ(edit.maxLength, 6);
        std::string image = image_of(edit);
        TeraEdit back;
        ASSERT_EQ(back.read_with_magic(image.data(), image.size()), (VInt)edit.numEntry);
        expect_same(edit, back);
    }
}

TEST(EditFile, PhoneticsWithoutDataKeepNoNestedBlock) {
    PhoneTransform phone(PhoneTransform::ISO_SOUNDEX);
    TeraEdit edit(TeraMap::get_ident_map(), &phone);
    ASSERT_EQ(edit.editFeatures, TeraEdit::HAS_PHONETICS);
    std::string image = image_of(edit);
    TeraEdit back;
    ASSERT_EQ(back.read_with_magic(image.data(), image.size()), 0);
    EXPECT_EQ(back.editFeatures, TeraEdit::HAS_PHONETICS);
    ASSERT_NE(back.phoneCoding, nullptr);
    EXPECT_EQ(back.phoneEdit, nullptr);
    ZodAttach at;
    EXPECT_STREQ(back.phoneCoding->code("Robert", &at), phone.code("Robert", &at));
}

// clean() keeps the feature bits; what is saved afterwards announces only
// the parts that exist, and a second build earns its bits anew.
TEST(EditFile, CleanedAndRebuiltDictionariesSaveWhatTheyHold) {
    auto edit = build(generated_words(50, 4, 13), 0, TeraEdit::REVERSE);
    edit->clean();
    EXPECT_TRUE(edit->editFeatures & TeraEdit::HAS_DATA);
    std::string image = image_of(*edit);
    TeraEdit back;
    ASSERT_EQ(back.read_with_magic(image.data(), image.size()), 0);
    EXPECT_EQ(back.editFeatures & (TeraEdit::HAS_DATA | TeraEdit::HAS_STRINGS), 0);
    Lines lines = {{"abc", 1}};
    VectorReader reader(lines);
    ASSERT_GT(edit->make(&reader, nullptr, 0, 0, TeraEdit::NO_STRINGS, 0, ZodReporter::null(), nullptr), 0);
    EXPECT_EQ(edit->editFeatures, TeraEdit::HAS_DATA);
    image = image_of(*edit);
    TeraEdit again;
    ASSERT_EQ(again.read_with_magic(image.data(), image.size()), (VInt)edit->numEntry);
    expect_same(*edit, again);
}

// A new configuration of a built dictionary drops what it held: its columns
// were made for the old map (ASan sees a leak or an overrun otherwise).
TEST(EditFile, InitDropsWhatWasBuiltForTheOldMap) {
    auto edit = build(generated_words(50, 4, 13), 0, TeraEdit::REVERSE);
    ASSERT_GT(edit->numEntry, 0);
    tera_test::MapBuilder small;
    small.tokens("abc");
    ASSERT_EQ(edit->init(&small.build(), nullptr), 0);
    EXPECT_EQ(edit->numEntry, 0);
    EXPECT_EQ(edit->bitModule, nullptr);
    ASSERT_EQ(edit->init(TeraMap::get_ident_map(), nullptr), 0);
    Lines lines = {{"abc", 1}};
    VectorReader reader(lines);
    EXPECT_GT(edit->make(&reader, nullptr, 0, 0, 0, 0, ZodReporter::null(), nullptr), 0);
}

TEST(EditFile, ReadingClearsWhatWasThere) {
    PhoneTransform phone(PhoneTransform::ISO_VELPHONE);
    auto edit = build(generated_words(100, 5, 4), 0, 0, &phone);
    auto plain = build({{"abc", 1}}, 0, 0);
    std::string image = image_of(*plain);
    ZodFile file;
    ASSERT_EQ(file.init_read(image.data(), (VInt)image.size()), 0);
    file.get_int();  // the version magic
    ASSERT_EQ(edit->read(&file), (VInt)plain->numEntry);
    EXPECT_EQ(edit->phoneCoding, nullptr);
    EXPECT_EQ(edit->phoneEdit, nullptr);
    expect_same(*plain, *edit);
}

// Failure lines of refused images go here instead of the default reporter.
struct CaptureReports {
    ZodReporter* old = ZodReporter::use_default();
    StringReporter sink;
    CaptureReports() { sink.set_as_default(); }
    ~CaptureReports() { old->set_as_default(); }
};

// Reads the image's first `size` bytes; the result of `read`.
VInt read_prefix(const std::string& image, size_t size, TeraEdit* into) {
    ZodFile file;
    file.init_read(image.data(), (VInt)size);
    file.get_int();  // the version magic
    return into->read(&file);
}

// Every prefix of an image is refused, the object left empty; the factory
// declines and hands back no object.
TEST(EditFile, TruncatedImagesAreRefused) {
    PhoneTransform phone(PhoneTransform::ISO_VELPHONE);
    VectorAliasReader aliases({{"abc", "abd", 3}});
    auto edit = build(generated_words(60, 5, 8), 2, 0, &phone, &aliases);
    std::string image = image_of(*edit);
    CaptureReports capture;
    for (size_t cut = 4; cut < image.size(); cut += 1 + cut / 64) {
        TeraEdit back;
        ASSERT_LT(read_prefix(image, cut, &back), 0) << cut;
        EXPECT_EQ(back.numEntry, 0u);
        EXPECT_EQ(back.lengthSum, nullptr);
        EXPECT_EQ(back.phoneCoding, nullptr);
        ZodFile again;
        again.init_read(image.data(), (VInt)cut);
        const char* type = nullptr;
        EXPECT_EQ(ZodWrap::factory(&again, &type), nullptr) << cut;
    }
    TeraEdit whole;
    EXPECT_EQ(read_prefix(image, image.size(), &whole), (VInt)edit->numEntry);
}

// One stored count changed at a time: each is checked against the data.
TEST(EditFile, CorruptCountsAreRefused) {
    auto edit = build(generated_words(200, 6, 9), 0, TeraEdit::REVERSE);
    std::string image = image_of(*edit);
    ZodFile probe;
    probe.init_read(image.data(), (VInt)image.size());
    probe.get_int();
    probe.get_int();
    probe.get_int();
    TeraMap map;
    ASSERT_EQ(map.read(&probe), 0);
    size_t counts = (size_t)probe.get_pos();  // maxLength follows the map
    size_t length_sum = (counts + 24 + 7) / 8 * 8;
    size_t section_start = (length_sum + 4 * edit->maxLength + 7) / 8 * 8;
    struct Patch {
        const char* what;
        size_t offset;
        int value;
    };
    const Patch patches[] = {
        {"numCols", 8, 300},
        {"numCols", 8, 17},
        {"maxLength", counts, 1 << 30},
        {"maxLength", counts, -3},
        {"numEntry", counts + 4, (int)edit->numEntry + 64},
        {"numSections", counts + 8, edit->numSections + 1},
        {"filterLog", counts + 12, 9},
        {"alignMode", counts + 16, 0},
        {"editFeatures", counts + 20, 1 << 12},
        {"lengthSum[1]", length_sum + 4, 1 << 28},
        {"lengthSum[0]", length_sum, 3},
        {"sectionStart[1]", section_start + 4, 1 << 28},
        {"sectionStart[last]", section_start + 4 * (size_t)edit->numSections, 2},
    };
    CaptureReports capture;
    for (const Patch& p : patches) {
        std::string bad = image;
        memcpy(bad.data() + p.offset, &p.value, 4);
        TeraEdit back;
        EXPECT_LT(read_prefix(bad, bad.size(), &back), 0) << p.what << " " << p.value;
        EXPECT_EQ(back.numEntry, 0u);
    }
    EXPECT_NE(capture.sink.out.find("ERROR in check_layout()"), std::string::npos) << capture.sink.out;
    TeraEdit good;
    EXPECT_EQ(read_prefix(image, image.size(), &good), (VInt)edit->numEntry);
}

// ---------------------------------------------------------------- access

TEST(EditAccess, ReservedAndOutOfRangeSlotsHaveNoText) {
    auto edit = build({{"abc", 1}, {"de", 2}}, 0, TeraEdit::REVERSE);
    ZodAttach at;
    EXPECT_EQ(edit->get_entry(0, &at), nullptr);
    EXPECT_EQ(edit->get_entry(edit->numEntry, &at), nullptr);
    EXPECT_EQ(edit->get_string(12345, &at), nullptr);
    EXPECT_STREQ(edit->get_string(2, &at), "de");
    GetString hook = edit->get_string_hook();
    Large slot = edit->lengthSum[1];  // the first slot of length 2
    EXPECT_STREQ(hook(slot, &at), "de");
    EXPECT_NE(edit->get_string_heap(), nullptr);
}

TEST(EditAccess, IsEquivComparesWholeEntries) {
    for (int options : {0, (int)TeraEdit::NO_STRINGS, TeraEdit::COMPACT | TeraEdit::NO_STRINGS}) {
        auto edit = build({{"abc", 1}, {"abd", 2}, {"ab", 3}}, 0, options);
        Large abc = 0;
        for (Large s = 0; s < edit->numEntry; ++s)
            if (ids_of(*edit, s) == std::vector<Large>{1}) abc = s;
        ASSERT_NE(abc, 0u);
        EXPECT_EQ(edit->is_equiv("abc", abc), 1) << options;
        EXPECT_EQ(edit->is_equiv("abd", abc), 0) << options;
        EXPECT_EQ(edit->is_equiv("ab", abc), 0) << options;
        EXPECT_EQ(edit->is_equiv("abcd", abc), 0) << options;
        EXPECT_EQ(edit->is_equiv(nullptr, abc), 0);
        EXPECT_EQ(edit->is_equiv("abc", edit->numEntry), 0);
    }
}

TEST(EditAccess, WordListModes) {
    auto edit = build({{"abc", 1}, {"abc", 2}, {"abc", 3}, {"xy", 4}}, 0, 0);
    std::string path = temp_path("modes");
    ASSERT_EQ(edit->write(path.c_str(), 0), 4);
    std::vector<std::string> lines = file_lines(path);
    std::multiset<std::string> got(lines.begin(), lines.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"00000001\tabc", "00000002\tabc", "00000003\tabc", "00000004\txy"}));
    ASSERT_EQ(edit->write(path.c_str(), 1), 2);
    lines = file_lines(path);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), (std::set<std::string>{"00000003\tabc", "00000001\txy"}));
    ASSERT_EQ(edit->write(path.c_str(), 2), 2);
    char expect[32];
    snprintf(expect, sizeof expect, "%08x\txy", (unsigned)edit->lengthSum[1]);
    lines = file_lines(path);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(expect)), lines.end());
    EXPECT_EQ(edit->write_phonetic(path.c_str(), 0), 0);
    EXPECT_EQ(edit->write_filter(path.c_str()), 0);
    unlink(path.c_str());
}

// A word list written and read back builds the same dictionary.
TEST(EditAccess, WordListRoundTrip) {
    Lines lines = dictionary_words(97);
    if (lines.empty()) lines = generated_words(500, 8, 21);
    auto edit = build(lines, 0, 0);
    std::string path = temp_path("roundtrip");
    ASSERT_EQ(edit->write(path.c_str(), 0), (int)lines.size());
    Lines back;
    for (const std::string& l : file_lines(path)) {
        size_t tab = l.find('\t');
        ASSERT_EQ(tab, 8u) << l;
        back.emplace_back(l.substr(9), (Large)strtoul(l.substr(0, 8).c_str(), nullptr, 16));
    }
    expect_entries(*edit, back);
    auto again = build(back, 0, 0);
    expect_same(*edit, *again);
    unlink(path.c_str());
}

// Texts whose UTF-8 takes three bytes per token: no line may be cut.
TEST(EditAccess, LongMultiByteEntriesAreWrittenWhole) {
    tera_test::MapBuilder builder;
    builder.tokens("ab\u20ac\u00e4");
    TeraMap& map = builder.build();
    std::string euro = "\u20ac";
    Lines lines;
    for (int n : {1, 5, 40, 200}) {
        std::string text;
        for (int i = 0; i < n; ++i) text += (i % 3 == 0 ? std::string("a") : euro);
        lines.emplace_back(text + "\u00e4", (Large)n);
    }
    VectorReader reader(lines);
    TeraEdit edit(&map, nullptr);
    ASSERT_GT(edit.make(&reader, nullptr, 0, 0, 0, 0, ZodReporter::null(), nullptr), 0);
    std::string path = temp_path("utf");
    ASSERT_EQ(edit.write(path.c_str(), 0), (int)lines.size());
    std::set<std::string> want, got;
    for (const auto& l : lines) {
        char id[16];
        snprintf(id, sizeof id, "%08x\t", (unsigned)l.second);
        want.insert(id + l.first);
    }
    for (const std::string& l : file_lines(path)) got.insert(l);
    EXPECT_EQ(got, want);
    unlink(path.c_str());
}

TEST(EditAccess, PrintOfAFilteredDictionary) {
    auto edit = build(generated_words(100, 5, 6), 2, 0);
    StringReporter rep;
    ASSERT_EQ(edit->print(&rep), 0);
    EXPECT_EQ(rep.out.rfind("EDIT STRUCTURE:\n", 0), 0u);
    size_t filtered = rep.out.find("filtered edit structure\n");
    ASSERT_NE(filtered, std::string::npos);
    EXPECT_NE(rep.out.find("FILTER STRUCTURE:\n", filtered), std::string::npos);
    EXPECT_NE(rep.out.find("NUM_MODULES\t256\n"), std::string::npos);
    StringReporter none;
    EXPECT_EQ(edit->stats(&none), 0);
    EXPECT_EQ(none.out, "");
}

TEST(EditAccess, PrintAndStatsOfColumns) {
    PhoneTransform phone(PhoneTransform::ISO_VELPHONE);
    auto edit = build({{"ab", 1}, {"abc", 2}, {"b", 3}}, 0, 0, &phone);
    StringReporter rep;
    ASSERT_EQ(edit->print(&rep), 0);
    EXPECT_NE(rep.out.find("LENGTH 1\t64\nLENGTH 2\t64\nLENGTH 3\t64\n"), std::string::npos) << rep.out;
    EXPECT_NE(rep.out.find("MODULE_LENGTH\t7\n"), std::string::npos);
    EXPECT_NE(rep.out.find("COMPRESSED\t0\n"), std::string::npos);
    EXPECT_NE(rep.out.find("PHONETIC "), std::string::npos);
    StringReporter st;
    ASSERT_EQ(edit->stats(&st), 0);
    // Token 'b' is in all three entries: three bits in three words.
    EXPECT_NE(st.out.find("Token statistics(sorted by frequency)\n"), std::string::npos);
    EXPECT_NE(st.out.find("TOKEN:255\tBITS:     3\t"), std::string::npos) << st.out;
    EXPECT_NE(st.out.find("COVERAGE: 100.0%\n"), std::string::npos);
    EXPECT_NE(st.out.find("Original size:     14336\n"), std::string::npos);
}

// ---------------------------------------------------------------- recall on built layouts

struct ModeCase {
    TeraEval::Mode mode;
    int compact_rc;
    bool message;
};

// The compact layout refuses the modes whose kernels need one length per
// section, with the message, and serves the others.
TEST(EditRecallLayout, CompactRefusals) {
    auto compact = build({{"abc", 1}, {"abd", 2}, {"xy", 3}}, 0, TeraEdit::COMPACT);
    auto aligned = build({{"abc", 1}, {"abd", 2}, {"xy", 3}}, 0, 0);
    const ModeCase cases[] = {
        {TeraEval::COVER, TeraEdit::UNALIGED_MODEL, true}, {TeraEval::CLOSE, TeraEdit::UNALIGED_MODEL, true},
        {TeraEval::BACK, TeraEdit::UNALIGED_MODEL, true},  {TeraEval::MID, TeraEdit::UNALIGED_MODEL, true},
        {TeraEval::EXACT, 0, false},                        {TeraEval::LEVENSHTEIN, 0, false},
    };
    for (const ModeCase& c : cases) {
        StringReporter rep;
        TeraResult result("abc", 0, 10, 255, nullptr);
        EXPECT_EQ(compact->recall(&result, c.mode, TeraEval::SHORT, 0, 0, 0, 100, &rep), c.compact_rc) << c.mode;
        EXPECT_EQ(rep.out == "Unaligned edit structure doesn't work properly with some modes\n", c.message)
            << c.mode << " " << rep.out;
        TeraResult other("abc", 0, 10, 255, nullptr);
        EXPECT_NE(aligned->recall(&other, c.mode, TeraEval::SHORT, 0, 0, 0, 100, ZodReporter::null()),
                  TeraEdit::UNALIGED_MODEL);
    }
}

// Every entry of a built or read dictionary is found by an exact recall.
TEST(EditRecallLayout, EveryEntryFoundExactly) {
    Lines lines = generated_words(150, 6, 17);
    for (int filter : {0, 2}) {
        for (int options : {0, (int)TeraEdit::COMPACT}) {
            auto edit = build(lines, filter, options | TeraEdit::REVERSE);
            std::string image = image_of(*edit);
            TeraEdit back;
            ASSERT_EQ(back.read_with_magic(image.data(), image.size()), (VInt)edit->numEntry);
            for (const TeraEdit* e : {(const TeraEdit*)edit.get(), (const TeraEdit*)&back}) {
                for (const auto& l : lines) {
                    TeraResult result(l.first.c_str(), 0, 10, 255, nullptr);
                    ASSERT_EQ(e->recall(&result, TeraEval::EXACT, TeraEval::SHORT, 0, 0, 0, 100,
                                        ZodReporter::null()),
                              0);
                    TeraCand* cand = result.get_best_cand();
                    ASSERT_NE(cand, nullptr) << l.first << " filter " << filter;
                    EXPECT_STREQ(cand->repString, l.first.c_str());
                }
            }
        }
    }
}

// Seeds of the fuzz target, written by this library: run with
// ZANDREL_WRITE_SEEDS=<corpus directory>.
TEST(EditFuzzSeeds, Write) {
    const char* dir = getenv("ZANDREL_WRITE_SEEDS");
    if (!dir) GTEST_SKIP() << "set ZANDREL_WRITE_SEEDS to write the seeds";
    PhoneTransform phone(PhoneTransform::ISO_VELPHONE);
    VectorAliasReader aliases({{"abc", "abd", 3}});
    struct Seed {
        const char* name;
        std::unique_ptr<TeraEdit> edit;
    };
    Seed seeds[] = {
        {"empty.bin", std::make_unique<TeraEdit>()},
        {"aligned.bin", build(generated_words(40, 5, 1), 0, TeraEdit::REVERSE)},
        {"compact.bin", build(generated_words(40, 5, 2), 0, TeraEdit::COMPACT)},
        {"filtered.bin", build(generated_words(60, 5, 3), 2, TeraEdit::REVERSE, nullptr, &aliases)},
        {"phonetic.bin", build(generated_words(30, 4, 4), 0, TeraEdit::REVERSE, &phone)},
        {"unbuilt_phonetic.bin", std::make_unique<TeraEdit>(TeraMap::get_ident_map(), &phone)},
    };
    for (const Seed& s : seeds) {
        std::string image = image_of(*s.edit);
        std::string path = std::string(dir) + "/" + s.name;
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr) << path;
        fwrite(image.data(), 1, image.size(), out);
        fclose(out);
    }
}

}  // namespace
