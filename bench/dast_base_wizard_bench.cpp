// The analysis wizard's frequency pass and dump (count every value, write the
// list most frequent first) against what a user would type instead:
// `sort | uniq -c | sort -rn` over the same column, in the same run, with the
// peak memory of each (the shell peer's is its largest child). The values
// follow a long-tailed distribution: a few very frequent, most seen once or
// twice, as in a name or e-mail column. WIZARD_BENCH_VALUES sets the count
// (default 10,000,000).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_peak.h"
#include "kernel/dast/dast_base_wizard.h"
#include "kernel/zod/zod_report.h"

namespace {

long num_values() {
  const char* env = getenv("WIZARD_BENCH_VALUES");
  long n = env ? atol(env) : 0;
  return n > 0 ? n : 10000000;
}

struct Data {
  std::string dir, file;
  long values = num_values();

  Data() {
    char tmpl[] = "/tmp/wizard_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    file = dir + "/column.txt";
    FILE* out = fopen(file.c_str(), "w");
    if (out == nullptr) return;
    std::mt19937_64 rng(5);
    // Rank r drawn with probability ~ 1/r over values/2 ranks: a long tail.
    std::uniform_real_distribution<double> u(0, 1);
    double ranks = (double)values / 2;
    for (long i = 0; i < values; ++i) {
      long r = (long)std::pow(ranks, u(rng));
      fprintf(out, "value-%ld\n", r);
    }
    fclose(out);
  }
  ~Data() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

Data& data() {
  static Data d;
  return d;
}

void BM_WizardFrequency(benchmark::State& state) {
  Data& d = data();
  const char* names[] = {"V"};
  int flags[] = {1};
  std::string stats = d.dir + "/stats.txt";
  double peak = 0;
  for (auto _ : state) {
    long base = bench_peak::start();
    DastBaseWizard wiz(d.file.c_str(), false, false, '\t', 1, names, flags, stats.c_str(), d.dir.c_str(),
                       ZodReporter::null());
    if (wiz.collect_frequency_stats() != d.values || wiz.dump_frequency_stats() != 0) {
      state.SkipWithError("wizard failed");
      return;
    }
    peak = std::max(peak, bench_peak::added_mib(base));
  }
  state.counters["values"] = (double)d.values;
  state.counters["peak_MiB"] = peak;
}

void BM_SortUniqCount(benchmark::State& state) {
  Data& d = data();
  std::string cmd = "LC_ALL=C sort " + d.file + " | uniq -c | LC_ALL=C sort -rn > " + d.dir + "/sorted.txt";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("sort | uniq -c | sort -rn failed");
      return;
    }
  struct rusage children;
  getrusage(RUSAGE_CHILDREN, &children);
  state.counters["values"] = (double)d.values;
  state.counters["peak_MiB"] = (double)children.ru_maxrss / 1024.0;
}

BENCHMARK(BM_WizardFrequency)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortUniqCount)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
