// Instant updates of a served base over INSTANT_BASE_BENCH_RECORDS generated
// persons (20,000 by default; bench/run_instant_peers.sh asks 1,000,000),
// fields FIRST, LAST and CITY, each benchmark on a fresh extension:
//   BM_ServedBaseDiffs/1, /1000   diffs per second, a snapshot published per
//                              diff or per 1,000 diffs (a block under one
//                              holding of the writer lock);
//   BM_ServedBasePgTrgmInserts/1, /1000  the same rows inserted into a table with a
//                              pg_trgm GIN index per field, a transaction
//                              per row or per 1,000 rows;
//   BM_ServedBaseFindNew          10,000 new records applied and published
//                              until a second reader finds the last;
//   BM_ServedBaseRebuild          building the base with those records;
//   BM_ServedBaseReader/0, /1     a reader's exact field search (snapshot
//                              fetched and activated per query), without
//                              and under a writer process applying 1,000
//                              diffs per second, after one untimed pass
//                              over the queries;
//   BM_ServedBasePgTrgmReader            the same searches on pg_trgm (equality
//                              through the GIN index) under the same
//                              inserts;
//   BM_ServedBaseRatios           the ratios of the figures above.
// The pg_trgm benchmarks need a server (INSTANT_PG_SOCKET, see the script)
// and libpq at run time; without them they are skipped.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_libpq.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

constexpr size_t kNewRecords = 10000;
constexpr int kLastField = 1;
constexpr int kQueries = 5000;
// Pause between a reader's queries: the queries then span about a second,
// so the writer publishes about 1,000 snapshots during them.
constexpr int kQueryGapMicros = 200;
constexpr int kWriterRate = 1000;  // diffs per second of the writer process

size_t num_records() {
    const char* env = getenv("INSTANT_BASE_BENCH_RECORDS");
    long n = env != nullptr ? atol(env) : 0;
    return n > 0 ? static_cast<size_t>(n) : 20000;
}

const std::vector<dare_test::PersonFieldSpec>& field_specs() {
    static const std::vector<dare_test::PersonFieldSpec> specs = {
        {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
        {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
        {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"}};
    return specs;
}

using Row = std::vector<std::string>;  // one value per field

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The built base saved once, its rows, the rows that follow them and the
// queries (built values of LAST).
struct Setup {
    std::unique_ptr<dare_test::PersonEvalBase> persons;
    std::string dir;
    std::string zdd;
    std::vector<Row> rows;
    std::vector<Row> newRows;
    std::vector<std::string> queries;
    int serial = 0;

    std::string fresh_map() { return dir + "/ext" + std::to_string(serial++); }
};

std::vector<Row> generated_rows(size_t from, size_t n) {
    dast_test::PersonGen gen(17);
    std::vector<Row> out;
    for (size_t i = 0; i < from + n; ++i) {
        std::string line = gen.next();
        if (i < from)
            continue;
        Row r;
        for (const auto& s : field_specs())
            r.push_back(dare_test::column_of(line, s.column));
        out.push_back(r);
    }
    return out;
}

Setup& setup() {
    static Setup* s = [] {
        auto* out = new Setup();
        out->persons = std::make_unique<dare_test::PersonEvalBase>(num_records(), 17, field_specs());
        if (!out->persons->ok)
            return out;
        out->dir = out->persons->dir;
        // The setup lives until the process ends; its files (the base, the
        // extensions' chunk files) must not outlive it.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(setup().dir, ignored);
        });
        out->zdd = out->dir + "/persons.zdd";
        if (out->persons->base->dump(out->zdd.c_str(), nullptr) != 0)
            out->zdd.clear();
        out->rows = generated_rows(0, num_records());
        out->newRows = generated_rows(num_records(), 2 * kNewRecords);
        const dare_test::FieldValues& last = out->persons->values[kLastField];
        for (int i = 0; i < kQueries; ++i)
            out->queries.push_back(last.strings[(static_cast<size_t>(i) * 7919) % last.strings.size()]);
        return out;
    }();
    return *s;
}

struct BaseDeleter {
    void operator()(DastBase* b) const { b->destroy(); }
};
using BasePtr = std::unique_ptr<DastBase, BaseDeleter>;

// The saved base loaded anew with the extension `map` attached; null
// with the reason in `err`.
BasePtr served(const std::string& map, std::string* err) {
    Setup& s = setup();
    if (!s.persons->ok || s.zdd.empty()) {
        *err = "person base not built: " + s.persons->error;
        return nullptr;
    }
    BasePtr b(new DastBase());
    if (b->load(s.zdd.c_str(), 1, ZodReporter::null()) < 0) {
        *err = "base not loaded";
        return nullptr;
    }
    if (b->load_instant_extension(map.c_str(), false) < 0) {
        *err = "extension not attached";
        return nullptr;
    }
    return b;
}

int apply(DastBase* b, const Row& r, Huge block, bool snapshotted) {
    const char* strs[] = {r[0].c_str(), r[1].c_str(), r[2].c_str()};
    return snapshotted ? b->apply_instant_diff_snapshotted(strs, block, nullptr)
                       : b->apply_instant_diff(strs, block, nullptr);
}

// The records of `value` in LAST under the newest published snapshot.
int search(DastBase* b, const std::string& value, Large* last_found) {
    Snapshot* snap = b->get_instant_snapshot();
    if (snap == nullptr || b->activate_instant_snapshot(true, snap, 0) < 0) {
        if (snap)
            b->decr_instant_snapshot_ref_count(snap);
        return -1;
    }
    ZodAttach at;
    const DastBaseField* f = b->get_base_field(kLastField);
    DastInfoList* l = f->get_records_by_string_ext(value.c_str(), &at, ZodReporter::null());
    const Large* ids = nullptr;
    int n = l != nullptr ? l->get(&ids) : 0;
    if (last_found != nullptr)
        *last_found = n > 0 ? ids[n - 1] : 0;
    b->decr_instant_snapshot_ref_count(snap);
    return n;
}

// Figures the ratios take, by benchmark.
struct Figures {
    double diffRate[2] = {0, 0};  // per diff, per 1,000
    double pgRate[2] = {0, 0};
    double findSeconds = 0, rebuildSeconds = 0;
    double readerP50[2] = {0, 0}, readerP99[2] = {0, 0};  // without, under a writer
    double pgP50 = 0, pgP99 = 0;
} figures;

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// ---------------------------------------------------------------- pg_trgm

struct LibPq : bench_libpq::LibPq {
    void* connect_peer(std::string* err) {
        return bench_libpq::LibPq::connect("INSTANT_PG_SOCKET", "bench/run_instant_peers.sh", err);
    }
    // A row of `r` as an INSERT.
    bool insert(void* conn, const Row& r) {
        const char* params[] = {r[0].c_str(), r[1].c_str(), r[2].c_str()};
        void* res = execParams(conn, "INSERT INTO persons (first, last, city) VALUES ($1, $2, $3)", 3, nullptr,
                               params, nullptr, nullptr, 0);
        bool ok = resultStatus(res) == 1;  // PGRES_COMMAND_OK
        clear(res);
        return ok;
    }
};

// A connection to the table of the built rows with a trigram index per
// field, made by the first call (later benchmarks find the rows the earlier
// ones inserted); null with the reason in `err`.
void* pg_prepared(LibPq& pq, std::string* err) {
    static bool loaded = false;
    Setup& s = setup();
    void* conn = pq.connect_peer(err);
    if (conn == nullptr || loaded)
        return conn;
    if (!pq.run(conn, "SET client_min_messages = warning", err) ||
        !pq.run(conn, "CREATE EXTENSION IF NOT EXISTS pg_trgm", err) ||
        !pq.run(conn, "DROP TABLE IF EXISTS persons", err) ||
        !pq.run(conn, "CREATE TABLE persons (id serial, first text, last text, city text)", err) ||
        !pq.run(conn, "COPY persons (first, last, city) FROM STDIN", err)) {
        pq.finish(conn);
        return nullptr;
    }
    std::string chunk;
    for (size_t i = 0; i < s.rows.size(); ++i) {
        const Row& r = s.rows[i];
        chunk += r[0] + '\t' + r[1] + '\t' + r[2] + '\n';
        if (chunk.size() > (1u << 20) || i + 1 == s.rows.size()) {
            pq.putCopyData(conn, chunk.data(), static_cast<int>(chunk.size()));
            chunk.clear();
        }
    }
    pq.putCopyEnd(conn, nullptr);
    while (void* r = pq.getResult(conn))
        pq.clear(r);
    if (!pq.run(conn, "CREATE INDEX persons_first ON persons USING gin (first gin_trgm_ops)", err) ||
        !pq.run(conn, "CREATE INDEX persons_last ON persons USING gin (last gin_trgm_ops)", err) ||
        !pq.run(conn, "CREATE INDEX persons_city ON persons USING gin (city gin_trgm_ops)", err) ||
        !pq.run(conn, "ANALYZE persons", err)) {
        pq.finish(conn);
        return nullptr;
    }
    loaded = true;
    return conn;
}

// ---------------------------------------------------------------- writers

void BM_ServedBaseDiffs(benchmark::State& state) {
    const size_t every = static_cast<size_t>(state.range(0));
    std::string err;
    BasePtr b = served(setup().fresh_map(), &err);
    if (b == nullptr) {
        state.SkipWithError(err.c_str());
        return;
    }
    const std::vector<Row>& rows = setup().newRows;
    Huge block = 1;
    size_t i = 0;
    auto t0 = std::chrono::steady_clock::now();
    // A block of diffs as the data manager applies it: under one holding
    // of the writer lock, published at its end.
    if (every > 1) {
        b->lock_instant_writer();
        b->set_open_snapshot_environment();
    }
    for (auto _ : state) {
        if (apply(b.get(), rows[i++ % rows.size()], block++, every == 1) < 0) {
            state.SkipWithError("diff refused");
            if (every > 1)
                b->unlock_instant_writer();
            return;
        }
        if (every > 1 && i % every == 0) {
            b->create_and_publish_snapshot();
            b->unlock_instant_writer();
            b->lock_instant_writer();
            b->set_open_snapshot_environment();
        }
    }
    if (every > 1) {
        b->create_and_publish_snapshot();
        b->unlock_instant_writer();
    }
    const double rate = static_cast<double>(i) / std::max(1e-9, seconds_since(t0));
    state.SetItemsProcessed(state.iterations());
    state.counters["diffs_per_s"] = rate;
    figures.diffRate[every == 1 ? 0 : 1] = rate;
}
BENCHMARK(BM_ServedBaseDiffs)->Arg(1)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServedBaseDiffs)->Arg(1000)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_ServedBasePgTrgmInserts(benchmark::State& state) {
    const size_t every = static_cast<size_t>(state.range(0));
    LibPq pq;
    std::string err;
    void* conn = pg_prepared(pq, &err);
    if (conn == nullptr) {
        state.SkipWithError(err.c_str());
        return;
    }
    const std::vector<Row>& rows = setup().newRows;
    size_t i = 0;
    auto t0 = std::chrono::steady_clock::now();
    if (every > 1)
        pq.run(conn, "BEGIN", &err);
    for (auto _ : state) {
        if (!pq.insert(conn, rows[i++ % rows.size()])) {
            state.SkipWithError(pq.errorMessage(conn));
            break;
        }
        if (every > 1 && i % every == 0) {
            pq.run(conn, "COMMIT", &err);
            pq.run(conn, "BEGIN", &err);
        }
    }
    if (every > 1)
        pq.run(conn, "COMMIT", &err);
    const double rate = static_cast<double>(i) / std::max(1e-9, seconds_since(t0));
    pq.finish(conn);
    state.SetItemsProcessed(state.iterations());
    state.counters["rows_per_s"] = rate;
    figures.pgRate[every == 1 ? 0 : 1] = rate;
}
BENCHMARK(BM_ServedBasePgTrgmInserts)->Arg(1)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServedBasePgTrgmInserts)->Arg(1000)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- new records found

void BM_ServedBaseFindNew(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        std::string err;
        const std::string map = s.fresh_map();
        BasePtr writer = served(map, &err);
        BasePtr reader = writer != nullptr ? served(map, &err) : nullptr;
        if (reader == nullptr) {
            state.SkipWithError(err.c_str());
            return;
        }
        const Large built = reader->get_num_records();
        auto t0 = std::chrono::steady_clock::now();
        // Blocks of 1,000 diffs, each under one holding of the writer lock.
        writer->lock_instant_writer();
        writer->set_open_snapshot_environment();
        for (size_t i = 0; i < kNewRecords; ++i) {
            apply(writer.get(), s.newRows[i], static_cast<Huge>(i + 1), false);
            if ((i + 1) % 1000 == 0) {
                writer->create_and_publish_snapshot();
                writer->unlock_instant_writer();
                writer->lock_instant_writer();
                writer->set_open_snapshot_environment();
            }
        }
        writer->create_and_publish_snapshot();
        writer->unlock_instant_writer();
        Large found = 0;
        const Row& last = s.newRows[kNewRecords - 1];
        search(reader.get(), last[kLastField], &found);
        const double secs = seconds_since(t0);
        state.SetIterationTime(secs);
        figures.findSeconds = secs;
        state.counters["found_new"] = found >= built ? 1 : 0;
        state.counters["seconds"] = secs;
    }
}
BENCHMARK(BM_ServedBaseFindNew)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ServedBaseRebuild(benchmark::State& state) {
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        dare_test::PersonEvalBase rebuilt(num_records() + kNewRecords, 17, field_specs());
        const double secs = seconds_since(t0);
        if (!rebuilt.ok) {
            state.SkipWithError(rebuilt.error.c_str());
            return;
        }
        state.SetIterationTime(secs);
        figures.rebuildSeconds = secs;
        state.counters["seconds"] = secs;
    }
}
BENCHMARK(BM_ServedBaseRebuild)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- readers under a writer

// A child process that calls `one(i)` kWriterRate times a second until it
// is stopped; 0 when none could start.
template <class One>
pid_t paced_writer(One one) {
    pid_t pid = fork();
    if (pid != 0)
        return pid < 0 ? 0 : pid;
    one(0);  // opens what the writer needs first
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 1;; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(i * 1000000 / kWriterRate));
        one(i);
    }
}

void stop_writer(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void report_latency(benchmark::State& state, const std::vector<double>& micros, double* p50, double* p99) {
    *p50 = percentile(micros, 0.50);
    *p99 = percentile(micros, 0.99);
    state.counters["p50_us"] = *p50;
    state.counters["p99_us"] = *p99;
}

void BM_ServedBaseReader(benchmark::State& state) {
    const bool with_writer = state.range(0) != 0;
    Setup& s = setup();
    std::string err;
    const std::string map = s.fresh_map();
    BasePtr reader = served(map, &err);
    if (reader == nullptr) {
        state.SkipWithError(err.c_str());
        return;
    }
    // Both runs time a warm reader: the first finds the base's pages cold
    // after the rebuild before it, which the writer's run would not pay.
    for (const std::string& q : s.queries)
        search(reader.get(), q, nullptr);
    pid_t writer = 0;
    if (with_writer) {
        fflush(nullptr);
        writer = paced_writer([&map, &s](size_t i) {
            static DastBase* w = nullptr;
            if (w == nullptr) {
                std::string e;
                w = served(map, &e).release();
                if (w == nullptr)
                    _exit(1);
            }
            apply(w, s.newRows[i % s.newRows.size()], static_cast<Huge>(i + 1), true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writer is under way
    }
    std::vector<double> micros;
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int n = search(reader.get(), s.queries[i++ % s.queries.size()], nullptr);
        micros.push_back(seconds_since(t0) * 1e6);
        hits += n > 0 ? static_cast<size_t>(n) : 0;
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(kQueryGapMicros));
        state.ResumeTiming();
    }
    stop_writer(writer);
    state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(micros.size());
    report_latency(state, micros, &figures.readerP50[with_writer], &figures.readerP99[with_writer]);
    state.counters["records_seen"] = static_cast<double>(reader->get_num_records());
}
BENCHMARK(BM_ServedBaseReader)->Arg(0)->Iterations(kQueries)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServedBaseReader)->Arg(1)->Iterations(kQueries)->Unit(benchmark::kMicrosecond);

void BM_ServedBasePgTrgmReader(benchmark::State& state) {
    Setup& s = setup();
    LibPq pq;
    std::string err;
    void* conn = pg_prepared(pq, &err);
    if (conn == nullptr) {
        state.SkipWithError(err.c_str());
        return;
    }
    fflush(nullptr);
    pid_t writer = paced_writer([&s](size_t i) {
        static LibPq* wpq = nullptr;
        static void* wconn = nullptr;
        if (wpq == nullptr) {
            std::string e;
            wpq = new LibPq();
            wconn = wpq->connect_peer(&e);
            if (wconn == nullptr)
                _exit(1);
        }
        wpq->insert(wconn, s.newRows[i % s.newRows.size()]);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> micros;
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const char* params[1] = {s.queries[i++ % s.queries.size()].c_str()};
        auto t0 = std::chrono::steady_clock::now();
        void* r = pq.execParams(conn, "SELECT id FROM persons WHERE last = $1", 1, nullptr, params, nullptr, nullptr,
                                0);
        micros.push_back(seconds_since(t0) * 1e6);
        hits += static_cast<size_t>(pq.ntuples(r));
        pq.clear(r);
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(kQueryGapMicros));
        state.ResumeTiming();
    }
    stop_writer(writer);
    pq.finish(conn);
    state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(micros.size());
    report_latency(state, micros, &figures.pgP50, &figures.pgP99);
}
BENCHMARK(BM_ServedBasePgTrgmReader)->Iterations(kQueries)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- ratios

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

void BM_ServedBaseRatios(benchmark::State& state) {
    for (auto _ : state) {
    }
    const Figures& f = figures;
    state.counters["records"] = static_cast<double>(num_records());
    state.counters["diffs_vs_pg_per_row"] = ratio(f.diffRate[0], f.pgRate[0]);          // want >= 2
    state.counters["diffs_vs_pg_per_1000"] = ratio(f.diffRate[1], f.pgRate[1]);         // want >= 2
    state.counters["find_new_vs_rebuild"] = ratio(f.findSeconds, f.rebuildSeconds);     // want <= 0.01
    state.counters["p50_writer_vs_none"] = ratio(f.readerP50[1], f.readerP50[0]);       // want <= 1.3
    state.counters["p99_writer_vs_none"] = ratio(f.readerP99[1], f.readerP99[0]);       // want <= 1.3
    state.counters["p50_vs_pg_under_inserts"] = ratio(f.readerP50[1], f.pgP50);        // want <= 0.2
    state.counters["p99_vs_pg_under_inserts"] = ratio(f.readerP99[1], f.pgP99);        // want <= 0.2
}
BENCHMARK(BM_ServedBaseRatios)->Iterations(1);

}  // namespace
