// Recall of the SWITCH strategy on SWITCH_BENCH_RECORDS person records
// (20,000 by default; the figures quoted in reviews are at 1,000,000). The
// field mixes the eight kinds of values of a person record (record r holds
// its field r mod 8: first and last names, streets, house numbers,
// postcodes, cities, birth dates, phone numbers); a classification file
// routes each kind to a sub-method of its own and gives it a bias, and the
// pattern map turns letters into 'a' and digits into '9', so the pattern
// index knows which kinds a query's shape can belong to. Queries are values
// of every kind with one typo. Every run times both sides on the same
// queries and reports the ratios as counters (lower is better for us):
//   BM_SwitchRecall   8 EDIT sub-methods with biases and the pattern index,
//                     one sub-recall thread, against the plain composition
//                     that recalls all 8 sub-methods in turn, lifts by the
//                     biases and merges (`ratio`); `asked` is the mean
//                     number of sub-methods a query reached, `agree` the
//                     share of queries whose hits equal the composition's
//                     (sub-methods the pattern index rules out may hold
//                     weaker hits).
//   BM_SwitchThreads  the same strategy without pattern index (every
//                     sub-method recalled), 8 sub-recall threads against 1
//                     (`thread_ratio`); `spread_bound` is the ratio that
//                     spreading whole sub-recalls over threads reaches at
//                     best: per query its longest sub-recall against all of
//                     them (each timed alone, hand-overs free).
// The records are generated and the strategies built once per process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_switch_strategy.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

using Clock = std::chrono::steady_clock;
typedef std::map<Large, int> Hits;

constexpr int kSubs = 8;
constexpr int kQueries = 200;

size_t num_records() {
  static const size_t n = [] {
    const char* env = getenv("SWITCH_BENCH_RECORDS");
    const long v = env ? atol(env) : 0;
    return v >= 1000 ? (size_t)v : (size_t)20000;
  }();
  return n;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class LinesReader : public TeraReader {
public:
  explicit LinesReader(const std::vector<std::pair<std::string, Large>>& l) : lines(l) {}
  int get_line(const char** string, Large* info, VInt* line_num) override {
    if (pos >= lines.size()) return 0;
    *string = lines[pos].first.c_str();
    *info = lines[pos].second;
    *line_num = (VInt)pos++;
    return 1;
  }
  int rewind() override {
    pos = 0;
    return 0;
  }
  VInt get_estimate() override { return (VInt)lines.size(); }

private:
  const std::vector<std::pair<std::string, Large>>& lines;
  size_t pos = 0;
};

struct Context {
  std::vector<std::pair<std::string, Large>> lines;
  std::string dir;      // the classification file's directory
  std::string classes;  // category (kind * 30 + 1) TAB value
  std::vector<std::string> queries;
  std::unique_ptr<DimeSwitchStrategy> patterned;
  std::unique_ptr<DimeSwitchStrategy> plain;
  double buildSeconds = 0;
};

// Letters become 'a', digits '9'; everything else stays.
std::unique_ptr<TeraMap> shape_map() {
  TeraMapConfig config("iso8859-1");
  config.set_tokens(nullptr);
  config.set_map("a", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  config.set_map("9", "0123456789");
  return std::unique_ptr<TeraMap>(config.compile());
}

std::unique_ptr<DimeSwitchStrategy> build(const Context& c, bool pattern) {
  std::vector<DastBaseMethod*> methods;
  for (int i = 0; i < kSubs; ++i) {
    auto* m = new DimeEditMethod();
    m->configure_build_options("", nullptr);
    m->configure_recall_options("-min_value 170");
    methods.push_back(m);
  }
  const int thresholds[kSubs] = {0, 30, 60, 90, 120, 150, 180, 210};
  std::unique_ptr<TeraMap> map = pattern ? shape_map() : nullptr;
  auto s = std::make_unique<DimeSwitchStrategy>(kSubs, methods.data(), thresholds, nullptr, c.classes.c_str(),
                                                nullptr, 1, map.get(), nullptr);
  LinesReader reader(c.lines);
  if (s->make(&reader, 0, ZodReporter::null(), (c.dir + "/field.tera").c_str()) < 0) abort();
  return s;
}

const Context& context() {
  static const Context* c = [] {
    auto* made = new Context;
    char dir[] = "/tmp/zandrel-switch-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    made->dir = dir;
    made->classes = made->dir + "/classes.txt";
    FILE* classes = fopen(made->classes.c_str(), "w");
    if (classes == nullptr) abort();
    dast_test::PersonGen gen(11, 8);
    for (size_t i = 0; i < num_records(); ++i) {
      const std::string record = gen.next();
      const int kind = (int)(i % kSubs);
      size_t start = 0;
      for (int f = 0; f < kind && start != std::string::npos; ++f) {
        start = record.find('\t', start);
        if (start != std::string::npos) ++start;
      }
      if (start == std::string::npos) continue;
      std::string value = record.substr(start, record.find('\t', start) - start);
      value = value.substr(0, value.find('|'));
      if (value.empty()) continue;
      made->lines.emplace_back(value, (Large)(i + 1));
      fprintf(classes, "%d\t%s\n", kind * 30 + 1, value.c_str());
    }
    fclose(classes);
    for (int q = 0; q < kQueries; ++q) {
      std::string w = made->lines[(size_t)q * 7919 % made->lines.size()].first;
      if (w.size() > 3 && q % 3 != 0) {
        char& c = w[(size_t)q % (w.size() - 1) + 1];
        c = c >= '0' && c <= '9' ? (char)('0' + q % 10) : (char)('a' + q % 26);
      }
      made->queries.push_back(w);
    }
    const Clock::time_point start = Clock::now();
    made->patterned = build(*made, true);
    made->buildSeconds = seconds_since(start);
    made->plain = build(*made, false);
    std::filesystem::remove_all(made->dir);
    return made;
  }();
  return *c;
}

// The hits of `r` from `threshold` on, lifted by the biases of `s` (none
// without a strategy).
void add_hits(const TeraResult* r, DimeSwitchStrategy* s, int threshold, Hits* out) {
  for (TeraCandGroup* g = r ? r->candGroups : nullptr; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->has_values() ? c->get(&ids) : 0;
      const int q = s ? s->get_bias(c->get_resolved(), g->candValue) : g->candValue;
      if (q < threshold) continue;
      if (c->is_inline()) (*out)[c->infoValue] = std::max((*out)[c->infoValue], q);
      for (int k = 0; ids != nullptr && !c->is_inline() && k < n; ++k) (*out)[ids[k]] = std::max((*out)[ids[k]], q);
    }
}

// The strategy's recall; its hits are read after the clock stopped.
TeraScanGraph* recall(DimeSwitchStrategy* s, const std::string& q) {
  return s->lookup(q.c_str(), DastOptions::APPROX, ZodReporter::null());
}

Hits hits_of(TeraScanGraph* g) {
  Hits h;
  if (g != nullptr) {
    add_hits(g->get_first_result(), nullptr, 0, &h);
    g->unref();
  }
  return h;
}

// Every sub-method in turn, biased, merged from the lowest threshold on.
Hits composed(DimeSwitchStrategy* s, const std::string& q) {
  std::vector<TeraScanGraph*> graphs;
  int threshold = 255;
  for (DastBaseMethod* m : s->subMethods) {
    TeraScanGraph* g = m->lookup(q.c_str(), DastOptions::APPROX, ZodReporter::null());
    if (g != nullptr && g->get_first_result() != nullptr)
      threshold = std::min(threshold, g->get_first_result()->get_min_value());
    graphs.push_back(g);
  }
  Hits h;
  for (TeraScanGraph* g : graphs) {
    if (g == nullptr) continue;
    add_hits(g->get_first_result(), s, threshold, &h);
    g->unref();
  }
  return h;
}

void BM_SwitchRecall(benchmark::State& state) {
  const Context& c = context();
  ZodTracer::set("NUM_THREADS_SWITCH_RECALL", 1);
  double our_s = 0, ref_s = 0, pattern_s = 0;
  int agree = 0, asked = 0, rounds = 0;
  for (auto _ : state) {
    for (const std::string& q : c.queries) {
      Clock::time_point t = Clock::now();
      TeraScanGraph* g = recall(c.patterned.get(), q);
      our_s += seconds_since(t);
      const Hits a = hits_of(g);
      t = Clock::now();
      const Hits b = composed(c.patterned.get(), q);
      ref_s += seconds_since(t);
      agree += a == b;
      ZodAttach at;
      const char* text = q.c_str();
      t = Clock::now();
      asked += __builtin_popcount((unsigned)c.patterned->pattern_recall(c.patterned->recallOpts, text, &at,
                                                                         ZodReporter::null()));
      pattern_s += seconds_since(t);
    }
    ++rounds;
  }
  const double n = (double)rounds * (double)c.queries.size();
  state.counters["records"] = (double)c.lines.size();
  state.counters["build_s"] = c.buildSeconds;
  state.counters["ours_us"] = our_s / n * 1e6;
  state.counters["ref_us"] = ref_s / n * 1e6;
  state.counters["ratio"] = our_s / ref_s;
  state.counters["asked"] = asked / n;
  state.counters["pattern_us"] = pattern_s / n * 1e6;
  state.counters["agree"] = agree / n;
}
BENCHMARK(BM_SwitchRecall)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SwitchThreads(benchmark::State& state) {
  const Context& c = context();
  double one_s = 0, eight_s = 0, longest_s = 0, all_s = 0;
  for (auto _ : state) {
    for (const std::string& q : c.queries) {
      double longest = 0;
      for (DastBaseMethod* m : c.plain->subMethods) {
        const Clock::time_point t = Clock::now();
        TeraScanGraph* g = m->lookup(q.c_str(), DastOptions::APPROX, ZodReporter::null());
        const double s = seconds_since(t);
        if (g != nullptr) g->unref();
        longest = std::max(longest, s);
        all_s += s;
      }
      longest_s += longest;
    }
    for (int threads : {1, 8}) {
      ZodTracer::set("NUM_THREADS_SWITCH_RECALL", threads);
      const Clock::time_point t = Clock::now();
      for (const std::string& q : c.queries) {
        TeraScanGraph* g = recall(c.plain.get(), q);
        if (g != nullptr) g->unref();
      }
      (threads == 1 ? one_s : eight_s) += seconds_since(t);
    }
  }
  ZodTracer::set("NUM_THREADS_SWITCH_RECALL", 0);
  state.counters["one_thread_ms"] = one_s * 1e3 / state.iterations();
  state.counters["eight_threads_ms"] = eight_s * 1e3 / state.iterations();
  state.counters["thread_ratio"] = eight_s / one_s;
  state.counters["spread_bound"] = all_s > 0 ? longest_s / all_s : 0;
}
BENCHMARK(BM_SwitchThreads)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
