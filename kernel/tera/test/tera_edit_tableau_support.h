// Test support for the bit-parallel kernels: words as token vectors, query
// positions (token, set of alternatives, single wildcard), 64-slot sections
// turned into bit columns as the module cache lays them out, guarded work
// arrays, plane counting, generated and word-list sections, and the plain
// dynamic-programming reference of every comparison mode.
//
// The references take the lengths m (query positions) and n (entry tokens)
// and a predicate match(i, j) of query position i against entry token j
// (both 0-based), so one reference serves the kernel tests (bit columns),
// the recall tests and the benchmarks (token strings).
// Test-only; no state.
#ifndef EDIT_TABLEAU_SUPPORT_H
#define EDIT_TABLEAU_SUPPORT_H

#include <algorithm>
#include <climits>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_alloc.h"

namespace edit_kernel_test {

// Tokens of an entry; -1 stands for a position that matches nothing.
using Word = std::vector<int>;

// One query position: a token, a set of alternatives, or a single wildcard.
struct QPos {
    std::vector<int> toks;
    bool wild = false;
    bool matches(int t) const {
        // A wildcard column is all ones: it covers padding positions too.
        return wild || (t >= 0 && std::find(toks.begin(), toks.end(), t) != toks.end());
    }
};
using Query = std::vector<QPos>;

inline Word word(const std::string& s) {
    Word w;
    for (unsigned char c : s)
        w.push_back(c);
    return w;
}

// '?' a single wildcard, "[xy]" a set, any other character a token.
inline Query query(const std::string& s) {
    Query q;
    for (size_t i = 0; i < s.size(); ++i) {
        QPos p;
        if (s[i] == '?') {
            p.wild = true;
        } else if (s[i] == '[') {
            for (++i; s[i] != ']'; ++i)
                p.toks.push_back((unsigned char)s[i]);
        } else {
            p.toks.push_back((unsigned char)s[i]);
        }
        q.push_back(p);
    }
    return q;
}

inline Query query(const Word& w) {
    Query q;
    for (int t : w)
        q.push_back(QPos{{t}, false});
    return q;
}

// A section of up to 64 slots at word `start` of its columns; slot e holds
// entries[e] (missing slots are padding), compared over `size` positions.
struct Section {
    int start = 0;
    int size = 0;
    std::vector<Word> entries;
    Word padded(int e) const {
        Word w = e < (int)entries.size() ? entries[(size_t)e] : Word();
        w.resize((size_t)size, -1);
        return w;
    }
};

// Columns of the query positions over a section; the words before `start`
// and after the section hold noise the kernels must not read into.
struct Columns {
    std::vector<std::vector<VBit>> cols;
    std::vector<const VBit*> ptrs;
    const VBit* const* data() const { return ptrs.data(); }
};

inline Columns columns(const Query& q, const Section& sec, unsigned noise_seed = 7) {
    std::mt19937_64 rng(noise_seed);
    Columns c;
    for (const QPos& p : q) {
        std::vector<VBit> col((size_t)(sec.start + sec.size + 2));
        for (auto& w : col)
            w = rng();
        for (int j = 0; j < sec.size; ++j) {
            VBit bits = 0;
            for (int e = 0; e < 64; ++e)
                if (p.matches(sec.padded(e)[(size_t)j]))
                    bits |= (VBit)1 << e;
            col[(size_t)(sec.start + j)] = bits;
        }
        c.cols.push_back(std::move(col));
    }
    for (auto& col : c.cols)
        c.ptrs.push_back(col.data());
    return c;
}

inline int bit(VBit w, int e) { return (int)((w >> e) & 1); }

// Count of slot e from a kernel result r over the first two work arrays.
inline int count(int r, const VBit* first, const VBit* second, int e) {
    int c = 0;
    if (r >= 0) {
        for (int k = 0; k < r; ++k)
            c += bit(first[k], e);
    } else {
        for (int k = 0; k < -r; ++k)
            c += bit(first[k], e) - bit(second[k], e);
    }
    return c;
}

constexpr VBit GUARD = 0x5a5a5a5a5a5a5a5aull;

// Four work arrays of `len` words followed by guard words.
struct Work {
    std::vector<VBit> a[4];
    explicit Work(int len) {
        for (auto& v : a)
            v.assign((size_t)len + 8, GUARD);
    }
    VBit* p(int k) { return a[k].data(); }
    // Words at and beyond `from` of array k still hold the guard.
    bool untouched_from(int k, int from) const {
        for (size_t w = (size_t)from; w < a[k].size(); ++w)
            if (a[k][w] != GUARD)
                return false;
        return true;
    }
};

// A kernel's result over one section: its return value, the count of every
// slot, and the planes of the first array.
struct KernelRun {
    int r = 0;
    std::vector<int> counts;
    std::vector<VBit> planes;
};

inline KernelRun run_kernel(EditTableau* k, const Query& q, const Section& sec, Work* w = nullptr,
                            unsigned noise = 7) {
    Columns c = columns(q, sec, noise);
    Work local(2 * std::max((int)q.size(), sec.size) + 2);
    Work& work = w ? *w : local;
    KernelRun out;
    out.r = k(sec.start, sec.size, (int)q.size(), c.data(), work.p(0), work.p(1), work.p(2),
              work.p(3));
    for (int e = 0; e < 64; ++e)
        out.counts.push_back(count(out.r, work.p(0), work.p(1), e));
    for (int j = 0; j < std::max(out.r, 0); ++j)
        out.planes.push_back(work.a[0][(size_t)j]);
    return out;
}

// Token strings of the dictionary and of the scalar word comparison.
typedef std::basic_string<Token> Toks;

inline Toks tokens_of(const TeraMap& map, const std::string& text) {
    ZodAttach at;
    const Token* t = map.convert(text.c_str(), true, &at);
    return t ? Toks(t) : Toks();
}

inline std::string text_of(const TeraMap& map, const Toks& t) {
    ZodAttach at;
    const char* s = map.convert_reverse(t.c_str(), &at);
    return s ? s : "";
}

inline Query query_of(const Toks& t) {
    Query q;
    for (Token c : t)
        q.push_back(QPos{{(int)c}, false});
    return q;
}

inline Word word_of(const Toks& t) { return Word(t.begin(), t.end()); }

// ---- references

// Width (prefix, suffix) or height (extend, close) limit: floor((3k+1)/2).
inline int limit(int k) { return (3 * k + 1) / 2; }

typedef std::vector<std::vector<int>> Table;

// The tableau D(0..m, 0..n) with D(0, j) = top * j and D(i, 0) = left[i]
// (i when `left` is empty). With `trans` cell (i, j), i, j >= 2, also
// matches when positions i-1, i-2 meet tokens j-2, j-1 crosswise and i-2
// misses j-2.
template <class Match>
Table tableau(int m, int n, Match match, bool trans, int top = 1,
              const std::vector<int>& left = {}) {
    Table d((size_t)m + 1, std::vector<int>((size_t)n + 1));
    for (int j = 0; j <= n; ++j)
        d[0][(size_t)j] = top * j;
    for (int i = 1; i <= m; ++i) {
        d[(size_t)i][0] = left.empty() ? i : left[(size_t)i];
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

// The match predicate of a query against a word.
inline auto matcher(const Query& q, const Word& e) {
    return [&q, &e](int i, int j) { return q[(size_t)i].matches(e[(size_t)j]); };
}

// The Levenshtein tableau of a query and a word (see tableau).
inline Table ref_table(const Query& q, const Word& e, bool trans, const std::vector<int>& left = {},
                       int top = 1) {
    return tableau((int)q.size(), (int)e.size(), matcher(q, e), trans, top, left);
}

// Levenshtein count max(m, n) - D(m, n).
template <class Match>
int leven(int m, int n, Match match, bool trans) {
    return std::max(m, n) - tableau(m, n, match, trans)[(size_t)m][(size_t)n];
}

// Longest common subsequence.
template <class Match>
int lcs(int m, int n, Match match) {
    Table l((size_t)m + 1, std::vector<int>((size_t)n + 1, 0));
    for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= n; ++j)
            l[(size_t)i][(size_t)j] = match(i - 1, j - 1)
                                          ? l[(size_t)i - 1][(size_t)j - 1] + 1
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

// Query aligned with the best prefix of at most limit(m) entry tokens.
template <class Match>
int prefix(int m, int n, Match match, bool trans) {
    int cols = std::min(n, limit(m));
    auto d = tableau(m, cols, match, trans);
    return m - *std::min_element(d[(size_t)m].begin(), d[(size_t)m].end());
}

// Query aligned with the best stretch of the entry.
template <class Match>
int factor(int m, int n, Match match, bool trans) {
    auto d = tableau(m, n, match, trans, 0);
    return m - *std::min_element(d[(size_t)m].begin(), d[(size_t)m].end());
}

// Query aligned with the best suffix of the last limit(m) entry tokens.
template <class Match>
int suffix(int m, int n, Match match, bool trans) {
    int w = std::min(n, limit(m));
    auto window = [&](int i, int j) { return match(i, n - w + j); };
    auto d = tableau(m, w, window, trans, 0);
    return m - d[(size_t)m][(size_t)w];
}

// Entry aligned with the best prefix of the first limit(n) query positions.
template <class Match>
int extend(int m, int n, Match match, bool trans) {
    int rows = std::min(m, limit(n));
    auto d = tableau(rows, n, match, trans);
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
    auto d = tableau(rows, n, cut, trans, 1, std::vector<int>((size_t)rows + 1, 0));
    return n - d[(size_t)rows][(size_t)n];
}

// Entry aligned with the best run of consecutive query positions.
template <class Match>
int cover(int m, int n, Match match, bool trans) {
    auto d = tableau(m, n, match, trans, 1, std::vector<int>((size_t)m + 1, 0));
    int best = n;
    for (int i = 0; i <= m; ++i)
        best = std::min(best, d[(size_t)i][(size_t)n]);
    return n - best;
}

// Positions j below min(m, n) where query position j meets token j, or
// with `trans` tokens j-1 and j crosswise.
template <class Match>
int position(int m, int n, Match match, bool trans) {
    int c = 0;
    for (int j = 0; j < std::min(m, n); ++j)
        c += match(j, j) || (trans && j >= 1 && match(j, j - 1) && match(j - 1, j));
    return c;
}

// Query positions j that meet one of the tokens j-1, j, j+1.
template <class Match>
int bipos(int m, int n, Match match) {
    int c = 0;
    for (int j = 0; j < m; ++j) {
        bool hit = false;
        for (int k = j - 1; k <= j + 1; ++k)
            hit = hit || (k >= 0 && k < n && match(j, k));
        c += hit;
    }
    return c;
}

// Bigram hits per entry position: query positions in pairs {0, 1}, {2, 3},
// ..., each pair over the entry positions in order, the lower member first
// at each position; a query position claims the first position it reaches
// (its token and a neighbour pair fit) that nobody has hit.
template <class Match>
std::vector<int> bigram_hits(int m, int n, Match match) {
    auto at = [&](int qi, int ej) { return qi >= 0 && ej >= 0 && ej < n && match(qi, ej); };
    auto reaches = [&](int i, int j) {
        if (!at(i, j))
            return false;
        if (i == 0)
            return j <= 1;
        if (i == 1)
            return j <= 1 || at(0, j - 1) || at(0, j - 2);
        if (j == 0)
            return false;
        return at(i - 1, j - 1) || at(i - 1, j - 2) || at(i - 2, j - 1) || at(i - 2, j - 2);
    };
    std::vector<int> hit((size_t)n, 0), used((size_t)m, 0);
    for (int g = 0; g < m; g += 2)
        for (int j = g == 0 ? 0 : 1; j < n; ++j)
            for (int i = g; i < std::min(g + 2, m); ++i) {
                if (used[(size_t)i] || !reaches(i, j))
                    continue;
                if (!hit[(size_t)j])
                    used[(size_t)i] = 1;
                hit[(size_t)j] = 1;
            }
    return hit;
}

// Block edit with moves: the least cost of walking R tokens through a
// target of T positions, as a dynamic program over (walked tokens, cursor).
// The first block starts anywhere for free; before a token the cursor may
// move anywhere for 1; the token then matches at the cursor (0, cursor + 1),
// is substituted (1, cursor + 1) or left out (1, cursor stays).
// `matches(r, t)` is walked token r against target position t. With
// `hits`, hits[r] is 1 where walked token r leaves the least cost as it was.
template <class Match>
int block_walk(int R, int T, bool trans, Match matches, std::vector<int>* hits = nullptr) {
    const int INF = INT_MAX / 4;
    std::vector<int> cost((size_t)T + 1, 0);
    if (hits)
        hits->clear();
    for (int r = 0; r < R; ++r) {
        int low = *std::min_element(cost.begin(), cost.end());
        std::vector<int> pre(cost), next((size_t)T + 1, INF);
        for (int& c : pre)
            c = std::min(c, low + 1);
        for (int t = 0; t <= T; ++t) {
            next[(size_t)t] = std::min(next[(size_t)t], pre[(size_t)t] + 1);
            if (t == T)
                continue;
            bool hit = matches(r, t);
            if (trans && r > 0 && t > 0)
                hit = hit || (matches(r, t - 1) && matches(r - 1, t));
            next[(size_t)t + 1] = std::min(next[(size_t)t + 1], pre[(size_t)t] + (hit ? 0 : 1));
        }
        cost = next;
        if (hits)
            hits->push_back(*std::min_element(cost.begin(), cost.end()) == low);
    }
    return R - *std::min_element(cost.begin(), cost.end());
}

// Whether the query walks through the entry (else the entry through the
// query) in a subset, superset or block-edit count.
inline bool query_walks(TeraEval::Mode mode, int m, int n) {
    return mode == TeraEval::SUBSET || (mode == TeraEval::BLOCKEDIT && n > m);
}

// The count of `mode` (the option TRANSPOSE as `trans`); -1 for a mode
// without a kernel. With `planes`, the modes whose kernels write one plane
// per position (bigrams, subset, superset, block edit) give the expected
// bit of each plane.
template <class Match>
int ref_count(TeraEval::Mode mode, int m, int n, Match match, bool trans,
              std::vector<int>* planes = nullptr) {
    switch (mode) {
    case TeraEval::LEVENSHTEIN: return leven(m, n, match, trans);
    case TeraEval::PREFIX: return prefix(m, n, match, trans);
    case TeraEval::SUFFIX: return suffix(m, n, match, trans);
    case TeraEval::FACTOR: return factor(m, n, match, trans);
    case TeraEval::COVER: return cover(m, n, match, trans);
    case TeraEval::CLOSE: return close(m, n, match, trans);
    case TeraEval::EXTEND: return extend(m, n, match, trans);
    case TeraEval::POSITION: return position(m, n, match, trans);
    case TeraEval::BIPOS: return bipos(m, n, match);
    case TeraEval::SEQ:
    case TeraEval::WILDCARD: return lcs(m, n, match);
    case TeraEval::BISEQ: return bisequence(m, n, match);
    case TeraEval::FRONT: return n > m ? prefix(m, n, match, trans) : extend(m, n, match, trans);
    case TeraEval::BACK: return n > m ? suffix(m, n, match, trans) : close(m, n, match, trans);
    case TeraEval::MID: return n > m ? factor(m, n, match, trans) : cover(m, n, match, trans);
    case TeraEval::BIGRAMS: {
        std::vector<int> h = bigram_hits(m, n, match);
        if (planes)
            *planes = h;
        return (int)std::count(h.begin(), h.end(), 1);
    }
    case TeraEval::SUBSET:
    case TeraEval::SUPERSET:
    case TeraEval::BLOCKEDIT:
        if (query_walks(mode, m, n))
            return block_walk(m, n, trans, match, planes);
        return block_walk(n, m, trans, [&](int r, int t) { return match(t, r); }, planes);
    default: return -1;
    }
}

inline int ref_count(TeraEval::Mode mode, const Query& q, const Word& e, bool trans,
                     std::vector<int>* planes = nullptr) {
    return ref_count(mode, (int)q.size(), (int)e.size(), matcher(q, e), trans, planes);
}

// Quality of a count as the candidate selection forms it: the bisequence
// count is read in half mode, with both lengths doubled.
inline int ref_quality(TeraEval::Eval* eval, TeraEval::Mode mode, int m, int count, int n) {
    return mode == TeraEval::BISEQ ? eval(2 * m, count, 2 * n) : eval(m, count, n);
}

// Words over a small alphabet starting at 'a'.
inline Word random_word(std::mt19937& rng, int len, int alphabet) {
    Word w;
    for (int i = 0; i < len; ++i)
        w.push_back('a' + (int)(rng() % (unsigned)alphabet));
    return w;
}

// A copy of w with up to `edits` random substitutions, insertions, deletions
// and exchanges over the alphabet.
inline Word mutate(std::mt19937& rng, Word w, int edits, int alphabet) {
    for (int k = 0; k < edits; ++k) {
        int op = (int)(rng() % 4);
        int t = 'a' + (int)(rng() % (unsigned)alphabet);
        size_t at = w.empty() ? 0 : rng() % w.size();
        if (op == 0 && !w.empty())
            w[at] = t;
        else if (op == 1)
            w.insert(w.begin() + (long)at, t);
        else if (op == 2 && w.size() > 1)
            w.erase(w.begin() + (long)at);
        else if (op == 3 && w.size() > 1 && at + 1 < w.size())
            std::swap(w[at], w[at + 1]);
    }
    return w;
}

// Query positions from a word, some widened to a set of two or (with
// `wild`) made a single wildcard.
inline Query random_query(std::mt19937& rng, const Word& w, int alphabet, bool wild = true) {
    Query q = query(w);
    for (QPos& p : q) {
        unsigned r = rng() % 16;
        if (r == 0 && wild)
            p.wild = true;
        else if (r == 1)
            p.toks.push_back('a' + (int)(rng() % (unsigned)alphabet));
    }
    return q;
}

inline bool has_wildcard(const Query& q) {
    return std::any_of(q.begin(), q.end(), [](const QPos& p) { return p.wild; });
}

// 64 slots: edited copies of `base` and random words, some slots padding;
// in the compact layout entries are shorter than the section.
inline Section random_section(std::mt19937& rng, const Word& base, int n, bool aligned,
                              int alphabet) {
    Section sec;
    sec.start = (int)(rng() % 3);
    sec.size = n;
    int used = 56 + (int)(rng() % 9);
    for (int e = 0; e < used; ++e) {
        Word w = (e % 2) ? random_word(rng, n, alphabet) : mutate(rng, base, 1 + e % 3, alphabet);
        int len = aligned ? n : 1 + (int)(rng() % (unsigned)n);
        w.resize((size_t)len, 'a');
        sec.entries.push_back(w);
    }
    return sec;
}

// A piece of w of `len` tokens (at most w's) from its start, its end or
// inside, by `where` 0, 1, 2.
inline Word piece(std::mt19937& rng, const Word& w, size_t len, int where) {
    len = std::min(len, w.size());
    size_t from = where == 0 ? 0 : where == 1 ? w.size() - len : rng() % (w.size() - len + 1);
    return Word(w.begin() + (long)from, w.begin() + (long)(from + len));
}

// 64 slots, some padding, that meet the query `qw` in every placement: its
// edits, random words, the query inside an entry at some offset, pieces of
// it from its start, end or inside, and entries of an inserted token.
inline Section placement_section(std::mt19937& rng, const Word& qw, int n, bool aligned,
                                 int alphabet) {
    Section sec;
    sec.start = (int)(rng() % 3);
    sec.size = n;
    int used = 50 + (int)(rng() % 15);
    for (int e = 0; e < used; ++e) {
        Word w;
        switch (e % 6) {
        case 0: w = mutate(rng, qw, 1 + e % 3, alphabet); break;
        case 2: {
            w = random_word(rng, (int)(rng() % 4), alphabet);
            Word inner = mutate(rng, qw, (int)(rng() % 2), alphabet);
            w.insert(w.end(), inner.begin(), inner.end());
            break;
        }
        case 3: w = mutate(rng, piece(rng, qw, (size_t)n, e % 3), (int)(rng() % 3), alphabet); break;
        case 4:
            w = mutate(rng, qw, 1, alphabet);
            w.insert(w.begin() + (long)(rng() % 2), 'a' + (int)(rng() % (unsigned)alphabet));
            break;
        default: w = random_word(rng, n, alphabet);
        }
        w.resize((size_t)(aligned ? n : 1 + (int)(rng() % (unsigned)n)), 'a');
        sec.entries.push_back(w);
    }
    return sec;
}

inline std::map<size_t, std::vector<Word>> by_length(const std::vector<Word>& words) {
    std::map<size_t, std::vector<Word>> out;
    for (const Word& w : words)
        out[w.size()].push_back(w);
    return out;
}

// A section of word-list words of one length (aligned) or of lengths up to
// the section's (compact); some slots are edits of the query `qw`, word-list
// words with its letters at some offset, or edited pieces of its start or
// end.
inline Section word_list_section(std::mt19937& rng, const Word& qw,
                                 std::map<size_t, std::vector<Word>>& by_len, int n, bool aligned) {
    Section sec;
    sec.start = (int)(rng() % 2);
    sec.size = n;
    for (int e = 0; e < 64; ++e) {
        size_t len = aligned ? (size_t)n : 1 + rng() % (size_t)n;
        const auto& bucket = by_len[len];
        if (bucket.empty())
            continue;
        Word w = bucket[rng() % bucket.size()];
        switch (e % 4) {
        case 0: w = mutate(rng, qw, 1, 26); break;
        case 1: {
            Word m = mutate(rng, qw, 1, 26);
            w.insert(w.begin() + (long)(rng() % (len + 1)), m.begin(), m.end());
            break;
        }
        case 2:
            if (len <= qw.size())
                w = mutate(rng, piece(rng, qw, len, e % 8 == 2 ? 0 : 1), 1, 26);
            break;
        default: break;
        }
        w.resize(len, 'e');
        sec.entries.push_back(w);
    }
    return sec;
}

// Debian's word list, every `step`-th line; empty when it is not installed.
inline const std::vector<Word>& dictionary(size_t step = 23) {
    static std::map<size_t, std::vector<Word>> lists;
    auto it = lists.find(step);
    if (it != lists.end())
        return it->second;
    std::vector<Word>& out = lists[step];
    std::ifstream in("/usr/share/dict/american-english");
    std::string line;
    for (size_t k = 0; std::getline(in, line); ++k)
        if (k % step == 0 && !line.empty())
            out.push_back(word(line));
    return out;
}

}  // namespace edit_kernel_test

#endif
