// Recall of the edit-distance dictionary against a plain dynamic-programming
// reference: Levenshtein (with and without transposition), wildcard, exact
// and segment queries over generated small-alphabet words and the system
// word list, in aligned, compact and filtered dictionaries; plus the special
// paths and the mended counter width of half mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_task_pool.h"

using namespace tera_edit_test;

namespace {

typedef std::basic_string<Token> Toks;
typedef std::map<Toks, int> Hits;  // entry tokens -> quality

Toks tokens_of(const TeraMap& map, const std::string& text, bool no_glob) {
    ZodAttach at;
    const Token* t = map.convert(text.c_str(), no_glob, &at);
    return t ? Toks(t) : Toks();
}

// Levenshtein distance; with `trans` a cell also matches where the two
// tokens before it stand exchanged in the entry (the kernels' rule).
int distance(const Toks& a, const Toks& b, bool trans) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = (int)i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = (int)j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            // The exchange widens the match of a cell: its diagonal step is free.
            bool match = a[i - 1] == b[j - 1] || (trans && i > 1 && j > 1 && a[i - 1] == b[j - 2] &&
                                                  a[i - 2] == b[j - 1] && a[i - 2] != b[j - 2]);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (match ? 0 : 1)});
        }
    return d[n][m];
}

// Glob match of a token query with '?' (250) and '*' (255).
bool glob(const Toks& q, const Toks& e) {
    std::vector<std::vector<char>> ok(q.size() + 1, std::vector<char>(e.size() + 1, 0));
    ok[0][0] = 1;
    for (size_t i = 1; i <= q.size(); ++i)
        for (size_t j = 0; j <= e.size(); ++j) {
            Token t = q[i - 1];
            if (t == TeraToken::WILDSEQUENCE)
                ok[i][j] = ok[i - 1][j] || (j > 0 && ok[i][j - 1]);
            else if (j > 0)
                ok[i][j] = ok[i - 1][j - 1] && (t == TeraToken::WILDCARD || t == e[j - 1]);
        }
    return ok[q.size()][e.size()];
}

// Segment tableau: units x ALT_SEG y z match x or y z; '*' absorbs any run.
// Answers m - D(m, n) and m.
std::pair<int, int> segment_count(const Toks& q, const Toks& e) {
    const int n = (int)e.size();
    std::vector<int> row(n + 1);
    for (int j = 0; j <= n; ++j) row[j] = j;
    auto step = [&](const std::vector<int>& prev, Token t) {
        std::vector<int> next(n + 1);
        next[0] = prev[0] + 1;
        for (int j = 1; j <= n; ++j)
            next[j] = std::min({prev[j] + 1, next[j - 1] + 1, prev[j - 1] + (e[j - 1] == t ? 0 : 1)});
        return next;
    };
    int m = 0;
    for (size_t i = 0; i < q.size(); ++i) {
        if (q[i] == TeraToken::WILDSEQUENCE) {
            for (int j = 1; j <= n; ++j) row[j] = std::min(row[j], row[j - 1]);
            continue;
        }
        ++m;
        if (i + 3 < q.size() + 0 && q[i + 1] == TeraToken::ALT_SEG) {
            std::vector<int> x = step(row, q[i]);
            std::vector<int> z = step(step(row, q[i + 2]), q[i + 3]);
            for (int j = 0; j <= n; ++j) row[j] = std::min(x[j], z[j]);
            // The unit's first column is one deletion more than the previous.
            i += 3;
        } else {
            row = step(row, q[i]);
        }
    }
    return {m - row[n], m};
}

// Candidates of a result (unresolved) by their slot's token string.
Hits hits_of(const TeraEdit& edit, TeraResult& result) {
    Hits hits;
    ZodAttach at;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            VInt slot = c->single_entry();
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

std::string show(const Hits& h, const TeraMap& map) {
    std::string out;
    ZodAttach at;
    for (const auto& [k, q] : h) {
        out += map.convert_reverse(k.c_str(), &at);
        out += ':';
        out += std::to_string(q);
        out += ' ';
    }
    return out;
}

struct Variant {
    const char* name;
    int filter;
    int options;
};

const Variant kVariants[] = {
    {"aligned", 0, 0},
    {"compact", 0, TeraEdit::COMPACT},
    {"filtered", 3, 0},
    {"filtered1", 1, 0},
};

struct Source {
    const char* name;
    Lines lines;
};

const Source& source(int which) {
    static const Source generated{"generated", generated_words(1500, 9, 7)};
    static const Source dict{"wamerican", dictionary_words(40)};
    return which == 0 ? generated : dict;
}

struct Fixture {
    std::unique_ptr<TeraEdit> edit;
    std::vector<Toks> keys;  // distinct entry token strings
    std::vector<std::string> texts;
};

Fixture build(const Source& src, const Variant& v) {
    Fixture f;
    f.edit.reset(new TeraEdit());
    VectorReader reader(src.lines);
    EXPECT_GT(f.edit->make(&reader, nullptr, v.filter, 0, v.options, 0, ZodReporter::null(), nullptr), 0);
    std::set<Toks> seen;
    for (const auto& l : src.lines) {
        Toks k = tokens_of(f.edit->mapConfig, l.first, true);
        if (!k.empty() && seen.insert(k).second) {
            f.keys.push_back(k);
            f.texts.push_back(l.first);
        }
    }
    return f;
}

// Query texts: entries with up to two random edits from their own letters.
std::vector<std::string> make_queries(const Fixture& f, int num, unsigned seed) {
    srand(seed);
    std::vector<std::string> out;
    while ((int)out.size() < num) {
        std::string w = f.texts[(size_t)rand() % f.texts.size()];
        int edits = rand() % 3;
        for (int e = 0; e < edits && w.size() > 1; ++e) {
            size_t p = (size_t)rand() % w.size();
            char c = f.texts[(size_t)rand() % f.texts.size()][0];
            switch (rand() % 4) {
            case 0: w[p] = c; break;
            case 1: w.insert(w.begin() + (long)p, c); break;
            case 2: w.erase(w.begin() + (long)p); break;
            default:
                if (p + 1 < w.size()) std::swap(w[p], w[p + 1]);
            }
        }
        if (w.size() >= 2 && w.find_first_of("?*[]!\\") == std::string::npos) out.push_back(w);
    }
    return out;
}

Hits recall_hits(const TeraEdit& edit, const std::string& q, TeraEval::Mode mode, TeraEval::Model model,
                 int min_value, int options) {
    TeraResult result(q.c_str(), min_value, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    EXPECT_EQ(edit.recall(&result, mode, model, 0, 0, options | TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS,
                          100, ZodReporter::null()),
              0)
        << q;
    return hits_of(edit, result);
}

class EditRecallCompare : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EditRecallCompare, AnswersAsTheReference) {
    const Source& src = source(std::get<0>(GetParam()));
    const Variant& v = kVariants[std::get<1>(GetParam())];
    if (src.lines.empty()) GTEST_SKIP() << "no word list";
    Fixture f = build(src, v);
    const TeraEdit& edit = *f.edit;
    const TeraMap& map = edit.mapConfig;
    std::vector<std::string> queries = make_queries(f, 25, 11);

    struct Setting {
        TeraEval::Model model;
        int min_value;
        bool trans;
    };
    const Setting settings[] = {
        {TeraEval::RAW, 254, false}, {TeraEval::RAW, 253, false}, {TeraEval::RAW, 253, true},
        {TeraEval::MEAN, 180, false}, {TeraEval::QUERY, 200, true},
    };
    for (const Setting& s : settings) {
        TeraEval::Eval* eval = TeraEval::get_model_func(s.model, 0);
        for (const std::string& q : queries) {
            Toks qt = tokens_of(map, q, true);
            Hits want;
            for (const Toks& k : f.keys) {
                int d = distance(qt, k, s.trans);
                int count = (int)std::max(qt.size(), k.size()) - d;
                int quality = eval((int)qt.size(), count, (int)k.size());
                if (quality >= s.min_value) want[k] = quality;
            }
            Hits got = recall_hits(edit, q, TeraEval::LEVENSHTEIN, s.model, s.min_value,
                                   s.trans ? TeraEval::TRANSPOSE : 0);
            ASSERT_EQ(got, want) << v.name << " '" << q << "' model " << s.model << " min " << s.min_value
                                 << " trans " << s.trans << "\n got:  " << show(got, map)
                                 << "\n want: " << show(want, map);
        }
    }

    // Wildcard queries: one position '?', a '*' for a prefix or a suffix.
    srand(5);
    for (int i = 0; i < 25; ++i) {
        std::string w = f.texts[(size_t)rand() % f.texts.size()];
        if (w.size() < 2 || w.find_first_of("?*[]!\\") != std::string::npos) continue;
        size_t p = (size_t)rand() % w.size();
        std::string q;
        switch (i % 4) {
        case 0: q = w.substr(0, p) + "?" + w.substr(p + 1); break;
        case 1: q = w.substr(0, p + 1) + "*"; break;
        case 2: q = "*" + w.substr(p); break;
        default: q = w.substr(0, p) + "*" + w.substr(w.size() - 1) + "*"; break;
        }
        Toks qt = tokens_of(map, q, false);
        Hits want;
        for (const Toks& k : f.keys)
            if (glob(qt, k)) want[k] = 255;
        Hits got = recall_hits(edit, q, TeraEval::WILDCARD, TeraEval::QUERY, 255, 0);
        ASSERT_EQ(got, want) << v.name << " '" << q << "'\n got:  " << show(got, map)
                             << "\n want: " << show(want, map);
        // An EXACT query with glob tokens is recalled as WILDCARD.
        EXPECT_EQ(recall_hits(edit, q, TeraEval::EXACT, TeraEval::QUERY, 255, 0), want) << q;
    }

    // Exact: the entry itself, nothing for a text that is no entry.
    for (int i = 0; i < 20; ++i) {
        const std::string& w = f.texts[(size_t)(i * 37) % f.texts.size()];
        if (w.find_first_of("?*[]!\\") != std::string::npos) continue;
        Hits want{{tokens_of(map, w, true), 255}};
        EXPECT_EQ(recall_hits(edit, w, TeraEval::EXACT, TeraEval::QUERY, 255, 0), want) << w;
        // A WILDCARD query without glob tokens is recalled as EXACT.
        EXPECT_EQ(recall_hits(edit, w, TeraEval::WILDCARD, TeraEval::QUERY, 255, 0), want) << w;
    }
    EXPECT_TRUE(recall_hits(edit, "zzzzzzzzzzzzzzzzzzzzzzzz", TeraEval::EXACT, TeraEval::QUERY, 255, 0).empty());
}

INSTANTIATE_TEST_SUITE_P(SourcesAndLayouts, EditRecallCompare,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(std::get<0>(info.param) == 0 ? "generated" : "wamerican") +
                                    "_" + kVariants[std::get<1>(info.param)].name;
                         });

// A filtered dictionary large enough for the recall to spread its marked
// sections over the caller's threads: every budget answers the reference's
// entries and qualities.
TEST(EditRecallThreads, EveryBudgetAnswersAsTheReference) {
    const Source src{"many", generated_words(20000, 7, 23, "abcdefgh")};
    size_t answered = 0;
    for (const Variant& v : {kVariants[2], kVariants[3]}) {
        Fixture f = build(src, v);
        const TeraEdit& edit = *f.edit;
        const TeraMap& map = edit.mapConfig;
        struct Setting {
            TeraEval::Model model;
            int min_value;
            bool trans;
        };
        for (const Setting& s : {Setting{TeraEval::MEAN, 140, false}, Setting{TeraEval::QUERY, 170, true}}) {
            TeraEval::Eval* eval = TeraEval::get_model_func(s.model, 0);
            for (const std::string& q : make_queries(f, 4, 13)) {
                const Toks qt = tokens_of(map, q, true);
                Hits want;
                for (const Toks& k : f.keys) {
                    const int d = distance(qt, k, s.trans);
                    const int quality = eval((int)qt.size(), (int)std::max(qt.size(), k.size()) - d, (int)k.size());
                    if (quality >= s.min_value) want[k] = quality;
                }
                answered += want.size();
                for (int threads : {1, 2, 3, 8}) {
                    ZodTaskBudget budget(threads);
                    const Hits got = recall_hits(edit, q, TeraEval::LEVENSHTEIN, s.model, s.min_value,
                                                 s.trans ? TeraEval::TRANSPOSE : 0);
                    ASSERT_EQ(got, want) << v.name << " '" << q << "' " << threads << " threads, model "
                                         << s.model << "\n got:  " << show(got, map) << "\n want: " << show(want, map);
                }
            }
        }
    }
    EXPECT_GT(answered, 2000u);
}

// Threads that recall a new filtered dictionary at once: the first makes
// its slots' token placements while the others wait for them, and each
// answers as one thread alone.
TEST(EditRecallThreads, FirstRecallsAtOnceAnswerAsOne) {
    const Source src{"many", generated_words(20000, 7, 23, "abcdefgh")};
    Fixture alone = build(src, kVariants[2]);
    Fixture shared = build(src, kVariants[2]);
    const std::vector<std::string> queries = make_queries(alone, 8, 5);
    ASSERT_EQ(queries.size(), 8u);
    std::vector<Hits> want, got(queries.size());
    for (const std::string& q : queries)
        want.push_back(recall_hits(*alone.edit, q, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 150, 0));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < queries.size(); ++t)
        threads.emplace_back([&, t] {
            ZodTaskBudget budget(1);
            got[t] = recall_hits(*shared.edit, queries[t], TeraEval::LEVENSHTEIN, TeraEval::MEAN, 150, 0);
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(got, want);
}

// A recall of many entries shows their texts on the caller's threads too: every budget gives each candidate its slot's text, in the same order.
TEST(EditRecallThreads, EveryBudgetShowsTheSameTexts) {
    const Source src{"many", generated_words(20000, 7, 23, "abcdefgh")};
    Fixture f = build(src, kVariants[2]);
    const TeraEdit& edit = *f.edit;
    struct Shown {
        int value;
        VInt slot;
        std::string text;
        bool operator==(const Shown& o) const { return value == o.value && slot == o.slot && text == o.text; }
    };
    auto shown = [&](const std::string& q) {
        TeraResult result(q.c_str(), 100, TeraResult::MAX_NUM_CANDS, 255, nullptr);
        EXPECT_EQ(edit.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 0, 0,
                              TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100, ZodReporter::null()),
                  0);
        std::vector<Shown> out;
        for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
            for (TeraCand* c = g->candList; c; c = c->nextCand)
                out.push_back({g->candValue, c->single_entry(), c->repString ? c->repString : "(null)"});
        return out;
    };
    size_t longest = 0;
    for (const std::string& q : make_queries(f, 3, 17)) {
        std::vector<Shown> one;
        {
            ZodTaskBudget budget(1);
            one = shown(q);
        }
        longest = std::max(longest, one.size());
        ZodAttach at;
        for (const Shown& s : one) {
            const char* text = s.slot >= 0 ? edit.get_entry((Large)s.slot, &at) : nullptr;
            ASSERT_EQ(s.text, text ? text : "(null)") << "slot " << s.slot;
        }
        for (int threads : {2, 8}) {
            ZodTaskBudget budget(threads);
            ASSERT_TRUE(shown(q) == one) << q << ", " << threads << " threads";
        }
    }
    // Long enough to be spread (256 texts a task at least).
    EXPECT_GE(longest, 512u);
}

// Without aliases or phonetics to add, a recall resolves its candidates in
// the pass that shows their texts (as it makes them, into an empty result):
// every budget gives each candidate the text and ids that showing and then
// resolving apart give, also where the result's limits cut the candidates
// and the first one beyond them comes in on its own. Texts of one length
// (dates) keep their qualities from rising as the candidates are taken,
// which is when they are made and shown in one pass.
class EditRecallResolves : public ::testing::TestWithParam<int> {};

TEST_P(EditRecallResolves, EveryBudgetAsShowingThenResolving) {
    const int one_length = GetParam();
    Lines lines = generated_words(20000, 7, 23, "abcdefgh");
    if (one_length > 0) {
        std::set<std::string> seen;
        lines.clear();
        srand(29);
        while (lines.size() < 20000) {
            std::string w;
            for (int i = 0; i < one_length; ++i) w += "abcd"[rand() % 4];
            if (seen.insert(w).second) lines.emplace_back(w, (Large)lines.size() + 1);
        }
    }
    // Every seventh text entered again under another id.
    for (size_t i = 0, n = lines.size(); i < n; i += 7) lines.push_back({lines[i].first, Large(n + i)});
    const Source src{"many", lines};
    Fixture f = build(src, kVariants[2]);
    const TeraEdit& edit = *f.edit;
    ASSERT_NE(edit.get_info_handle(), nullptr);
    struct Resolved {
        int value;
        std::string text;
        std::vector<Large> ids;
        bool operator==(const Resolved& o) const { return value == o.value && text == o.text && ids == o.ids; }
    };
    auto resolved = [&](const std::string& q, bool apart, int limit) {
        TeraResult result(q.c_str(), 100, limit, 255, nullptr);
        const int options = TeraEval::NO_ALIAS | (apart ? TeraEval::DONT_RESOLVE : 0);
        EXPECT_EQ(edit.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 0, 0, options, 100, ZodReporter::null()),
                  0);
        if (apart) {
            // The texts as get_entry gives them, before the ids come.
            ZodAttach at;
            for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
                for (TeraCand* c = g->candList; c; c = c->nextCand) {
                    const char* text = edit.get_entry((Large)c->single_entry(), &at);
                    EXPECT_STREQ(c->repString, text) << "slot " << c->single_entry();
                }
            EXPECT_EQ(edit.resolve(&result), 0);
        }
        EXPECT_TRUE(result.is_resolved());
        std::vector<Resolved> out;
        for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
            for (TeraCand* c = g->candList; c; c = c->nextCand) {
                const Large* ids = nullptr;
                const int n = c->get(&ids);
                out.push_back({g->candValue, c->repString ? c->repString : "(null)",
                               ids ? std::vector<Large>(ids, ids + n) : std::vector<Large>()});
            }
        return out;
    };
    size_t longest = 0, several = 0, cut = 0;
    std::map<std::string, size_t> all;  // candidates without a limit
    for (const int limit : {TeraResult::MAX_NUM_CANDS, 600, 40}) {
        for (const std::string& q : make_queries(f, 3, 17)) {
            std::vector<Resolved> want;
            {
                ZodTaskBudget budget(1);
                want = resolved(q, true, limit);
            }
            if (limit == TeraResult::MAX_NUM_CANDS) {
                longest = std::max(longest, want.size());
                all[q] = want.size();
            } else {
                cut += want.size() < all[q];
            }
            for (const Resolved& r : want) several += r.ids.size() > 1;
            for (int threads : {1, 2, 8}) {
                ZodTaskBudget budget(threads);
                ASSERT_TRUE(resolved(q, false, limit) == want) << q << ", " << threads << " threads, limit " << limit;
            }
        }
    }
    EXPECT_GE(longest, 512u);
    EXPECT_GT(several, 0u);
    EXPECT_GT(cut, 0u);
}

// Lengths 1 to 7 (0), and 8 alone.
INSTANTIATE_TEST_SUITE_P(Lengths, EditRecallResolves, ::testing::Values(0, 8));

// What a thread's hook learns of a recall: whom it started for, and per
// task the candidates handed on (with their texts and ids as they were
// then) and whether the task ended.
class RecordingHook final : public TeraMadeHook {
public:
    struct Handed {
        const TeraCand* cand;
        int qual;
        std::string text;
        std::vector<Large> ids;
    };
    bool start(const TeraResult* r, size_t tasks, size_t, int min_value) override {
        ++starts;
        result = r;
        minValue = min_value;
        handed.assign(tasks, {});
        done_count.assign(tasks, 0);
        return true;
    }
    void made(size_t t, TeraCand* c, int q) override {
        const Large* ids = nullptr;
        const int n = c->get(&ids);
        handed[t].push_back({c, q, c->repString ? c->repString : "", ids ? std::vector<Large>(ids, ids + n) : std::vector<Large>()});
    }
    void done(size_t t) override { ++done_count[t]; }

    int starts = 0;
    const TeraResult* result = nullptr;
    int minValue = 0;
    std::vector<std::vector<Handed>> handed;
    std::vector<int> done_count;
};

// A recall that makes and resolves its candidates in one pass hands them on
// to the thread's hook as shown, each task's in the order taken, and every
// task ends once: the result holds those handed on in that order, from the
// first on, as far as its limits and threshold let it (what the record
// layer's resolution of them relies on). A recall that leaves resolving to
// later hands on none.
TEST(EditRecallHook, CandidatesHandedOnAsTheResultKeepsThem) {
    Lines lines;
    std::set<std::string> seen;
    srand(31);
    while (lines.size() < 20000) {
        std::string w;
        for (int i = 0; i < 8; ++i) w += "abcd"[rand() % 4];
        if (seen.insert(w).second) lines.emplace_back(w, (Large)lines.size() + 1);
    }
    const Source src{"dates", lines};
    Fixture f = build(src, kVariants[2]);
    const TeraEdit& edit = *f.edit;
    size_t handed = 0;
    for (const int limit : {TeraResult::MAX_NUM_CANDS, 600}) {
        for (const std::string& q : make_queries(f, 4, 19)) {
            SCOPED_TRACE(q + ", limit " + std::to_string(limit));
            for (const bool later : {false, true}) {
                ZodTaskBudget budget(6);
                RecordingHook hook;
                TeraResult result(q.c_str(), 100, limit, 255, nullptr);
                const int options = TeraEval::NO_ALIAS | (later ? TeraEval::DONT_RESOLVE : 0);
                {
                    TeraMadeHook::Scope scope(&hook);
                    ASSERT_EQ(edit.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 0, 0, options, 100,
                                          ZodReporter::null()),
                              0);
                    EXPECT_EQ(TeraMadeHook::current(), &hook);
                }
                EXPECT_EQ(TeraMadeHook::current(), nullptr);
                if (later) {
                    EXPECT_EQ(hook.starts, 0);
                    continue;
                }
                // Few candidates are made on the caller alone, unshown.
                if (hook.starts == 0) continue;
                EXPECT_EQ(hook.starts, 1);
                EXPECT_EQ(hook.result, &result);
                for (int d : hook.done_count) EXPECT_EQ(d, 1);
                std::vector<RecordingHook::Handed> in_order;
                for (const std::vector<RecordingHook::Handed>& m : hook.handed)
                    for (const RecordingHook::Handed& x : m)
                        if (x.qual >= hook.minValue) in_order.push_back(x);
                // The result's candidates in the order taken: groups best
                // first, each newest last.
                result.high_first();
                std::vector<const TeraCand*> kept;
                for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup) {
                    std::vector<const TeraCand*> group;
                    for (TeraCand* c = g->candList; c; c = c->nextCand) group.push_back(c);
                    kept.insert(kept.end(), group.rbegin(), group.rend());
                }
                ASSERT_LE(kept.size(), in_order.size());
                for (size_t i = 0; i < kept.size(); ++i) {
                    ASSERT_EQ(kept[i], in_order[i].cand) << i;
                    const Large* ids = nullptr;
                    const int n = kept[i]->get(&ids);
                    EXPECT_EQ(in_order[i].text, kept[i]->repString);
                    EXPECT_EQ(in_order[i].ids, ids ? std::vector<Large>(ids, ids + n) : std::vector<Large>());
                    EXPECT_FALSE(in_order[i].ids.empty());
                }
                handed += kept.size();
            }
        }
    }
    EXPECT_GT(handed, 2000u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- segments

TEST(EditRecallSegment, AnswersAsTheReference) {
    const Lines lines = generated_words(800, 8, 21);
    for (int options : {0, (int)TeraEdit::COMPACT}) {
        TeraEdit edit;
        VectorReader reader(lines);
        ASSERT_GT(edit.make(&reader, TeraMap::get_ident_map(), 0, 0, options, 0, ZodReporter::null(), nullptr),
                  0);
        const TeraMap& map = edit.mapConfig;
        if (tokens_of(map, "a\xFE" "bc", false).find(TeraToken::ALT_SEG) == Toks::npos)
            GTEST_SKIP() << "the map binds no segment mark";
        std::set<Toks> keys;
        for (const auto& l : lines) keys.insert(tokens_of(map, l.first, true));
        TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::RAW, 0);
        const char* queries[] = {"ab\xFE" "cdab", "c\xFE" "abdd", "dab\xFE" "bc", "abc\xFE" "dda", "ba\xFE" "ccd",
                                 "*bca", "ab*", "cd*ab"};
        for (const char* q : queries) {
            Toks qt = tokens_of(map, q, false);
            const bool star = qt.find(TeraToken::WILDSEQUENCE) != Toks::npos;
            for (int min_value : {255, 254, 253}) {
                // The recall looks only at the lengths at which an entry
                // matching every position reaches the threshold.
                const int feats = segment_count(qt, Toks()).second;
                auto admitted = [&](int len) { return eval(feats, std::min(len, feats), len) >= min_value; };
                Hits want;
                for (const Toks& k : keys) {
                    if (!admitted((int)k.size())) continue;
                    auto [count, m] = segment_count(qt, k);
                    if (!star && (int)k.size() > m) count += (int)k.size() - m;
                    int quality = eval(m, count, (int)k.size());
                    if (quality >= min_value) want[k] = quality;
                }
                TeraResult result(q, min_value, TeraResult::MAX_NUM_CANDS, 255, nullptr);
                ASSERT_EQ(edit.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0,
                                      (int)TeraEdit::USE_SEGMENT | TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100,
                                      ZodReporter::null()),
                          0);
                Hits got = hits_of(edit, result);
                if (star) {
                    // A leading star turns to the suffix kernel, whose count
                    // starts at 0: nothing beyond the reference is answered.
                    for (const auto& [k, qv] : got) EXPECT_EQ(want.count(k), 1u) << q << " " << show(got, map);
                } else {
                    EXPECT_EQ(got, want) << (options ? "compact '" : "aligned '") << q << "' min " << min_value
                                         << "\n got:  " << show(got, map) << "\n want: " << show(want, map);
                }
            }
        }
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- special paths

class EditRecallPaths : public ::testing::Test {
protected:
    void SetUp() override {
        lines = generated_words(400, 7, 3);
        VectorReader r1(lines), r2(lines), r3(lines);
        ASSERT_GT(aligned.make(&r1, nullptr, 0, 0, 0, 0, ZodReporter::null(), nullptr), 0);
        ASSERT_GT(compact.make(&r2, nullptr, 0, 0, TeraEdit::COMPACT, 0, ZodReporter::null(), nullptr), 0);
        ASSERT_GT(filtered.make(&r3, nullptr, 2, 0, 0, 0, ZodReporter::null(), nullptr), 0);
        for (const auto& l : lines) keys.insert(tokens_of(aligned.mapConfig, l.first, true));
    }
    Lines lines;
    TeraEdit aligned, compact, filtered;
    std::set<Toks> keys;
};

TEST_F(EditRecallPaths, NullAndEmptyQueries) {
    EXPECT_EQ(aligned.recall(nullptr, TeraEval::LEVENSHTEIN, TeraEval::RAW, ZodReporter::null()), TeraEdit::NO_QUERY);
    EXPECT_EQ(aligned.segment(nullptr, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0, 0), TeraEdit::NO_QUERY);
    TeraResult empty("", 0, 100, 255, nullptr);
    EXPECT_EQ(aligned.recall(&empty, TeraEval::LEVENSHTEIN, TeraEval::RAW, ZodReporter::null()), 0);
    EXPECT_EQ(empty.num_cands(), 0);
    EXPECT_EQ(aligned.resolve(nullptr), -1);
    // A query of stars only has no fixed position to look for.
    TeraResult stars("**", 0, 100, 255, nullptr);
    EXPECT_EQ(aligned.recall(&stars, TeraEval::WILDCARD, TeraEval::QUERY, ZodReporter::null()), 0);
    EXPECT_EQ(stars.num_cands(), 0);
    // An empty dictionary answers nothing, but keeps the query object.
    TeraEdit none(TeraMap::get_ident_map(), nullptr);
    TeraResult r("abc", 0, 100, 255, nullptr);
    EXPECT_EQ(none.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::RAW, ZodReporter::null()), 0);
    EXPECT_EQ(r.num_cands(), 0);
    EXPECT_NE(r.singleQuery, nullptr);
}

TEST_F(EditRecallPaths, CompactRefusesPaddedModes) {
    for (TeraEval::Mode mode : {TeraEval::COVER, TeraEval::CLOSE, TeraEval::BACK, TeraEval::MID}) {
        StringReporter rep;
        TeraResult r("abca", 0, 100, 255, nullptr);
        EXPECT_EQ(compact.recall(&r, mode, TeraEval::RAW, 0, 0, 0, 100, &rep), TeraEdit::UNALIGED_MODEL);
        EXPECT_EQ(rep.out, "Unaligned edit structure doesn't work properly with some modes\n");
    }
    const std::string word = lines[0].first;
    EXPECT_EQ(recall_hits(compact, word, TeraEval::EXACT, TeraEval::QUERY, 255, 0).size(), 1u);
}

TEST_F(EditRecallPaths, OneTokenQueries) {
    // FACTOR: every entry holding the token, at 255.
    Hits want;
    for (const Toks& k : keys)
        if (k.find((Token)'b') != Toks::npos) want[k] = 255;
    for (TeraEdit* e : {&aligned, &compact})
        EXPECT_EQ(recall_hits(*e, "b", TeraEval::FACTOR, TeraEval::RAW, 200, 0), want);
    // The filtered dictionary re-evaluates the marked blocks with the query
    // object (a factor score of the model), which finds every entry holding
    // the token, though not necessarily at 255.
    Hits got = recall_hits(filtered, "b", TeraEval::FACTOR, TeraEval::RAW, 200, 0);
    for (const auto& kv : want) EXPECT_EQ(got.count(kv.first), 1u);
    // PREFIX raises the threshold to 250 first.
    TeraResult r("b", 100, 100, 255, nullptr);
    EXPECT_EQ(aligned.recall(&r, TeraEval::PREFIX, TeraEval::QUERY, ZodReporter::null()), 0);
    EXPECT_GE(r.minValue, 250);
}

TEST_F(EditRecallPaths, LengthRangeAndFilteredThreshold) {
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::MEAN, 0);
    const char* q = "abcab";
    Toks qt = tokens_of(aligned.mapConfig, q, true);
    Hits want_len4, want_128;
    for (const Toks& k : keys) {
        int count = (int)std::max(qt.size(), k.size()) - distance(qt, k, false);
        int quality = eval((int)qt.size(), count, (int)k.size());
        if (quality >= 150 && k.size() == 4) want_len4[k] = quality;
        if (quality >= 128) want_128[k] = quality;
    }
    TeraResult r(q, 150, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    ASSERT_EQ(aligned.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 4, 4,
                             TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100, ZodReporter::null()),
              0);
    EXPECT_EQ(hits_of(aligned, r), want_len4);
    // A filtered dictionary evaluates a threshold below 128 as 128.
    EXPECT_EQ(recall_hits(filtered, q, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 20, 0), want_128);
}

// The token placements a filtered recall made for its slots go with them:
// the same object rebuilt from other words answers as a new one.
TEST_F(EditRecallPaths, FilteredRebuiltInPlaceAnswersAsNew) {
    const char* q = "abcab";
    const Hits before = recall_hits(filtered, q, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 150, 0);
    EXPECT_FALSE(before.empty());
    const Lines other = generated_words(400, 7, 11, "abce");
    VectorReader r1(other), r2(other);
    filtered.clean();
    ASSERT_GT(filtered.make(&r1, nullptr, 2, 0, 0, 0, ZodReporter::null(), nullptr), 0);
    TeraEdit fresh;
    ASSERT_GT(fresh.make(&r2, nullptr, 2, 0, 0, 0, ZodReporter::null(), nullptr), 0);
    const Hits after = recall_hits(filtered, q, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 150, 0);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, recall_hits(fresh, q, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 150, 0));
}

TEST_F(EditRecallPaths, ResolvesToRecordIds) {
    const auto& [word, id] = lines[5];
    TeraResult r(word.c_str(), 255, 100, 255, nullptr);
    ASSERT_EQ(aligned.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::RAW, ZodReporter::null()), 0);
    EXPECT_TRUE(r.is_resolved());
    TeraCand* best = r.get_best_cand();
    ASSERT_NE(best, nullptr);
    const Large* ids = nullptr;
    ASSERT_EQ(best->get(&ids), 1);
    EXPECT_EQ(ids[0], id);
    EXPECT_STREQ(best->repString, word.c_str());
}

TEST_F(EditRecallPaths, QueryObjectAndSectionMap) {
    TeraQuery* q = aligned.get_query("abca", TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 50);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->compare("abca"), 255);
    EXPECT_EQ(q->compare("abcd"), 254);
    q->unref();

    // Entry e of a compacted numbering is map[e / 64] * 64 + e % 64.
    TeraResult r("x", 0, 100, 255, nullptr);
    r.add(200, (Large)3);
    r.add(210, (Large)70);
    int map[] = {5, 9};
    EXPECT_EQ(TeraEdit::map_selected_result(&r, map), 0);
    std::set<VInt> got;
    for (TeraCandGroup* g = r.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) got.insert(c->single_entry());
    EXPECT_EQ(got, (std::set<VInt>{5 * 64 + 3, 9 * 64 + 6}));
    EXPECT_EQ(TeraEdit::map_selected_result(nullptr, map), 0);
}

// Counters of half mode hold twice the longest count: a complete match of a
// long entry must not wrap around.
TEST(EditRecallHalfMode, LongEntriesDoNotWrap) {
    EXPECT_EQ(TeraProc::count_levels(40, 0), 6);
    EXPECT_EQ(TeraProc::count_levels(40, 1), 7);
    const std::string longword(40, 'a');
    Lines lines = {{longword, 1}, {"ab", 2}, {std::string(39, 'a') + "b", 3}};
    TeraEdit edit;
    VectorReader reader(lines);
    ASSERT_GT(edit.make(&reader, nullptr, 0, 0, 0, 0, ZodReporter::null(), nullptr), 0);
    Hits got = recall_hits(edit, longword, TeraEval::BISEQ, TeraEval::QUERY, 250, 0);
    EXPECT_EQ(got.count(tokens_of(edit.mapConfig, longword, true)), 1u) << show(got, edit.mapConfig);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- automaton

// The automaton index over the same words answers the same Levenshtein
// candidates (up to 1 and 2 errors) as the dictionary and the reference.
TEST(EditRecallAutomaton, SameLevenshteinCandidates) {
    const Lines lines = generated_words(1200, 8, 31);
    TeraEdit edit;
    VectorReader reader(lines);
    ASSERT_GT(edit.make(&reader, TeraMap::get_ident_map(), 3, 0, 0, 0, ZodReporter::null(), nullptr), 0);
    TeraAuto automaton(TeraMap::get_ident_map(), nullptr);
    VectorReader areader(lines);
    ASSERT_GE(automaton.make(&areader, nullptr, 0, 0, ZodReporter::null(), nullptr, nullptr), 1);
    Fixture f;
    for (const auto& l : lines) {
        f.keys.push_back(tokens_of(edit.mapConfig, l.first, true));
        f.texts.push_back(l.first);
    }
    for (const std::string& q : make_queries(f, 30, 41)) {
        if (q.size() < 3) continue;
        for (int k : {1, 2}) {
            std::set<std::string> want;
            Toks qt = tokens_of(edit.mapConfig, q, true);
            for (const Toks& key : f.keys)
                if (distance(qt, key, false) <= k) want.insert(std::string(key.begin(), key.end()));
            std::set<std::string> by_edit;
            for (const auto& [key, quality] : recall_hits(edit, q, TeraEval::LEVENSHTEIN, TeraEval::RAW, 255 - k, 0))
                by_edit.insert(std::string(key.begin(), key.end()));
            TeraResult res(q.c_str(), 0, TeraResult::MAX_NUM_CANDS, 255, nullptr);
            ASSERT_EQ(automaton.recall(&res, TeraEval::LEVENSHTEIN, TeraEval::RAW, TeraEval::DONT_RESOLVE, k, -1,
                                       ZodReporter::null(), 100),
                      0);
            std::set<std::string> by_auto;
            ZodAttach at;
            for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
                for (TeraCand* c = g->candList; c; c = c->nextCand) {
                    const char* e = automaton.get_entry((unsigned)c->single_entry(), &at);
                    by_auto.insert(e ? e : "<null>");
                }
            EXPECT_EQ(by_edit, want) << q << " " << k;
            EXPECT_EQ(by_auto, want) << q << " " << k;
        }
    }
}

}  // namespace
