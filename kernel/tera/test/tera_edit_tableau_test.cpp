#include "kernel/tera/tera_edit_tableau.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "kernel/tera/tera_edit_bigram.h"
#include "kernel/tera/tera_edit_block.h"
#include "kernel/tera/tera_edit_count_pos.h"
#include "kernel/tera/tera_edit_extend.h"
#include "kernel/tera/tera_edit_prefix.h"
#include "kernel/tera/tera_edit_seq.h"
#include "kernel/tera/tera_edit_suffix.h"
#include "kernel/tera/test/tera_edit_tableau_support.h"

using namespace edit_kernel_test;

namespace {

constexpr VBit ALL = ~(VBit)0;

struct LevenRun {
    int r;
    std::vector<int> counts;
};

LevenRun run_leven(const Query& q, const Section& sec, bool trans) {
    Columns c = columns(q, sec);
    int m = (int)q.size();
    Work w(std::max(m, sec.size));
    EditTableau* k = trans ? &edit_leven_trans : &edit_leven;
    LevenRun out;
    out.r = k(sec.start, sec.size, m, c.data(), w.p(0), w.p(1), w.p(2), w.p(3));
    for (int e = 0; e < 64; ++e)
        out.counts.push_back(count(out.r, w.p(0), w.p(1), e));
    return out;
}

// The distance and scan kernels against the tableau, slot by slot (the
// Levenshtein count runs in the comparative tester of every mode).
void check_section(const Query& q, const Section& sec, std::mt19937& rng) {
    int m = (int)q.size(), n = sec.size;
    Columns c = columns(q, sec, rng());
    for (bool trans : {false, true}) {
        SCOPED_TRACE(trans ? "transposition" : "plain");
        Work d(std::max(m, n));
        EditTableau* dist = trans ? &edit_distance_trans : &edit_distance;
        ASSERT_EQ(dist(sec.start, n, m, c.data(), d.p(0), d.p(1), d.p(2), d.p(3)), -m);
        EXPECT_TRUE(d.untouched_from(0, m) && d.untouched_from(1, m));
        EXPECT_TRUE(d.untouched_from(2, n) && d.untouched_from(3, n));

        // A random left boundary for the scan kernel, per slot and row.
        Work s(std::max(m, n));
        std::vector<std::vector<int>> left(64, std::vector<int>((size_t)m + 1, 0));
        for (int i = 0; i < m; ++i) {
            VBit plus = rng(), minus = rng() & ~plus;
            s.a[0][(size_t)i] = minus;
            s.a[1][(size_t)i] = plus;
            for (int e = 0; e < 64; ++e)
                left[(size_t)e][(size_t)i + 1] =
                    left[(size_t)e][(size_t)i] + bit(plus, e) - bit(minus, e);
        }
        EditTableau* scan = trans ? &edit_scan_trans : &edit_scan;
        ASSERT_EQ(scan(sec.start, n, m, c.data(), s.p(0), s.p(1), s.p(2), s.p(3)), -m);
        EXPECT_TRUE(s.untouched_from(0, m) && s.untouched_from(1, m));
        EXPECT_TRUE(s.untouched_from(2, m == 2 ? 0 : n) && s.untouched_from(3, m == 2 ? 0 : n));

        for (int e = 0; e < 64; ++e) {
            Word entry = sec.padded(e);
            auto t = ref_table(q, entry, trans);
            for (int i = 1; i <= m; ++i)
                ASSERT_EQ(bit(d.a[1][(size_t)i - 1], e) - bit(d.a[0][(size_t)i - 1], e),
                          t[(size_t)i][(size_t)n] - t[(size_t)i - 1][(size_t)n])
                    << "column " << i << " slot " << e;
            for (int j = 1; j <= n; ++j)
                ASSERT_EQ(bit(d.a[3][(size_t)j - 1], e) - bit(d.a[2][(size_t)j - 1], e),
                          t[(size_t)m][(size_t)j] - t[(size_t)m][(size_t)j - 1])
                    << "row " << j << " slot " << e;
            auto ts = ref_table(q, entry, trans, left[(size_t)e]);
            int sum = n;
            for (int i = 1; i <= m; ++i) {
                sum += bit(s.a[1][(size_t)i - 1], e) - bit(s.a[0][(size_t)i - 1], e);
                ASSERT_EQ(sum, ts[(size_t)i][(size_t)n]) << "scan row " << i << " slot " << e;
            }
        }
    }
}

}  // namespace

TEST(EditTableauSelect, KernelsByModeAndOption) {
    // plain: the kernel without transposition; twin: with it (option bits
    // other than transposition never change the choice). Null: no kernel.
    struct Row {
        TeraEval::Mode mode;
        int arrays;
        EditTableau* plain;
        EditTableau* twin;
    };
    const Row rows[] = {
        {TeraEval::EXACT, -1, nullptr, nullptr},
        {TeraEval::LEVENSHTEIN, 4, &edit_leven, &edit_leven_trans},
        {TeraEval::PREFIX, 2, &edit_prefix, &edit_prefix_trans},
        {TeraEval::SUFFIX, 2, &edit_suffix, &edit_suffix_trans},
        {TeraEval::FACTOR, 2, &edit_factor, &edit_factor_trans},
        {TeraEval::COVER, 4, &edit_cover, &edit_cover_trans},
        {TeraEval::CLOSE, 4, &edit_close, &edit_close_trans},
        {TeraEval::EXTEND, 4, &edit_extend, &edit_extend_trans},
        {TeraEval::POSITION, 1, &count_pos, &count_pos_trans},
        {TeraEval::BIPOS, 1, &count_bipos, &count_bipos},
        {TeraEval::SEQ, 1, &edit_sequence, &edit_sequence},
        {TeraEval::BISEQ, 2, &edit_bisequence, &edit_bisequence},
        {TeraEval::WILDCARD, 1, &edit_sequence, &edit_sequence},
        {TeraEval::FRONT, 4, &edit_front, &edit_front_trans},
        {TeraEval::BACK, 4, &edit_back, &edit_back_trans},
        {TeraEval::MID, 4, &edit_mid, &edit_mid_trans},
        {TeraEval::BIGRAMS, 2, &edit_bigrams, &edit_bigrams},
        {TeraEval::SUBSET, 4, &edit_subset, &edit_subset_trans},
        {TeraEval::SUPERSET, 4, &edit_superset, &edit_superset_trans},
        {TeraEval::BLOCKEDIT, 4, &edit_blockedit, &edit_blockedit_trans},
        {TeraEval::SUBWORD, -1, nullptr, nullptr},
        {TeraEval::SCAN, -1, nullptr, nullptr},
        {TeraEval::UNDEF, -1, nullptr, nullptr},
        {(TeraEval::Mode)22, -1, nullptr, nullptr},
        {(TeraEval::Mode)31, -1, nullptr, nullptr},
    };
    EditTableau* const sentinel = &edit_scan;
    const int plain_options[] = {0, TeraEval::NO_ALIAS, TeraEval::NO_GLOB};
    const int twin_options[] = {TeraEval::TRANSPOSE, TeraEval::TRANSPOSE | TeraEval::NO_ALIAS,
                                TeraEval::TRANSPOSE | TeraEval::NO_GLOB, TeraEval::COMMON_OPT};
    for (const Row& row : rows) {
        SCOPED_TRACE((int)row.mode);
        for (bool trans : {false, true}) {
            for (int options : trans ? std::vector<int>(std::begin(twin_options), std::end(twin_options))
                                     : std::vector<int>(std::begin(plain_options), std::end(plain_options))) {
                SCOPED_TRACE(options);
                EditTableau* k = sentinel;
                int arrays = select_edit_tableau(row.mode, options, &k);
                if (!row.plain) {
                    // No kernel: nothing stored.
                    EXPECT_EQ(arrays, -1);
                    EXPECT_EQ(k, sentinel);
                    continue;
                }
                EXPECT_EQ(arrays, row.arrays);
                EXPECT_EQ(k, trans ? row.twin : row.plain);
            }
        }
    }
}

TEST(EditTableauSelect, LevenshteinIgnoresOtherOptionBits) {
    EditTableau* k = nullptr;
    EXPECT_EQ(select_edit_tableau(TeraEval::LEVENSHTEIN, 0, &k), 4);
    EXPECT_EQ(k, &edit_leven);
    EXPECT_EQ(select_edit_tableau(TeraEval::LEVENSHTEIN, 1 | 4 | 8 | 16 | 32, &k), 4);
    EXPECT_EQ(k, &edit_leven);
    EXPECT_EQ(select_edit_tableau(TeraEval::LEVENSHTEIN, TeraEval::COMMON_OPT, &k), 4);
    EXPECT_EQ(k, &edit_leven_trans);
}

// Single entries, one in slot 0 of an aligned section of its length, with
// and without transposition.
TEST(EditLeven, CountsMatchesWithAndWithoutTransposition) {
    struct Case {
        const char* q;
        const char* e;
        int plain;
        int trans;
    };
    const Case cases[] = {
        {"abc", "abd", 2, 2},       {"ab", "ba", 0, 1},     {"abcd", "abdc", 2, 3},
        {"aab", "aba", 1, 2},       {"abcdef", "abc", 3, 3}, {"abc", "abcdef", 3, 3},
        {"ab", "x", 0, 0},          {"a?c", "abc", 3, 3},   {"abcde", "abcde", 5, 5},
        {"xy", "abcd", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.q) + " / " + c.e);
        Section sec;
        sec.size = (int)std::string(c.e).size();
        sec.entries = {word(c.e)};
        Query q = query(c.q);
        LevenRun plain = run_leven(q, sec, false), twin = run_leven(q, sec, true);
        EXPECT_EQ(plain.r, -std::min((int)q.size(), sec.size));
        EXPECT_EQ(twin.r, plain.r);
        EXPECT_EQ(plain.counts[0], c.plain);
        EXPECT_EQ(twin.counts[0], c.trans);
        // Padding slots match nothing.
        EXPECT_EQ(plain.counts[1], c.q == std::string("a?c") ? 1 : 0);
    }
}

TEST(EditLeven, WildcardColumnCoversPaddingAndSequenceColumnMatchesNothing) {
    Section sec;
    sec.size = 3;
    sec.entries = {word("abc")};
    Query q = query("a?c");
    EXPECT_EQ(run_leven(q, sec, false).counts[5], 1);  // only the wildcard meets padding
    q[1] = QPos{};  // a wildcard sequence position gets a column of zeros
    EXPECT_EQ(run_leven(q, sec, false).counts[0], 2);
}

TEST(EditDistance, TwoByOneWritesOnlyItsWords) {
    Section sec;
    sec.size = 1;
    sec.entries = {word("a"), word("b"), word("x")};
    Query q = query("ab");
    Columns c = columns(q, sec);
    Work w(4);
    EXPECT_EQ(edit_distance(0, 1, 2, c.data(), w.p(0), w.p(1), w.p(2), w.p(3)), -2);
    EXPECT_EQ(w.a[1][0], 0u);  // V(1, 1) is never +1
    EXPECT_TRUE(w.untouched_from(0, 2) && w.untouched_from(1, 2));
    EXPECT_TRUE(w.untouched_from(2, 1) && w.untouched_from(3, 1));
}

TEST(EditDistance, SmallAlphabetAgainstDynamicProgramming) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 160; ++round) {
        int alphabet = 2 + round % 3;
        int m = 2 + (int)(rng() % 11), n = 1 + (int)(rng() % 12);
        if (round % 40 == 0)
            m += 20, n += 15;  // beyond one unrolled block and 16-word rows
        Word base = random_word(rng, m, alphabet);
        Section sec = random_section(rng, base, n, round % 2 == 0, alphabet);
        SCOPED_TRACE("round " + std::to_string(round));
        check_section(random_query(rng, base, alphabet), sec, rng);
        if (HasFatalFailure())
            return;
    }
}

TEST(EditDistance, DictionaryWordsAgainstDynamicProgramming) {
    const auto& dict = dictionary();
    if (dict.size() < 1000)
        GTEST_SKIP() << "wamerican not installed";
    auto by_len = by_length(dict);
    std::mt19937 rng(99);
    for (int round = 0; round < 48; ++round) {
        const Word& qw = dict[rng() % dict.size()];
        Section sec = word_list_section(rng, qw, by_len, 2 + (int)(rng() % 12), round % 2 == 0);
        Query q = query(qw);
        if (q.size() < 2)
            continue;
        SCOPED_TRACE("round " + std::to_string(round));
        check_section(q, sec, rng);
        if (HasFatalFailure())
            return;
    }
}

// Ordinary and free start boundaries, query ab against a, b and x.
TEST(EditScanKernel, BoundaryPlanesOfSmallSections) {
    Section sec;
    sec.size = 1;
    sec.entries = {word("a"), word("b"), word("x")};
    Query q = query("ab");
    Columns c = columns(q, sec);
    struct Case {
        VBit plus;  // boundary planes of both rows
        VBit minus;
        int diffs[3][2];  // per entry: V(1, 1), V(2, 1)
    };
    const Case cases[] = {
        {ALL, 0, {{-1, +1}, {0, 0}, {0, +1}}},
        {0, 0, {{-1, +1}, {0, -1}, {0, 0}}},
    };
    for (bool trans : {false, true}) {
        for (const Case& k : cases) {
            Work w(4);
            w.a[0][0] = w.a[0][1] = k.minus;
            w.a[1][0] = w.a[1][1] = k.plus;
            EditTableau* scan = trans ? &edit_scan_trans : &edit_scan;
            EXPECT_EQ(scan(0, 1, 2, c.data(), w.p(0), w.p(1), w.p(2), w.p(3)), -2);
            for (int e = 0; e < 3; ++e)
                for (int i = 0; i < 2; ++i)
                    EXPECT_EQ(bit(w.a[1][(size_t)i], e) - bit(w.a[0][(size_t)i], e),
                              k.diffs[e][i])
                        << "entry " << e << " row " << i;
            EXPECT_TRUE(w.untouched_from(2, 0) && w.untouched_from(3, 0));  // m = 2
        }
    }
    // Every V(i, 0) = -1: ab against x sets both output minus words.
    Work w(4);
    w.a[0][0] = w.a[0][1] = ALL;
    w.a[1][0] = w.a[1][1] = 0;
    edit_scan(0, 1, 2, c.data(), w.p(0), w.p(1), w.p(2), w.p(3));
    EXPECT_EQ(bit(w.a[0][0], 2) + bit(w.a[0][1], 2), 2);
}

TEST(EditScanKernel, OrdinaryBoundaryEqualsDistanceColumnAndRowsAreScratch) {
    std::mt19937 rng(77);
    for (int m : {3, 13}) {
        Word base = random_word(rng, m, 3);
        Section sec = random_section(rng, base, m == 13 ? 1 : 7, false, 3);
        Query q = query(base);
        Columns c = columns(q, sec);
        Work d(16), s(16);
        edit_distance(sec.start, sec.size, m, c.data(), d.p(0), d.p(1), d.p(2), d.p(3));
        for (int i = 0; i < m; ++i) {
            s.a[0][(size_t)i] = 0;
            s.a[1][(size_t)i] = ALL;
        }
        edit_scan(sec.start, sec.size, m, c.data(), s.p(0), s.p(1), s.p(2), s.p(3));
        for (int i = 0; i < m; ++i) {
            EXPECT_EQ(s.a[0][(size_t)i], d.a[0][(size_t)i]);
            EXPECT_EQ(s.a[1][(size_t)i], d.a[1][(size_t)i]);
        }
        EXPECT_TRUE(s.untouched_from(2, sec.size) && s.untouched_from(3, sec.size));
        EXPECT_NE(s.a[2][0], GUARD);  // m >= 3 overwrites the rows
    }
}

// The slots for which the planes fit at strictly increasing positions.
VBit ref_wildcard(int start, int length, const std::vector<std::vector<VBit>>& planes) {
    VBit out = 0;
    int k = (int)planes.size();
    for (int e = 0; e < 64; ++e) {
        int i = 0;
        for (int p = 0; p < length && i < k; ++p)
            if (bit(planes[(size_t)i][(size_t)(start + p)], e))
                ++i;
        if (i == k)
            out |= (VBit)1 << e;
    }
    return out;
}

struct Scratch {
    std::vector<VBit> mem = std::vector<VBit>(80, GUARD);
    VBit* help() { return mem.data() + 64; }  // 64 words below, 16 above
    int written_below(int w) const { return mem[(size_t)(64 - w)] != GUARD; }
};

VBit run_wildcard(int start, int length, const std::vector<std::vector<VBit>>& planes,
                  Scratch& s) {
    std::vector<const VBit*> ptrs;
    for (const auto& p : planes)
        ptrs.push_back(p.data());
    return edit_wildcard(start, length, (int)planes.size(), ptrs.data(), s.help());
}

TEST(EditWildcard, SlotMustMatchEveryPlaneAtItsPosition) {
    Scratch s;
    std::vector<std::vector<VBit>> one = {{0, 1, 2, 4, 8}};
    EXPECT_EQ(run_wildcard(1, 3, one, s), 7u);  // OR over the positions only
    std::vector<std::vector<VBit>> ones(4, std::vector<VBit>(6, ALL));
    EXPECT_EQ(run_wildcard(0, 4, ones, s), ALL);
    EXPECT_EQ(run_wildcard(0, 3, ones, s), 0u);  // more planes than positions
    // Plane 1 has slot 0 only where plane 0 has it.
    std::vector<std::vector<VBit>> same = {{0, 1, 0}, {0, 1, 0}};
    EXPECT_EQ(run_wildcard(0, 3, same, s), 0u);
    same[1][2] = 1;
    EXPECT_EQ(run_wildcard(0, 3, same, s), 1u);
    for (int w = 1; w <= 64; ++w)
        EXPECT_FALSE(s.written_below(w)) << w;
}

TEST(EditWildcard, LongSectionUsesScratchBelowHelpOnly) {
    std::mt19937_64 rng(3);
    for (int length : {17, 18, 40, 60}) {
        SCOPED_TRACE(length);
        std::vector<std::vector<VBit>> planes(2, std::vector<VBit>(64, 0));
        for (auto& p : planes)
            for (auto& w : p)
                w = rng() & rng() & rng();
        Scratch s;
        VBit got = run_wildcard(0, length, planes, s);
        EXPECT_EQ(got, ref_wildcard(0, length, planes));
        int words = length - 1;
        for (int w = 1; w <= 64; ++w)
            EXPECT_EQ(s.written_below(w), words > 16 && w >= 16 && w <= words)
                << "help[-" << w << "]";
        for (size_t w = 64; w < s.mem.size(); ++w)
            EXPECT_EQ(s.mem[w], GUARD);
    }
}

TEST(EditWildcard, RandomPlanesAgainstReference) {
    std::mt19937_64 rng(8);
    for (int round = 0; round < 400; ++round) {
        int k = 1 + (int)(rng() % 6);
        int length = (int)(rng() % 30);
        int start = (int)(rng() % 3);
        std::vector<std::vector<VBit>> planes((size_t)k, std::vector<VBit>(40));
        for (auto& p : planes)
            for (auto& w : p)
                w = rng() & rng();
        Scratch s;
        ASSERT_EQ(run_wildcard(start, length, planes, s), ref_wildcard(start, length, planes))
            << "k " << k << " length " << length;
    }
}

// Glob match of a query ('*' any run of tokens, '?' one token) and a word.
bool ref_glob(const std::string& q, const Word& w) {
    std::vector<std::vector<char>> ok(q.size() + 1, std::vector<char>(w.size() + 1, 0));
    ok[0][0] = 1;
    for (size_t i = 1; i <= q.size(); ++i)
        for (size_t j = 0; j <= w.size(); ++j) {
            char c = q[i - 1];
            if (c == '*')
                ok[i][j] = ok[i - 1][j] || (j > 0 && ok[i][j - 1]);
            else if (j > 0)
                ok[i][j] = ok[i - 1][j - 1] && (c == '?' || (unsigned char)c == w[j - 1]);
        }
    return ok[q.size()][w.size()];
}

// The wildcard kernel fed as the recall feeds it: one plane per fixed run,
// run r standing at coordinate p when it starts at entry position
// p + (tokens of the runs before it) - r, the first run anchored at the
// entry's start and the last at its end unless a '*' frees them.
VBit wildcard_section(const std::string& q, const Section& sec) {
    std::vector<std::string> runs;
    std::string cur;
    for (char c : q) {
        if (c == '*') {
            if (!cur.empty())
                runs.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        runs.push_back(cur);
    int k = (int)runs.size(), fixed = 0;
    for (const auto& r : runs)
        fixed += (int)r.size();
    int length = sec.size - fixed + k;
    bool open_start = !q.empty() && q.front() == '*', open_end = !q.empty() && q.back() == '*';
    std::vector<std::vector<VBit>> planes((size_t)k, std::vector<VBit>((size_t)(sec.start + sec.size + 1), 0));
    for (int e = 0; e < (int)sec.entries.size(); ++e) {
        const Word& w = sec.entries[(size_t)e];
        int before = 0;
        for (int r = 0; r < k; ++r) {
            for (int p = 0; p < length; ++p) {
                int at = p + before - r, len = (int)runs[(size_t)r].size();
                bool fits = at >= 0 && at + len <= (int)w.size();
                for (int t = 0; fits && t < len; ++t) {
                    char c = runs[(size_t)r][(size_t)t];
                    fits = c == '?' || (unsigned char)c == w[(size_t)(at + t)];
                }
                if (r == 0 && !open_start)
                    fits = fits && at == 0;
                if (r == k - 1 && !open_end)
                    fits = fits && at + len == (int)w.size();
                if (fits)
                    planes[(size_t)r][(size_t)(sec.start + p)] |= (VBit)1 << e;
            }
            before += (int)runs[(size_t)r].size();
        }
    }
    std::vector<const VBit*> ptrs;
    for (const auto& p : planes)
        ptrs.push_back(p.data());
    std::vector<VBit> scratch(64, GUARD);
    return edit_wildcard(sec.start, length, k, ptrs.data(), scratch.data() + scratch.size());
}

// A wildcard query from a word: some tokens become '?', some gaps '*'.
std::string wildcard_query(std::mt19937& rng, const Word& w) {
    std::string q;
    if (rng() % 3 == 0)
        q += '*';
    for (int t : w) {
        unsigned r = rng() % 10;
        if (r == 0)
            continue;
        q += r == 1 ? '?' : (char)t;
        if (rng() % 5 == 0)
            q += '*';
    }
    if (q.find_first_not_of('*') == std::string::npos)
        q = "*a*";
    return q;
}

// Answers the number of rounds in which some slot matched.
int check_wildcard_sections(const std::vector<Word>& pool, std::mt19937& rng, int rounds) {
    int hits = 0;
    for (int round = 0; round < rounds; ++round) {
        Section sec;
        sec.start = (int)(rng() % 3);
        for (int e = 0; e < 64; ++e) {
            sec.entries.push_back(pool[rng() % pool.size()]);
            sec.size = std::max(sec.size, (int)sec.entries.back().size());
        }
        std::string q = wildcard_query(rng, sec.entries[rng() % 64]);
        VBit got = wildcard_section(q, sec), want = 0;
        for (int e = 0; e < 64; ++e)
            if (ref_glob(q, sec.entries[(size_t)e]))
                want |= (VBit)1 << e;
        EXPECT_EQ(got, want) << q;
        hits += want != 0;
    }
    return hits;
}

TEST(EditWildcard, QueriesAgainstGlobMatchOnWords) {
    std::mt19937 rng(12);
    std::vector<Word> small;
    for (int k = 0; k < 300; ++k)
        small.push_back(random_word(rng, 1 + (int)(rng() % 8), 2));
    EXPECT_GT(check_wildcard_sections(small, rng, 300), 100);
    const auto& dict = dictionary();
    if (dict.size() < 1000)
        GTEST_SKIP() << "wamerican not installed";
    // Sections of similar words, so that queries from one slot hit others.
    std::vector<Word> sorted(dict.begin(), dict.end());
    std::sort(sorted.begin(), sorted.end());
    int hits = 0;
    for (int round = 0; round < 40; ++round) {
        size_t from = rng() % (sorted.size() - 64);
        std::vector<Word> pool(sorted.begin() + (long)from, sorted.begin() + (long)from + 64);
        hits += check_wildcard_sections(pool, rng, 5);
    }
    EXPECT_GT(hits, 50);
}

// Steps: +1, -1 or 0 per slot; the planes after conversion sum to the
// running maximum.
TEST(EditSumMax, PlanesSumToTheRunningMaximum) {
    std::vector<VBit> p = {1, 0, 1, 1}, m = {0, 1, 0, 0};
    while (sum_max_2(4, p.data(), m.data())) {
    }
    EXPECT_EQ(p, (std::vector<VBit>{1, 0, 0, 1}));
    EXPECT_EQ(m, (std::vector<VBit>(4, 0)));
    std::vector<VBit> p2 = {0, 0, 1, 1, 1}, m2 = {1, 1, 0, 0, 0};
    std::vector<VBit> p3 = p2, m3 = m2;
    EXPECT_EQ(sum_max_2(5, p2.data(), m2.data()), 0);
    EXPECT_EQ(p2, (std::vector<VBit>{0, 0, 0, 0, 1}));
    EXPECT_EQ(sum_max(5, p3.data(), m3.data()), 1);
    EXPECT_EQ(sum_max(5, p3.data(), m3.data()), 0);
    EXPECT_EQ(p3, p2);

    std::mt19937_64 rng(21);
    for (int round = 0; round < 200; ++round) {
        int len = 1 + (int)(rng() % 40);
        std::vector<VBit> plus((size_t)len), minus((size_t)len);
        for (int k = 0; k < len; ++k) {
            plus[(size_t)k] = rng();
            minus[(size_t)k] = rng() & ~plus[(size_t)k];
        }
        std::vector<int> best(64);
        for (int e = 0; e < 64; ++e) {
            int s = 0;
            for (int k = 0; k < len; ++k) {
                s += bit(plus[(size_t)k], e) - bit(minus[(size_t)k], e);
                best[(size_t)e] = std::max(best[(size_t)e], s);
            }
        }
        bool two = round % 2 == 0;
        if (two ? sum_max_2(len, plus.data(), minus.data()) : sum_max(len, plus.data(), minus.data()))
            while (sum_max(len, plus.data(), minus.data())) {
            }
        for (int e = 0; e < 64; ++e) {
            int c = 0;
            for (int k = 0; k < len; ++k)
                c += bit(plus[(size_t)k], e);
            ASSERT_EQ(c, best[(size_t)e]) << "slot " << e;
        }
        for (VBit w : minus)
            ASSERT_EQ(w, 0u);
    }
}
