// Opens a file map whose chunk files are the fuzz input and lists the trie
// in it as a reader process would: the printed trie, every node's key, count
// and ids, and the look-ups of the keys found. A damaged map may give wrong
// answers, but never a crash, a hang, a read outside a mapping or an
// allocation the map's own nodes do not justify.
//
// Input: the chunk files back to back (see filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DFILETRIE_LIST_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/filemap_chunks.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_filemap_trie.h"
#include "kernel/zod/zod_report.h"

namespace {

const Large SEED_MAP_UNITS = 1u << 10;
// Nodes the harness itself visits, whatever the counts say.
const Large MAX_NODES = 2048;

void list_trie(const ZodFileMapTrie& trie) {
    trie.print(FM_NONE, 0);
    Large nodes = trie.nodeArray.get_num_items();
    Large max_suffix = trie.sharedRoot->maxSuffixIdx;
    for (Large idx = 0; idx < nodes && idx < MAX_NODES; ++idx) {
        ZodAttach at;
        Token* key = trie.get_string_by_index(idx, &at);
        if (key != nullptr) {
            trie.get_index(key);
            trie.get_data_by_string(key);
            const Token* rest = nullptr;
            trie.consume_tokens(key, &rest);
        }
        trie.get_suffix_count(idx, FM_NONE);
        trie.get_suffix_count(idx, max_suffix);
        trie.is_accepting(idx);
        trie.get_data_by_index(idx);
        trie.get_matching_sibling(idx, 'a');
        if (idx < 4)
            trie.print(idx, 1);
    }
    const Large probes[] = {nodes, FM_NONE - 1, FM_NONE};
    for (Large idx : probes) {
        ZodAttach at;
        trie.get_string_by_index(idx, &at);
        trie.get_suffix_count(idx, FM_NONE);
        trie.get_data_by_index(idx);
        trie.print(idx, 0);
    }
    trie.get_max_leaf_index();
}

void read_map(const std::string& name) {
    ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
    if (mem.is_new())
        return;  // no usable header: nothing to read
    ZodFileMapTrie trie(&mem);
    if (trie.load() < 0)
        return;
    mem.commit();
    list_trie(trie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZodReporter::clear_default();  // warnings and listings are not wanted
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

#ifdef FILETRIE_LIST_WRITE_SEEDS
namespace {

// One map holding a trie with the keys, inserted with user data 1, 2, ...
void make_seed(const std::string& seed, const std::vector<std::string>& keys) {
    std::string name = zod_fuzz_map::work_dir() + "/" + seed;
    {
        ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
        ZodFileMapTrie trie(&mem);
        if (trie.create() < 0 || mem.commit() < 0)
            abort();
        Large id = 1;
        for (const std::string& key : keys)
            trie.insert(reinterpret_cast<const Token*>(key.c_str()), id++);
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
    make_seed("empty", {});
    make_seed("example", {"ab", "ab", "a", "aa", "ac", "b"});
    std::vector<std::string> words;
    for (int i = 0; i < 120; ++i)
        words.push_back(std::string(1, static_cast<char>('a' + i % 5)) + std::to_string(i * 7 % 53));
    make_seed("words", words);
    make_seed("deep", {std::string(300, 'q'), std::string(150, 'q') + "r", "q"});
    return 0;
}
#endif
