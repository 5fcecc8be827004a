// Table completion: a full build of 200,000 masters, 1,000,000 relation
// lines and 200,000 slaves (keys in no order, some relations without a
// partner) against the shell's way to the same joined lines: LC_ALL=C sort
// of the tables on their keys and join -a1 of the relation lines with their
// masters, then with their slaves. The completion is timed whole (reading
// both dimension tables, streaming the relation table, writing the three
// completed files). BM_DamoCompleteRatio times both in one run and reports
// complete/sort_join (budget 1.0); BM_DamoCompleteTree reads the relation
// table into its tree first, as an update does.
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
#include "kernel/damo/damo_complete.h"

namespace {

constexpr int kMasters = 200000;
constexpr int kRelations = 1000000;
constexpr int kSlaves = 200000;

struct CompleteData {
  std::string dir;
  std::string f(const char* name) const { return dir + "/" + name; }
};

const CompleteData& data() {
  static const CompleteData d = [] {
    CompleteData out;
    char pattern[] = "/tmp/zandrel_damo_complete_bench_XXXXXX";
    out.dir = mkdtemp(pattern) ? pattern : "/tmp";
    std::mt19937 rng(4711);
    static const char* const names[] = {"Anna", "Ann Marie", "Bernd", "Carla", "Dieter", "Eva"};
    static const char* const streets[] = {"Hauptstr.", "Am Markt", "Lindenweg", "Bahnhofstr."};
    std::vector<int> ids(kMasters);
    std::iota(ids.begin(), ids.end(), 0);
    std::shuffle(ids.begin(), ids.end(), rng);
    {
      std::ofstream f(out.f("master.txt"), std::ios::binary);
      for (int id : ids) f << names[rng() % 6] << " " << rng() % 1000 << "\tM" << id << '\n';
    }
    std::shuffle(ids.begin(), ids.end(), rng);
    {
      std::ofstream f(out.f("slave.txt"), std::ios::binary);
      for (int id : ids)
        f << "S" << id << "\t0" << 100000 + rng() % 900000 << "\tuser" << id << "@example.org\n";
    }
    // Keys up to 5% past the dimension tables: those relations get artificial partners.
    std::ofstream f(out.f("relation.txt"), std::ios::binary);
    for (int i = 0; i < kRelations; ++i)
      f << "M" << rng() % (kMasters + kMasters / 20) << '\t' << streets[rng() % 4] << ' '
        << rng() % 200 + 1 << '\t' << 10000 + rng() % 90000 << "\tS"
        << rng() % (kSlaves + kSlaves / 20) << '\n';
    static std::string to_remove;
    to_remove = out.dir;
    std::atexit([] { std::system(("rm -rf " + to_remove).c_str()); });
    return out;
  }();
  return d;
}

void run_complete(const CompleteData& d, int consolidate) {
  DamoTableCompleter tc(d.f("master.txt").c_str(), d.f("relation.txt").c_str(),
                        d.f("slave.txt").c_str(), 1, 0, 3, 0, 2, 4, 3, "inner", nullptr, 0,
                        nullptr, consolidate);
  tc.run(nullptr);
}

int run_sort_join(const CompleteData& d) {
  const std::string t = " -t \"$(printf '\\t')\"";
  std::string cmd = "cd " + d.dir + " && export LC_ALL=C" +
                    " && sort" + t + " -k2,2 master.txt > s_m.txt" +
                    " && sort" + t + " -k1,1 slave.txt > s_s.txt" +
                    " && sort" + t + " -k1,1 relation.txt > s_r.txt" +
                    " && join" + t + " -a1 -1 1 -2 2 s_r.txt s_m.txt > j_m.txt" +
                    " && sort" + t + " -k4,4 j_m.txt > s_j.txt" +
                    " && join" + t + " -a1 -1 4 -2 1 s_j.txt s_s.txt > joined.txt";
  return std::system(cmd.c_str());
}

using bench_time::seconds;

void BM_DamoComplete(benchmark::State& state) {
  const CompleteData& d = data();
  for (auto _ : state) run_complete(d, 0);
  state.SetItemsProcessed(state.iterations() * kRelations);
}

void BM_DamoCompleteTree(benchmark::State& state) {
  const CompleteData& d = data();
  for (auto _ : state) run_complete(d, 1);
  state.SetItemsProcessed(state.iterations() * kRelations);
}

// Both in one run, interleaved; each figure is the best of its rounds.
void BM_DamoCompleteRatio(benchmark::State& state) {
  const CompleteData& d = data();
  double complete = 1e9, shell = 1e9;
  int rc = 0;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      complete = std::min(complete, seconds([&] { run_complete(d, 0); }));
      shell = std::min(shell, seconds([&] { rc |= run_sort_join(d); }));
    }
  }
  state.counters["complete_s"] = complete;
  state.counters["sort_join_s"] = shell;
  state.counters["complete_per_sort_join"] = complete / shell;
  if (rc != 0) state.SetLabel("sort/join failed");
}

BENCHMARK(BM_DamoComplete)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DamoCompleteTree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DamoCompleteRatio)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
