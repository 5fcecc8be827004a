// Word-list file tools: random words, mixed lines and word extraction, with
// every output written into a temporary directory of the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_wordlist_tools.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"

namespace {

std::string slurp_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l))
        out.push_back(l);
    return out;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path) { return ZodFile::exists(path.c_str()) != 0; }

TEST(WordListRandom, TwoTokenSet) {
    zod_test::TempDir dir;
    std::string path = dir.file("random.tera");
    const int n = 3000;
    int total = tera_random_file(path.c_str(), n, 17, 2, 4, "AB");
    std::vector<std::string> lines = lines_of(slurp_file(path));
    ASSERT_EQ((int)lines.size(), n);
    long sum = 0, a = 0, chars = 0;
    for (int i = 0; i < n; ++i) {
        char head[16];
        snprintf(head, sizeof head, "%08x\t", (unsigned)i);
        ASSERT_EQ(lines[i].substr(0, 9), head);
        std::string w = lines[i].substr(9);
        ASSERT_TRUE(w.size() == 2 || w.size() == 3) << w;
        ASSERT_EQ(w.find_first_not_of("AB"), std::string::npos);
        sum += (long)w.size();
        for (char c : w)
            a += c == 'A';
        chars += (long)w.size();
    }
    EXPECT_EQ(total, sum);
    // A weighs 500 of 833 (0.600); the bounds are many deviations wide.
    double share = (double)a / (double)chars;
    EXPECT_GT(share, 0.56);
    EXPECT_LT(share, 0.64);
}

TEST(WordListRandom, SeedRepeatsWithoutTouchingTheHostGenerator) {
    zod_test::TempDir dir;
    std::string p1 = dir.file("1"), p2 = dir.file("2");
    srand(777);
    int expect_next = rand();
    srand(777);
    int t1 = tera_random_file(p1.c_str(), 50, 5, 1, 8, "A-Z");
    EXPECT_EQ(rand(), expect_next);
    int t2 = tera_random_file(p2.c_str(), 50, 5, 1, 8, "A-Z");
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(slurp_file(p1), slurp_file(p2));

    // The draws are those srand(seed) and tera_rand would give.
    srand(5);
    int len = 1 + (int)tera_rand(7);
    std::string first = lines_of(slurp_file(p1)).at(0).substr(9);
    EXPECT_EQ((int)first.size(), len);
}

TEST(WordListRandom, EdgeAndRefusedArguments) {
    zod_test::TempDir dir;
    std::string empty = dir.file("empty");
    EXPECT_EQ(tera_random_file(empty.c_str(), 0, 1, 2, 4, "AB"), 0);
    EXPECT_TRUE(exists(empty));
    EXPECT_EQ(slurp_file(empty), "");

    // Lengths from 0: empty words give no line, every line is an entry.
    std::string zero = dir.file("zero");
    int total = tera_random_file(zero.c_str(), 400, 3, 0, 2, "xy");
    std::vector<std::string> lines = lines_of(slurp_file(zero));
    EXPECT_LT(lines.size(), 400u);
    EXPECT_EQ((int)lines.size(), total);
    for (const std::string& l : lines)
        EXPECT_EQ(l.size(), 10u) << l;

    zod_test::ScopedCollect quiet;
    struct Bad {
        int num, min, max;
        const char* set;
    } bad[] = {{5, 3, 3, "AB"}, {5, 4, 3, "AB"}, {5, -1, 3, "AB"}, {-1, 1, 3, "AB"},
               {5, 1, 300, "AB"}, {5, 1, 3, ""}, {5, 1, 3, nullptr}};
    for (const Bad& b : bad) {
        std::string p = dir.next_file(".bad");
        EXPECT_EQ(tera_random_file(p.c_str(), b.num, 1, b.min, b.max, b.set), -1)
            << b.min << " " << b.max;
        EXPECT_FALSE(exists(p));
    }
    EXPECT_EQ(tera_random_file((dir.path() + "/no/such/dir").c_str(), 3, 1, 1, 3, "AB"), -1);
}

// The byte pairs (blank before the first byte) of every field of a template.
std::set<std::pair<unsigned char, unsigned char>> pairs_of(const std::vector<std::string>& fields) {
    std::set<std::pair<unsigned char, unsigned char>> pairs;
    for (const std::string& f : fields) {
        unsigned char prev = ' ';
        for (unsigned char c : f) {
            pairs.insert({prev, c});
            prev = c;
        }
    }
    return pairs;
}

TEST(WordListTemplate, WordsFollowTheTemplateStatistics) {
    zod_test::TempDir dir;
    std::string templ = dir.file("template.txt");
    // Fields split at TAB, CR and LF; empty fields count for nothing.
    write_file(templ, "anna\tbob\r\notto\t\tada\n\nbo\xC3\xA4r\r\n");
    const std::vector<std::string> fields = {"anna", "bob", "otto", "ada", "bo\xC3\xA4r"};
    std::set<size_t> lengths;
    for (const std::string& f : fields)
        lengths.insert(f.size());
    auto pairs = pairs_of(fields);
    std::set<unsigned char> followed;
    for (const auto& p : pairs)
        followed.insert(p.first);

    std::string out = dir.file("out.tera");
    const int n = 500;
    int64_t total = tera_template_file(templ.c_str(), out.c_str(), n, 42);
    std::vector<std::string> lines = lines_of(slurp_file(out));
    ASSERT_EQ((int)lines.size(), n);
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        char head[16];
        snprintf(head, sizeof head, "%08x\t", (unsigned)i);
        ASSERT_EQ(lines[i].substr(0, 9), head);
        std::string w = lines[i].substr(9);
        ASSERT_FALSE(w.empty());
        EXPECT_TRUE(lengths.count(w.size())) << w;
        // Each byte follows its predecessor as somewhere in the template; a
        // byte never followed by another continues as after a blank.
        unsigned char prev = ' ';
        for (unsigned char c : w) {
            unsigned char from = followed.count(prev) ? prev : (unsigned char)' ';
            EXPECT_TRUE(pairs.count({from, c})) << w;
            prev = c;
        }
        sum += (int64_t)w.size();
    }
    EXPECT_EQ(total, sum);

    // The same seed gives the same file.
    std::string again = dir.file("again.tera");
    EXPECT_EQ(tera_template_file(templ.c_str(), again.c_str(), n, 42), total);
    EXPECT_EQ(slurp_file(again), slurp_file(out));
}

TEST(WordListTemplate, EdgeAndRefusedArguments) {
    zod_test::TempDir dir;
    std::string templ = dir.file("template.txt");
    write_file(templ, "word\n");
    std::string empty = dir.file("empty.tera");
    EXPECT_EQ(tera_template_file(templ.c_str(), empty.c_str(), 0, 1), 0);
    EXPECT_TRUE(exists(empty));
    EXPECT_EQ(slurp_file(empty), "");
    // One field only: every word is that field.
    std::string one = dir.file("one.tera");
    EXPECT_EQ(tera_template_file(templ.c_str(), one.c_str(), 3, 1), 12);
    EXPECT_EQ(slurp_file(one), "00000000\tword\n00000001\tword\n00000002\tword\n");
    // A long line is read in pieces of 254 characters.
    std::string longer = dir.file("long.txt");
    write_file(longer, std::string(300, 'x') + "\n");
    std::string pieces = dir.file("pieces.tera");
    ASSERT_GT(tera_template_file(longer.c_str(), pieces.c_str(), 20, 3), 0);
    for (const std::string& l : lines_of(slurp_file(pieces))) {
        std::string w = l.substr(9);
        EXPECT_TRUE(w.size() == 46 || w.size() == 246) << w.size();  // 254 cut by the line buffer
    }

    zod_test::ScopedDefault quiet;
    ZodReporter::clear_default();
    std::string blank = dir.file("blank.txt");
    write_file(blank, "\t\r\n\n");
    std::string out = dir.file("out.tera");
    EXPECT_EQ(tera_template_file(blank.c_str(), out.c_str(), 5, 1), -1);
    EXPECT_EQ(tera_template_file(dir.file("missing").c_str(), out.c_str(), 5, 1), -1);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(tera_template_file(templ.c_str(), out.c_str(), -1, 1), -1);
    EXPECT_EQ(tera_template_file(templ.c_str(), (dir.path() + "/no/such/dir").c_str(), 3, 1), -1);
}

TEST(WordListMix, RankWeights) {
    zod_test::TempDir dir;
    std::string f1 = dir.file("f1"), f2 = dir.file("f2"), out = dir.file("out");
    write_file(f1, "x\n\nx\ny\n");
    write_file(f2, "z\n");
    ASSERT_EQ(tera_mix_files(f1.c_str(), f2.c_str(), out.c_str(), 4000, 9), 0);
    std::vector<std::string> lines = lines_of(slurp_file(out));
    ASSERT_EQ(lines.size(), 4000u);
    int x = 0;
    for (const std::string& l : lines) {
        ASSERT_TRUE(l == "x z" || l == "y z") << l;
        x += l == "x z";
    }
    // x weighs 90,909 + 83,333 of 251,165 (0.694).
    EXPECT_GT(x, 2600);
    EXPECT_LT(x, 2950);

    // Seed 0 draws from the host's generator.
    srand(31);
    ASSERT_EQ(tera_mix_files(f1.c_str(), f2.c_str(), out.c_str(), 20, 0), 0);
    std::string a = slurp_file(out);
    srand(31);
    ASSERT_EQ(tera_mix_files(f1.c_str(), f2.c_str(), out.c_str(), 20, 0), 0);
    EXPECT_EQ(slurp_file(out), a);

    ASSERT_EQ(tera_mix_files(f1.c_str(), f2.c_str(), out.c_str(), 0, 9), 0);
    EXPECT_EQ(slurp_file(out), "");
}

TEST(WordListMix, Failures) {
    zod_test::TempDir dir;
    std::string f1 = dir.file("f1"), blank = dir.file("blank"), out = dir.file("out");
    write_file(f1, "a\tb\n");
    write_file(blank, "\n\n");
    EXPECT_EQ(tera_mix_files(f1.c_str(), blank.c_str(), out.c_str(), 3, 1), -1);
    EXPECT_FALSE(exists(out));
    EXPECT_THROW(tera_mix_files(f1.c_str(), dir.file("missing").c_str(), out.c_str(), 3, 1),
                 ZodException);
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(tera_mix_files(f1.c_str(), f1.c_str(), out.c_str(), -1, 1), -1);
    EXPECT_EQ(tera_mix_files(f1.c_str(), f1.c_str(), (dir.path() + "/no/x").c_str(), 1, 1), -1);
    // Whole lines, TABs included, are mixed.
    ASSERT_EQ(tera_mix_files(f1.c_str(), f1.c_str(), out.c_str(), 1, 1), 0);
    EXPECT_EQ(slurp_file(out), "a\tb a\tb\n");
}

struct Extracted {
    int rc;
    std::string out;
    std::string index;
};

Extracted extract(const std::string& text, const char* skip, int bi_word, const char* lead) {
    std::string copy = text;
    FILE* in = fmemopen(copy.data(), copy.size(), "rb");
    FILE* out = tmpfile();
    FILE* index = tmpfile();
    Extracted e;
    e.rc = tera_extract_words(in, out, index, skip, bi_word, lead, nullptr);
    auto read_all = [](FILE* f) {
        std::string s;
        rewind(f);
        int c;
        while ((c = fgetc(f)) != EOF)
            s += (char)c;
        fclose(f);
        return s;
    };
    e.out = read_all(out);
    e.index = read_all(index);
    fclose(in);
    return e;
}

TEST(WordListExtract, WorkedCases) {
    struct Case {
        const char* text;
        int bi_word;
        const char* lead;
        int rc;
        const char* out;
        const char* index;
    } cases[] = {
        {"the quick brown fox\n", 0, "", 2, "00000001\tquick\n00000001\tbrown\n",
         " \nthe quick brown fox\n"},
        {"12 ab cdef\n", 0, "", 2, "00000001\t12 ab\n00000001\tcdef\n", " \n12 ab cdef\n"},
        {"12 ab cdef\n", 1, "", 2, "00000001\t12 ab\n00000001\tab cdef\n00000001\tcdef\n",
         " \n12 ab cdef\n"},
        // Comments and empty lines do not count; infos follow counted lines.
        {"# note\n\n\r\nalpha x beta\r\n3rd st\n", 0, "", 3,
         "00000001\talpha\n00000001\tbeta\n00000002\t3rd st\n", " \nalpha x beta\r\n3rd st\n"},
        // A single-character word breaks a pair; 0 is no number.
        {"7 a bb 0 cc\n", 0, "", 2, "", " \n7 a bb 0 cc\n"},
        {"L:#x alpha\nother words\nL:gamma\n", 0, "L:", 3,
         "00000001\talpha\n00000002\tgamma\n", " \n*x alpha\ngamma\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Extracted e = extract(c.text, nullptr, c.bi_word, c.lead);
        EXPECT_EQ(e.rc, c.rc);
        EXPECT_EQ(e.out, c.out);
        EXPECT_EQ(e.index, c.index);
    }
}

TEST(WordListExtract, SkipListAndLongLines) {
    zod_test::TempDir dir;
    std::string skip = dir.file("skip");
    write_file(skip, "# comment\nquick\r\n\r\nfox\n");
    Extracted e = extract("the quick brown fox\nquick quick jumps\n", skip.c_str(), 1, nullptr);
    EXPECT_EQ(e.rc, 3);
    EXPECT_EQ(e.out, "00000001\tbrown\n00000002\tjumps\n");

    // A missing skip list is reported and the words are kept.
    zod_test::ScopedCollect quiet;
    e = extract("the quick fox\n", dir.file("missing").c_str(), 0, "");
    EXPECT_EQ(e.out, "00000001\tquick\n");
    EXPECT_EQ(quiet.collect.errors(), 1);

    // A line longer than the read buffer counts as several, and the index
    // keeps one line per info.
    std::string longline(5000, 'w');
    e = extract(longline + "\nlast\n", nullptr, 0, "");
    EXPECT_EQ(e.rc, 4);
    std::vector<std::string> idx = lines_of(e.index);
    ASSERT_EQ(idx.size(), 4u);
    EXPECT_EQ(idx[3], "last");
    std::vector<std::string> out = lines_of(e.out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].size(), 255u);  // cut at the entry buffer
    EXPECT_EQ(out[2], "00000003\tlast");

    EXPECT_EQ(tera_extract_words(nullptr, stdout, stdout, nullptr, 0, "", nullptr), -1);
}

}  // namespace
