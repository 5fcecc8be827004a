// Field recall of the EDIT method on a field of 1,000,000 distinct generated
// words: `lookup` in mode APPROX (Levenshtein, REDUNDANT, minimum 190) from 1
// and 8 threads on one shared method, against a brute-force scan that scores
// every field string with the standard word comparison at the same threshold,
// in the same run and on the same queries. The setup checks once that both
// find the same records (counter "mismatches").
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_recall.h"
#include "bench/bench_words.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr size_t kFieldSize = 1000000;
constexpr int kQueries = 100;

typedef std::map<Large, int> Hits;

struct Field {
  std::vector<std::string> words;  // record id i + 1 holds words[i]
  std::unique_ptr<DimeEditMethod> method;
  std::vector<std::string> queries;  // field words with 0 to 2 random edits
  int mismatches = 0;
};

Hits method_hits(DimeEditMethod* m, const std::string& q) {
  Hits out;
  TeraScanGraph* g = m->lookup(q.c_str(), DastOptions::APPROX, ZodReporter::null());
  if (g == nullptr) return out;
  for (TeraScanGraph::Edge* e = g->get_node(0)->get_first_edge(); e; e = e->get_next())
    for (TeraCandGroup* gr = e->get_result()->candGroups; gr; gr = gr->nextGroup)
      for (TeraCand* c = gr->candList; c; c = c->nextCand)
        if (c->is_inline()) out[c->infoValue] = gr->candValue;
        else
          for (int k = 0; k < c->entryNumber && c->infoArray; ++k) out[c->infoArray[k]] = gr->candValue;
  g->unref();
  return out;
}

// Every field string scored with the recall's own measure and threshold.
Hits scan_hits(const Field& f, const std::string& q) {
  const DimeEditRecallOptions& o = f.method->recallOpts;
  TeraStandardQuery query(q.c_str(), o.get_eval_algorithm(DastOptions::APPROX),
                          o.get_eval_model(DastOptions::APPROX), f.method->get_map(), TeraEval::TRANSPOSE);
  const int min_value = o.get_min_value(DastOptions::APPROX);
  Hits out;
  for (size_t i = 0; i < f.words.size(); ++i) {
    int v = query.compare(f.words[i].c_str());
    if (v >= min_value) out[(Large)i + 1] = v;
  }
  return out;
}

std::unique_ptr<Field> make_field() {
  auto made = std::make_unique<Field>();
  Field& f = *made;
  f.words = bench_words::skewed_words(kFieldSize, 5);
  f.method = bench_recall::built_method<DimeEditMethod>(f.words, 0);
  f.queries = bench_words::typo_queries(f.words, kQueries, [](const std::string& q) { return q.size() >= 4; });
  for (int k = 0; k < 5; ++k) f.mismatches += method_hits(f.method.get(), f.queries[k]) != scan_hits(f, f.queries[k]);
  return made;
}

Field& field() {
  // Threaded benchmarks ask at once: the first builds the field.
  static const std::unique_ptr<Field> made = make_field();
  return *made;
}

void BM_EditMethodRecall(benchmark::State& state) { bench_recall::run_lookups(state, field); }
BENCHMARK(BM_EditMethodRecall)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BruteForceScan(benchmark::State& state) {
  bench_recall::run_queries(state, field, [](Field& in, const std::string& q) { return scan_hits(in, q).size(); });
}
BENCHMARK(BM_BruteForceScan)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
