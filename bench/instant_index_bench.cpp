// Instant string index in a file map: appends per second by the single
// writer, and look-ups per second by readers that see the index through a
// snapshot while that writer keeps appending. Each reader opens the map
// itself (own addresses and caches), as a reader process would, and takes
// the newest published snapshot every 4,096 look-ups.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_instant_index.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

constexpr Large kMapSize = 1u << 20;
constexpr Large kPreloaded = 200000;
constexpr Large kWriterLimit = 2000000;  // the background writer stops here

// Distinct texts in no particular order, 10 to 30 characters.
int bench_text(Large i, char* out, size_t size) {
    Large h = i * 2654435761u;
    return snprintf(out, size, "%c%c%c-%u-%.*s", 'a' + h % 26, 'a' + (h >> 8) % 26, 'a' + (h >> 16) % 26, i,
                    static_cast<int>(i % 17), "qwertyuiopasdfghjkl");
}

std::string temp_dir() {
    char tmpl[] = "/tmp/zod_instidx_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return "";
    return tmpl;
}

void BM_FileMapIndexAppend(benchmark::State& state) {
    std::string dir = temp_dir();
    if (dir.empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    {
        ZodFileMapMem mem((dir + "/append").c_str(), kMapSize);
        ZodFileMapIndex index(&mem);
        if (index.create() < 0 || mem.commit() < 0) {
            state.SkipWithError("no index");
            return;
        }
        char text[64];
        Large i = 0;
        for (auto _ : state) {
            bench_text(i++, text, sizeof text);
            if (index.append(text) == FM_NONE) {
                state.SkipWithError("append failed");
                break;
            }
        }
        state.SetItemsProcessed(static_cast<int64_t>(i));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FileMapIndexAppend);

// The shared map: preloaded, then grown by one writer thread that publishes
// the string count (the index's one snapshot word) after every append.
class SharedMap {
public:
    static SharedMap& get() {
        static SharedMap map;
        return map;
    }

    const std::string& name() const { return mapName; }
    Large published() const { return publishedCount.load(std::memory_order_acquire); }

    ~SharedMap() {
        stop.store(true);
        if (writer.joinable())
            writer.join();
        index.reset();
        mem.reset();
        std::filesystem::remove_all(dir);
    }

private:
    SharedMap() : dir(temp_dir()), mapName(dir + "/lookup") {
        mem = std::make_unique<ZodFileMapMem>(mapName.c_str(), kMapSize);
        index = std::make_unique<ZodInstantIndex>(mem.get(), 0);
        index->create();
        mem->commit();
        for (Large i = 0; i < kPreloaded; ++i)
            append(i);
        writer = std::thread([this] {
            ZodThreadSafe registered;
            for (Large i = kPreloaded; i < kWriterLimit && !stop.load(std::memory_order_relaxed); ++i)
                append(i);
        });
    }

    void append(Large i) {
        char text[64];
        bench_text(i, text, sizeof text);
        if (index->append_string(text) != FM_NONE)
            publishedCount.store(i + 1, std::memory_order_release);
    }

    std::string dir;
    std::string mapName;
    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<ZodInstantIndex> index;
    std::atomic<Large> publishedCount{0};
    std::atomic<bool> stop{false};
    std::thread writer;
};

void BM_SnapshotLookup(benchmark::State& state) {
    std::unique_ptr<ZodThreadSafe> registered;
    if (!zod_is_main_thread())
        registered = std::make_unique<ZodThreadSafe>();
    static std::mutex init_lock;
    std::string name;
    {
        std::lock_guard<std::mutex> hold(init_lock);
        name = SharedMap::get().name();
    }
    // The reader's own opening of the map.
    ZodFileMapMem mem(name.c_str(), kMapSize);
    ZodInstantIndex index(&mem, 0);
    if (index.load() < 0 || mem.commit() < 0) {
        state.SkipWithError("load failed");
        return;
    }
    Large seed = 12345u + static_cast<Large>(state.thread_index()) * 7919u;
    char text[64];
    int64_t found = 0;
    int64_t done = 0;
    std::unique_ptr<Snapshot> snap;
    Large visible = 0;
    for (auto _ : state) {
        if ((done & 4095) == 0) {
            Large word = SharedMap::get().published();
            snap = std::make_unique<Snapshot>(1, 1, &word);
            SnapshotIter it(snap.get());
            index.activate_snapshot(&it);
            visible = index.get_size();
        }
        seed = seed * 1664525u + 1013904223u;
        Large id = seed % visible;
        bench_text(id, text, sizeof text);
        found += index.get_id(text) == id;
        ++done;
    }
    index.release_snapshot();
    if (found != done)
        state.SkipWithError("a look-up missed");
    state.SetItemsProcessed(done);
}
BENCHMARK(BM_SnapshotLookup)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
