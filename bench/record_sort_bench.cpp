// The multi-key record sort of a base (city ascending, then first name
// descending) over 1,000,000 records of generated persons, against
// std::sort with a plain comparator over the same two keys taken out
// beforehand, and against std::sort through the base's own comparators
// (the sort algorithm alone). Each round sorts the same shuffled ids.
// RECORD_SORT_BENCH_RECORDS sets the record count for quick runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_record_sort.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_search.h"

namespace {

constexpr int kFields = 6;  // FIRST .. CITY
constexpr int kFirst = 0;
constexpr int kCity = 5;
const char* const kTypes[kFields] = {
    "ADVANCED|CHANGING|FULL|ORIGINAL",  "ADVANCED|CHANGING|PARTIAL|ORIGINAL",
    "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "BASIC|CHANGING|FULL|ORIGINAL",
    "ADVANCED|OPTIMIZED|FULL|NUMERIC",  "ADVANCED|OPTIMIZED|FULL|ORIGINAL"};
const int kKeyFields[2] = {kCity, kFirst};
const int kKeyModes[2] = {0, 1};

size_t num_records() {
  const char* env = getenv("RECORD_SORT_BENCH_RECORDS");
  long n = env ? atol(env) : 0;
  return n > 0 ? (size_t)n : 1000000;
}

// The built base, the shuffled ids and the two keys of every record.
struct Work {
  std::string dir;
  DastBase* base = nullptr;
  std::vector<Large> ids;
  std::vector<Large> city_key, first_key;

  Work() {
    char tmpl[] = "/tmp/record_sort_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    std::string source = dir + "/persons.txt";
    size_t n = num_records();
    if (!dast_test::write_person_file(source, n, 42, kFields)) return;
    DastBase* b = new DastBase(kFields, dast_test::kPersonFieldNames, nullptr, "unset",
                               dir.c_str(), "utf-8", 0, 0, "bench", 0, 0);
    for (int i = 0; i < kFields; ++i)
      b->assign(dast_test::kPersonFieldNames[i], kTypes[i], 30, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0);
    if (b->make(source.c_str(), "FULL", nullptr, nullptr, nullptr, ZodReporter::null()) != 0) {
      b->destroy();
      return;
    }
    base = b;
    Large records = (Large)b->get_num_records();
    city_key.resize(records);
    first_key.resize(records);
    for (Large r = 1; r < records; ++r) {
      ids.push_back(r);
      city_key[r] = key_of(kCity, r);
      first_key[r] = key_of(kFirst, r);
    }
    std::mt19937 rng(7);
    std::shuffle(ids.begin(), ids.end(), rng);
  }
  ~Work() {
    if (base) base->destroy();
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }

  Large key_of(int field, Large r) const {
    Huge k = base->get_base_field(field)->get_lexicographic_sort_key(r, nullptr, nullptr, nullptr,
                                                                     nullptr);
    return k < 0 || k >= 0xFFFFFFFFll ? 0xFFFFFFFFu : (Large)k;
  }
};

Work& work() {
  static Work w;
  return w;
}

bool ready(benchmark::State& state) {
  if (work().base != nullptr) return true;
  state.SkipWithError("base not built");
  return false;
}

// The base's sort: comparators made for the records, then its quicksort.
void BM_SortRecordsTwoKeys(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  std::vector<Large> ids;
  for (auto _ : state) {
    state.PauseTiming();
    ids = w.ids;
    state.ResumeTiming();
    int rc = w.base->sort_records(2, kKeyFields, kKeyModes, ids.data(), (Large)ids.size(), nullptr,
                                  ZodReporter::null());
    if (rc != 0) state.SkipWithError("sort_records failed");
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)w.ids.size());
}

// The reference: std::sort over keys taken out beforehand.
void BM_StdSortPlainComparator(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  const Large* city = w.city_key.data();
  const Large* first = w.first_key.data();
  std::vector<Large> ids;
  for (auto _ : state) {
    state.PauseTiming();
    ids = w.ids;
    state.ResumeTiming();
    std::sort(ids.begin(), ids.end(), [city, first](Large a, Large b) {
      if (city[a] != city[b]) return city[a] < city[b];
      return first[a] > first[b];
    });
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)w.ids.size());
}

// std::sort through the base's own comparator chain: the two sort
// algorithms on equal terms.
void BM_StdSortBaseComparators(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  std::vector<Large> ids;
  for (auto _ : state) {
    state.PauseTiming();
    ids = w.ids;
    state.ResumeTiming();
    ZodAttach at;
    ZodCompareFunction* chain[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
      chain[k] = w.base->get_field(kKeyFields[k])
                     ->get_compare_function(ids.data(), (int)ids.size(), &at, 0, nullptr, nullptr,
                                            ZodReporter::null());
      if (kKeyModes[k] & 1) chain[k] = new (&at) ZodReverseCompare(chain[k]);
    }
    std::sort(ids.begin(), ids.end(),
              [&chain](Large a, Large b) { return record_cmp_func(a, b, chain) < 0; });
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)w.ids.size());
}

}  // namespace

BENCHMARK(BM_SortRecordsTwoKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortPlainComparator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortBaseComparators)->Unit(benchmark::kMillisecond);
