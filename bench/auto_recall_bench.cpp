// Field recall of the AUTO method on a field of 1,000,000 distinct generated
// words: `lookup` in mode APPROX (Levenshtein, REDUNDANT, two edits, minimum
// 190) from 1 and 8 threads on one shared method, against a brute-force scan
// that scores every field string with the standard word comparison at the
// same threshold and edit budget, in the same run and on the same queries.
// The setup checks once that both find the same records (counter
// "mismatches").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_recall.h"
#include "bench/bench_words.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_auto_method.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr size_t kFieldSize = 1000000;
constexpr int kQueries = 100;

// Edit distance with transpositions, stopping early once it exceeds `bound`.
int bounded_distance(const std::string& a, const std::string& b, int bound) {
  const int n = (int)a.size(), m = (int)b.size();
  if (std::abs(n - m) > bound) return bound + 1;
  std::vector<int> prev2(m + 1), prev(m + 1), cur(m + 1);
  for (int j = 0; j <= m; ++j) prev[j] = j;
  for (int i = 1; i <= n; ++i) {
    cur[0] = i;
    int row_min = cur[0];
    for (int j = 1; j <= m; ++j) {
      int v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, prev2[j - 2] + 1);
      cur[j] = v;
      row_min = std::min(row_min, v);
    }
    if (row_min > bound) return bound + 1;
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return prev[m];
}

typedef std::set<Large> Ids;

struct Field {
  std::vector<std::string> words;  // record id i + 1 holds words[i]
  std::unique_ptr<DimeAutoMethod> method;
  std::vector<std::string> queries;  // field words with 0 to 2 random edits
  int mismatches = 0;
};

Ids method_ids(DimeAutoMethod* m, const std::string& q) {
  Ids out;
  TeraScanGraph* g = m->lookup(q.c_str(), DastOptions::APPROX, ZodReporter::null());
  if (g == nullptr) return out;
  for (TeraScanGraph::Edge* e = g->get_node(0)->get_first_edge(); e; e = e->get_next())
    for (TeraCandGroup* gr = e->get_result()->candGroups; gr; gr = gr->nextGroup)
      for (TeraCand* c = gr->candList; c; c = c->nextCand) {
        const Large* ids = nullptr;
        int n = c->get(&ids);
        out.insert(ids, ids + n);
      }
  g->unref();
  return out;
}

// Every field string within the edit budget scored with the recall's own
// measure and kept at its threshold.
Ids scan_ids(const Field& f, const std::string& q) {
  const DimeAutoRecallOptions& o = f.method->recallOpts;
  TeraStandardQuery query(q.c_str(), o.get_eval_mode(DastOptions::APPROX),
                          o.get_eval_model(DastOptions::APPROX), f.method->get_map(), o.get_options());
  const int min_value = o.get_min_value(DastOptions::APPROX);
  Ids out;
  for (size_t i = 0; i < f.words.size(); ++i)
    if (bounded_distance(q, f.words[i], o.maxEdit) <= o.maxEdit &&
        query.compare(f.words[i].c_str()) >= min_value)
      out.insert((Large)i + 1);
  return out;
}

std::unique_ptr<Field> make_field() {
  auto made = std::make_unique<Field>();
  Field& f = *made;
  f.words = bench_words::skewed_words(kFieldSize, 7);
  f.method = bench_recall::built_method<DimeAutoMethod>(f.words, FIELD_IN_INDEX);
  // The walks allow a shorter query fewer edits than the budget.
  f.queries = bench_words::typo_queries(f.words, kQueries, [](const std::string& q) { return q.size() >= 4; });
  for (int k = 0; k < 5; ++k)
    f.mismatches += method_ids(f.method.get(), f.queries[k]) != scan_ids(f, f.queries[k]);
  return made;
}

Field& field() {
  // Threaded benchmarks ask at once: the first builds the field.
  static const std::unique_ptr<Field> made = make_field();
  return *made;
}

void BM_AutoMethodRecall(benchmark::State& state) { bench_recall::run_lookups(state, field); }
BENCHMARK(BM_AutoMethodRecall)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_AutoBruteForceScan(benchmark::State& state) {
  bench_recall::run_queries(state, field, [](Field& in, const std::string& q) { return scan_ids(in, q).size(); });
}
BENCHMARK(BM_AutoBruteForceScan)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
