// Dictionary recall in the order and placement modes (SEQ, BISEQ, SUFFIX,
// COVER, FRONT, BACK, MID) against a brute-force scan of every entry: the
// recall must answer exactly the entries whose quality under the mode's
// plain reference reaches the threshold, with that quality, and the scalar
// word comparison of the query object must agree with it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/edit_seq_support.h"
#include "kernel/tera/test/tera_edit_support.h"

using namespace tera_edit_test;

namespace {

typedef std::basic_string<Token> Toks;
typedef std::map<Toks, int> Hits;  // entry tokens -> quality

Toks tokens_of(const TeraMap& map, const std::string& text) {
    ZodAttach at;
    const Token* t = map.convert(text.c_str(), true, &at);
    return t ? Toks(t) : Toks();
}

std::string text_of(const TeraMap& map, const Toks& t) {
    ZodAttach at;
    const char* s = map.convert_reverse(t.c_str(), &at);
    return s ? s : "";
}

int ref_quality(TeraEval::Eval* eval, TeraEval::Mode mode, const Toks& q, const Toks& e, bool trans) {
    auto match = [&](int i, int j) { return q[(size_t)i] == e[(size_t)j]; };
    const int m = (int)q.size(), n = (int)e.size();
    return edit_mode_ref::quality(eval, mode, m, edit_mode_ref::count(mode, m, n, match, trans), n);
}

std::string show(const Hits& h, const TeraMap& map) {
    std::string out;
    for (const auto& [k, q] : h)
        out += text_of(map, k) + ":" + std::to_string(q) + " ";
    return out;
}

struct Dictionary {
    std::unique_ptr<TeraEdit> edit;
    std::vector<Toks> keys;  // distinct entry token strings
    std::vector<std::string> texts;
};

Dictionary build(const Lines& lines, int filter, int options) {
    Dictionary d;
    d.edit.reset(new TeraEdit());
    VectorReader reader(lines);
    EXPECT_GT(d.edit->make(&reader, nullptr, filter, 0, options, 0, ZodReporter::null(), nullptr), 0);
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

Hits recall_hits(const TeraEdit& edit, const std::string& q, TeraEval::Mode mode, TeraEval::Model model,
                 int min_value, int options, int* rc) {
    TeraResult result(q.c_str(), min_value, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    *rc = edit.recall(&result, mode, model, 0, 0, options | TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100,
                      ZodReporter::null());
    Hits hits;
    ZodAttach at;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            const char* s = edit.stringHandle->get_line((Large)c->single_entry(), &at);
            if (s && *s)
                hits[Toks(reinterpret_cast<const Token*>(s))] = g->candValue;
        }
    return hits;
}

// Queries: entries with up to two edits, a token put before or after some,
// and pieces and joins of entries, so that every placement has hits.
std::vector<std::string> make_queries(const Dictionary& d, int num, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    auto pick = [&]() -> const std::string& { return d.texts[rng() % d.texts.size()]; };
    while ((int)out.size() < num) {
        std::string w = pick();
        switch (rng() % 6) {
        case 0: w = w.substr(rng() % w.size()); break;                   // a suffix
        case 1: w = w.substr(0, 1 + rng() % w.size()); break;            // a prefix
        case 2: w = pick().substr(0, 2) + w + pick().substr(0, 1); break;  // inside a longer text
        default:
            for (int e = (int)(rng() % 3); e > 0 && w.size() > 1; --e) {
                size_t p = rng() % w.size();
                char c = pick()[0];
                switch (rng() % 4) {
                case 0: w[p] = c; break;
                case 1: w.insert(w.begin() + (long)p, c); break;
                case 2: w.erase(w.begin() + (long)p); break;
                default:
                    if (p + 1 < w.size())
                        std::swap(w[p], w[p + 1]);
                }
            }
        }
        if (w.size() >= 2 && w.find_first_of("?*[]!\\|") == std::string::npos)
            out.push_back(w);
    }
    return out;
}

struct Layout {
    const char* name;
    int filter;
    int options;
};

const Layout kLayouts[] = {
    {"aligned", 0, 0},
    {"compact", 0, TeraEdit::COMPACT},
    {"filtered", 3, 0},
};

struct Setting {
    TeraEval::Model model;
    int min_value;
    bool trans;
};

const TeraEval::Mode kModes[] = {TeraEval::SEQ,   TeraEval::BISEQ, TeraEval::SUFFIX, TeraEval::COVER,
                                 TeraEval::FRONT, TeraEval::BACK,  TeraEval::MID};

bool refused_by_compact(TeraEval::Mode mode) {
    return mode == TeraEval::COVER || mode == TeraEval::BACK || mode == TeraEval::MID;
}

// The scalar word comparison of the query object on an entry the recall
// found. Above the thresholds used here the window and height limits of
// the kernels never bite, so SEQ, SUFFIX, COVER and BACK give the same
// quality. FRONT scores the better of both placements, whatever the
// lengths, so it never gives less. BISEQ scores the token and the pair
// subsequences apart and without the start mark, so it gives at least the
// quality of one less than the kernel's count. MID is refused by the scalar
// comparison (its option bits contradict each other).
void check_scalar(TeraStandardQuery& scalar, TeraEval::Mode mode, const Setting& s, const Toks& q,
                  const Toks& key, int quality, const TeraMap& map) {
    const std::string text = text_of(map, key);
    const int got = scalar.compare(text.c_str());
    SCOPED_TRACE(testing::Message() << "scalar, mode " << mode << " '" << text_of(map, q) << "' / '" << text
                                    << "' model " << s.model << " trans " << s.trans);
    switch (mode) {
    case TeraEval::FRONT: EXPECT_GE(got, quality); break;
    case TeraEval::BISEQ: {
        auto match = [&](int i, int j) { return q[(size_t)i] == key[(size_t)j]; };
        const int m = (int)q.size(), n = (int)key.size();
        const int count = edit_mode_ref::bisequence(m, n, match);
        EXPECT_GE(got, count > 1 ? TeraEval::get_model_func(s.model, 0)(2 * m, count - 1, 2 * n) : 0);
        break;
    }
    case TeraEval::MID: EXPECT_EQ(got, -1); break;
    default: EXPECT_EQ(got, quality);
    }
}

class EditModeRecall : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EditModeRecall, AnswersAsTheBruteForceScan) {
    const bool dict = std::get<0>(GetParam()) == 1;
    const Layout& layout = kLayouts[std::get<1>(GetParam())];
    static const Lines generated = generated_words(1500, 9, 7);
    static const Lines words = dictionary_words(40);
    const Lines& lines = dict ? words : generated;
    if (lines.empty())
        GTEST_SKIP() << "no word list";
    Dictionary d = build(lines, layout.filter, layout.options);
    const TeraMap& map = d.edit->mapConfig;
    std::vector<std::string> queries = make_queries(d, 16, 23);
    const Setting settings[] = {
        {TeraEval::QUERY, 230, false}, {TeraEval::MEAN, 200, false}, {TeraEval::MEAN, 190, true},
        {TeraEval::RAW, 254, false},
    };
    for (TeraEval::Mode mode : kModes) {
        if (layout.options == TeraEdit::COMPACT && refused_by_compact(mode)) {
            int rc = 0;
            EXPECT_TRUE(recall_hits(*d.edit, "abc", mode, TeraEval::QUERY, 200, 0, &rc).empty());
            EXPECT_EQ(rc, TeraEdit::UNALIGED_MODEL) << mode;
            continue;
        }
        // The mode's own default model as well.
        TeraEval::Model own = TeraEval::UNKNOWN;
        TeraEval::get_mode(TeraEval::get_mode_name(mode), &own);
        std::vector<Setting> all(std::begin(settings), std::end(settings));
        all.push_back({own, 210, false});
        for (const Setting& s : all) {
            TeraEval::Eval* eval = TeraEval::get_model_func(s.model, 0);
            const int options = s.trans ? TeraEval::TRANSPOSE : 0;
            for (const std::string& q : queries) {
                const Toks qt = tokens_of(map, q);
                TeraStandardQuery scalar(q.c_str(), mode, s.model, &map, options);
                Hits want;
                for (size_t k = 0; k < d.keys.size(); ++k) {
                    int quality = ref_quality(eval, mode, qt, d.keys[k], s.trans);
                    if (quality >= s.min_value)
                        want[d.keys[k]] = quality;
                }
                int rc = 0;
                Hits got = recall_hits(*d.edit, q, mode, s.model, s.min_value, options, &rc);
                ASSERT_EQ(rc, 0);
                ASSERT_EQ(got, want) << layout.name << " mode " << mode << " '" << q << "' model " << s.model
                                     << " min " << s.min_value << " trans " << s.trans
                                     << "\n got:  " << show(got, map) << "\n want: " << show(want, map);
                for (const auto& [key, quality] : want)
                    check_scalar(scalar, mode, s, qt, key, quality, map);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SourcesAndLayouts, EditModeRecall,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(std::get<0>(info.param) == 0 ? "generated" : "wamerican") +
                                    "_" + kLayouts[std::get<1>(info.param)].name;
                         });

// A bisequence count is read with both lengths doubled, so an entry may
// reach the threshold with an odd count just below twice the plain hit
// threshold: the filter must keep its block. Here 13 of 16 under MEAN gives
// 207, while 7 plain hits of 8 would be needed for 200.
TEST(EditModeRecallFilter, BisequenceKeepsOddCounts) {
    Lines lines = generated_words(1500, 9, 7);
    lines.emplace_back("cdbdbdda", (Large)lines.size() + 1);
    for (int filter : {0, 3}) {
        SCOPED_TRACE(filter ? "filtered" : "aligned");
        Dictionary d = build(lines, filter, 0);
        int rc = 0;
        Hits got = recall_hits(*d.edit, "cbdbbdda", TeraEval::BISEQ, TeraEval::MEAN, 200, 0, &rc);
        ASSERT_EQ(rc, 0);
        auto it = got.find(tokens_of(d.edit->mapConfig, "cdbdbdda"));
        ASSERT_NE(it, got.end()) << show(got, d.edit->mapConfig);
        EXPECT_EQ(it->second, 207);
    }
}

}  // namespace
