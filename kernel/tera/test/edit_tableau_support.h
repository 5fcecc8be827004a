// Test support for the bit-parallel kernels: words as token vectors, query
// positions (token, set of alternatives, single wildcard), 64-slot sections
// turned into bit columns as the module cache lays them out, plain
// dynamic-programming references, and plane counting.
#ifndef EDIT_TABLEAU_SUPPORT_H
#define EDIT_TABLEAU_SUPPORT_H

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/edit_tableau.h"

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

// The tableau D(0..m, 0..n) with D(0, j) = top * j and D(i, 0) = left[i]
// (i when `left` is empty). With `trans` a cell also matches when query
// positions i-2, i-1 meet entry tokens j-1, j-2 crosswise and position i-2
// does not meet token j-2.
inline std::vector<std::vector<int>> ref_table(const Query& q, const Word& e, bool trans,
                                               const std::vector<int>& left = {}, int top = 1) {
    size_t m = q.size(), n = e.size();
    std::vector<std::vector<int>> d(m + 1, std::vector<int>(n + 1));
    for (size_t j = 0; j <= n; ++j)
        d[0][j] = top * (int)j;
    for (size_t i = 1; i <= m; ++i) {
        d[i][0] = left.empty() ? (int)i : left[i];
        for (size_t j = 1; j <= n; ++j) {
            bool match = q[i - 1].matches(e[j - 1]);
            if (trans && i >= 2 && j >= 2)
                match = match || (q[i - 1].matches(e[j - 2]) && q[i - 2].matches(e[j - 1]) &&
                                  !q[i - 2].matches(e[j - 2]));
            d[i][j] = std::min({d[i - 1][j - 1] + (match ? 0 : 1), d[i - 1][j] + 1,
                                d[i][j - 1] + 1});
        }
    }
    return d;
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

// Prefix count: query positions matched by the best alignment of the query
// with a prefix of the entry of at most min(n, (3m + 1) / 2) tokens.
inline int ref_prefix(const Query& q, const Word& e, bool trans) {
    size_t m = q.size(), cols = std::min(e.size(), (3 * m + 1) / 2);
    auto d = ref_table(q, Word(e.begin(), e.begin() + (long)cols), trans);
    return (int)m - *std::min_element(d[m].begin(), d[m].end());
}

// Factor count: the same with a stretch of the entry starting anywhere.
inline int ref_factor(const Query& q, const Word& e, bool trans) {
    auto d = ref_table(q, e, trans, {}, 0);
    return (int)q.size() - *std::min_element(d[q.size()].begin(), d[q.size()].end());
}

// Extend count: entry tokens matched by the best alignment of the whole
// entry with a prefix of the first min(m, (3n + 1) / 2) query positions.
inline int ref_extend(const Query& q, const Word& e, bool trans) {
    size_t n = e.size(), rows = std::min(q.size(), (3 * n + 1) / 2);
    auto d = ref_table(Query(q.begin(), q.begin() + (long)rows), e, trans);
    int best = d[0][n];
    for (size_t i = 1; i <= rows; ++i)
        best = std::min(best, d[i][n]);
    return (int)n - best;
}

// Close count: the same with a suffix of the last min(m, (3n + 1) / 2)
// query positions.
inline int ref_close(const Query& q, const Word& e, bool trans) {
    size_t n = e.size(), rows = std::min(q.size(), (3 * n + 1) / 2);
    auto d = ref_table(Query(q.end() - (long)rows, q.end()), e, trans, std::vector<int>(rows + 1, 0));
    return (int)n - d[rows][n];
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

// Debian's word list, every `step`-th line; empty when it is not installed.
inline const std::vector<Word>& dictionary(size_t step = 23) {
    static const std::vector<Word> words = [step] {
        std::vector<Word> out;
        std::ifstream in("/usr/share/dict/american-english");
        std::string line;
        for (size_t k = 0; std::getline(in, line); ++k)
            if (k % step == 0 && !line.empty())
                out.push_back(word(line));
        return out;
    }();
    return words;
}

}  // namespace edit_kernel_test

#endif
