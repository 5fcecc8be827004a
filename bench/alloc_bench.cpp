// Pooled blocks against the system allocator for small sizes, on one thread
// and on four. Each round allocates a batch of blocks of mixed small sizes,
// touches them and frees them in a scattered order.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_parallel.h"

namespace {

constexpr int kBatch = 512;

struct Sizes {
    int size[kBatch];
    int order[kBatch];
    Sizes() {
        unsigned x = 12345;
        for (int i = 0; i < kBatch; i++) {
            x = x * 1103515245 + 12345;
            size[i] = 8 + int((x >> 16) % 250);
            order[i] = i;
        }
        for (int i = kBatch - 1; i > 0; i--) {
            x = x * 1103515245 + 12345;
            int j = int((x >> 16) % unsigned(i + 1));
            int t = order[i];
            order[i] = order[j];
            order[j] = t;
        }
    }
};

const Sizes& sizes() {
    static const Sizes s;
    return s;
}

// Worker threads of the benchmark register for their own pools; the loading
// thread works on the main administration.
struct Registration {
    std::optional<ZodThreadSafe> registration;
    Registration() {
        if (!zod_is_main_thread())
            registration.emplace();
        zod_alloc_init(2000);
    }
};

// The block array is reached through a local pointer in both loops: the
// compiler knows that malloc leaves the vector alone, but must assume that an
// opaque allocator may move it and would reload it after every call.
void BM_ZodAlloc(benchmark::State& state) {
    Registration reg;
    const Sizes& s = sizes();
    std::vector<void*> storage(kBatch);
    void** blocks = storage.data();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            blocks[i] = zod_alloc(s.size[i]);
            static_cast<char*>(blocks[i])[0] = char(i);
        }
        benchmark::ClobberMemory();
        for (int i = 0; i < kBatch; i++)
            zod_delete(blocks[s.order[i]]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Malloc(benchmark::State& state) {
    const Sizes& s = sizes();
    std::vector<void*> storage(kBatch);
    void** blocks = storage.data();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            blocks[i] = malloc(size_t(s.size[i]));
            static_cast<char*>(blocks[i])[0] = char(i);
        }
        benchmark::ClobberMemory();
        for (int i = 0; i < kBatch; i++)
            free(blocks[s.order[i]]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Owners free a whole batch at once.
void BM_ZodAttach(benchmark::State& state) {
    Registration reg;
    const Sizes& s = sizes();
    ZodAttach at;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++)
            static_cast<char*>(at.alloc(s.size[i]))[0] = char(i);
        benchmark::ClobberMemory();
        at.release();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(BM_ZodAlloc);
BENCHMARK(BM_ZodAlloc)->Threads(4)->UseRealTime();
BENCHMARK(BM_Malloc);
BENCHMARK(BM_Malloc)->Threads(4)->UseRealTime();
BENCHMARK(BM_ZodAttach);
BENCHMARK(BM_ZodAttach)->Threads(4)->UseRealTime();
