// Nearest-colour recall of the COLOR method on COLOR_BENCH_RECORDS records
// (20,000 by default; the figures that matter are taken at 1,000,000), each
// benchmark timing both sides in one run on the same queries:
//   BM_ColorRecall/uniform    colours drawn uniformly from the RGB cube;
//   BM_ColorRecall/clustered  colours around 50 centres, many duplicates;
// against a plain scan that scores every record's stored colour by the
// colour distance and keeps what a result with the same limits keeps
// (`scan_ratio`: ours / scan; lower is better for us). `agree` is the share
// of queries with equal record sets; a group of perfect hits beyond the
// result's biggest-group limit keeps a share that depends on the order of
// adding, so there the two sides agree when they keep as many (`capped`:
// the share of such queries).
//   BM_ColorInstant           10,000 instant records appended to a method
//                             built from 1,000: `appends_per_s`, and
//                             `ext_us_per_10k`, the recall time the 10,000
//                             instant items add to one recall.
// Default options: the HSV cone, APPROX (half distance 32, hit circle 10),
// minimum 190, 250 candidates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_words.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_color_method.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"

namespace {

using Clock = std::chrono::steady_clock;
typedef std::vector<Large> Ids;
typedef std::vector<std::pair<std::string, Large>> Lines;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

size_t num_records() {
  static const size_t n = [] {
    const char* env = getenv("COLOR_BENCH_RECORDS");
    const long v = env ? atol(env) : 0;
    return v > 1000 ? (size_t)v : (size_t)20000;
  }();
  return n;
}

constexpr int kQueries = 40;
constexpr int kInstantItems = 10000;
constexpr int kInstantBuilt = 1000;

std::string hex(int r, int g, int b) {
  char t[16];
  snprintf(t, sizeof t, "#%02x%02x%02x", r & 255, g & 255, b & 255);
  return t;
}

std::vector<std::string> draw(bool clustered, size_t n, std::mt19937& rng) {
  std::vector<int> centres;
  for (int c = 0; c < 50; ++c) centres.push_back((int)(rng() & 0xFFFFFF));
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (!clustered) {
      out.push_back(hex((int)rng(), (int)rng(), (int)rng()));
      continue;
    }
    const int c = centres[rng() % centres.size()];
    auto jitter = [&](int v) { return std::clamp(v + (int)(rng() % 25) - 12, 0, 255); };
    out.push_back(hex(jitter(c >> 16), jitter((c >> 8) & 255), jitter(c & 255)));
  }
  return out;
}

class LinesReader : public TeraReader {
public:
  explicit LinesReader(const std::vector<std::string>& texts) : data(texts) {}
  int get_line(const char** string, Large* info, VInt* line_num) override {
    if (pos >= data.size()) return 0;
    *string = data[pos].c_str();
    *info = (Large)(pos + 1);
    *line_num = (VInt)pos++;
    return 1;
  }
  int rewind() override {
    pos = 0;
    return 0;
  }
  VInt get_estimate() override { return (VInt)data.size(); }

private:
  const std::vector<std::string>& data;
  size_t pos = 0;
};

std::unique_ptr<DimeColorMethod> build(const std::vector<std::string>& texts) {
  auto m = std::make_unique<DimeColorMethod>();
  if (m->configure_build_options("", nullptr) < 0 || m->configure_recall_options("") < 0) return nullptr;
  LinesReader reader(texts);
  if (m->make(&reader, 0, ZodReporter::null(), nullptr) < 0) return nullptr;
  return m;
}

struct Column {
  std::vector<std::string> texts;
  std::vector<Large> colors;  // record i + 1's colour in the cone
  std::vector<std::string> queries;
  std::unique_ptr<DimeColorMethod> method;
  double buildSeconds = 0;
};

Column& column(bool clustered) {
  static Column columns[2];
  Column& c = columns[clustered];
  if (c.method) return c;
  std::mt19937 rng(clustered ? 11 : 7);
  c.texts = draw(clustered, num_records(), rng);
  const auto start = Clock::now();
  c.method = build(c.texts);
  c.buildSeconds = seconds_since(start);
  for (const std::string& t : c.texts) {
    DimeColor col;
    col.res_colorname(t.c_str(), nullptr, COLOR_HSV);
    c.colors.push_back(col.get_color());
  }
  for (int q = 0; q < kQueries; ++q)
    c.queries.push_back(q % 2 ? c.texts[rng() % c.texts.size()] : hex((int)rng(), (int)rng(), (int)rng()));
  return c;
}

Ids ids_of(const TeraResult* r) {
  Ids out;
  for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->has_values() ? c->get(&ids) : 0;
      for (int i = 0; i < n; ++i) out.push_back(ids[i]);
    }
  return out;
}

Ids recall_ids(DimeColorMethod* m, const std::string& q) {
  TeraScanGraph* g = m->lookup(q.c_str(), DastOptions::APPROX, ZodReporter::null());
  if (g == nullptr) return {};
  Ids out = ids_of(g->get_node(0)->get_first_edge()->get_result());
  g->unref();
  return out;
}

// Every record's colour scored against the query; a result with the
// method's limits keeps what it keeps.
Ids scan_ids(const Column& c, const std::string& q) {
  const DimeColorRecallOptions& o = c.method->recallOpts;
  DimeColor qc;
  qc.res_colorname(q.c_str(), nullptr, COLOR_HSV);
  const double sigma = DimeColor::sigma_of(o.get_half_dist(DastOptions::APPROX));
  const int hit = o.get_hit_circle(DastOptions::APPROX);
  TeraResult r(q.c_str(), o.get_min_value(), o.get_num_cands(), o.get_max_dist(), nullptr);
  for (size_t i = 0; i < c.colors.size(); ++i) {
    const int quality = DimeColor::quality(c.colors[i], qc.get_color(), o.get_lum_weight(), COLOR_HSV, sigma, hit);
    if (quality > 0 && r.accept(quality)) r.add(quality, new TeraCand((Large)(i + 1), c.texts[i].c_str()));
  }
  return ids_of(&r);
}

void BM_ColorRecall(benchmark::State& state) {
  Column& c = column(state.range(0) != 0);
  if (!c.method) {
    state.SkipWithError("build failed");
    return;
  }
  const size_t nq = c.queries.size();
  double ours = 0, scan = 0;
  size_t agree = 0, hits = 0, capped = 0;
  for (auto _ : state) {
    std::vector<Ids> mine(nq), want(nq);
    auto start = Clock::now();
    for (size_t q = 0; q < nq; ++q) mine[q] = recall_ids(c.method.get(), c.queries[q]);
    ours += seconds_since(start);
    start = Clock::now();
    for (size_t q = 0; q < nq; ++q) want[q] = scan_ids(c, c.queries[q]);
    scan += seconds_since(start);
    agree = hits = capped = 0;
    for (size_t q = 0; q < nq; ++q) {
      std::sort(mine[q].begin(), mine[q].end());
      std::sort(want[q].begin(), want[q].end());
      const bool cap = want[q].size() > (size_t)TeraResult::DEFAULT_BIGGEST_GROUP;
      capped += cap;
      agree += cap ? mine[q].size() == want[q].size() : mine[q] == want[q];
      hits += want[q].size();
    }
  }
  const double n = (double)state.iterations() * (double)nq;
  state.counters["records"] = (double)c.texts.size();
  state.counters["build_s"] = c.buildSeconds;
  state.counters["hits"] = (double)hits / (double)nq;
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["scan_us"] = scan / n * 1e6;
  state.counters["scan_ratio"] = ours / scan;
  state.counters["agree"] = (double)agree / (double)nq;
  state.counters["capped"] = (double)capped / (double)nq;
}
BENCHMARK(BM_ColorRecall)->ArgName("clustered")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ColorInstant(benchmark::State& state) {
  std::mt19937 rng(77);
  const std::vector<std::string> built = draw(false, kInstantBuilt, rng);
  const std::vector<std::string> added = draw(false, kInstantItems, rng);
  Column& c = column(false);
  double append_s = 0, with_s = 0, without_s = 0;
  for (auto _ : state) {
    bench_words::MapDir dir;
    auto method = build(built);
    auto mem = std::make_unique<ZodFileMapMem>(dir.next().c_str(), 1u << 12);
    const Large first = (Large)built.size() + 1;
    if (!method || method->instant_extend(mem.get(), first, FIELD_INDEXED) < 0) {
      state.SkipWithError("no extension");
      return;
    }
    if (method->instant_ext_create() < 0 || mem->commit() < 0 || method->set_instant_enabled(true) < 0) {
      state.SkipWithError("no extension");
      return;
    }
    auto start = Clock::now();
    for (size_t i = 0; i < added.size(); ++i)
      method->add_instant_item(first + (Large)i, added[i].c_str(), ZodReporter::null());
    append_s += seconds_since(start);
    start = Clock::now();
    for (const std::string& q : c.queries) benchmark::DoNotOptimize(recall_ids(method.get(), q));
    with_s += seconds_since(start);
    method->set_instant_enabled(false);
    start = Clock::now();
    for (const std::string& q : c.queries) benchmark::DoNotOptimize(recall_ids(method.get(), q));
    without_s += seconds_since(start);
  }
  const double iters = (double)state.iterations();
  state.counters["appends_per_s"] = (double)kInstantItems * iters / append_s;
  state.counters["recall_us"] = with_s / iters / (double)c.queries.size() * 1e6;
  state.counters["ext_us_per_10k"] =
      (with_s - without_s) / iters / (double)c.queries.size() * 1e6 * (10000.0 / kInstantItems);
}
BENCHMARK(BM_ColorInstant)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
