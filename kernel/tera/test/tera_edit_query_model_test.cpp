// Recall of the edit-distance dictionary under the query-share score model,
// whose score ignores the entry length: every length class stays in play, and
// the answer must still be the entries a plain dynamic-programming scorer
// finds at the same threshold, in aligned, compact and filtered dictionaries
// of a few thousand generated words.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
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

// Levenshtein distance of two token strings.
int distance(const Toks& a, const Toks& b) {
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = (int)j;
    for (size_t i = 1; i <= a.size(); ++i) {
        int diag = row[0];
        row[0] = (int)i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const int up = row[j];
            row[j] = std::min({up + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// Query tokens matched by the best alignment of the query with a prefix of
// the entry; prefixes longer than half again the query are not tried.
int prefix_count(const Toks& q, const Toks& e) {
    const size_t cols = std::min(e.size(), (3 * q.size() + 1) / 2);
    int best = (int)q.size();
    for (size_t n = 0; n <= cols; ++n) best = std::min(best, distance(q, e.substr(0, n)));
    return (int)q.size() - best;
}

struct Layout {
    const char* name;
    int filter;
    int options;
};

// Recalls a few queries at thresholds around 200..230 and compares each
// answer with the reference scorer run over every distinct entry.
void expect_reference_answers(TeraEval::Mode mode) {
    const Layout layouts[] = {{"aligned", 0, 0}, {"compact", 0, TeraEdit::COMPACT}, {"filtered", 3, 0}};
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::QUERY, 0);
    ASSERT_NE(eval, nullptr);
    for (int num : {1500, 3000}) {
        const Lines lines = generated_words(num, 12, 31);
        for (const Layout& lay : layouts) {
            TeraEdit edit;
            VectorReader reader(lines);
            ASSERT_GT(edit.make(&reader, nullptr, lay.filter, 0, lay.options, 0, ZodReporter::null(), nullptr),
                      0);
            std::vector<Toks> keys;
            std::set<Toks> seen;
            for (const auto& l : lines) {
                Toks k = tokens_of(edit.mapConfig, l.first);
                if (!k.empty() && seen.insert(k).second) keys.push_back(k);
            }
            for (int min_value : {200, 215, 230}) {
                for (const char* q : {"abca", "abcdab", "dcbadcba", "bbccddaabb"}) {
                    const Toks qt = tokens_of(edit.mapConfig, q);
                    Hits want;
                    for (const Toks& k : keys) {
                        const int count = mode == TeraEval::PREFIX
                                              ? prefix_count(qt, k)
                                              : (int)std::max(qt.size(), k.size()) - distance(qt, k);
                        const int quality = eval((int)qt.size(), count, (int)k.size());
                        if (quality >= min_value) want[k] = quality;
                    }
                    TeraResult result(q, min_value, TeraResult::MAX_NUM_CANDS, 255, nullptr);
                    ASSERT_EQ(edit.recall(&result, mode, TeraEval::QUERY, 0, 0,
                                          TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100, ZodReporter::null()),
                              0)
                        << lay.name << " " << num << " words '" << q << "' min " << min_value;
                    Hits got;
                    ZodAttach at;
                    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
                        for (TeraCand* c = g->candList; c; c = c->nextCand) {
                            const VInt slot = c->single_entry();
                            ASSERT_GE(slot, 0);
                            const char* s = edit.stringHandle->get_line((Large)slot, &at);
                            ASSERT_TRUE(s && *s) << "slot " << slot;
                            got[Toks(reinterpret_cast<const Token*>(s))] = g->candValue;
                        }
                    EXPECT_EQ(got, want) << lay.name << " " << num << " words '" << q << "' min " << min_value;
                }
            }
        }
    }
}

TEST(EditQueryModel, LevenshteinAnswersAsTheReferenceOverAllLengths) {
    expect_reference_answers(TeraEval::LEVENSHTEIN);
}

TEST(EditQueryModel, PrefixAnswersAsTheReferenceOverAllLengths) {
    expect_reference_answers(TeraEval::PREFIX);
}

}  // namespace
