// Approximate grep: the search against a plain edit-distance table over
// generated lines, the printed form, and the byte values and lengths that
// must not end or spoil a search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_agrep.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

struct Hit {
    int line;
    int pos;
    int score;
    bool operator==(const Hit& o) const { return line == o.line && pos == o.pos && score == o.score; }
};

std::ostream& operator<<(std::ostream& os, const Hit& h) {
    return os << "{" << h.line << "," << h.pos << "," << h.score << "}";
}

// Every match the search gives over `text`, with the threshold raised to
// each reported score as tgrep raises it.
std::vector<Hit> search(const std::string& pattern, const std::string& text, int minimum, int trans) {
    std::vector<Hit> hits;
    FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    if (text.empty())
        in = tmpfile();
    TGrep grep(pattern.c_str(), in, minimum);
    EXPECT_TRUE(grep.ready());
    int min = minimum;
    int s;
    while ((s = grep.get(min, trans)) > 0) {
        hits.push_back({grep.lineNum, grep.streamPos, s});
        EXPECT_EQ(grep.hitSum + 1, s);
        min = s;
    }
    EXPECT_EQ(s, 0);
    fclose(in);
    return hits;
}

// The same search by a plain table: per byte the score is the pattern length
// less the edit distance of the best stretch of the line ending there (a
// transposition counting as the neighbour match the search widens by, the
// previous pattern byte seen since the last report or line start).
std::vector<Hit> reference(const std::string& pattern, const std::string& text, int minimum, int trans) {
    std::vector<Hit> hits;
    const int q = (int)pattern.size();
    int min = minimum;
    int line = 1;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string l = text.substr(at, end - at);
        at = end;
        std::vector<int> col(q + 1);
        for (int i = 0; i <= q; ++i)
            col[i] = i;
        bool rose = false;
        int kbyte = -1;
        for (size_t j = 1; j <= l.size(); ++j) {
            int b = (unsigned char)l[j - 1];
            std::vector<int> nc(q + 1);
            nc[0] = 0;
            for (int i = 1; i <= q; ++i) {
                bool m = (unsigned char)pattern[i - 1] == b;
                if (trans && !m && i >= 2)
                    m = (unsigned char)pattern[i - 2] == b && (unsigned char)pattern[i - 1] == kbyte;
                nc[i] = std::min({col[i] + 1, nc[i - 1] + 1, col[i - 1] + (m ? 0 : 1)});
            }
            if (pattern.find((char)b) != std::string::npos)
                kbyte = b;
            int before = q - col[q], now = q - nc[q];
            col = nc;
            bool reported = false;
            if (now > before) {
                rose = true;
            } else if (now < before && rose && before >= min) {
                hits.push_back({line, (int)j, before});
                min = before;
                rose = false;
                kbyte = -1;
                reported = true;
            }
            if (j == l.size() && !reported && rose && now >= min) {
                hits.push_back({line, (int)j, now});
                min = now;
            }
        }
        ++line;
    }
    return hits;
}

TEST(Agrep, GeneratedLinesAgainstPlainTable) {
    std::mt19937 gen(20240611);
    for (int round = 0; round < 600; ++round) {
        int q = 1 + (int)(gen() % 6);
        std::string pattern;
        for (int i = 0; i < q; ++i)
            pattern += (char)('a' + gen() % 3);
        std::string text;
        int lines = 1 + (int)(gen() % 5);
        for (int k = 0; k < lines; ++k) {
            int n = (int)(gen() % 16);
            for (int i = 0; i < n; ++i)
                text += (char)('a' + gen() % 4);
            if (k + 1 < lines || gen() % 2)
                text += '\n';
        }
        int minimum = (int)(gen() % (unsigned)(q + 1));
        int trans = (int)(gen() % 2);
        SCOPED_TRACE(pattern + " | " + text + " | " + std::to_string(minimum) + " " + std::to_string(trans));
        EXPECT_EQ(search(pattern, text, minimum, trans), reference(pattern, text, minimum, trans));
    }
}

// With k errors allowed (minimum = length - k) a one-line text is reported
// exactly when some stretch of it is within k edits, the last report
// carrying the best score.
TEST(Agrep, SameErrorCountAsPlainDistance) {
    std::mt19937 gen(99);
    for (int round = 0; round < 800; ++round) {
        int q = 2 + (int)(gen() % 6);
        std::string pattern, line;
        for (int i = 0; i < q; ++i)
            pattern += (char)('a' + gen() % 3);
        int n = (int)(gen() % 20);
        for (int i = 0; i < n; ++i)
            line += (char)('a' + gen() % 4);
        line += '\n';
        int k = (int)(gen() % (unsigned)q);
        // Smallest distance of the pattern to any stretch of the line.
        std::vector<int> col(q + 1);
        for (int i = 0; i <= q; ++i)
            col[i] = i;
        int best = q;
        for (char c : line) {
            std::vector<int> nc(q + 1, 0);
            for (int i = 1; i <= q; ++i)
                nc[i] = std::min({col[i] + 1, nc[i - 1] + 1, col[i - 1] + (pattern[i - 1] == c ? 0 : 1)});
            col = nc;
            best = std::min(best, col[q]);
        }
        SCOPED_TRACE(pattern + " | " + line + " | " + std::to_string(k));
        std::vector<Hit> hits = search(pattern, line, q - k, 0);
        EXPECT_EQ(!hits.empty(), best <= k);
        if (!hits.empty()) {
            EXPECT_EQ(hits.back().score, q - best);
        }
    }
}

TEST(Agrep, WorkedCases) {
    // Each report raises the threshold: the exact match ends weaker ones.
    EXPECT_EQ(search("abc", "abx\nabc\nabd\nabc\n", 2, 0),
              (std::vector<Hit>{{1, 4, 2}, {2, 4, 3}, {4, 4, 3}}));
    // A match that ends a line is reported with that line; the next line
    // starts from a fresh state.
    EXPECT_EQ(search("ab", "xab\nb\n", 1, 0), (std::vector<Hit>{{1, 4, 2}}));
    // A best that holds to the line end (the pattern cut short there) and a
    // match at the end of the input without a line end are both reported.
    EXPECT_EQ(search("abc", "xxab\n", 2, 0), (std::vector<Hit>{{1, 5, 2}}));
    EXPECT_EQ(search("abc", "x\nyabc", 3, 0), (std::vector<Hit>{{2, 4, 3}}));
    // Transposition of neighbours.
    EXPECT_EQ(search("abcd", "xbacd\n", 4, 0), (std::vector<Hit>{}));
    EXPECT_EQ(search("abcd", "xbacd\n", 3, 1), (std::vector<Hit>{{1, 6, 3}}));
    // An empty text.
    EXPECT_EQ(search("abc", "", 1, 0), (std::vector<Hit>{}));
}

TEST(Agrep, EveryByteValueIsText) {
    // 0xFF (Latin-1 y-umlaut) does not end the input.
    EXPECT_EQ(search("abc", "\xff\xff\n\xff" "abc\n", 3, 0), (std::vector<Hit>{{2, 5, 3}}));
    // Bytes a token string reserves for syntax match only themselves.
    EXPECT_EQ(search("ab", "\xfa\xfa\xfd\xfb\xff\n", 1, 0), (std::vector<Hit>{}));
    EXPECT_EQ(search("\xfa\xfb\xff", "x\xfa\xfb\xff\n", 3, 0), (std::vector<Hit>{{1, 5, 3}}));
    std::string with_nul("a\0bc\n", 5);
    EXPECT_EQ(search("bc", with_nul, 2, 0), (std::vector<Hit>{{1, 5, 2}}));
}

TEST(Agrep, LongLinesAndPatterns) {
    // A line far longer than the buffer is searched through.
    std::string line(3000, 'x');
    line.replace(2000, 5, "hello");
    std::vector<Hit> hits = search("hello", line + "\nhello\n", 5, 0);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].line, 1);
    EXPECT_EQ(hits[0].score, 5);
    EXPECT_EQ(hits[1], (Hit{2, 6, 5}));

    // 63 bytes are searched; longer patterns are refused, never silently empty.
    std::string p63(63, 'a');
    EXPECT_EQ(search(p63, "b" + p63 + "b\n", 63, 0), (std::vector<Hit>{{1, 65, 63}}));
    std::string p64(64, 'a');
    TGrep grep(p64.c_str(), stdin, 1);
    EXPECT_FALSE(grep.ready());
    EXPECT_EQ(grep.get(1, 0), -1);
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(tgrep(p64.c_str(), "/nonexistent", 1, 0), -1);
    EXPECT_EQ(tgrep(nullptr, "/nonexistent", 1, 0), -1);
    EXPECT_EQ(quiet.collect.errors(), 2);
}

std::string grep_output(const std::string& path, const char* pattern, int minimum, int trans, int* found) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    *found = tgrep(pattern, path.c_str(), minimum, trans);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Agrep, PrintedForm) {
    zod_test::TempDir dir;
    std::string path = dir.file("text");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("xx abc yy\n\tzz abd\n", f);
    fclose(f);
    int found = 0;
    std::string out = grep_output(path, "abc", 2, 0, &found);
    EXPECT_EQ(found, 1);
    std::string p = path + ":1:7:3:";
    EXPECT_EQ(out, p + "xx abc yy\n" + p + "xxx===xxxx\n");

    // A weaker match first, aligned with a substitution; then the threshold
    // rises to its score and a tab before the match stays a tab.
    f = fopen(path.c_str(), "wb");
    fputs("abd\n\tzabc\n", f);
    fclose(f);
    out = grep_output(path, "abc", 2, 0, &found);
    EXPECT_EQ(found, 2);
    std::string p1 = path + ":1:4:2:";
    std::string p2 = path + ":2:6:3:";
    EXPECT_EQ(out, p1 + "abd\n" + p1 + "==ox\n" + p2 + "\tzabc\n" + p2 + "xx===x\n");

    // A missing file reports nothing.
    out = grep_output(dir.file("missing"), "abc", 1, 0, &found);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(out, "");
}

TEST(Agrep, ReportWithoutEditAndCutLines) {
    std::string text = "abc";  // no line end at the input's end
    FILE* in = fmemopen(text.data(), text.size(), "rb");
    TGrep grep("abc", in, 3);
    fflush(stdout);
    testing::internal::CaptureStdout();
    ASSERT_EQ(grep.get(3, 0), 3);
    EXPECT_EQ(grep.report("f", TGrep::LINE | TGrep::MATCHES, 0), 0);
    EXPECT_EQ(grep.report("f", TGrep::FILENAME | TGrep::EDIT, 0), 0);
    EXPECT_EQ(grep.report(nullptr, TGrep::FILENAME, 0), 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1:3:abc\nf:abc\nf:===\n-:abc\n");
    EXPECT_EQ(grep.get(3, 0), 0);
    fclose(in);
}

TEST(Agrep, LongLineBufferKeepsATrueTail) {
    std::string line;
    for (int i = 0; i < 700; ++i)
        line += (char)('a' + i % 26);
    line += "QQQ\n";
    FILE* in = fmemopen(line.data(), line.size(), "rb");
    TGrep grep("QQQ", in, 3);
    ASSERT_EQ(grep.get(3, 0), 3);
    fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_EQ(grep.report(nullptr, 0, 0), 0);
    fflush(stdout);
    std::string shown = testing::internal::GetCapturedStdout();
    // The later part of the line, every byte in place.
    EXPECT_GT(shown.size(), 256u);
    EXPECT_EQ(line.substr(line.size() - shown.size()), shown);
    fclose(in);
}

}  // namespace
