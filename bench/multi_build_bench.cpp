// The multi-word build on generated records (1 to 5 words from a skewed
// vocabulary, as the recall benchmark makes them): time of `make` from a
// word-list file, for 10,000, 100,000 and 1,000,000 records (the largest
// only when MULTI_BUILD_BENCH_MAX allows it, default 1,000,000), with the
// edit lookup and with the automaton. Counters: the saved size of the index
// in bytes, the record heap's bytes and the records per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_words.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

long max_records() {
    const char* env = getenv("MULTI_BUILD_BENCH_MAX");
    long n = env != nullptr ? atol(env) : 0;
    return n > 0 ? n : 1000000;
}

// The word-list file of `n` generated records; removed by the caller.
std::string write_records(long n) {
    static std::vector<std::string> vocab = bench_words::skewed_words(60000, 17);
    std::mt19937 rng(19);
    std::geometric_distribution<size_t> rank(0.0005);
    char path[] = "/tmp/multi_build_bench_XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    std::ofstream out(path);
    char info[16];
    for (long i = 0; i < n; i++) {
        int words = 1 + static_cast<int>(rng() % 5);
        snprintf(info, sizeof info, "%08x", static_cast<unsigned>(i + 1));
        out << info << '\t';
        for (int k = 0; k < words; k++) out << (k ? " " : "") << vocab[rank(rng) % vocab.size()];
        out << '\n';
    }
    return path;
}

void BM_MultiBuild(benchmark::State& state) {
    const long n = state.range(0);
    const bool use_auto = state.range(1) != 0;
    if (n > max_records()) {
        state.SkipWithError("above MULTI_BUILD_BENCH_MAX");
        return;
    }
    std::string path = write_records(n);
    const TeraMap* map = TeraMap::get_nospace_map();
    VInt saved = 0;
    VInt heap = 0;
    for (auto _ : state) {
        TeraMulti multi(map, ' ', nullptr, use_auto ? 1 : 0);
        int rc = multi.make(path.c_str(), map, ' ', -1, 0, TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO, nullptr, 0,
                            50, 0, nullptr, nullptr, nullptr, ZodReporter::null(), 0);
        if (rc < 0) {
            state.SkipWithError("make failed");
            break;
        }
        state.PauseTiming();
        ZodFile count;
        count.scan();
        multi.save(&count);
        saved = count.get_pos();
        heap = multi.compSize;
        state.ResumeTiming();
    }
    unlink(path.c_str());
    state.counters["saved_bytes"] = static_cast<double>(saved);
    state.counters["heap_bytes"] = static_cast<double>(heap);
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MultiBuild)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"records", "auto"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
