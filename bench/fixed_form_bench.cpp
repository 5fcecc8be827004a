// Fixed-form search over generated persons (5 fields: first name with
// aliases, last name, street, postcode and city, by the edit-distance method
// without its prefilter so that every recall is complete, the last three in
// record runs) with AND, OR and plus-group logics: the
// evaluation of one search at 1, 2, 4 and 8 parts against the plain
// reference scorer that scores every record, on the same queries in the same
// run. Per search: wall time, records decoded (values re-evaluated by the
// evaluation, values compared by the reference), the records suggested, the
// time of the fields' recalls (not part of the timed evaluation), how many
// searches did not give the reference's best suggestions ("mismatches"), and
// the evaluation's time as a share of the reference's ("vs_reference").
// FIXED_FORM_BENCH_RECORDS sets the record count (default 1,000,000; the
// base is built once per process).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dare/test/dare_person_eval.h"

namespace {

using dare_test::Limits;
using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using dare_test::PersonSession;
using dare_test::ReferenceScorer;
using dare_test::Scored;

constexpr int kQueries = 8;

const std::vector<PersonFieldSpec> kFields = {
    {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 150"},
    {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 150"},
    {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 150"},
    {"POSTCODE", 4, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 150"},
    {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 150"},
};

struct Combo {
  const char* name;
  const char* logic;
  std::vector<int> weights;  // per base field
  Limits limits;
};

const Combo kCombos[] = {
    {"and3", "(FIRST&LAST&CITY)", {100, 100, 100, 100, 50}, {190, 50, 255}},
    {"or4", "(LAST&(STREET|CITY)&FIRST)", {100, 120, 80, 100, 60}, {185, 50, 255}},
    {"plus5", "(FIRST&(LAST:STREET)&(POSTCODE|CITY))", {90, 110, 70, 50, 100}, {180, 50, 255}},
};
constexpr int kNumCombos = sizeof kCombos / sizeof kCombos[0];

size_t num_records() {
  const char* env = getenv("FIXED_FORM_BENCH_RECORDS");
  long n = env ? atol(env) : 0;
  return n > 0 ? (size_t)n : 1000000;
}

// The reference's records of one search and the time it took.
struct Reference {
  bool done = false;
  std::vector<Scored> want;
  double seconds = 0;
};

// The base, the queries, a session per combination and the reference's
// answers, made once for the process.
struct Work {
  std::unique_ptr<PersonEvalBase> base;
  std::vector<std::vector<std::string>> queries;
  std::vector<std::unique_ptr<PersonSession>> sessions;
  Reference refs[kNumCombos][kQueries];

  Work() {
    base.reset(new PersonEvalBase(num_records(), 42, kFields));
    if (!base->ok) return;
    dare_test::Rng rng(9);
    for (int i = 0; i < kQueries; ++i) queries.push_back(dare_test::person_query(*base, rng));
    for (const Combo& c : kCombos)
      sessions.emplace_back(new PersonSession(base.get(), c.logic, c.weights, c.limits));
  }

  // Prepares search q of combination c; the recall time in seconds, or a
  // negative value on failure.
  double prepare(int c, int q) {
    auto t0 = std::chrono::steady_clock::now();
    if (sessions[(size_t)c]->prepare(queries[(size_t)q]) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  // The reference of search q (prepared), computed on first use.
  const Reference& reference(int c, int q) {
    Reference& r = refs[c][q];
    if (!r.done) {
      auto t0 = std::chrono::steady_clock::now();
      ReferenceScorer scorer(*sessions[(size_t)c]);
      r.want = scorer.score_all(kCombos[c].limits.minConf);
      r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      r.done = true;
    }
    return r;
  }

  double mean_reference_seconds(int c) const {
    double sum = 0;
    int n = 0;
    for (const Reference& r : refs[c])
      if (r.done) {
        sum += r.seconds;
        ++n;
      }
    return n ? sum / n : 0;
  }
};

Work& work() {
  static Work w;
  return w;
}

bool ready(benchmark::State& state) {
  if (work().base->ok) return true;
  state.SkipWithError(("base not built: " + work().base->error).c_str());
  return false;
}

// Arg: combination. Every record scored by the plain reference.
void BM_FixedFormReference(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  const int c = (int)state.range(0);
  long compared = 0, searches = 0;
  int q = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (w.prepare(c, q) < 0) {
      state.SkipWithError("prepare failed");
      return;
    }
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    ReferenceScorer scorer(*w.sessions[(size_t)c]);
    std::vector<Scored> want = scorer.score_all(kCombos[c].limits.minConf);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    Reference& r = w.refs[c][q];
    r.want = std::move(want);
    r.seconds = seconds;
    r.done = true;
    compared += scorer.compared();
    ++searches;
    q = (q + 1) % kQueries;
    state.ResumeTiming();
  }
  state.counters["decoded"] = (double)compared / (double)searches;
  state.SetLabel(std::string(kCombos[c].name) + " " + std::to_string(w.base->num_records() - 1) +
                 " records");
}
BENCHMARK(BM_FixedFormReference)
    ->DenseRange(0, kNumCombos - 1)
    ->Iterations(kQueries)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Args: combination, parts, display strings (0 or 1).
void BM_FixedForm(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  const int c = (int)state.range(0);
  const bool strings = state.range(2) != 0;
  dare_test::ScopedEvalParts parts((int)state.range(1));
  long decoded = 0, searches = 0, mismatches = 0, suggested = 0;
  double recall = 0, evaluation = 0;
  int q = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double r = w.prepare(c, q);
    if (r < 0) {
      state.SkipWithError("prepare failed");
      return;
    }
    recall += r;
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    long reevals = 0;
    std::unique_ptr<TeraResult> result = w.sessions[(size_t)c]->evaluate(strings, &reevals);
    evaluation += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    if (result == nullptr) {
      state.SkipWithError("evaluation failed");
      return;
    }
    decoded += reevals;
    suggested += (long)dare_test::result_records(result.get()).size();
    const Reference& ref = w.reference(c, q);
    mismatches += !dare_test::differences(*w.sessions[(size_t)c], result.get(), ref.want, strings).empty();
    ++searches;
    q = (q + 1) % kQueries;
    state.ResumeTiming();
  }
  state.counters["decoded"] = (double)decoded / (double)searches;
  state.counters["suggested"] = (double)suggested / (double)searches;
  state.counters["recall_ms"] = 1000 * recall / (double)searches;
  state.counters["mismatches"] = (double)mismatches;
  const double ref_seconds = w.mean_reference_seconds(c);
  if (ref_seconds > 0) state.counters["vs_reference"] = evaluation / (double)searches / ref_seconds;
  state.SetLabel(std::string(kCombos[c].name) + (strings ? " strings" : ""));
}
BENCHMARK(BM_FixedForm)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kNumCombos - 1, 1), {1, 2, 4, 8}, {0}})
    ->Args({2, 1, 1})
    ->Args({2, 8, 1})
    ->Iterations(2 * kQueries)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
