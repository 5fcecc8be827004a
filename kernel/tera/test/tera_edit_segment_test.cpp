#include "kernel/tera/tera_edit_segment.h"

#include <gtest/gtest.h>

#include <climits>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/test/tera_edit_tableau_support.h"

using namespace edit_kernel_test;

namespace {

constexpr VBit GUARD = 0x5a5a5a5a5a5a5a5aull;

// Query syntax of the tests: '!' the segment mark, '*' a wildcard sequence,
// '?' a single wildcard, '[' ']' a set.
std::vector<Token> tokens(const std::string& s) {
    std::vector<Token> out;
    for (char ch : s) {
        switch (ch) {
        case '!': out.push_back(TeraToken::ALT_SEG); break;
        case '*': out.push_back(TeraToken::WILDSEQUENCE); break;
        case '?': out.push_back(TeraToken::WILDCARD); break;
        case '[': out.push_back(TeraToken::ALT_START); break;
        case ']': out.push_back(TeraToken::ALT_STOP); break;
        default: out.push_back((Token)ch); break;
        }
    }
    out.push_back(TeraToken::EOS);
    return out;
}

// A segment query split as the module cache splits it: the positions in
// order and the control list (chunks of at most two), and as items for the
// reference.
struct SegQuery {
    Query positions;
    std::vector<int> control;
    struct Item {
        int kind;  // 0 position, 1 unit, 2 wildcard sequence
        QPos a, b, c;
    };
    std::vector<Item> items;
    int m = 0;
    bool has_gap = false;
};

SegQuery seg_query(const std::string& text) {
    SegQuery q;
    Query pos = query(std::string());
    int c = 0;
    size_t i = 0;
    auto next_pos = [&]() {
        QPos p;
        if (text[i] == '?') {
            p.wild = true;
        } else if (text[i] == '[') {
            for (++i; text[i] != ']'; ++i)
                p.toks.push_back((unsigned char)text[i]);
        } else {
            p.toks.push_back((unsigned char)text[i]);
        }
        ++i;
        return p;
    };
    for (i = 0; i < text.size();) {
        if (text[i] == '!') {
            if (c != 1)
                q.control.push_back(c - 1);
            q.control.push_back(-2);
            c = 0;
            ++i;
            SegQuery::Item unit{1, q.items.back().a, next_pos(), QPos{}};
            unit.c = next_pos();
            q.items.back() = unit;
            q.positions.push_back(unit.b);
            q.positions.push_back(unit.c);
        } else if (text[i] == '*') {
            if (c != 0)
                q.control.push_back(c);
            q.control.push_back(-1);
            c = 0;
            ++i;
            q.items.push_back({2, {}, {}, {}});
            q.has_gap = true;
        } else {
            QPos p = next_pos();
            q.positions.push_back(p);
            q.items.push_back({0, p, {}, {}});
            if (++c > 2) {
                q.control.push_back(2);
                c = 1;
            }
        }
    }
    if (c > 0)
        q.control.push_back(c);
    q.control.push_back(0);
    for (const auto& it : q.items)
        q.m += it.kind != 2;
    return q;
}

// Last row D(m, 0..n) of the segment tableau, as the least last row over
// every choice of form for the units (rows are min-plus in the row above,
// so the row-wise minimum of the kernels equals this).
std::vector<int> ref_segment_row(const SegQuery& q, const Word& e, bool zero_top) {
    size_t n = e.size();
    int units = 0;
    for (const auto& it : q.items)
        units += it.kind == 1;
    std::vector<int> best(n + 1, INT_MAX);
    for (int choice = 0; choice < (1 << units); ++choice) {
        std::vector<int> row(n + 1);
        for (size_t j = 0; j <= n; ++j)
            row[j] = zero_top ? 0 : (int)j;
        auto step = [&](const QPos& p) {
            std::vector<int> next(n + 1);
            next[0] = row[0] + 1;
            for (size_t j = 1; j <= n; ++j)
                next[j] = std::min({row[j - 1] + (p.matches(e[j - 1]) ? 0 : 1), row[j] + 1,
                                    next[j - 1] + 1});
            row = next;
        };
        int u = 0;
        for (const auto& it : q.items) {
            if (it.kind == 0) {
                step(it.a);
            } else if (it.kind == 1) {
                if ((choice >> u++) & 1) {
                    step(it.b);
                    step(it.c);
                    row[0] -= 1;  // the unit's first column costs one either way
                } else {
                    step(it.a);
                }
            } else {
                for (size_t j = 1; j <= n; ++j)
                    row[j] = std::min(row[j], row[j - 1]);
            }
        }
        for (size_t j = 0; j <= n; ++j)
            best[j] = std::min(best[j], row[j]);
    }
    return best;
}

struct SegRun {
    int r;
    std::vector<int> counts;
};

SegRun run_segment(EditSegmentTableau* kernel, const SegQuery& q, const Section& sec) {
    Columns c = columns(q.positions, sec);
    std::vector<VBit> crm((size_t)sec.size + 4, GUARD), crp((size_t)sec.size + 4, GUARD);
    SegRun out;
    out.r = kernel(sec.start, sec.size, c.data(), q.control.data(), crm.data(), crp.data());
    for (size_t w = (size_t)sec.size; w < crm.size(); ++w) {
        EXPECT_EQ(crm[w], GUARD);
        EXPECT_EQ(crp[w], GUARD);
    }
    if (out.r >= 0) {
        for (int w = 0; w < sec.size; ++w)
            EXPECT_EQ(crp[(size_t)w], 0u);
    }
    for (int e = 0; e < 64; ++e)
        out.counts.push_back(count(out.r, crm.data(), crp.data(), e));
    return out;
}

struct KernelCase {
    const char* name;
    EditSegmentTableau* fn;
    bool zero_top;
    bool best_along_row;
};
const KernelCase kKernels[] = {
    {"leven", &edit_leven_segment, false, false},
    {"prefix", &edit_prefix_segment, false, true},
    {"suffix", &edit_suffix_segment, true, false},
    {"factor", &edit_factor_segment, true, true},
};

// Every segment kernel against the reference, slot by slot.
void check_segment(const SegQuery& q, const Section& sec) {
    for (const KernelCase& k : kKernels) {
        SCOPED_TRACE(k.name);
        SegRun run = run_segment(k.fn, q, sec);
        ASSERT_EQ(run.r, k.best_along_row ? sec.size : -sec.size);
        for (int e = 0; e < 64; ++e) {
            std::vector<int> row = ref_segment_row(q, sec.padded(e), k.zero_top);
            int d = k.best_along_row ? *std::min_element(row.begin(), row.end()) : row.back();
            ASSERT_EQ(run.counts[(size_t)e], q.m - d) << "slot " << e;
        }
    }
}

std::string random_seg_text(std::mt19937& rng, int alphabet) {
    std::string s;
    int positions = 0;
    int items = 1 + (int)(rng() % 7);
    for (int k = 0; k < items; ++k) {
        auto tok = [&]() {
            unsigned r = rng() % 14;
            if (r == 0)
                return std::string("?");
            if (r == 1)
                return "[" + std::string(1, (char)('a' + rng() % (unsigned)alphabet)) +
                       std::string(1, (char)('a' + rng() % (unsigned)alphabet)) + "]";
            return std::string(1, (char)('a' + rng() % (unsigned)alphabet));
        };
        unsigned r = rng() % 10;
        if (r < 2) {
            s += tok() + "!" + tok() + tok();
            ++positions;
        } else if (r < 3) {
            s += "*";
        } else {
            s += tok();
            ++positions;
        }
    }
    if (positions == 0)
        s += "a";
    return s;
}

int segment_distance(EditSegmentTableau* k, const std::string& q, const std::string& e) {
    Section sec;
    sec.size = (int)e.size();
    sec.entries = {word(e)};
    SegQuery sq = seg_query(q);
    return sq.m - run_segment(k, sq, sec).counts[0];
}

}  // namespace

TEST(EditSegmentCount, Examples) {
    struct Case {
        const char* q;
        int n;
    };
    const Case cases[] = {
        {"ab", 2},       {"ab!cd", 2},   {"a!bc", 1},   {"a!bcd!ef", 2}, {"ab*cd", 4},
        {"a*bc", 3},     {"a!bc*d", 2},  {"*ab", 2},    {"a!bc*", 1},    {"a![bc]d", 1},
        {"!ab", -1},     {"a!b!cd", -1}, {"a!bc!de", -1}, {"a[bc", -1},  {"ab!c", 2},
        {"a!b*c", -1},   {"", 0},        {"[", -1},     {"a**b", 2},     {"?!ab", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(count_segments(tokens(c.q).data()), c.n) << c.q;
    EXPECT_EQ(count_segments(nullptr), -1);
}

TEST(EditSegmentCount, AgreesWithTheSplitOfTheTests) {
    std::mt19937 rng(4);
    for (int k = 0; k < 200; ++k) {
        std::string s = random_seg_text(rng, 3);
        EXPECT_EQ(count_segments(tokens(s).data()), seg_query(s).m) << s;
    }
}

// Segment queries against single entries, each entry in an aligned section
// of its own length.
TEST(EditSegment, SegmentQueriesMatchEitherAlternative) {
    struct Case {
        const char* q;
        const char* e;
        int kernel;  // index into kKernels, -1: every kernel
        int d;
    };
    const Case cases[] = {
        {"a!bc", "a", 0, 0},       {"a!bc", "bc", 0, 0},      {"a!bc", "abc", 0, 1},
        {"ab!cd", "acd", 0, 0},    {"ab*cd", "abxxcd", -1, 0}, {"abc*", "abcxyz", 0, 0},
        {"ab", "a", -1, 1},        {"ab", "b", -1, 1},         {"ab", "x", -1, 2},
        {"abc", "xabcx", 3, 0},    {"abc", "abcxx", 1, 0},     {"abc", "xxabc", 2, 0},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 4; ++k) {
            if (c.kernel >= 0 && c.kernel != k)
                continue;
            EXPECT_EQ(segment_distance(kKernels[k].fn, c.q, c.e), c.d)
                << c.q << " / " << c.e << " " << kKernels[k].name;
        }
    }
    // With the start value n - m the counts of a!bc are 1, 2 and 2.
    const char* entries[] = {"a", "bc", "abc"};
    const int counts[] = {1, 2, 2};
    for (int k = 0; k < 3; ++k) {
        int n = (int)std::string(entries[k]).size();
        int start = n > 1 ? n - 1 : 0;
        EXPECT_EQ(start + 1 - segment_distance(&edit_leven_segment, "a!bc", entries[k]),
                  counts[k]);
    }
}

TEST(EditSegment, PlainQueriesEqualTheOrdinaryKernel) {
    std::mt19937 rng(17);
    for (int round = 0; round < 60; ++round) {
        int m = 1 + (int)(rng() % 9), n = 1 + (int)(rng() % 10);
        Word base = random_word(rng, m, 3);
        Section sec;
        sec.start = 1;
        sec.size = n;
        for (int e = 0; e < 60; ++e)
            sec.entries.push_back(mutate(rng, base, e % 3, 3));
        for (auto& w : sec.entries)
            w.resize(std::min(w.size(), (size_t)n));
        SegQuery q = seg_query(std::string(base.begin(), base.end()));
        SegRun seg = run_segment(&edit_leven_segment, q, sec);
        if (m < 2)
            continue;
        Columns c = columns(q.positions, sec);
        std::vector<VBit> w[4];
        for (auto& v : w)
            v.assign((size_t)std::max(m, n), 0);
        int r = edit_leven(sec.start, n, m, c.data(), w[0].data(), w[1].data(), w[2].data(),
                           w[3].data());
        int start = m < n ? n - m : 0;
        for (int e = 0; e < 64; ++e)
            ASSERT_EQ(start + seg.counts[(size_t)e], count(r, w[0].data(), w[1].data(), e))
                << "slot " << e;
    }
}

TEST(EditSegment, SmallAlphabetAgainstDynamicProgramming) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 150; ++round) {
        int alphabet = 2 + round % 3;
        std::string text = random_seg_text(rng, alphabet);
        SegQuery q = seg_query(text);
        int n = 1 + (int)(rng() % 12);
        if (round % 30 == 0)
            n += 20;
        Section sec;
        sec.start = (int)(rng() % 3);
        sec.size = n;
        for (int e = 0; e < 62; ++e) {
            Word w = random_word(rng, 1 + (int)(rng() % (unsigned)n), alphabet);
            sec.entries.push_back(w);
        }
        SCOPED_TRACE(text);
        check_segment(q, sec);
        if (HasFatalFailure())
            return;
    }
}

TEST(EditSegment, DictionaryWordsAgainstDynamicProgramming) {
    const auto& dict = dictionary();
    if (dict.size() < 1000)
        GTEST_SKIP() << "wamerican not installed";
    std::mt19937 rng(31);
    for (int round = 0; round < 30; ++round) {
        const Word& qw = dict[rng() % dict.size()];
        std::string text(qw.begin(), qw.end());
        // Mark a unit in the middle or a wildcard sequence, on plain letters.
        if (text.size() >= 4 && round % 3 == 0)
            text.insert(2, "!");
        else if (text.size() >= 3 && round % 3 == 1)
            text.insert(1, "*");
        if (text.find_first_of("[]?") != std::string::npos)
            continue;
        if (count_segments(tokens(text).data()) < 0)
            continue;
        SegQuery q = seg_query(text);
        int n = 2 + (int)(rng() % 12);
        Section sec;
        sec.size = n;
        for (int e = 0; e < 64; ++e) {
            Word w = dict[rng() % dict.size()];
            if (w.size() > (size_t)n)
                w.resize((size_t)n);
            sec.entries.push_back(e % 3 == 0 ? mutate(rng, qw, 1, 26) : w);
            if (sec.entries.back().size() > (size_t)n)
                sec.entries.back().resize((size_t)n);
        }
        SCOPED_TRACE(text);
        check_segment(q, sec);
        if (HasFatalFailure())
            return;
    }
}

// Every token position of a section takes part, however long the entry.
TEST(EditSegment, NoWidthLimit) {
    std::string pad(40, 'x');
    EXPECT_EQ(segment_distance(&edit_suffix_segment, "abc", pad + "abc"), 0);
    EXPECT_EQ(segment_distance(&edit_factor_segment, "a!bcd", pad + "bcd" + pad), 0);
    EXPECT_EQ(segment_distance(&edit_prefix_segment, "abc", "abc" + pad), 0);
    EXPECT_EQ(segment_distance(&edit_leven_segment, "ab*c", "ab" + pad + "c"), 0);
    EXPECT_EQ(segment_distance(&edit_leven_segment, "abc", pad + "abc"), 40);
}

// Chunks of more than two ordinary positions, as the filter may list them,
// give the same counts as the same positions in chunks of two.
TEST(EditSegment, LongerChunksCountLikeChunksOfTwo) {
    std::mt19937 rng(6);
    for (int round = 0; round < 20; ++round) {
        Word base = random_word(rng, 3 + round % 6, 3);
        SegQuery two = seg_query(std::string(base.begin(), base.end()) + "*");
        SegQuery one_chunk = two;
        one_chunk.control = {(int)base.size(), -1, 0};
        Section sec;
        sec.size = 1 + (int)(rng() % 10);
        for (int e = 0; e < 64; ++e)
            sec.entries.push_back(random_word(rng, 1 + (int)(rng() % (unsigned)sec.size), 3));
        for (const KernelCase& k : kKernels)
            EXPECT_EQ(run_segment(k.fn, one_chunk, sec).counts,
                      run_segment(k.fn, two, sec).counts)
                << k.name;
    }
}
