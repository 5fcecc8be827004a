// Plain references for the bit-parallel word measures: dynamic-programming
// tables and position-set simulations over the token strings as written,
// used by the comparative tests of the short and the long word forms.
#ifndef TERA_TOKEN_WORD_SUPPORT_H
#define TERA_TOKEN_WORD_SUPPORT_H

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_token_word.h"

namespace tw_ref {

using TW = TeraTokenWord;

// Token strings written as text: '?' 250, '[' 251, ']' 252, '|' 253, '*' 255.
inline std::string tok(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '?': out += (char)TeraToken::WILDCARD; break;
        case '[': out += (char)TeraToken::ALT_START; break;
        case ']': out += (char)TeraToken::ALT_STOP; break;
        case '|': out += (char)TeraToken::WORD_SEP; break;
        case '*': out += (char)TeraToken::WILDSEQUENCE; break;
        default: out += ch;
        }
    }
    return out;
}

inline const Token* T(const std::string& s) {
    return reinterpret_cast<const Token*>(s.c_str());
}

// The query as positions.
struct Query {
    std::vector<std::vector<int>> pos;  // tokens that may stand at each position
    std::vector<bool> any;              // a single wildcard
    std::set<int> wordStarts;           // 0, each position after a separator, q
    std::set<int> afterStar;            // positions that follow a wildcard sequence
    std::vector<std::vector<bool>> items;  // for glob: per position, stars before it
    int q = 0;
};

inline Query parse_query(const std::string& s) {
    Query r;
    r.wordStarts.insert(0);
    size_t i = 0;
    while (i < s.size()) {
        unsigned char t = s[i];
        if (t == TeraToken::ALT_START) {
            size_t e = s.find((char)TeraToken::ALT_STOP, i + 1);
            if (e == std::string::npos)
                break;
            std::vector<int> members;
            bool any = false;
            for (size_t k = i + 1; k < e; ++k) {
                members.push_back((unsigned char)s[k]);
                any |= (unsigned char)s[k] == TeraToken::WILDCARD;
            }
            r.pos.push_back(members);
            r.any.push_back(any);
            i = e + 1;
            continue;
        }
        ++i;
        if (t == TeraToken::WORD_SEP) {
            r.wordStarts.insert((int)r.pos.size());
            continue;
        }
        if (t == TeraToken::WILDSEQUENCE) {
            r.afterStar.insert((int)r.pos.size());
            continue;
        }
        r.pos.push_back({t});
        r.any.push_back(t == TeraToken::WILDCARD);
    }
    r.q = (int)r.pos.size();
    r.wordStarts.insert(r.q);
    // A long word (more than 63 positions) does not spread its `?`: only a
    // compared `?` matches that position.
    if (r.q > 63)
        r.any.assign(r.any.size(), false);
    return r;
}

// The compared string as positions.
struct Text {
    std::vector<std::vector<int>> pos;
    std::vector<int> tok;  // the token, or -1 for a set
};

inline Text parse_text(const std::string& s, bool groups = true) {
    Text r;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char t = s[i];
        if (t == TeraToken::ALT_START && groups) {
            size_t e = s.find((char)TeraToken::ALT_STOP, i + 1);
            if (e == std::string::npos)
                break;
            std::vector<int> members;
            for (size_t k = i + 1; k < e; ++k)
                members.push_back((unsigned char)s[k]);
            r.pos.push_back(members);
            r.tok.push_back(-1);
            i = e + 1;
            continue;
        }
        ++i;
        r.pos.push_back({t});
        r.tok.push_back(t);
    }
    return r;
}

// Does compared position j agree with query position i?
inline bool base(const Query& q, const Text& c, int i, int j) {
    if (i < 0 || j < 0 || i >= q.q || j >= (int)c.pos.size())
        return false;
    for (int t : c.pos[j]) {
        if (t == TeraToken::WILDCARD)
            return true;
        if (t == TeraToken::WORD_SEP) {
            if (q.wordStarts.count(i))
                return true;
            continue;
        }
        if (t == TeraToken::WILDSEQUENCE) {
            if (q.afterStar.count(i))
                return true;
            continue;
        }
        if (q.any[i] && t < TeraToken::MAX_TOKEN)
            return true;
        for (int u : q.pos[i])
            if (u == t)
                return true;
    }
    return false;
}

inline bool widened(const Query& q, const Text& c, int i, int j, bool trans) {
    return base(q, c, i, j) ||
           (trans && base(q, c, i - 1, j) && base(q, c, i, j - 1));
}

// D[i][j] of the edit-distance table; ip / dp make the first column / row 0.
inline std::vector<std::vector<int>> table(const Query& q, const Text& c, bool trans, bool ip,
                                           bool dp) {
    int Q = q.q, N = (int)c.pos.size();
    std::vector<std::vector<int>> D(Q + 1, std::vector<int>(N + 1));
    for (int i = 0; i <= Q; ++i)
        D[i][0] = ip ? 0 : i;
    for (int j = 0; j <= N; ++j)
        D[0][j] = dp ? 0 : j;
    for (int i = 1; i <= Q; ++i)
        for (int j = 1; j <= N; ++j)
            D[i][j] = std::min({D[i - 1][j] + 1, D[i][j - 1] + 1,
                                D[i - 1][j - 1] + (widened(q, c, i - 1, j - 1, trans) ? 0 : 1)});
    return D;
}

struct Lev {
    int d, m;
    int plain;  // the measure without a score function
};

// Distance and match value of leven in the mode of `options`.
inline Lev ref_leven(const Query& q, const Text& c, int options) {
    bool trans = options & TeraEval::TRANSPOSE;
    bool ip = options & TW::INSERT_PREFIX, is = options & TW::INSERT_SUFFIX;
    bool dp = options & TW::DELETE_PREFIX, ds = options & TW::DELETE_SUFFIX;
    int Q = q.q, N = (int)c.pos.size();
    auto D = table(q, c, trans, ip, dp);
    int rowMin = INT_MAX, colMin = INT_MAX;
    for (int j = 0; j <= N; ++j)
        rowMin = std::min(rowMin, D[Q][j]);
    for (int i = 0; i <= Q; ++i)
        colMin = std::min(colMin, D[i][N]);
    if (ds && is) {
        // Front mode: the smaller distance (the last row when equal) fixes
        // the side; the plain measure is what that side leaves unmatched.
        int d = std::min(rowMin, colMin), m = std::min(Q, N) - d;
        return {d, m, rowMin <= colMin ? Q - m : N - m};
    }
    if (ds)
        return {rowMin, Q - rowMin, rowMin};
    if (is)
        return {colMin, N - colMin, colMin};
    int d = D[Q][N];
    if (ip && dp)
        return {d, std::min(Q, N) - d, d};
    if (dp)
        return {d, Q - d, d};
    if (ip)
        return {d, N - d, d};
    return {d, std::max(Q, N) - d, d};
}

// LCS over any agreement predicate.
template <class P>
int ref_lcs_by(int Q, int N, P agree) {
    std::vector<std::vector<int>> L(Q + 1, std::vector<int>(N + 1, 0));
    for (int i = 1; i <= Q; ++i)
        for (int j = 1; j <= N; ++j)
            L[i][j] = agree(i - 1, j - 1) ? L[i - 1][j - 1] + 1 : std::max(L[i - 1][j], L[i][j - 1]);
    return L[Q][N];
}

inline int ref_lcs(const Query& q, const Text& c) {
    return ref_lcs_by(q.q, (int)c.pos.size(), [&](int i, int j) { return base(q, c, i, j); });
}

// Tokens and token pairs: a pair of the compared string (j-1, j) against
// (i-1, i) of the query; the first compared token pairs with any query pair
// that ends in it.
inline int ref_biseq(const Query& q, const Text& c) {
    int N = (int)c.pos.size();
    int pairs = ref_lcs_by(q.q, N, [&](int i, int j) {
        return base(q, c, i, j) && (j == 0 || base(q, c, i - 1, j - 1));
    });
    return ref_lcs(q, c) + pairs;
}

// Shared bigrams with start and end pseudo-tokens; returns m.
inline int ref_bigrams(const Query& q, const Text& c, int options, int* n_out) {
    bool start = !(options & TW::DELETE_PREFIX), end = !(options & TW::DELETE_SUFFIX);
    int Q = q.q, N = (int)c.pos.size();
    *n_out = N;
    // Query bigram k ends at position k (k = Q: the end); k = 0 starts at the start.
    auto agree = [&](int k, int l) {  // query bigram k against compared bigram l
        bool qs = k == 0, qe = k == Q, cs = l == 0, ce = l == N;
        if (qs != cs)
            return false;
        if (qe != ce)
            return false;
        if (qs && qe)
            return true;
        if (qs)
            return base(q, c, 0, 0);
        if (qe)
            return base(q, c, Q - 1, N - 1);
        return base(q, c, k, l) && base(q, c, k - 1, l - 1);
    };
    auto usable = [&](int k, int len) {
        return !((k == 0 && !start) || (k == len && !end));
    };
    std::set<int> F;
    int s = 0;
    for (int l = 0; l <= N; ++l) {
        if (!usable(l, N))
            continue;
        bool any = false;
        for (int k = 0; k <= Q; ++k)
            if (usable(k, Q) && agree(k, l)) {
                F.insert(k);
                any = true;
            }
        s += any;
    }
    return std::min((int)F.size(), s);
}

// Glob match of the whole compared string against the query with '*'.
inline int ref_wildcard(const Query& q, const Text& c) {
    int Q = q.q, N = (int)c.pos.size();
    // R[i][j]: query positions from i match compared positions from j.
    std::vector<std::vector<char>> R(Q + 2, std::vector<char>(N + 2, 0));
    for (int i = Q; i >= 0; --i)
        for (int j = N; j >= 0; --j) {
            bool ok = false;
            if (q.afterStar.count(i) && j < N && R[i][j + 1])
                ok = true;  // the star before position i takes compared token j
            if (i == Q && j == N)
                ok = true;
            if (i < Q && j < N && base(q, c, i, j) && R[i + 1][j + 1])
                ok = true;
            R[i][j] = ok;
        }
    return R[0][0];
}

// The ordered-subset recurrences as sets of query positions.
using PSet = std::vector<bool>;

inline PSet shifted(const PSet& a) {
    PSet r(a.size(), false);
    for (size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i])
            r[i + 1] = true;
    return r;
}

// Bits 0..Q+1 of the query side (enough to hold the end and its shift).
inline PSet pattern(const Query& q, const Text& c, int j, bool trans, int width) {
    PSet r(width, false);
    for (int i = 0; i < q.q; ++i)
        r[i] = widened(q, c, i, j, trans);
    return r;
}

inline int ref_subset(const Query& q, const Text& c, bool trans, int* n_out) {
    int width = q.q + 2, m = 0, n = 0;
    PSet A(width, true);
    int prev = -1;
    for (int j = 0; j < (int)c.pos.size(); ++j) {
        if (c.tok[j] == TeraToken::WORD_SEP || c.tok[j] == TeraToken::WILDSEQUENCE)
            continue;
        ++n;
        PSet X(width, false);
        for (int i = 0; i < q.q; ++i)
            X[i] = base(q, c, i, j) || (trans && prev >= 0 && base(q, c, i - 1, j) &&
                                        base(q, c, i, prev));
        prev = j;
        PSet hit(width, false);
        bool any = false;
        for (int i = 0; i < width; ++i)
            any |= (hit[i] = A[i] && X[i]);
        if (any) {
            ++m;
            A = shifted(hit);
        } else {
            PSet u(width);
            for (int i = 0; i < width; ++i)
                u[i] = A[i] || X[i];
            PSet s = shifted(u);
            for (int i = 0; i < width; ++i)
                A[i] = A[i] || s[i];
            A[width - 1] = true;  // the all-ones start keeps every high bit
        }
    }
    *n_out = n;
    return m;
}

// Query positions in order against the compared positions they may take.
inline int ref_superset(const Query& q, const Text& c, bool trans, int* n_out) {
    std::vector<int> cols;
    for (int j = 0; j < (int)c.pos.size(); ++j)
        if (c.tok[j] != TeraToken::WORD_SEP && c.tok[j] != TeraToken::WILDSEQUENCE)
            cols.push_back(j);
    int n = (int)cols.size(), width = n + 2, m = 0;
    *n_out = n;
    PSet A(width, true);
    for (int i = 0; i < q.q; ++i) {
        PSet H(width, false);
        for (int k = 0; k < n; ++k)
            H[k] = base(q, c, i, cols[k]) ||
                   (trans && k > 0 && base(q, c, i - 1, cols[k]) && base(q, c, i, cols[k - 1]));
        PSet hit(width, false);
        bool any = false;
        for (int k = 0; k < width; ++k)
            any |= (hit[k] = A[k] && H[k]);
        if (any) {
            ++m;
            A = shifted(hit);
        } else {
            PSet u(width);
            for (int k = 0; k < width; ++k)
                u[k] = A[k] || H[k];
            PSet s = shifted(u);
            for (int k = 0; k < width; ++k)
                A[k] = A[k] || s[k];
            A[width - 1] = true;
        }
    }
    return m;
}

// Whole-word ordered matching; also returns the word bookkeeping of
// wordMatch: quality and the range of accepted words.
struct SubwordOut {
    int m = 0, n = 0, quality = 0, from = 0, to = 0;
};

inline SubwordOut ref_subword(const Query& q, const Text& c, bool trans) {
    int width = q.q + 2;
    PSet S(width, false);
    for (int b : q.wordStarts)
        S[b] = true;
    PSet A = S;
    SubwordOut o;
    int prev = -1;
    // Word bookkeeping.
    int lastCt = 0, lastOver = 0, runLen = 0, runOver = 0, sufLen = 0, sufOver = 0;
    bool run = false;
    auto close = [&](int over, int ct, int pos) {
        int w = over - lastOver, l = ct - lastCt;
        lastCt = ct;
        lastOver = over;
        if (l <= 0) {
            if (!run)
                o.from = pos;
            return;
        }
        bool ok = (l <= 2 && w == l) || (l > 2 && w >= l - 1) || (l >= 9 && w >= l - 2);
        if (ok) {
            runLen += sufLen + l;
            runOver += sufOver + w;
            sufLen = sufOver = 0;
            run = true;
            o.to = pos;
        } else if (run) {
            sufLen += l;
            sufOver += w;
        } else {
            o.from = pos;
        }
    };
    auto touches = [&](const PSet& a) {
        for (int i = 0; i < width; ++i)
            if (a[i] && S[i])
                return true;
        return false;
    };
    for (int j = 0; j < (int)c.pos.size(); ++j) {
        if (c.tok[j] == TeraToken::WORD_SEP) {
            close(o.m, o.n, o.n);
            if (touches(A))
                for (int i = 0; i < width; ++i)
                    A[i] = A[i] || S[i];
            continue;
        }
        if (c.tok[j] == TeraToken::WILDSEQUENCE) {
            // Every position from an allowed one up to the next word boundary.
            PSet fill = A;
            for (int i = 0; i < width; ++i)
                if (A[i])
                    for (int k = i; k < width; ++k) {
                        fill[k] = true;
                        if (S[k] && !A[k])
                            break;
                    }
            A = fill;
            prev = -1;
            continue;
        }
        ++o.n;
        PSet X(width, false);
        for (int i = 0; i < q.q; ++i)
            X[i] = base(q, c, i, j) || (trans && prev >= 0 && base(q, c, i - 1, j) &&
                                        base(q, c, i, prev));
        prev = j;
        PSet hit(width, false);
        bool any = false;
        for (int i = 0; i < width; ++i)
            any |= (hit[i] = A[i] && X[i]);
        if (any) {
            ++o.m;
            A = shifted(hit);
        } else {
            PSet u(width);
            for (int i = 0; i < width; ++i)
                u[i] = A[i] || X[i];
            PSet s = shifted(u);
            for (int i = 0; i < width; ++i)
                A[i] = A[i] || s[i];
        }
    }
    if (!touches(A) && o.m > 0)
        --o.m;
    close(o.m, o.n, o.n);
    if (!run)
        o.from = o.to = 0;
    if (runLen > 0 && runOver > 0)
        o.quality = runOver * 255 / runLen;
    else
        o.quality = o.n > 0 ? o.m * 255 / o.n : 0;
    return o;
}

// The best word-aligned window: the edit-distance table whose top row is
// each position's distance to the nearer word boundary.
struct ScanOut {
    int m, from, to;
};

inline ScanOut ref_scan(const Query& q, const std::string& s, bool trans) {
    Text all = parse_text(s);
    Text c;
    std::vector<int> bounds;
    for (size_t j = 0; j < all.pos.size(); ++j) {
        if (all.tok[j] == TeraToken::WORD_SEP) {
            int col = (int)c.pos.size();
            if (bounds.empty() || col > bounds.back())
                bounds.push_back(col);
            continue;
        }
        c.pos.push_back(all.pos[j]);
        c.tok.push_back(all.tok[j]);
    }
    int Q = q.q, N = (int)c.pos.size();
    while (!bounds.empty() && bounds.back() >= N)
        bounds.pop_back();
    std::vector<int> edges = {0};
    edges.insert(edges.end(), bounds.begin(), bounds.end());
    edges.push_back(N);
    std::vector<int> top(N + 1, 0);
    for (size_t k = 0; k + 1 < edges.size(); ++k) {
        int ws = edges[k], we = edges[k + 1];
        for (int j = ws; j <= we; ++j)
            top[j] = std::min(j - ws, we - j);
    }
    std::vector<std::vector<int>> D(Q + 1, std::vector<int>(N + 1));
    for (int j = 0; j <= N; ++j)
        D[0][j] = top[j];
    for (int i = 1; i <= Q; ++i) {
        D[i][0] = i;
        for (int j = 1; j <= N; ++j)
            D[i][j] = std::min({D[i - 1][j] + 1, D[i][j - 1] + 1,
                                D[i - 1][j - 1] + (widened(q, c, i - 1, j - 1, trans) ? 0 : 1)});
    }
    int best = -1, to = 0, word = 0, bestWord = 0;
    for (int b : bounds) {
        int r = Q - D[Q][b];
        if (r > best) {
            best = r;
            to = b;
            bestWord = word;
        }
        ++word;
    }
    if (Q - D[Q][N] > best) {
        best = Q - D[Q][N];
        to = N;
        bestWord = word;
    }
    int from = 0;
    if (Q == 0) {
        from = to;
    } else {
        int row = Q - 1, emptied = -1;
        for (int p = to - 1; p >= 0; --p) {
            // Pv after column p at row i: D[i+1][p+1] - D[i][p+1] == 1.
            while (row >= 0 && D[row + 1][p + 1] - D[row][p + 1] == 1)
                --row;
            if (row >= 0 && widened(q, c, row, p, trans))
                --row;
            if (row < 0) {
                emptied = p;
                break;
            }
        }
        if (emptied >= 0) {
            int k = -1;
            for (int i = 0; i < (int)bounds.size() && i < bestWord && bounds[i] <= emptied; ++i)
                k = i;
            if (k >= 0) {
                int wlo = bounds[k];
                int whi = k + 1 < (int)bounds.size() ? bounds[k + 1] : N;
                whi = std::min(whi, to);
                from = (emptied - wlo <= whi - emptied) ? wlo : whi;
            }
        }
    }
    return {best, from, to};
}

// The cost of an edit string between query positions [qFrom, qTo) and
// compared positions [cFrom, cTo), or -1 when it does not fit them.
inline int edit_cost(const std::string& e, const Query& q, const Text& c, int qFrom, int qTo,
                     int cFrom, int cTo, bool trans) {
    int i = qFrom, j = cFrom, cost = 0;
    for (char s : e) {
        switch (s) {
        case '=':
            if (!base(q, c, i, j))
                return -1;
            ++i, ++j;
            break;
        case '<':
            if (!trans || !widened(q, c, i, j, true))
                return -1;
            ++i, ++j;
            break;
        case '>':
        case 'o':
            ++i, ++j, ++cost;
            break;
        case '+':
            ++i, ++cost;
            break;
        case 'x':
            ++j, ++cost;
            break;
        default:
            return -1;
        }
    }
    return (i == qTo && j == cTo) ? cost : -1;
}

// Random token strings over a small alphabet, with occasional sets of
// alternatives and single wildcards.
struct Gen {
    std::mt19937 rng;
    explicit Gen(unsigned seed) : rng(seed) {}
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    std::string plain(int len, int alpha) {
        std::string s;
        for (int i = 0; i < len; ++i)
            s += (char)('a' + uniform(0, alpha - 1));
        return s;
    }
    // `len` positions; sets and wildcards with the given per-mille rates.
    std::string glob(int len, int alpha, int setRate, int wildRate) {
        std::string s;
        for (int i = 0; i < len; ++i) {
            int r = uniform(0, 999);
            if (r < setRate) {
                s += (char)TeraToken::ALT_START;
                int k = uniform(1, 2);
                for (int m = 0; m < k; ++m)
                    s += (char)('a' + uniform(0, alpha - 1));
                s += (char)TeraToken::ALT_STOP;
            } else if (r < setRate + wildRate) {
                s += (char)TeraToken::WILDCARD;
            } else {
                s += (char)('a' + uniform(0, alpha - 1));
            }
        }
        return s;
    }
    // Words separated by word separators.
    std::string words(int nwords, int maxlen, int alpha) {
        std::string s;
        for (int w = 0; w < nwords; ++w) {
            if (w)
                s += (char)TeraToken::WORD_SEP;
            s += plain(uniform(1, maxlen), alpha);
        }
        return s;
    }
};

// ------------------------------------------------------------------ testers

// A score function that records its arguments.
struct Call {
    int q = -1, m = -1, c = -1, calls = 0;
};
inline Call rec;
inline int recorder(int q, int m, int c) {
    rec.q = q;
    rec.m = m;
    rec.c = c;
    ++rec.calls;
    return 1000;
}
inline void reset_rec() { rec = Call(); }

// Every measure of a built word (either form) against the references.
inline void check_pair(const TeraTokenWord& w, const std::string& qs, const std::string& cs, int limit) {
    SCOPED_TRACE("query '" + qs + "' compared '" + cs + "'");
    Query q = parse_query(qs);
    Text c = parse_text(cs);
    const Token* s = T(cs);
    int Q = q.q, N = (int)c.pos.size();
    ASSERT_EQ(w.length(), Q);

    for (int trans : {0, (int)TeraEval::TRANSPOSE}) {
        // Distances in every mode.
        const int modes[] = {0,
                             TW::INSERT_PREFIX,
                             TW::DELETE_PREFIX,
                             TW::DELETE_PREFIX | TW::INSERT_PREFIX,
                             TW::INSERT_SUFFIX,
                             TW::INSERT_SUFFIX | TW::INSERT_PREFIX,
                             TW::DELETE_SUFFIX,
                             TW::DELETE_SUFFIX | TW::DELETE_PREFIX,
                             TW::DELETE_SUFFIX | TW::INSERT_SUFFIX};
        for (int mode : modes) {
            int opt = mode | trans;
            SCOPED_TRACE("options " + std::to_string(opt));
            Lev ref = ref_leven(q, c, opt);
            if (Q == 0 && w.longVersion) {
                EXPECT_EQ(w.leven(s, nullptr, opt), -1);
                continue;
            }
            EXPECT_EQ(w.leven(s, nullptr, opt), ref.plain);
            reset_rec();
            w.leven(s, recorder, opt);
            EXPECT_EQ(rec.m, ref.m);
            EXPECT_EQ(rec.c, N);

            // Localization: value, quality and a trace of that cost.
            TeraWordResult r;
            int v = w.localize(s, opt | TW::EDIT_SEQ, &r);
            bool ip = opt & TW::INSERT_PREFIX, is = opt & TW::INSERT_SUFFIX;
            bool dp = opt & TW::DELETE_PREFIX, ds = opt & TW::DELETE_SUFFIX;
            auto D = table(q, c, trans, ip, dp);
            int rowMin = INT_MAX, colMin = INT_MAX, rowAt = 0;
            for (int j = 0; j <= N; ++j)
                if (D[Q][j] < rowMin) {
                    rowMin = D[Q][j];
                    rowAt = j;
                }
            for (int i = 0; i <= Q; ++i)
                colMin = std::min(colMin, D[i][N]);
            int expV, den, cost;
            bool rowSide = ds;
            if (ds && is) {
                int colV = N - colMin, rowV = Q - rowMin;
                rowSide = colV <= rowV;
                expV = std::max(colV, rowV);
                den = std::min(Q, N);
                cost = rowSide ? rowMin : colMin;
            } else if (ds) {
                expV = Q - rowMin, den = Q, cost = rowMin;
            } else if (is) {
                expV = N - colMin, den = N, cost = colMin;
            } else if (ip && dp) {
                expV = std::min(Q, N) - D[Q][N], den = std::min(Q, N), cost = D[Q][N];
            } else if (dp) {
                expV = Q - D[Q][N], den = Q, cost = D[Q][N];
            } else if (ip) {
                expV = N - D[Q][N], den = N, cost = D[Q][N];
            } else {
                expV = std::max(Q, N) - D[Q][N], den = std::max(Q, N), cost = D[Q][N];
            }
            EXPECT_EQ(v, expV);
            EXPECT_EQ(r.rawValue, expV);
            EXPECT_EQ(r.normQuality, den > 0 ? expV * 255 / den : (Q == 0 && N == 0 ? 255 : 0));
            EXPECT_EQ(r.deleteSuffix, rowSide ? rowAt : N);
            ASSERT_NE(r.editSeq, nullptr);
            if (is && !rowSide) {
                EXPECT_EQ(D[r.insertSuffix][N], colMin);
            }
            EXPECT_EQ(edit_cost(r.editSeq, q, c, r.insertPrefix, r.insertSuffix, r.deletePrefix,
                                r.deleteSuffix, trans),
                      cost)
                << r.editSeq;
        }

        // The edit sequence of the whole strings.
        for (int mode : {0, (int)TW::INSERT_PREFIX, (int)TW::INSERT_SUFFIX,
                         (int)(TW::INSERT_PREFIX | TW::INSERT_SUFFIX)}) {
            int opt = mode | trans;
            bool ip = opt & TW::INSERT_PREFIX, is = opt & TW::INSERT_SUFFIX;
            Lev ref = ref_leven(q, c, opt);
            ZodAttach at;
            const char* edit = nullptr;
            EXPECT_EQ(w.sequence(s, nullptr, opt, &edit, &at), ref.m);
            ASSERT_NE(edit, nullptr);
            std::string e = edit;
            // Leading (IP) and trailing (IS) query tokens without partner are free.
            size_t lead = 0, trail = 0;
            if (ip)
                while (lead < e.size() && e[lead] == '+')
                    ++lead;
            if (is)
                while (trail < e.size() - lead && e[e.size() - 1 - trail] == '+')
                    ++trail;
            std::string core = e.substr(lead, e.size() - lead - trail);
            EXPECT_EQ(edit_cost(core, q, c, (int)lead, Q - (int)trail, 0, N, trans), ref.d) << e;
        }

        int nsub;
        int msub = ref_subset(q, c, trans, &nsub);
        EXPECT_EQ(w.subset(s, nullptr, trans), msub);
        if (msub > 0) {
            reset_rec();
            w.subset(s, recorder, trans);
            EXPECT_EQ(rec.c, nsub);
        }
        ZodAttach at;
        std::string mark = w.subset_mark(s, trans, &at);
        EXPECT_EQ(mark.find('Y'), std::string::npos) << mark;
        // A jump or a skipped query token before '=' marks a token taken
        // by a block shift, not a hit of the recurrence.
        int consumed = 0, hits = 0;
        for (size_t k = 0; k < mark.size(); ++k) {
            char sign = mark[k];
            consumed += sign == '=' || sign == '<' || sign == '>' || sign == 'o' || sign == 'x';
            bool shifted = k > 0 && (mark[k - 1] == '+' || mark[k - 1] == '/' || mark[k - 1] == '\\');
            hits += (sign == '=' || sign == '<') && !shifted;
        }
        EXPECT_EQ(consumed, nsub) << mark;
        EXPECT_EQ(hits, msub) << mark;

        int nsup;
        EXPECT_EQ(w.superset(s, nullptr, trans), ref_superset(q, c, trans, &nsup));

        SubwordOut so = ref_subword(q, c, trans);
        EXPECT_EQ(w.subword(s, nullptr, trans), so.m);

        // count, with the position limit of the form.
        int cn = std::min(N, limit), cm = 0;
        for (int j = 0; j < cn; ++j)
            cm += widened(q, c, j, j, trans);
        if (!(Q == 0 && w.longVersion)) {
            reset_rec();
            EXPECT_EQ(w.count(s, nullptr, trans), cm);
            w.count(s, recorder, trans);
            EXPECT_EQ(rec.c, cn);
        }
    }

    if (Q == 0 && w.longVersion)
        return;
    EXPECT_EQ(w.lcs(s, nullptr), ref_lcs(q, c));
    EXPECT_EQ(w.biseq(s, nullptr), ref_biseq(q, c));
    int nb;
    for (int opt : {0, (int)TW::DELETE_PREFIX, (int)TW::DELETE_SUFFIX,
                    (int)(TW::DELETE_PREFIX | TW::DELETE_SUFFIX)})
        EXPECT_EQ(w.bigrams(s, nullptr, opt), ref_bigrams(q, c, opt, &nb)) << opt;
    EXPECT_EQ(w.wildcard(s), ref_wildcard(q, c));
    ZodAttach at;
    std::string lm = w.lcs_mark(s, &at);
    EXPECT_EQ((int)std::count(lm.begin(), lm.end(), '='), ref_lcs(q, c)) << lm;
    EXPECT_GE(edit_cost(lm, q, c, 0, Q, 0, N, false), 0) << lm;
    int cn = std::min(N, limit);
    std::set<int> near;
    int exact = 0;
    for (int j = 0; j < cn; ++j) {
        exact += base(q, c, j, j);
        for (int i = j - 1; i <= j + 1; ++i)
            if (base(q, c, i, j))
                near.insert(i);
    }
    EXPECT_EQ(w.app_count(s, nullptr), (int)near.size());
    EXPECT_EQ(w.match(s), exact);
}

// Words with separators and abbreviations against texts of words.
inline void check_words(const TeraTokenWord& w, const std::string& qs, const std::string& cs) {
    SCOPED_TRACE("query '" + qs + "' text '" + cs + "'");
    Query q = parse_query(qs);
    Text c = parse_text(cs);
    for (int trans : {0, (int)TeraEval::TRANSPOSE}) {
        SubwordOut so = ref_subword(q, c, trans);
        EXPECT_EQ(w.subword(T(cs), nullptr, trans), so.m);
        int from = -1, to = -1;
        ZodAttach at;
        const char* edit = nullptr;
        int quality = w.wordMatch(T(cs), &from, &to, trans, &edit, &at);
        if (q.q == 0 || c.pos.empty()) {
            EXPECT_EQ(quality, 0);
            continue;
        }
        EXPECT_EQ(quality, so.quality);
        EXPECT_EQ(from, so.from);
        EXPECT_EQ(to, so.to);
        ASSERT_NE(edit, nullptr);
        int consumed = 0;
        for (const char* k = edit; *k; ++k)
            consumed += *k == '=' || *k == '<' || *k == '>' || *k == 'o' || *k == 'x';
        EXPECT_EQ(consumed, so.n) << edit;

        int sf = -1, st = -1;
        ScanOut ref = ref_scan(q, cs, trans);
        int m = w.scan(T(cs), nullptr, trans, 0, nullptr, &sf, &st);
        EXPECT_EQ(m, q.q - ref.m);
        EXPECT_EQ(st, ref.to);
        EXPECT_EQ(sf, ref.from);
    }
}


}  // namespace tw_ref

#endif
