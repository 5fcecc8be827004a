// Opens a file map whose chunk files are the fuzz input and lists its id
// infos as a reader process would: a single info with reverse lookup, one
// without, and a multi info. A damaged map may give wrong or short lists, but
// it must never crash a reader, hang it, make it read outside a mapping or
// allocate more than the map's own entries justify.
//
// Input: the chunk files back to back (see filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DFILEINFO_IDS_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/filemap_chunks.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_filemap_info.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"

namespace {

// Chunk 0 of a new map: small, so that seeds span several chunks.
const Large SEED_MAP_UNITS = 1u << 10;
// Keys the harness itself lists, whatever the counts say.
const Large MAX_KEYS = 2048;

struct Infos {
    explicit Infos(ZodFileMapMem* mem) : withReverse(mem, true), plain(mem, false), multi(mem) {}

    int create() {
        if (withReverse.create() < 0 || plain.create() < 0)
            return -1;
        return multi.create();
    }
    // How many infos loaded, in order; a reader stops at the first failure.
    int load() {
        if (withReverse.load() < 0)
            return 0;
        if (plain.load() < 0)
            return 1;
        if (multi.load() < 0)
            return 2;
        return 3;
    }

    ZodFileMapSingleInfo withReverse;
    ZodFileMapSingleInfo plain;
    ZodFileMapMultiInfo multi;
};

void list_single(const ZodFileMapSingleInfo& info) {
    Large keys = info.startArray.get_num_items();
    for (Large key = 0; key < keys && key < MAX_KEYS; ++key) {
        ZodAttach at;
        Large* values = nullptr;
        Large n = info.get_forward(key, &values, &at);
        for (Large i = 0; i < n && i < MAX_KEYS; ++i)
            info.get_reverse(values[i]);
    }
    ZodAttach at;
    Large* values = nullptr;
    const Large probes[] = {keys, FM_NONE - 1, FM_NONE};
    for (Large key : probes) {
        info.get_forward(key, &values, &at);
        info.get_reverse(key);
    }
}

void list_multi(const ZodFileMapMultiInfo& info) {
    Large keys = info.startArray.get_num_items();
    for (Large key = 0; key < keys && key < MAX_KEYS; ++key) {
        ZodAttach at;
        Large* values = nullptr;
        info.get_forward(key, &values, &at);
    }
    Large items = info.infoList.get_num_items();
    ZodFileMapMultiInfo::Item item;
    for (Large pos = 0; pos < items && pos < MAX_KEYS; ++pos) {
        info.get_item(pos, &item);
        info.next_item(pos);
    }
    ZodAttach at;
    Large* values = nullptr;
    info.get_forward(FM_NONE, &values, &at);
    info.get_forward(keys, &values, &at);
}

void read_map(const std::string& name) {
    ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
    if (mem.is_new())
        return;  // no usable header: nothing to read
    Infos infos(&mem);
    int loaded = infos.load();
    if (loaded == 3)
        mem.commit();
    if (loaded > 0)
        list_single(infos.withReverse);
    if (loaded > 1)
        list_single(infos.plain);
    if (loaded > 2)
        list_multi(infos.multi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZodReporter::clear_default();  // warnings of refused items are expected
    std::string name = zod_fuzz_map::write_map(data, size);
    try {
        read_map(name);
    } catch (const ZodException&) {
        // A chunk that cannot be opened, sized or mapped, or a header that
        // is not usable: the documented failure of opening a map.
    }
    zod_fuzz_map::clear();
    return 0;
}

#ifdef FILEINFO_IDS_WRITE_SEEDS
namespace {

typedef std::vector<std::pair<Large, Large>> Pairs;

// One map: `single` appended to both single infos, `multi` to the multi info.
void make_seed(const std::string& seed, const Pairs& single, const Pairs& multi) {
    std::string name = zod_fuzz_map::work_dir() + "/" + seed;
    {
        ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
        Infos infos(&mem);
        if (infos.create() < 0 || mem.commit() < 0)
            abort();
        for (const auto& p : single) {
            infos.withReverse.append(p.first, p.second);
            infos.plain.append(p.first, p.second);
        }
        for (const auto& p : multi)
            infos.multi.append(p.first, p.second);
    }
    zod_fuzz_map::save_seed(name, SEED_MAP_UNITS, seed);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::current_path(argv[1]);
    make_seed("empty", {}, {});
    make_seed("example", {{2, 10}, {2, 11}, {5, 12}}, {{7, 100}, {7, 101}, {3, 100}});
    Pairs single, multi;
    for (Large i = 0; i < 300; ++i) {
        single.push_back({i % 17, i * 3 + 1});
        multi.push_back({(i * 7) % 23, i % 41});
    }
    make_seed("lists", single, multi);
    // Keys and values in blocks with absent blocks between them.
    make_seed("sparse", {{1, 3000}, {1, 5}, {4100, 9000}}, {{5000, 1}, {0, 2}, {5000, 3}});
    return 0;
}
#endif
