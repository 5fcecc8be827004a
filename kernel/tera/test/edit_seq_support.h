// Plain dynamic-programming references of the order and placement modes:
// longest common subsequence, bisequence, and the tableaux that place the
// query inside an entry (prefix, suffix, factor) or an entry inside the
// query (extend, close, cover), with their width and height limits, and the
// front, back and mid modes that choose between them by the lengths.
//
// Every reference takes the lengths m (query positions) and n (entry
// tokens) and a predicate match(i, j) for query position i against entry
// token j (both 0-based), so one reference serves the kernel tests (bit
// columns), the recall tests (token strings) and the benchmarks.
// Test-only; no state.
#ifndef EDIT_SEQ_SUPPORT_H
#define EDIT_SEQ_SUPPORT_H

#include <algorithm>
#include <vector>

#include "kernel/tera/tera_eval.h"

namespace edit_mode_ref {

// Width (prefix, suffix) or height (extend, close) limit: floor((3k+1)/2).
inline int limit(int k) { return (3 * k + 1) / 2; }

// Longest common subsequence.
template <class Match>
int lcs(int m, int n, Match match) {
    std::vector<std::vector<int>> l((size_t)m + 1, std::vector<int>((size_t)n + 1, 0));
    for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= n; ++j)
            l[(size_t)i][(size_t)j] =
                match(i - 1, j - 1) ? l[(size_t)i - 1][(size_t)j - 1] + 1
                                    : std::max(l[(size_t)i - 1][(size_t)j], l[(size_t)i][(size_t)j - 1]);
    return l[(size_t)m][(size_t)n];
}

// Longest common subsequence of start, s0, (s0 s1), s1, ..., s(k-1) of both
// sides: element 0 is the start mark, 2i+1 token i, 2i+2 the pair (i, i+1).
template <class Match>
int bisequence(int m, int n, Match match) {
    auto element_match = [&](int a, int b) {
        if (a == 0 || b == 0)
            return a == 0 && b == 0;
        if ((a % 2) != (b % 2))
            return false;  // a token never matches a pair
        if (a % 2)
            return (bool)match((a - 1) / 2, (b - 1) / 2);
        int i = (a - 2) / 2, j = (b - 2) / 2;
        return match(i, j) && match(i + 1, j + 1);
    };
    return lcs(2 * m, 2 * n, element_match);
}

// The tableau D(0..m, 0..n): row 0 is j or 0 (`top_free`), column 0 is i or
// 0 (`left_free`); with `trans` cell (i, j), i, j >= 2, also matches when
// positions i-1, i-2 meet tokens j-2, j-1 crosswise and i-2 misses j-2.
template <class Match>
std::vector<std::vector<int>> table(int m, int n, Match match, bool trans, bool top_free,
                                    bool left_free) {
    std::vector<std::vector<int>> d((size_t)m + 1, std::vector<int>((size_t)n + 1));
    for (int j = 0; j <= n; ++j)
        d[0][(size_t)j] = top_free ? 0 : j;
    for (int i = 1; i <= m; ++i) {
        d[(size_t)i][0] = left_free ? 0 : i;
        for (int j = 1; j <= n; ++j) {
            bool x = match(i - 1, j - 1);
            if (trans && i >= 2 && j >= 2)
                x = x || (match(i - 1, j - 2) && match(i - 2, j - 1) && !match(i - 2, j - 2));
            d[(size_t)i][(size_t)j] = std::min({d[(size_t)i - 1][(size_t)j - 1] + (x ? 0 : 1),
                                                d[(size_t)i - 1][(size_t)j] + 1,
                                                d[(size_t)i][(size_t)j - 1] + 1});
        }
    }
    return d;
}

// Query aligned with the best prefix of at most limit(m) entry tokens.
template <class Match>
int prefix(int m, int n, Match match, bool trans) {
    int cols = std::min(n, limit(m));
    auto d = table(m, cols, match, trans, false, false);
    return m - *std::min_element(d[(size_t)m].begin(), d[(size_t)m].end());
}

// Query aligned with the best stretch of the entry.
template <class Match>
int factor(int m, int n, Match match, bool trans) {
    auto d = table(m, n, match, trans, true, false);
    return m - *std::min_element(d[(size_t)m].begin(), d[(size_t)m].end());
}

// Query aligned with the best suffix of the last limit(m) entry tokens.
template <class Match>
int suffix(int m, int n, Match match, bool trans) {
    int w = std::min(n, limit(m));
    auto window = [&](int i, int j) { return match(i, n - w + j); };
    auto d = table(m, w, window, trans, true, false);
    return m - d[(size_t)m][(size_t)w];
}

// Entry aligned with the best prefix of the first limit(n) query positions.
template <class Match>
int extend(int m, int n, Match match, bool trans) {
    int rows = std::min(m, limit(n));
    auto d = table(rows, n, match, trans, false, false);
    int best = n;
    for (int i = 0; i <= rows; ++i)
        best = std::min(best, d[(size_t)i][(size_t)n]);
    return n - best;
}

// Entry aligned with the best suffix of the last limit(n) query positions.
template <class Match>
int close(int m, int n, Match match, bool trans) {
    int rows = std::min(m, limit(n));
    auto cut = [&](int i, int j) { return match(m - rows + i, j); };
    auto d = table(rows, n, cut, trans, false, true);
    return n - d[(size_t)rows][(size_t)n];
}

// Entry aligned with the best run of consecutive query positions.
template <class Match>
int cover(int m, int n, Match match, bool trans) {
    auto d = table(m, n, match, trans, false, true);
    int best = n;
    for (int i = 0; i <= m; ++i)
        best = std::min(best, d[(size_t)i][(size_t)n]);
    return n - best;
}

// The count of a mode (SEQ, BISEQ, SUFFIX, COVER, FRONT, BACK, MID and the
// modes they borrow from); -1 for any other mode.
template <class Match>
int count(TeraEval::Mode mode, int m, int n, Match match, bool trans) {
    switch (mode) {
    case TeraEval::SEQ:
    case TeraEval::WILDCARD: return lcs(m, n, match);
    case TeraEval::BISEQ: return bisequence(m, n, match);
    case TeraEval::PREFIX: return prefix(m, n, match, trans);
    case TeraEval::SUFFIX: return suffix(m, n, match, trans);
    case TeraEval::FACTOR: return factor(m, n, match, trans);
    case TeraEval::EXTEND: return extend(m, n, match, trans);
    case TeraEval::CLOSE: return close(m, n, match, trans);
    case TeraEval::COVER: return cover(m, n, match, trans);
    case TeraEval::FRONT: return n > m ? prefix(m, n, match, trans) : extend(m, n, match, trans);
    case TeraEval::BACK: return n > m ? suffix(m, n, match, trans) : close(m, n, match, trans);
    case TeraEval::MID: return n > m ? factor(m, n, match, trans) : cover(m, n, match, trans);
    default: return -1;
    }
}

// Quality of a count as the candidate selection forms it: the bisequence
// count is read in half mode, with both lengths doubled.
inline int quality(TeraEval::Eval* eval, TeraEval::Mode mode, int m, int count, int n) {
    return mode == TeraEval::BISEQ ? eval(2 * m, count, 2 * n) : eval(m, count, n);
}

}  // namespace edit_mode_ref

#endif
