// Opens a file map whose chunk files are the fuzz input and reads an instant
// id info and an instant string index in it as a reader process would: first
// unlimited, then under snapshot words taken from the input, with every
// listing those readers offer. A damaged map or damaged words may give wrong
// answers, but never a crash, a hang, a read outside a mapping or an
// allocation the map's own entries do not justify.
//
// Input: 20 bytes of snapshot words (four of the info, one of the index),
// then the chunk files back to back (see filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DFILEINFO_INSTANT_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/filemap_chunks.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_instant_index.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large SEED_MAP_UNITS = 1u << 10;
// Keys and strings the harness itself visits, whatever the counts say.
const Large MAX_KEYS = 1024;
const Large INDEX_OFFSET = 1000;
const int NUM_WORDS = 5;
const size_t WORD_BYTES = NUM_WORDS * sizeof(Large);

struct Instant {
    explicit Instant(ZodFileMapMem* mem) : info(mem, 0), index(mem, INDEX_OFFSET) {}

    int create() { return info.create() < 0 ? -1 : index.create(); }
    // How many structures loaded, in order.
    int load() {
        if (info.load() < 0)
            return 0;
        return index.load() < 0 ? 1 : 2;
    }

    ZodInstantInfo info;
    ZodInstantIndex index;
};

void list_multi(ZodInstMultiInfo* info) {
    Large keys = info->get_num_keys();
    for (Large key = 0; key < keys && key < MAX_KEYS; ++key) {
        ZodAttach at;
        Large pos = FM_NONE;
        bool artificial = false;
        info->get_size_and_pos(key, &pos, &artificial);
        const Large* values = nullptr;
        info->get_forward(key, &values, &at, &artificial);
        Large usable[3];
        info->copy_forward(key, usable, 3, &artificial);
        info->get_forward(key, nullptr, &values, &at, &artificial);
        info->get_first(key);
    }
    info->get_max_info();
    info->set_from_limit(3);
    info->get_max_info();
    info->get_first(keys);
    info->get_first(FM_NONE);
    info->set_from_limit(0);
}

void list_info(ZodInstantInfo* info) {
    list_multi(&info->forwardInfo);
    list_multi(&info->reverseInfo);
    info->set_from_limit(0);
    Large keys = info->get_num_keys();
    for (Large id = 0; id < keys && id < MAX_KEYS; ++id) {
        info->get_reverse(id);
        info->get_first_forward(id);
    }
    info->set_from_limit(FM_NONE);
}

void list_index(const ZodInstantIndex& index) {
    index.print();
    Large size = index.get_size();
    for (Large id = INDEX_OFFSET; id - INDEX_OFFSET < size && id - INDEX_OFFSET < MAX_KEYS; ++id) {
        ZodAttach at;
        const char* text = index.get_string(id, &at);
        index.get_string_copy(id, &at);
        if (text != nullptr)
            index.contains(text);
    }
    ZodAttach at;
    index.get_string(INDEX_OFFSET - 1, &at);
    index.get_string(FM_NONE, &at);
    index.get_id("");
}

void read_map(const std::string& name, const Large* words) {
    ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
    if (mem.is_new())
        return;  // no usable header: nothing to read
    Instant s(&mem);
    int loaded = s.load();
    if (loaded == 2)
        mem.commit();
    if (loaded == 0)
        return;
    list_info(&s.info);
    if (loaded > 1)
        list_index(s.index);

    Snapshot snap(NUM_WORDS, 1, words);
    SnapshotIter reader(&snap);
    s.info.activate_snapshot(&reader);
    if (loaded > 1)
        s.index.activate_snapshot(&reader);
    list_info(&s.info);
    if (loaded > 1)
        list_index(s.index);
    s.info.release_snapshot();
    s.index.release_snapshot();
    SnapshotIter cleaner(&snap);
    s.info.clean_snapshot(&cleaner);
    s.index.clean_snapshot(&cleaner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZodReporter::clear_default();  // warnings and listings are not wanted
    Large words[NUM_WORDS] = {};
    std::memcpy(words, data, size < WORD_BYTES ? size : WORD_BYTES);
    size_t skip = size < WORD_BYTES ? size : WORD_BYTES;
    std::string name = zod_fuzz_map::write_map(data + skip, size - skip);
    try {
        read_map(name, words);
    } catch (const ZodException&) {
        // A chunk that cannot be opened, sized or mapped, or a header that
        // is not usable: the documented failure of opening a map.
    }
    zod_fuzz_map::clear();
    return 0;
}

#ifdef FILEINFO_INSTANT_WRITE_SEEDS
namespace {

// One map: the pairs put into the info and the strings appended to the
// index; the words of a snapshot taken after the first `at_snapshot` of each
// go in front.
void make_seed(const std::string& seed, const std::vector<std::pair<Large, Large>>& pairs,
               const std::vector<std::string>& strings, size_t at_snapshot) {
    std::string name = zod_fuzz_map::work_dir() + "/" + seed;
    std::string words;
    {
        ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
        Instant s(&mem);
        if (s.create() < 0 || mem.commit() < 0)
            abort();
        Snapshot snap(NUM_WORDS);
        for (size_t i = 0; i <= pairs.size() || i <= strings.size(); ++i) {
            if (i == at_snapshot) {
                SnapshotIter writer(&snap);
                s.info.create_snapshot(&writer);
                s.index.create_snapshot(&writer);
                words.assign(reinterpret_cast<const char*>(snap.get_array()), WORD_BYTES);
            }
            if (i < pairs.size())
                s.info.put(pairs[i].first, pairs[i].second);
            if (i < strings.size())
                s.index.append_string(strings[i].c_str());
        }
    }
    zod_fuzz_map::save_seed(name, SEED_MAP_UNITS, seed, words);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::current_path(argv[1]);
    make_seed("empty", {}, {}, 0);
    make_seed("example", {{0, 10}, {0, 20}, {3, 10}, {0, 30}}, {"pear", "", "fig"}, 2);
    std::vector<std::pair<Large, Large>> pairs;
    std::vector<std::string> strings;
    for (Large i = 0; i < 200; ++i) {
        pairs.push_back({i % 13, (i * 11) % 97});
        strings.push_back("s" + std::to_string((i * 37) % 211));
    }
    make_seed("many", pairs, strings, 150);
    make_seed("sparse", {{4000, 1}, {2, 5000}, {4000, 2}}, {"x"}, 3);
    return 0;
}
#endif
