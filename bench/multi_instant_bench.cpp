// Instant records of the multi-word index: appends per second by the writer
// (wall clock: the writer also waits on page faults of the map files) over
// an index of MULTI_INSTANT_BENCH_RECORDS generated records (20,000 by
// default), each benchmark with a fresh extension in a fresh map:
//   BM_MultiInstantAppendNew    lines with a word the index lacks (a new
//                               word and a new record each);
//   BM_MultiInstantAppendKnown  lines of known words in new combinations
//                               (the exact lookup first, then a new record);
//   BM_MultiInstantAppendSame   lines equal to indexed records (the exact
//                               lookup, then only an info).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_words.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr Large kMapSize = 1u << 18;
constexpr Large kFirstId = 100000000;

size_t num_records() {
    const char* env = getenv("MULTI_INSTANT_BENCH_RECORDS");
    long n = env != nullptr ? atol(env) : 0;
    return n > 0 ? static_cast<size_t>(n) : 20000;
}

// Records of 1 to 4 words drawn from a skewed vocabulary.
struct Corpus {
    std::vector<std::string> words;
    std::vector<std::string> records;
    std::unique_ptr<TeraMulti> multi;
};

std::string random_line(const std::vector<std::string>& words, std::mt19937& rng) {
    std::string line;
    const size_t n = 1 + rng() % 4;
    for (size_t k = 0; k < n; ++k) {
        // Squaring the draw favours the first words, as real vocabularies do.
        const size_t r = rng() % words.size();
        line += (k ? " " : "") + words[r * r / words.size()];
    }
    return line;
}

Corpus& corpus() {
    static Corpus* c = [] {
        auto* out = new Corpus();
        out->words = bench_words::skewed_words(5000, 77);
        std::mt19937 rng(5);
        for (size_t i = 0; i < num_records(); ++i)
            out->records.push_back(random_line(out->words, rng));
        char path[] = "/tmp/multi_instant_bench_XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0)
            return out;
        close(fd);
        {
            std::ofstream list(path);
            char info[16];
            for (size_t i = 0; i < out->records.size(); ++i) {
                snprintf(info, sizeof info, "%08x", static_cast<unsigned>(i + 1));
                list << info << '\t' << out->records[i] << '\n';
            }
        }
        const TeraMap* map = TeraMap::get_nospace_map();
        out->multi = std::make_unique<TeraMulti>(map, ' ', nullptr, 0);
        if (out->multi->make(path, map, ' ', -1, 0,
                             TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::FAST_SINGLE, nullptr, 0, 50,
                             0, nullptr, nullptr, nullptr, ZodReporter::null(), 0) < 0)
            out->multi.reset();
        unlink(path);
        return out;
    }();
    return *c;
}

// A fresh map directory and extension on the corpus index for one run; the
// extension goes again at the end, so that the next run may make its own.
class FreshExtension {
public:
    explicit FreshExtension(TeraMulti* m) : multi(m) {
        char tmpl[] = "/tmp/multi_instant_bench_map_XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir = tmpl;
        mem = std::make_unique<ZodFileMapMem>((dir + "/map").c_str(), kMapSize);
        ok = multi->instant_extend(mem.get(), kFirstId) == 0 && multi->ext_create() == 0 && mem->commit() == 0 &&
             multi->set_instant_enabled(true) == 0;
    }
    ~FreshExtension() {
        delete multi->instExt;
        multi->instExt = nullptr;
        multi->instExtEnabled = false;
        mem.reset();
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
    FreshExtension(const FreshExtension&) = delete;
    FreshExtension& operator=(const FreshExtension&) = delete;

    TeraMulti* multi;
    std::string dir;
    std::unique_ptr<ZodFileMapMem> mem;
    bool ok = false;
};

enum class Lines { New, Known, Same };

void append(benchmark::State& state, Lines kind) {
    Corpus& c = corpus();
    if (c.multi == nullptr) {
        state.SkipWithError("build");
        return;
    }
    FreshExtension ext(c.multi.get());
    if (!ext.ok) {
        state.SkipWithError("map");
        return;
    }
    std::mt19937 rng(11);
    std::vector<std::string> lines;
    for (size_t i = 0; i < 4096; ++i) {
        if (kind == Lines::Same)
            lines.push_back(c.records[rng() % c.records.size()]);
        else
            lines.push_back(random_line(c.words, rng));
    }
    Large id = kFirstId;
    size_t i = 0;
    for (auto _ : state) {
        std::string line = lines[i++ % lines.size()];
        if (kind == Lines::New)
            line += " q" + std::to_string(id);
        benchmark::DoNotOptimize(c.multi->add_instant_item(id++, line.c_str(), nullptr));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["records"] = static_cast<double>(c.multi->instExt->get_num_records());
}

void BM_MultiInstantAppendNew(benchmark::State& state) { append(state, Lines::New); }
BENCHMARK(BM_MultiInstantAppendNew)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MultiInstantAppendKnown(benchmark::State& state) { append(state, Lines::Known); }
BENCHMARK(BM_MultiInstantAppendKnown)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MultiInstantAppendSame(benchmark::State& state) { append(state, Lines::Same); }
BENCHMARK(BM_MultiInstantAppendSame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
