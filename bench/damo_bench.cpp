// Input readers of data preparation: 1,000,000 CSV lines (six fields, some
// quoted with separators and doubled quotes inside) read by the CSV reader,
// by a plain getline-and-split reader (no quoting; the floor for one pass
// over the bytes) and, when python3 is present, by Python's csv module in a
// child process. BM_DamoCsvRatios times all three in one run and reports
// the ratios: csv/plain (budget 1.5) and csv/python (budget 0.25).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench/bench_seconds.h"
#include "kernel/damo/damo_input.h"

namespace {

constexpr int kLines = 1000000;

struct CsvData {
  std::string file;
  std::string dir;
};

const CsvData& data() {
  static const CsvData d = [] {
    CsvData out;
    char pattern[] = "/tmp/zandrel_damo_bench_XXXXXX";
    out.dir = mkdtemp(pattern) ? pattern : "/tmp";
    out.file = out.dir + "/input.csv";
    std::ofstream f(out.file, std::ios::binary);
    std::mt19937 rng(12345);
    const char* names[] = {"Anna", "Ann Marie", "Bernd", "Carla", "Dieter", "Eva", "Frank", "Gisela"};
    const char* streets[] = {"Hauptstr.", "Am Markt", "Lindenweg", "Bahnhofstr.", "Kirchgasse"};
    for (int i = 0; i < kLines; ++i) {
      f << i << ',' << names[rng() % 8] << ',';
      if (rng() % 4 == 0)
        f << "\"Mueller, " << names[rng() % 8] << '"';
      else
        f << "Schmidt";
      f << ',' << streets[rng() % 5] << ' ' << (rng() % 200 + 1) << ',';
      if (rng() % 10 == 0)
        f << "\"said \"\"hi\"\" twice\"";
      else
        f << (10000 + rng() % 90000);
      f << ",DE\n";
    }
    static std::string to_remove;
    to_remove = out.dir;
    std::atexit([] { std::system(("rm -rf " + to_remove).c_str()); });
    return out;
  }();
  return d;
}

// Sum of field lengths over every record (keeps the work from being dropped).
long read_damo_csv(const std::string& file) {
  std::unique_ptr<DamoInput> in(DamoCsvInput(file.c_str(), ',', '"', 0, nullptr));
  long sum = 0;
  VInt num;
  while (in->read_line(&num, 0) >= 0) {
    for (int i = 0; i < in->get_num_fields(); ++i) sum += (long)strlen(in->get_field(i));
  }
  return sum;
}

long read_plain(const std::string& file) {
  std::ifstream f(file, std::ios::binary);
  std::string line;
  long sum = 0;
  while (std::getline(f, line)) {
    size_t from = 0;
    for (;;) {
      size_t comma = line.find(',', from);
      if (comma == std::string::npos) {
        sum += (long)(line.size() - from);
        break;
      }
      sum += (long)(comma - from);
      from = comma + 1;
    }
  }
  return sum;
}

bool has_python() { return std::system("python3 -c 'import csv' >/dev/null 2>&1") == 0; }

int read_python(const std::string& file) {
  std::string cmd = "python3 -c 'import csv,sys\ns=0\nfor r in csv.reader(open(sys.argv[1],newline=\"\")):\n"
                    " s+=sum(map(len,r))\nprint(s)' " +
                    file + " >/dev/null";
  return std::system(cmd.c_str());
}

using bench_time::seconds;

void BM_DamoCsvRead(benchmark::State& state) {
  const CsvData& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(read_damo_csv(d.file));
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_PlainGetlineSplit(benchmark::State& state) {
  const CsvData& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(read_plain(d.file));
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_DamoStandardRead(benchmark::State& state) {
  const CsvData& d = data();
  for (auto _ : state) {
    std::unique_ptr<DamoInput> in(DamoStandardInput(d.file.c_str(), ',', nullptr, 0));
    in->set_error_correction(DamoInput::IGNORE_FIELDS | DamoInput::FILL_FIELDS, nullptr, nullptr);
    long sum = 0;
    VInt num;
    while (in->read_line(&num, 0) >= 0) sum += in->get_num_fields();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

// The three readers in one run, interleaved; each figure is the best of
// its rounds, so that a busy machine disturbs the ratios less.
void BM_DamoCsvRatios(benchmark::State& state) {
  const CsvData& d = data();
  bool python = has_python();
  double damo = 1e9, plain = 1e9, py = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < 7; ++round) {
      damo = std::min(damo, seconds([&] { benchmark::DoNotOptimize(read_damo_csv(d.file)); }));
      plain = std::min(plain, seconds([&] { benchmark::DoNotOptimize(read_plain(d.file)); }));
      if (python && round < 2) py = std::min(py, seconds([&] { benchmark::DoNotOptimize(read_python(d.file)); }));
    }
  }
  state.counters["csv_s"] = damo;
  state.counters["plain_s"] = plain;
  state.counters["csv_per_plain"] = damo / plain;
  if (python) {
    state.counters["python_s"] = py;
    state.counters["csv_per_python"] = damo / py;
  } else {
    state.SetLabel("python3 missing");
  }
}

BENCHMARK(BM_DamoCsvRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainGetlineSplit)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DamoStandardRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DamoCsvRatios)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
