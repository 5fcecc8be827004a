// The multi-word build: every record decodes to its line and every hit list
// equals a map model word -> records, over generated and dictionary word
// lists and every build option; interval lists of the presort, skip words,
// phrases, added separators, duplicates, fast lists, the spooling source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_build.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_words_reader.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

using zod_test::TempDir;
typedef std::vector<std::string> Lines;

class Quiet : public ZodReporter {
public:
    int report_func(const char* text) override {
        out += text;
        return 0;
    }
    int event_func(const char* text, const char*) override {
        out += text;
        return 0;
    }
    std::string out;
};

struct Spec {
    int options = TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO;
    const char* addSep = nullptr;
    int minAddLen = 0;
    int intervals = 50;
    int freqLimit = 0;
    const char* skipFile = nullptr;
    const char* exportFile = nullptr;
    const char* aliasFile = nullptr;
};

const TeraMap* test_map() { return TeraMap::get_nospace_map(); }

// Writes the lines with infos 1, 2, ... (or `infos`) as a word-list file.
std::string write_list(TempDir* dir, const Lines& lines, const std::vector<Large>& infos = {}) {
    std::string path = dir->next_file(".txt");
    std::ofstream out(path);
    for (size_t i = 0; i < lines.size(); ++i) {
        char info[16];
        snprintf(info, sizeof info, "%08x", i < infos.size() ? infos[i] : (unsigned)(i + 1));
        out << info << '\t' << lines[i] << '\n';
    }
    return path;
}

std::unique_ptr<TeraMulti> build(const Lines& lines, const Spec& spec, Quiet* rep = nullptr,
                                 const std::vector<Large>& infos = {}) {
    TempDir dir;
    std::string path = write_list(&dir, lines, infos);
    auto multi = std::make_unique<TeraMulti>(test_map(), ' ', nullptr, (spec.options & TeraMulti::USE_AUTO) ? 1 : 0);
    Quiet quiet;
    int rc = multi->make(path.c_str(), test_map(), ' ', -1, 0, spec.options, spec.addSep, spec.minAddLen,
                         spec.intervals, spec.freqLimit, spec.aliasFile, spec.skipFile, spec.exportFile,
                         rep ? rep : &quiet, 0);
    EXPECT_EQ(rc, 0) << (rep ? rep : &quiet)->out.substr(0, 2000);
    return rc == 0 ? std::move(multi) : nullptr;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line + " ") {
        if (c == ' ') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

std::string normalised(const std::string& line) {
    std::string out;
    for (const std::string& w : split(line)) out += " " + w;
    return out;
}

std::set<Large> list_records(const Large* values, Large num) {
    std::set<Large> out;
    if (num > 0 && values[0] == 0) {
        for (Large i = 1; i + 1 < num; i += 2)
            for (Large r = values[i]; r < values[i + 1]; ++r) out.insert(r);
    } else {
        out.insert(values, values + num);
    }
    return out;
}

std::string word_text(const TeraMulti& m, Large w) {
    ZodAttach at;
    const char* s = m.stringArray.get_line(w, &at);
    return s ? s : "";
}

int number_of(const TeraMulti& m, const std::string& w) {
    Large n = m.stringArray.search(w.c_str(), 0, 0);
    return n == 0xFFFFFFFFU ? -1 : (int)n;
}

// Record numbers of the lines (info i + 1 unless given), through the reverse info.
std::vector<Large> records_of(const TeraMulti& m, size_t n, const std::vector<Large>& infos = {}) {
    std::vector<Large> out;
    for (size_t i = 0; i < n; ++i) out.push_back(m.infoHandle->get_index(i < infos.size() ? infos[i] : (Large)i + 1));
    return out;
}

// Every record decodes to its line's words.
void expect_decodes(const TeraMulti& m, const Lines& lines, const std::vector<Large>& records) {
    std::vector<char> buf((size_t)m.get_max_line() + 2);
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_NE(records[i], ZodIdMap::NONE) << lines[i];
        ASSERT_GE(m.decode_record(records[i], buf.data(), 0), 0) << lines[i];
        EXPECT_EQ(std::string(buf.data()), normalised(lines[i])) << "line " << i;
    }
}

// The model: word text -> records holding it (variants for repeats, parts of
// added separators).
std::map<std::string, std::set<Large>> model_hits(const TeraMulti& m, const Lines& lines,
                                                  const std::vector<Large>& records) {
    std::map<std::string, std::set<Large>> hits;
    ZodAttach at;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::set<std::string> own;
        for (const std::string& w : split(lines[i])) {
            std::string t = w;
            while (own.count(t)) t = m.alt_word(t.c_str(), &at);
            own.insert(t);
            hits[t].insert(records[i]);
            if (m.addLen > 0) {
                int np = 0;
                char** parts = tera_partition(w.c_str(), &np, const_cast<Token*>(m.addMap), m.addLen, 0, &at);
                for (int p = 0; p < np; ++p) hits[parts[p]].insert(records[i]);
            }
        }
    }
    return hits;
}

void expect_hits(const TeraMulti& m, const Lines& lines, const std::vector<Large>& records,
                 const std::set<std::string>& skip = {}) {
    auto model = model_hits(m, lines, records);
    for (Large w = 1; w < (Large)m.numWords; ++w) {
        const Large* values = nullptr;
        Large num = m.singleInfo->get_array(w, &values);
        std::string text = word_text(m, w);
        if (skip.count(text)) {
            ASSERT_EQ(num, 1u) << text;
            EXPECT_EQ(values[0], 0u) << text;
            continue;
        }
        EXPECT_EQ(list_records(values, num), model[text]) << "word '" << text << "'";
        if (num > 0 && values[0] == 0) {
            // Interval lists: ascending, non-overlapping pairs.
            for (Large i = 1; i + 1 < num; i += 2) {
                EXPECT_LT(values[i], values[i + 1]);
                if (i + 2 < num) {
                    EXPECT_LT(values[i + 1], values[i + 2]);
                }
            }
        }
    }
    const Large* values = nullptr;
    ASSERT_EQ(m.singleInfo->get_array(0, &values), 3u);
    EXPECT_EQ(values[1], 1u);
    EXPECT_EQ(values[2], 0xFFFFFFFFU);
}

Lines generated_records(int num, unsigned seed, int vocabulary) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    const char* alpha = "abcdefgh";
    for (int i = 0; i < vocabulary; ++i) {
        std::string w;
        int len = 1 + (int)(rng() % 6);
        for (int k = 0; k < len; ++k) w += alpha[rng() % 8];
        words.push_back(w);
    }
    Lines out;
    for (int i = 0; i < num; ++i) {
        int n = 1 + (int)(rng() % 6);
        std::string line;
        for (int k = 0; k < n; ++k) {
            // Zipf-like: low indexes far more often.
            size_t idx = (size_t)(rng() % vocabulary) * (rng() % 4 == 0 ? 1 : 0) + rng() % 8;
            line += (k ? " " : "") + words[idx % words.size()];
        }
        out.push_back(line);
    }
    return out;
}

Lines dictionary_records(size_t max_lines) {
    std::ifstream in("/usr/share/dict/american-english");
    Lines words;
    for (std::string w; std::getline(in, w);)
        if (!w.empty() && w.find(' ') == std::string::npos) words.push_back(w);
    Lines out;
    std::mt19937 rng(7);
    for (size_t i = 0; i + 3 < words.size() && out.size() < max_lines; i += 3) {
        std::string line = words[i] + " " + words[i + 1];
        if (rng() % 3 == 0) line += " " + words[rng() % 50];  // shared frequent words
        if (rng() % 5 == 0) line += " " + words[i];           // a repeat
        out.push_back(line);
    }
    return out;
}

// ---------------------------------------------------------------- basics

TEST(TeraMultiBuild, OneRecord) {
    auto m = build({"alpha beta"}, Spec{});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->numRecords, 2u);
    EXPECT_EQ(m->numStart, 1);
    EXPECT_EQ(m->compHeap[0], 1);
    EXPECT_EQ(m->numWords, 3);
    EXPECT_EQ(m->maxWords, 2);
    EXPECT_EQ(m->maxLine, 11);
    expect_decodes(*m, {"alpha beta"}, records_of(*m, 1));
    EXPECT_EQ(m->tokenLengths[1], (uint16_t)(test_map()->tok_len("alpha", true) + test_map()->tok_len("beta", true)));
}

TEST(TeraMultiBuild, EmptyInput) {
    for (int lookup : {0, (int)TeraMulti::USE_AUTO}) {
        Spec spec;
        spec.options |= lookup | TeraMulti::FAST_SINGLE;
        auto m = build({}, spec);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->numRecords, 1u);
        EXPECT_EQ(m->numWords, 1);
        EXPECT_EQ(m->compHeap[0], 1);
    }
}

TEST(TeraMultiBuild, WithoutMakeInfoDropsFastSingle) {
    Spec spec;
    spec.options = TeraMulti::FAST_SINGLE;
    auto m = build({"a b", "c d"}, spec);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->optionFlags & TeraMulti::FAST_SINGLE, 0);
    EXPECT_EQ(m->infoHandle, nullptr);
    EXPECT_EQ(m->fastSingle, nullptr);
    std::vector<char> buf((size_t)m->get_max_line() + 2);
    std::set<std::string> decoded;
    for (Large r = 1; r < m->numRecords; ++r) {
        ASSERT_GE(m->decode_record(r, buf.data(), 0), 0);
        decoded.insert(buf.data());
    }
    EXPECT_EQ(decoded, (std::set<std::string>{" a b", " c d"}));
}

TEST(TeraMultiBuild, RepeatedWordGoesToItsVariant) {
    Lines lines = {"a b a", "a c", "x a a a"};
    auto m = build(lines, Spec{});
    ASSERT_TRUE(m);
    auto recs = records_of(*m, lines.size());
    expect_decodes(*m, lines, recs);
    expect_hits(*m, lines, recs);
    ZodAttach at;
    int variant = number_of(*m, m->alt_word("a", &at));
    ASSERT_GT(variant, 0);
    EXPECT_EQ(m->maxWords, 4);
}

// Table of the interval pass: presorted words (interval mark) and plain
// words over given record contents.
TEST(TeraMultiBuild, IntervalPassTable) {
    struct Case {
        std::vector<std::vector<int>> records;  // word numbers of records 1..n
        bool optimize;
        std::vector<Large> want;                // word 1's finished list
    } cases[] = {
        {{{1}, {1}, {1}}, false, {0, 1, 4}},
        {{{1}, {1}, {2}, {2}, {1}}, false, {0, 1, 3, 5, 6}},
        {{{1}, {1}, {2}, {2}, {1}}, true, {1, 2, 5}},
        {{{2}, {1, 1}, {1}, {2}}, false, {0, 2, 4}},
        {{{2}, {1, 1}, {1}, {2}}, true, {2, 3}},
    };
    for (const Case& c : cases) {
        TeraMulti m;
        m.numWords = 3;
        m.numRecords = (Large)c.records.size() + 1;
        m.optionFlags = c.optimize ? TeraMulti::OPTIMIZE_HITS : 0;
        Quiet quiet;
        MultiBuilder b(&m, nullptr, &quiet);
        b.wordLists.assign(3, nullptr);
        b.wordLists[1] = b.hitBulk.get(1);
        b.wordLists[1]->array[0] = 0;  // presorted: interval mark
        b.hitStamp.assign(3, 0);
        b.openInterval.assign(3, 0);
        DynStack<int> cur(4);
        Large n = 1;
        for (const auto& rec : c.records) {
            cur.clear();
            for (int w : rec) cur.push(w);
            ASSERT_EQ(b.add_hits(n++, &cur), 0);
        }
        for (int p : b.prevOpen) b.hitBulk.inc(b.wordLists[(size_t)p], n);
        ASSERT_EQ(b.finish_lists(), 0);
        std::vector<Large> got(b.wordLists[1]->begin(), b.wordLists[1]->end());
        EXPECT_EQ(got, c.want);
    }
}

TEST(TeraMultiBuild, EditFilterTable) {
    struct Case {
        int filter;
        VInt entries;
        int want;
    } cases[] = {{-1, 2000000, 2}, {-1, 2000001, 3}, {-5, 10, 2}, {0, 3000000, 0}, {4, 10, 4}};
    for (const Case& c : cases) EXPECT_EQ(MultiBuilder::edit_filter(c.filter, c.entries), c.want) << c.entries;
}

TEST(TeraMultiBuild, StatisticsOfRepeatedWords) {
    TempDir dir;
    std::string path = write_list(&dir, {"a b a"});
    FileWordsReader reader(path.c_str());
    TeraMulti m(test_map(), ' ', nullptr, 0);
    m.sepChar = ' ';
    Quiet quiet;
    MultiBuilder b(&m, &reader, &quiet);
    b.create_trees();
    ASSERT_EQ(b.collect_stats(), 1);
    ZodBulk::List** a = b.wordSet.search("a");
    ZodBulk::List** bb = b.wordSet.search("b");
    ASSERT_TRUE(a && *a && bb && *bb);
    EXPECT_EQ((*a)->array[0], 2u);  // occurrences
    EXPECT_EQ((*a)->array[1], 1u);  // records
    EXPECT_EQ((*bb)->array[0], 1u);
    EXPECT_EQ((*bb)->array[1], 1u);
    ZodAttach at;
    ZodBulk::List** variant = b.wordSet.search(m.alt_word("a", &at));
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(*variant, nullptr);  // entered without counts
    EXPECT_EQ(b.total, 2);
    EXPECT_EQ(b.sizeStat.numInserts, 1);
    EXPECT_EQ(b.sizeStat.stat(), 1);
    EXPECT_EQ(m.maxWords, 3);
}

// A word in more than 4 records gets its own code; in 4, the escape.
TEST(TeraMultiBuild, RareWordsTakeTheEscape) {
    Lines lines;
    for (int i = 0; i < 5; ++i) lines.push_back("five x" + std::to_string(i));
    for (int i = 0; i < 4; ++i) lines.push_back("four y" + std::to_string(i));
    auto m = build(lines, Spec{});
    ASSERT_TRUE(m);
    MultiCoding coding(&m->stringArray, &m->wordComp, m->offsetBits);
    EXPECT_GT(coding.codeLengths[number_of(*m, "five")], 0);
    EXPECT_EQ(coding.codeLengths[number_of(*m, "four")], 0);
    EXPECT_GT(coding.rareLength, 0);
    EXPECT_EQ(m->offsetBits, 10);
}

// The presort gathers the records of the most frequent word into one run:
// its hit list is a single interval.
TEST(TeraMultiBuild, PresortGathersFrequentWords) {
    Lines lines;
    for (int i = 0; i < 40; ++i) lines.push_back((i % 3 == 0 ? "the w" : "x w") + std::to_string(i));
    Spec spec;
    spec.intervals = 100;
    auto m = build(lines, spec);
    ASSERT_TRUE(m);
    const Large* values = nullptr;
    Large num = m->singleInfo->get_array((Large)number_of(*m, "the"), &values);
    ASSERT_EQ(num, 3u);
    EXPECT_EQ(values[0], 0u);
    EXPECT_EQ(values[2] - values[1], 14u);
    num = m->singleInfo->get_array((Large)number_of(*m, "x"), &values);
    ASSERT_EQ(num, 3u);
    EXPECT_EQ(values[2] - values[1], 26u);
    // Without presorted words every list is plain.
    spec.intervals = 0;
    auto plain = build(lines, spec);
    ASSERT_TRUE(plain);
    num = plain->singleInfo->get_array((Large)number_of(*plain, "the"), &values);
    EXPECT_EQ(num, 14u);
}

// ---------------------------------------------------------------- comparative

struct Variant {
    const char* name;
    int options;
    const char* addSep;
};

const Variant kVariants[] = {
    {"plain", TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO, nullptr},
    {"uniquify", TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::UNIQUIFY, nullptr},
    {"fast", TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::FAST_SINGLE, nullptr},
    {"optimize", TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::OPTIMIZE_HITS, nullptr},
    {"auto", TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::USE_AUTO, nullptr},
    {"addsep", TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO, "-"},
};

void check_variant(const Lines& raw, const Variant& v, int intervals) {
    Lines lines = raw;
    // Unique lines keep one record per line, so infos map back one to one.
    if (v.options & TeraMulti::UNIQUIFY) {
        std::set<std::string> seen;
        Lines unique;
        for (const auto& l : lines)
            if (seen.insert(normalised(l)).second) unique.push_back(l);
        lines = unique;
    }
    Spec spec;
    spec.options = v.options;
    spec.addSep = v.addSep;
    spec.minAddLen = 1;
    spec.intervals = intervals;
    spec.freqLimit = 100;
    auto m = build(lines, spec);
    ASSERT_TRUE(m) << v.name;
    auto recs = records_of(*m, lines.size());
    expect_decodes(*m, lines, recs);
    expect_hits(*m, lines, recs);
    if (v.options & TeraMulti::FAST_SINGLE) {
        auto model = model_hits(*m, lines, recs);
        for (Large w = 1; w < (Large)m->numWords; ++w) {
            const Large* values = nullptr;
            Large num = m->fastSingle->get_array(w, &values);
            std::set<Large> want;
            for (Large r : model[word_text(*m, w)]) {
                const Large* infos = nullptr;
                Large k = m->infoHandle->get_array(r, &infos);
                want.insert(infos, infos + k);
            }
            EXPECT_EQ(std::set<Large>(values, values + num), want) << word_text(*m, w);
        }
    }
}

TEST(TeraMultiBuildCompare, GeneratedRecordsEveryVariant) {
    Lines lines = generated_records(600, 11, 60);
    for (const Variant& v : kVariants)
        for (int intervals : {0, 30, 100}) {
            SCOPED_TRACE(std::string(v.name) + " intervals " + std::to_string(intervals));
            check_variant(lines, v, intervals);
        }
}

TEST(TeraMultiBuildCompare, DictionaryRecordsEveryVariant) {
    Lines lines = dictionary_records(6000);
    if (lines.size() < 100) GTEST_SKIP() << "no word list at /usr/share/dict/american-english";
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        check_variant(lines, v, 60);
    }
}

// ---------------------------------------------------------------- skip words

TEST(TeraMultiBuildSkip, FrequentWordsAndSkipFile) {
    TempDir dir;
    std::string skip_file = dir.file("skip.txt");
    zod_test::spit(skip_file, "rare\n\n");
    std::string export_file = dir.file("export.txt");
    Lines lines;
    for (int i = 0; i < 10; ++i) lines.push_back("the w" + std::to_string(i) + (i < 6 ? " of" : "") + (i == 3 ? " rare" : ""));
    Spec spec;
    spec.freqLimit = 50;
    spec.skipFile = skip_file.c_str();
    spec.exportFile = export_file.c_str();
    auto m = build(lines, spec);
    ASSERT_TRUE(m);
    auto recs = records_of(*m, lines.size());
    expect_decodes(*m, lines, recs);
    expect_hits(*m, lines, recs, {"the", "of", "rare"});
    EXPECT_EQ(zod_test::slurp(export_file), "the\nof\n");
}

TEST(TeraMultiBuildSkip, LimitsWithoutSkipWords) {
    Lines lines;
    for (int i = 0; i < 10; ++i) lines.push_back("the w" + std::to_string(i));
    for (int limit : {0, 100}) {
        Spec spec;
        spec.freqLimit = limit;
        auto m = build(lines, spec);
        ASSERT_TRUE(m);
        auto recs = records_of(*m, lines.size());
        expect_hits(*m, lines, recs);
    }
}

TEST(TeraMultiBuildSkip, PhrasesJoinSkipWordAndNeighbour) {
    ZodTracer::set("ADD_SKIPWORD_PHRASES", 1);
    Lines lines;
    for (int i = 0; i < 8; ++i) lines.push_back("the shop" + std::to_string(i));
    lines.push_back("shop the");
    lines.push_back("the");
    Spec spec;
    spec.freqLimit = 50;
    auto m = build(lines, spec);
    ZodTracer::set("ADD_SKIPWORD_PHRASES", 0);
    ASSERT_TRUE(m);
    auto recs = records_of(*m, lines.size());
    expect_decodes(*m, lines, recs);
    int phrase = number_of(*m, "the shop0");
    ASSERT_GT(phrase, 0);
    const Large* values = nullptr;
    Large num = m->singleInfo->get_array((Large)phrase, &values);
    EXPECT_EQ(list_records(values, num), std::set<Large>{recs[0]});
    int back = number_of(*m, "shop the");
    ASSERT_GT(back, 0);
    num = m->singleInfo->get_array((Large)back, &values);
    EXPECT_EQ(list_records(values, num), std::set<Large>{recs[8]});
}

// ---------------------------------------------------------------- duplicates, aliases

TEST(TeraMultiBuild, UniquifyKeepsInfosInInputOrder) {
    Lines lines = {"main street", "other road", "main  street", "main street"};
    Spec spec;
    spec.options = TeraMulti::MAKE_INFO | TeraMulti::UNIQUIFY;
    auto m = build(lines, spec, nullptr, {30, 40, 10, 20});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->numRecords, 3u);
    bool found = false;
    for (Large r = 1; r < m->numRecords; ++r) {
        const Large* infos = nullptr;
        Large k = m->infoHandle->get_array(r, &infos);
        if (k == 3) {
            found = true;
            EXPECT_EQ(std::vector<Large>(infos, infos + k), (std::vector<Large>{30, 10, 20}));
        }
    }
    EXPECT_TRUE(found);
}

TEST(TeraMultiBuild, MultiWordAliasMakesScanner) {
    TempDir dir;
    std::string alias = dir.file("alias.txt");
    zod_test::spit(alias, "new york\tnyc\n");
    Lines lines = {"shop new york east", "nyc bar", "york road"};
    Spec spec;
    spec.aliasFile = alias.c_str();
    for (int lookup : {0, (int)TeraMulti::USE_AUTO}) {
        SCOPED_TRACE(lookup ? "automaton" : "edit");
        spec.options = TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | lookup;
        auto m = build(lines, spec);
        ASSERT_TRUE(m);
        EXPECT_NE(m->optionFlags & TeraMulti::HAS_MULTI_SCAN, 0);
        ASSERT_NE(m->multiScan, nullptr);
        auto recs = records_of(*m, lines.size());
        expect_decodes(*m, lines, recs);
        int phrase = number_of(*m, "new york");
        ASSERT_GT(phrase, 0);
        const Large* values = nullptr;
        Large num = m->singleInfo->get_array((Large)phrase, &values);
        EXPECT_EQ(list_records(values, num), std::set<Large>{recs[0]});
    }

    std::string plain = dir.file("plain.txt");
    zod_test::spit(plain, "nyc\tnewyork\n");
    spec.aliasFile = plain.c_str();
    auto n = build(lines, spec);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->optionFlags & TeraMulti::HAS_MULTI_SCAN, 0);
    EXPECT_EQ(n->multiScan, nullptr);
}

TEST(TeraMultiBuild, MergeEntriesAddsWordsAcrossSeparators) {
    Lines lines = {"ice cream", "icecream shop", "hot dog"};
    for (int lookup : {0, (int)TeraMulti::USE_AUTO}) {
        SCOPED_TRACE(lookup ? "automaton" : "edit with speed-up automaton");
        Spec spec;
        spec.options |= TeraMulti::MERGE_ENTRIES | lookup;
        auto m = build(lines, spec);
        ASSERT_TRUE(m);
        auto recs = records_of(*m, lines.size());
        expect_decodes(*m, lines, recs);
        int merged = number_of(*m, "icecream");
        ASSERT_GT(merged, 0);
        const Large* values = nullptr;
        Large num = m->singleInfo->get_array((Large)merged, &values);
        EXPECT_EQ(list_records(values, num), (std::set<Large>{recs[0], recs[1]}));
    }
}

// Records of more than 256 words keep the first 256; codes above 254 bytes
// take the three-byte header.
TEST(TeraMultiBuild, LongRecordsKeep256Words) {
    std::string longest;
    std::string kept;
    for (int i = 0; i < 300; ++i) {
        std::string w = "w" + std::to_string(i * 7919 % 100003);
        longest += (i ? " " : "") + w;
        if (i < TeraMulti::MAX_SPLIT_WORDS) kept += " " + w;
    }
    Lines lines = {"short one", longest, "short two"};
    auto m = build(lines, Spec{});
    ASSERT_TRUE(m);
    auto recs = records_of(*m, lines.size());
    std::vector<char> buf((size_t)m->get_max_line() + 2);
    ASSERT_GT(m->decode_record(recs[1], buf.data(), 0), 0);
    EXPECT_EQ(std::string(buf.data()), kept);
    EXPECT_EQ(m->maxWords, TeraMulti::MAX_SPLIT_WORDS);
    // The long record's header is 0 and a 16-bit length.
    const uint8_t* code = m->get_comp_record(recs[1]);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code[-3], 0);
    EXPECT_GT((code[-2] << 8) | code[-1], 258);
    expect_decodes(*m, {lines[0], lines[2]}, {recs[0], recs[2]});
}

// ---------------------------------------------------------------- sources

class LinesReader : public TeraReader {
public:
    explicit LinesReader(const Lines& l) : lines(l) {}
    int get_line(const char** string, Large* info, VInt* line_num) override {
        if (pos >= lines.size()) return 0;
        *string = lines[pos].c_str();
        *info = (Large)pos + 1;
        *line_num = (VInt)pos++;
        return 1;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
    Lines lines;
    size_t pos = 0;
};

TEST(TeraMultiBuild, SpoolingSourceBuildsTheSameIndex) {
    Lines lines = generated_records(300, 5, 40);
    TempDir dir;
    std::string spool = dir.file("spool.bin");
    LinesReader source(lines);
    TeraMulti m(test_map(), ' ', nullptr, 0);
    Quiet quiet;
    {
        ReaderWordsReader reader(&source, spool.c_str());
        ASSERT_EQ(m.make_reader(&reader, test_map(), ' ', -1, 0, TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO, nullptr,
                                0, 50, 0, nullptr, nullptr, nullptr, &quiet, 0),
                  0)
            << quiet.out;
    }
    EXPECT_FALSE(std::ifstream(spool).good());
    auto recs = records_of(m, lines.size());
    expect_decodes(m, lines, recs);
    expect_hits(m, lines, recs);
    auto f = build(lines, Spec{});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->compSize, m.compSize);
    EXPECT_EQ(0, memcmp(f->compHeap, m.compHeap, (size_t)m.compSize));
}

// Counts how the build reads its source.
class CountingReader : public WordsReader {
public:
    explicit CountingReader(const char* path) : inner(path) {}
    int get_line(char** line, Large* info, ZodAttach* at) override {
        int rc = inner.get_line(line, info, at);
        if (rc >= 0) ++sequential;
        return rc;
    }
    int get_line(char** line, Large* info, ZodAttach* at, Huge offset) override {
        ++positional;
        if (!mapped) ++unmappedReads;
        return inner.get_line(line, info, at, offset);
    }
    Huge get_pos() override { return inner.get_pos(); }
    int rewind() override {
        ++rewinds;
        return inner.rewind();
    }
    int prep() override { return inner.prep(); }
    int close() override { return inner.close(); }
    int map(ZodReporter* rep) override {
        int rc = inner.map(rep);
        mapped = rc == 0;
        return rc;
    }
    FileWordsReader inner;
    int sequential = 0;
    int positional = 0;
    int rewinds = 0;
    int unmappedReads = 0;
    bool mapped = false;
};

// Two sequential passes (three with phrases) and one positional pass over
// the mapped source, one read per distinct record.
TEST(TeraMultiBuild, PassesOverTheSource) {
    Lines lines = generated_records(150, 9, 20);
    lines.push_back(lines[0]);
    TempDir dir;
    std::string path = write_list(&dir, lines);
    for (int phrases : {0, 1}) {
        ZodTracer::set("ADD_SKIPWORD_PHRASES", phrases);
        CountingReader reader(path.c_str());
        TeraMulti m(test_map(), ' ', nullptr, 0);
        Quiet quiet;
        ASSERT_EQ(m.make_reader(&reader, test_map(), ' ', -1, 0, TeraMulti::MAKE_INFO | TeraMulti::UNIQUIFY, nullptr, 0,
                                50, 50, nullptr, nullptr, nullptr, &quiet, 0),
                  0);
        ZodTracer::set("ADD_SKIPWORD_PHRASES", 0);
        EXPECT_EQ(reader.sequential, (2 + phrases) * (int)lines.size());
        EXPECT_EQ(reader.positional, (int)m.numRecords - 1);
        EXPECT_LT(reader.positional, (int)lines.size());  // the copy is not read again
        EXPECT_TRUE(reader.mapped);
        EXPECT_EQ(reader.unmappedReads, 0);
    }
}

TEST(TeraMultiBuild, MissingFileFails) {
    TempDir dir;
    TeraMulti m(test_map(), ' ', nullptr, 0);
    Quiet quiet;
    zod_test::ScopedCollect collect;
    EXPECT_EQ(m.make(dir.file("absent").c_str(), test_map(), ' ', -1, 0, TeraMulti::MAKE_INFO, nullptr, 0, 50, 0,
                     nullptr, nullptr, nullptr, &quiet, 0),
              -1);
}

// Save, read: the read index (copied or mapped) decodes alike and saves the
// same bytes.
void save_read_save(int lookup_option) {
    Lines lines = generated_records(200, 3, 30);
    Spec spec;
    spec.options |= TeraMulti::FAST_SINGLE | lookup_option;
    spec.freqLimit = 100;
    auto m = build(lines, spec);
    ASSERT_TRUE(m);
    TempDir dir;
    std::string a = dir.file("a.bin");
    ASSERT_GE(m->dump(a.c_str(), nullptr), 0);
    std::string first = zod_test::slurp(a);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "mapped" : "copied");
        TeraMulti r;
        ASSERT_GE(r.load(a.c_str(), mode, nullptr), 0);
        auto recs = records_of(r, lines.size());
        expect_decodes(r, lines, recs);
        expect_hits(r, lines, recs);
        std::string b = dir.next_file(".bin");
        ASSERT_GE(r.dump(b.c_str(), nullptr), 0);
        std::string second = zod_test::slurp(b);
        size_t common = std::min(first.size(), second.size());
        size_t diff = std::mismatch(first.begin(), first.begin() + common, second.begin()).first - first.begin();
        EXPECT_EQ(first.size(), second.size()) << "first difference at byte " << diff;
        EXPECT_EQ(diff, first.size()) << "first difference at byte " << diff;
    }
}

TEST(TeraMultiBuild, SaveReadSaveAutomaton) { save_read_save(TeraMulti::USE_AUTO); }

TEST(TeraMultiBuild, SaveReadSaveEdit) { save_read_save(0); }

}  // namespace
