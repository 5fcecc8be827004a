// The multi-table build (master, relation and slave tables joined by the
// build) against a plain build of the same records joined beforehand, on
// the same seven fields: the join should cost at most half again the plain
// build. MULTI_TABLE_BENCH_MASTERS sets the master count (default 200,000;
// 1 to 4 relation rows each, a slave table of a quarter as many rows).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_report.h"

namespace {

const char* const kNames[] = {"MID", "NAME", "STREET", "CITY", "SID", "PHONE", "MAIL"};
const char* const kTypes[] = {
    "BASIC|CHANGING|FULL|ORIGINAL",      "ADVANCED|CHANGING|FULL|ORIGINAL",
    "ADVANCED|CHANGING|FULL|ORIGINAL",   "ADVANCED|OPTIMIZED|FULL|ORIGINAL",
    "ADVANCED|CHANGING|FULL|ORIGINAL",   "ADVANCED|CHANGING|FULL|ORIGINAL",
    "BASIC|CHANGING|NONE|ORIGINAL",
};
constexpr int kFields = 7;

long num_masters() {
  const char* env = getenv("MULTI_TABLE_BENCH_MASTERS");
  long n = env ? atol(env) : 0;
  return n > 0 ? n : 200000;
}

// The three tables and the joined records, written once for the process.
struct Work {
  std::string dir, master, relation, slave, joined;
  long records = 0;
  bool ok = false;

  Work() {
    char tmpl[] = "/tmp/multi_table_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    master = dir + "/master.txt";
    relation = dir + "/relation.txt";
    slave = dir + "/slave.txt";
    joined = dir + "/joined.txt";
    ok = write();
  }
  ~Work() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }

  bool write() {
    const long masters = num_masters(), slaves = masters / 4 + 1;
    FILE* m = fopen(master.c_str(), "w");
    FILE* r = fopen(relation.c_str(), "w");
    FILE* s = fopen(slave.c_str(), "w");
    FILE* j = fopen(joined.c_str(), "w");
    if (!m || !r || !s || !j) return false;
    unsigned x = 12345;
    auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 8) % 100000; };
    std::vector<std::string> phone(slaves), mail(slaves);
    for (long k = 0; k < slaves; ++k) {
      phone[k] = "0" + std::to_string(1000000 + next());
      mail[k] = "user" + std::to_string(k) + "@example.org";
      fprintf(s, "S%ld\t%s\t%s\n", k, phone[k].c_str(), mail[k].c_str());
    }
    // Relation rows written in master order, each master's rows by city:
    // the joined file is then the base's own record order.
    for (long i = 0; i < masters; ++i) {
      std::string name = "Name" + std::to_string(next() % 5000);
      fprintf(m, "M%ld\t%s\n", i, name.c_str());
      int rows = 1 + (int)(i % 4);
      for (int k = 0; k < rows; ++k) {
        long sid = (long)(next() % (unsigned long)slaves);
        std::string street = "Street" + std::to_string(next() % 20000);
        std::string city = "City" + std::to_string(k);
        fprintf(r, "M%ld\t%s\t%s\tS%ld\n", i, street.c_str(), city.c_str(), sid);
        fprintf(j, "M%ld\t%s\t%s\t%s\tS%ld\t%s\t%s\n", i, name.c_str(), street.c_str(),
                city.c_str(), sid, phone[sid].c_str(), mail[sid].c_str());
        ++records;
      }
    }
    return fclose(m) == 0 && fclose(r) == 0 && fclose(s) == 0 && fclose(j) == 0;
  }
};

Work& work() {
  static Work w;
  return w;
}

DastBase* new_base(const std::string& access) {
  DastBase* b = new DastBase(kFields, kNames, nullptr, "bench", access.c_str(), "utf-8", 0, 0,
                             "v1", 0, 0);
  for (int i = 0; i < kFields; ++i)
    b->assign(kNames[i], kTypes[i], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr, -1, ZodReporter::null(), 0);
  return b;
}

void BM_MultiTableBuild(benchmark::State& state) {
  Work& w = work();
  if (!w.ok) return state.SkipWithError("tables not written");
  for (auto _ : state) {
    DastBase* b = new_base(w.dir);
    int rc = b->make_multi_table("MID", 2, w.relation.c_str(), 4, "SID", w.slave.c_str(), 4,
                                 w.master.c_str(), "NONE", (w.dir + "/multi").c_str(), nullptr,
                                 ZodReporter::null());
    b->destroy();
    if (rc != 0) return state.SkipWithError("multi-table build failed");
  }
  state.counters["records/s"] =
      benchmark::Counter((double)w.records, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PlainBuildOfJoinedRecords(benchmark::State& state) {
  Work& w = work();
  if (!w.ok) return state.SkipWithError("tables not written");
  for (auto _ : state) {
    DastBase* b = new_base(w.dir);
    int rc = b->make(w.joined.c_str(), "NONE", nullptr, (w.dir + "/plain").c_str(), nullptr,
                     ZodReporter::null());
    b->destroy();
    if (rc != 0) return state.SkipWithError("plain build failed");
  }
  state.counters["records/s"] =
      benchmark::Counter((double)w.records, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_MultiTableBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBuildOfJoinedRecords)->Unit(benchmark::kMillisecond)->UseRealTime();
