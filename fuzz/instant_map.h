// Shared by the fuzz targets of the instant structures that live in a file
// map (instant trie, instant edit-distance dictionary, instant automaton
// index): the reader frame, which writes the input as a fresh map (after
// the snapshot words a target takes from its front) and runs the target's
// reader over it, and the seed side, which builds a map with the library's
// own writers and saves it as an input, snapshot words in front.
//
// Test-only; one thread per process.
#ifndef ZANDREL_FUZZ_INSTANT_MAP_H
#define ZANDREL_FUZZ_INSTANT_MAP_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/filemap_chunks.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"

namespace zod_fuzz_map {

// Takes `num_words` 32-bit words from the front of the input (bytes the
// input lacks read 0), writes the rest as the chunk files of a fresh map
// and calls read(name, words). Failing to open the map (ZodException) is
// the documented answer to a bad header; every file goes afterwards.
template <class Read>
void read_instant_input(const uint8_t* data, size_t size, size_t num_words, Read&& read) {
    ZodReporter::clear_default();  // warnings and listings are not wanted
    std::vector<Large> words(num_words, 0);
    const size_t word_bytes = num_words * sizeof(Large);
    const size_t skip = size < word_bytes ? size : word_bytes;
    if (skip > 0)
        std::memcpy(words.data(), data, skip);
    std::string name = write_map(data + skip, size - skip);
    try {
        read(name, words.data());
    } catch (const ZodException&) {
    }
    clear();
}

// The words of a snapshot of `part` taken now, as bytes.
inline std::string snapshot_bytes(const ZodSnapshotInterface& part) {
    const Large len = static_cast<Large>(part.snapshot_len());
    Snapshot snap(len);
    SnapshotIter writer(&snap);
    part.create_snapshot(&writer);
    return std::string(reinterpret_cast<const char*>(snap.get_array()), len * sizeof(Large));
}

// Reader side: use() in the open view, then again under a snapshot of
// `len` words taken from the input, which is released and cleaned after.
template <class Part, class Use>
void use_open_then_snapshot(Part& part, Large len, const Large* words, Use&& use) {
    use();
    Snapshot snap(len, 1, words);
    SnapshotIter reader(&snap);
    part.activate_snapshot(&reader);
    use();
    part.release_snapshot();
    SnapshotIter cleaner(&snap);
    part.clean_snapshot(&cleaner);
}

// Seed side: a new map of `units` units named after the seed, filled by
// build(mem), which answers the bytes that go in front of the map (snapshot
// words, options); saved as the file `seed` of the current directory.
template <class Build>
void write_instant_seed(const std::string& seed, Large units, Build&& build) {
    std::string name = work_dir() + "/" + seed;
    std::string prefix;
    {
        ZodFileMapMem mem(name.c_str(), units);
        prefix = build(&mem);
    }
    save_seed(name, units, seed, prefix);
}

}  // namespace zod_fuzz_map

#endif
