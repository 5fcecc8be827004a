// Session search over generated persons (first and last name, street,
// house number, postcode, city, date of birth; street, postcode and city by
// the automaton method, the others by the edit-distance method): queries made from a random record with one or two
// typos in every field, some fields missing and, in one query of eight,
// first and last name swapped. Per search: wall time (median and 99th
// percentile over the run), and whether a record with the true record's
// values came first ("first") or among the first ten ("top10"); the
// process's peak resident memory while it searches ("rss_MiB": the loaded
// base, and the generated records the reference scorer reads) and what the
// searches added to it ("search_added_MiB").
// In the same run, the plain reference scorer that visits every record with
// the same field measures and weights (field by field, so it cannot find
// swapped names), multi-select of one field and of every field at once, and
// each query on one part and on several right after each other (the
// speed-up of parts on a machine whose speed changes between runs; with
// "host_slowdown", what as many busy threads took over one in that run, and
// "host_stacked_wakes", how often as many threads woken after an idle spell
// did not get a core each, as the helpers of a search in parts there are
// woken after the one on one thread). Rows of parts also report
// "host_line_ns", the time a line written on one core took to be read on
// another.
// SESSION_BENCH_RECORDS sets the record count (default 1,000,000; the base
// is built once per process).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_peak.h"
#include "bench/bench_pooling.h"
#include "bench/session_persons.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/zod/zod_report.h"

namespace {

using dare_test::Limits;
using dare_test::PersonEvalBase;
using dare_test::PersonSession;
using dare_test::ReferenceScorer;
using dare_test::Rng;
using dare_test::Scored;

constexpr int kQueries = 400;
using session_persons::kFields;
using session_persons::kMinConf;
using session_persons::kNumBaseFields;
using session_persons::kNumSessionFields;
using session_persons::kWeights;
using session_persons::make_query;
using session_persons::Query;
using session_persons::session_text;

size_t num_records() {
  const char* env = getenv("SESSION_BENCH_RECORDS");
  long n = env ? atol(env) : 0;
  return n > 0 ? (size_t)n : 1000000;
}

std::string signature(const PersonEvalBase& b, Large r) {
  std::string s;
  for (int f = 0; f < kNumBaseFields; ++f) s += b.joined(r, f) + ";";
  return s;
}

struct Work {
  // Pooling on before anything is built, as a native host runs the library.
  bench_pooling::Pooling pools;
  std::unique_ptr<PersonEvalBase> base;
  std::vector<Query> queries;
  std::unique_ptr<DastSession> session;
  std::unique_ptr<PersonSession> reference;
  std::string error;

  Work() {
    base.reset(new PersonEvalBase(num_records(), 42, kFields));
    if (!base->ok) {
      error = "base not built: " + base->error;
      return;
    }
    Rng rng(11);
    for (int i = 0; i < kQueries; ++i) queries.push_back(make_query(*base, rng));
    session.reset(new DastSession(base->base, false));
    if (session->config_session(session_text().c_str(), ZodReporter::null()) != 0) {
      error = "session configuration refused";
      return;
    }
    reference.reset(new PersonSession(base.get(), "(FIRST&LAST&STREET&HOUSE&POSTCODE&CITY&BIRTH)", kWeights,
                                      Limits{kMinConf, 20, 255}));
  }
};

Work& work() {
  static Work w;
  return w;
}

bool ready(benchmark::State& state) {
  if (work().error.empty()) return true;
  state.SkipWithError(work().error.c_str());
  return false;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t k = (size_t)(p * (double)(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

// Search times and where the true record stood, reported as counters.
struct Tally {
  std::vector<double> ms;
  int first = 0, top10 = 0, n = 0;

  // `ids`: the first ten suggestions; a suggestion with the true record's
  // values counts.
  void add(const PersonEvalBase& b, double millis, const std::vector<Large>& ids, Large truth) {
    ms.push_back(millis);
    const std::string want = signature(b, truth);
    int rank = -1;
    for (size_t i = 0; i < ids.size() && rank < 0; ++i)
      if (signature(b, ids[i]) == want) rank = (int)i;
    first += rank == 0;
    top10 += rank >= 0;
    ++n;
  }
  void report(benchmark::State& state) const {
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["first"] = n ? (double)first / n : 0;
    state.counters["top10"] = n ? (double)top10 / n : 0;
  }
};

// One search of `query`: its wall time in ms; `ids` gets the first ten
// suggestions. The session is cleared afterwards. A given `state`'s clock
// runs only for the search: it is stopped when this returns.
double timed_search(Work& w, const Query& query, std::vector<Large>* ids,
                    benchmark::State* state = nullptr) {
  if (state != nullptr) state->PauseTiming();
  std::unique_ptr<DareMultiQuery> m = session_persons::multi_query(query.fields);
  if (state != nullptr) state->ResumeTiming();
  auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<DastResult> res(w.session->search(m.get(), 0));
  const double millis =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (state != nullptr) state->PauseTiming();
  ids->clear();
  for (int i = 0; res != nullptr && i < std::min(10, res->get_num_suggs()); ++i)
    ids->push_back(res->get_sugg(i)->get_record_id());
  w.session->clear_all();
  return millis;
}

// Args: the lowest record quality suggested; the parts the evaluation
// splits the records into (1: one thread).
void BM_SessionSearch(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  dare_test::ScopedEvalParts parts((int)state.range(1));
  w.session->set_min_conf((int)state.range(0));
  Tally tally;
  size_t q = 0;
  std::vector<Large> ids;
  const long rss_before = bench_peak::start();
  for (auto _ : state) {
    const Query& query = w.queries[q];
    q = (q + 1) % w.queries.size();
    const double millis = timed_search(w, query, &ids, &state);
    tally.add(*w.base, millis, ids, query.record);
    state.ResumeTiming();
  }
  tally.report(state);
  state.counters["rss_MiB"] = (double)bench_peak::status_kib("VmHWM") / 1024.0;
  state.counters["search_added_MiB"] = bench_peak::added_mib(rss_before);
  // The 1-part rows run first: rows of more parts report their speed-up.
  static std::map<int, double> one_part_median;
  const double median = percentile(tally.ms, 0.5);
  if (state.range(1) == 1)
    one_part_median[(int)state.range(0)] = median;
  else if (one_part_median.count((int)state.range(0)) != 0 && median > 0)
    state.counters["x_vs_1_part"] = one_part_median[(int)state.range(0)] / median;
  if (state.range(1) > 1) state.counters["host_line_ns"] = bench_host::line_transfer_ns();
  state.SetLabel(std::to_string(w.base->num_records() - 1) + " records");
}
// At 160 the true record still comes first for 99% of the queries and
// among the first ten for 99.5%. Every part count answers the same.
BENCHMARK(BM_SessionSearch)
    ->ArgsProduct({{150, 160, 170}, {1}})
    ->ArgsProduct({{150, 160, 170}, {2, 4, 8}})
    ->Iterations(kQueries)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each query on one part and on the given parts, one right after the
// other (which first alternates): both see the machine in the same state,
// so the speed-up holds on a busy machine too. Reported: both medians,
// their ratio, and the median of the queries' own ratios. The pool's
// helpers have waited through the search on one thread before the one in
// parts: where the host's scheduler wakes sleeping threads onto busy cores
// ("host_stacked_wakes" well above 0), they nap instead, and the ratio
// tells how much of the stream's (BM_SessionSearch's "x_vs_1_part") that
// keeps.
// Args: the lowest record quality suggested; the parts.
void BM_SessionPartsPaired(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  const int parts = (int)state.range(1);
  w.session->set_min_conf((int)state.range(0));
  std::vector<double> one, many, ratios;
  std::vector<Large> ids, ids_many;
  const double host_before = bench_host::parallel_slowdown(parts);
  size_t q = 0;
  for (auto _ : state) {
    const Query& query = w.queries[q];
    const bool one_first = q % 2 == 0;
    q = (q + 1) % w.queries.size();
    double t1 = 0, tn = 0;
    for (int k = 0; k < 2; ++k) {
      const bool on_one = (k == 0) == one_first;
      dare_test::ScopedEvalParts scoped(on_one ? 1 : parts);
      (on_one ? t1 : tn) = timed_search(w, query, on_one ? &ids : &ids_many);
    }
    if (ids != ids_many) {
      state.SkipWithError("the parts answered other suggestions");
      return;
    }
    one.push_back(t1);
    many.push_back(tn);
    if (tn > 0) ratios.push_back(t1 / tn);
  }
  const double m1 = percentile(one, 0.5), mn = percentile(many, 0.5);
  state.counters["one_part_ms"] = m1;
  state.counters["parts_ms"] = mn;
  state.counters["x_of_medians"] = mn > 0 ? m1 / mn : 0;
  state.counters["x_median"] = percentile(ratios, 0.5);
  state.counters["host_slowdown"] = (host_before + bench_host::parallel_slowdown(parts)) / 2;
  state.counters["host_stacked_wakes"] = bench_host::stacked_wakes(parts);
  state.counters["host_line_ns"] = bench_host::line_transfer_ns();
}
BENCHMARK(BM_SessionPartsPaired)
    ->ArgsProduct({{150, 160, 170}, {4, 8}})
    ->Iterations(kQueries)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The plain scorer over every record, field by field with the same weights.
// Arg: the lowest record quality suggested.
void BM_SessionReferenceScorer(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  Tally tally;
  size_t q = 0;
  for (auto _ : state) {
    const Query& query = w.queries[q];
    q = (q + 1) % w.queries.size();
    state.PauseTiming();
    if (w.reference->prepare(query.fields) != 0) {
      state.SkipWithError("reference preparation failed");
      return;
    }
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    ReferenceScorer scorer(*w.reference);
    std::vector<Scored> got = scorer.score_all((int)state.range(0));
    const double millis =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    std::stable_sort(got.begin(), got.end(),
                     [](const Scored& a, const Scored& b) { return a.quality > b.quality; });
    std::vector<Large> ids;
    for (size_t i = 0; i < std::min<size_t>(10, got.size()); ++i) ids.push_back(got[i].record);
    tally.add(*w.base, millis, ids, query.record);
    state.ResumeTiming();
  }
  tally.report(state);
}
BENCHMARK(BM_SessionReferenceScorer)
    ->Arg(150)
    ->Arg(160)
    ->Arg(170)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arg: number of fields selected at once (1: the last name only).
void BM_SessionMultiSelect(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  const int fields = (int)state.range(0);
  size_t q = 0;
  for (auto _ : state) {
    const Query& query = w.queries[q];
    q = (q + 1) % w.queries.size();
    state.PauseTiming();
    Query part = query;
    part.swapped = false;
    for (int f = 0; f < kNumBaseFields; ++f)
      if (fields == 1 ? f != 1 : false) part.fields[(size_t)f].clear();
    std::unique_ptr<DareMultiQuery> m(new DareMultiQuery(kNumSessionFields));
    for (int f = 0; f < kNumBaseFields; ++f)
      if (!part.fields[(size_t)f].empty()) {
        m->set_query(f, part.fields[(size_t)f].c_str());
        m->set_mode(f, DastOptions::APPROX);
      }
    state.ResumeTiming();
    if (w.session->multi_select(m.get()) != 0) {
      state.SkipWithError("multi-select failed");
      return;
    }
    state.PauseTiming();
    w.session->clear_all();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SessionMultiSelect)->Arg(1)->Arg(kNumBaseFields)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
