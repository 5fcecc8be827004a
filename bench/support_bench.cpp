// SUPPORT strategy recall against the plain composition of its parts, in one
// run on the same queries: the primary method's lookup, one recall per
// transformation index and the qualities combined in a std::map and blended
// (what the strategy does, written out). Reports the ratio as a counter
// (lower is better; the aim is at most 1.3).
//
// Size: SUPPORT_BENCH_RECORDS person last names (default 20000; the figures
// of record are taken at 1000000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_support_strategy.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

class NameReader : public TeraReader {
public:
  explicit NameReader(const std::vector<std::string>* n) : names(n) {}
  int get_line(const char** string, Large* info, VInt* line_num) override {
    if (pos >= names->size()) return 0;
    *string = (*names)[pos].c_str();
    *info = (Large)(pos + 1);
    *line_num = (VInt)pos++;
    return 1;
  }
  int rewind() override {
    pos = 0;
    return 0;
  }
  VInt get_estimate() override { return (VInt)names->size(); }
  const std::vector<std::string>* names;
  size_t pos = 0;
};

struct Corpus {
  std::vector<std::string> names;
  std::vector<std::string> queries;
  std::unique_ptr<DimeSupportStrategy> strategy;
  double buildSeconds = 0;
};

size_t bench_records() {
  const char* env = getenv("SUPPORT_BENCH_RECORDS");
  const long n = env ? atol(env) : 0;
  return n > 0 ? (size_t)n : 20000;
}

Corpus& corpus() {
  static Corpus* c = [] {
    auto* made = new Corpus;
    const std::vector<std::string> records = dast_test::person_lines(bench_records(), 5, 2);
    for (const std::string& r : records) made->names.push_back(r.substr(r.find('\t') + 1));
    // Queries: names with one letter changed.
    for (size_t i = 0; i < 200; ++i) {
      std::string q = made->names[(i * 7919) % made->names.size()];
      if (q.size() > 2) q[q.size() / 2] = "aeiou"[i % 5];
      made->queries.push_back(q);
    }
    auto* primary = new DimeEditMethod();
    primary->configure_build_options("", nullptr);
    const char* trans[] = {"USE_PREFIX_3", "DEL_PREFIX_3"};
    made->strategy = std::make_unique<DimeSupportStrategy>(primary, 2, trans);
    made->strategy->configure_recall_options("-num_cands 100");
    NameReader reader(&made->names);
    const auto t0 = std::chrono::steady_clock::now();
    made->strategy->make(&reader, 0, ZodReporter::null(), nullptr);
    made->buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return made;
  }();
  return *c;
}

std::vector<std::pair<Large, int>> records_of(TeraResult* r) {
  std::vector<std::pair<Large, int>> out;
  r->high_first();
  for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->has_values() ? c->get(&ids) : 0;
      for (int i = 0; i < n && ids; ++i) out.emplace_back(ids[i], (int)g->candValue);
    }
  return out;
}

// The composition under MAXIMUM: the number of records it keeps.
int plain_support(DimeSupportStrategy* s, const char* query) {
  const DimeSupportRecallOptions& o = s->recallOpts;
  TeraScanGraph* g = s->get_primary()->lookup(query, o.get_sub_mode(), ZodReporter::null());
  TeraScanGraph::Node* node = g->get_num_nodes() ? g->get_node(0) : nullptr;
  std::unique_ptr<TeraResult> primary(node && node->get_first_edge() ? node->get_first_edge()->detach_result()
                                                                      : nullptr);
  g->unref();
  std::map<Large, int> table;
  std::vector<std::unique_ptr<TeraResult>> trans;
  for (int i = 0; i < s->numTrans; ++i) {
    ZodAttach at;
    char* text = s->get_transform(i)->code(query, &at);
    strcut(text, '|');
    trans.push_back(std::make_unique<TeraResult>(text, o.get_min_value(), o.get_num_cands(), o.get_max_dist(), nullptr));
    s->get_trans_index(i)->recall(trans.back().get(), o.get_trans_mode(), o.get_trans_model(), ZodReporter::null());
    for (auto [k, q] : records_of(trans.back().get())) {
      int& v = table.try_emplace(k, -1).first->second;
      v = std::max(v, q);
    }
  }
  TeraResult final_result(query, o.get_min_value(), o.get_num_cands(), o.get_max_dist(), nullptr);
  if (primary)
    for (auto [k, p] : records_of(primary.get())) {
      auto it = table.find(k);
      const int sv = it == table.end() || it->second < 1 ? 0 : it->second;
      if (it != table.end()) it->second = -1;
      const int q = TeraEval::phone_eval(p, sv, o.get_orig_weight());
      if (final_result.accept(q)) final_result.add(q, new TeraCand(k, "x"));
    }
  for (auto& t : trans)
    for (auto [k, unused] : records_of(t.get())) {
      auto it = table.find(k);
      if (it == table.end() || it->second < 1) continue;
      const int sv = it->second;
      it->second = -1;
      ZodAttach at;
      const int orig = primary && primary->singleQuery
                           ? std::max(0, primary->singleQuery->compare(s->show(k, &at)))
                           : -1;
      const int q = orig < 0 ? sv : TeraEval::phone_eval(orig, sv, o.get_orig_weight());
      if (final_result.accept(q)) final_result.add(q, new TeraCand(k, "x"));
    }
  return final_result.num_cands();
}

void BM_SupportRecall(benchmark::State& state) {
  Corpus& c = corpus();
  double ours = 0;
  double ref = 0;
  long hits = 0;
  long n = 0;
  for (auto _ : state) {
    for (const std::string& q : c.queries) {
      auto t0 = std::chrono::steady_clock::now();
      TeraResult* r = c.strategy->scan(q.c_str(), DastOptions::APPROX, ZodReporter::null());
      auto t1 = std::chrono::steady_clock::now();
      const int plain = plain_support(c.strategy.get(), q.c_str());
      auto t2 = std::chrono::steady_clock::now();
      hits += r ? r->num_cands() : 0;
      benchmark::DoNotOptimize(plain);
      delete r;
      ours += std::chrono::duration<double>(t1 - t0).count();
      ref += std::chrono::duration<double>(t2 - t1).count();
      ++n;
    }
  }
  state.counters["records"] = (double)c.names.size();
  state.counters["build_s"] = c.buildSeconds;
  state.counters["hits"] = (double)hits / (double)std::max(1L, n);
  state.counters["ours_us"] = ours / (double)std::max(1L, n) * 1e6;
  state.counters["plain_us"] = ref / (double)std::max(1L, n) * 1e6;
  state.counters["plain_ratio"] = ref > 0 ? ours / ref : 0;
}

}  // namespace

BENCHMARK(BM_SupportRecall)->Iterations(1)->Unit(benchmark::kMillisecond);
