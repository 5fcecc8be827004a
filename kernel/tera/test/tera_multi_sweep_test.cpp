// The sweep's iterator heap against the generic heap it replaces, and the
// record evaluation that decodes only records the result may still take.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi_eval.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_multi_recall.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_multi_reference.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_report.h"

namespace {

// A random id list: ascending records, or an interval list (0, then pairs).
std::vector<Large> random_list(std::mt19937& g) {
    std::vector<Large> list;
    bool intervals = g() % 2;
    if (intervals)
        list.push_back(0);
    Large r = 1 + g() % 4;
    for (int k = 0, n = static_cast<int>(g() % 6); k < n; ++k) {
        list.push_back(r);
        r += 1 + g() % 3;
        if (intervals) {
            list.push_back(r);
            r += 1 + g() % 3;
        }
    }
    return list;
}

}  // namespace

// Same minima, in the same order, as DynHeap under the same key, ties (equal
// creation numbers) included: the sweep's events must not change.
TEST(TeraMultiIteratorHeap, MinimaAsTheGenericHeap) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 g(seed);
        std::vector<std::vector<Large>> lists;
        int n = 1 + static_cast<int>(g() % 30);
        for (int i = 0; i < n; ++i)
            lists.push_back(random_list(g));
        IntervalIteratorHeap mine(2);
        DynHeap<TeraMultiIterator*> generic(TeraMultiIterator::key, 2);
        std::vector<std::unique_ptr<TeraMultiIterator>> twins;
        std::map<const TeraMultiIterator*, int> index;
        for (int i = 0; i < n; ++i) {
            int part = static_cast<int>(g() % 3);
            Huge weight = 1 + g() % 2;
            int bias = static_cast<int>(g() % 2);
            Large seq = g() % 3;
            const auto& l = lists[static_cast<size_t>(i)];
            auto* a = new TeraMultiIterator(l.data(), static_cast<int>(l.size()), part, Mask{1} << part, weight, bias,
                                            nullptr);
            twins.push_back(std::make_unique<TeraMultiIterator>(l.data(), static_cast<int>(l.size()), part,
                                                                Mask{1} << part, weight, bias, nullptr));
            a->seqNum = twins.back()->seqNum = seq;
            index[a] = index[twins.back().get()] = i;
            ASSERT_EQ(mine.add(a), 0);
            ASSERT_EQ(generic.insert(twins.back().get()), 0);
        }
        TeraMultiIterator** slots_a = nullptr;
        TeraMultiIterator** slots_b = nullptr;
        ASSERT_EQ(mine.get_array(&slots_a), generic.get_array(&slots_b));
        for (Large k = 0; k < mine.get_size(); ++k)
            ASSERT_EQ(index[slots_a[k]], index[slots_b[k]]) << "seed " << seed << " slot " << k;
        int steps = 0;
        while (!mine.empty()) {
            ASSERT_FALSE(generic.empty());
            TeraMultiIterator* a = mine.get_min();
            TeraMultiIterator* b = generic.get_min();
            ASSERT_EQ(index[a], index[b]) << "seed " << seed << " step " << steps;
            ASSERT_EQ(a->advance(), b->advance());
            if (a->nextRecord == TeraMultiIterator::END && !a->inInterval) {
                ASSERT_EQ(mine.take_min(), a);
                ASSERT_EQ(generic.del_min(), b);
                delete a;
            } else {
                mine.sink_min();
                generic.demote_min();
            }
            ++steps;
        }
        EXPECT_TRUE(generic.empty());
        EXPECT_EQ(mine.take_min(), nullptr);
    }
}

TEST(TeraMultiIteratorHeap, DeletesWhatItHolds) {
    static const Large list[] = {1, 2};
    IntervalIteratorHeap heap(1);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(heap.add(new TeraMultiIterator(list, 2, 0, 1, 1, 0, nullptr)), 0);
    EXPECT_EQ(heap.get_size(), 5u);
    EXPECT_EQ(heap.del_all(), 5);
    EXPECT_TRUE(heap.empty());
    EXPECT_EQ(heap.get_min(), nullptr);
}

namespace {

// One word hitting records of growing length, and a second word hitting a
// few of them: most records can only be refused.
struct DecodeCase {
    std::vector<std::string> texts{""};
    std::vector<Small> lengths{0};
    std::vector<Large> first;
    std::vector<Large> second;
    std::vector<std::string> words{"abcd", "efgh"};
    std::vector<const char*> wordPtrs;
    std::unique_ptr<TeraScanGraph> graph;
    std::unique_ptr<MultiQuery> query;
    DupRemoval dup;
    int fetches = 0;
    int maxLine = 0;

    explicit DecodeCase(TeraEval::Model model) {
        for (int r = 1; r <= 60; ++r) {
            std::string text = " abcd";
            int len = 4;
            for (int k = 0; k < r % 7; ++k) {
                text += " xyz";
                len += 3;
            }
            if (r % 5 == 0) {
                text += " efgh";
                len += 4;
                second.push_back(static_cast<Large>(r));
            }
            first.push_back(static_cast<Large>(r));
            texts.push_back(text);
            lengths.push_back(static_cast<Small>(len));
            maxLine = std::max(maxLine, static_cast<int>(text.size()));
        }
        for (auto& w : words)
            wordPtrs.push_back(w.c_str());
        query = std::make_unique<MultiQuery>(0, model, ' ', TeraMap::get_ident_map());
        query->set_words(static_cast<int>(words.size()), wordPtrs.data());
        graph = std::make_unique<TeraScanGraph>(0, "query", 128, 100000, 255, 0);
        graph->init(3);
        add(0, 1, 255, "abcd", first);
        add(1, 2, 230, "efgh", second);
    }

    void add(int from, int to, int q, const char* s, const std::vector<Large>& list) {
        auto* e = graph->create_edge(from, to, "w", TeraScanGraph::NO_ORIGIN, 0, 0);
        dup.add(s);
        e->add_cand(q, TeraCand::create_collection_cand(e->get_result()->attach(s), static_cast<int>(list.size()),
                                                         list.data()));
    }

    std::map<Large, int> run(TeraResult* res) {
        fetches = 0;
        GetString fetch = [this](unsigned r, ZodAttach* at) -> const char* {
            ++fetches;
            return r < texts.size() ? at->attach(texts[r].c_str()) : nullptr;
        };
        TeraMultiEval ev(graph.get(), query.get(), wordPtrs.data(), lengths.data(), static_cast<Large>(texts.size()),
                         maxLine, fetch, nullptr, 0, &dup);
        EXPECT_EQ(ev.evaluate(res, ZodReporter::null()), 0);
        return multi_reference::result_records(res);
    }

    std::map<Large, int> reference(int min_qual) {
        multi_reference::Input in;
        in.graph = graph.get();
        in.query = query.get();
        in.length = [this](Large r) { return r < lengths.size() ? static_cast<int>(lengths[r]) : 0; };
        in.numRecords = static_cast<Large>(texts.size());
        in.fetch = [this](unsigned r, ZodAttach* at) -> const char* {
            return r < texts.size() ? at->attach(texts[r].c_str()) : nullptr;
        };
        in.reeval = false;
        in.dup = &dup;
        in.minQual = min_qual;
        return multi_reference::score(in);
    }
};

}  // namespace

// Without re-evaluation a record's quality needs no text: the records decoded
// are those the result takes and those that raise its best refused quality;
// what it finds stays the reference's.
TEST(TeraMultiEvalDecode, RefusedRecordsAreNotDecoded) {
    for (TeraEval::Model model : {TeraEval::MAXIMUM, TeraEval::REDUNDANT, TeraEval::ENTRY, TeraEval::LONG}) {
        for (int min_qual : {100, 150, 200, 240}) {
            DecodeCase c(model);
            TeraResult all("query", 1, 100000, 255, nullptr);
            std::map<Large, int> every = c.run(&all);
            ASSERT_FALSE(every.empty());

            TeraResult res("query", min_qual, 100000, 255, nullptr);
            std::map<Large, int> got = c.run(&res);
            EXPECT_EQ(got, c.reference(min_qual)) << "model " << model << " min " << min_qual;
            // Each decode beyond the taken records raised the best refused
            // quality, which takes at most one step per quality below the minimum.
            int refused_levels = 0;
            std::map<int, bool> seen;
            for (auto& [r, q] : every)
                if (q < min_qual && !seen[q]) {
                    seen[q] = true;
                    ++refused_levels;
                }
            EXPECT_LE(c.fetches, static_cast<int>(got.size()) + refused_levels)
                << "model " << model << " min " << min_qual;
            // Most of the records the first word hits cannot reach the higher minima.
            if (min_qual >= 200) {
                EXPECT_LT(c.fetches, static_cast<int>(every.size())) << "model " << model << " min " << min_qual;
            }
        }
    }
}
