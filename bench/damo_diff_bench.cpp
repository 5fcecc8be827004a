// Record diffs: `update` of 1,000,000 records (five fields, id first, in no
// order) with a difference file of 100,000 lines (new versions, deletions
// and new records) against the shell's way to the same surviving records:
// LC_ALL=C sort of both files on the id, then join -v1. The diff job is
// timed whole (reading the differences, copying, writing new records and the
// deletion file). BM_DamoDiffRatio times both in one run and reports
// diff/sort_join (budget 0.5).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_seconds.h"
#include "kernel/damo/damo_diff.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kDiffs = 100000;

struct DiffData {
  std::string dir;
  std::string input;
  std::string diff;
  std::string f(const char* name) const { return dir + "/" + name; }
};

std::string record(int id, std::mt19937* rng) {
  static const char* const names[] = {"Anna", "Ann Marie", "Bernd", "Carla", "Dieter", "Eva"};
  static const char* const streets[] = {"Hauptstr.", "Am Markt", "Lindenweg", "Bahnhofstr."};
  return "K" + std::to_string(id) + "\t" + names[(*rng)() % 6] + "\t" + streets[(*rng)() % 4] + " " +
         std::to_string((*rng)() % 200 + 1) + "\t" + std::to_string(10000 + (*rng)() % 90000) + "\tDE";
}

const DiffData& data() {
  static const DiffData d = [] {
    DiffData out;
    char pattern[] = "/tmp/zandrel_damo_diff_bench_XXXXXX";
    out.dir = mkdtemp(pattern) ? pattern : "/tmp";
    out.input = out.f("input.txt");
    out.diff = out.f("diff.txt");
    std::mt19937 rng(4711);
    std::vector<int> ids(kRecords);
    std::iota(ids.begin(), ids.end(), 0);
    std::shuffle(ids.begin(), ids.end(), rng);
    {
      std::ofstream f(out.input, std::ios::binary);
      for (int id : ids) f << record(id, &rng) << '\n';
    }
    std::ofstream f(out.diff, std::ios::binary);
    for (int i = 0; i < kDiffs; ++i) {
      int kind = i % 4;
      if (kind == 0) f << "K" << ids[(size_t)i] << "\t\t\t\t\n";          // deletion
      else if (kind == 3) f << record(kRecords + i, &rng) << '\n';        // new record
      else f << record(ids[(size_t)i], &rng) << '\n';                     // new version
    }
    static std::string to_remove;
    to_remove = out.dir;
    std::atexit([] { std::system(("rm -rf " + to_remove).c_str()); });
    return out;
  }();
  return d;
}

void run_diff(const DiffData& d) {
  int id = 0;
  DamoDiff job(&id, 1, 5, 0, 1);
  job.add_file(d.input.c_str(), d.f("updated.txt").c_str());
  job.set_del_file(d.f("deleted.txt").c_str());
  job.add_diff(d.diff.c_str(), nullptr);
  job.update(nullptr);
}

int run_sort_join(const DiffData& d) {
  std::string cmd = "cd " + d.dir +
                    " && LC_ALL=C sort -t \"$(printf '\\t')\" -k1,1 input.txt > s_in.txt"
                    " && LC_ALL=C sort -t \"$(printf '\\t')\" -k1,1 diff.txt > s_diff.txt"
                    " && LC_ALL=C join -t \"$(printf '\\t')\" -v1 s_in.txt s_diff.txt > joined.txt";
  return std::system(cmd.c_str());
}

using bench_time::seconds;

void BM_DamoDiffUpdate(benchmark::State& state) {
  const DiffData& d = data();
  for (auto _ : state) run_diff(d);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Both in one run, interleaved; each figure is the best of its rounds.
void BM_DamoDiffRatio(benchmark::State& state) {
  const DiffData& d = data();
  double diff = 1e9, shell = 1e9;
  int rc = 0;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      diff = std::min(diff, seconds([&] { run_diff(d); }));
      shell = std::min(shell, seconds([&] { rc |= run_sort_join(d); }));
    }
  }
  state.counters["diff_s"] = diff;
  state.counters["sort_join_s"] = shell;
  state.counters["diff_per_sort_join"] = diff / shell;
  if (rc != 0) state.SetLabel("sort/join failed");
}

BENCHMARK(BM_DamoDiffUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DamoDiffRatio)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
