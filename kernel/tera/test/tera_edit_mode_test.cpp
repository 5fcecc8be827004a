// The one comparative tester of the dictionary kernels: every comparison
// mode, with and without the option TRANSPOSE, runs the kernel that
// select_edit_tableau gives it over 64-slot sections and is checked slot by
// slot against the mode's plain dynamic-programming reference, with its
// result value (the width and height limits), the words it may write, and
// the planes of the modes that write one plane per position.
#include <gtest/gtest.h>

#include <map>

#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/test/tera_edit_tableau_support.h"

using namespace edit_kernel_test;

namespace {

// How a kernel's planes are counted for m query positions and n token
// positions: its result r (count planes for r >= 0, plus and minus planes
// for r < 0), the words it may write in each work array, and whether the
// first r words of the second array stay zero.
struct Shape {
    int r;
    int words[4];
    bool second_zero;
};

Shape shape(TeraEval::Mode mode, int m, int n) {
    const int wide = std::max(m, n);
    const int cols = std::min(n, limit(m));  // prefix and suffix width
    const int rows = std::min(m, limit(n));  // extend and close height
    const bool longer = n > m;
    switch (mode) {
    case TeraEval::LEVENSHTEIN: return {-std::min(m, n), {wide, wide, wide, wide}, false};
    case TeraEval::PREFIX: return {cols, {cols, cols, 0, 0}, true};
    case TeraEval::FACTOR: return {n, {n, n, 0, 0}, true};
    case TeraEval::SUFFIX: return {-cols, {cols, cols, 0, 0}, false};
    case TeraEval::EXTEND: return {rows, {rows, rows, n, n}, true};
    case TeraEval::CLOSE: return {-rows, {rows, rows, n, n}, false};
    case TeraEval::COVER: return {m, {wide, wide, wide, wide}, true};
    case TeraEval::FRONT: return shape(longer ? TeraEval::PREFIX : TeraEval::EXTEND, m, n);
    case TeraEval::BACK: return shape(longer ? TeraEval::SUFFIX : TeraEval::CLOSE, m, n);
    case TeraEval::MID: return shape(longer ? TeraEval::FACTOR : TeraEval::COVER, m, n);
    case TeraEval::POSITION: return {std::min(m, n), {std::min(m, n), 0, 0, 0}, false};
    case TeraEval::BIPOS: return {std::min(m, n + 1), {std::min(m, n + 1), 0, 0, 0}, false};
    case TeraEval::SEQ:
    case TeraEval::WILDCARD: return {n, {n, 0, 0, 0}, false};
    case TeraEval::BISEQ: return {2 * n, {2 * n, 0, 0, 0}, false};
    case TeraEval::BIGRAMS: return {n, {n, n, 0, 0}, true};
    case TeraEval::SUBSET:
    case TeraEval::SUPERSET:
    case TeraEval::BLOCKEDIT: {
        const bool q = query_walks(mode, m, n);
        const int R = q ? m : n, T = q ? n : m;
        return {R, {R, 0, T, T}, false};
    }
    default: return {0, {0, 0, 0, 0}, false};
    }
}

// Whether a slot shorter than a compact section counts as in a section of
// its own length (for a query without wildcards).
enum Alone {
    NEVER,
    ALWAYS,
    ROWS_FIT  // when the height limit of the shorter length keeps every query position
};

struct Row {
    TeraEval::Mode mode;
    int min_m;       // fewest query positions the kernel takes
    bool suffix;     // reads only the last limit(m) positions when the entry is longer
    bool planes;     // one plane per position, checked against the reference's
    Alone alone;
};

// Every mode that has a kernel; each runs with the options 0 and TRANSPOSE.
const Row kRows[] = {
    {TeraEval::LEVENSHTEIN, 2, false, false, NEVER},
    {TeraEval::PREFIX, 2, false, false, ALWAYS},
    {TeraEval::SUFFIX, 2, true, false, NEVER},
    {TeraEval::FACTOR, 2, false, false, ALWAYS},
    {TeraEval::COVER, 2, false, false, NEVER},
    {TeraEval::CLOSE, 2, false, false, NEVER},
    {TeraEval::EXTEND, 2, false, false, ROWS_FIT},
    {TeraEval::POSITION, 1, false, false, ALWAYS},
    {TeraEval::BIPOS, 1, false, false, ALWAYS},
    {TeraEval::SEQ, 2, false, false, NEVER},
    {TeraEval::BISEQ, 2, false, false, NEVER},
    {TeraEval::WILDCARD, 2, false, false, NEVER},
    {TeraEval::FRONT, 2, false, false, NEVER},
    {TeraEval::BACK, 2, true, false, NEVER},
    {TeraEval::MID, 2, false, false, NEVER},
    {TeraEval::BIGRAMS, 2, false, true, ALWAYS},
    {TeraEval::SUBSET, 1, false, true, ALWAYS},
    {TeraEval::SUPERSET, 1, false, true, ALWAYS},
    {TeraEval::BLOCKEDIT, 1, false, true, NEVER},
};

constexpr int kOptions[] = {0, TeraEval::TRANSPOSE};

// The columns of a section, with noise in the token positions before the
// suffix window of m query positions when `blind`.
Columns section_columns(const Query& q, const Section& sec, unsigned seed, bool blind) {
    Columns c = columns(q, sec, seed);
    if (!blind)
        return c;
    const int n = sec.size, w = std::min(n, limit((int)q.size()));
    std::mt19937_64 rng(seed);
    for (auto& col : c.cols)
        for (int j = 0; j < n - w; ++j)
            col[(size_t)(sec.start + j)] = rng();
    return c;
}

// One row and option over a section, slot by slot.
void check_row(const Row& row, int options, const Query& q, const Section& sec, unsigned seed) {
    const int m = (int)q.size(), n = sec.size;
    const bool trans = options & TeraEval::TRANSPOSE;
    SCOPED_TRACE(testing::Message() << TeraEval::get_mode_name(row.mode) << (trans ? " trans" : "")
                                    << " m " << m << " n " << n);
    EditTableau* kernel = nullptr;
    ASSERT_GT(select_edit_tableau(row.mode, options, &kernel), 0);
    const Shape want = shape(row.mode, m, n);
    Columns c = section_columns(q, sec, seed, row.suffix && n > m);
    Work w(2 * std::max(m, n) + 2);
    const int r = kernel(sec.start, n, m, c.data(), w.p(0), w.p(1), w.p(2), w.p(3));
    ASSERT_EQ(r, want.r);
    for (int a = 0; a < 4; ++a)
        ASSERT_TRUE(w.untouched_from(a, want.words[a])) << "array " << a;
    for (int k = 0; want.second_zero && k < r; ++k) {
        ASSERT_EQ(w.a[1][(size_t)k], 0u) << "second array word " << k;
    }
    const bool plain_query = !has_wildcard(q);
    for (int e = 0; e < 64; ++e) {
        std::vector<int> planes;
        const int count = ref_count(row.mode, q, sec.padded(e), trans, &planes);
        ASSERT_EQ(edit_kernel_test::count(r, w.p(0), w.p(1), e), count) << "slot " << e;
        for (size_t k = 0; row.planes && k < planes.size(); ++k) {
            ASSERT_EQ(bit(w.a[0][k], e), planes[k]) << "slot " << e << " plane " << k;
        }
        if (e >= (int)sec.entries.size() || !plain_query || row.alone == NEVER)
            continue;
        const Word& entry = sec.entries[(size_t)e];
        if (row.alone == ROWS_FIT && m > limit((int)entry.size()))
            continue;
        ASSERT_EQ(count, ref_count(row.mode, q, entry, trans)) << "slot " << e << " counted alone";
    }
}

void check_every_row(const Query& q, const Section& sec, unsigned seed) {
    for (const Row& row : kRows) {
        if ((int)q.size() < row.min_m)
            continue;
        for (int options : kOptions) {
            check_row(row, options, q, sec, seed);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

}  // namespace

TEST(EditModeKernels, EveryModeHasAKernelForBothOptions) {
    for (const Row& row : kRows)
        for (int options : kOptions) {
            EditTableau* kernel = nullptr;
            EXPECT_GT(select_edit_tableau(row.mode, options, &kernel), 0) << row.mode;
            EXPECT_NE(kernel, nullptr) << row.mode;
        }
}

// Long and short shapes: several unrolled blocks, rows past 64 words,
// queries far longer or shorter than the entries.
TEST(EditModeKernels, LongShapesAgainstReferences) {
    std::mt19937 rng(21);
    const std::pair<int, int> shapes[] = {{2, 1},  {2, 2},   {3, 1},  {3, 5},  {3, 8},   {9, 9},
                                          {10, 4}, {17, 3},  {7, 40}, {70, 5}, {5, 70},  {66, 66},
                                          {64, 64}, {1, 1},  {1, 9},  {73, 63}, {45, 37}};
    for (auto [m, n] : shapes) {
        Word base = random_word(rng, m, 3);
        Section sec;
        sec.start = 2;
        sec.size = n;
        for (int e = 0; e < 62; ++e) {
            // Half the slots end with the query's end, for long matches.
            Word w = random_word(rng, n, 3);
            if (e % 2)
                for (int j = 0; j < std::min(m, n); ++j)
                    w[(size_t)(n - 1 - j)] = base[(size_t)(m - 1 - j)];
            sec.entries.push_back(w);
        }
        check_every_row(query(base), sec, (unsigned)rng());
        if (HasFatalFailure())
            return;
    }
}

// Aligned and compact sections over alphabets of two to five tokens;
// queries with sets of alternatives, and wildcards in three rounds of four.
TEST(EditModeKernels, SmallAlphabetAgainstReferences) {
    std::mt19937 rng(4321);
    for (int round = 0; round < 300; ++round) {
        const int alphabet = 2 + round % 4;
        int m = 1 + (int)(rng() % 13), n = 1 + (int)(rng() % 16);
        if (round % 50 == 0)
            m += 20 + (int)(rng() % 40), n += 15 + (int)(rng() % 40);
        Word qw = random_word(rng, m, alphabet);
        Query q = random_query(rng, qw, alphabet, round % 4 != 0);
        Section sec = placement_section(rng, qw, n, round % 2 == 0, alphabet);
        SCOPED_TRACE("round " + std::to_string(round));
        check_every_row(q, sec, (unsigned)rng());
        if (HasFatalFailure())
            return;
    }
}

// Sections of word-list words; queries of one word or of two joined, so
// that entries meet the query's start, end or middle.
TEST(EditModeKernels, WordListAgainstReferences) {
    const auto& dict = dictionary();
    if (dict.size() < 1000)
        GTEST_SKIP() << "wamerican not installed";
    auto by_len = by_length(dict);
    std::mt19937 rng(99);
    for (int round = 0; round < 80; ++round) {
        Word qw = dict[rng() % dict.size()];
        if (round % 3 == 2) {
            const Word& tail = dict[rng() % dict.size()];
            qw.insert(qw.end(), tail.begin(), tail.end());
        }
        const int n = 1 + (int)(rng() % 16);
        Section sec = word_list_section(rng, qw, by_len, n, round % 2 == 0);
        SCOPED_TRACE("round " + std::to_string(round));
        check_every_row(query(qw), sec, (unsigned)rng());
        if (HasFatalFailure())
            return;
    }
}
