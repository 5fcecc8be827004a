// Field recall of the POSTCODE method on 1,000,000 addresses: `lookup` in
// mode APPROX from 1 and 8 threads on one shared method, against a
// per-record scorer that compares every record's postcode with the method's
// own query (`eval`), in the same run and on the same queries. The setup
// checks once that every record the scorer keeps at the minimum value is
// also recalled (counter "mismatches").
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_recall.h"
#include "bench/bench_words.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_postcode_method.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr size_t kRecords = 1000000;
constexpr int kQueries = 100;

typedef std::set<Large> Ids;

struct Field {
  std::vector<std::string> words;  // record id i + 1 lives at postcode words[i]
  std::unique_ptr<DimePostCodeMethod> method;
  std::vector<std::string> queries;  // postcodes of records with 0 to 2 edits
  int mismatches = 0;
};

// About 8,000 postcodes of five digits, some with a leading zero, shared by
// the addresses with a skew towards the first ones (cities are large).
std::vector<std::string> address_postcodes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> codes;
  std::set<std::string> seen;
  while (codes.size() < 8000) {
    std::string s;
    for (int k = 0; k < 5; ++k) s += (char)('0' + rng() % 10);
    if (seen.insert(s).second) codes.push_back(s);
  }
  std::vector<std::string> out;
  out.reserve(n);
  std::geometric_distribution<size_t> skew(0.0008);
  for (size_t i = 0; i < n; ++i) out.push_back(codes[skew(rng) % codes.size()]);
  return out;
}

// Postcodes of random records with 0 to 2 digit edits.
std::vector<std::string> digit_typos(const std::vector<std::string>& words, size_t num) {
  std::mt19937 rng(9);
  std::vector<std::string> out;
  while (out.size() < num) {
    std::string q = words[rng() % words.size()];
    for (int e = (int)(rng() % 3); e > 0; --e) {
      size_t p = rng() % q.size();
      switch (rng() % 3) {
      case 0: q[p] = (char)('0' + rng() % 10); break;
      case 1: q.insert(q.begin() + (long)p, (char)('0' + rng() % 10)); break;
      default: q.erase(q.begin() + (long)p);
      }
    }
    out.push_back(q);
  }
  return out;
}

Ids method_ids(DimePostCodeMethod* m, const std::string& q) {
  Ids out;
  TeraScanGraph* g = m->lookup(q.c_str(), DastOptions::APPROX, ZodReporter::null());
  if (g == nullptr) return out;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next())
      for (TeraCandGroup* gr = e->get_result()->candGroups; gr; gr = gr->nextGroup)
        for (TeraCand* c = gr->candList; c; c = c->nextCand) {
          const Large* ids = nullptr;
          int n = c->get(&ids);
          out.insert(ids, ids + n);
        }
  g->unref();
  return out;
}

// Every record scored with the method's own query, kept at the minimum.
Ids scan_ids(const Field& f, const std::string& q) {
  std::unique_ptr<TeraQuery> query(f.method->eval(DastOptions::APPROX, q.c_str(), ZodReporter::null()));
  const int min_value = f.method->recallOpts.get_min_value();
  Ids out;
  for (size_t i = 0; i < f.words.size(); ++i)
    if (query->compare(f.words[i].c_str()) >= min_value) out.insert((Large)i + 1);
  return out;
}

std::unique_ptr<Field> make_field() {
  static TeraMap* map = [] {
    TeraMapConfig config("utf-8");
    config.set_tokens(nullptr);
    config.map_glob_chars(1);
    return config.compile();
  }();
  auto made = std::make_unique<Field>();
  Field& f = *made;
  f.words = address_postcodes(kRecords, 11);
  f.method = std::make_unique<DimePostCodeMethod>();
  f.method->configure_build_options(nullptr, map);
  f.method->configure_recall_options("");
  bench_words::WordsReader reader(&f.words);
  f.method->make(&reader, FIELD_IN_INDEX, ZodReporter::null(), nullptr);
  f.queries = digit_typos(f.words, kQueries);
  for (int k = 0; k < 5; ++k) {
    const Ids got = method_ids(f.method.get(), f.queries[k]);
    for (Large id : scan_ids(f, f.queries[k])) f.mismatches += got.count(id) == 0;
  }
  return made;
}

Field& field() {
  // Threaded benchmarks ask at once: the first builds the field.
  static const std::unique_ptr<Field> made = make_field();
  return *made;
}

void BM_PostCodeMethodRecall(benchmark::State& state) {
  Field& f = bench_recall::run_queries(state, field, [](Field& in, const std::string& q) {
    return method_ids(in.method.get(), q).size();
  });
  state.counters["mismatches"] = f.mismatches;
}
BENCHMARK(BM_PostCodeMethodRecall)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PostCodePerRecordScorer(benchmark::State& state) {
  bench_recall::run_queries(state, field, [](Field& in, const std::string& q) { return scan_ids(in, q).size(); });
}
BENCHMARK(BM_PostCodePerRecordScorer)->Threads(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
