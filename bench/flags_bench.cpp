// FLAGS fields of FLAGS_BENCH_RECORDS records (1,000,000 by default) with 20
// or 200 labels of 8 values each; a record carries 2 to 6 labels, mostly of
// one group of 5 correlated labels. Each benchmark times our method and its
// peers in one run on the same work and reports the ratios as counters
// (ours / peer; lower is better for us):
//   BM_FlagsFacets/labels/context   facet counts of every flag over a context
//                                   of 10% or 100% of the records: ours is the
//                                   method's count worker over the context's
//                                   entry counts; `plain` walks each context
//                                   record's vector of flag ids; `roaring`
//                                   (CRoaring, one bitmap per flag) takes the
//                                   and-cardinality of each flag with the
//                                   context's bitmap. `read_all` only reads
//                                   every listed entry of every combination
//                                   once, the least a walk of flags ->
//                                   combinations -> entries over a context
//                                   that is not every record must do
//                                   (`read_all_ratio`: against `plain`).
//   BM_FlagsCross/labels/context    cross counts of two facet selections (one
//                                   value of each of two labels): ours is the
//                                   cross count worker; `plain` tests each
//                                   context record; `roaring` intersects each
//                                   flag of one label with the context and the
//                                   other label's selection.
//   BM_FlagsExactFilter/labels      an EXACT recall of two flags (records that
//                                   hold both and carry no further label):
//                                   `plain` scans the flag vectors, `roaring`
//                                   intersects both flags' bitmaps with the
//                                   bitmap of records of at most two labels.
//   BM_FlagsApprox/labels           APPROX recall of three labels scored by
//                                   the default model; `plain` scores every
//                                   record.
//   BM_FlagsOptimizer/labels        build time at BALANCED minus that without
//                                   optimisation, 20,000 records over 200,
//                                   800 or 1,500 labels (`optimizer_s`).
//   BM_FlagsInstant                 100,000 records added to a method built
//                                   from 10,000 (`adds_per_s`).
// Counts are timed after one untimed count of the same kind, which makes
// the caches a domain makes on first use and keeps.
// Fields are made and built once per process (`gen_s`, `build_s`; their
// shape as `domains`, `combinations` and `listed` entries; `same_domain`
// tells whether the two cross-count labels share a domain). Without CRoaring
// the `roaring` counters are left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#ifdef ZANDREL_HAVE_ROARING
#include <roaring/roaring.h>
#endif

#include "bench/bench_pooling.h"
#include "bench/bench_words.h"
#include "kernel/dast/dast_count_worker.h"
#include "kernel/dime/dime_flags_method.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kValues = 8;        // values per label
constexpr int kGroup = 5;         // labels per correlated group
constexpr int kQueries = 20;

// Iterations of the count and filter benchmarks (FLAGS_BENCH_ITERATIONS, 3
// by default): more of them for a profile.
int iterations() {
  const char* env = getenv("FLAGS_BENCH_ITERATIONS");
  const int v = env ? atoi(env) : 0;
  return v > 0 ? v : 3;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int num_records() {
  static const int n = [] {
    const char* env = getenv("FLAGS_BENCH_RECORDS");
    const int v = env ? atoi(env) : 0;
    return v > 0 ? v : 1000000;
  }();
  return n;
}

// Lines for the build, straight from vectors.
class LinesReader : public TeraReader {
public:
  LinesReader(const std::vector<std::string>& t, Large first) : texts(t), firstId(first) {}
  int get_line(const char** string, Large* info, VInt* line_num) override {
    if (pos >= texts.size()) return 0;
    *string = texts[pos].c_str();
    *info = firstId + (Large)pos;
    *line_num = (VInt)pos;
    ++pos;
    return 1;
  }
  int rewind() override {
    pos = 0;
    return 0;
  }
  VInt get_estimate() override { return (VInt)texts.size(); }

private:
  const std::vector<std::string>& texts;
  Large firstId;
  size_t pos = 0;
};

// Records as texts and as flag-id vectors (flag = label * kValues + value,
// ascending per record), stored flat.
struct Records {
  std::vector<std::string> texts;
  std::vector<uint32_t> offsets{0};  // record r: flags[offsets[r] .. offsets[r + 1])
  std::vector<uint32_t> flags;
  std::vector<uint8_t> lengths;      // labels per record
};

void draw(int labels, int num, unsigned seed, Records* out) {
  std::mt19937 rng(seed);
  const int groups = labels / kGroup;
  std::vector<uint32_t> mine;
  for (int r = 0; r < num; ++r) {
    const int g = (int)(rng() % (unsigned)groups), other = (int)(rng() % (unsigned)groups);
    const int n = 2 + (int)(rng() % 5);
    mine.clear();
    for (int k = 0; k < n; ++k) {
      const int label = (k == n - 1 && n > 3 ? other : g) * kGroup + (int)(rng() % kGroup);
      bool seen = false;
      for (uint32_t f : mine) seen = seen || (int)f / kValues == label;
      if (seen) continue;
      // Skewed values: the smaller of two draws.
      const int v = (int)std::min(rng() % kValues, rng() % kValues);
      mine.push_back((uint32_t)(label * kValues + v));
    }
    std::sort(mine.begin(), mine.end());
    std::string text;
    for (uint32_t f : mine) {
      text += text.empty() ? "" : "&";
      text += "l" + std::to_string(f / kValues) + "=v" + std::to_string(f % kValues);
    }
    out->texts.push_back(std::move(text));
    out->flags.insert(out->flags.end(), mine.begin(), mine.end());
    out->offsets.push_back((uint32_t)out->flags.size());
    out->lengths.push_back((uint8_t)mine.size());
  }
}

std::unique_ptr<DimeFlagsMethod> build(const std::vector<std::string>& texts, const char* level, Large first) {
  auto m = std::make_unique<DimeFlagsMethod>();
  const std::string opts = std::string("-optimization ") + level;
  if (m->configure_build_options(opts.c_str(), nullptr) < 0) return nullptr;
  if (m->configure_recall_options("") < 0) return nullptr;
  LinesReader reader(texts, first);
  if (m->make(&reader, 0, ZodReporter::null(), nullptr) < 0) return nullptr;
  return m;
}

std::string flag_text(uint32_t f) { return "l" + std::to_string(f / kValues) + "=v" + std::to_string(f % kValues); }

#ifdef ZANDREL_HAVE_ROARING
struct Bitmaps {
  std::vector<roaring_bitmap_t*> flags;
  roaring_bitmap_t* shortRecords = nullptr;  // records of at most two labels
  roaring_bitmap_t* contexts[2] = {};
};
#else
struct Bitmaps {};
#endif

// One field: records, contexts (10% and 100%), the built method, bitmaps.
struct Field {
  int labels = 0;
  Records recs;
  std::vector<uint32_t> contexts[2];  // record indices, ascending
  std::unique_ptr<DimeFlagsMethod> method;
  Bitmaps bitmaps;
  double genSeconds = 0, buildSeconds = 0;
};

Field& field(int labels) {
  static std::map<int, Field> fields;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  Field& f = fields[labels];
  if (f.labels != 0) return f;
  f.labels = labels;
  auto start = Clock::now();
  draw(labels, num_records(), (unsigned)labels, &f.recs);
  std::mt19937 rng(99);
  for (uint32_t r = 0; r < (uint32_t)num_records(); ++r) {
    if (rng() % 10 == 0) f.contexts[0].push_back(r);
    f.contexts[1].push_back(r);
  }
#ifdef ZANDREL_HAVE_ROARING
  const int nflags = labels * kValues;
  f.bitmaps.flags.resize((size_t)nflags);
  for (auto& b : f.bitmaps.flags) b = roaring_bitmap_create();
  f.bitmaps.shortRecords = roaring_bitmap_create();
  for (uint32_t r = 0; r < (uint32_t)num_records(); ++r) {
    for (uint32_t i = f.recs.offsets[r]; i < f.recs.offsets[r + 1]; ++i)
      roaring_bitmap_add(f.bitmaps.flags[f.recs.flags[i]], r);
    if (f.recs.lengths[r] <= 2) roaring_bitmap_add(f.bitmaps.shortRecords, r);
  }
  for (auto& b : f.bitmaps.flags) roaring_bitmap_run_optimize(b);
  for (int c = 0; c < 2; ++c) {
    f.bitmaps.contexts[c] = roaring_bitmap_of_ptr(f.contexts[c].size(), f.contexts[c].data());
    roaring_bitmap_run_optimize(f.bitmaps.contexts[c]);
  }
#endif
  f.genSeconds = seconds_since(start);
  start = Clock::now();
  f.method = build(f.recs.texts, "BALANCED", 1);  // record r is entry r + 1
  f.buildSeconds = seconds_since(start);
  return f;
}

// The entry counts of a context, as the base counts them before the method.
FullCountWorker* primary(const Field& f, int context) {
  auto* w = new DenseAddCountWorker(nullptr);
  w->init(num_records() + 1);
  w->enable(0, (Large)num_records() + 1);
  for (uint32_t r : f.contexts[context]) w->count(-1, (Large)r + 1, 1);
  return w;
}

// Our counts through a method worker; the sum of all flag counts.
double method_counts(Field& f, const char* query, DastOptions::Call mode, int context, double* secs) {
  std::unique_ptr<MethodCountWorker> w(f.method->create_method_count_worker(query, mode, false));
  w->set_primary_worker(primary(f, context));
  const auto start = Clock::now();
  w->count_items();
  *secs += seconds_since(start);
  double sum = 0;
  for (int id = 1; id <= f.method->numFlags; ++id) sum += std::max(0, w->get_count(id));
  return sum;
}

// The domain holding a flag, or -1.
int flag_domain(const Field& f, uint32_t flag) {
  const Large* ids = nullptr;
  const int n = f.method->get_flag_index(flag_text(flag).c_str(), &ids);
  return n > 0 ? f.method->find_domain((int)ids[0]) : -1;
}

void report(benchmark::State& state, const Field& f, double ours, double plain, double roaring) {
  const double n = (double)state.iterations();
  state.counters["records"] = num_records();
  state.counters["gen_s"] = f.genSeconds;
  state.counters["build_s"] = f.buildSeconds;
  state.counters["domains"] = f.method->numDomains;
  double listed = 0, combinations = 0;
  for (int d = 0; d < f.method->numDomains; ++d) {
    const FlagsDomain* dom = f.method->flagDomains[d];
    combinations += dom->numEntry;
    if (dom->infoHandle != nullptr) listed += (double)dom->infoHandle->totalValues;
  }
  state.counters["combinations"] = combinations;
  state.counters["listed"] = listed;
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["plain_ms"] = plain / n * 1e3;
  state.counters["plain_ratio"] = ours / plain;
  if (roaring > 0) {
    state.counters["roaring_ms"] = roaring / n * 1e3;
    state.counters["roaring_ratio"] = ours / roaring;
  }
}

using bench_pooling::Pooling;

void BM_FlagsFacets(benchmark::State& state) {
  Field& f = field((int)state.range(0));
  const int context = state.range(1) == 100 ? 1 : 0;
  if (!f.method) {
    state.SkipWithError("the build failed");
    return;
  }
  Pooling pools;
  double ours = 0, plain = 0, roaring = 0, read_all = 0, sum_ours = 0, sum_plain = 0;
  const size_t nflags = (size_t)f.labels * kValues;
  double warm = 0;
  method_counts(f, nullptr, DastOptions::EMPTY, context, &warm);
  for (auto _ : state) {
    sum_ours = method_counts(f, nullptr, DastOptions::EMPTY, context, &ours);
    auto start = Clock::now();
    Large listed_sum = 0;
    for (int d = 0; d < f.method->numDomains; ++d) {
      const FlagsDomain* dom = f.method->flagDomains[d];
      for (Large c = 0; dom->infoHandle != nullptr && c < (Large)dom->numEntry; ++c) {
        const Large* ids = nullptr;
        const Large n = dom->infoHandle->get_array(c, &ids);
        for (Large k = 0; k < n; ++k) listed_sum += ids[k];
      }
    }
    benchmark::DoNotOptimize(listed_sum);
    read_all += seconds_since(start);
    start = Clock::now();
    std::vector<int> counts(nflags, 0);
    for (uint32_t r : f.contexts[context])
      for (uint32_t i = f.recs.offsets[r]; i < f.recs.offsets[r + 1]; ++i) ++counts[f.recs.flags[i]];
    plain += seconds_since(start);
    sum_plain = 0;
    for (int c : counts) sum_plain += c;
#ifdef ZANDREL_HAVE_ROARING
    start = Clock::now();
    uint64_t total = 0;
    for (size_t fl = 0; fl < nflags; ++fl)
      total += roaring_bitmap_and_cardinality(f.bitmaps.flags[fl], f.bitmaps.contexts[context]);
    roaring += seconds_since(start);
    benchmark::DoNotOptimize(total);
#endif
  }
  report(state, f, ours, plain, roaring);
  state.counters["agree"] = sum_ours == sum_plain;
  state.counters["read_all_ms"] = read_all / (double)state.iterations() * 1e3;
  state.counters["read_all_ratio"] = read_all / plain;
}
BENCHMARK(BM_FlagsFacets)->ArgNames({"labels", "context"})->ArgsProduct({{20, 200}, {10, 100}})->Iterations(iterations())->Unit(benchmark::kMillisecond);

void BM_FlagsCross(benchmark::State& state) {
  Field& f = field((int)state.range(0));
  const int context = state.range(1) == 100 ? 1 : 0;
  if (!f.method) {
    state.SkipWithError("the build failed");
    return;
  }
  // Two labels of one group, value 0 of each selected.
  const uint32_t la = 0, lb = 1, sa = la * kValues, sb = lb * kValues;
  const std::string query = flag_text(sa) + "&" + flag_text(sb);
  Pooling pools;
  double ours = 0, plain = 0, roaring = 0, sum_ours = 0, sum_plain = 0;
  double warm = 0;
  method_counts(f, query.c_str(), DastOptions::DETECT0, context, &warm);
  for (auto _ : state) {
    sum_ours = method_counts(f, query.c_str(), DastOptions::DETECT0, context, &ours);
    auto start = Clock::now();
    std::vector<int> counts((size_t)f.labels * kValues, 0);
    for (uint32_t r : f.contexts[context]) {
      int ha = -1, hb = -1;  // the record's flag of each label
      for (uint32_t i = f.recs.offsets[r]; i < f.recs.offsets[r + 1]; ++i) {
        const uint32_t fl = f.recs.flags[i];
        if (fl / kValues == la) ha = (int)fl;
        if (fl / kValues == lb) hb = (int)fl;
      }
      const bool oka = ha == (int)sa, okb = hb == (int)sb;
      if (okb && ha >= 0) ++counts[(size_t)ha];
      if (oka && hb >= 0) ++counts[(size_t)hb];
    }
    plain += seconds_since(start);
    sum_plain = 0;
    for (int c : counts) sum_plain += c;
#ifdef ZANDREL_HAVE_ROARING
    start = Clock::now();
    roaring_bitmap_t* with_a = roaring_bitmap_and(f.bitmaps.contexts[context], f.bitmaps.flags[sa]);
    roaring_bitmap_t* with_b = roaring_bitmap_and(f.bitmaps.contexts[context], f.bitmaps.flags[sb]);
    uint64_t total = 0;
    for (uint32_t v = 0; v < kValues; ++v) {
      total += roaring_bitmap_and_cardinality(f.bitmaps.flags[la * kValues + v], with_b);
      total += roaring_bitmap_and_cardinality(f.bitmaps.flags[lb * kValues + v], with_a);
    }
    roaring_bitmap_free(with_a);
    roaring_bitmap_free(with_b);
    roaring += seconds_since(start);
    benchmark::DoNotOptimize(total);
#endif
  }
  report(state, f, ours, plain, roaring);
  state.counters["agree"] = sum_ours == sum_plain;
  state.counters["same_domain"] = flag_domain(f, sa) == flag_domain(f, sb);
}
BENCHMARK(BM_FlagsCross)->ArgNames({"labels", "context"})->ArgsProduct({{20, 200}, {10, 100}})->Iterations(iterations())->Unit(benchmark::kMillisecond);

// The record ids of a recall.
size_t recall_hits(DimeFlagsMethod* m, const std::string& query, DastOptions::Call mode) {
  TeraScanGraph* g = m->lookup(query.c_str(), mode, ZodReporter::null());
  if (g == nullptr) return 0;
  size_t n = 0;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand)
          n += c->is_inline() ? 1 : (size_t)std::max(0, c->entryNumber);
    }
  g->unref();
  return n;
}

// Query flags of two or three labels of one group, deterministic.
std::vector<std::vector<uint32_t>> query_flags(const Field& f, int labels_per_query) {
  std::mt19937 rng(7);
  std::vector<std::vector<uint32_t>> out;
  for (int q = 0; q < kQueries; ++q) {
    const int g = (int)(rng() % (unsigned)(f.labels / kGroup));
    std::vector<uint32_t> flags;
    for (int k = 0; k < labels_per_query; ++k)
      flags.push_back((uint32_t)((g * kGroup + k) * kValues + (int)(rng() % 3)));
    out.push_back(flags);
  }
  return out;
}

std::string query_text(const std::vector<uint32_t>& flags) {
  std::string out;
  for (uint32_t fl : flags) out += (out.empty() ? "" : "&") + flag_text(fl);
  return out;
}

void BM_FlagsExactFilter(benchmark::State& state) {
  Field& f = field((int)state.range(0));
  if (!f.method) {
    state.SkipWithError("the build failed");
    return;
  }
  const auto queries = query_flags(f, 2);
  Pooling pools;
  double ours = 0, plain = 0, roaring = 0;
  size_t hits_ours = 0, hits_plain = 0;
  for (auto _ : state) {
    hits_ours = hits_plain = 0;
    auto start = Clock::now();
    for (const auto& q : queries) hits_ours += recall_hits(f.method.get(), query_text(q), DastOptions::EXACT);
    ours += seconds_since(start);
    start = Clock::now();
    for (const auto& q : queries)
      for (uint32_t r = 0; r < (uint32_t)num_records(); ++r) {
        if (f.recs.lengths[r] > 2) continue;
        int found = 0;
        for (uint32_t i = f.recs.offsets[r]; i < f.recs.offsets[r + 1]; ++i)
          found += f.recs.flags[i] == q[0] || f.recs.flags[i] == q[1];
        hits_plain += found == 2;
      }
    plain += seconds_since(start);
#ifdef ZANDREL_HAVE_ROARING
    start = Clock::now();
    uint64_t total = 0;
    for (const auto& q : queries) {
      roaring_bitmap_t* both = roaring_bitmap_and(f.bitmaps.flags[q[0]], f.bitmaps.flags[q[1]]);
      roaring_bitmap_and_inplace(both, f.bitmaps.shortRecords);
      total += roaring_bitmap_get_cardinality(both);
      roaring_bitmap_free(both);
    }
    roaring += seconds_since(start);
    benchmark::DoNotOptimize(total);
#endif
  }
  report(state, f, ours, plain, roaring);
  state.counters["hits"] = (double)hits_ours / kQueries;
  state.counters["agree"] = hits_ours == hits_plain;
}
BENCHMARK(BM_FlagsExactFilter)->ArgName("labels")->Arg(20)->Arg(200)->Iterations(iterations())->Unit(benchmark::kMillisecond);

void BM_FlagsApprox(benchmark::State& state) {
  Field& f = field((int)state.range(0));
  if (!f.method) {
    state.SkipWithError("the build failed");
    return;
  }
  const auto queries = query_flags(f, 3);
  const int min_value = f.method->recallOpts.get_min_value(DastOptions::APPROX);
  TeraEval::Eval* model = TeraEval::get_model_func(f.method->recallOpts.get_eval_model(DastOptions::APPROX), 0);
  Pooling pools;
  double ours = 0, plain = 0;
  size_t hits_ours = 0, hits_plain = 0;
  for (auto _ : state) {
    hits_ours = hits_plain = 0;
    auto start = Clock::now();
    for (const auto& q : queries) hits_ours += recall_hits(f.method.get(), query_text(q), DastOptions::APPROX);
    ours += seconds_since(start);
    start = Clock::now();
    for (const auto& q : queries)
      for (uint32_t r = 0; r < (uint32_t)num_records(); ++r) {
        int matched = 0;
        for (uint32_t i = f.recs.offsets[r]; i < f.recs.offsets[r + 1]; ++i)
          matched += f.recs.flags[i] == q[0] || f.recs.flags[i] == q[1] || f.recs.flags[i] == q[2];
        hits_plain += matched > 0 && model(3, matched, f.recs.lengths[r]) >= min_value;
      }
    plain += seconds_since(start);
  }
  report(state, f, ours, plain, 0);
  state.counters["hits"] = (double)hits_ours / kQueries;
  state.counters["plain_hits"] = (double)hits_plain / kQueries;
}
BENCHMARK(BM_FlagsApprox)->ArgName("labels")->Arg(20)->Arg(200)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FlagsOptimizer(benchmark::State& state) {
  const int labels = (int)state.range(0);
  Records recs;
  draw(labels, 20000, 5, &recs);
  double with = 0, without = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto plain = build(recs.texts, "NOT_AT_ALL", 1);
    without += seconds_since(start);
    start = Clock::now();
    auto optimized = build(recs.texts, "BALANCED", 1);
    with += seconds_since(start);
    if (!plain || !optimized) {
      state.SkipWithError("the build failed");
      return;
    }
    state.counters["domains"] = optimized->numDomains;
  }
  const double n = (double)state.iterations();
  state.counters["optimizer_s"] = (with - without) / n;
  state.counters["build_s"] = with / n;
}
BENCHMARK(BM_FlagsOptimizer)->ArgName("labels")->Arg(200)->Arg(800)->Arg(1500)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FlagsInstant(benchmark::State& state) {
  constexpr int kBuilt = 10000, kAdded = 100000;
  Records built, added;
  draw(20, kBuilt, 11, &built);
  draw(20, kAdded, 12, &added);
  double secs = 0;
  for (auto _ : state) {
    bench_words::MapDir dir;
    auto m = build(built.texts, "BALANCED", 1);
    auto mem = std::make_unique<ZodFileMapMem>(dir.next().c_str(), 1u << 12);
    const Large first = kBuilt + 1;
    if (m == nullptr || m->instant_extend(mem.get(), first, DimeFlagsMethod::BASIC_FEATURES) < 0) {
      state.SkipWithError("the build failed");
      return;
    }
    if (m->instant_ext_create() < 0 || mem->commit() < 0 || m->set_instant_enabled(true) < 0) {
      state.SkipWithError("no extension");
      return;
    }
    const auto start = Clock::now();
    for (size_t i = 0; i < added.texts.size(); ++i)
      m->add_instant_item(first + (Large)i, added.texts[i].c_str(), ZodReporter::null());
    secs += seconds_since(start);
  }
  state.counters["adds_per_s"] = (double)kAdded * (double)state.iterations() / secs;
}
BENCHMARK(BM_FlagsInstant)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
