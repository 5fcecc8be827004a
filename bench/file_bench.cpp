// Loading a saved image: streamed with copies, copied into memory and read
// in place, and mapped (lazily and touched). The image holds 4 million ints
// and 200,000 texts (about 20 MB); every variant then uses all of it (sums
// the ints and the text lengths), so mapped pages are really brought in.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"

namespace {

constexpr int kNumInts = 4000000;
constexpr int kNumTexts = 200000;

const std::string& image_path() {
  static const std::string path = [] {
    std::string p = "/tmp/zandrel_file_bench_" + std::to_string(getpid()) + ".img";
    std::unique_ptr<int[]> ints(new int[kNumInts]);
    for (int i = 0; i < kNumInts; ++i) ints[i] = i * 7 + 1;
    ZodFile f;
    f.build(p.c_str(), nullptr);
    f.put_magic("BENCH");
    f.put_int(kNumInts);
    f.put_arr(kNumInts, ints.get());
    f.put_int(kNumTexts);
    char text[64];
    for (int i = 0; i < kNumTexts; ++i) {
      snprintf(text, sizeof(text), "word-%d-%0*d", i, 1 + i % 40, i);
      f.put_string(text);
    }
    f.close();
    static char to_remove[128];
    snprintf(to_remove, sizeof(to_remove), "%s", p.c_str());
    std::atexit([] { unlink(to_remove); });
    return p;
  }();
  return path;
}

// Reads the image from an opened file and uses every value; -1 on failure.
long load_and_use(ZodFile& f, ZodAttach* at) {
  if (f.get_magic("BENCH") != 0) return -1;
  int n = f.get_int();
  int* ints = nullptr;
  if (n != kNumInts || f.get_arr(n, &ints, at) != 0) return -1;
  long sum = 0;
  for (int i = 0; i < n; ++i) sum += ints[i];
  int texts = f.get_int();
  for (int i = 0; i < texts; ++i) {
    const char* s = f.get_string(at);
    if (!s) return -1;
    sum += strlen(s);
  }
  return f.is_fully_read() ? sum : -1;
}

void BM_LoadStreamed(benchmark::State& state) {
  const std::string& path = image_path();
  for (auto _ : state) {
    ZodFile f;
    ZodAttach at;
    f.prep(path.c_str(), nullptr);
    long sum = load_and_use(f, &at);
    if (sum < 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(sum);
  }
}

void BM_LoadCopied(benchmark::State& state) {
  const std::string& path = image_path();
  for (auto _ : state) {
    FILE* in = ZodFile::open(path.c_str(), "rb");
    fseek(in, 0, SEEK_END);
    long size = ftell(in);
    fseek(in, 0, SEEK_SET);
    std::unique_ptr<char[]> copy(new char[size]);
    size_t got = fread(copy.get(), 1, size, in);
    fclose(in);
    ZodFile f;
    f.init_read(copy.get(), (VInt)got);
    long sum = load_and_use(f, nullptr);
    if (sum < 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(sum);
  }
}

// Argument: the access interval of the mapping (0 lazy, a page size touched).
void BM_LoadMapped(benchmark::State& state) {
  const std::string& path = image_path();
  int interval = (int)state.range(0);
  for (auto _ : state) {
    ZodFile f;
    unsigned int crc = 0;
    if (f.map(path.c_str(), nullptr, nullptr, interval, &crc) != 0) state.SkipWithError("map failed");
    long sum = load_and_use(f, nullptr);
    if (sum < 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(crc);
  }
}

}  // namespace

BENCHMARK(BM_LoadStreamed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCopied)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMapped)->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond);
