// The multi-word recall on generated records (1 to 5 words drawn from a
// skewed vocabulary; MULTI_RECALL_BENCH_RECORDS of them, 100,000 by default,
// run_multi_peers.sh asks for 1,000,000), queried by 1 to 5 words of a record
// with a typo in about every second word. Every benchmark times the same
// queries and reports their p50 and p99 latency in microseconds and their
// recall@10 (the share of queries whose source record is among the ten best
// answers):
//   BM_MultiRecall           the index's recall (edit-distance lookup);
//   BM_MultiRecallDecoded    the same road, counting the records decoded;
//   BM_MultiRecallReference  the plain per-record scorer over the same graph
//                            (a few queries only: it visits every record);
//   BM_PgTrgm                PostgreSQL's pg_trgm (GIN gin_trgm_ops, '%',
//                            ORDER BY similarity DESC LIMIT 10) on the same
//                            records, through the server whose socket
//                            directory MULTI_PG_SOCKET names; skipped without
//                            it. libpq is opened at run time, not linked.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_libpq.h"
#include "bench/bench_words.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_eval.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_multi_recall.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_multi_reference.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr int kQueries = 400;
constexpr int kMinValue = 150;

struct Corpus {
    std::vector<std::string> records;
    std::vector<std::string> queries;
    std::vector<Large> sources;  // info of the record each query was made from
    std::unique_ptr<TeraMulti> multi;
};

size_t num_records() {
    const char* env = getenv("MULTI_RECALL_BENCH_RECORDS");
    long n = env != nullptr ? atol(env) : 0;
    return n > 0 ? static_cast<size_t>(n) : 100000;
}

std::string typo(const std::string& w, std::mt19937& rng) {
    std::string t = w;
    size_t p = rng() % t.size();
    switch (rng() % 3) {
    case 0:
        t[p] = static_cast<char>('a' + rng() % 26);
        break;
    case 1:
        if (t.size() > 3)
            t.erase(p, 1);
        break;
    default:
        t.insert(p, 1, static_cast<char>('a' + rng() % 26));
        break;
    }
    return t;
}

Corpus& corpus() {
    // Never destroyed: the library's registries may be gone at exit.
    static Corpus& c = *new Corpus;
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<std::string> vocab = bench_words::skewed_words(60000, 17);
        std::mt19937 rng(19);
        // Word ranks drawn with a long tail: a few frequent words, many rare.
        std::geometric_distribution<size_t> rank(0.0005);
        size_t n = num_records();
        c.records.reserve(n);
        for (size_t i = 0; i < n; i++) {
            int words = 1 + static_cast<int>(rng() % 5);
            std::string r;
            for (int k = 0; k < words; k++)
                r += (k ? " " : "") + vocab[rank(rng) % vocab.size()];
            c.records.push_back(r);
        }
        for (int q = 0; q < kQueries; q++) {
            size_t src = rng() % n;
            std::string query;
            size_t start = 0;
            const std::string& rec = c.records[src];
            while (start <= rec.size()) {
                size_t end = rec.find(' ', start);
                if (end == std::string::npos)
                    end = rec.size();
                std::string w = rec.substr(start, end - start);
                query += (query.empty() ? "" : " ") + (rng() % 2 ? typo(w, rng) : w);
                start = end + 1;
            }
            c.queries.push_back(query);
            c.sources.push_back(static_cast<Large>(src + 1));
        }
        char path[] = "/tmp/multi_recall_bench_XXXXXX";
        int fd = mkstemp(path);
        close(fd);
        {
            std::ofstream out(path);
            char info[16];
            for (size_t i = 0; i < c.records.size(); i++) {
                snprintf(info, sizeof info, "%08x", static_cast<unsigned>(i + 1));
                out << info << '\t' << c.records[i] << '\n';
            }
        }
        const TeraMap* map = TeraMap::get_nospace_map();
        c.multi = std::make_unique<TeraMulti>(map, ' ', nullptr, 0);
        c.multi->make(path, map, ' ', -1, 0, TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO, nullptr, 0, 50, 0,
                      nullptr, nullptr, nullptr, ZodReporter::null(), 0);
        unlink(path);
    });
    return c;
}

// p50 and p99 of the latencies, recall@10 of the answers.
void report(benchmark::State& state, std::vector<double>& micros, int found, int asked) {
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["recall@10"] = asked ? static_cast<double>(found) / asked : 0;
}

// Whether `info` is among the ten best candidates of a resolved result.
bool in_top10(TeraResult* res, Large info) {
    res->high_first();
    int seen = 0;
    for (TeraCandGroup* g = res->get_first_group(); g != nullptr && seen < 10; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr && seen < 10; c = c->nextCand, seen++) {
            const Large* ids = nullptr;
            int n = c->has_values() ? c->get(&ids) : 0;
            if (std::find(ids, ids + n, info) != ids + n)
                return true;
        }
    return false;
}

double elapsed_us(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - since).count();
}

void BM_MultiRecall(benchmark::State& state) {
    Corpus& c = corpus();
    std::vector<double> micros;
    int found = 0;
    size_t i = 0;
    for (auto _ : state) {
        size_t k = i++ % c.queries.size();
        auto t0 = std::chrono::steady_clock::now();
        TeraResult res(c.queries[k].c_str(), kMinValue, 10, 255, nullptr);
        c.multi->recall(&res, 0, TeraEval::MAXIMUM, ZodReporter::null(), -1, 2, 100, nullptr);
        micros.push_back(elapsed_us(t0));
        found += in_top10(&res, c.sources[k]);
    }
    report(state, micros, found, static_cast<int>(micros.size()));
}
BENCHMARK(BM_MultiRecall)->Iterations(kQueries)->Unit(benchmark::kMicrosecond);

// The multi road as the recall runs it, with the record fetcher counting.
struct Road {
    TeraScanGraph graph;
    TeraSplitResult split;
    ZodAttach at;
    MultiQuery* query;
    DupRemoval dup;

    Road(const TeraMulti& m, const char* q)
        : graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, q, kMinValue - 15, 10, 255, -1),
          split(q, 0, m.get_tera_map(), m.addSeps, nullptr),
          query(new MultiQuery(0, TeraEval::MAXIMUM, ' ', m.get_tera_map())) {
        const char** words = nullptr;
        int n = split.get_words(&words, &at);
        query->set_words(n, words);
        m.scan_single(&graph, &split, 0, ZodReporter::null(), kMinValue - 15, 2, 100);
        m.multi_resolve(&graph, 0, false, &dup, ZodReporter::null());
        queryWords = words;
    }
    ~Road() { query->unref(); }
    const char** queryWords = nullptr;
};

void BM_MultiRecallDecoded(benchmark::State& state) {
    Corpus& c = corpus();
    const TeraMulti& m = *c.multi;
    GetString plain = m.get_string_hook();
    long decoded = 0;
    std::vector<double> micros;
    size_t i = 0;
    for (auto _ : state) {
        size_t k = i++ % c.queries.size();
        auto t0 = std::chrono::steady_clock::now();
        Road road(m, c.queries[k].c_str());
        GetString counting = [&](unsigned id, ZodAttach* at) {
            decoded++;
            return plain(id, at);
        };
        TeraResult res(c.queries[k].c_str(), kMinValue, 10, 255, nullptr);
        TeraMultiEval eval(&road.graph, road.query, road.queryWords, m.tokenLengths, m.numRecords, m.get_max_line(),
                           counting, nullptr, 0, &road.dup);
        eval.evaluate(&res, ZodReporter::null());
        micros.push_back(elapsed_us(t0));
    }
    report(state, micros, 0, 0);
    state.counters["decoded_per_query"] = micros.empty() ? 0 : static_cast<double>(decoded) / micros.size();
}
BENCHMARK(BM_MultiRecallDecoded)->Iterations(kQueries)->Unit(benchmark::kMicrosecond);

void BM_MultiRecallReference(benchmark::State& state) {
    Corpus& c = corpus();
    const TeraMulti& m = *c.multi;
    std::vector<double> micros;
    int found = 0;
    size_t i = 0;
    for (auto _ : state) {
        size_t k = i++ % c.queries.size();
        auto t0 = std::chrono::steady_clock::now();
        Road road(m, c.queries[k].c_str());
        multi_reference::Input in;
        in.graph = &road.graph;
        in.query = road.query;
        in.length = [&m](Large r) { return static_cast<int>(m.tokenLengths[r]); };
        in.numRecords = m.numRecords;
        in.fetch = m.get_string_hook();
        in.dup = &road.dup;
        in.minQual = kMinValue;
        std::map<Large, int> scored = multi_reference::score(in);
        micros.push_back(elapsed_us(t0));
        // The ten best records (best quality, then lowest number) hold the source?
        std::vector<std::pair<int, Large>> best;
        for (const auto& [r, q] : scored)
            best.push_back({-q, r});
        std::sort(best.begin(), best.end());
        ZodAttach at;
        for (size_t b = 0; b < best.size() && b < 10; b++) {
            const Large* infos = nullptr;
            Large n = m.infoHandle->get_array(best[b].second, &infos);
            found += std::find(infos, infos + n, c.sources[k]) != infos + n;
        }
    }
    report(state, micros, found, static_cast<int>(micros.size()));
}
BENCHMARK(BM_MultiRecallReference)->Iterations(20)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- pg_trgm

using bench_libpq::LibPq;

// Loads the records into a fresh table with its trigram index; the
// connection, or null with the reason in `err`.
void* pg_prepared(LibPq& pq, const Corpus& c, std::string* err) {
    void* conn = pq.connect("MULTI_PG_SOCKET", "bench/run_multi_peers.sh", err);
    if (conn == nullptr)
        return nullptr;
    if (!pq.run(conn, "SET client_min_messages = warning", err) ||
        !pq.run(conn, "CREATE EXTENSION IF NOT EXISTS pg_trgm", err) ||
        !pq.run(conn, "DROP TABLE IF EXISTS multi_bench", err) ||
        !pq.run(conn, "CREATE TABLE multi_bench (id integer, t text)", err) ||
        !pq.run(conn, "COPY multi_bench FROM STDIN", err)) {
        pq.finish(conn);
        return nullptr;
    }
    std::string chunk;
    for (size_t i = 0; i < c.records.size(); i++) {
        chunk += std::to_string(i + 1) + '\t' + c.records[i] + '\n';
        if (chunk.size() > (1 << 20) || i + 1 == c.records.size()) {
            pq.putCopyData(conn, chunk.data(), static_cast<int>(chunk.size()));
            chunk.clear();
        }
    }
    pq.putCopyEnd(conn, nullptr);
    while (void* r = pq.getResult(conn))
        pq.clear(r);
    if (!pq.run(conn, "CREATE INDEX multi_bench_trgm ON multi_bench USING gin (t gin_trgm_ops)", err) ||
        !pq.run(conn, "ANALYZE multi_bench", err)) {
        pq.finish(conn);
        return nullptr;
    }
    return conn;
}

void BM_PgTrgm(benchmark::State& state) {
    Corpus& c = corpus();
    LibPq pq;
    std::string err;
    auto t_load = std::chrono::steady_clock::now();
    void* conn = pg_prepared(pq, c, &err);
    if (conn == nullptr) {
        state.SkipWithError(err.c_str());
        return;
    }
    double load_s = elapsed_us(t_load) / 1e6;
    std::vector<double> micros;
    int found = 0;
    size_t i = 0;
    const char* sql =
        "SELECT id FROM multi_bench WHERE t % $1 ORDER BY similarity(t, $1) DESC LIMIT 10";
    for (auto _ : state) {
        size_t k = i++ % c.queries.size();
        const char* params[1] = {c.queries[k].c_str()};
        auto t0 = std::chrono::steady_clock::now();
        void* r = pq.execParams(conn, sql, 1, nullptr, params, nullptr, nullptr, 0);
        micros.push_back(elapsed_us(t0));
        int n = pq.ntuples(r);
        for (int row = 0; row < n; row++)
            found += static_cast<Large>(atol(pq.getvalue(r, row, 0))) == c.sources[k];
        pq.clear(r);
    }
    pq.finish(conn);
    report(state, micros, found, static_cast<int>(micros.size()));
    state.counters["copy_and_index_s"] = load_s;
}
BENCHMARK(BM_PgTrgm)->Iterations(kQueries)->Unit(benchmark::kMicrosecond);

}  // namespace
