// The timed loops of the field recall benchmarks: every thread of a
// benchmark runs the prepared queries of one shared field in turn, each
// thread from its own start, through the method's lookup or through a
// brute-force reference, so both are timed on the same queries in one run.
//
// A field type offers `queries` (and for lookups `method` and `mismatches`);
// its maker is thread-safe and builds it once.
#ifndef BENCH_RECALL_H
#define BENCH_RECALL_H

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_words.h"
#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

namespace bench_recall {

// Runs `one(field, query)`, which answers its number of hits, on the
// queries of the field `make()` answers; the field, for counters.
template <class Field, class One>
Field& run_queries(benchmark::State& state, Field& (*make)(), One one) {
  // Threads beside the first take part in the library's thread registry.
  std::unique_ptr<ZodThreadSafe> registered(state.thread_index() ? new ZodThreadSafe() : nullptr);
  Field& f = make();
  size_t i = (size_t)state.thread_index() * 13;
  size_t hits = 0;
  for (auto _ : state) hits += one(f, f.queries[i++ % f.queries.size()]);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
  return f;
}

// A method with default options built over `words` (record id i + 1 for
// word i), `field_type` handed to its build.
template <class Method>
std::unique_ptr<Method> built_method(const std::vector<std::string>& words, int field_type) {
  auto m = std::make_unique<Method>();
  m->configure_build_options("", nullptr);
  m->configure_recall_options("");
  bench_words::WordsReader reader(&words);
  m->make(&reader, field_type, ZodReporter::null(), nullptr);
  return m;
}

// The candidates of one lookup in mode APPROX.
inline size_t lookup_candidates(DastDetectorInterface* method, const std::string& query) {
  TeraScanGraph* g = method->lookup(query.c_str(), DastOptions::APPROX, ZodReporter::null());
  size_t n = (size_t)g->get_num_candidates();
  g->unref();
  return n;
}

// The method's lookups; the field's mismatches against the reference as the
// counter "mismatches".
template <class Field>
void run_lookups(benchmark::State& state, Field& (*make)()) {
  Field& f = run_queries(state, make, [](Field& in, const std::string& q) {
    return lookup_candidates(in.method.get(), q);
  });
  state.counters["mismatches"] = f.mismatches;
}

}  // namespace bench_recall

#endif
