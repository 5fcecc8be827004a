// Both word indexes are read-only once built or read: recalls of one shared
// index from several threads at once answer what one thread answers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

namespace {

using tera_edit_test::generated_words;
using tera_edit_test::Lines;
using tera_edit_test::VectorReader;

typedef std::vector<std::set<Large>> Answers;  // per query: record ids or slots

using tera_auto_test::record_ids;

std::set<Large> auto_recall(const TeraAuto& a, const std::string& q) {
    TeraResult res(q.c_str(), 0, 1000000, 255, nullptr);
    a.recall(&res, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, 2, -1, ZodReporter::null(), 100);
    return record_ids(res);
}

std::set<Large> edit_recall(const TeraEdit& e, const std::string& q) {
    TeraResult res(q.c_str(), 253, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    e.recall(&res, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0, TeraEval::NO_ALIAS, 100, ZodReporter::null());
    return record_ids(res);
}

std::vector<std::string> queries_from(const Lines& lines) {
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.size() && out.size() < 60; i += 37) {
        std::string q = lines[i].first;
        if (q.size() > 2) q[q.size() / 2] = 'a' + (char)(i % 6);
        out.push_back(q);
    }
    return out;
}

// Every query on `threads` threads at once, each thread all queries from
// its own starting point; every thread's answers must equal `one`. Each
// thread registers with the library, as every searching thread must.
template <class Fn>
void expect_same_on_threads(const std::vector<std::string>& queries, const Answers& one, int threads, Fn fn) {
    std::vector<Answers> got((size_t)threads, Answers(queries.size()));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ZodThreadSafe registered;  // its own allocator administration
            for (size_t k = 0; k < queries.size(); ++k) {
                size_t i = (k + (size_t)t * 7) % queries.size();
                got[(size_t)t][i] = fn(queries[i]);
            }
        });
    for (std::thread& th : pool) th.join();
    for (int t = 0; t < threads; ++t) EXPECT_TRUE(got[(size_t)t] == one) << "thread " << t << " of " << threads;
}

TEST(SearchThreads, AutomatonWithBackAnswersAsOneThread) {
    Lines lines = generated_words(4000, 10, 21, "abcdefg");
    VectorReader reader(lines);
    TeraAuto a(TeraMap::get_ident_map(), nullptr);
    ASSERT_GT(a.make(&reader, nullptr, 0, TeraAuto::BIDIRECT, ZodReporter::null(), nullptr, nullptr), 0);
    std::vector<std::string> queries = queries_from(lines);
    Answers one;
    size_t hits = 0;
    for (const std::string& q : queries) {
        one.push_back(auto_recall(a, q));
        hits += one.back().size();
    }
    ASSERT_GT(hits, queries.size());
    for (int threads : {2, 4, 8})
        expect_same_on_threads(queries, one, threads, [&](const std::string& q) { return auto_recall(a, q); });
}

TEST(SearchThreads, FilteredDictionaryAnswersAsOneThread) {
    Lines lines = generated_words(4000, 10, 22, "abcdefg");
    VectorReader reader(lines);
    TeraEdit e(TeraMap::get_ident_map(), nullptr);
    ASSERT_GT(e.make(&reader, nullptr, 2, 0, 0, 0, ZodReporter::null(), nullptr), 0);
    std::vector<std::string> queries = queries_from(lines);
    Answers one;
    size_t hits = 0;
    for (const std::string& q : queries) {
        one.push_back(edit_recall(e, q));
        hits += one.back().size();
    }
    ASSERT_GT(hits, queries.size());
    for (int threads : {2, 4, 8})
        expect_same_on_threads(queries, one, threads, [&](const std::string& q) { return edit_recall(e, q); });
}

}  // namespace
