// JSON-lines extraction: 500,000 lines (an identifier, a name, a nested
// address, an array of tags, a number, a flag) extracted into a TAB-separated
// record file of four fields by DamoExtract, and the same selection by jq
// ('[.id, .name, .addr.city, (.tags | join("|"))] | @tsv') in a child
// process. BM_DamoJsonLinesRatio times both in one run and reports
// extract/jq (budget 0.5); without jq it reports only the extraction.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_seconds.h"
#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_input.h"

namespace {

constexpr int kJsonLines = 500000;

struct JsonData {
  std::string dir;
  std::string file;
  std::string out;
};

const JsonData& json_data() {
  static const JsonData d = [] {
    JsonData out;
    char pattern[] = "/tmp/zandrel_damo_json_bench_XXXXXX";
    out.dir = mkdtemp(pattern) ? pattern : "/tmp";
    out.file = out.dir + "/input.jsonl";
    out.out = out.dir + "/out.zd";
    std::ofstream f(out.file, std::ios::binary);
    std::mt19937 rng(4711);
    const char* names[] = {"Anna", "Ann Marie", "Bernd", "Carla", "Dieter", "Eva", "Frank", "Gisela"};
    const char* cities[] = {"Bonn", "K\xC3\xB6ln", "Ulm", "Bad T\xC3\xB6lz", "Kiel"};
    const char* tags[] = {"new", "vip", "b2b", "dormant", "eu"};
    for (int i = 0; i < kJsonLines; ++i) {
      f << "{\"id\": " << (100000000 + i) << ", \"name\": \"" << names[rng() % 8] << "\", \"addr\": {\"street\": \"Hauptstr. "
        << (rng() % 200 + 1) << "\", \"zip\": \"" << (10000 + rng() % 90000) << "\", \"city\": \"" << cities[rng() % 5]
        << "\"}, \"tags\": [";
      int n = (int)(rng() % 3);
      for (int t = 0; t < n; ++t) f << (t ? ", " : "") << '"' << tags[rng() % 5] << '"';
      f << "], \"score\": " << (rng() % 1000) / 10.0 << ", \"active\": " << (rng() % 2 ? "true" : "false") << "}\n";
    }
    static std::string to_remove;
    to_remove = out.dir;
    std::atexit([] { std::system(("rm -rf '" + to_remove + "'").c_str()); });
    return out;
  }();
  return d;
}

void extract_json_lines(const JsonData& d) {
  const char* paths[] = {"id", "name", "addr.city", "tags"};
  DamoExtract job(4, 0, d.out.c_str(), 4, 0);
  job.json_lines(d.file.c_str(), 0, paths, 4);
  for (int i = 0; i < 4; ++i) {
    DamoField* f = new DamoField(paths[i]);
    f->set_source(i);
    job.add_field(f);
  }
  job.extract(DamoInput::FILL_FIELDS, "", 0, nullptr, nullptr, nullptr, 0, 1);
}

bool has_jq() { return std::system("jq --version >/dev/null 2>&1") == 0; }

int run_jq(const JsonData& d) {
  std::string cmd = "jq -r '[.id, .name, .addr.city, (.tags | join(\"|\"))] | @tsv' '" + d.file + "' > '" + d.dir +
                    "/jq.out'";
  return std::system(cmd.c_str());
}

using bench_time::seconds;

void BM_DamoJsonLinesExtract(benchmark::State& state) {
  const JsonData& d = json_data();
  for (auto _ : state) extract_json_lines(d);
  state.SetItemsProcessed(state.iterations() * kJsonLines);
}

// Both in one run; each figure is the best of its rounds.
void BM_DamoJsonLinesRatio(benchmark::State& state) {
  const JsonData& d = json_data();
  bool jq = has_jq();
  double damo = 1e9, other = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      damo = std::min(damo, seconds([&] { extract_json_lines(d); }));
      if (jq) other = std::min(other, seconds([&] { benchmark::DoNotOptimize(run_jq(d)); }));
    }
  }
  state.counters["extract_s"] = damo;
  if (jq) {
    state.counters["jq_s"] = other;
    state.counters["extract_per_jq"] = damo / other;
  } else {
    state.SetLabel("jq missing");
  }
}

BENCHMARK(BM_DamoJsonLinesExtract)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DamoJsonLinesRatio)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
