// Opens a file map whose chunk files are the fuzz input and reads every
// structure in it as a reader process would: two arrays, a string index with
// its balanced tree, a sort tree over the index and a balanced tree of
// numbers. A damaged map may give wrong answers or refuse to load, but it
// must never crash a reader, hang it, make it read outside a mapping or
// allocate more than the map's own blocks justify.
//
// Input: the chunk files of a map back to back (fuzz/filemap_chunks.h). Each
// input gets a fresh map name in a private temporary directory, emptied
// before the input returns.
//
// Seeds come from the library's own writers: build this file alone with
// -DFILEMAP_OPEN_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/filemap_chunks.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_instant_sort_tree.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

using SortTree = ZodInstantSortTree<ZodFileMapIndex, const char*>;

// Chunk 0 of a new map: small, so that seeds span several chunks.
const Large SEED_MAP_UNITS = 1u << 10;
// Reads of the harness itself stay small whatever the counts say.
const Large MAX_ELEMENTS = 4096;
const Large MAX_STRINGS = 256;

// Orders ids by the value they name in the number array.
struct NumberCmp {
    const ZodFileMapArray<unsigned int>* numbers;
    int cmp(long key, Large id) const {
        long value = numbers->get(id);
        return key < value ? -1 : (key > value ? 1 : 0);
    }
};
using NumberTree = ZodFileMapTree<NumberCmp, long>;

// Every structure of the map, in the order of its items.
struct Structures {
    explicit Structures(ZodFileMapMem* mem)
        : numbers(mem, 16, FM_NONE), reals(mem, 8, 0.0), index(mem), sorted(mem, &index, 0, 64),
          cmp{&numbers}, numberTree(mem, &cmp) {}

    int create() {
        if (numbers.create() < 0 || reals.create() < 0 || index.create() < 0 || sorted.create() < 0)
            return -1;
        return numberTree.create();
    }
    // How many structures loaded, in order; a reader stops at the first
    // failure, as the owner of a map does.
    int load() {
        if (numbers.load() < 0)
            return 0;
        if (reals.load() < 0)
            return 1;
        if (index.load() < 0)
            return 2;
        if (sorted.load() < 0)
            return 3;
        if (numberTree.load() < 0)
            return 4;
        return 5;
    }

    ZodFileMapArray<unsigned int> numbers;
    ZodFileMapArray<double> reals;
    ZodFileMapIndex index;
    SortTree sorted;
    NumberCmp cmp;
    NumberTree numberTree;
};

template <class T>
void read_array(const ZodFileMapArray<T>& array) {
    Large count = array.get_num_items();
    Large backed = array.get_num_backed(count);
    volatile T sink{};
    for (Large i = 0; i < backed && i < MAX_ELEMENTS; i++)
        sink = array.get(i);
    // Past the blocks, past the count, and the extremes.
    const Large probes[] = {backed, count, count - 1, FM_NONE - 1, FM_NONE, 1u << 20};
    for (Large i : probes) {
        sink = array.get(i);
        if (const volatile T* ref = array.get_ref(i))
            sink = *ref;
        if (const volatile T* run = array.get(i, 3))
            sink = run[2];
    }
    T copy[40];
    array.get(0, 40, copy);
    array.get(count > 20 ? count - 20 : 0, 40, copy);
    (void)sink;
}

void read_index(const ZodFileMapIndex& index) {
    ZodAttach at;
    Large size = index.get_size();
    for (Large id = 0; id < size && id < MAX_STRINGS; id++) {
        const char* line = index.get_line(id, &at);
        index.get_line_copy(id, &at);
        index.get_string_copy(id, &at);
        Large found = index.search(line);
        if (found != FM_NONE)
            index.get_string(found, &at);
        index.search_unsorted(line);
        at.release();
    }
    const char* probes[] = {"", "a", "zz", "\xff"};
    for (const char* p : probes) {
        index.search(p);
        index.search_unsorted(p);
    }
    index.get_line(size, &at);
    index.get_line_copy(FM_NONE, &at);
}

void walk_sorted(SortTree* sorted) {
    Large data = 0;
    for (Large id = sorted->get_first_index_and_data(&data); id != FM_NONE;
         id = sorted->get_next_index_and_data(&data)) {
        sorted->get_sort_key(id);
        sorted->get_data(id);
    }
    sorted->get_sort_key(0);
    sorted->get_data(FM_NONE - 1);
}

void read_sorted(SortTree* sorted, ZodFileMapMem* mem) {
    walk_sorted(sorted);
    // A snapshot whose words differ from the live ones by the header's
    // reserved bytes (zero in a map we wrote): foreign roots and limits.
    Snapshot live(2);
    SnapshotIter writer(&live);
    sorted->create_snapshot(&writer);
    const volatile Large* reserved =
        reinterpret_cast<const volatile Large*>(reinterpret_cast<const volatile char*>(mem->get_header()) + 16);
    Large words[2] = {live.get_array()[0] ^ reserved[0], live.get_array()[1] ^ reserved[1]};
    Snapshot foreign(2, 0, words);
    SnapshotIter reader(&foreign);
    sorted->activate_snapshot(&reader);
    walk_sorted(sorted);
    sorted->release_snapshot();
    SnapshotIter cleaner(&foreign);
    sorted->clean_snapshot(&cleaner);
}

void read_number_tree(const Structures& s) {
    Large count = s.numbers.get_num_backed(s.numbers.get_num_items());
    for (Large i = 0; i < count && i < MAX_STRINGS; i++)
        s.numberTree.search(static_cast<long>(s.numbers.get(i)));
    s.numberTree.search(-1);
}

// Opens the map `name` as a reader and reads all it can.
void read_map(const std::string& name) {
    ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
    if (mem.is_new())
        return;  // no usable header: nothing to read
    Structures s(&mem);
    int loaded = s.load();
    if (loaded == 5)
        mem.commit();
    if (loaded > 0)
        read_array(s.numbers);
    if (loaded > 1)
        read_array(s.reals);
    if (loaded > 2)
        read_index(s.index);
    if (loaded > 3)
        read_sorted(&s.sorted, &mem);
    if (loaded > 4)
        read_number_tree(s);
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

#ifdef FILEMAP_OPEN_WRITE_SEEDS
// Seed writer: maps written through the structures' own writers, each saved
// as the concatenated chunk files with the trailing zeros cut (a reader
// grows short chunk files again).
namespace {

using Damage = std::function<void(ZodFileMapMem*, Structures*)>;

// The offsets of a map's items in chain order, header excluded.
std::vector<Large> item_chain(ZodFileMapMem* mem) {
    std::vector<Large> items;
    for (Large at = 0;;) {
        Large next = mem->map_offset<SharedItem>(at)->nextItem;
        if (next == at || next == 0)
            return items;
        items.push_back(next);
        at = next;
    }
}

// Writes one map: `strings` appended to the index and the sort tree,
// `numbers` to the number array and its tree, `reals` to the other array;
// then `damage`, when given, changes it as a faulty disk or process might.
void make_seed(const std::string& dir, const std::string& seed, const std::vector<std::string>& strings,
               const std::vector<unsigned>& numbers, Large num_reals, const Damage& damage = nullptr) {
    std::string name = dir + "/" + seed;
    {
        ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
        Structures s(&mem);
        if (s.create() < 0 || mem.commit() < 0)
            abort();
        for (size_t i = 0; i < strings.size(); i++) {
            s.index.append(strings[i].c_str());
            s.sorted.insert(static_cast<Large>(i % 7), strings[i].c_str());
        }
        for (unsigned n : numbers) {
            Large id = s.numbers.append(n);
            s.numberTree.insert(id, static_cast<long>(n));
        }
        for (Large i = 0; i < num_reals; i++)
            s.reals.set(i * 20, i * 0.5);  // blocks with gaps between
        if (damage)
            damage(&mem, &s);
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
    std::string dir = zod_fuzz_map::work_dir();
    std::vector<std::string> words = {"pear", "apple", "fig", "apple", "", "quince", "kiwi", "banana"};
    std::vector<std::string> ascending, descending;
    for (int i = 0; i < 40; i++) {
        char buf[16];
        snprintf(buf, sizeof(buf), "w%03d", i);
        ascending.push_back(buf);
        descending.insert(descending.begin(), buf);
    }
    std::vector<unsigned> few = {5, 3, 9, 1, 7};
    std::vector<unsigned> many;
    for (unsigned i = 0; i < 150; i++)
        many.push_back((i * 37) % 151);
    make_seed(dir, "empty", {}, {}, 0);
    make_seed(dir, "words", words, few, 4);
    make_seed(dir, "ascending", ascending, many, 40);
    make_seed(dir, "descending", descending, {}, 0);
    // A string that straddles a character block.
    make_seed(dir, "long_string", {std::string(16380, 'x'), "tail", std::string(20, 'y')}, few, 0);

    // Damaged maps that once crashed, hung or exhausted a reader.
    make_seed(dir, "damaged_item_at_range_end", {}, {}, 0, [](ZodFileMapMem* mem, Structures*) {
        mem->get_header()->nextItem = 0xFFFFFF00u;
        mem->get_header()->memNext = 0xFFFFFFFFu;
    });
    make_seed(dir, "damaged_zero_tree_nodes", words, few, 4, [](ZodFileMapMem*, Structures* s) {
        for (Large i = 0; i < s->index.get_tree().get_num_nodes(); i++) {
            volatile ZodFileMapTreeNode* node = s->index.get_tree().get_node(i);
            node->nodeValue = 0;
            node->nodeHeight = 0;
            node->leftChild = 0;
            node->rightChild = 0;
        }
    });
    make_seed(dir, "damaged_sort_links", descending, {}, 0, [](ZodFileMapMem*, Structures* s) {
        s->sorted.get_node(39)->leftChild = 39;
        s->sorted.get_node(38)->rightChild = 38;
        for (Large i = 0; i + 1 < 30; i++) {
            s->sorted.get_node(i)->leftChild = i + 1;
            s->sorted.get_node(i)->rightChild = i + 1;
        }
    });
    make_seed(dir, "damaged_counts", words, many, 0, [](ZodFileMapMem* mem, Structures* s) {
        std::vector<Large> items = item_chain(mem);
        // numbers, reals, the index's five items, the sort tree's two, ...
        mem->map_offset<FileMapArrayRoot>(items[2])->numItems = 0x0F000000u;  // characters
        mem->map_offset<ZodFileMapIndexShare>(items[6])->numItems = 0xFFFFFFF0u;
        mem->map_offset<FileMapArrayRoot>(items[7])->numItems = 1u << 30;  // sort nodes
        s->numbers.get_root()->numItems = 0xFFFFFFF0u;
    });
    make_seed(dir, "damaged_offset_links", words, many, 40, [](ZodFileMapMem* mem, Structures* s) {
        Large first = s->reals.get_root()->firstBlock.nextItem;
        mem->map_offset<OffsetBlock>(first)->nextItem = first;  // offset block 1 linked to itself
        s->numbers.get_root()->firstBlock.nextItem = item_chain(mem)[0];  // backwards, to a root
    });
    return 0;
}
#endif
