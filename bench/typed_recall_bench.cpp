// Range and exact recall of the typed field methods on TYPED_BENCH_RECORDS
// records (1,000,000 by default), each benchmark timing three sides in one
// run on the same queries and reporting the ratios as counters (lower is
// better for us):
//   BM_TypedRangeRecall/DATE    day dates of 30 years, a window of 1% of the
//                               records ("from;to", APPROX, exact scale);
//   BM_TypedRangeRecall/DOUBLE  amounts in hundredths, 1% window (EXACT);
//   BM_TypedRangeRecall/DIRECT  dense integer keys, 1% window (EXACT);
//   BM_TypedRangeRecall/UUID    exact recall of one identifier (sorted);
// against the per-record reference (`ref_ratio`: ours / a loop that tests
// every record's value) and an in-memory SQLite table with an index on the
// value column (`sqlite_ratio`: ours / SELECT of the same window's ids);
// `agree` is the share of queries where all three id sets are equal.
//   BM_TypedInstant/<method>    10,000 instant records appended to a method
//                               built from 1,000 records: `appends_per_s`,
//                               and `ext_us_per_10k`, the recall time the
//                               10,000 instant items add to one recall.
// The records are generated and the methods and tables built once per
// process; our side allocates with the library's pooling on, as an
// application that cares for speed runs it (`zod_alloc_init`). Without
// SQLite (ZANDREL_HAVE_SQLITE3 unset) only the reference ratio is reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_wrap.h"
#include "kernel/zod/zod_report.h"

#ifdef ZANDREL_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
typedef std::vector<Large> Ids;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t num_records() {
  static const size_t n = [] {
    const char* env = getenv("TYPED_BENCH_RECORDS");
    long v = env ? atol(env) : 0;
    return v > 1000 ? (size_t)v : (size_t)1000000;
  }();
  return n;
}

constexpr int kQueries = 40;
constexpr int kInstantItems = 10000;
constexpr int kInstantBuilt = 1000;

enum Kind { DATE = 0, DOUBLE = 1, DIRECT = 2, UUID = 3 };
const char* const kMethod[] = {"DATE", "DOUBLE", "DIRECT", "UUID"};
const char* const kBuildOpts[] = {"-no_string_recall", "", "", "-sorted"};
const char* const kRecallOpts[] = {"-scale_factor 0", "", "", ""};

// ---------------------------------------------------------------- values

const int kMonthOffset[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

int days_in_month(int y, int m) {
  static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 29 : d[m - 1];
}

// Day `n` after 1 January 1995 as (text, slot value: 366 slots a year).
std::pair<std::string, long long> day_date(int n) {
  int y = 1995, m = 1;
  while (true) {
    int len = days_in_month(y, m);
    if (n < len) break;
    n -= len;
    if (++m > 12) m = 1, ++y;
  }
  char buf[32];
  snprintf(buf, sizeof buf, "%d-%02d-%02d", y, m, n + 1);
  return {buf, (long long)y * 366 + kMonthOffset[m - 1] + n};
}

std::string uuid_text(uint64_t a, uint64_t b) {
  char hex[40];
  snprintf(hex, sizeof hex, "%016llx%016llx", (unsigned long long)a, (unsigned long long)b);
  std::string h(hex);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20, 12);
}

constexpr int kDays = 30 * 365;        // DATE: days drawn from
constexpr int kHundredths = 100000;    // DOUBLE: 0.00 .. 999.99
constexpr int kKeys = 200000;          // DIRECT: keys 0 .. 199,999

// One field of the records: the texts the method reads, the numbers the
// reference and SQLite compare (a slot, hundredths, a key; the UUID's text
// itself), and the queries with their windows.
struct Column {
  Kind kind;
  std::vector<std::string> texts;  // record i + 1
  std::vector<long long> numbers;
  std::vector<std::string> queries;
  std::vector<std::pair<long long, long long>> windows;  // inclusive
  std::vector<std::string> uuidQueries;
  std::unique_ptr<DastBaseMethod> method;
  double buildSeconds = 0;
};

// `n` values of a kind, drawn from `rng`, as (text, number).
void draw(Kind kind, size_t n, std::mt19937_64& rng, std::vector<std::string>* texts,
          std::vector<long long>* numbers) {
  char buf[64];
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
    case DATE: {
      auto d = day_date((int)(rng() % kDays));
      texts->push_back(d.first);
      numbers->push_back(d.second);
      break;
    }
    case DOUBLE: {
      long long h = (long long)(rng() % kHundredths) + 1;
      snprintf(buf, sizeof buf, "%lld.%02lld", h / 100, h % 100);
      texts->push_back(buf);
      numbers->push_back(h);
      break;
    }
    case DIRECT: {
      long long k = (long long)(rng() % kKeys);
      texts->push_back(std::to_string(k));
      numbers->push_back(k);
      break;
    }
    case UUID: {
      uint64_t a = (rng() & ~0xF000ULL) | 0x4000ULL, b = rng();
      texts->push_back(uuid_text(a, b));
      numbers->push_back(0);
      break;
    }
    }
  }
}

// Query texts for windows of 1% of the records.
void make_queries(Column* c) {
  std::mt19937 rng(17 + c->kind);
  char buf[96];
  for (int q = 0; q < kQueries; ++q) {
    switch (c->kind) {
    case DATE: {
      const int span = kDays / 100, from = (int)(rng() % (unsigned)(kDays - span));
      auto a = day_date(from), b = day_date(from + span - 1);
      c->queries.push_back(a.first + ";" + b.first);
      c->windows.push_back({a.second, b.second});
      break;
    }
    case DOUBLE: {
      const long long span = kHundredths / 100, from = 1 + (long long)(rng() % (kHundredths - span));
      const long long to = from + span - 1;
      snprintf(buf, sizeof buf, "%lld.%02lld;%lld.%02lld", from / 100, from % 100, to / 100, to % 100);
      c->queries.push_back(buf);
      c->windows.push_back({from, to});
      break;
    }
    case DIRECT: {
      const long long span = kKeys / 100, from = (long long)(rng() % (kKeys - span));
      c->queries.push_back(std::to_string(from) + ";" + std::to_string(from + span - 1));
      c->windows.push_back({from, from + span - 1});
      break;
    }
    case UUID:
      c->queries.push_back(c->texts[rng() % c->texts.size()]);
      c->windows.push_back({0, 0});
      break;
    }
  }
}

DastOptions::Call mode_of(Kind kind) { return kind == DATE ? DastOptions::APPROX : DastOptions::EXACT; }

std::unique_ptr<DastBaseMethod> build(Kind kind, const std::vector<std::string>& texts) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create(kMethod[kind]));
  if (m == nullptr) return m;
  if (m->configure_build_options(kBuildOpts[kind], nullptr) < 0 ||
      m->configure_recall_options(kRecallOpts[kind]) < 0)
    return nullptr;
  bench_words::WordsReader reader(&texts);
  if (m->make(&reader, FIELD_INDEXED, ZodReporter::null(), nullptr) < 0) return nullptr;
  return m;
}

// The column of a kind with its built method; null method when the method
// is not registered or does not build.
Column& column(Kind kind) {
  static Column columns[4];
  static std::once_flag once[4];
  std::call_once(once[kind], [kind] {
    Column& c = columns[kind];
    c.kind = kind;
    std::mt19937_64 rng(1000 + kind);
    draw(kind, num_records(), rng, &c.texts, &c.numbers);
    make_queries(&c);
    auto start = Clock::now();
    c.method = build(kind, c.texts);
    c.buildSeconds = seconds_since(start);
  });
  return columns[kind];
}

// ---------------------------------------------------------------- the three sides

// The record ids of one recall, in the method's order.
Ids recall_ids(DastBaseMethod* m, const std::string& query, DastOptions::Call mode) {
  Ids ids;
  TeraScanGraph* g = m->lookup(query.c_str(), mode, ZodReporter::null());
  if (g == nullptr) return ids;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* cand = grp->candList; cand; cand = cand->nextCand) {
          if (cand->is_frequent() || !cand->has_values()) continue;
          if (cand->is_inline())
            ids.push_back(cand->infoValue);
          else
            ids.insert(ids.end(), cand->infoArray, cand->infoArray + cand->entryNumber);
        }
    }
  g->unref();
  return ids;
}

// Every record's value tested against the window (or the identifier).
Ids reference_ids(const Column& c, size_t q) {
  Ids ids;
  if (c.kind == UUID) {
    const std::string& want = c.queries[q];
    for (size_t i = 0; i < c.texts.size(); ++i)
      if (c.texts[i] == want) ids.push_back((Large)i + 1);
    return ids;
  }
  const auto [from, to] = c.windows[q];
  for (size_t i = 0; i < c.numbers.size(); ++i)
    if (from <= c.numbers[i] && c.numbers[i] <= to) ids.push_back((Large)i + 1);
  return ids;
}

#ifdef ZANDREL_HAVE_SQLITE3
// One table (id, value) with an index on the value, in memory.
class SqliteColumn {
public:
  explicit SqliteColumn(const Column& c) : uuid(c.kind == UUID) {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return;
    const char* create = uuid ? "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"
                              : "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)";
    if (sqlite3_exec(db, create, nullptr, nullptr, nullptr) != SQLITE_OK) return;
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT INTO t(id, v) VALUES(?, ?)", -1, &insert, nullptr) != SQLITE_OK)
      return;
    bool good = true;
    for (size_t i = 0; i < c.texts.size() && good; ++i) {
      sqlite3_bind_int64(insert, 1, (sqlite3_int64)i + 1);
      if (uuid)
        sqlite3_bind_text(insert, 2, c.texts[i].data(), (int)c.texts[i].size(), SQLITE_STATIC);
      else
        sqlite3_bind_int64(insert, 2, c.numbers[i]);
      good = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (!good || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "CREATE INDEX tv ON t(v)", nullptr, nullptr, nullptr) != SQLITE_OK)
      return;
    const char* select = uuid ? "SELECT id FROM t WHERE v = ?" : "SELECT id FROM t WHERE v BETWEEN ? AND ?";
    ready = sqlite3_prepare_v2(db, select, -1, &query, nullptr) == SQLITE_OK;
  }
  ~SqliteColumn() {
    if (query) sqlite3_finalize(query);
    if (db) sqlite3_close(db);
  }
  SqliteColumn(const SqliteColumn&) = delete;
  SqliteColumn& operator=(const SqliteColumn&) = delete;

  bool ok() const { return ready; }
  Ids select(const Column& c, size_t q) {
    Ids ids;
    if (uuid) {
      sqlite3_bind_text(query, 1, c.queries[q].data(), (int)c.queries[q].size(), SQLITE_STATIC);
    } else {
      sqlite3_bind_int64(query, 1, c.windows[q].first);
      sqlite3_bind_int64(query, 2, c.windows[q].second);
    }
    while (sqlite3_step(query) == SQLITE_ROW) ids.push_back((Large)sqlite3_column_int64(query, 0));
    sqlite3_reset(query);
    return ids;
  }

private:
  bool uuid;
  bool ready = false;
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
};
#else
class SqliteColumn {
public:
  explicit SqliteColumn(const Column&) {}
  bool ok() const { return false; }
  Ids select(const Column&, size_t) { return Ids(); }
};
#endif

SqliteColumn* sqlite_column(Kind kind) {
  static SqliteColumn* tables[4] = {};
  static std::once_flag once[4];
  std::call_once(once[kind], [kind] {
    auto* t = new SqliteColumn(column(kind));
    if (t->ok())
      tables[kind] = t;
    else
      delete t;
  });
  return tables[kind];
}

// ---------------------------------------------------------------- benchmarks

using bench_pooling::Pooling;

void BM_TypedRangeRecall(benchmark::State& state) {
  const Kind kind = (Kind)state.range(0);
  Column& c = column(kind);
  if (!c.method) {
    state.SkipWithError("method not registered or its build failed");
    return;
  }
  SqliteColumn* sql = sqlite_column(kind);
  const DastOptions::Call mode = mode_of(kind);
  Pooling pools;
  double ours = 0, ref = 0, peer = 0;
  size_t agree = 0, hits = 0;
  const size_t nq = c.queries.size();
  // One untimed round: the allocator's pools fill on their first use (about
  // a millisecond), a cost a running application paid long before.
  for (size_t q = 0; q < nq; ++q) {
    recall_ids(c.method.get(), c.queries[q], mode);
    if (sql) sql->select(c, q);
  }
  for (auto _ : state) {
    // Each side runs all queries in turn, so none pays for the caches the
    // others' scans took.
    std::vector<Ids> mine(nq), want(nq), theirs(nq);
    auto start = Clock::now();
    for (size_t q = 0; q < nq; ++q) mine[q] = recall_ids(c.method.get(), c.queries[q], mode);
    ours += seconds_since(start);
    start = Clock::now();
    for (size_t q = 0; q < nq; ++q) want[q] = reference_ids(c, q);
    ref += seconds_since(start);
    if (sql) {
      start = Clock::now();
      for (size_t q = 0; q < nq; ++q) theirs[q] = sql->select(c, q);
      peer += seconds_since(start);
    } else {
      theirs = want;
    }
    agree = hits = 0;
    for (size_t q = 0; q < nq; ++q) {
      // Compared in one order, outside the timed parts.
      std::sort(mine[q].begin(), mine[q].end());
      std::sort(theirs[q].begin(), theirs[q].end());
      agree += mine[q] == want[q] && theirs[q] == want[q];
      hits += want[q].size();
    }
  }
  const double n = (double)state.iterations() * (double)c.queries.size();
  state.counters["records"] = (double)c.texts.size();
  state.counters["build_s"] = c.buildSeconds;
  state.counters["hits"] = (double)hits / (double)c.queries.size();
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["ref_us"] = ref / n * 1e6;
  state.counters["ref_ratio"] = ours / ref;
  state.counters["agree"] = (double)agree / (double)c.queries.size();
  if (sql) {
    state.counters["sqlite_us"] = peer / n * 1e6;
    state.counters["sqlite_ratio"] = ours / peer;
  }
}
BENCHMARK(BM_TypedRangeRecall)
    ->ArgName("kind")
    ->Arg(DATE)
    ->Arg(DOUBLE)
    ->Arg(DIRECT)
    ->Arg(UUID)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A method built from a few records, extended over a fresh file map.
struct Served {
  bench_words::MapDir dir;
  std::unique_ptr<ZodFileMapMem> mem;
  std::unique_ptr<DastBaseMethod> method;
};

bool serve(Kind kind, const std::vector<std::string>& built, Served* s) {
  s->method = build(kind, built);
  if (s->method == nullptr) return false;
  s->mem = std::make_unique<ZodFileMapMem>(s->dir.next().c_str(), 1u << 12);
  const Large first = (Large)built.size() + 1;
  if (s->method->instant_extend(s->mem.get(), first, FIELD_INDEXED) < 0) return false;
  if (s->mem->is_new() ? s->method->instant_ext_create() < 0 : s->method->instant_ext_load() < 0)
    return false;
  return s->mem->commit() == 0 && s->method->set_instant_enabled(true) == 0;
}

void BM_TypedInstant(benchmark::State& state) {
  const Kind kind = (Kind)state.range(0);
  std::mt19937_64 rng(77 + kind);
  std::vector<std::string> built, added;
  std::vector<long long> numbers;
  draw(kind, kInstantBuilt, rng, &built, &numbers);
  draw(kind, kInstantItems, rng, &added, &numbers);
  Column& c = column(kind);
  Pooling pools;
  double append_s = 0, with_s = 0, without_s = 0;
  for (auto _ : state) {
    Served s;
    if (!serve(kind, built, &s)) {
      state.SkipWithError("method not registered or not extendable");
      return;
    }
    const Large first = (Large)built.size() + 1;
    auto start = Clock::now();
    for (size_t i = 0; i < added.size(); ++i)
      s.method->add_instant_item(first + (Large)i, added[i].c_str(), ZodReporter::null());
    append_s += seconds_since(start);
    const DastOptions::Call mode = mode_of(kind);
    start = Clock::now();
    for (const std::string& q : c.queries) benchmark::DoNotOptimize(recall_ids(s.method.get(), q, mode));
    with_s += seconds_since(start);
    s.method->set_instant_enabled(false);
    start = Clock::now();
    for (const std::string& q : c.queries) benchmark::DoNotOptimize(recall_ids(s.method.get(), q, mode));
    without_s += seconds_since(start);
  }
  const double iters = (double)state.iterations();
  state.counters["appends_per_s"] = (double)kInstantItems * iters / append_s;
  state.counters["recall_us"] = with_s / iters / (double)c.queries.size() * 1e6;
  state.counters["ext_us_per_10k"] =
      (with_s - without_s) / iters / (double)c.queries.size() * 1e6 * (10000.0 / kInstantItems);
}
BENCHMARK(BM_TypedInstant)
    ->ArgName("kind")
    ->Arg(DATE)
    ->Arg(DOUBLE)
    ->Arg(DIRECT)
    ->Arg(UUID)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
