// Interval evaluation of word hits: iterators, weights, interval collection,
// record evaluation and detection, on hand-made scan graphs and hit lists,
// checked against the plain per-record reference.
#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_eval.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_multi_recall.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_multi_recall_support.h"
#include "kernel/tera/test/tera_multi_reference.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Records, a query and a scan graph of record-list candidates built by hand.
class EvalCase {
public:
    std::vector<std::string> texts{""};  // record number -> text with its leading separator
    std::vector<Small> lengths{0};
    std::deque<std::vector<Large>> lists;
    std::vector<std::string> words;
    std::vector<const char*> wordPtrs;
    std::unique_ptr<TeraScanGraph> graph;
    std::unique_ptr<MultiQuery> query;
    std::unique_ptr<DupRemoval> dup = std::make_unique<DupRemoval>();
    int fetches = 0;
    int maxLine = 0;

    // Adds a record of blank-separated words; its number.
    Large record(const std::string& line) {
        std::string text;
        int len = 0;
        size_t pos = 0;
        while (pos < line.size()) {
            size_t next = line.find(' ', pos);
            std::string w = line.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            text += " " + w;
            len += static_cast<int>(w.size());
            pos = next == std::string::npos ? line.size() : next + 1;
        }
        texts.push_back(text);
        lengths.push_back(static_cast<Small>(len));
        maxLine = std::max(maxLine, static_cast<int>(text.size()));
        return static_cast<Large>(texts.size() - 1);
    }

    void set_query(const std::vector<std::string>& q, TeraEval::Model model = TeraEval::QUERY) {
        words = q;
        wordPtrs.clear();
        for (auto& w : words)
            wordPtrs.push_back(w.c_str());
        query = std::make_unique<MultiQuery>(0, model, ' ', TeraMap::get_ident_map());
        ASSERT_EQ(query->set_words(static_cast<int>(words.size()), wordPtrs.data()), static_cast<int>(words.size()));
        graph = std::make_unique<TeraScanGraph>(0, "query", 128, 100000, 255, 0);
        graph->init(static_cast<int>(words.size()) + 1);
    }

    TeraScanGraph::Edge* edge(int from, int to) {
        auto* e = graph->get_edge(from, to, TeraScanGraph::NO_ORIGIN, 0, 0);
        return e ? e : graph->create_edge(from, to, "w", TeraScanGraph::NO_ORIGIN, 0, 0);
    }

    // A record-list candidate of quality q on the edge; counted as a shared
    // string candidate the way the scan counts them.
    TeraCand* cand(int from, int to, int q, const std::string& s, std::vector<Large> list) {
        lists.push_back(std::move(list));
        auto* e = edge(from, to);
        const char* copy = e->get_result()->attach(s.c_str());
        dup->add(s.substr(0, s.find('|')).c_str());
        auto* c = TeraCand::create_collection_cand(copy, static_cast<int>(lists.back().size()), lists.back().data());
        e->add_cand(q, c);
        return c;
    }

    GetString fetcher() {
        return [this](unsigned r, ZodAttach* at) -> const char* {
            ++fetches;
            return r < texts.size() ? at->attach(texts[r].c_str()) : nullptr;
        };
    }

    std::unique_ptr<TeraMultiEval> evaluator(bool reeval, const Small* lens = nullptr, int max_line = -1) {
        return std::make_unique<TeraMultiEval>(graph.get(), query.get(), wordPtrs.data(), lens ? lens : lengths.data(),
                                               static_cast<Large>(texts.size()), max_line < 0 ? maxLine : max_line,
                                               fetcher(), nullptr, reeval, dup.get());
    }

    std::map<Large, int> run(int min_qual, bool reeval, ZodReporter* rep = nullptr) {
        TeraResult res("query", min_qual, 100000, 255, nullptr);
        auto ev = evaluator(reeval);
        EXPECT_EQ(ev->evaluate(&res, rep ? rep : ZodReporter::null()), 0);
        return multi_reference::result_records(&res);
    }

    std::map<Large, int> reference(int min_qual, bool reeval) {
        multi_reference::Input in;
        in.graph = graph.get();
        in.query = query.get();
        in.length = [this](Large r) { return r < lengths.size() ? static_cast<int>(lengths[r]) : 0; };
        in.numRecords = static_cast<Large>(texts.size());
        in.fetch = fetcher();
        in.reeval = reeval;
        in.dup = dup.get();
        in.minQual = min_qual;
        return multi_reference::score(in);
    }
};

class CountingReporter : public ZodReporter {
public:
    int warnings = 0;
    int report_func(const char*) override { return 0; }
    int event_func(const char*, const char*) override {
        ++warnings;
        return 0;
    }
};

std::vector<Large> intervals_of(const std::vector<Large>& plain) {
    std::vector<Large> out{0};
    for (size_t i = 0; i < plain.size(); ++i) {
        if (i == 0 || plain[i] != plain[i - 1] + 1) {
            if (i > 0)
                out.push_back(plain[i - 1] + 1);
            out.push_back(plain[i]);
        }
    }
    if (!plain.empty())
        out.push_back(plain.back() + 1);
    return out;
}

// Events of one iterator until it is exhausted: (record, +1 enter / -1 leave).
std::vector<std::pair<Large, int>> walk(TeraMultiIterator it) {
    std::vector<std::pair<Large, int>> ev;
    for (int guard = 0; guard < 100 && !(it.nextRecord == TeraMultiIterator::END && !it.inInterval); ++guard) {
        Large r = it.nextRecord;
        ev.push_back({r, it.advance() > 0 ? 1 : -1});
    }
    return ev;
}

}  // namespace

// ---- iterators

TEST(TeraMultiEvalIterator, PlainListEntersAndLeavesEachRecord) {
    Large list[] = {3, 4, 9};
    auto ev = walk(TeraMultiIterator(list, 3, 0, 1, 4096, 200, nullptr));
    std::vector<std::pair<Large, int>> want{{3, 1}, {4, -1}, {4, 1}, {5, -1}, {9, 1}, {10, -1}};
    EXPECT_EQ(ev, want);
}

TEST(TeraMultiEvalIterator, IntervalListEntersRangesWhole) {
    Large list[] = {0, 2, 5, 7, 8};
    auto ev = walk(TeraMultiIterator(list, 5, 0, 1, 4096, 200, nullptr));
    std::vector<std::pair<Large, int>> want{{2, 1}, {5, -1}, {7, 1}, {8, -1}};
    EXPECT_EQ(ev, want);
}

TEST(TeraMultiEvalIterator, SharedStringWalksRangesRecordByRecord) {
    Large list[] = {0, 2, 4, 7, 8};
    Mask mask = 0;
    auto ev = walk(TeraMultiIterator(list, 5, 0, 1, 4096, 200, &mask));
    std::vector<std::pair<Large, int>> want{{2, 1}, {3, -1}, {3, 1}, {4, -1}, {7, 1}, {8, -1}};
    EXPECT_EQ(ev, want);
}

TEST(TeraMultiEvalIterator, ShortOrEmptyListsAreExhausted) {
    Large marker[] = {0};
    EXPECT_EQ(TeraMultiIterator(marker, 1, 0, 1, 1, 1, nullptr).nextRecord, TeraMultiIterator::END);
    EXPECT_EQ(TeraMultiIterator(nullptr, 0, 0, 1, 1, 1, nullptr).nextRecord, TeraMultiIterator::END);
    Large every[] = {0, 1, 0xFFFFFFFFU};
    auto ev = walk(TeraMultiIterator(every, 3, 0, 1, 1, 1, nullptr));
    std::vector<std::pair<Large, int>> want{{1, 1}, {0xFFFFFFFFU, -1}};
    EXPECT_EQ(ev, want);
}

TEST(TeraMultiEvalIterator, KeyOrdersLeavingFirstThenBiasWeightPart) {
    Large a_list[] = {5};
    Large b_list[] = {5};
    struct Row {
        int a_in, a_bias, a_w, a_part, b_in, b_bias, b_w, b_part, want;
    } rows[] = {
        {1, 100, 1, 0, 0, 200, 9, 0, -1},  // leaving before entering
        {0, 200, 1, 0, 0, 100, 9, 0, -1},  // larger bias
        {0, 100, 9, 0, 0, 100, 1, 0, -1},  // larger weight
        {0, 100, 1, 0, 0, 100, 1, 1, -1},  // smaller part
        {0, 100, 1, 1, 0, 100, 1, 0, 1},
    };
    for (const Row& r : rows) {
        TeraMultiIterator a(a_list, 1, r.a_part, 1, r.a_w, r.a_bias, nullptr);
        TeraMultiIterator b(b_list, 1, r.b_part, 1, r.b_w, r.b_bias, nullptr);
        a.inInterval = r.a_in;
        b.inInterval = r.b_in;
        EXPECT_EQ(TeraMultiIterator::key(&a, &b) < 0 ? -1 : 1, r.want);
    }
}

// ---- weight stacks

TEST(TeraMultiEvalStack, UpdateAnswersTheChangeOfTheTop) {
    std::vector<Huge> s;
    struct Step {
        Huge w, change;
    } steps[] = {{5, 5}, {9, 4}, {7, 0}, {-7, 0}, {-9, -4}, {5, 0}, {-5, 0}, {-5, -5}};
    for (const Step& st : steps)
        EXPECT_EQ(TeraMultiWeightStacks::update_stack(s, st.w), st.change) << st.w;
    EXPECT_TRUE(s.empty());
}

// ---- weights

TEST(TeraMultiEvalWeights, MinimumWeightByModel) {
    EvalCase c;
    struct Row {
        TeraEval::Model model;
        int qw, ew, q, want;
    } rows[] = {
        {TeraEval::QUERY, 2550, 10, 200, 2000},
        {TeraEval::EM_QUERY, 2550, 10, 200, 200 * (10 + 7 * 2550) / 2040},
        {TeraEval::MEAN, 2550, 10, 200, 10 * 200 / 255},
        {TeraEval::ENTRY, 2550, 510, 255, 510},
        {TeraEval::EM_ENTRY, 2550, 10, 200, 200 * (2550 + 70) / 2040},
        {TeraEval::UNION, 2550, 10, 200, 2560 * 255 / 455},
        {TeraEval::MAXIMUM, 2550, 3000, 200, 200 * 3000 / 255},
        {TeraEval::MINIMUM, 2550, 3000, 200, 2000},
        {TeraEval::ERRORS, 2550, 10, 200, 2000 + 10 - 2550},
        {TeraEval::RAW, 2550, 10, 250, 2550 - 255 * 5},
        {TeraEval::RAW, 255, 10, 200, 1},
        {TeraEval::LONG, 2550, 1, 200, INT_MAX},
    };
    for (const Row& r : rows) {
        c.set_query({"abc"}, r.model);
        auto ev = c.evaluator(false);
        EXPECT_EQ(ev->get_minimum_weight(r.qw, r.ew, r.q), r.want) << TeraEval::get_model_name(r.model);
    }
    c.set_query({"abc"}, TeraEval::GEO);
    EXPECT_EQ(c.evaluator(false)->get_minimum_weight(2550, 2550, 200), 10);
}

TEST(TeraMultiEvalWeights, SearchedMinimumIsTheLeastPassingWeight) {
    EvalCase c;
    c.set_query({"abc"}, TeraEval::REDUNDANT);
    auto ev = c.evaluator(false);
    TeraEval::Eval* f = c.query->evalFunc;
    for (int q : {128, 200, 250}) {
        int m = ev->get_minimum_weight(2550, 2550, q);
        if (m == INT_MAX) {
            EXPECT_LT(f(2550, 2550, 2550), q);
            continue;
        }
        EXPECT_GE(f(2550, m, 2550), q);
        if (m > 1) {
            EXPECT_LT(f(2550, m - 1, 2550), q);
        }
    }
}

// The iteration of SHORT stalls at 0 for a query weight below 255; it is
// bounded and then refuses nothing.
TEST(TeraMultiEvalWeights, ShortAndLongIterationsAreBounded) {
    EvalCase c;
    c.set_query({"abc"}, TeraEval::SHORT);
    auto ev = c.evaluator(false);
    EXPECT_EQ(ev->get_minimum_weight(6, 9249, 31), 1);
    EXPECT_EQ(ev->get_minimum_weight(38, 30737, 1), 1);
    int m = ev->get_minimum_weight(2550, 10, 200);
    EXPECT_GT(m, 0);
    c.set_query({"abc"}, TeraEval::LONG);
    auto ev2 = c.evaluator(false);
    for (int ew : {1, 3, 10, 255, 4000})
        for (int q : {128, 200, 255})
            EXPECT_GT(ev2->get_minimum_weight(2550, ew, q), 0);
}

TEST(TeraMultiEvalWeights, QueryWeightOfASpan) {
    EvalCase c;
    c.set_query({"a", "bb", "ccc", "dddd"});
    auto ev = c.evaluator(false);
    int start = -1, to = -1;
    EXPECT_EQ(ev->get_query_weight(0b0110, 4, 0, &start, &to), 255 * 5);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(to, 3);
    EXPECT_EQ(ev->get_query_weight(0b10001, 4, 0, &start, &to), 255 * 10);
    EXPECT_EQ(to, 5);
    EXPECT_EQ(ev->get_query_weight(0, 4, 0, &start, &to), 0);
}

// ---- iterator creation

TEST(TeraMultiEvalCreate, EdgeOverTwoWordsMakesOneIteratorPerWord) {
    EvalCase c;
    c.record("ab cd");
    c.set_query({"ab", "cd"});
    c.cand(0, 2, 230, "abcd", {1});
    auto ev = c.evaluator(false);
    ASSERT_GT(ev->initialize(0), 0);
    IntervalIteratorHeap heap(4);
    EXPECT_EQ(ev->create_iterators(&heap, 2, 0), 2);
}

TEST(TeraMultiEvalCreate, BaseValueAtTheQualityMakesNoIterator) {
    EvalCase c;
    c.record("ab");
    c.set_query({"ab"});
    c.cand(0, 1, 200, "ab", {1});
    auto ev = c.evaluator(false);
    ASSERT_GT(ev->initialize(0), 0);
    ev->baseVal[0] = 200;
    IntervalIteratorHeap heap(4);
    EXPECT_EQ(ev->create_iterators(&heap, 1, 0), 0);
    ev->baseVal[0] = 199;
    EXPECT_EQ(ev->create_iterators(&heap, 1, 0), 1);
}

TEST(TeraMultiEvalCreate, AliasRemainderGoesToTheFirstHeaviestWord) {
    EvalCase c;
    c.record("abc");
    c.set_query({"abc", "abcd", "wxyz"});  // weights 3, 4, 4
    c.cand(0, 3, 255, "ab|abcdefg", {1});   // d = 7 - 2 = 5
    auto ev = c.evaluator(false);
    ASSERT_GT(ev->initialize(0), 0);
    IntervalIteratorHeap heap(4);
    ASSERT_EQ(ev->create_iterators(&heap, 3, 0), 3);
    std::map<int, Huge> share;
    TeraMultiIterator** its = nullptr;
    Large n = heap.get_array(&its);
    for (Large i = 0; i < n; ++i)
        share[its[i]->queryIndex] = its[i]->weightContrib - Huge{255} * c.query->wordWeight[its[i]->queryIndex] * 4096;
    EXPECT_EQ(share[0], 1);
    EXPECT_EQ(share[1], 3);
    EXPECT_EQ(share[2], 1);
}

// ---- record evaluation

TEST(TeraMultiEvalRecall, FullMatchScores255AndAnExtraTokenLess) {
    for (TeraEval::Model model : {TeraEval::MAXIMUM, TeraEval::QUERY}) {
        EvalCase c;
        Large exact = c.record("abc defg");
        Large longer = c.record("abc defgh");
        c.set_query({"abc", "defg"}, model);
        c.cand(0, 1, 255, "abc", {exact, longer});
        c.cand(1, 2, 255, "defg", {exact, longer});
        auto got = c.run(128, false);
        EXPECT_EQ(got[exact], 255);
        if (model == TeraEval::MAXIMUM) {
            EXPECT_LE(got[longer], 254);
        }
        EXPECT_EQ(got, c.reference(128, false));
    }
}

TEST(TeraMultiEvalRecall, OneRecordWordServesOneQueryWord) {
    EvalCase c;
    Large once = c.record("abc xyz");
    c.set_query({"abc", "abc"});
    c.cand(0, 1, 255, "abc", {once});
    c.cand(1, 2, 255, "abc", {once});
    auto got = c.run(0 + 128, false);
    auto ref = c.reference(128, false);
    EXPECT_EQ(got, ref);
    // Counted for both positions the record would score 255 x 6 / 6.
    TeraEval::Eval* f = c.query->evalFunc;
    ASSERT_TRUE(got.count(once) || f(6 * 255, 3 * 255, 6 * 255) < 128);
    if (got.count(once)) {
        EXPECT_EQ(got[once], std::min(254, f(6 * 255, 3 * 255, 6 * 255)));
    }
}

TEST(TeraMultiEvalRecall, HopelessIntervalIsNeverDecoded) {
    EvalCase c;
    Large r = c.record("abc");
    c.set_query({"abc", "defghijklmnop"});
    c.cand(0, 1, 130, "abc", {r});
    c.cand(1, 2, 255, "defghijklmnop", {});
    auto got = c.run(250, false);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(c.fetches, 0);
}

TEST(TeraMultiEvalRecall, ReevaluationGainsTheLocalMatchOfAMissedWord) {
    EvalCase c;
    Large r = c.record("abc defh");
    Large other = c.record("zzz defg");
    c.set_query({"abc", "defg"});
    c.cand(0, 1, 255, "abc", {r});
    c.cand(1, 2, 255, "defg", {other});
    auto plain = c.run(128, false);
    auto reeval = c.run(128, true);
    ASSERT_TRUE(reeval.count(r));
    EXPECT_GT(reeval[r], plain.count(r) ? plain[r] : 0);
    EXPECT_EQ(reeval, c.reference(128, true));
}

TEST(TeraMultiEvalRecall, LongQueryWarnsOnceAndUsesTheFirst64Words) {
    EvalCase c;
    Large r = c.record("w");
    std::vector<std::string> q(70, "w");
    c.set_query(q);
    for (int i = 0; i < 70; ++i)
        c.cand(i, i + 1, 255, "w" + std::to_string(i), {r});
    CountingReporter rep;
    auto got = c.run(128, false, &rep);
    EXPECT_EQ(rep.warnings, 1);
    // 64 of 70 equal words matched: M = 64 x 255, Q = 70 x 255.
    int want = c.query->evalFunc(70 * 255, 64 * 255, 1 * 255);
    if (want >= 128) {
        ASSERT_TRUE(got.count(r));
        EXPECT_EQ(got[r], std::min(want, 254));
    } else {
        EXPECT_TRUE(got.empty());
    }
    EXPECT_EQ(got, c.reference(128, false));
}

// A record may have more tokens than its line has bytes (a character mapped
// to several tokens); the minimum-weight cache must cover it.
TEST(TeraMultiEvalRecall, TokenLengthsAboveTheLineLengthAreCovered) {
    EvalCase c;
    for (int i = 0; i < 5; ++i)
        c.record("abc");
    c.set_query({"abc"}, TeraEval::MAXIMUM);
    c.cand(0, 1, 255, "abc", {1, 2, 3, 4, 5});
    std::vector<Small> lens = {0, 3, 40, 300, 5000, 65535};
    c.lengths = lens;
    TeraResult res("query", 128, 100000, 255, nullptr);
    auto ev = c.evaluator(false, lens.data(), 4);
    ev->evaluate(&res, ZodReporter::null());
    EXPECT_EQ(multi_reference::result_records(&res), c.reference(128, false));
}

// ---- comparison against the per-record reference

namespace {

struct RandomCase {
    EvalCase c;
    RandomCase(unsigned seed, TeraEval::Model model) {
        std::mt19937 g(seed);
        auto pick = [&](int n) { return static_cast<int>(g() % static_cast<unsigned>(n)); };
        std::vector<std::string> vocab;
        for (int i = 0; i < 10; ++i) {
            std::string w;
            for (int k = 0, len = 1 + pick(5); k < len; ++k)
                w += static_cast<char>('a' + pick(4));
            vocab.push_back(w);
        }
        std::map<std::string, std::vector<Large>> holders;
        for (int r = 0; r < 120; ++r) {
            std::string line;
            std::vector<std::string> ws;
            for (int k = 0, n = 1 + pick(4); k < n; ++k)
                ws.push_back(vocab[pick(10)]);
            for (auto& w : ws)
                line += (line.empty() ? "" : " ") + w;
            Large id = c.record(line);
            for (auto& w : ws)
                if (holders[w].empty() || holders[w].back() != id)
                    holders[w].push_back(id);
        }
        int k = 1 + pick(5);
        std::vector<std::string> q;
        for (int i = 0; i < k; ++i)
            q.push_back(vocab[pick(10)]);
        c.set_query(q, model);
        auto list_of = [&](const std::string& w) {
            const auto& plain = holders[w];
            return pick(2) ? plain : intervals_of(plain);
        };
        for (int i = 0; i < k; ++i) {
            c.edge(i, i + 1)->get_result()->set_next_value(pick(200));
            c.cand(i, i + 1, 255, q[i], list_of(q[i]));
            for (int extra = pick(4); extra > 0; --extra) {
                const std::string& w = vocab[pick(10)];
                std::string s = pick(4) == 0 ? w + "|" + vocab[pick(10)] : w;
                c.cand(i, i + 1, 150 + pick(105), s, list_of(w));
            }
            if (i + 2 <= k && pick(3) == 0) {
                const std::string& w = vocab[pick(10)];
                c.cand(i, i + 2, 150 + pick(105), pick(2) ? w : w + "|" + q[i] + q[i + 1], list_of(w));
            }
        }
    }
};

}  // namespace

class TeraMultiEvalReference : public ::testing::TestWithParam<TeraEval::Model> {};

namespace {

// The records on which two scorings differ, as "record:got/want".
std::string differences(const std::map<Large, int>& got, const std::map<Large, int>& want) {
    std::string out;
    std::map<Large, std::pair<int, int>> all;
    for (auto& [r, q] : got)
        all[r].first = q;
    for (auto& [r, q] : want)
        all[r].second = q;
    for (auto& [r, qs] : all)
        if (qs.first != qs.second)
            out += " " + std::to_string(r) + ":" + std::to_string(qs.first) + "/" + std::to_string(qs.second);
    return out;
}

}  // namespace

TEST_P(TeraMultiEvalReference, EvaluatorEqualsPerRecordScorer) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
        RandomCase rc(seed, GetParam());
        for (bool reeval : {false, true})
            for (int min_qual : {128, 190, 240})
            {
                auto got = rc.c.run(min_qual, reeval);
                auto want = rc.c.reference(min_qual, reeval);
                ASSERT_TRUE(got == want) << "seed " << seed << " reeval " << reeval << " min " << min_qual
                                         << differences(got, want);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, TeraMultiEvalReference,
                         ::testing::Values(TeraEval::QUERY, TeraEval::SHORT, TeraEval::EM_QUERY, TeraEval::MEAN,
                                           TeraEval::EM_ENTRY, TeraEval::LONG, TeraEval::ENTRY, TeraEval::UNION,
                                           TeraEval::MAXIMUM, TeraEval::MINIMUM, TeraEval::ERRORS, TeraEval::RAW,
                                           TeraEval::REDUNDANT));

// ---- threads

TEST(TeraMultiEvalThreads, EightThreadsEqualOne) {
    std::vector<std::unique_ptr<RandomCase>> cases;
    for (unsigned seed = 100; seed < 108; ++seed)
        cases.push_back(std::make_unique<RandomCase>(seed, TeraEval::MAXIMUM));
    // Each thread has its own result, evaluator and shared-string record; the
    // graph, query and records are shared and only read.
    auto run_case = [](RandomCase& rc) {
        DupRemoval dup;
        for (int p = 0; p + 1 < rc.c.graph->get_num_nodes(); ++p)
            for (auto* e = rc.c.graph->get_node(p)->get_first_edge(); e; e = e->get_next())
                for (auto* g = e->get_result()->get_first_group(); g; g = g->nextGroup)
                    for (auto* cand = g->candList; cand; cand = cand->nextCand) {
                        std::string s = cand->get_string();
                        dup.add(s.substr(0, s.find('|')).c_str());
                    }
        TeraResult res("query", 150, 100000, 255, nullptr);
        auto fetch = [&rc](unsigned r, ZodAttach* at) -> const char* {
            return r < rc.c.texts.size() ? at->attach(rc.c.texts[r].c_str()) : nullptr;
        };
        TeraMultiEval ev(rc.c.graph.get(), rc.c.query.get(), rc.c.wordPtrs.data(), rc.c.lengths.data(),
                         static_cast<Large>(rc.c.texts.size()), rc.c.maxLine, fetch, nullptr, 1, &dup);
        ev.evaluate(&res, ZodReporter::null());
        return multi_reference::result_records(&res);
    };
    std::vector<std::map<Large, int>> single;
    for (auto& rc : cases)
        single.push_back(run_case(*rc));
    for (int round = 0; round < 3; ++round) {
        std::vector<std::map<Large, int>> got(8 * cases.size());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (size_t k = 0; k < cases.size(); ++k)
                    got[t * cases.size() + k] = run_case(*cases[(k + t) % cases.size()]);
            });
        for (auto& th : threads)
            th.join();
        for (int t = 0; t < 8; ++t)
            for (size_t k = 0; k < cases.size(); ++k)
                ASSERT_EQ(got[t * cases.size() + k], single[(k + t) % cases.size()]);
    }
}

// ---- detection

namespace {

// A text of n words "t0 t1 ..."; record r holds the words named in its line.
struct DetectCase {
    EvalCase c;
    std::unique_ptr<TeraScanGraph> target;

    explicit DetectCase(int n, std::vector<std::string> q = {}) {
        for (int i = static_cast<int>(q.size()); i < n; ++i)
            q.push_back("t" + std::to_string(i % 10) + static_cast<char>('a' + i / 10));
        c.set_query(q, TeraEval::QUERY);
        target = std::make_unique<TeraScanGraph>(0, "text", 128, 1000, 255, 0);
        target->init(n + 1);
    }

    int detect() {
        auto ev = c.evaluator(false);
        return ev->evaluate_detect(target.get());
    }

    // (from, to) of every edge of the detection graph with its records.
    std::map<std::pair<int, int>, std::map<Large, int>> edges() {
        std::map<std::pair<int, int>, std::map<Large, int>> out;
        for (int i = 0; i < target->get_num_nodes(); ++i)
            for (auto* e = target->get_node(i)->get_first_edge(); e; e = e->get_next())
                out[{i, e->get_target()}] = multi_reference::result_records(e->get_result());
        return out;
    }
};

}  // namespace

TEST(TeraMultiEvalDetect, SingleWordRecordGivesAnEdgeOverThatWord) {
    DetectCase d(5);
    Large r = d.c.record(d.c.words[2]);
    d.c.cand(2, 3, 255, d.c.words[2], {r});
    ASSERT_EQ(d.detect(), 0);
    auto e = d.edges();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e.begin()->first, std::make_pair(2, 3));
    EXPECT_EQ(e.begin()->second.at(r), 255);
    auto* cand = d.target->get_node(2)->get_first_edge()->get_result()->get_first_group()->candList;
    EXPECT_STREQ(cand->get_string(), (d.c.words[2] + "|" + d.c.words[2]).c_str());
}

TEST(TeraMultiEvalDetect, SpanJumpsAtMostThreeWords) {
    for (int gap : {3, 4}) {
        // Short words in between keep the span's quality above the minimum.
        std::vector<std::string> q{"abcdefgh"};
        q.insert(q.end(), gap, "x");
        q.push_back("ijklmnop");
        DetectCase d(8, q);
        Large r = d.c.record(d.c.words[0] + " " + d.c.words[gap + 1]);
        d.c.cand(0, 1, 255, d.c.words[0], {r});
        d.c.cand(gap + 1, gap + 2, 255, d.c.words[gap + 1], {r});
        ASSERT_EQ(d.detect(), 0);
        auto e = d.edges();
        EXPECT_EQ(e.count({0, gap + 2}), gap <= 3 ? 1u : 0u) << gap;
        EXPECT_EQ(e.count({0, 1}), 1u);
    }
}

TEST(TeraMultiEvalDetect, LongTextIsEvaluatedInOverlappingRegions) {
    DetectCase d(130);
    // One single-word record per text word; each is found once, by the region
    // that owns its word.
    std::vector<Large> rec;
    for (int i = 0; i < 130; ++i) {
        rec.push_back(d.c.record(d.c.words[i]));
        d.c.cand(i, i + 1, 255, d.c.words[i], {rec.back()});
    }
    ASSERT_EQ(d.detect(), 0);
    auto e = d.edges();
    EXPECT_EQ(e.size(), 130u);
    for (int i = 0; i < 130; ++i) {
        ASSERT_EQ(e.count({i, i + 1}), 1u) << i;
        EXPECT_EQ(d.target->get_node(i)->get_first_edge()->get_result()->num_cands(), 1) << i;
    }
}

TEST(TeraMultiEvalDetect, LaterRegionsReportOnlySpansReachingTheirFourthWord) {
    // Word 62 lies in the overlap of the first two regions (offset 61): the
    // second region would see it as its second word and leaves it out.
    DetectCase d(130);
    Large r = d.c.record(d.c.words[62]);
    d.c.cand(62, 63, 255, d.c.words[62], {r});
    ASSERT_EQ(d.detect(), 0);
    auto e = d.edges();
    ASSERT_EQ(e.count({62, 63}), 1u);
    auto* res = d.target->get_node(62)->get_first_edge()->get_result();
    EXPECT_EQ(res->num_cands(), 1);
}

TEST(TeraMultiEvalDetect, OverlapOf64OrMoreStillAdvances) {
    EXPECT_EQ(TeraMultiEval::region_overlap(0), 3);
    EXPECT_EQ(TeraMultiEval::region_overlap(64), 63);
    EXPECT_EQ(TeraMultiEval::region_overlap(1000), 63);
    EXPECT_EQ(TeraMultiEval::region_overlap(-5), 0);
    ZodTracer::set("WORDS_DETECTOR_OVERLAP", 64);
    DetectCase d(70);
    Large r = d.c.record(d.c.words[69]);
    d.c.cand(69, 70, 255, d.c.words[69], {r});
    int rc = d.detect();
    ZodTracer::set("WORDS_DETECTOR_OVERLAP", 0);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(d.edges().count({69, 70}), 1u);
}

TEST(TeraMultiEvalDetect, CollectionOnlyGivesOneCandidatePerSpanAndQuality) {
    DetectCase d(3);
    std::vector<Large> recs;
    for (int i = 0; i < 4; ++i)
        recs.push_back(d.c.record(d.c.words[1]));
    d.c.cand(1, 2, 255, d.c.words[1], recs);
    ZodTracer::set("WORDS_DETECTOR_COLLECTION_ONLY", 1);
    int rc = d.detect();
    ZodTracer::set("WORDS_DETECTOR_COLLECTION_ONLY", 0);
    ASSERT_EQ(rc, 0);
    auto* edge = d.target->get_node(1)->get_first_edge();
    ASSERT_NE(edge, nullptr);
    auto* cand = edge->get_result()->get_first_group()->candList;
    ASSERT_NE(cand, nullptr);
    EXPECT_EQ(cand->nextCand, nullptr);
    EXPECT_STREQ(cand->get_string(), ("<COLLECTION num=4 />|" + d.c.words[1]).c_str());
    const Large* ids = nullptr;
    ASSERT_EQ(cand->get(&ids), 4);
    EXPECT_EQ(std::vector<Large>(ids, ids + 4), recs);
}

TEST(TeraMultiEvalThreads, DetectionFromEightThreadsEqualsOne) {
    // 100 text words, records of one to three of them, some with gaps.
    DetectCase d(100);
    std::mt19937 g(7);
    std::map<int, std::vector<Large>> holders;
    for (int r = 0; r < 80; ++r) {
        int at = static_cast<int>(g() % 97);
        std::string line = d.c.words[at];
        holders[at].push_back(static_cast<Large>(d.c.texts.size()));
        for (int k = 1 + static_cast<int>(g() % 3); k > 1; --k) {
            at += 1 + static_cast<int>(g() % 2);
            line += " " + d.c.words[at];
            holders[at].push_back(static_cast<Large>(d.c.texts.size()));
        }
        d.c.record(line);
    }
    for (auto& [at, recs] : holders)
        d.c.cand(at, at + 1, 200 + static_cast<int>(g() % 56), d.c.words[at], recs);
    auto detect_once = [&d]() {
        TeraScanGraph target(0, "text", 128, 1000, 255, 0);
        target.init(d.c.graph->get_num_nodes());
        DupRemoval dup;
        auto fetch = [&d](unsigned r, ZodAttach* at) -> const char* {
            return r < d.c.texts.size() ? at->attach(d.c.texts[r].c_str()) : nullptr;
        };
        TeraMultiEval ev(d.c.graph.get(), d.c.query.get(), d.c.wordPtrs.data(), d.c.lengths.data(),
                         static_cast<Large>(d.c.texts.size()), d.c.maxLine, fetch, nullptr, 0, &dup);
        EXPECT_EQ(ev.evaluate_detect(&target), 0);
        std::map<std::pair<int, int>, std::map<Large, int>> out;
        for (int i = 0; i < target.get_num_nodes(); ++i)
            for (auto* e = target.get_node(i)->get_first_edge(); e; e = e->get_next())
                out[{i, e->get_target()}] = multi_reference::result_records(e->get_result());
        return out;
    };
    auto single = detect_once();
    ASSERT_FALSE(single.empty());
    std::vector<decltype(single)> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 4; ++k)
                got[t] = detect_once();
        });
    for (auto& th : threads)
        th.join();
    for (auto& g8 : got)
        EXPECT_EQ(g8, single);
}

// ---- over built indexes

namespace {

// Query graphs made straight from the hit lists of a built index: every query
// word is looked up exactly and, as a word with errors would be, a few other
// words of the index at lower qualities.
struct BuiltCase {
    std::unique_ptr<TeraMulti> multi;
    std::map<std::string, Large> wordIds;
    std::vector<std::string> vocab;
    int intervalLists = 0;
    int frequentWords = 0;

    BuiltCase(unsigned seed, int intervals, int freq_limit) {
        std::mt19937 g(seed);
        std::vector<std::string> base{"alpha", "beta", "gamma", "delta", "epsi", "zeta", "eta", "theta", "iota",
                                      "kappa", "lam", "mu", "nu", "xi", "omi", "pi"};
        tera_multi_recall_test::Records recs;
        for (int r = 0; r < 300; ++r) {
            std::string line;
            for (int k = 0, n = 1 + static_cast<int>(g() % 4); k < n; ++k)
                line += (line.empty() ? "" : " ") + base[(g() % 4 == 0) ? 0 : g() % base.size()];
            recs.push_back(line);
        }
        tera_multi_recall_test::BuildSpec spec;
        spec.intervals = intervals;
        spec.freqLimit = freq_limit;
        multi = tera_multi_recall_test::build_index(recs, spec);
        ZodAttach at;
        for (int w = 1; multi && w < multi->numWords; ++w) {
            const char* text = multi->get_word(static_cast<Large>(w), &at);
            if (text && *text) {
                wordIds[text] = static_cast<Large>(w);
                vocab.push_back(text);
            }
        }
    }

    void fill(EvalCase& c, unsigned seed, TeraEval::Model model) {
        std::mt19937 g(seed);
        int k = 1 + static_cast<int>(g() % 4);
        std::vector<std::string> q;
        for (int i = 0; i < k; ++i)
            q.push_back(vocab[g() % vocab.size()]);
        c.set_query(q, model);
        auto add = [&](int from, int to, int qual, const std::string& word) {
            const Large* ids = nullptr;
            Large n = multi->singleInfo->get_array(wordIds[word], &ids);
            if (n > 0 && ids[0] == 0)
                ++intervalLists;
            if (n == 1 && ids[0] == 0) {
                ++frequentWords;
                auto* e = c.edge(from, to);
                e->add_cand(qual, TeraCand::create_frequent_cand(e->get_result()->attach(word.c_str())));
                return;
            }
            c.cand(from, to, qual, word, std::vector<Large>(ids, ids + n));
        };
        for (int i = 0; i < k; ++i) {
            add(i, i + 1, 255, q[i]);
            for (int extra = static_cast<int>(g() % 3); extra > 0; --extra)
                add(i, i + 1, 150 + static_cast<int>(g() % 100), vocab[g() % vocab.size()]);
        }
    }
};

}  // namespace

TEST(TeraMultiEvalBuilt, EvaluatorEqualsReferenceOnBuiltHitLists) {
    for (int intervals : {0, 50}) {
        BuiltCase built(11 + intervals, intervals, intervals ? 20 : 0);
        ASSERT_TRUE(built.multi);
        TeraMulti* m = built.multi.get();
        for (TeraEval::Model model : {TeraEval::QUERY, TeraEval::MAXIMUM, TeraEval::SHORT, TeraEval::REDUNDANT}) {
            for (unsigned seed = 1; seed <= 25; ++seed) {
                EvalCase c;
                built.fill(c, seed, model);
                for (bool reeval : {false, true}) {
                    TeraResult res("query", 150, 100000, 255, nullptr);
                    TeraMultiEval ev(c.graph.get(), c.query.get(), c.wordPtrs.data(), m->tokenLengths,
                                     m->numRecords, m->get_max_line(), m->get_string_hook(), nullptr, reeval,
                                     c.dup.get());
                    ASSERT_EQ(ev.evaluate(&res, ZodReporter::null()), 0);
                    auto got = multi_reference::result_records(&res);
                    multi_reference::Input in;
                    in.graph = c.graph.get();
                    in.query = c.query.get();
                    in.length = [m](Large r) { return static_cast<int>(m->tokenLengths[r]); };
                    in.numRecords = m->numRecords;
                    in.fetch = m->get_string_hook();
                    in.reeval = reeval;
                    in.dup = c.dup.get();
                    in.minQual = 150;
                    auto want = multi_reference::score(in);
                    ASSERT_TRUE(got == want) << "intervals " << intervals << " model " << model << " seed " << seed
                                             << " reeval " << reeval << differences(got, want);
                }
            }
        }
        if (intervals) {
            EXPECT_GT(built.intervalLists, built.frequentWords);
            EXPECT_GT(built.frequentWords, 0);
        }
    }
}
