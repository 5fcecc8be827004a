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
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_auto_method.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr size_t kFieldSize = 1000000;
constexpr int kQueries = 100;

class WordsReader : public TeraReader {
public:
  explicit WordsReader(const std::vector<std::string>* w) : words(w) {}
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

// Distinct words of 3 to 12 letters with an English-like letter skew.
std::vector<std::string> field_words(size_t n) {
  static const char kLetters[] =
      "eeeeeeeeeeeettttttttaaaaaaaaoooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllcccuuummwwffggyyppbbvkjxqz";
  std::mt19937 rng(7);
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

Field& field() {
  static std::unique_ptr<Field> made;
  static std::mutex lock;  // threaded benchmarks ask at once
  std::lock_guard<std::mutex> hold(lock);
  if (made) return *made;
  made = std::make_unique<Field>();
  Field& f = *made;
  f.words = field_words(kFieldSize);
  f.method = std::make_unique<DimeAutoMethod>();
  f.method->configure_build_options("", nullptr);
  f.method->configure_recall_options("");
  WordsReader reader(&f.words);
  f.method->make(&reader, FIELD_IN_INDEX, ZodReporter::null(), nullptr);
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
    // The walks allow a shorter query fewer edits than the budget.
    if (q.size() >= 4) f.queries.push_back(q);
  }
  for (int k = 0; k < 5; ++k)
    f.mismatches += method_ids(f.method.get(), f.queries[k]) != scan_ids(f, f.queries[k]);
  return f;
}

void BM_AutoMethodRecall(benchmark::State& state) {
  std::unique_ptr<ZodThreadSafe> registered(state.thread_index() ? new ZodThreadSafe() : nullptr);
  Field& f = field();
  size_t i = (size_t)state.thread_index() * 13;
  size_t hits = 0;
  for (auto _ : state) {
    TeraScanGraph* g =
        f.method->lookup(f.queries[i++ % f.queries.size()].c_str(), DastOptions::APPROX, ZodReporter::null());
    hits += (size_t)g->get_num_candidates();
    g->unref();
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
  state.counters["mismatches"] = f.mismatches;
}
BENCHMARK(BM_AutoMethodRecall)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_AutoBruteForceScan(benchmark::State& state) {
  std::unique_ptr<ZodThreadSafe> registered(state.thread_index() ? new ZodThreadSafe() : nullptr);
  Field& f = field();
  size_t i = (size_t)state.thread_index() * 13;
  size_t hits = 0;
  for (auto _ : state) hits += scan_ids(f, f.queries[i++ % f.queries.size()]).size();
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AutoBruteForceScan)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
