// Nearest and radius recall of the QUADTREE method on GEO_BENCH_RECORDS
// points (20,000 by default; the figures quoted are for 1,000,000), uniform
// over a square of 10^6 x 10^6 or clustered around 40 centres, on a grid of
// 100 x 100 per cell. Each benchmark times three sides in one run on the
// same queries and reports the ratios as counters (lower is better for us):
//   BM_GeoNearest/<layout>  the 10 nearest points of a query point: ours is
//                           an APPROX recall keeping 10 candidates (half
//                           distance from the density); the plain scan takes every
//                           point's exact distance and selects the 10
//                           smallest; SQLite's R*Tree (in process) runs box
//                           queries around the point, widening the box until
//                           its inscribed circle holds 10 points, filters by
//                           exact distance and sorts. `overlap` is the share
//                           of the exact 10 nearest that ours holds (ours
//                           ranks cells, not points).
//   BM_GeoRadius/<layout>   the points within 2,000 (20 cells): ours is an
//                           APPROX recall with hit circle 20 and half
//                           distance 0; the plain scan tests every point's
//                           cell by the same rule (`agree`: equal id sets);
//                           the R*Tree runs the bounding box query, filters
//                           by exact distance and sorts (`overlap`: share of
//                           its ids that ours holds).
// The allocator pools are on, as a native host runs the library. Counters
// `scan_ratio` (ours / plain scan) and `rtree_ratio` (ours / R*Tree);
// the targets are at most 0.05 and at most 1.0.
//   BM_GeoInstant/<layout>  10,000 instant points appended to a method built
//                           from 1,000: `appends_per_s`, and `ext_us_per_10k`,
//                           the recall time the 10,000 instant items add to
//                           one nearest recall.
// Points, methods and tables are built once per process. Without SQLite
// (ZANDREL_HAVE_SQLITE3 unset) only the scan ratio is reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_pooling.h"
#include "bench/bench_words.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_quadtree_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"

#ifdef ZANDREL_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
typedef std::vector<Large> Ids;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

size_t num_records() {
  static const size_t n = [] {
    const char* env = getenv("GEO_BENCH_RECORDS");
    const long v = env ? atol(env) : 0;
    return v >= 1000 ? (size_t)v : (size_t)20000;
  }();
  return n;
}

constexpr int kQueries = 200;
constexpr int kNearest = 10;
constexpr int kSide = 1000000;  // coordinates 0 .. kSide - 1
constexpr int kUnit = 100;      // grid cell
constexpr int kRadius = 2000;   // 20 cells
constexpr int kInstantItems = 10000;
constexpr int kInstantBuilt = 1000;

enum Layout { UNIFORM = 0, CLUSTERED = 1 };

// Nearest: 10 candidates, the quality falling to half at twice the radius
// that holds 10 points at the mean density (36 cells for 1,000,000 points),
// so that the qualities tell the nearest cells apart. Radius: every cell
// within 20 cells scores 255, every other 0.
const std::string& nearest_opts() {
  static const std::string opts = [] {
    const double cells = (double)(kSide / kUnit) * (kSide / kUnit);
    const double r = std::sqrt(kNearest * cells / (3.14159 * (double)num_records()));
    return "-num_cands 10 -min_value 1 -half_approx " + std::to_string(std::max(3, (int)(2 * r)));
  }();
  return opts;
}
const char kRadiusOpts[] = "-num_cands 1000000 -min_value 255 -half_approx 0 -hitcircle_approx 20";

struct Points {
  std::vector<int> xs, ys;  // record i + 1
  std::vector<std::string> texts;
};

void draw(Layout layout, size_t n, std::mt19937_64& rng, Points* p) {
  std::vector<std::pair<int, int>> centres;
  for (int c = 0; c < 40; ++c) centres.push_back({(int)(rng() % kSide), (int)(rng() % kSide)});
  std::normal_distribution<double> spread(0.0, 8000.0);
  for (size_t i = 0; i < n; ++i) {
    int x, y;
    if (layout == UNIFORM) {
      x = (int)(rng() % kSide);
      y = (int)(rng() % kSide);
    } else {
      const auto& c = centres[rng() % centres.size()];
      x = std::clamp(c.first + (int)spread(rng), 0, kSide - 1);
      y = std::clamp(c.second + (int)spread(rng), 0, kSide - 1);
    }
    p->xs.push_back(x);
    p->ys.push_back(y);
    p->texts.push_back(std::to_string(x) + "," + std::to_string(y));
  }
}

std::unique_ptr<DimeQuadTreeMethod> build(const std::vector<std::string>& texts, const char* recall_opts) {
  auto m = std::make_unique<DimeQuadTreeMethod>();
  char opts[128];
  snprintf(opts, sizeof opts, "-xunit %d -yunit %d -min_xcoord 0 -min_ycoord 0 -max_xcoord %d -max_ycoord %d", kUnit,
           kUnit, kSide - 1, kSide - 1);
  if (m->configure_build_options(opts, nullptr) < 0 || m->configure_recall_options(recall_opts) < 0) return nullptr;
  bench_words::WordsReader reader(&texts);
  if (m->make(&reader, FIELD_INDEXED, ZodReporter::null(), nullptr) < 0) return nullptr;
  return m;
}

// The points of a layout, their queries (points near records) and the
// method built twice: once per recall setting (the options are the
// method's).
struct Field {
  Layout layout;
  Points points;
  std::vector<std::pair<int, int>> queries;
  std::unique_ptr<DimeQuadTreeMethod> nearest, radius;
  double buildSeconds = 0;
};

Field& field(Layout layout) {
  static Field fields[2];
  static std::once_flag once[2];
  std::call_once(once[layout], [layout] {
    Field& f = fields[layout];
    f.layout = layout;
    std::mt19937_64 rng(500 + layout);
    draw(layout, num_records(), rng, &f.points);
    for (int q = 0; q < kQueries; ++q) {
      const size_t i = rng() % f.points.xs.size();
      f.queries.push_back({std::clamp(f.points.xs[i] + (int)(rng() % 4001) - 2000, 0, kSide - 1),
                           std::clamp(f.points.ys[i] + (int)(rng() % 4001) - 2000, 0, kSide - 1)});
    }
    auto start = Clock::now();
    f.nearest = build(f.points.texts, nearest_opts().c_str());
    f.buildSeconds = seconds_since(start);
    f.radius = build(f.points.texts, kRadiusOpts);
  });
  return fields[layout];
}

std::string point_text(const std::pair<int, int>& p) { return std::to_string(p.first) + "," + std::to_string(p.second); }

// The record ids of one APPROX recall.
Ids recall_ids(DastBaseMethod* m, const std::string& query) {
  Ids ids;
  TeraScanGraph* g = m->lookup(query.c_str(), DastOptions::APPROX, ZodReporter::null());
  if (g == nullptr) return ids;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* cand = grp->candList; cand; cand = cand->nextCand) {
          if (!cand->has_values()) continue;
          if (cand->is_inline())
            ids.push_back(cand->infoValue);
          else
            ids.insert(ids.end(), cand->infoArray, cand->infoArray + cand->entryNumber);
        }
    }
  g->unref();
  return ids;
}

int64_t dist2(const Points& p, size_t i, const std::pair<int, int>& q) {
  const int64_t dx = (int64_t)p.xs[i] - q.first, dy = (int64_t)p.ys[i] - q.second;
  return dx * dx + dy * dy;
}

// The plain scan of the nearest: every point's exact distance, the k
// smallest, ascending.
Ids scan_nearest(const Points& p, const std::pair<int, int>& q) {
  std::vector<std::pair<int64_t, Large>> d(p.xs.size());
  for (size_t i = 0; i < p.xs.size(); ++i) d[i] = {dist2(p, i, q), (Large)i + 1};
  std::partial_sort(d.begin(), d.begin() + kNearest, d.end());
  Ids ids;
  for (int k = 0; k < kNearest; ++k) ids.push_back(d[(size_t)k].second);
  return ids;
}

// The plain scan of the radius by the method's rule: the point's cell
// [cx, cx+1] x [cy, cy+1] within 20 cells of the query's cell position,
// cells counted from the method's zero point.
Ids scan_radius(const Points& p, const std::pair<int, int>& q, const DimeCord& zero) {
  const int64_t qx = (q.first - zero.xPos) / kUnit, qy = (q.second - zero.yPos) / kUnit;
  const int64_t circle = kRadius / kUnit;
  Ids ids;
  for (size_t i = 0; i < p.xs.size(); ++i) {
    const int64_t cx = (p.xs[i] - zero.xPos) / kUnit, cy = (p.ys[i] - zero.yPos) / kUnit;
    const int64_t dx = std::max<int64_t>({0, qx - (cx + 1), cx - qx});
    const int64_t dy = std::max<int64_t>({0, qy - (cy + 1), cy - qy});
    if (dx * dx + dy * dy <= circle * circle) ids.push_back((Large)i + 1);
  }
  return ids;
}

#ifdef ZANDREL_HAVE_SQLITE3
// One R*Tree of the points as degenerate boxes, in memory.
class RTree {
public:
  explicit RTree(const Points& p) {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return;
    if (sqlite3_exec(db, "CREATE VIRTUAL TABLE pts USING rtree(id, minX, maxX, minY, maxY)", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
      return;
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT INTO pts VALUES(?, ?, ?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK)
      return;
    bool good = true;
    for (size_t i = 0; i < p.xs.size() && good; ++i) {
      sqlite3_bind_int64(insert, 1, (sqlite3_int64)i + 1);
      sqlite3_bind_int(insert, 2, p.xs[i]);
      sqlite3_bind_int(insert, 3, p.xs[i]);
      sqlite3_bind_int(insert, 4, p.ys[i]);
      sqlite3_bind_int(insert, 5, p.ys[i]);
      good = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (!good || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    ready = sqlite3_prepare_v2(db,
                               "SELECT id, minX, minY FROM pts WHERE maxX >= ?1 AND minX <= ?2 AND maxY >= ?3 AND "
                               "minY <= ?4",
                               -1, &query, nullptr) == SQLITE_OK;
  }
  ~RTree() {
    if (query) sqlite3_finalize(query);
    if (db) sqlite3_close(db);
  }
  RTree(const RTree&) = delete;
  RTree& operator=(const RTree&) = delete;

  bool ok() const { return ready; }

  // The points of the box around q of half width r, with their exact
  // squared distances.
  void box(const std::pair<int, int>& q, int64_t r, std::vector<std::pair<int64_t, Large>>* out) {
    out->clear();
    sqlite3_bind_int64(query, 1, q.first - r);
    sqlite3_bind_int64(query, 2, q.first + r);
    sqlite3_bind_int64(query, 3, q.second - r);
    sqlite3_bind_int64(query, 4, q.second + r);
    while (sqlite3_step(query) == SQLITE_ROW) {
      const int64_t dx = sqlite3_column_int64(query, 1) - q.first, dy = sqlite3_column_int64(query, 2) - q.second;
      out->push_back({dx * dx + dy * dy, (Large)sqlite3_column_int64(query, 0)});
    }
    sqlite3_reset(query);
  }

  // Widens the box until its inscribed circle holds k points.
  Ids nearest(const std::pair<int, int>& q, int64_t start) {
    std::vector<std::pair<int64_t, Large>> found;
    for (int64_t r = start;; r *= 2) {
      box(q, r, &found);
      std::sort(found.begin(), found.end());
      if ((found.size() >= (size_t)kNearest && found[kNearest - 1].first <= r * r) || r > 2 * kSide) break;
    }
    Ids ids;
    for (size_t k = 0; k < found.size() && k < (size_t)kNearest; ++k) ids.push_back(found[k].second);
    return ids;
  }

  Ids radius(const std::pair<int, int>& q) {
    std::vector<std::pair<int64_t, Large>> found;
    box(q, kRadius, &found);
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const std::pair<int64_t, Large>& e) { return e.first > (int64_t)kRadius * kRadius; }),
                found.end());
    std::sort(found.begin(), found.end());
    Ids ids;
    for (const auto& e : found) ids.push_back(e.second);
    return ids;
  }

private:
  bool ready = false;
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
};
#else
class RTree {
public:
  explicit RTree(const Points&) {}
  bool ok() const { return false; }
  Ids nearest(const std::pair<int, int>&, int64_t) { return Ids(); }
  Ids radius(const std::pair<int, int>&) { return Ids(); }
};
#endif

RTree* rtree(Layout layout) {
  static RTree* trees[2] = {};
  static std::once_flag once[2];
  std::call_once(once[layout], [layout] {
    auto* t = new RTree(field(layout).points);
    if (t->ok())
      trees[layout] = t;
    else
      delete t;
  });
  return trees[layout];
}

// The share of `want` that `got` holds.
double share(Ids got, Ids want) {
  if (want.empty()) return 1.0;
  std::sort(got.begin(), got.end());
  size_t n = 0;
  for (Large id : want) n += std::binary_search(got.begin(), got.end(), id);
  return (double)n / (double)want.size();
}

// The starting half width of the R*Tree's box: about the radius that holds
// k points at the field's mean density.
int64_t nearest_start() {
  const double area = (double)kSide * kSide * kNearest / (double)num_records();
  return std::max<int64_t>(50, (int64_t)std::sqrt(area / 3.14159));
}

void report(benchmark::State& state, const Field& f, double ours, double scan, double peer, bool with_peer) {
  const double n = (double)state.iterations() * (double)f.queries.size();
  state.counters["records"] = (double)f.points.xs.size();
  state.counters["build_s"] = f.buildSeconds;
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["scan_us"] = scan / n * 1e6;
  state.counters["scan_ratio"] = ours / scan;
  if (with_peer) {
    state.counters["rtree_us"] = peer / n * 1e6;
    state.counters["rtree_ratio"] = ours / peer;
  }
}

using bench_pooling::Pooling;

void BM_GeoNearest(benchmark::State& state) {
  const Layout layout = (Layout)state.range(0);
  Field& f = field(layout);
  if (!f.nearest) {
    state.SkipWithError("the build failed");
    return;
  }
  RTree* rt = rtree(layout);
  const size_t nq = f.queries.size();
  std::vector<std::string> texts;
  for (const auto& q : f.queries) texts.push_back(point_text(q));
  double ours = 0, scan = 0, peer = 0, overlap = 0, rt_agree = 0;
  Pooling pools;
  for (auto _ : state) {
    std::vector<Ids> mine(nq), want(nq), theirs(nq);
    auto start = Clock::now();
    for (size_t q = 0; q < nq; ++q) mine[q] = recall_ids(f.nearest.get(), texts[q]);
    ours += seconds_since(start);
    start = Clock::now();
    for (size_t q = 0; q < nq; ++q) want[q] = scan_nearest(f.points, f.queries[q]);
    scan += seconds_since(start);
    if (rt) {
      start = Clock::now();
      for (size_t q = 0; q < nq; ++q) theirs[q] = rt->nearest(f.queries[q], nearest_start());
      peer += seconds_since(start);
    }
    overlap = rt_agree = 0;
    for (size_t q = 0; q < nq; ++q) {
      overlap += share(mine[q], want[q]);
      if (rt) rt_agree += share(theirs[q], want[q]);
    }
  }
  report(state, f, ours, scan, peer, rt != nullptr);
  state.counters["overlap"] = overlap / (double)nq;
  if (rt) state.counters["rtree_overlap"] = rt_agree / (double)nq;
}
BENCHMARK(BM_GeoNearest)->ArgName("clustered")->Arg(UNIFORM)->Arg(CLUSTERED)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_GeoRadius(benchmark::State& state) {
  const Layout layout = (Layout)state.range(0);
  Field& f = field(layout);
  if (!f.radius) {
    state.SkipWithError("the build failed");
    return;
  }
  RTree* rt = rtree(layout);
  const size_t nq = f.queries.size();
  std::vector<std::string> texts;
  for (const auto& q : f.queries) texts.push_back(point_text(q));
  double ours = 0, scan = 0, peer = 0, agree = 0, overlap = 0, hits = 0;
  Pooling pools;
  for (auto _ : state) {
    std::vector<Ids> mine(nq), want(nq), theirs(nq);
    auto start = Clock::now();
    for (size_t q = 0; q < nq; ++q) mine[q] = recall_ids(f.radius.get(), texts[q]);
    ours += seconds_since(start);
    start = Clock::now();
    for (size_t q = 0; q < nq; ++q) want[q] = scan_radius(f.points, f.queries[q], f.radius->zeroCord);
    scan += seconds_since(start);
    if (rt) {
      start = Clock::now();
      for (size_t q = 0; q < nq; ++q) theirs[q] = rt->radius(f.queries[q]);
      peer += seconds_since(start);
    }
    agree = overlap = hits = 0;
    for (size_t q = 0; q < nq; ++q) {
      std::sort(mine[q].begin(), mine[q].end());
      agree += mine[q] == want[q];
      overlap += share(mine[q], theirs[q]);
      hits += (double)mine[q].size();
    }
  }
  report(state, f, ours, scan, peer, rt != nullptr);
  state.counters["agree"] = agree / (double)nq;
  state.counters["hits"] = hits / (double)nq;
  if (rt) state.counters["overlap"] = overlap / (double)nq;
}
BENCHMARK(BM_GeoRadius)->ArgName("clustered")->Arg(UNIFORM)->Arg(CLUSTERED)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_GeoInstant(benchmark::State& state) {
  const Layout layout = (Layout)state.range(0);
  std::mt19937_64 rng(77 + layout);
  Points built, added;
  // The corners span the whole square, so every added point lies inside.
  built.texts = {"0,0", std::to_string(kSide - 1) + "," + std::to_string(kSide - 1)};
  draw(layout, kInstantBuilt - 2, rng, &built);
  draw(layout, kInstantItems, rng, &added);
  Field& f = field(layout);
  std::vector<std::string> texts;
  for (const auto& q : f.queries) texts.push_back(point_text(q));
  double append_s = 0, with_s = 0, without_s = 0;
  for (auto _ : state) {
    bench_words::MapDir dir;
    auto m = build(built.texts, nearest_opts().c_str());
    auto mem = std::make_unique<ZodFileMapMem>(dir.next().c_str(), 1u << 12);
    const Large first = kInstantBuilt + 1;
    if (m == nullptr || m->instant_extend(mem.get(), first, FIELD_INDEXED) < 0) {
      state.SkipWithError("the build failed");
      return;
    }
    if (m->instant_ext_create() < 0 || mem->commit() < 0 || m->set_instant_enabled(true) < 0 || m->release_snapshot() < 0) {
      state.SkipWithError("no extension");
      return;
    }
    auto start = Clock::now();
    for (size_t i = 0; i < added.texts.size(); ++i)
      m->add_instant_item(first + (Large)i, added.texts[i].c_str(), ZodReporter::null());
    append_s += seconds_since(start);
    start = Clock::now();
    for (const std::string& q : texts) benchmark::DoNotOptimize(recall_ids(m.get(), q));
    with_s += seconds_since(start);
    m->set_instant_enabled(false);
    start = Clock::now();
    for (const std::string& q : texts) benchmark::DoNotOptimize(recall_ids(m.get(), q));
    without_s += seconds_since(start);
  }
  const double iters = (double)state.iterations();
  state.counters["appends_per_s"] = (double)kInstantItems * iters / append_s;
  state.counters["recall_us"] = with_s / iters / (double)texts.size() * 1e6;
  state.counters["ext_us_per_10k"] =
      (with_s - without_s) / iters / (double)texts.size() * 1e6 * (10000.0 / kInstantItems);
}
BENCHMARK(BM_GeoInstant)->ArgName("clustered")->Arg(UNIFORM)->Arg(CLUSTERED)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
