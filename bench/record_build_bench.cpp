// The build of the person base the session search runs on (seven fields,
// names, house number and birth date by the edit-distance method, street,
// postcode and city by the automaton method; bench/session_persons.h) with
// 1, 2, 4 and 8 build worker threads: `make` and `make_all_access` timed
// apart and together, the peak memory the build added, and the speed-up
// against one worker in the same run. BM_RecordBuildLucene runs the Lucene
// peer (bench/run_lucene_index.sh) over the same records and reports its
// indexing time, index size and JVM peak beside the ratio of our 4-worker
// build to it.
// RECORD_BUILD_BENCH_RECORDS sets the record count (default 1,000,000);
// RECORD_BUILD_LUCENE_PEER names the peer's command, RECORD_BUILD_DUMP_DIR
// where the records are written for it; RECORD_BUILD_KEEP_DIR keeps each
// worker count's base files and copy in <dir>/w<workers> for comparing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "bench/bench_peak.h"
#include "bench/bench_peer.h"
#include "bench/session_persons.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

using session_persons::kFields;

size_t num_records() {
  const char* env = getenv("RECORD_BUILD_BENCH_RECORDS");
  long n = env ? atol(env) : 0;
  return n > 0 ? (size_t)n : 1000000;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The record file, written once for the process as the session benchmark
// writes it.
struct Work {
  std::string dir;
  std::string source;
  size_t records = 0;
  bool ok = false;
  // Seconds of the whole build by worker count, for the ratios.
  std::map<int, double> total;

  Work() {
    char tmpl[] = "/tmp/record_build_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    const char* dump = getenv("RECORD_BUILD_DUMP_DIR");
    source = (dump && *dump ? std::string(dump) : dir) + "/persons.tsv";
    records = num_records();
    ok = dare_test::write_person_records(source, records, 42, kFields);
  }
  ~Work() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

Work& work() {
  static Work w;
  return w;
}

// The bytes `save` writes.
std::string image_of(const std::function<void(ZodFile*)>& save) {
  ZodFile count;
  count.scan();
  save(&count);
  std::string bytes((size_t)count.get_pos(), '\0');
  ZodFile out;
  out.init_write(bytes.data(), count.get_pos());
  save(&out);
  return bytes;
}

// The saved base and each field's method into `dir`, for comparing builds.
void keep_images(DastBase* b, const std::string& dir) {
  std::ofstream(dir + "/base.bin", std::ios::binary) << image_of([&](ZodFile* f) { b->save(f); });
  for (size_t f = 0; f < kFields.size(); ++f)
    if (DastBaseMethod* m = b->get_method((int)f))
      std::ofstream(dir + "/method" + std::to_string(f) + ".bin", std::ios::binary)
          << image_of([&](ZodFile* file) { m->save(file); });
}

// With RECORD_BUILD_BENCH_TRACE set, every line the build reports goes to
// standard error behind the milliseconds since the build began: where the
// wall time goes, step by step.
class TraceReporter : public ZodReporter {
 public:
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  int report_func(const char* text) override {
    if (strncmp(text, "PROGRESS\t=", 10) == 0) return 0;  // counts within a step
    fprintf(stderr, "%9.1f ms  %s%s", 1000 * seconds_since(t0), text,
            *text && text[strlen(text) - 1] == '\n' ? "" : "\n");
    return 0;
  }
  int event_func(const char* text, const char*) override { return report_func(text); }
};

// Arg: build worker threads.
void BM_RecordBuild(benchmark::State& state) {
  Work& w = work();
  if (!w.ok) {
    state.SkipWithError("record file not written");
    return;
  }
  const int workers = (int)state.range(0);
  NullReporter null_reporter;
  TraceReporter trace;
  const char* trace_env = getenv("RECORD_BUILD_BENCH_TRACE");
  ZodReporter& quiet = trace_env && *trace_env ? static_cast<ZodReporter&>(trace) : null_reporter;
  double make_s = 0, access_s = 0, peak = 0;
  std::string out = w.dir;
  if (const char* keep = getenv("RECORD_BUILD_KEEP_DIR"); keep && *keep) {
    out = std::string(keep) + "/w" + std::to_string(workers);
    std::error_code ignored;
    std::filesystem::create_directories(out, ignored);
  }
  const std::string copy = out + "/copy.txt";
  for (auto _ : state) {
    std::string error;
    DastBase* b = dare_test::configured_person_base(kFields, out, &error);
    if (b == nullptr) {
      state.SkipWithError(("base not configured: " + error).c_str());
      return;
    }
    DastParallelResource::set_build_worker_threads(workers);
    long base = bench_peak::start();
    auto t0 = std::chrono::steady_clock::now();
    trace.t0 = t0;
    int rc = b->make(w.source.c_str(), "FULL", copy.c_str(), nullptr, nullptr, &quiet);
    make_s += seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    if (rc == 0) rc = b->make_all_access(&quiet);
    access_s += seconds_since(t1);
    if (rc == 0 && out != w.dir) keep_images(b, out);
    peak = std::max(peak, bench_peak::added_mib(base));
    DastParallelResource::set_build_worker_threads(1);
    b->destroy();
    if (rc != 0) {
      state.SkipWithError("build failed");
      return;
    }
  }
  const double n = (double)state.iterations();
  const double total = (make_s + access_s) / n;
  w.total[workers] = total;
  state.counters["make_s"] = make_s / n;
  state.counters["access_s"] = access_s / n;
  state.counters["total_s"] = total;
  state.counters["peak_MiB"] = peak;
  if (w.total.count(1)) state.counters["speedup_vs_1"] = w.total[1] / total;
  state.SetLabel(std::to_string(w.records) + " records");
}
BENCHMARK(BM_RecordBuild)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Runs the peer command over the record file; it prints "name value" lines
// (index_s, index_MiB, jvm_peak_MiB), timed on its own side.
void BM_RecordBuildLucene(benchmark::State& state) {
  Work& w = work();
  const char* cmd = getenv("RECORD_BUILD_LUCENE_PEER");
  if (cmd == nullptr || *cmd == 0 || getenv("RECORD_BUILD_DUMP_DIR") == nullptr) {
    state.SkipWithError(
        "RECORD_BUILD_LUCENE_PEER or RECORD_BUILD_DUMP_DIR not set (see bench/run_lucene_index.sh)");
    return;
  }
  if (!w.ok) {
    state.SkipWithError("record file not written");
    return;
  }
  std::map<std::string, double> got;
  bool ran = false;
  for (auto _ : state) ran = bench_peer::run(std::string(cmd) + " '" + w.source + "'", &got);
  if (!ran || !got.count("index_s")) {
    state.SkipWithError("the Lucene peer failed (its messages are above)");
    return;
  }
  for (const auto& [name, value] : got) state.counters[name] = value;
  // Below 1 the build is faster; the target is at most 0.5 with 4 workers.
  for (int k : {1, 4})
    if (w.total.count(k))
      state.counters["ours_" + std::to_string(k) + "w_to_lucene"] = w.total[k] / got["index_s"];
  state.SetLabel(std::to_string(w.records) + " records");
}
BENCHMARK(BM_RecordBuildLucene)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
