// Dictionary recall in the partial-match comparison modes against a
// brute-force scan: every distinct entry is scored with the scalar word
// comparison (TeraTokenWord) and the same score model and threshold, and the
// recall must answer exactly those entries with those qualities, in aligned,
// compact and filtered dictionaries of generated small-alphabet words and of
// the system word list.
//
// Test-only; single-threaded.
#ifndef EDIT_MODE_RECALL_SUPPORT_H
#define EDIT_MODE_RECALL_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/test/tera_edit_support.h"

namespace edit_mode_recall {

typedef std::basic_string<Token> Toks;
typedef std::map<Toks, int> Hits;  // entry tokens -> quality

inline Toks tokens_of(const TeraMap& map, const std::string& text) {
    ZodAttach at;
    const Token* t = map.convert(text.c_str(), true, &at);
    return t ? Toks(t) : Toks();
}

// The number of matches of query q and entry e in `mode` by the word
// comparison, which has no width or height limit: the texts are cut the way
// the kernels cut them (a prefix reads at most (3m + 1) / 2 entry tokens;
// extend and close read at most (3n + 1) / 2 query positions, the first or
// the last ones). Answers -1 for a mode it does not know.
inline int word_count(TeraEval::Mode mode, const Toks& q, const Toks& e, bool trans) {
    const size_t m = q.size(), n = e.size();
    const int opt = TeraEval::NO_GLOB | (trans ? TeraEval::TRANSPOSE : 0);
    const size_t rows = std::min(m, (3 * n + 1) / 2);
    TeraTokenWord w;
    switch (mode) {
    case TeraEval::PREFIX: {
        w.build(q.c_str());
        const Toks cut = e.substr(0, std::min(n, (3 * m + 1) / 2));
        return (int)m - w.leven(cut.c_str(), nullptr, opt | TeraTokenWord::DELETE_SUFFIX);
    }
    case TeraEval::FACTOR:
        w.build(q.c_str());
        return (int)m - w.leven(e.c_str(), nullptr,
                                opt | TeraTokenWord::DELETE_PREFIX | TeraTokenWord::DELETE_SUFFIX);
    case TeraEval::EXTEND:
        w.build(q.substr(0, rows).c_str());
        return (int)n - w.leven(e.c_str(), nullptr, opt | TeraTokenWord::INSERT_SUFFIX);
    case TeraEval::CLOSE:
        w.build(q.substr(m - rows).c_str());
        return (int)n - w.leven(e.c_str(), nullptr, opt | TeraTokenWord::INSERT_PREFIX);
    default:
        return -1;
    }
}

struct Layout {
    const char* name;
    int filter;
    int options;
};

// Query texts: entries with up to one edit, cut to a part of themselves or
// framed by letters of other entries, so that every mode meets entries that
// fit the query wholly, partly or not at all.
inline std::vector<std::string> make_queries(const std::vector<std::string>& texts, int num, unsigned seed) {
    srand(seed);
    std::vector<std::string> out;
    auto letter = [&] {
        const std::string& o = texts[(size_t)rand() % texts.size()];
        return o[(size_t)rand() % o.size()];
    };
    while ((int)out.size() < num) {
        std::string w = texts[(size_t)rand() % texts.size()];
        if (rand() % 2 && w.size() > 1) {
            size_t p = (size_t)rand() % w.size();
            switch (rand() % 3) {
            case 0: w[p] = letter(); break;
            case 1: w.insert(w.begin() + (long)p, letter()); break;
            default: w.erase(w.begin() + (long)p);
            }
        }
        switch (rand() % 5) {
        case 0: w = w.substr(0, 1 + (size_t)rand() % w.size()); break;
        case 1: w = w.substr((size_t)rand() % w.size()); break;
        case 2:
            for (int k = rand() % 4; k >= 0; --k) w += letter();
            break;
        case 3:
            for (int k = rand() % 4; k >= 0; --k) w.insert(w.begin(), letter());
            break;
        default: break;
        }
        if (w.size() >= 2 && w.find_first_of("?*[]!\\") == std::string::npos) out.push_back(w);
    }
    return out;
}

inline Hits hits_of(const TeraEdit& edit, TeraResult& result) {
    Hits hits;
    ZodAttach at;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            const VInt slot = c->single_entry();
            EXPECT_GE(slot, 0);
            if (slot < 0) continue;
            const char* s = edit.stringHandle->get_line((Large)slot, &at);
            EXPECT_TRUE(s && *s) << "slot " << slot;
            if (!s) continue;
            Toks key(reinterpret_cast<const Token*>(s));
            EXPECT_EQ(hits.count(key), 0u) << "twice: slot " << slot;
            hits[key] = g->candValue;
        }
    return hits;
}

inline std::string show(const Hits& h, const TeraMap& map) {
    std::string out;
    ZodAttach at;
    for (const auto& [k, q] : h) {
        out += map.convert_reverse(k.c_str(), &at);
        out += ':' + std::to_string(q) + ' ';
    }
    return out;
}

// Runs the comparison for every mode of `modes` over both word sources and
// the four layouts. Modes that need whole sections of one length are
// refused on the compact layout with UNALIGED_MODEL.
inline void expect_scan_answers(const std::vector<TeraEval::Mode>& modes) {
    using tera_edit_test::Lines;
    const Layout layouts[] = {
        {"aligned", 0, 0}, {"compact", 0, TeraEdit::COMPACT}, {"filtered", 3, 0}, {"filtered1", 1, 0}};
    struct Setting {
        TeraEval::Model model;
        int min_value;
        bool trans;
    };
    const Setting settings[] = {
        {TeraEval::QUERY, 200, false}, {TeraEval::QUERY, 220, true}, {TeraEval::ENTRY, 200, false},
        {TeraEval::MEAN, 180, true},   {TeraEval::MINIMUM, 230, false}, {TeraEval::QUERY_RAW, 254, true},
    };
    const std::vector<Lines> sources = {tera_edit_test::generated_words(1500, 10, 23),
                                        tera_edit_test::dictionary_words(40)};
    for (size_t src = 0; src < sources.size(); ++src) {
        const Lines& lines = sources[src];
        if (lines.empty()) continue;  // no system word list
        for (const Layout& lay : layouts) {
            TeraEdit edit;
            tera_edit_test::VectorReader reader(lines);
            ASSERT_GT(edit.make(&reader, nullptr, lay.filter, 0, lay.options, 0, ZodReporter::null(), nullptr), 0);
            std::vector<Toks> keys;
            std::vector<std::string> texts;
            std::set<Toks> seen;
            for (const auto& l : lines) {
                Toks k = tokens_of(edit.mapConfig, l.first);
                if (!k.empty() && seen.insert(k).second) {
                    keys.push_back(k);
                    texts.push_back(l.first);
                }
            }
            const std::vector<std::string> queries = make_queries(texts, 16, 5 + (unsigned)src);
            for (TeraEval::Mode mode : modes) {
                const std::string where = std::string(lay.name) + (src ? " wamerican " : " generated ") +
                                          TeraEval::get_mode_name(mode);
                if (lay.options == TeraEdit::COMPACT && mode == TeraEval::CLOSE) {
                    TeraResult r(queries[0].c_str(), 200, TeraResult::MAX_NUM_CANDS, 255, nullptr);
                    EXPECT_EQ(edit.recall(&r, mode, TeraEval::QUERY, 0, 0, TeraEval::NO_ALIAS, 100,
                                          ZodReporter::null()),
                              TeraEdit::UNALIGED_MODEL)
                        << where;
                    continue;
                }
                size_t found = 0;
                for (const Setting& s : settings) {
                    TeraEval::Eval* eval = TeraEval::get_model_func(s.model, 0);
                    for (const std::string& q : queries) {
                        const Toks qt = tokens_of(edit.mapConfig, q);
                        Hits want;
                        for (const Toks& k : keys) {
                            const int count = word_count(mode, qt, k, s.trans);
                            ASSERT_GE(count, 0);
                            const int quality = eval((int)qt.size(), count, (int)k.size());
                            if (quality >= s.min_value) want[k] = quality;
                        }
                        TeraResult result(q.c_str(), s.min_value, TeraResult::MAX_NUM_CANDS, 255, nullptr);
                        const int options = TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS |
                                            (s.trans ? TeraEval::TRANSPOSE : 0);
                        ASSERT_EQ(edit.recall(&result, mode, s.model, 0, 0, options, 100, ZodReporter::null()), 0)
                            << where << " '" << q << "'";
                        const Hits got = hits_of(edit, result);
                        ASSERT_EQ(got, want) << where << " '" << q << "' model " << s.model << " min "
                                             << s.min_value << " trans " << s.trans << "\n got:  "
                                             << show(got, edit.mapConfig) << "\n want: "
                                             << show(want, edit.mapConfig);
                        found += got.size();
                    }
                }
                EXPECT_GT(found, 50u) << where;  // the queries do meet entries
            }
        }
    }
}

}  // namespace edit_mode_recall

#endif
