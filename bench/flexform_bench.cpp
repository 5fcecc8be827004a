// Free-text search over several fields at once (flexform) on generated
// persons (first name with aliases, last name, street and city), against
// its peers on the same records and the same 400 free texts in one run.
// A text shows one value of each field of a person in shuffled order, a
// typo in about every third longer word and, in a third of the texts, one
// field (first name, street or city) dropped. Every benchmark reports
// recall@1 (the share of texts whose best answer holds, in every field the
// text shows, the value the text was made from: persons repeat, and a text
// cannot tell apart persons that differ only where it shows nothing) and
// the p50 and p99 latency in microseconds, after a warm-up of the first
// texts:
//   BM_Flexform/P             a session search of the text in the free-text
//                             field (scan, resolution, flexform evaluation,
//                             result) at P flexform collect and evaluation
//                             parts; "differs_from_1_part" counts texts
//                             whose best record differs from the 1-part run;
//                             "host_slowdown" (P > 1) is what P busy threads
//                             took over one, before and after the texts (1:
//                             the host gave every part a core of its own);
//   BM_FlexformFixedForm      the fixed-form search of the same values typed
//                             into their own fields (the known split) over
//                             the same fields;
//   BM_FlexformPgTrgm         PostgreSQL's pg_trgm on the record's values
//                             joined into one text (GIN gin_trgm_ops, '%',
//                             ORDER BY similarity DESC LIMIT 1), through the
//                             server whose socket directory FLEXFORM_PG_SOCKET
//                             names; skipped without it;
//   BM_FlexformLucene         the Lucene peer (a TextField per field, a
//                             BooleanQuery of SHOULD FuzzyQuery(field, word,
//                             2) per word and field, top 1), run as the
//                             command FLEXFORM_LUCENE_PEER over the files
//                             written to FLEXFORM_DUMP_DIR; skipped without;
//   BM_FlexformTargets        the figures above as ratios against their
//                             targets (recall@1 >= 0.95 and >= each peer's;
//                             p50 <= 0.5 x Lucene, <= 0.2 x pg_trgm,
//                             <= 3 x the fixed form; 8 parts <= 0.4 x 1
//                             part); "targets_met" of "targets_checked".
// bench/run_flexform_peers.sh starts the peers and sets the variables.
// FLEXFORM_BENCH_RECORDS sets the record count (default 1,000,000; the base
// is built once per process). With FLEXFORM_DUMP_DIR set, the persons
// (persons.tsv: record id, then the '|'-joined values of every field) and
// the texts (texts.tsv: source record id, text, then per field the value
// the text was made from, empty for a dropped field) are written there
// once the base is built. With FLEXFORM_BENCH_MISSES set, every text whose
// best answer misses is printed to stderr with both records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_libpq.h"
#include "bench/bench_peer.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/test/dare_flexform_texts.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dare_test::PersonEvalBase;

constexpr int kTexts = 400;
constexpr int kWarmup = 40;
constexpr int kMinConf = 100;
constexpr int kNumAlts = 10;

// Base fields, also the first session fields; S_FREE is the free-text field.
using dare_test::kFlexFields;
using dare_test::kNumFields;
using dare_test::S_FREE;
using Text = dare_test::FlexText;

size_t num_records() {
  const char* env = getenv("FLEXFORM_BENCH_RECORDS");
  long n = env != nullptr ? atol(env) : 0;
  return n > 0 ? (size_t)n : 1000000;
}

// The session: the four fields on their base fields, FREE on FIRST with
// free search also on LAST, STREET and CITY; "fixed" a fixed form over the
// four fields, "flex" a flexform with FREE as input and the four as output.
std::string session_text() {
  const std::string limits = "\t\tMIN_CONF\t" + std::to_string(kMinConf) + "\n\t\tNUM_ALTS\t" +
                             std::to_string(kNumAlts) + "\n\t\tMAX_DIST\t255\n";
  std::string out = dare_test::flex_session_head(limits);
  // Absolute outputs: a record is charged for every field the text does not
  // match, so a record holding another value there cannot beat the person
  // whose value the text shows with a typo.
  out += "\tflex\t{\n\t\tFLEX_CONFIG\t{\n\t\t\tFIELDS\t{\n\t\t\t\tFREE\t{}\n\t\t\t}\n"
         "\t\t\tFF_FIELDS\t{\n";
  for (const char* f : {"FIRST", "LAST", "STREET", "CITY"})
    out += std::string("\t\t\t\t") + f + "\t{\n\t\t\t\t\tRELEVANCE\tABSOLUTE\n\t\t\t\t}\n";
  out += "\t\t\t}\n\t\t}\n" + limits + "\t}\n}\n";
  return out;
}

// recall@1 and latencies of one benchmark.
struct Figures {
  double recall = 0;
  double p50 = 0;
  double p99 = 0;
};

// Values of a record in one field as the peers read them: blank-separated.
std::string peer_value(const PersonEvalBase& b, Large r, int f) {
  std::string v = b.joined(r, f);
  std::replace(v.begin(), v.end(), '|', ' ');
  return v;
}

// The base, the texts and the figures of the benchmarks run so far, made
// once for the process.
struct Work {
  std::unique_ptr<PersonEvalBase> base;
  std::vector<Text> texts;
  std::string dumpError;  // why the files for the peers were not written
  std::map<std::string, Figures> figures;
  std::vector<Large> onePartBest;  // best record per text of the 1-part run

  Work() {
    // The fixed form re-evaluates the street's words method as a secondary
    // field on purpose; its warning per search would bury the figures.
    ZodTracer::set("DISABLE_WORDS_SECONDARY_WARNING", 1);
    base.reset(new PersonEvalBase(num_records(), 42, kFlexFields));
    if (!base->ok) return;
    if (!dare_test::make_flex_texts(*base, kTexts, &texts)) {
      base->ok = false;
      base->error = "no record with a value in every field to make the texts from";
      return;
    }
    const char* dir = getenv("FLEXFORM_DUMP_DIR");
    if (dir != nullptr && *dir != 0) dump(dir);
  }

  void dump(const std::string& dir) {
    std::ofstream persons(dir + "/persons.tsv", std::ios::binary);
    for (Large r = 1; r < base->num_records(); ++r) {
      persons << r;
      for (int f = 0; f < kNumFields; ++f) persons << '\t' << base->joined(r, f);
      persons << '\n';
    }
    std::ofstream out(dir + "/texts.tsv", std::ios::binary);
    for (const Text& t : texts) {
      out << t.source << '\t' << t.text;
      for (const std::string& v : t.value) out << '\t' << v;
      out << '\n';
    }
    if (!persons || !out) dumpError = "could not write " + dir + "/persons.tsv or texts.tsv";
  }

  // Whether record `r` holds, in every field text k shows, the value the
  // text was made from.
  bool hit(int k, Large r) const {
    const Text& t = texts[(size_t)k];
    if (r == 0 || r >= base->num_records()) return false;
    for (int f = 0; f < kNumFields; ++f) {
      if (!t.shows(f)) continue;
      const dare_test::FieldValues& v = base->values[(size_t)f];
      bool holds = false;
      for (int i = 0; i < v.count(r) && !holds; ++i) holds = v.value(r, i) == t.value[(size_t)f];
      if (!holds) return false;
    }
    return true;
  }

  // Text k and the values of the source and of record `r` on stderr.
  void print_miss(const std::string& name, int k, Large r) const {
    const Text& t = texts[(size_t)k];
    std::string want, got;
    for (int f = 0; f < kNumFields; ++f) {
      want += (f ? ";" : "") + base->joined(t.source, f);
      got += (f ? ";" : "") + (r != 0 ? base->joined(r, f) : std::string("-"));
    }
    fprintf(stderr, "miss %s: '%s' from %s, best %s\n", name.c_str(), t.text.c_str(), want.c_str(),
            got.c_str());
  }
};

Work& work() {
  // Destroyed at exit, which removes the base's temporary directory.
  static Work w;
  return w;
}

bool ready(benchmark::State& state) {
  if (work().base->ok) return true;
  state.SkipWithError(("base not built: " + work().base->error).c_str());
  return false;
}

double elapsed_us(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - since).count();
}

// Sets the counters from the latencies and hits of the timed texts and
// keeps the figures under `name` for the targets.
void report(benchmark::State& state, const std::string& name, std::vector<double>& micros, int found) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  Figures f;
  f.p50 = micros[micros.size() / 2];
  f.p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  f.recall = (double)found / (double)micros.size();
  state.counters["recall@1"] = f.recall;
  state.counters["p50_us"] = f.p50;
  state.counters["p99_us"] = f.p99;
  work().figures[name] = f;
}

// ---------------------------------------------------------------- sessions

// A session over the base with `combination` active; null with the reason.
std::unique_ptr<DastSession> make_session(const char* combination, std::string* err) {
  std::unique_ptr<DastSession> s(new DastSession(work().base->base, false));
  if (s->config_session(session_text().c_str(), ZodReporter::null()) != 0) {
    *err = "session configuration refused";
    return nullptr;
  }
  if (s->switch_active_combination(combination) < 0) {
    *err = std::string("no combination ") + combination;
    return nullptr;
  }
  return s;
}

// The best record of one session search, 0 for none.
Large best_record(DastSession* s, const DareMultiQuery& m) {
  std::unique_ptr<DastResult> res(s->search(&m, 0));
  if (res == nullptr || res->get_num_suggs() == 0) return 0;
  return res->get_sugg(0)->get_record_id();
}

Large flex_search(DastSession* s, const Text& t) {
  DareMultiQuery m(s->get_num_fields());
  m.set_query(S_FREE, t.text.c_str());
  m.set_mode(S_FREE, DastOptions::FS_DETECT);
  return best_record(s, m);
}

Large fixed_search(DastSession* s, const Text& t) {
  DareMultiQuery m(s->get_num_fields());
  for (int f = 0; f < kNumFields; ++f) {
    if (!t.shows(f)) continue;
    m.set_query(f, t.split[(size_t)f].c_str());
    m.set_mode(f, DastOptions::APPROX);
  }
  return best_record(s, m);
}

// Runs `search` (the best record of a text) on the warm-up texts, then once
// per iteration on the texts in turn, timed.
template <class Search>
void run_texts(benchmark::State& state, const std::string& name, Search search) {
  Work& w = work();
  const bool misses = getenv("FLEXFORM_BENCH_MISSES") != nullptr;
  for (int k = 0; k < kWarmup; ++k) search(k);
  std::vector<double> micros;
  int found = 0, k = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const Large best = search(k);
    micros.push_back(elapsed_us(t0));
    const bool hit = w.hit(k, best);
    found += hit;
    if (!hit && misses) w.print_miss(name, k, best);
    k = (k + 1) % kTexts;
  }
  report(state, name, micros, found);
}

// Sets the flexform collect and evaluation parts while it lives.
class ScopedFlexParts {
public:
  explicit ScopedFlexParts(int parts)
      : collect_(DastParallelResource::get_flexform_collect_parts()),
        eval_(DastParallelResource::get_flexform_eval_parts()) {
    DastParallelResource::set_flexform_collect_parts(parts);
    DastParallelResource::set_flexform_eval_parts(parts);
  }
  ~ScopedFlexParts() {
    DastParallelResource::set_flexform_collect_parts(collect_);
    DastParallelResource::set_flexform_eval_parts(eval_);
  }
  ScopedFlexParts(const ScopedFlexParts&) = delete;
  ScopedFlexParts& operator=(const ScopedFlexParts&) = delete;

private:
  int collect_, eval_;
};

// Arg: flexform parts.
void BM_Flexform(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  const int parts = (int)state.range(0);
  ScopedFlexParts scoped(parts);
  std::string err;
  std::unique_ptr<DastSession> s = make_session("flex", &err);
  if (s == nullptr) {
    state.SkipWithError(err.c_str());
    return;
  }
  std::vector<Large> best(kTexts, 0);
  const double host_before = parts > 1 ? bench_host::parallel_slowdown(parts) : 1;
  run_texts(state, "flex" + std::to_string(parts),
            [&](int k) { return best[(size_t)k] = flex_search(s.get(), w.texts[(size_t)k]); });
  if (parts > 1) state.counters["host_slowdown"] = (host_before + bench_host::parallel_slowdown(parts)) / 2;
  if (parts == 1) {
    w.onePartBest = best;
  } else if (!w.onePartBest.empty()) {
    int differs = 0;
    for (size_t k = 0; k < best.size(); ++k) differs += best[k] != w.onePartBest[k];
    state.counters["differs_from_1_part"] = differs;
  }
  state.SetLabel(std::to_string(w.base->num_records() - 1) + " records");
}
BENCHMARK(BM_Flexform)->Arg(1)->Arg(8)->Iterations(kTexts)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FlexformFixedForm(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  std::string err;
  std::unique_ptr<DastSession> s = make_session("fixed", &err);
  if (s == nullptr) {
    state.SkipWithError(err.c_str());
    return;
  }
  run_texts(state, "fixed", [&](int k) { return fixed_search(s.get(), w.texts[(size_t)k]); });
}
BENCHMARK(BM_FlexformFixedForm)->Iterations(kTexts)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---------------------------------------------------------------- pg_trgm

using bench_libpq::LibPq;

// Loads every record's values, joined into one text, into a fresh table
// with its trigram index; the connection, or null with the reason in `err`.
void* pg_prepared(LibPq& pq, std::string* err) {
  const PersonEvalBase& b = *work().base;
  void* conn = pq.connect("FLEXFORM_PG_SOCKET", "bench/run_flexform_peers.sh", err);
  if (conn == nullptr) return nullptr;
  if (!pq.run(conn, "SET client_min_messages = warning", err) ||
      !pq.run(conn, "CREATE EXTENSION IF NOT EXISTS pg_trgm", err) ||
      !pq.run(conn, "DROP TABLE IF EXISTS flexform_bench", err) ||
      !pq.run(conn, "CREATE TABLE flexform_bench (id integer, t text)", err) ||
      !pq.run(conn, "COPY flexform_bench FROM STDIN", err)) {
    pq.finish(conn);
    return nullptr;
  }
  std::string chunk;
  for (Large r = 1; r < b.num_records(); ++r) {
    chunk += std::to_string(r) + '\t';
    for (int f = 0; f < kNumFields; ++f) chunk += (f ? " " : "") + peer_value(b, r, f);
    chunk += '\n';
    if (chunk.size() > (1 << 20) || r + 1 == b.num_records()) {
      pq.putCopyData(conn, chunk.data(), (int)chunk.size());
      chunk.clear();
    }
  }
  pq.putCopyEnd(conn, nullptr);
  while (void* r = pq.getResult(conn)) pq.clear(r);
  if (!pq.run(conn, "CREATE INDEX flexform_bench_trgm ON flexform_bench USING gin (t gin_trgm_ops)", err) ||
      !pq.run(conn, "ANALYZE flexform_bench", err)) {
    pq.finish(conn);
    return nullptr;
  }
  return conn;
}

void BM_FlexformPgTrgm(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  LibPq pq;
  std::string err;
  auto t_load = std::chrono::steady_clock::now();
  void* conn = pg_prepared(pq, &err);
  if (conn == nullptr) {
    state.SkipWithError(err.c_str());
    return;
  }
  const double load_s = elapsed_us(t_load) / 1e6;
  const char* sql = "SELECT id FROM flexform_bench WHERE t % $1 ORDER BY similarity(t, $1) DESC LIMIT 1";
  run_texts(state, "pg_trgm", [&](int k) {
    const char* params[1] = {w.texts[(size_t)k].text.c_str()};
    void* r = pq.execParams(conn, sql, 1, nullptr, params, nullptr, nullptr, 0);
    const Large best = pq.ntuples(r) > 0 ? (Large)atol(pq.getvalue(r, 0, 0)) : 0;
    pq.clear(r);
    return best;
  });
  pq.finish(conn);
  state.counters["copy_and_index_s"] = load_s;
}
BENCHMARK(BM_FlexformPgTrgm)->Iterations(kTexts)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---------------------------------------------------------------- Lucene

// Runs the peer command over the written files; it prints "name value"
// lines with the same counter names, timed on its own side.
void BM_FlexformLucene(benchmark::State& state) {
  if (!ready(state)) return;
  Work& w = work();
  const char* cmd = getenv("FLEXFORM_LUCENE_PEER");
  const char* dir = getenv("FLEXFORM_DUMP_DIR");
  if (cmd == nullptr || *cmd == 0 || dir == nullptr || *dir == 0) {
    state.SkipWithError(
        "FLEXFORM_LUCENE_PEER or FLEXFORM_DUMP_DIR not set (see bench/run_flexform_peers.sh)");
    return;
  }
  if (!w.dumpError.empty()) {
    state.SkipWithError(w.dumpError.c_str());
    return;
  }
  std::map<std::string, double> got;
  bool ran = false;
  for (auto _ : state)
    ran = bench_peer::run(std::string(cmd) + " '" + dir + "' " + std::to_string(kWarmup), &got);
  if (!ran || !got.count("recall@1") || !got.count("p50_us") || !got.count("p99_us")) {
    state.SkipWithError("the Lucene peer failed (its messages are above)");
    return;
  }
  for (const auto& [name, value] : got) state.counters[name] = value;
  w.figures["lucene"] = Figures{got["recall@1"], got["p50_us"], got["p99_us"]};
}
BENCHMARK(BM_FlexformLucene)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---------------------------------------------------------------- targets

// Ratios of the figures gathered above (the flexform at 1 part, as the
// peers run one thread per query); a ratio whose figures are missing is
// left out and named in the label.
void BM_FlexformTargets(benchmark::State& state) {
  Work& w = work();
  for (auto _ : state) {
  }
  const auto& fig = w.figures;
  std::set<std::string> missing;
  int met = 0, checked = 0;
  auto check = [&](const std::string& counter, double value, bool ok) {
    state.counters[counter] = value;
    met += ok;
    ++checked;
  };
  auto have = [&](const char* name) {
    if (fig.count(name)) return true;
    missing.insert(name);
    return false;
  };
  if (!have("flex1")) {
    state.SkipWithError("no flexform figures: run BM_Flexform/1 first");
    return;
  }
  const Figures& flex = fig.at("flex1");
  check("recall@1", flex.recall, flex.recall >= 0.95);
  for (const char* peer : {"lucene", "pg_trgm"}) {
    if (!have(peer)) continue;
    const Figures& p = fig.at(peer);
    // A peer that found nothing: any recall of ours at least matches it.
    const double ratio = p.recall > 0 ? flex.recall / p.recall : flex.recall > 0 ? 1e9 : 1;
    check(std::string("recall_vs_") + peer, ratio, flex.recall >= p.recall);
  }
  if (have("lucene"))
    check("p50_vs_lucene", flex.p50 / fig.at("lucene").p50, flex.p50 <= 0.5 * fig.at("lucene").p50);
  if (have("pg_trgm"))
    check("p50_vs_pg_trgm", flex.p50 / fig.at("pg_trgm").p50, flex.p50 <= 0.2 * fig.at("pg_trgm").p50);
  if (have("fixed"))
    check("p50_vs_fixed_form", flex.p50 / fig.at("fixed").p50, flex.p50 <= 3 * fig.at("fixed").p50);
  if (have("flex8"))
    check("p50_8_vs_1_parts", fig.at("flex8").p50 / flex.p50, fig.at("flex8").p50 <= 0.4 * flex.p50);
  state.counters["targets_met"] = met;
  state.counters["targets_checked"] = checked;
  std::string label;
  for (const std::string& m : missing) label += (label.empty() ? "missing: " : ", ") + m;
  state.SetLabel(label);
}
BENCHMARK(BM_FlexformTargets)->Iterations(1);

}  // namespace
