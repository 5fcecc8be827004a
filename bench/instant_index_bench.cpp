// Instant string index in a file map: appends per second by the single
// writer, and look-ups per second by 1, 2 and 4 readers that see the index
// through a snapshot while that writer keeps appending. Each reader opens the
// map itself (own addresses and caches), as a reader process would, and takes
// the newest published snapshot every 4,096 look-ups.
//
// Reference in the same run: the plain way to share a growing string table
// between threads, a std::map under a std::shared_mutex that the writer
// takes exclusively for each insert. Both start every run from the same
// preloaded strings, so the reader counts compare.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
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
constexpr Large kWriterLimit = 4000000;  // a background writer stops here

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

// A writer thread that appends text after text from kPreloaded on and
// publishes the count after each, until stopped.
class Writer {
public:
    template <class Append>
    explicit Writer(Append append)
        : thread([this, append] {
              ZodThreadSafe registered;
              for (Large i = kPreloaded; i < kWriterLimit && !stop.load(std::memory_order_relaxed); ++i)
                  if (append(i))
                      published.store(i + 1, std::memory_order_release);
          }) {}
    ~Writer() {
        stop.store(true);
        thread.join();
    }
    Large count() const { return published.load(std::memory_order_acquire); }

    std::atomic<Large> published{kPreloaded};

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// A fresh map of kPreloaded strings, then grown by its writer. Made by
// benchmark thread 0 before the timed loop (whose start is a barrier for all
// threads) and dropped after it.
class SharedMap {
public:
    SharedMap() : dir(temp_dir()), mapName(dir + "/lookup") {
        mem = std::make_unique<ZodFileMapMem>(mapName.c_str(), kMapSize);
        index = std::make_unique<ZodInstantIndex>(mem.get(), 0);
        index->create();
        mem->commit();
        for (Large i = 0; i < kPreloaded; ++i)
            append(i);
        writer = std::make_unique<Writer>([this](Large i) { return append(i); });
    }
    ~SharedMap() {
        writer.reset();
        index.reset();
        mem.reset();
        std::filesystem::remove_all(dir);
    }

    const std::string& name() const { return mapName; }
    Large published() const { return writer->count(); }

private:
    bool append(Large i) {
        char text[64];
        bench_text(i, text, sizeof text);
        return index->append_string(text) != FM_NONE;
    }

    std::string dir;
    std::string mapName;
    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<ZodInstantIndex> index;
    std::unique_ptr<Writer> writer;
};

std::unique_ptr<SharedMap> shared_map;

// Appends per second of the writer while the readers ran; set by thread 0.
class WriterRate {
public:
    explicit WriterRate(Large count) : from(count), start(std::chrono::steady_clock::now()) {}
    void report(benchmark::State& state, Large count) const {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["writer_per_second"] = seconds > 0 ? static_cast<double>(count - from) / seconds : 0;
    }

private:
    Large from;
    std::chrono::steady_clock::time_point start;
};

void BM_SnapshotLookup(benchmark::State& state) {
    std::unique_ptr<ZodThreadSafe> registered;
    if (!zod_is_main_thread())
        registered = std::make_unique<ZodThreadSafe>();
    std::unique_ptr<WriterRate> rate;
    if (state.thread_index() == 0) {
        shared_map = std::make_unique<SharedMap>();
        rate = std::make_unique<WriterRate>(shared_map->published());
    }
    Large seed = 12345u + static_cast<Large>(state.thread_index()) * 7919u;
    char text[64];
    int64_t found = 0;
    int64_t done = 0;
    {
        std::unique_ptr<ZodFileMapMem> mem;
        std::unique_ptr<ZodInstantIndex> index;
        std::unique_ptr<Snapshot> snap;
        Large visible = 0;
        for (auto _ : state) {
            if ((done & 4095) == 0) {
                if (!index) {
                    // The reader's own opening of the map.
                    mem = std::make_unique<ZodFileMapMem>(shared_map->name().c_str(), kMapSize);
                    index = std::make_unique<ZodInstantIndex>(mem.get(), 0);
                    if (index->load() < 0 || mem->commit() < 0) {
                        state.SkipWithError("load failed");
                        break;
                    }
                }
                Large word = shared_map->published();
                snap = std::make_unique<Snapshot>(1, 1, &word);
                SnapshotIter it(snap.get());
                index->activate_snapshot(&it);
                visible = index->get_size();
            }
            seed = seed * 1664525u + 1013904223u;
            Large id = seed % visible;
            bench_text(id, text, sizeof text);
            found += index->get_id(text) == id;
            ++done;
        }
        if (index)
            index->release_snapshot();
    }
    if (found != done)
        state.SkipWithError("a look-up missed");
    state.SetItemsProcessed(done);
    if (state.thread_index() == 0) {
        rate->report(state, shared_map->published());
        shared_map.reset();
    }
}
BENCHMARK(BM_SnapshotLookup)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// The reference: the same texts in a std::map that readers search under a
// shared lock while the writer inserts under the exclusive one.
class LockedMap {
public:
    LockedMap() {
        char text[64];
        for (Large i = 0; i < kPreloaded; ++i) {
            bench_text(i, text, sizeof text);
            map.emplace(text, i);
        }
        writer = std::make_unique<Writer>([this](Large i) {
            char t[64];
            bench_text(i, t, sizeof t);
            std::unique_lock<std::shared_mutex> hold(lock);
            return map.emplace(t, i).second;
        });
    }
    ~LockedMap() { writer.reset(); }

    Large published() const { return writer->count(); }
    Large find(const char* text) const {
        std::shared_lock<std::shared_mutex> hold(lock);
        auto it = map.find(text);
        return it == map.end() ? FM_NONE : it->second;
    }

private:
    mutable std::shared_mutex lock;
    std::map<std::string, Large, std::less<>> map;
    std::unique_ptr<Writer> writer;
};

std::unique_ptr<LockedMap> locked_map;

void BM_SharedMutexMapLookup(benchmark::State& state) {
    std::unique_ptr<WriterRate> rate;
    if (state.thread_index() == 0) {
        locked_map = std::make_unique<LockedMap>();
        rate = std::make_unique<WriterRate>(locked_map->published());
    }
    Large seed = 12345u + static_cast<Large>(state.thread_index()) * 7919u;
    char text[64];
    int64_t found = 0;
    int64_t done = 0;
    Large visible = 0;
    for (auto _ : state) {
        if ((done & 4095) == 0)
            visible = locked_map->published();
        seed = seed * 1664525u + 1013904223u;
        Large id = seed % visible;
        bench_text(id, text, sizeof text);
        found += locked_map->find(text) == id;
        ++done;
    }
    if (found != done)
        state.SkipWithError("a look-up missed");
    state.SetItemsProcessed(done);
    if (state.thread_index() == 0) {
        rate->report(state, locked_map->published());
        locked_map.reset();
    }
}
BENCHMARK(BM_SharedMutexMapLookup)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace
