// The bit-parallel measures of TeraTokenWord and TeraQuadWord, written once
// over the mask type: Mask (64 bits, short words) or QuadBit (128 bits, long
// words). Internal to those two classes; include nowhere else.
//
// Conventions shared by every measure:
//  - a compared position's pattern is cut to the query's positions (the low
//    q bits), so a wildcard of the compared string never counts beyond the
//    query's end;
//  - bit i of Pv / Mv after column j says that D[i+1][j+1] - D[i][j+1] is
//    +1 / -1, where D is the edit-distance table with the query in the rows;
//    A and B of a step are the -1 / +1 horizontal deltas of that column.
#ifndef TERA_TOKEN_WORD_KERNELS_H
#define TERA_TOKEN_WORD_KERNELS_H

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"

namespace tera_word_kernels {

using Eval = TeraEval::Eval;
using TW = TeraTokenWord;

template <class W>
struct Bits;

template <>
struct Bits<Mask> {
    static Mask ones() { return ~(Mask)0; }
    static Mask bit(int i) { return (unsigned)i < 64 ? (Mask)1 << i : 0; }
    static bool test(Mask x, int i) { return (unsigned)i < 64 && ((x >> i) & 1); }
    static Mask low(int n) { return n <= 0 ? 0 : n >= 64 ? ~(Mask)0 : ((Mask)1 << n) - 1; }
    static int count(Mask x) { return TeraEval::count((uint64_t)x); }
    static int msb(Mask x) { return x ? 63 - __builtin_clzll(x) : -1; }
    static int lsb(Mask x) { return x ? __builtin_ctzll(x) : -1; }
    static bool any(Mask x) { return x != 0; }
};

template <>
struct Bits<QuadBit> {
    static QuadBit ones() { return QB1; }
    static QuadBit bit(int i) {
        if ((unsigned)i < 64)
            return QuadBit((Mask)1 << i, 0);
        if ((unsigned)i < 128)
            return QuadBit(0, (Mask)1 << (i - 64));
        return QuadBit();
    }
    static bool test(const QuadBit& x, int i) {
        if ((unsigned)i < 64)
            return (x.lowWord >> i) & 1;
        if ((unsigned)i < 128)
            return (x.highWord >> (i - 64)) & 1;
        return false;
    }
    static QuadBit low(int n) { return n <= 0 ? QuadBit() : n >= 128 ? QB1 : QB1 >> (128 - n); }
    static int count(const QuadBit& x) { return TeraEval::count(x); }
    static int msb(const QuadBit& x) { return x.msb(); }
    static int lsb(const QuadBit& x) { return x.lsb(); }
    static bool any(const QuadBit& x) { return (x.lowWord | x.highWord) != 0; }
};

// A built word as the measures see it.
template <class W>
struct WordView {
    const W* pat;
    int q;          // query positions; -1 when built from null
    W qmask;        // bits 0..q-1
    int posLimit;   // compared positions read by count, app_count, count_mark
    bool longForm;  // a long word without positions cannot be compared

    WordView(const W* p, int len, int limit, bool lf)
        : pat(p), q(len), qmask(Bits<W>::low(len)), posLimit(limit), longForm(lf) {}
    // The measures that need at least one query position in the long form.
    bool unusable() const { return q < 0 || (longForm && q == 0); }
};

enum { GROUP = -1 };

// Reads a compared token string position by position.
template <class W>
struct Reader {
    const Token* s;
    const W* pat;
    W qmask;
    bool groups;

    Reader(const Token* str, const WordView<W>& w, bool with_groups)
        : s(str), pat(w.pat), qmask(w.qmask), groups(with_groups) {}

    // False at the end. `tok` is the token, or GROUP for a set of
    // alternatives (the OR of its members; empty for an empty set). A string
    // that ends inside a set ends before it.
    bool next(W& x, int& tok) {
        Token t = *s;
        if (t == 0)
            return false;
        if (t == TeraToken::ALT_START && groups) {
            const Token* p = s + 1;
            W acc = W();
            while (*p && *p != TeraToken::ALT_STOP)
                acc |= pat[*p++];
            if (*p == 0) {
                s = p;
                return false;
            }
            s = p + 1;
            x = acc & qmask;
            tok = GROUP;
            return true;
        }
        ++s;
        x = pat[t] & qmask;
        tok = t;
        return true;
    }
};

// Positions of a compared string as a Reader walks it; separators and
// wildcard sequences left out on request.
inline int count_positions(const Token* s, bool groups, bool skip_sep, bool skip_seq) {
    int n = 0;
    while (*s) {
        Token t = *s;
        if (t == TeraToken::ALT_START && groups) {
            const Token* p = s + 1;
            while (*p && *p != TeraToken::ALT_STOP)
                ++p;
            if (*p == 0)
                break;
            s = p + 1;
            ++n;
            continue;
        }
        ++s;
        if ((skip_sep && t == TeraToken::WORD_SEP) || (skip_seq && t == TeraToken::WILDSEQUENCE))
            continue;
        ++n;
    }
    return n;
}

// With TRANSPOSE, a token also matches query position i when it equals the
// query token at i - 1 and the previous compared token equals the one at i.
template <class W>
struct Widen {
    W prev = W();
    bool on;
    explicit Widen(int options) : on((options & TeraEval::TRANSPOSE) != 0) {}
    W operator()(const W& x) {
        W r = on ? (x | ((x << 1) & prev)) : x;
        prev = x;
        return r;
    }
    void reset() { prev = W(); }
};

// One column of the bit-parallel edit-distance table.
template <class W>
struct Myers {
    W Pv, Mv;
    W A, B;  // -1 and +1 horizontal deltas of the column (before the shift)

    Myers(const W& pv, const W& mv) : Pv(pv), Mv(mv), A(), B() {}

    // top: +1 enters at row 0 (compared tokens before the query cost).
    void step(const W& X, const W& top) {
        W T = X & Pv;
        A = ((~Pv - T) | T) & Pv;
        W Ph = A << 1;
        B = ~(Pv | X | Ph) | Mv;
        W H = (B << 1) | top;
        W old = Mv;
        Mv = H & (X | Mv);
        Pv = ~(H | X | old) | Ph;
    }
    // The same with -1 entering at row 0 (the top row falls by one).
    void step_refund(const W& X) {
        W T = (X | W(1)) & Pv;
        A = ((~Pv - T) | T) & Pv;
        W Ph = (A << 1) | W(1);
        B = ~(Pv | X | Ph) | Mv;
        W H = B << 1;
        W old = Mv;
        Mv = H & (X | Mv);
        Pv = ~(H | X | old) | Ph;
    }
};

// Reshapes a column (cut to the query rows) so that bits(mv) is the largest
// fall below the top cell: afterwards min over i of D[i][n] = D[0][n] - bits(mv),
// and the highest bit of mv is the last query position of that minimum.
template <class W>
void reduce_column(W& pv, W& mv, const W& qmask) {
    pv &= qmask;
    mv &= qmask;
    while (mv > ((pv - W(1)) ^ pv)) {
        W t = mv - pv;
        mv &= t;
        pv &= ~t;
    }
}

inline bool contradictory(int options) {
    return ((options & TW::INSERT_PREFIX) && (options & TW::DELETE_SUFFIX)) ||
           ((options & TW::INSERT_SUFFIX) && (options & TW::DELETE_PREFIX));
}

// ---------------------------------------------------------------- counts

template <class W>
int count(const WordView<W>& w, const Token* s, Eval* eval, int options) {
    if (!s || w.unusable())
        return -1;
    Reader<W> rd(s, w, true);
    Widen<W> wd(options);
    int n = 0, m = 0, tok;
    W x;
    while (n < w.posLimit && rd.next(x, tok)) {
        if (Bits<W>::test(wd(x), n))
            ++m;
        ++n;
    }
    return eval ? eval(w.q, m, n) : m;
}

template <class W>
int app_count(const WordView<W>& w, const Token* s, Eval* eval) {
    if (!s || w.q < 0)
        return -1;
    Reader<W> rd(s, w, true);
    int n = 0, tok;
    W x, got = W();
    while (n < w.posLimit && rd.next(x, tok)) {
        got |= x & (Bits<W>::bit(n - 1) | Bits<W>::bit(n) | Bits<W>::bit(n + 1));
        ++n;
    }
    int m = Bits<W>::count(got);
    if (m == 0)
        return 0;
    return eval ? eval(w.q, m, n) : m;
}

template <class W>
int match(const WordView<W>& w, const Token* s) {
    if (!s || w.q < 0)
        return -1;
    Reader<W> rd(s, w, true);
    int n = 0, m = 0, tok;
    W x;
    while (n < w.posLimit && rd.next(x, tok)) {
        if (Bits<W>::test(x, n))
            ++m;
        ++n;
    }
    return m;
}

template <class W>
char* count_mark(const WordView<W>& w, const Token* s, int options, ZodAttach* at) {
    if (!s || w.unusable())
        return at->attach("");
    int total = std::min(count_positions(s, true, false, false), w.posLimit);
    char* out = (char*)at->alloc(total + 1);
    Reader<W> rd(s, w, true);
    Widen<W> wd(options);
    int n = 0, tok;
    W x;
    while (n < total && rd.next(x, tok)) {
        W wide = wd(x);
        char c = TeraSign::SUBST;
        if (Bits<W>::test(x, n)) {
            c = TeraSign::MATCH;
        } else if (Bits<W>::test(wide, n)) {
            c = TeraSign::TRANSR;
            if (n > 0)
                out[n - 1] = TeraSign::TRANSL;
        }
        out[n++] = c;
    }
    out[n] = 0;
    return out;
}

// ---------------------------------------------------------------- glob

template <class W>
int wildcard(const WordView<W>& w, const Token* s) {
    if (!s || w.q < 0)
        return -1;
    Reader<W> rd(s, w, true);
    W S = W(1), seq = w.pat[TeraToken::WILDSEQUENCE], x;
    int tok;
    while (rd.next(x, tok)) {
        if (!Bits<W>::any(S))
            return 0;
        S = ((S & x) << 1) | (seq & S);
    }
    return Bits<W>::test(S, w.q) ? 1 : 0;
}

// ---------------------------------------------------------------- subsequences

template <class W>
inline void lcs_step(W& V, const W& X) {
    V = (V - (X & ~V)) & (X | V);
}

template <class W>
int lcs(const WordView<W>& w, const Token* s, Eval* eval) {
    if (!s || w.unusable())
        return -1;
    Reader<W> rd(s, w, true);
    W V = W(), x;
    int n = 0, tok;
    while (rd.next(x, tok)) {
        ++n;
        if (Bits<W>::any(x))
            lcs_step(V, x);
    }
    int m = Bits<W>::count(V & w.qmask);
    return eval ? eval(w.q, m, n) : m;
}

template <class W>
int biseq(const WordView<W>& w, const Token* s, Eval* eval) {
    if (!s || w.q < 0)
        return -1;
    Reader<W> rd(s, w, true);
    W V1 = W(), V2 = W(), L = Bits<W>::ones(), x;
    int n = 0, tok;
    while (rd.next(x, tok)) {
        ++n;
        if (Bits<W>::any(x))
            lcs_step(V1, x);
        W b = L & x;
        if (Bits<W>::any(b))
            lcs_step(V2, b);
        L = x << 1;
    }
    int m = Bits<W>::count(V1 & w.qmask) + Bits<W>::count(V2 & w.qmask);
    if (m == 0)
        return 0;
    return eval ? eval(2 * w.q, m, 2 * n) : m;
}

template <class W>
int bigrams(const WordView<W>& w, const Token* s, Eval* eval, int options) {
    if (!s || w.q < 0)
        return -1;
    bool trans = options & TeraEval::TRANSPOSE;
    bool start = !(options & TW::DELETE_PREFIX), end = !(options & TW::DELETE_SUFFIX);
    W R = start ? W(trans ? 3 : 1) : W(), F = W(), P = W(), x;
    int n = 0, hits = 0, tok;
    Reader<W> rd(s, w, true);
    while (rd.next(x, tok)) {
        ++n;
        W hit = R & x;
        if (Bits<W>::any(hit)) {
            F |= hit;
            ++hits;
        }
        if (tok == GROUP && !Bits<W>::any(x))
            R = W();
        else
            R = trans ? ((P << 2) | (P << 1) | (x << 2) | (x << 1)) : (x << 1);
        P = x;
    }
    if (end) {
        W e = R & Bits<W>::bit(w.q);
        if (Bits<W>::any(e)) {
            F |= e;
            ++hits;
        }
    }
    int m = std::min(Bits<W>::count(F), hits);
    int d = (start ? 1 : 0) + (end ? 1 : 0) - 1;
    if (m == 0)
        return 0;
    return eval ? eval(n + d, m, w.q + d) : m;
}

// ---------------------------------------------------------------- edit distance

template <class W>
int factor(const WordView<W>& w, const Token* s, Eval* eval, int options);

template <class W>
int leven(const WordView<W>& w, const Token* s, Eval* eval, int options) {
    if (!s || w.unusable() || contradictory(options))
        return -1;
    if (options & TW::DELETE_SUFFIX)
        return factor(w, s, eval, options);
    bool ip = options & TW::INSERT_PREFIX, is = options & TW::INSERT_SUFFIX;
    bool dp = options & TW::DELETE_PREFIX;
    Myers<W> my(ip ? W() : Bits<W>::ones(), W());
    W top = dp ? W() : W(1), x;
    Reader<W> rd(s, w, !(options & TeraEval::NO_GLOB));
    Widen<W> wd(options);
    int n = 0, tok;
    while (rd.next(x, tok)) {
        my.step(wd(x), top);
        ++n;
    }
    int q = w.q, d, m;
    if (is) {
        reduce_column(my.Pv, my.Mv, w.qmask);
        m = Bits<W>::count(my.Mv);
        d = n - m;
    } else {
        d = (dp ? 0 : n) + Bits<W>::count(my.Pv & w.qmask) - Bits<W>::count(my.Mv & w.qmask);
        if (ip && dp)
            m = std::min(q, n) - d;
        else if (dp)
            m = q - d;
        else if (ip)
            m = n - d;
        else
            m = std::max(q, n) - d;
    }
    return eval ? eval(q, m, n) : d;
}

// Edit distance with the compared tokens after the match free: the best
// value of the last row (and, with INSERT_SUFFIX, of the last column).
template <class W>
int factor(const WordView<W>& w, const Token* s, Eval* eval, int options) {
    if (!(options & TW::DELETE_SUFFIX))
        return leven(w, s, eval, options);
    if (!s || w.unusable() || contradictory(options))
        return -1;
    int q = w.q;
    Myers<W> my(Bits<W>::ones(), W());
    W top = (options & TW::DELETE_PREFIX) ? W() : W(1), x;
    Reader<W> rd(s, w, !(options & TeraEval::NO_GLOB));
    Widen<W> wd(options);
    int n = 0, r = 0, best = 0, tok;
    while (rd.next(x, tok)) {
        my.step(wd(x), top);
        ++n;
        if (Bits<W>::test(my.A, q - 1))
            ++r;
        if (Bits<W>::test(my.B, q - 1))
            --r;
        best = std::max(best, r);
    }
    int d = q - best, m = best;
    if (options & TW::INSERT_SUFFIX) {
        reduce_column(my.Pv, my.Mv, w.qmask);
        int dcol = n - Bits<W>::count(my.Mv);
        const bool row_side = d <= dcol;
        d = std::min(d, dcol);
        m = std::min(q, n) - d;
        // Without a score function the measure is what the winning side
        // leaves unmatched: the query (last row) or the entry (last column).
        if (!eval)
            return row_side ? q - m : n - m;
    }
    return eval ? eval(q, m, n) : d;
}

// ---------------------------------------------------------------- ordered subsets

template <class W>
int subset(const WordView<W>& w, const Token* s, Eval* eval, int options) {
    if (!s || w.q < 0)
        return -1;
    Reader<W> rd(s, w, true);
    Widen<W> wd(options);
    W A = Bits<W>::ones(), x;
    int n = 0, m = 0, tok;
    while (rd.next(x, tok)) {
        if (tok == TeraToken::WORD_SEP || tok == TeraToken::WILDSEQUENCE)
            continue;
        ++n;
        W X = wd(x);
        W hit = A & X;
        if (Bits<W>::any(hit)) {
            ++m;
            A = hit << 1;
        } else {
            A |= (A | X) << 1;
        }
    }
    if (m == 0)
        return 0;
    return eval ? eval(w.q, m, n) : m;
}

// The ordered-hits recurrence over rows of `nw` 64-bit words each (row i:
// the compared positions query position i may take), any compared length.
inline int eval_hit_rows(const Mask* rows, int nw, Eval* eval, int wlen, int qlen, Mask* A) {
    for (int k = 0; k < nw; ++k)
        A[k] = ~(Mask)0;
    int m = 0;
    for (int i = 0; i < wlen; ++i) {
        const Mask* h = rows + (size_t)i * nw;
        bool hit = false;
        for (int k = 0; k < nw; ++k)
            hit |= (A[k] & h[k]) != 0;
        Mask carry = 0;
        for (int k = 0; k < nw; ++k) {
            Mask v = hit ? (A[k] & h[k]) : (A[k] | h[k]);
            Mask shifted = (v << 1) | carry;
            carry = v >> 63;
            A[k] = hit ? shifted : (A[k] | shifted);
        }
        if (hit)
            ++m;
    }
    if (m == 0)
        return 0;
    return eval ? eval(wlen, m, qlen) : m;
}

template <class W>
int superset(const WordView<W>& w, const Token* s, Eval* eval, int options) {
    if (!s || w.q < 0)
        return -1;
    int total = count_positions(s, true, true, true);
    int q = w.q, nw = std::max(1, (total + 63) / 64);
    ZodAttach scratch;
    Mask* rows = (Mask*)scratch.calloc(sizeof(Mask) * ((size_t)q * nw + nw));
    Reader<W> rd(s, w, true);
    Widen<W> wd(options);
    W x;
    int n = 0, tok;
    while (rd.next(x, tok)) {
        if (tok == TeraToken::WORD_SEP || tok == TeraToken::WILDSEQUENCE)
            continue;
        W X = wd(x);
        while (Bits<W>::any(X)) {
            int i = Bits<W>::lsb(X);
            X &= ~Bits<W>::bit(i);
            rows[(size_t)i * nw + n / 64] |= (Mask)1 << (n % 64);
        }
        ++n;
    }
    return eval_hit_rows(rows, nw, eval, q, n, rows + (size_t)q * nw);
}

// Bits from each set bit of A up to the next word boundary not in A.
template <class W>
inline W abbreviation_fill(const W& A, const W& S) {
    W y = ~A & S;
    return y ^ (y - A);
}

template <class W>
int subword(const WordView<W>& w, const Token* s, Eval* eval, int options) {
    if (!s || w.q < 0)
        return -1;
    const W S = w.pat[TeraToken::WORD_SEP];
    W A = S, x;
    Reader<W> rd(s, w, true);
    Widen<W> wd(options);
    int n = 0, m = 0, tok;
    while (rd.next(x, tok)) {
        if (tok == TeraToken::WORD_SEP) {
            if (Bits<W>::any(A & S))
                A |= S;
            continue;
        }
        if (tok == TeraToken::WILDSEQUENCE) {
            A |= abbreviation_fill(A, S);
            wd.reset();
            continue;
        }
        ++n;
        W X = wd(x);
        W hit = A & X;
        if (Bits<W>::any(hit)) {
            ++m;
            A = hit << 1;
        } else {
            A |= (A | X) << 1;
        }
    }
    if (!Bits<W>::any(A & S) && m > 0)
        --m;
    if (m == 0)
        return 0;
    return eval ? eval(w.q, m, n) : m;
}

// ---------------------------------------------------------------- traces

// One step of the ordered-subset recurrences, kept for tracing back.
template <class W>
struct SubEvent {
    W aPrev;     // allowed positions before the step
    W x;         // pattern (widened with TRANSPOSE)
    W xraw;      // pattern as read
    char kind;   // 'T' token, 'S' word separator, 'A' wildcard sequence
    bool matched;
};

// Writes the sign string of a subset recurrence backwards from its final
// allowed mask. `S` (words) enables the word-boundary signs. Null when the
// trace finds no row; then *fail_at receives the partial string ending in 'Y'.
template <class W>
char* trace_subset(const SubEvent<W>* ev, int count, const W& finalA, int q, const W& S,
                   bool words, bool append, ZodAttach* at, char** fail_at) {
    char* end = TW::edit_buffer(count, q + 2, at);
    char* e = end;
    const W lim = Bits<W>::low(q + 1);
    ZodAttach scratch;
    bool* hitq = (bool*)scratch.calloc((size_t)q + 1);
    bool failed = false;
    W fa = finalA & lim;
    int b = q;
    if (!Bits<W>::test(fa, q)) {
        *--e = (words && Bits<W>::any(fa & S)) ? TeraSign::WORDSEP : TeraSign::JUMPR;
        b = Bits<W>::msb(fa);
        failed = b < 0;
    }
    bool pending = false;  // a '<' turns the substitution before it into '>'
    for (int k = count - 1; k >= 0 && !failed; --k) {
        const SubEvent<W>& v = ev[k];
        W ap = v.aPrev & lim;
        bool wasPending = pending;
        pending = false;
        if (v.kind == 'S') {
            if (Bits<W>::test(ap, b))
                continue;
            *--e = TeraSign::WORDSEP;
            b = Bits<W>::msb(ap & S);
            failed = b < 0;
            continue;
        }
        if (v.kind == 'A') {
            if (Bits<W>::test(ap, b))
                continue;
            *--e = TeraSign::ABBREV;
            b = Bits<W>::msb(ap & Bits<W>::low(b));
            failed = b < 0;
            continue;
        }
        if (v.matched && b >= 1 && Bits<W>::test(v.x & ap, b - 1)) {
            bool raw = Bits<W>::test(v.xraw, b - 1);
            *--e = raw ? TeraSign::MATCH : TeraSign::TRANSR;
            pending = !raw;
            hitq[b - 1] = true;
            --b;
        } else if (Bits<W>::test(ap, b)) {
            *--e = TeraSign::REMOVE;
        } else if (b >= 1 && Bits<W>::test(ap, b - 1)) {
            *--e = wasPending ? TeraSign::TRANSL : TeraSign::SUBST;
            --b;
        } else if (b >= 1 && Bits<W>::test(v.x, b - 1)) {
            *--e = TeraSign::MATCH;
            hitq[b - 1] = true;
            if (b >= 2 && Bits<W>::test(ap, b - 2)) {
                *--e = TeraSign::INSERT;
                b -= 2;
            } else {
                int c = Bits<W>::msb(ap & Bits<W>::low(b - 1));
                if (c < 0)
                    c = Bits<W>::lsb(ap);
                if (c < 0) {
                    failed = true;
                    break;
                }
                *--e = c < b - 1 ? TeraSign::JUMPR : TeraSign::JUMPL;
                b = c;
            }
        } else {
            failed = true;
        }
    }
    if (failed) {
        // The partial string read forwards, then the failure sign.
        size_t len = (size_t)(end - e);
        char* out = (char*)at->alloc(len + 2);
        std::memcpy(out, e, len);
        out[len] = 'Y';
        out[len + 1] = 0;
        *fail_at = out;
        return nullptr;
    }
    if (append) {
        *--e = ',';
        for (int i = q - 1; i >= 0; --i)
            *--e = hitq[i] ? TeraSign::MATCH : TeraSign::SUBST;
    }
    return e;
}

template <class W>
char* subset_mark(const WordView<W>& w, const Token* s, int options, ZodAttach* at) {
    if (!s || w.q < 0)
        return at->attach("");
    int total = count_positions(s, true, true, true);
    ZodAttach scratch;
    SubEvent<W>* ev = (SubEvent<W>*)scratch.alloc(sizeof(SubEvent<W>) * (size_t)(total + 1));
    Reader<W> rd(s, w, true);
    Widen<W> wd(options);
    W A = Bits<W>::ones(), x;
    int n = 0, tok;
    while (rd.next(x, tok)) {
        if (tok == TeraToken::WORD_SEP || tok == TeraToken::WILDSEQUENCE)
            continue;
        W X = wd(x);
        W hit = A & X;
        ev[n] = SubEvent<W>{A, X, x, 'T', Bits<W>::any(hit)};
        A = Bits<W>::any(hit) ? (hit << 1) : (A | ((A | X) << 1));
        ++n;
    }
    char* failure = nullptr;
    char* out = trace_subset(ev, n, A, w.q, W(), false, (options & TW::APPEND_MATCH) != 0, at,
                             &failure);
    return out ? out : failure;
}

template <class W>
int word_match(const WordView<W>& w, const Token* s, int* from, int* to, int options,
               const char** edit, ZodAttach* at) {
    if (!s || !from || !to || w.unusable())
        return -1;
    *from = *to = 0;
    int total = count_positions(s, true, false, false);
    if (w.q == 0 || total == 0) {
        if (edit)
            *edit = at->attach("");
        return 0;
    }
    ZodAttach scratch;
    SubEvent<W>* ev = nullptr;
    if (edit)
        ev = (SubEvent<W>*)scratch.alloc(sizeof(SubEvent<W>) * (size_t)total);
    TW::Match mt;
    mt.fromPos = from;
    mt.toPos = to;
    const W S = w.pat[TeraToken::WORD_SEP];
    W A = S, x;
    Reader<W> rd(s, w, true);
    Widen<W> wd(options);
    int n = 0, m = 0, k = 0, tok;
    while (rd.next(x, tok)) {
        W before = A;
        if (tok == TeraToken::WORD_SEP) {
            mt.update(m, n, n);
            if (Bits<W>::any(A & S))
                A |= S;
            if (ev)
                ev[k++] = SubEvent<W>{before, W(), W(), 'S', false};
            continue;
        }
        if (tok == TeraToken::WILDSEQUENCE) {
            A |= abbreviation_fill(A, S);
            wd.reset();
            if (ev)
                ev[k++] = SubEvent<W>{before, W(), W(), 'A', false};
            continue;
        }
        ++n;
        W X = wd(x);
        W hit = A & X;
        bool matched = Bits<W>::any(hit);
        if (matched) {
            ++m;
            A = hit << 1;
        } else {
            A |= (A | X) << 1;
        }
        if (ev)
            ev[k++] = SubEvent<W>{before, X, x, 'T', matched};
    }
    if (!Bits<W>::any(A & S) && m > 0)
        --m;
    mt.update(m, n, n);
    if (mt.matched_len == 0)
        *from = *to = 0;
    int quality = mt.get_quality();
    if (edit) {
        char* failure = nullptr;
        char* out = trace_subset(ev, k, A, w.q, S, true, (options & TW::APPEND_MATCH) != 0, at,
                                 &failure);
        *edit = out ? out : failure;
        if (!out)
            return -1;
    }
    return quality;
}

template <class W>
char* lcs_mark(const WordView<W>& w, const Token* s, ZodAttach* at) {
    if (!s || w.unusable())
        return at->attach("");
    int total = count_positions(s, true, false, false);
    ZodAttach scratch;
    W* V = (W*)scratch.alloc(sizeof(W) * (size_t)(total + 1));
    Reader<W> rd(s, w, true);
    W cur = W(), x;
    int n = 0, tok;
    while (rd.next(x, tok)) {
        if (Bits<W>::any(x))
            lcs_step(cur, x);
        V[n++] = cur & w.qmask;
    }
    char* end = TW::edit_buffer(n, w.q, at);
    char* e = end;
    int i = w.q - 1, j = n - 1;
    auto step_signs = [&e](bool common, int sq, int sc) {
        // Written backwards: in reading order '=', '+'s, 'x's, 'o's.
        int pairs = std::min(sq, sc);
        for (int k = 0; k < pairs; ++k)
            *--e = TeraSign::SUBST;
        for (int k = 0; k < sc - pairs; ++k)
            *--e = TeraSign::REMOVE;
        for (int k = 0; k < sq - pairs; ++k)
            *--e = TeraSign::INSERT;
        if (common)
            *--e = TeraSign::MATCH;
    };
    while (i >= 0 && j >= 0) {
        int sq = 0;
        while (i >= 0 && !Bits<W>::test(V[j], i)) {
            --i;
            ++sq;
        }
        if (i < 0) {
            step_signs(false, sq, j + 1);
            j = -1;
            break;
        }
        int sc = 0;
        while (j > 0 && Bits<W>::test(V[j - 1], i)) {
            --j;
            ++sc;
        }
        step_signs(true, sq, sc);
        --i;
        --j;
    }
    for (; i >= 0; --i)
        *--e = TeraSign::INSERT;
    for (; j >= 0; --j)
        *--e = TeraSign::REMOVE;
    return e;
}

// ---------------------------------------------------------------- scan

// Word boundaries of the compared string: from word_pos when given (read
// while strictly increasing and below the column count), else from the
// string's word separators. Returns their number.
inline int scan_bounds(const Token* s, const int* word_pos, int columns, int* out) {
    int nb = 0;
    if (word_pos) {
        for (int k = 0; nb < columns; ++k) {
            int b = word_pos[k];
            if (b >= columns || (nb > 0 && b <= out[nb - 1]) || b < 0)
                break;
            out[nb++] = b;
        }
        return nb;
    }
    int col = 0;
    while (*s) {
        Token t = *s;
        if (t == TeraToken::ALT_START) {
            const Token* p = s + 1;
            while (*p && *p != TeraToken::ALT_STOP)
                ++p;
            if (*p == 0)
                break;
            s = p + 1;
            ++col;
            continue;
        }
        ++s;
        if (t == TeraToken::WORD_SEP) {
            if (col < columns && (nb == 0 || col > out[nb - 1]))
                out[nb++] = col;
            continue;
        }
        ++col;
    }
    return nb;
}

template <class W>
int scan(const WordView<W>& w, const Token* s, Eval* eval, int options, const int* word_pos,
         int* from, int* to) {
    if (!s || w.q < 0)
        return -1;
    int q = w.q;
    int N = count_positions(s, true, true, false);
    ZodAttach scratch;
    int* bounds = (int*)scratch.alloc(sizeof(int) * (size_t)(N + 1));
    int nb = scan_bounds(s, word_pos, N, bounds);
    W* pvAfter = (W*)scratch.alloc(sizeof(W) * (size_t)(N + 1));
    W* pats = (W*)scratch.alloc(sizeof(W) * (size_t)(N + 1));

    Myers<W> my(Bits<W>::ones(), W());
    Reader<W> rd(s, w, true);
    Widen<W> wd(options);
    int r = 0, best = -1, bestTo = 0, bestWord = 0;
    int word = 0, ws = 0, we = nb > 0 ? bounds[0] : N;
    int j = 0, tok;
    W x;
    auto check = [&](int at_col) {
        if (r > best) {
            best = r;
            bestTo = at_col;
            bestWord = word;
        }
    };
    while (j < N && rd.next(x, tok)) {
        if (tok == TeraToken::WORD_SEP)
            continue;
        while (word < nb && j == we) {
            check(j);
            ++word;
            ws = we;
            we = word < nb ? bounds[word] : N;
        }
        int h = (we - ws) / 2;
        W X = wd(x);
        if (j >= we - h)
            my.step_refund(X);
        else
            my.step(X, j < ws + h ? W(1) : W());
        if (Bits<W>::test(my.A, q - 1))
            ++r;
        if (Bits<W>::test(my.B, q - 1))
            --r;
        pvAfter[j] = my.Pv;
        pats[j] = X;
        ++j;
    }
    while (word < nb && j == we) {
        check(j);
        ++word;
        we = word < nb ? bounds[word] : N;
    }
    check(N);

    // The start: walk back from the end until the query rows are used up,
    // then take the nearer word boundary.
    int fromCol = 0;
    if (q == 0) {
        fromCol = bestTo;
    } else {
        W mask = Bits<W>::bit(q - 1);
        int p = bestTo - 1, emptied = -1;
        for (; p >= 0; --p) {
            while (Bits<W>::any(mask & pvAfter[p]))
                mask = mask >> 1;
            if (Bits<W>::any(mask & pats[p]))
                mask = mask >> 1;
            if (!Bits<W>::any(mask)) {
                emptied = p;
                break;
            }
        }
        if (emptied >= 0) {
            int k = -1;
            for (int i = 0; i < nb && i < bestWord && bounds[i] <= emptied; ++i)
                k = i;
            if (k >= 0) {
                int wlo = bounds[k];
                int whi = k + 1 < nb ? bounds[k + 1] : N;
                whi = std::min(whi, bestTo);
                fromCol = (emptied - wlo <= whi - emptied) ? wlo : whi;
            }
        }
    }
    if (from)
        *from = fromCol;
    if (to)
        *to = bestTo;
    int m = best;
    return eval ? eval(q, m, bestTo - fromCol) : q - m;
}

// ---------------------------------------------------------------- sequence

// Per-column store of the edit-distance run used by the traces.
template <class W>
struct Columns {
    W* pvAfter = nullptr;  // [j]: Pv after column j; [-1] the initial Pv
    W* mvAfter = nullptr;
    W* xraw = nullptr;
    W* xwide = nullptr;
    W* plus = nullptr;     // B of each column
    int n = 0;

    void alloc(ZodAttach& at, int cols) {
        size_t sz = sizeof(W) * (size_t)(cols + 1);
        pvAfter = (W*)at.alloc(sz) + 1;
        mvAfter = (W*)at.alloc(sz) + 1;
        xraw = (W*)at.alloc(sz);
        xwide = (W*)at.alloc(sz);
        plus = (W*)at.alloc(sz);
    }
};

// Runs the edit-distance recurrence over the whole string, storing every
// column. Returns the columns read.
template <class W>
int run_columns(const WordView<W>& w, const Token* s, int options, const W& pv0, const W& top,
                Columns<W>& c) {
    Myers<W> my(pv0, W());
    c.pvAfter[-1] = pv0;
    c.mvAfter[-1] = W();
    Reader<W> rd(s, w, true);
    Widen<W> wd(options);
    W x;
    int n = 0, tok;
    while (rd.next(x, tok)) {
        W X = wd(x);
        my.step(X, top);
        c.xraw[n] = x;
        c.xwide[n] = X;
        c.plus[n] = my.B;
        c.pvAfter[n] = my.Pv;
        c.mvAfter[n] = my.Mv;
        ++n;
    }
    c.n = n;
    return n;
}

// The table drawing of sequence: a header of one "____" cell per compared
// token (filled in by the word layer), then the rows of distances.
template <class W>
char* draw_tableau(const WordView<W>& w, const Columns<W>& c, bool ip, bool shortForm,
                   ZodAttach* at) {
    int q = w.q, n = c.n;
    // Cells wide enough for the largest distance, q + n.
    int digits = 1;
    for (int v = q + n; v >= 10; v /= 10)
        ++digits;
    int cell = std::max(shortForm ? 4 : 5, digits + 1);
    size_t lineLen = (size_t)cell * (n + 1) + 1;
    char* out = (char*)at->alloc(lineLen * (size_t)(q + 2) + 1);
    char* o = out;
    auto pad = [&o](int k) {
        for (; k > 0; --k)
            *o++ = ' ';
    };
    if (!shortForm)
        pad(cell);
    for (int j = 0; j < n; ++j) {
        pad(cell - 4);
        std::memcpy(o, "____", 4);
        o += 4;
    }
    *o++ = '\n';
    char num[24];
    for (int i = shortForm ? 1 : 0; i <= q; ++i) {
        for (int j = shortForm ? 1 : 0; j <= n; ++j) {
            // D[i][j] from the top row and the vertical deltas of column j.
            int d = j;
            if (j == 0)
                d = ip ? 0 : i;
            else
                for (int k = 0; k < i; ++k)
                    d += (Bits<W>::test(c.pvAfter[j - 1], k) ? 1 : 0) -
                         (Bits<W>::test(c.mvAfter[j - 1], k) ? 1 : 0);
            int len = std::snprintf(num, sizeof num, "%*d", cell, d);
            std::memcpy(o, num, (size_t)len);
            o += len;
        }
        *o++ = '\n';
    }
    *o = 0;
    return out;
}

template <class W>
int sequence(const WordView<W>& w, const Token* s, Eval* eval, int options, const char** edit,
             ZodAttach* edit_at) {
    if (!s || w.q < 0)
        return -1;
    bool ip = options & TW::INSERT_PREFIX, is = options & TW::INSERT_SUFFIX;
    int q = w.q;
    ZodAttach scratch;
    Columns<W> c;
    c.alloc(scratch, count_positions(s, true, false, false));
    int n = run_columns(w, s, options, ip ? W() : Bits<W>::ones(), W(1), c);
    W pv = c.pvAfter[n - 1], mv = c.mvAfter[n - 1];
    int m, startRow = q - 1;
    if (is) {
        reduce_column(pv, mv, w.qmask);
        m = Bits<W>::count(mv);
        startRow = Bits<W>::msb(mv);
    } else {
        int d = n + Bits<W>::count(pv & w.qmask) - Bits<W>::count(mv & w.qmask);
        m = ip ? n - d : std::max(q, n) - d;
    }
    if (edit && edit_at) {
        if (options & (TW::TABLEAU | TW::SHORTTAB)) {
            *edit = draw_tableau(w, c, ip, !(options & TW::TABLEAU), edit_at);
        } else {
            char* e = TW::edit_buffer(n, q, edit_at);
            for (int i = q - 1; i > startRow; --i)
                *--e = TeraSign::INSERT;
            int i = startRow, j = n - 1;
            bool pending = false;
            while (i >= 0 && j >= 0) {
                bool wasPending = pending;
                pending = false;
                if (Bits<W>::test(c.pvAfter[j], i)) {
                    *--e = TeraSign::INSERT;
                    --i;
                } else if (Bits<W>::test(c.xwide[j], i)) {
                    bool raw = Bits<W>::test(c.xraw[j], i);
                    *--e = raw ? TeraSign::MATCH : TeraSign::TRANSR;
                    pending = !raw;
                    --i;
                    --j;
                } else if (Bits<W>::test(c.pvAfter[j - 1], i)) {
                    *--e = wasPending ? TeraSign::TRANSL : TeraSign::SUBST;
                    --i;
                    --j;
                } else {
                    *--e = TeraSign::REMOVE;
                    --j;
                }
            }
            for (; i >= 0; --i)
                *--e = TeraSign::INSERT;
            for (; j >= 0; --j)
                *--e = TeraSign::REMOVE;
            *edit = e;
        }
    }
    if (m > 0 && eval)
        return eval(q, m, n);
    return m;
}

// ---------------------------------------------------------------- localize

template <class W>
int localize(const WordView<W>& w, const Token* s, int options, TeraWordResult* res) {
    if (!s || !res || w.unusable())
        return -1;
    const int q = w.q;
    const bool ip = options & TW::INSERT_PREFIX, is = options & TW::INSERT_SUFFIX;
    const bool dp = options & TW::DELETE_PREFIX, ds = options & TW::DELETE_SUFFIX;
    const bool last = options & TW::MATCH_LAST, longest = options & TW::LONGEST;
    res->insertPrefix = res->deletePrefix = 0;
    res->insertSuffix = q;
    res->editSeq = nullptr;

    ZodAttach scratch;
    Columns<W> c;
    int total = count_positions(s, true, false, false);
    c.alloc(scratch, total);
    Myers<W> my(ip ? W() : Bits<W>::ones(), W());
    c.pvAfter[-1] = my.Pv;
    c.mvAfter[-1] = W();
    W top = dp ? W() : W(1), x;
    Reader<W> rd(s, w, true);
    Widen<W> wd(options);
    int n = 0, r = 0, best = 0, bestEnd = 0, tok;
    while (!(ds && best >= q) && rd.next(x, tok)) {
        W X = wd(x);
        my.step(X, top);
        c.xraw[n] = x;
        c.xwide[n] = X;
        c.plus[n] = my.B;
        c.pvAfter[n] = my.Pv;
        int prev = r;
        if (q == 0) {
            // The last row is the top row itself.
            if (!dp)
                --r;
        } else {
            if (Bits<W>::test(my.A, q - 1))
                ++r;
            if (Bits<W>::test(my.B, q - 1))
                --r;
        }
        ++n;
        if (r > best || (last && r == best)) {
            best = r;
            bestEnd = n;
        } else if (longest && r == prev && bestEnd == n - 1) {
            bestEnd = n;
        }
    }
    c.n = n;
    const int N = total;

    W pv = my.Pv, mv = my.Mv;
    int reduced = 0, reducedTop = -1;
    if (is) {
        reduce_column(pv, mv, w.qmask);
        reduced = Bits<W>::count(mv);
        reducedTop = Bits<W>::msb(mv);
    }
    int v = 0, den = 0, endCol = n, startRow = q - 1;
    bool valid = true;
    switch (options & 0xF000) {
    case 0:
        v = std::max(q, N) - q + r;
        den = std::max(q, N);
        break;
    case TW::INSERT_PREFIX:
        v = N + r;
        den = N;
        break;
    case TW::INSERT_SUFFIX:
    case TW::INSERT_SUFFIX | TW::INSERT_PREFIX:
        v = reduced;
        den = N;
        startRow = reducedTop;
        res->insertSuffix = reducedTop + 1;
        break;
    case TW::DELETE_PREFIX:
        v = r;
        den = q;
        break;
    case TW::DELETE_PREFIX | TW::INSERT_PREFIX:
        v = std::min(q, N) + r;
        den = std::min(q, N);
        break;
    case TW::DELETE_SUFFIX:
    case TW::DELETE_SUFFIX | TW::DELETE_PREFIX:
        v = best;
        den = q;
        endCol = bestEnd;
        break;
    case TW::DELETE_SUFFIX | TW::INSERT_SUFFIX:
        den = std::min(q, N);
        if (reduced > best) {
            v = reduced;
            startRow = reducedTop;
            res->insertSuffix = reducedTop + 1;
        } else {
            v = best;
            endCol = bestEnd;
        }
        break;
    default:
        valid = false;
        break;
    }
    res->rawValue = v;
    if (!valid)
        res->normQuality = 0;
    else if (den > 0)
        res->normQuality = v * 255 / den;
    else
        res->normQuality = (q == 0 && N == 0) ? 255 : 0;
    res->deleteSuffix = endCol;
    if (!valid)
        return v;

    // Trace back along an optimal path from the end of the match.
    const bool signs = options & TW::EDIT_SEQ;
    char* e = signs ? TW::edit_buffer(N, q, res) : nullptr;
    auto put = [&e](char sign) {
        if (e)
            *--e = sign;
    };
    int i = startRow, j = endCol - 1;
    bool pending = false;
    while (i >= 0 && j >= 0) {
        bool wasPending = pending;
        pending = false;
        if (Bits<W>::test(c.plus[j], i)) {
            put(TeraSign::REMOVE);
            --j;
        } else if (!Bits<W>::test(c.pvAfter[j], i) || (longest && i == 0)) {
            if (Bits<W>::test(c.xwide[j], i)) {
                bool raw = Bits<W>::test(c.xraw[j], i);
                put(raw ? TeraSign::MATCH : TeraSign::TRANSR);
                pending = !raw;
            } else {
                put(wasPending ? TeraSign::TRANSL : TeraSign::SUBST);
            }
            --i;
            --j;
        } else {
            put(TeraSign::INSERT);
            --i;
        }
    }
    if (i >= 0) {
        if (ip)
            res->insertPrefix = i + 1;
        else
            for (; i >= 0; --i)
                put(TeraSign::INSERT);
    }
    if (j >= 0) {
        if (dp) {
            res->deletePrefix = j + 1;
        } else {
            for (; j >= 0; --j)
                put(TeraSign::REMOVE);
        }
    }
    if (signs)
        res->editSeq = e;
    return v;
}

}  // namespace tera_word_kernels

#endif
