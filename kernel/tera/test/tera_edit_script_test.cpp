// Edit scripts of two strings: the worked cases, and random strings checked
// by applying the script and against a plain cost table.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit_script.h"
#include "kernel/zod/zod_alloc.h"

namespace {

struct EditRun {
    int rc = 0;
    bool has_edit = false;
    std::string edit;
    int from = -7;
    int to = -7;
};

EditRun run(const char* hor, const char* ver, int options, const Token* map = nullptr) {
    EditRun r;
    char* edit = nullptr;
    r.rc = tera_edit(hor, ver, map, options, &edit, &r.from, &r.to);
    if (edit) {
        r.has_edit = true;
        r.edit = edit;
        zod_delete(edit);
    }
    return r;
}

enum { L = TeraEditScript::ALLOW_LEFT, R = TeraEditScript::ALLOW_RIGHT, T = TeraEditScript::ALLOW_TRANSPOSE };

struct Case {
    const char* hor;
    const char* ver;
    int options;
    int rc;
    const char* edit;  // null: no script written
    int from;
    int to;
};

TEST(EditScript, WorkedCases) {
    const Case cases[] = {
        {"", "abc", 0, 0, "xxx", 0, 3},
        {"", "abc", L, 0, "", 3, 3},
        {"ab", "", 0, 0, "++", 0, 0},
        // No value of the last row is below the horizontal length.
        {"ab", "xy", R, 0, "++", 0, 0},
        // Two equal one-character strings trace as one match.
        {"a", "a", 0, 1, "=", 0, 1},
        {"abc", "abc", 0, 3, "===", 0, 3},
        // No substitution: a mismatch is a gap on each side, and -1 is a value here.
        {"a", "b", 0, -1, "x+", 0, 1},
        {"ab", "ba", T, 1, "><", 0, 2},
        {"ab", "ba", 0, 0, "x=+", 0, 2},
        {"abc", "xxabcyy", L | R, 3, "===", 2, 5},
        {"abc", "xxabcyy", R, 1, "xx===", 0, 5},
        {"[ab]c", "bc", 0, 2, "==", 0, 2},
        {"b[xc]", "[ab]c", 0, 2, "==", 0, 2},
        {"a?c", "abc", 0, 3, "===", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hor) + " / " + c.ver + " / " + std::to_string(c.options));
        EditRun r = run(c.hor, c.ver, c.options);
        EXPECT_EQ(r.rc, c.rc);
        ASSERT_TRUE(r.has_edit);
        EXPECT_EQ(r.edit, c.edit);
        EXPECT_EQ(r.from, c.from);
        EXPECT_EQ(r.to, c.to);
    }
}

TEST(EditScript, BrokenClassesWriteNothing) {
    const char* bad[][2] = {{"[]a", "a"}, {"a", "[]"}, {"[ab", "a"}, {"a", "b[a"}};
    for (auto& b : bad) {
        EditRun r = run(b[0], b[1], 0);
        EXPECT_EQ(r.rc, -1) << b[0] << " / " << b[1];
        EXPECT_FALSE(r.has_edit);
        EXPECT_EQ(r.from, -7);
        EXPECT_EQ(r.to, -7);
    }
    EXPECT_EQ(run(nullptr, "a", 0).rc, -1);
    EXPECT_EQ(run("a", nullptr, 0).rc, -1);
    // Null outputs are allowed.
    EXPECT_EQ(tera_edit("ab", "ab", nullptr, 0, nullptr, nullptr, nullptr), 2);
}

TEST(EditScript, FoldingTable) {
    Token zero[256] = {};
    // Every character folds to 0: only "?" still matches.
    EXPECT_EQ(run("?", "a", 0, zero).edit, "=");
    EXPECT_EQ(run("a", "?", 0, zero).edit, "=");
    EXPECT_EQ(run("a", "a", 0, zero).edit, "x+");
    Token upper[256];
    for (int i = 0; i < 256; ++i)
        upper[i] = (Token)(i >= 'a' && i <= 'z' ? i - 32 : i);
    EditRun r = run("AbC", "aBc", 0, upper);
    EXPECT_EQ(r.edit, "===");
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(run("[xB]", "b", 0, upper).edit, "=");
}

// Plain cost of the same model: gaps 1, matches 0 on the diagonal,
// transpositions 1; free prefix or suffix of `ver` as the options say.
int plain_cost(const std::string& h, const std::string& v, int options) {
    int best = INT_MAX;
    size_t vl = v.size();
    for (size_t f = 0; f <= vl; ++f) {
        if (f > 0 && !(options & L))
            break;
        for (size_t e = f; e <= vl; ++e) {
            if (e < vl && !(options & R))
                continue;
            std::string s = v.substr(f, e - f);
            size_t n = h.size(), m = s.size();
            std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
            for (size_t i = 0; i <= n; ++i)
                for (size_t j = 0; j <= m; ++j) {
                    if (i == 0 || j == 0) {
                        d[i][j] = (int)(i + j);
                        continue;
                    }
                    int x = std::min(d[i - 1][j], d[i][j - 1]) + 1;
                    if (h[i - 1] == s[j - 1])
                        x = std::min(x, d[i - 1][j - 1]);
                    if ((options & T) && i >= 2 && j >= 2 && h[i - 1] == s[j - 2] && h[i - 2] == s[j - 1])
                        x = std::min(x, d[i - 2][j - 2] + 1);
                    d[i][j] = x;
                }
            best = std::min(best, d[n][m]);
        }
    }
    return best;
}

// Applies the script to `h`; the text it makes, and its cost in *cost.
// Fails the test where a mark does not fit the strings.
std::string apply(const std::string& edit, const std::string& h, const std::string& v, int from,
                  int* cost) {
    std::string out;
    size_t i = 0, j = (size_t)from;
    *cost = 0;
    for (size_t k = 0; k < edit.size(); ++k) {
        switch (edit[k]) {
        case '=':
            EXPECT_EQ(h.at(i), v.at(j));
            out += h[i++];
            ++j;
            break;
        case '+':
            ++i;
            ++*cost;
            break;
        case 'x':
            out += v.at(j++);
            ++*cost;
            break;
        case '>':
            EXPECT_EQ(edit.at(k + 1), '<');
            EXPECT_EQ(h.at(i), v.at(j + 1));
            EXPECT_EQ(h.at(i + 1), v.at(j));
            out += h[i + 1];
            out += h[i];
            i += 2;
            j += 2;
            ++k;
            ++*cost;
            break;
        default:
            ADD_FAILURE() << "mark " << edit[k];
        }
    }
    EXPECT_EQ(i, h.size());
    return out;
}

TEST(EditScript, RandomStringsAgainstPlainCost) {
    std::mt19937 gen(4711);
    for (int round = 0; round < 3000; ++round) {
        auto word = [&](int maxlen) {
            std::string s;
            int n = (int)(gen() % (unsigned)(maxlen + 1));
            for (int i = 0; i < n; ++i)
                s += (char)('a' + gen() % 3);
            return s;
        };
        std::string h = word(6), v = word(8);
        int options = (int)(gen() % 8);
        SCOPED_TRACE(h + " / " + v + " / " + std::to_string(options));
        EditRun r = run(h.c_str(), v.c_str(), options);
        ASSERT_TRUE(r.has_edit);
        int cost = 0;
        std::string made = apply(r.edit, h, v, r.from, &cost);
        ASSERT_LE(r.from, r.to);
        EXPECT_EQ(made, v.substr((size_t)r.from, (size_t)(r.to - r.from)));
        int want = plain_cost(h, v, options);
        EXPECT_EQ(cost, want);
        int base = ((options & (L | R)) || h.size() >= v.size()) ? (int)h.size() : (int)v.size();
        EXPECT_EQ(r.rc, base - want);
        if (!(options & L)) {
            EXPECT_EQ(r.from, 0);
        }
        if (!(options & R)) {
            EXPECT_EQ(r.to, (int)v.size());
        }
    }
}

}  // namespace
