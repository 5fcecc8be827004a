// Base builds from a record file of generated persons (8 fields: aliases, a
// partial index, three interval fields, numbers): records per second and
// peak memory of a fully sorted build on 1, 2 and 4 build worker threads,
// and the load time of the saved base read as a copy against mapped.
// BASE_BUILD_BENCH_RECORDS sets the record count (default 1,000,000) for
// quick runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_peak.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char* const kTypes[dast_test::kPersonMaxFields] = {
    "ADVANCED|CHANGING|FULL|ORIGINAL",    "ADVANCED|CHANGING|PARTIAL|ORIGINAL",
    "ADVANCED|OPTIMIZED|FULL|ORIGINAL",   "BASIC|CHANGING|FULL|ORIGINAL",
    "ADVANCED|OPTIMIZED|FULL|NUMERIC",    "ADVANCED|OPTIMIZED|FULL|ORIGINAL",
    "BASIC|CHANGING|FULL|ORIGINAL",       "BASIC|CHANGING|NONE|ORIGINAL"};

size_t num_records() {
  const char* env = getenv("BASE_BUILD_BENCH_RECORDS");
  long n = env ? atol(env) : 0;
  return n > 0 ? (size_t)n : 1000000;
}

// The record file and the output directory, made once for the process.
struct Work {
  std::string dir;
  std::string source;
  std::string saved;
  size_t records = 0;
  bool ok = false;

  Work() {
    char tmpl[] = "/tmp/base_build_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    source = dir + "/persons.txt";
    saved = dir + "/persons.base";
    records = num_records();
    ok = dast_test::write_person_file(source, records, 42, dast_test::kPersonMaxFields);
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

DastBase* person_base(const std::string& access) {
  DastBase* b = new DastBase(dast_test::kPersonMaxFields, dast_test::kPersonFieldNames, nullptr,
                             "unset", access.c_str(), "utf-8", 0, 0, "bench", 0, 0);
  for (int i = 0; i < dast_test::kPersonMaxFields; ++i)
    b->assign(dast_test::kPersonFieldNames[i], kTypes[i], 30, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0);
  return b;
}

// Arg: build worker threads.
void BM_BaseBuild(benchmark::State& state) {
  Work& w = work();
  if (!w.ok) {
    state.SkipWithError("record file not written");
    return;
  }
  NullReporter quiet;
  double peak = 0;
  for (auto _ : state) {
    DastParallelResource::set_build_worker_threads((int)state.range(0));
    DastBase* b = person_base(w.dir);
    long base = bench_peak::start();
    int rc = b->make(w.source.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet);
    peak = std::max(peak, bench_peak::added_mib(base));
    DastParallelResource::set_build_worker_threads(1);
    if (rc == 0 && !std::filesystem::exists(w.saved)) {
      state.PauseTiming();
      b->dump(w.saved.c_str());
      state.ResumeTiming();
    }
    b->destroy();
    if (rc != 0) {
      state.SkipWithError("build failed");
      return;
    }
  }
  state.counters["records_per_s"] =
      benchmark::Counter((double)w.records * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = peak;
  state.SetLabel(std::to_string(w.records) + " records");
}
BENCHMARK(BM_BaseBuild)->Arg(1)->Arg(2)->Arg(4)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: 0 read as a copy, 1 mapped.
void BM_BaseLoad(benchmark::State& state) {
  Work& w = work();
  if (w.ok && !std::filesystem::exists(w.saved)) {
    NullReporter quiet;
    DastBase* b = person_base(w.dir);
    if (b->make(w.source.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet) == 0) b->dump(w.saved.c_str());
    b->destroy();
  }
  if (!std::filesystem::exists(w.saved)) {
    state.SkipWithError("no saved base");
    return;
  }
  int mode = state.range(0) ? ZodWrap::FROM_MAP : ZodWrap::FROM_FILE;
  for (auto _ : state) {
    DastBase* b = new DastBase();
    VInt rc = b->load(w.saved.c_str(), mode);
    benchmark::DoNotOptimize(b->numRecords);
    b->destroy();
    if (rc < 0) {
      state.SkipWithError("load failed");
      return;
    }
  }
  state.SetLabel(state.range(0) ? "mapped" : "read");
}
BENCHMARK(BM_BaseLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
