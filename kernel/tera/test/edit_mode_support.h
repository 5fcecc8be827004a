// Test support for the count, bigram and block-edit kernels: guarded work
// arrays, the plain per-slot references of each measure (position counts,
// neighbour-position counts, bigram claims, block edit with moves as a
// dynamic program over walked tokens and target cursors), random sections,
// and a dictionary recall checked against a brute-force scan.
//
// Test-only; single-threaded helpers.
#ifndef EDIT_MODE_SUPPORT_H
#define EDIT_MODE_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/edit_tableau.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_word.h"
#include "kernel/tera/test/edit_tableau_support.h"
#include "kernel/tera/test/tera_edit_support.h"

namespace edit_mode_test {

using namespace edit_kernel_test;

constexpr VBit GUARD = 0x5a5a5a5a5a5a5a5aull;

// Four work arrays of `len` words followed by guard words.
struct Work {
    std::vector<VBit> a[4];
    explicit Work(int n) {
        for (auto& v : a)
            v.assign((size_t)n + 8, GUARD);
    }
    VBit* p(int k) { return a[k].data(); }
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
    Work local(std::max((int)q.size(), sec.size) + 1);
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

// ---- references, per slot, on the entry as the kernel sees it (padded)

inline int ref_count_pos(const Query& q, const Word& e, bool trans) {
    int c = 0;
    size_t r = std::min(q.size(), e.size());
    for (size_t j = 0; j < r; ++j) {
        bool hit = q[j].matches(e[j]);
        if (trans && j >= 1)
            hit = hit || (q[j].matches(e[j - 1]) && q[j - 1].matches(e[j]));
        c += hit;
    }
    return c;
}

inline int ref_count_bipos(const Query& q, const Word& e) {
    int c = 0;
    for (size_t j = 0; j < q.size(); ++j) {
        bool hit = false;
        for (long k = (long)j - 1; k <= (long)j + 1; ++k)
            if (k >= 0 && k < (long)e.size() && q[j].matches(e[(size_t)k]))
                hit = true;
        c += hit;
    }
    return c;
}

// Whether query position i reaches entry position j in the bigram measure.
inline bool bigram_cond(const Query& q, const Word& e, int i, int j) {
    auto at = [&](int qi, int ej) {
        return qi >= 0 && ej >= 0 && ej < (int)e.size() && q[(size_t)qi].matches(e[(size_t)ej]);
    };
    if (!at(i, j))
        return false;
    if (i == 0)
        return j <= 1;
    if (i == 1)
        return j <= 1 || at(0, j - 1) || at(0, j - 2);
    if (j == 0)
        return false;
    return at(i - 1, j - 1) || at(i - 1, j - 2) || at(i - 2, j - 1) || at(i - 2, j - 2);
}

// Bigram hits: query positions in pairs {0, 1}, {2, 3}, ..., each pair over
// the entry positions in order, the lower member first at each position; a
// query position claims the first reachable position nobody has hit.
inline std::vector<int> ref_bigram_hits(const Query& q, const Word& e) {
    int m = (int)q.size(), n = (int)e.size();
    std::vector<int> hit((size_t)n, 0), used((size_t)m, 0);
    for (int g = 0; g < m; g += 2)
        for (int j = g == 0 ? 0 : 1; j < n; ++j)
            for (int i = g; i < std::min(g + 2, m); ++i) {
                if (used[(size_t)i] || !bigram_cond(q, e, i, j))
                    continue;
                if (!hit[(size_t)j])
                    used[(size_t)i] = 1;
                hit[(size_t)j] = 1;
            }
    return hit;
}

inline int ref_bigrams(const Query& q, const Word& e) {
    std::vector<int> h = ref_bigram_hits(q, e);
    return (int)std::count(h.begin(), h.end(), 1);
}

// Block edit: the least cost of walking R tokens through a target of T
// positions, as a dynamic program over (walked tokens, cursor). The first
// block starts anywhere for free; before a token the cursor may move
// anywhere for 1; the token then matches at the cursor (0, cursor + 1), is
// substituted (1, cursor + 1) or left out (1, cursor stays). `matches(r, t)`
// is the plain match of walked token r at target position t.
// With `hits`, hits[r] is 1 where walked token r leaves the least cost as
// it was.
inline int ref_block_count(int R, int T, bool trans,
                           const std::function<bool(int, int)>& matches,
                           std::vector<int>* hits = nullptr) {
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

enum class Walk { SUBSET, SUPERSET, BLOCK };

inline int ref_block(Walk walk, const Query& q, const Word& e, bool trans,
                     std::vector<int>* hits = nullptr) {
    int m = (int)q.size(), n = (int)e.size();
    bool query_walks = walk == Walk::SUBSET || (walk == Walk::BLOCK && n > m);
    if (query_walks)
        return ref_block_count(
            m, n, trans, [&](int r, int t) { return q[(size_t)r].matches(e[(size_t)t]); }, hits);
    return ref_block_count(
        n, m, trans, [&](int r, int t) { return q[(size_t)t].matches(e[(size_t)r]); }, hits);
}

// ---- generated sections

// Query positions from a word, some widened to a set or a single wildcard.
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

// Sections of dictionary words of one length class (aligned) or of lengths
// up to the section's (compact), a quarter of them edits of `qw`.
inline Section dictionary_section(std::mt19937& rng, const Word& qw,
                                  std::map<size_t, std::vector<Word>>& by_len, int n,
                                  bool aligned) {
    Section sec;
    sec.start = (int)(rng() % 2);
    sec.size = n;
    for (int e = 0; e < 64; ++e) {
        size_t len = aligned ? (size_t)n : 1 + rng() % (size_t)n;
        const auto& bucket = by_len[len];
        if (bucket.empty())
            continue;
        sec.entries.push_back(e % 4 == 0 ? mutate(rng, qw, 1, 26) : bucket[rng() % bucket.size()]);
        sec.entries.back().resize(len, 'e');
    }
    return sec;
}

inline std::map<size_t, std::vector<Word>> by_length(const std::vector<Word>& words) {
    std::map<size_t, std::vector<Word>> out;
    for (const Word& w : words)
        out[w.size()].push_back(w);
    return out;
}

// ---- dictionary recall against a brute-force scan

typedef std::basic_string<Token> Toks;
typedef std::map<Toks, int> Hits;  // entry tokens -> quality

inline Toks tokens_of(const TeraMap& map, const std::string& text) {
    ZodAttach at;
    const Token* t = map.convert(text.c_str(), true, &at);
    return t ? Toks(t) : Toks();
}

inline Query query_of(const Toks& t) {
    Query q;
    for (Token c : t)
        q.push_back(QPos{{(int)c}, false});
    return q;
}

inline Word word_of(const Toks& t) { return Word(t.begin(), t.end()); }

// A reference count of a query against an entry, both as tokens.
typedef std::function<int(const Toks&, const Toks&)> RefCount;

struct Layout {
    const char* name;
    int filter;
    int options;
};

inline const Layout* layouts() {
    static const Layout all[] = {
        {"aligned", 0, 0}, {"compact", 0, TeraEdit::COMPACT}, {"filtered", 3, 0}, {nullptr, 0, 0}};
    return all;
}

struct Dictionary {
    std::unique_ptr<TeraEdit> edit;
    std::vector<Toks> keys;  // distinct entry token strings
    std::vector<std::string> texts;
};

inline Dictionary build_dictionary(const tera_edit_test::Lines& lines, const Layout& lay) {
    Dictionary d;
    d.edit.reset(new TeraEdit());
    tera_edit_test::VectorReader reader(lines);
    EXPECT_GT(d.edit->make(&reader, nullptr, lay.filter, 0, lay.options, 0, ZodReporter::null(),
                           nullptr),
              0);
    std::set<Toks> seen;
    for (const auto& l : lines) {
        Toks k = tokens_of(d.edit->mapConfig, l.first);
        if (!k.empty() && seen.insert(k).second) {
            d.keys.push_back(k);
            d.texts.push_back(l.first);
        }
    }
    return d;
}

inline Hits recall_hits(const TeraEdit& edit, const std::string& q, TeraEval::Mode mode,
                        TeraEval::Model model, int min_value, int options) {
    TeraResult result(q.c_str(), min_value, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    EXPECT_EQ(edit.recall(&result, mode, model, 0, 0,
                          options | TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100,
                          ZodReporter::null()),
              0)
        << q;
    Hits got;
    ZodAttach at;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            VInt slot = c->single_entry();
            EXPECT_GE(slot, 0);
            if (slot < 0)
                continue;
            const char* s = edit.stringHandle->get_line((Large)slot, &at);
            EXPECT_TRUE(s && *s) << "slot " << slot;
            if (!s)
                continue;
            Toks key(reinterpret_cast<const Token*>(s));
            EXPECT_EQ(got.count(key), 0u) << "twice: slot " << slot;
            got[key] = g->candValue;
        }
    return got;
}

// Query texts: entries with up to two random edits from their own letters.
inline std::vector<std::string> edited_queries(const Dictionary& d, int num, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    while ((int)out.size() < num) {
        std::string w = d.texts[rng() % d.texts.size()];
        int edits = (int)(rng() % 3);
        for (int k = 0; k < edits && w.size() > 1; ++k) {
            size_t p = rng() % w.size();
            char c = d.texts[rng() % d.texts.size()][0];
            switch (rng() % 4) {
            case 0: w[p] = c; break;
            case 1: w.insert(w.begin() + (long)p, c); break;
            case 2: w.erase(w.begin() + (long)p); break;
            default:
                if (p + 1 < w.size())
                    std::swap(w[p], w[p + 1]);
            }
        }
        if (w.size() >= 2 && w.find_first_of("?*[]!\\|") == std::string::npos)
            out.push_back(w);
    }
    return out;
}

// Recalls `queries` in `mode` and compares every answer with the scan of
// every distinct entry scored as eval(query length, reference count, entry
// length), at most 255, at the same threshold. With `may_miss` entries the recall misses
// are counted in *missed instead of failing; every candidate the recall
// answers must still be in the scan with the scan's quality.
inline void expect_recall_as_scan(const Dictionary& d, const std::vector<std::string>& queries,
                                  TeraEval::Mode mode, bool trans, TeraEval::Model model,
                                  int min_value, const RefCount& ref, const char* layout,
                                  int* missed = nullptr, bool may_miss = false) {
    TeraEval::Eval* eval = TeraEval::get_model_func(model, 0);
    ASSERT_NE(eval, nullptr);
    const TeraMap& map = d.edit->mapConfig;
    for (const std::string& q : queries) {
        Toks qt = tokens_of(map, q);
        Hits want;
        for (const Toks& k : d.keys) {
            // A count past the query's length can score above 255 under the
            // ratio models; a quality never exceeds 255.
            int quality = std::min(255, eval((int)qt.size(), ref(qt, k), (int)k.size()));
            if (quality >= min_value)
                want[k] = quality;
        }
        Hits got = recall_hits(*d.edit, q, mode, model, min_value, trans ? TeraEval::TRANSPOSE : 0);
        std::string diff;
        int left_out = 0;
        for (const auto& [k, v] : want) {
            if (got.count(k) && got.at(k) == v)
                continue;
            if (!got.count(k) && may_miss) {
                ++left_out;
                continue;
            }
            diff += " want " + std::string(k.begin(), k.end()) + ":" + std::to_string(v) +
                    (got.count(k) ? " got " + std::to_string(got.at(k)) : " missing");
        }
        for (const auto& [k, v] : got)
            if (!want.count(k))
                diff += " extra " + std::string(k.begin(), k.end()) + ":" + std::to_string(v);
        if (missed)
            *missed += left_out;
        ASSERT_TRUE(diff.empty()) << diff << "\n"
                                  << layout << " '" << q << "' mode " << mode << " model "
                                  << model << " min " << min_value << " trans " << trans;
    }
}

}  // namespace edit_mode_test

#endif
