// Recall of the VOTE strategy on VOTE_BENCH_RECORDS last names of generated
// person records (20,000 by default; the figures of record are taken at
// 1,000,000), over two sub-methods (EDIT and AUTO, APPROX), queried with
// typos. Each benchmark times two sides in one run on the same queries:
//   ours   the strategy's lookup (recall of both sub-methods, votes merged
//          per record into one result with its query);
//   plain  the plain composition: the same two sub-methods recalled in turn
//          and their hits merged per record in a std::map (maximum, or
//          weighted mean for /mean).
// Counters: `ratio` = ours / plain (the target is at most 1.3), the times
// per query (CPU time of the benchmark's thread) and `agree`, the share of queries whose record sets are equal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/dime_auto_method.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_vote_strategy.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

namespace {

typedef std::map<Large, int> Hits;
typedef std::vector<std::pair<std::string, Large>> Lines;

// Seconds of this thread's CPU: the machine's other load does not count.
double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

size_t num_records() {
  static const size_t n = [] {
    const char* env = getenv("VOTE_BENCH_RECORDS");
    const long v = env ? atol(env) : 0;
    return v > 0 ? (size_t)v : (size_t)20000;
  }();
  return n;
}

class LinesReader : public TeraReader {
public:
  explicit LinesReader(const Lines* l) : lines(l) {}
  int get_line(const char** string, Large* info, VInt* line_num) override {
    if (pos >= lines->size()) return 0;
    *string = (*lines)[pos].first.c_str();
    *info = (*lines)[pos].second;
    *line_num = (VInt)pos++;
    return 1;
  }
  int rewind() override {
    pos = 0;
    return 0;
  }
  VInt get_estimate() override { return (VInt)lines->size(); }

private:
  const Lines* lines;
  size_t pos = 0;
};

void add_hits(const TeraScanGraph* g, int weight, bool mean, std::map<Large, long long>* out) {
  for (int n = 0; n + 1 < g->get_num_nodes(); ++n)
    for (const TeraScanGraph::Edge* e = g->get_node(n)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) {
          const Large* ids = nullptr;
          const int num = c->has_values() ? c->get(&ids) : 0;
          for (int k = 0; k < num; ++k) {
            long long& q = (*out)[ids[k]];
            if (mean)
              q += (long long)weight * grp->candValue;
            else
              q = std::max(q, (long long)grp->candValue);
          }
        }
    }
}

struct Corpus {
  Lines lines;
  std::vector<std::string> queries;
  std::unique_ptr<DimeVoteStrategy> vote;
  double buildSeconds = 0;
};

Corpus& corpus() {
  static Corpus* c = [] {
    auto* made = new Corpus;
    const std::vector<std::string> records = dast_test::person_lines(num_records(), 3, 2);
    for (size_t i = 0; i < records.size(); ++i) {
      const size_t tab = records[i].find('\t');
      made->lines.emplace_back(tab == std::string::npos ? records[i] : records[i].substr(tab + 1), (Large)i + 1);
    }
    srand(17);
    for (int q = 0; q < 200; ++q) {
      std::string w = made->lines[(size_t)rand() % made->lines.size()].first;
      if (w.size() > 2) w[(size_t)rand() % w.size()] = (char)('a' + rand() % 26);
      made->queries.push_back(w);
    }
    auto* edit = new DimeEditMethod();
    edit->configure_build_options("", nullptr);
    edit->configure_recall_options("-min_value 170");
    auto* aut = new DimeAutoMethod();
    aut->configure_build_options("", nullptr);
    aut->configure_recall_options("-min_value 170");
    DastBaseMethod* subs[2] = {edit, aut};
    made->vote = std::make_unique<DimeVoteStrategy>(2, subs, nullptr);
    LinesReader reader(&made->lines);
    const double start = thread_seconds();
    made->vote->make(&reader, 0, ZodReporter::null(), nullptr);
    made->buildSeconds = thread_seconds() - start;
    return made;
  }();
  return *c;
}

void BM_VoteRecall(benchmark::State& state) {
  Corpus& c = corpus();
  const bool mean = state.range(0) == 1;
  c.vote->configure_recall_options(mean ? "-combination MEAN -weight_list {1 2}" : "");
  const int weights[2] = {1, 2};
  double ours = 0, plain = 0;
  long long agree = 0, queries = 0, hits = 0;
  for (auto _ : state) {
    for (const std::string& q : c.queries) {
      double start = thread_seconds();
      TeraScanGraph* g = c.vote->lookup(q.c_str(), DastOptions::APPROX, ZodReporter::null());
      ours += thread_seconds() - start;
      std::map<Large, long long> got;
      if (g) add_hits(g, 1, false, &got);
      if (g) g->unref();

      start = thread_seconds();
      std::map<Large, long long> ref;
      for (int i = 0; i < 2; ++i) {
        TeraScanGraph* s = c.vote->subMethods[i]->lookup(q.c_str(), DastOptions::APPROX, ZodReporter::null());
        if (s) add_hits(s, weights[i], mean, &ref);
        if (s) s->unref();
      }
      // The strategy's result keeps what reaches the sub-results' threshold,
      // in whole quality groups while fewer better ones than its target
      // (2500, the sub-methods' default) are held.
      long long per_quality[256] = {};
      for (auto it = ref.begin(); it != ref.end();) {
        if (mean) it->second /= 3;
        if (it->second < 170) {
          it = ref.erase(it);
        } else {
          ++per_quality[std::min<long long>(it->second, 255)];
          ++it;
        }
      }
      long long better = 0;
      int lowest = 256;
      while (lowest > 170 && better < 2500) better += per_quality[--lowest];
      for (auto it = ref.begin(); it != ref.end();) it = it->second < lowest ? ref.erase(it) : std::next(it);
      plain += thread_seconds() - start;
      benchmark::DoNotOptimize(ref);
      ++queries;
      hits += (long long)got.size();
      bool same = got.size() == ref.size();
      for (auto it = got.begin(), jt = ref.begin(); same && it != got.end(); ++it, ++jt) same = it->first == jt->first;
      agree += same;
    }
  }
  state.counters["records"] = (double)c.lines.size();
  state.counters["build_s"] = c.buildSeconds;
  state.counters["hits"] = (double)hits / (double)queries;
  state.counters["ours_us"] = ours / (double)queries * 1e6;
  state.counters["plain_us"] = plain / (double)queries * 1e6;
  state.counters["ratio"] = ours / plain;
  state.counters["agree"] = (double)agree / (double)queries;
}

BENCHMARK(BM_VoteRecall)->Arg(0)->Arg(1)->ArgNames({"mean"})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
