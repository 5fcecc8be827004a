// Field recall of the EDIT method on a field of 1,000,000 distinct generated
// words: `lookup` in mode APPROX (Levenshtein, REDUNDANT, minimum 190) from 1
// and 8 threads on one shared method, against a brute-force scan that scores
// every field string with the standard word comparison at the same threshold,
// in the same run and on the same queries. The setup checks once that both
// find the same records (counter "mismatches").
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dime/dime_edit.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr size_t kFieldSize = 1000000;
constexpr int kQueries = 100;

class ListReader : public TeraReader {
public:
  explicit ListReader(const std::vector<std::string>* w) : words(w) {}
  int get_line(const char** string, Large* info, VInt* line_num) override {
    if (pos >= words->size()) return 0;
    *string = (*words)[pos].c_str();
    *info = (Large)pos + 1;
    *line_num = (VInt)pos;
    ++pos;
    return 1;
  }
  int rewind() override {
    pos = 0;
    return 0;
  }
  VInt get_estimate() override { return (VInt)words->size(); }

private:
  const std::vector<std::string>* words;
  size_t pos = 0;
};

// Distinct words of 3 to 12 letters with English-like letter skew.
std::vector<std::string> generated(size_t n) {
  static const char kLetters[] =
      "eeeeeeeeeeeettttttttaaaaaaaaoooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllcccuuummwwffggyyppbbvkjxqz";
  std::mt19937 rng(5);
  std::set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < n) {
    std::string w;
    size_t len = 3 + rng() % 10;
    for (size_t i = 0; i < len; ++i) w.push_back(kLetters[rng() % (sizeof(kLetters) - 1)]);
    if (seen.insert(w).second) out.push_back(w);
  }
  return out;
}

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

Field& field() {
  static std::unique_ptr<Field> made;
  static std::mutex lock;  // threaded benchmarks ask at once
  std::lock_guard<std::mutex> hold(lock);
  if (made) return *made;
  made = std::make_unique<Field>();
  Field& f = *made;
  f.words = generated(kFieldSize);
  f.method = std::make_unique<DimeEditMethod>();
  f.method->configure_build_options("", nullptr);
  f.method->configure_recall_options("");
  ListReader reader(&f.words);
  f.method->make(&reader, 0, ZodReporter::null(), nullptr);
  std::mt19937 rng(9);
  while ((int)f.queries.size() < kQueries) {
    std::string q = f.words[rng() % f.words.size()];
    for (int e = (int)(rng() % 3); e > 0 && q.size() > 1; --e) {
      size_t p = rng() % q.size();
      switch (rng() % 3) {
      case 0: q[p] = (char)('a' + rng() % 26); break;
      case 1: q.insert(q.begin() + (long)p, (char)('a' + rng() % 26)); break;
      default: q.erase(q.begin() + (long)p);
      }
    }
    if (q.size() >= 4) f.queries.push_back(q);
  }
  for (int k = 0; k < 5; ++k) f.mismatches += method_hits(f.method.get(), f.queries[k]) != scan_hits(f, f.queries[k]);
  return f;
}

void BM_EditMethodRecall(benchmark::State& state) {
  std::unique_ptr<ZodThreadSafe> registered(state.thread_index() ? new ZodThreadSafe() : nullptr);
  Field& f = field();
  size_t i = (size_t)state.thread_index() * 13;
  size_t hits = 0;
  for (auto _ : state) {
    TeraScanGraph* g = f.method->lookup(f.queries[i++ % f.queries.size()].c_str(), DastOptions::APPROX,
                                        ZodReporter::null());
    hits += (size_t)g->get_num_candidates();
    g->unref();
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
  state.counters["mismatches"] = f.mismatches;
}
BENCHMARK(BM_EditMethodRecall)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BruteForceScan(benchmark::State& state) {
  std::unique_ptr<ZodThreadSafe> registered(state.thread_index() ? new ZodThreadSafe() : nullptr);
  Field& f = field();
  size_t i = (size_t)state.thread_index() * 13;
  size_t hits = 0;
  for (auto _ : state) hits += scan_hits(f, f.queries[i++ % f.queries.size()]).size();
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BruteForceScan)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
