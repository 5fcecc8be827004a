// Dictionary recall in every comparison mode against a brute-force scan:
// every distinct entry is scored with the mode's plain dynamic-programming
// reference under the same model and threshold, and the recall must answer
// exactly the entries that reach the threshold, with that quality, in
// aligned, compact and filtered dictionaries of generated small-alphabet
// words and of the system word list. Where the scalar word comparison
// knows the mode, it must agree with the reference too.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/test/tera_edit_tableau_support.h"
#include "kernel/tera/test/tera_edit_support.h"

using namespace tera_edit_test;
using edit_kernel_test::text_of;
using edit_kernel_test::tokens_of;
using edit_kernel_test::Toks;

namespace {

typedef std::map<Toks, int> Hits;  // entry tokens -> quality


std::string show(const Hits& h, const TeraMap& map) {
    std::string out;
    for (const auto& [k, q] : h)
        out += text_of(map, k) + ":" + std::to_string(q) + " ";
    return out;
}

int ref_count_of(TeraEval::Mode mode, const Toks& q, const Toks& e, bool trans) {
    auto match = [&](int i, int j) { return q[(size_t)i] == e[(size_t)j]; };
    return edit_kernel_test::ref_count(mode, (int)q.size(), (int)e.size(), match, trans);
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
            const VInt slot = c->single_entry();
            EXPECT_GE(slot, 0);
            if (slot < 0)
                continue;
            const char* s = edit.stringHandle->get_line((Large)slot, &at);
            EXPECT_TRUE(s && *s) << "slot " << slot;
            if (!s)
                continue;
            Toks key(reinterpret_cast<const Token*>(s));
            EXPECT_EQ(hits.count(key), 0u) << "twice: slot " << slot;
            hits[key] = g->candValue;
        }
    return hits;
}

// Queries: entries with up to two edits (exchanges among them), cut to a
// prefix or suffix, framed by letters of other entries, or inside a longer
// text, so that every mode meets entries that fit the query wholly, partly
// or not at all.
std::vector<std::string> make_queries(const Dictionary& d, int num, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    auto pick = [&]() -> const std::string& { return d.texts[rng() % d.texts.size()]; };
    auto letter = [&] {
        const std::string& o = pick();
        return o[rng() % o.size()];
    };
    while ((int)out.size() < num) {
        std::string w = pick();
        for (int e = (int)(rng() % 3); e > 0 && w.size() > 1; --e) {
            size_t p = rng() % w.size();
            switch (rng() % 4) {
            case 0: w[p] = letter(); break;
            case 1: w.insert(w.begin() + (long)p, letter()); break;
            case 2: w.erase(w.begin() + (long)p); break;
            default:
                if (p + 1 < w.size())
                    std::swap(w[p], w[p + 1]);
            }
        }
        switch (rng() % 6) {
        case 0: w = w.substr(0, 1 + rng() % w.size()); break;
        case 1: w = w.substr(rng() % w.size()); break;
        case 2:
            for (int k = (int)(rng() % 4); k >= 0; --k)
                w += letter();
            break;
        case 3:
            for (int k = (int)(rng() % 4); k >= 0; --k)
                w.insert(w.begin(), letter());
            break;
        case 4: w = pick().substr(0, 2) + w + pick().substr(0, 1); break;
        default: break;
        }
        if (w.size() >= 2 && w.find_first_of("?*[]!\\|") == std::string::npos)
            out.push_back(w);
    }
    return out;
}

// The count of the scalar word comparison (TeraTokenWord), which has no
// width or height limit: the texts are cut the way the kernels cut them.
// -1 for a mode it is not asked for here.
int word_count(TeraEval::Mode mode, const Toks& q, const Toks& e, bool trans) {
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
        return (int)m -
               w.leven(e.c_str(), nullptr, opt | TeraTokenWord::DELETE_PREFIX | TeraTokenWord::DELETE_SUFFIX);
    case TeraEval::EXTEND:
        w.build(q.substr(0, rows).c_str());
        return (int)n - w.leven(e.c_str(), nullptr, opt | TeraTokenWord::INSERT_SUFFIX);
    case TeraEval::CLOSE:
        w.build(q.substr(m - rows).c_str());
        return (int)n - w.leven(e.c_str(), nullptr, opt | TeraTokenWord::INSERT_PREFIX);
    default: return -1;
    }
}

struct Setting {
    TeraEval::Mode mode;
    bool trans;
    TeraEval::Model model;  // UNKNOWN: the mode's own default model
    int min_value;
};

// The query object's scalar comparison on an entry the scan wants. Above
// the thresholds used here the window and height limits of the kernels
// never bite, so SEQ, SUFFIX, COVER and BACK give the same quality. FRONT
// scores the better of both placements, whatever the lengths, so it never
// gives less. BISEQ scores the token and the pair subsequences apart and
// without the start mark, so it gives at least the quality of one less than
// the kernel's count. MID is refused by the scalar comparison (its option
// bits contradict each other).
void check_query_object(TeraStandardQuery& scalar, const Setting& s, TeraEval::Model model, const Toks& q,
                        const Toks& key, int quality, const TeraMap& map) {
    const std::string text = text_of(map, key);
    const int got = scalar.compare(text.c_str());
    SCOPED_TRACE(testing::Message() << "scalar, mode " << s.mode << " '" << text_of(map, q) << "' / '" << text
                                    << "' model " << model << " trans " << s.trans);
    switch (s.mode) {
    case TeraEval::SEQ:
    case TeraEval::SUFFIX:
    case TeraEval::COVER:
    case TeraEval::BACK: EXPECT_EQ(got, quality); break;
    case TeraEval::FRONT: EXPECT_GE(got, quality); break;
    case TeraEval::BISEQ: {
        const int count = ref_count_of(TeraEval::BISEQ, q, key, false);
        const int m = (int)q.size(), n = (int)key.size();
        EXPECT_GE(got, count > 1 ? TeraEval::get_model_func(model, 0)(2 * m, count - 1, 2 * n) : 0);
        break;
    }
    case TeraEval::MID: EXPECT_EQ(got, -1); break;
    default: break;
    }
}

bool query_object_knows(TeraEval::Mode mode) {
    switch (mode) {
    case TeraEval::SEQ:
    case TeraEval::BISEQ:
    case TeraEval::SUFFIX:
    case TeraEval::COVER:
    case TeraEval::FRONT:
    case TeraEval::BACK:
    case TeraEval::MID: return true;
    default: return false;
    }
}

// Every mode with a kernel, each with the models and thresholds that give
// its counts a spread of hits, with and without exchanges.
const Setting kSettings[] = {
    {TeraEval::LEVENSHTEIN, false, TeraEval::MAXIMUM, 200},
    {TeraEval::LEVENSHTEIN, true, TeraEval::QUERY, 210},
#define PLACE_IN_ENTRY(M)                                                                                   \
    {M, false, TeraEval::QUERY, 200}, {M, true, TeraEval::QUERY, 220}, {M, false, TeraEval::ENTRY, 200},   \
        {M, true, TeraEval::MEAN, 180}, {M, false, TeraEval::MINIMUM, 230}, {M, true, TeraEval::QUERY_RAW, 254}
    PLACE_IN_ENTRY(TeraEval::PREFIX),
    PLACE_IN_ENTRY(TeraEval::FACTOR),
    PLACE_IN_ENTRY(TeraEval::EXTEND),
    PLACE_IN_ENTRY(TeraEval::CLOSE),
#undef PLACE_IN_ENTRY
#define ORDER(M)                                                                                           \
    {M, false, TeraEval::QUERY, 230}, {M, false, TeraEval::MEAN, 200}, {M, true, TeraEval::MEAN, 190},     \
        {M, false, TeraEval::RAW, 254}, {M, false, TeraEval::UNKNOWN, 210}
    ORDER(TeraEval::SEQ),
    ORDER(TeraEval::BISEQ),
    ORDER(TeraEval::SUFFIX),
    ORDER(TeraEval::COVER),
    ORDER(TeraEval::FRONT),
    ORDER(TeraEval::BACK),
    ORDER(TeraEval::MID),
#undef ORDER
    // Neighbour counts reach one past the entry's length (aa against a
    // counts 2), subset counts the query's length (abab against ab counts
    // 3) and superset counts the entry's.
    {TeraEval::POSITION, false, TeraEval::MAXIMUM, 180},
    {TeraEval::POSITION, true, TeraEval::MAXIMUM, 180},
    {TeraEval::POSITION, false, TeraEval::QUERY, 200},
    {TeraEval::BIPOS, false, TeraEval::MAXIMUM, 190},
    {TeraEval::BIPOS, true, TeraEval::QUERY, 200},
    {TeraEval::BIGRAMS, false, TeraEval::MAXIMUM, 180},
    {TeraEval::BIGRAMS, true, TeraEval::MAXIMUM, 200},
    {TeraEval::BIGRAMS, false, TeraEval::QUERY, 200},
    {TeraEval::BIGRAMS, false, TeraEval::MEAN, 170},
    {TeraEval::SUBSET, false, TeraEval::MAXIMUM, 190},
    {TeraEval::SUBSET, true, TeraEval::QUERY, 215},
    {TeraEval::SUPERSET, false, TeraEval::MAXIMUM, 190},
    {TeraEval::SUPERSET, true, TeraEval::MEAN, 200},
    {TeraEval::BLOCKEDIT, false, TeraEval::MAXIMUM, 190},
    {TeraEval::BLOCKEDIT, true, TeraEval::QUERY, 215},
};

// Modes that need whole sections of one length: refused on the compact
// layout.
bool refused_by_compact(TeraEval::Mode mode) {
    return mode == TeraEval::CLOSE || mode == TeraEval::COVER || mode == TeraEval::BACK || mode == TeraEval::MID;
}

// A filtered dictionary counts the union of a block's tokens, and the
// bigram claims are not monotone in the tokens an entry offers (a claim
// made earlier can block a later one), so its filter may drop a block
// holding a qualifying entry: there every answer must still be right, but
// entries may be missing.
bool filter_may_miss(TeraEval::Mode mode) { return mode == TeraEval::BIGRAMS; }

struct Layout {
    const char* name;
    int filter;
    int options;
};

const Layout kLayouts[] = {
    {"aligned", 0, 0}, {"compact", 0, TeraEdit::COMPACT}, {"filtered", 3, 0}, {"filtered1", 1, 0}};

class EditModeRecall : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EditModeRecall, AnswersAsTheBruteForceScan) {
    const bool word_list = std::get<0>(GetParam()) == 1;
    const Layout& layout = kLayouts[std::get<1>(GetParam())];
    static const Lines generated = generated_words(1500, 9, 7);
    static const Lines words = dictionary_words(40);
    const Lines& lines = word_list ? words : generated;
    if (lines.empty())
        GTEST_SKIP() << "no word list";
    Dictionary d = build(lines, layout.filter, layout.options);
    const TeraMap& map = d.edit->mapConfig;
    const std::vector<std::string> queries = make_queries(d, 18, 23);
    std::map<TeraEval::Mode, size_t> found;
    for (const Setting& s : kSettings) {
        if (layout.options == TeraEdit::COMPACT && refused_by_compact(s.mode)) {
            int rc = 0;
            EXPECT_TRUE(recall_hits(*d.edit, queries[0], s.mode, TeraEval::QUERY, 200, 0, &rc).empty());
            EXPECT_EQ(rc, TeraEdit::UNALIGED_MODEL) << s.mode;
            continue;
        }
        TeraEval::Model model = s.model;
        if (model == TeraEval::UNKNOWN)
            TeraEval::get_mode(TeraEval::get_mode_name(s.mode), &model);
        TeraEval::Eval* eval = TeraEval::get_model_func(model, 0);
        ASSERT_NE(eval, nullptr);
        const int options = s.trans ? TeraEval::TRANSPOSE : 0;
        const bool may_miss = layout.filter > 0 && filter_may_miss(s.mode);
        for (const std::string& q : queries) {
            const Toks qt = tokens_of(map, q);
            const int m = (int)qt.size();
            Hits want;
            for (const Toks& k : d.keys) {
                const int count = ref_count_of(s.mode, qt, k, s.trans);
                const int scalar = word_count(s.mode, qt, k, s.trans);
                if (scalar >= 0) {
                    ASSERT_EQ(scalar, count) << "word comparison, mode " << s.mode << " '" << q << "' / '"
                                             << text_of(map, k) << "' trans " << s.trans;
                }
                // A count past the query's length can score above 255 under
                // the ratio models; a quality never exceeds 255.
                const int quality =
                    std::min(255, edit_kernel_test::ref_quality(eval, s.mode, m, count, (int)k.size()));
                if (quality >= s.min_value)
                    want[k] = quality;
            }
            int rc = 0;
            const Hits got = recall_hits(*d.edit, q, s.mode, model, s.min_value, options, &rc);
            ASSERT_EQ(rc, 0);
            std::string diff;
            for (const auto& [k, v] : want) {
                auto it = got.find(k);
                if ((it != got.end() && it->second == v) || (it == got.end() && may_miss))
                    continue;
                diff += " want " + text_of(map, k) + ":" + std::to_string(v) +
                        (it != got.end() ? " got " + std::to_string(it->second) : " missing");
            }
            for (const auto& [k, v] : got)
                if (!want.count(k))
                    diff += " extra " + text_of(map, k) + ":" + std::to_string(v);
            ASSERT_TRUE(diff.empty()) << diff << "\n"
                                      << layout.name << " mode " << s.mode << " '" << q << "' model " << model
                                      << " min " << s.min_value << " trans " << s.trans
                                      << "\n got:  " << show(got, map) << "\n want: " << show(want, map);
            found[s.mode] += got.size();
            if (!query_object_knows(s.mode))
                continue;
            TeraStandardQuery scalar(q.c_str(), s.mode, model, &map, options);
            for (const auto& [key, quality] : want)
                check_query_object(scalar, s, model, qt, key, quality, map);
        }
    }
    for (const auto& [mode, n] : found)
        EXPECT_GT(n, 0u) << "mode " << mode << ": the queries meet entries";
}

INSTANTIATE_TEST_SUITE_P(SourcesAndLayouts, EditModeRecall,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2, 3)),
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
