// The FULLTEXT field method on generated documents: FULLTEXT_BENCH_DOCS
// documents (100,000 by default) of 50 to 500 words of wamerican, drawn with
// a long tail (a few frequent words, many rare ones), one file per document.
// Each benchmark times both sides in the same run and reports the ratio
// ours / peer (lower is better):
//   BM_FulltextBuildVsFts5      the method's build from the document files
//                               against reading the same files into an
//                               in-memory SQLite FTS5 table (one transaction);
//   BM_FulltextRecallVsFts5/0   "=word" exact-word queries,
//                        .../1  two-word phrase queries of exact words,
//                        .../2  "abcd*" prefix queries, against FTS5 MATCH
//                               ordered by rank, at most 2,500 rows like the
//                               method's candidate count; `agree` is the
//                               share of the queries with fewer FTS5 rows
//                               than that whose document sets are equal;
//   BM_FulltextTypoVsScan       one-typo words against a per-document scorer
//                               that visits every document and compares each
//                               of its words with the query (one edit at
//                               most); `found` is the share of the scorer's
//                               documents the method finds, `fts5_found` the
//                               share FTS5 finds for the typo as given.
//                               Three passes like the other recalls: the
//                               first pass after the other benchmarks pays
//                               for pages the typo road shares with none of
//                               them.
// Without SQLite (ZANDREL_HAVE_SQLITE3 unset) or without FTS5 in it, the
// FTS5 side is skipped and only our times are reported.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef ZANDREL_HAVE_SQLITE3
#include <sqlite3.h>
#endif

#include "bench/bench_words.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_fulltext_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

namespace {

using Clock = std::chrono::steady_clock;
using IdSet = std::set<Large>;

constexpr int kQueries = 200;
constexpr int kTypoQueries = 8;
constexpr int kLimit = 2500;

size_t num_docs() {
  const char* env = getenv("FULLTEXT_BENCH_DOCS");
  long n = env != nullptr ? atol(env) : 0;
  return n > 0 ? static_cast<size_t>(n) : 100000;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lower-case ASCII words of wamerican, shuffled with a fixed seed.
std::vector<std::string> vocabulary() {
  std::vector<std::string> out;
  for (const std::string& w : bench_words::wamerican()) {
    bool plain = w.size() >= 2 && w.size() <= 14;
    for (char c : w) plain = plain && c >= 'a' && c <= 'z';
    if (plain) out.push_back(w);
  }
  std::shuffle(out.begin(), out.end(), std::mt19937(3));
  return out;
}

struct Corpus {
  std::string dir;
  std::vector<std::string> vocab;
  std::vector<std::string> names;  // document i + 1
  std::vector<uint32_t> words;     // every document's word ids in order
  std::vector<size_t> starts;      // document i: words[starts[i] .. starts[i + 1])
  double ourBuild = 0;
  std::unique_ptr<DimeFulltextMethod> method;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Corpus& corpus() {
  // Never destroyed: the library's registries may be gone at exit.
  static Corpus& c = *new Corpus;
  static std::once_flag once;
  std::call_once(once, [] {
    c.vocab = vocabulary();
    if (c.vocab.empty()) return;
    c.dir =
        (std::filesystem::temp_directory_path() / ("zd_fulltext_bench_" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(c.dir);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(corpus().dir, ignored);
    });
    std::mt19937 rng(11);
    std::geometric_distribution<size_t> rank(0.0003);
    const size_t n = num_docs();
    c.starts.push_back(0);
    for (size_t i = 0; i < n; ++i) {
      c.names.push_back("d" + std::to_string(i + 1) + ".txt");
      std::ofstream out(c.dir + "/" + c.names.back());
      int len = 50 + static_cast<int>(rng() % 451);
      for (int k = 0; k < len; ++k) {
        uint32_t id = static_cast<uint32_t>(rank(rng) % c.vocab.size());
        c.words.push_back(id);
        out << c.vocab[id] << ((k + 1) % 14 == 0 ? '\n' : ' ');
      }
      out << '\n';
      c.starts.push_back(c.words.size());
    }
    c.method = std::make_unique<DimeFulltextMethod>();
    std::string opts = "-file_loc " + c.dir;
    c.method->configure_build_options(opts.c_str(), nullptr);
    bench_words::WordsReader reader(&c.names);
    auto start = Clock::now();
    int made = c.method->make(&reader, FIELD_IN_INDEX, ZodReporter::null(), nullptr);
    c.ourBuild = seconds_since(start);
    if (made != static_cast<int>(n)) fprintf(stderr, "fulltext build gave %d documents\n", made);
  });
  return c;
}

// The records of every candidate of a lookup; empty for no graph.
IdSet lookup_ids(DimeFulltextMethod* m, const std::string& query) {
  IdSet ids;
  TeraScanGraph* g = m->lookup(query.c_str(), DastOptions::APPROX, ZodReporter::null());
  if (g == nullptr) return ids;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* cand = grp->candList; cand; cand = cand->nextCand) {
          const Large* list = nullptr;
          int num = cand->get(&list);
          if (list == nullptr) continue;
          ids.insert(list, list + num);
        }
    }
  g->unref();
  return ids;
}

// ---------------------------------------------------------------- FTS5 peer

#ifdef ZANDREL_HAVE_SQLITE3
class Fts5 {
public:
  Fts5() {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body)", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
    }
  }
  ~Fts5() {
    if (query) sqlite3_finalize(query);
    if (db) sqlite3_close(db);
  }
  bool ok() const { return db != nullptr; }

  // Reads every document file and inserts it with its record id as rowid.
  bool load(const Corpus& c) {
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT INTO docs(rowid, body) VALUES(?, ?)", -1, &insert,
                           nullptr) != SQLITE_OK)
      return false;
    bool good = true;
    for (size_t i = 0; i < c.names.size() && good; ++i) {
      std::string text = read_file(c.dir + "/" + c.names[i]);
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
      sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      good = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    return good && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  IdSet match(const std::string& expr) {
    if (query == nullptr)
      sqlite3_prepare_v2(db, "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY rank LIMIT ?", -1,
                         &query, nullptr);
    IdSet ids;
    sqlite3_bind_text(query, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(query, 2, kLimit);
    while (sqlite3_step(query) == SQLITE_ROW)
      ids.insert(static_cast<Large>(sqlite3_column_int64(query, 0)));
    sqlite3_reset(query);
    return ids;
  }

private:
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
};
#else
class Fts5 {
public:
  bool ok() const { return false; }
  bool load(const Corpus&) { return false; }
  IdSet match(const std::string&) { return IdSet(); }
};
#endif

Fts5* loaded_fts5(double* load_seconds) {
  static Fts5* fts = nullptr;
  static double seconds = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    Corpus& c = corpus();
    auto* f = new Fts5();
    auto start = Clock::now();
    if (f->ok() && f->load(c))
      fts = f;
    else
      delete f;
    seconds = seconds_since(start);
  });
  if (load_seconds) *load_seconds = seconds;
  return fts;
}

// ---------------------------------------------------------------- queries

enum Kind { EXACT_WORD = 0, PHRASE = 1, PREFIX = 2 };

// Query texts of one kind for the method and for FTS5, made from words at
// random places of random documents.
void make_queries(const Corpus& c, Kind kind, std::vector<std::string>* ours,
                  std::vector<std::string>* peer) {
  std::mt19937 rng(23 + kind);
  while ((int)ours->size() < kQueries) {
    size_t doc = rng() % c.names.size();
    size_t len = c.starts[doc + 1] - c.starts[doc];
    size_t at = c.starts[doc] + rng() % (len - 1);
    const std::string& w = c.vocab[c.words[at]];
    const std::string& next = c.vocab[c.words[at + 1]];
    switch (kind) {
      case EXACT_WORD:
        ours->push_back("=" + w);
        peer->push_back("\"" + w + "\"");
        break;
      case PHRASE:
        ours->push_back("\"=" + w + " =" + next + "\"");
        peer->push_back("\"" + w + " " + next + "\"");
        break;
      case PREFIX:
        if (w.size() < 6) continue;
        ours->push_back(w.substr(0, 4) + "*");
        peer->push_back(w.substr(0, 4) + "*");
        break;
    }
  }
}

// ---------------------------------------------------------------- benchmarks

void BM_FulltextBuildVsFts5(benchmark::State& state) {
  Corpus& c = corpus();
  if (!c.method) {
    state.SkipWithError("no wamerican word list");
    return;
  }
  double fts_seconds = 0;
  Fts5* fts = nullptr;
  for (auto _ : state) fts = loaded_fts5(&fts_seconds);
  state.counters["docs"] = static_cast<double>(c.names.size());
  state.counters["ours_s"] = c.ourBuild;
  if (fts == nullptr) return;
  state.counters["fts5_s"] = fts_seconds;
  state.counters["ratio"] = c.ourBuild / fts_seconds;
}
BENCHMARK(BM_FulltextBuildVsFts5)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FulltextRecallVsFts5(benchmark::State& state) {
  Corpus& c = corpus();
  if (!c.method) {
    state.SkipWithError("no wamerican word list");
    return;
  }
  Fts5* fts = loaded_fts5(nullptr);
  auto kind = static_cast<Kind>(state.range(0));
  std::vector<std::string> ours, peer;
  make_queries(c, kind, &ours, &peer);
  double our_s = 0, fts_s = 0;
  int agree = 0, compared = 0;
  size_t our_hits = 0, fts_hits = 0;
  for (auto _ : state) {
    std::vector<IdSet> mine(ours.size()), theirs(peer.size());
    auto start = Clock::now();
    for (size_t i = 0; i < ours.size(); ++i) mine[i] = lookup_ids(c.method.get(), ours[i]);
    our_s += seconds_since(start);
    if (fts) {
      start = Clock::now();
      for (size_t i = 0; i < peer.size(); ++i) theirs[i] = fts->match(peer[i]);
      fts_s += seconds_since(start);
    }
    agree = compared = 0;
    our_hits = fts_hits = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      // FTS5 stops at the limit; only sets below it can be compared.
      if (theirs[i].size() < kLimit) {
        ++compared;
        agree += mine[i] == theirs[i];
      }
      our_hits += mine[i].size();
      fts_hits += theirs[i].size();
    }
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["ours_us"] = our_s / iters / kQueries * 1e6;
  state.counters["hits"] = static_cast<double>(our_hits) / kQueries;
  if (fts == nullptr) return;
  state.counters["fts5_us"] = fts_s / iters / kQueries * 1e6;
  state.counters["fts5_hits"] = static_cast<double>(fts_hits) / kQueries;
  state.counters["ratio"] = our_s / fts_s;
  if (compared) state.counters["agree"] = static_cast<double>(agree) / compared;
}
BENCHMARK(BM_FulltextRecallVsFts5)
    ->Arg(EXACT_WORD)
    ->Arg(PHRASE)
    ->Arg(PREFIX)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// At most one edit (replace, insert or delete) between a and b.
bool within_one_edit(const std::string& a, const std::string& b) {
  size_t la = a.size(), lb = b.size();
  if (la > lb + 1 || lb > la + 1) return false;
  size_t i = 0;
  while (i < la && i < lb && a[i] == b[i]) ++i;
  if (i == la || i == lb) return true;
  if (la == lb) return a.compare(i + 1, std::string::npos, b, i + 1, std::string::npos) == 0;
  if (la > lb) return a.compare(i + 1, std::string::npos, b, i, std::string::npos) == 0;
  return a.compare(i, std::string::npos, b, i + 1, std::string::npos) == 0;
}

// The reference: every document, every word of it, compared with the query.
IdSet scan_documents(const Corpus& c, const std::string& query) {
  IdSet ids;
  for (size_t d = 0; d + 1 < c.starts.size(); ++d)
    for (size_t k = c.starts[d]; k < c.starts[d + 1]; ++k)
      if (within_one_edit(c.vocab[c.words[k]], query)) {
        ids.insert(static_cast<Large>(d + 1));
        break;
      }
  return ids;
}

void BM_FulltextTypoVsScan(benchmark::State& state) {
  Corpus& c = corpus();
  if (!c.method) {
    state.SkipWithError("no wamerican word list");
    return;
  }
  Fts5* fts = loaded_fts5(nullptr);
  // Words of 7 letters or more held by few documents, each with one letter
  // replaced.
  std::mt19937 rng(31);
  std::vector<std::string> queries;
  while ((int)queries.size() < kTypoQueries) {
    const std::string& w = c.vocab[c.words[rng() % c.words.size()]];
    if (w.size() < 7) continue;
    std::string t = w;
    size_t p = 1 + rng() % (t.size() - 2);
    t[p] = t[p] == 'e' ? 'a' : 'e';
    queries.push_back(t);
  }
  double our_s = 0, scan_s = 0;
  size_t wanted = 0, found = 0, fts_found = 0;
  for (auto _ : state) {
    wanted = found = fts_found = 0;
    for (const std::string& q : queries) {
      auto start = Clock::now();
      IdSet mine = lookup_ids(c.method.get(), q);
      our_s += seconds_since(start);
      start = Clock::now();
      IdSet ref = scan_documents(c, q);
      scan_s += seconds_since(start);
      IdSet theirs = fts ? fts->match("\"" + q + "\"") : IdSet();
      wanted += ref.size();
      for (Large id : ref) {
        found += mine.count(id);
        fts_found += theirs.count(id);
      }
    }
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["ours_us"] = our_s / iters / kTypoQueries * 1e6;
  state.counters["scan_us"] = scan_s / iters / kTypoQueries * 1e6;
  state.counters["ratio"] = our_s / scan_s;
  state.counters["found"] = wanted ? static_cast<double>(found) / wanted : 1.0;
  if (fts) state.counters["fts5_found"] = wanted ? static_cast<double>(fts_found) / wanted : 0.0;
}
BENCHMARK(BM_FulltextTypoVsScan)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
