// The PRUNE strategy and the REGEXP method against their plain references,
// on PRUNE_BENCH_RECORDS generated person last names (20,000 by default; the
// figures quoted for review are taken at 1,000,000). Each benchmark times
// both sides in one run on the same queries and reports ratios as counters
// (lower is better for us):
//   BM_PruneRecall      PRUNE (SOUNDEX filter over an EDIT method that
//                       keeps the records of the query's code, EDIT
//                       evaluation) per query against scoring every record's
//                       string with the evaluation query (`scan_ratio`);
//                       `agree` is the share of queries whose best record of
//                       the scan is found by the strategy at its quality.
//   BM_RegexpCompare    REGEXP `compare` over every name against bare
//                       pcre_exec of the same compiled expression without
//                       limits (`pcre_ratio`) and std::regex_search of the
//                       same pattern (`std_ratio`).
// The names and the strategy are made once per process.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pcre.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_methods.h"
#include "kernel/dime/dime_prune_strategy.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

size_t num_records() {
  static const size_t n = [] {
    const char* env = getenv("PRUNE_BENCH_RECORDS");
    const long v = env ? atol(env) : 0;
    return v > 100 ? (size_t)v : (size_t)20000;
  }();
  return n;
}

constexpr int kQueries = 20;

const std::vector<std::string>& names() {
  static const std::vector<std::string> out = [] {
    dast_test::PersonGen gen(5, 2);
    std::vector<std::string> v;
    v.reserve(num_records());
    for (size_t i = 0; i < num_records(); ++i) {
      const std::string line = gen.next();
      const size_t tab = line.find('\t');
      v.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return v;
  }();
  return out;
}

class NameReader : public TeraReader {
public:
  int get_line(const char** string, Large* info, VInt* line_num) override {
    if (pos >= names().size()) return 0;
    *string = names()[pos].c_str();
    *info = (Large)pos;
    *line_num = (VInt)pos;
    ++pos;
    return 1;
  }
  int rewind() override {
    pos = 0;
    return 0;
  }
  VInt get_estimate() override { return (VInt)names().size(); }
  size_t pos = 0;
};

// Names with one vowel after the first letter changed: typos a phonetic
// code does not see.
std::vector<std::string> queries() {
  std::vector<std::string> out;
  for (int i = 0; i < kQueries; ++i) {
    std::string q = names()[(size_t)i * 7919 % names().size()];
    const size_t at = q.find_first_of("aeiou", 1);
    if (at != std::string::npos) q[at] = q[at] == 'e' ? 'a' : 'e';
    out.push_back(q);
  }
  return out;
}

DimePruneStrategy& strategy() {
  static DimePruneStrategy* s = [] {
    auto* evaluation = new DimeEditMethod();
    evaluation->configure_build_options("", nullptr);
    NameReader all;
    evaluation->make(&all, 0, ZodReporter::null(), nullptr);
    auto* filter = new DimeEditMethod();
    filter->configure_build_options("", nullptr);
    // A phonetic filter: records of the query's own code only.
    filter->configure_recall_options("-min_value 250");
    auto* made = new DimePruneStrategy(filter, evaluation, 0, "SOUNDEX");
    made->configure_recall_options("-min_value 150");
    NameReader reader;
    made->make(&reader, 0, ZodReporter::null(), nullptr);
    return made;
  }();
  return *s;
}

void BM_PruneRecall(benchmark::State& state) {
  DimePruneStrategy& s = strategy();
  const std::vector<std::string> qs = queries();
  double ours = 0, scan = 0;
  int agree = 0, asked = 0;
  for (auto _ : state) {
    for (const std::string& q : qs) {
      Clock::time_point t0 = Clock::now();
      TeraScanGraph* g = s.lookup(q.c_str(), DastOptions::APPROX, ZodReporter::null());
      ours += seconds_since(t0);
      // The reference: the evaluation query on every record.
      t0 = Clock::now();
      TeraQuery* eq = s.evaluationMethod->eval(DastOptions::APPROX, q.c_str(), ZodReporter::null());
      int best = -1;
      size_t best_id = 0;
      for (size_t i = 0; i < names().size(); ++i) {
        const int v = eq->compare(names()[i].c_str());
        if (v > best) {
          best = v;
          best_id = i;
        }
      }
      eq->unref();
      scan += seconds_since(t0);
      TeraResult* r = g ? g->get_first_result() : nullptr;
      bool found = false;
      if (r != nullptr)
        for (TeraCandGroup* grp = r->get_first_group(); grp && !found; grp = grp->nextGroup)
          for (TeraCand* c = grp->candList; c && !found; c = c->nextCand)
            found = grp->candValue == best && c->has_values() && names()[(size_t)c->get_resolved()] == names()[best_id];
      agree += found;
      ++asked;
      if (g) g->unref();
    }
  }
  state.counters["records"] = (double)names().size();
  state.counters["scan_ratio"] = scan > 0 ? ours / scan : 0;
  state.counters["agree"] = asked ? (double)agree / asked : 0;
}
BENCHMARK(BM_PruneRecall)->Unit(benchmark::kMillisecond)->Iterations(1);

typedef int (*PcreExec)(const pcre*, const pcre_extra*, const char*, int, int, int, int*, int);

void BM_RegexpCompare(benchmark::State& state) {
  // libpcre is loaded with the library; its entry is taken from there.
  const auto bare = (PcreExec)dlsym(RTLD_DEFAULT, "pcre_exec");
  DimeRegexpMethod m;
  const char* pattern = "(ber|man)+er";
  TeraQuery* q = m.eval(DastOptions::DETECT, pattern, ZodReporter::null());
  auto* rq = dynamic_cast<RegexpQuery*>(q);
  const std::regex std_re(std::string("(?:") + pattern + ")$");
  // The best of several rounds of each side: a loaded machine slows single rounds.
  double ours = 1e30, plain = 1e30, std_time = 1e30;
  long hits = 0, plain_hits = 0, std_hits = 0;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      hits = plain_hits = std_hits = 0;
      Clock::time_point t0 = Clock::now();
      for (const std::string& s : names()) hits += q->compare(s.c_str()) == 255;
      ours = std::min(ours, seconds_since(t0));
      int ovector[RegexpQuery::VECTOR_SIZE];
      t0 = Clock::now();
      for (const std::string& s : names())
        plain_hits += bare && rq &&
                      bare(rq->compExp, nullptr, s.c_str(), (int)s.size(), 0, 0, ovector, RegexpQuery::VECTOR_SIZE) >= 0;
      plain = std::min(plain, seconds_since(t0));
      t0 = Clock::now();
      for (const std::string& s : names()) std_hits += std::regex_search(s, std_re);
      std_time = std::min(std_time, seconds_since(t0));
    }
  }
  q->unref();
  state.counters["records"] = (double)names().size();
  state.counters["pcre_ratio"] = plain > 0 ? ours / plain : 0;
  state.counters["std_ratio"] = std_time > 0 ? ours / std_time : 0;
  state.counters["agree"] = hits == plain_hits && hits == std_hits ? 1 : 0;
}
BENCHMARK(BM_RegexpCompare)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
