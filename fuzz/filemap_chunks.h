// Shared helpers of the fuzz targets whose input is a whole file map: the
// input is written as the chunk files "NAME#0.zds", "NAME#1.zds", ... of a
// fresh map name in a private temporary directory, which a target then opens
// as a reader process would; and the seed side, which saves a map written by
// the library's own writers as such an input.
//
// Input layout: the chunk files back to back. When the first 16 bytes hold a
// usable map header, chunk k takes the bytes its size calls for and the last
// chunk the rest (a reader grows short files); otherwise everything is chunk
// 0.
//
// Test-only; one thread per process.
#ifndef ZANDREL_FUZZ_FILEMAP_CHUNKS_H
#define ZANDREL_FUZZ_FILEMAP_CHUNKS_H

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_types.h"

namespace zod_fuzz_map {

// The bytes of each chunk file of the input.
inline std::vector<std::string> split_chunks(const uint8_t* data, size_t size) {
    std::vector<std::string> chunks;
    const char* bytes = reinterpret_cast<const char*>(data);
    Large tag = 0;
    if (size >= 16)
        std::memcpy(&tag, bytes + 4, 4);
    unsigned alloc_log = size >= 16 ? data[10] : 0;
    unsigned size_log = size >= 16 ? data[11] : 0;
    bool usable = tag == static_cast<Large>(magic_number("MEMAN")) && alloc_log >= 2 && alloc_log <= 12 &&
                  size_log >= 4 && size_log <= 30 && size_log + alloc_log <= 32;
    size_t pos = 0;
    for (unsigned k = 0; pos < size || k == 0; k++) {
        size_t rest = size - pos;
        size_t len = rest;
        if (usable && k < 32 - size_log) {
            uint64_t want = (uint64_t{1} << (size_log + k)) << alloc_log;
            if (want < rest)
                len = static_cast<size_t>(want);
        }
        chunks.emplace_back(bytes + pos, len);
        pos += len;
    }
    return chunks;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The private directory of this process, removed at exit. The name lives on
// the heap so that it outlives every exit handler.
inline const std::string& work_dir() {
    static const std::string* dir = [] {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zd_fmreader_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        return new std::string(buf.data());
    }();
    static const bool cleanup_registered = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(work_dir(), ignored);
    }) == 0;
    (void)cleanup_registered;
    return *dir;
}

// A fresh map name whose chunk files hold the input; `clear` removes every
// file of the directory again (a reader may have created more chunks).
inline std::string write_map(const uint8_t* data, size_t size) {
    static unsigned long serial = 0;
    std::string name = work_dir() + "/m" + std::to_string(serial++);
    std::vector<std::string> chunks = split_chunks(data, size);
    for (size_t k = 0; k < chunks.size(); k++)
        write_file(name + "#" + std::to_string(k) + ".zds", chunks[k]);
    return name;
}

inline void clear() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(work_dir(), ignored))
        std::filesystem::remove(entry.path(), ignored);
}

// Seed side: the chunk files of map `name` (chunk 0 of `units` units of 4
// bytes) back to back, with the trailing zeros cut; a reader grows short
// chunk files again. `prefix` goes in front (words a target reads first).
inline void save_seed(const std::string& name, Large units, const std::string& out,
                      const std::string& prefix = std::string()) {
    std::string all;
    for (int k = 0;; k++) {
        std::string path = name + "#" + std::to_string(k) + ".zds";
        if (!std::filesystem::exists(path))
            break;
        std::string bytes = read_file(path);
        bytes.resize(static_cast<size_t>((uint64_t{units} << k) << 2), '\0');
        all += bytes;
    }
    size_t end = all.find_last_not_of('\0');
    all.resize(end == std::string::npos ? 16 : end + 1);
    write_file(out, prefix + all);
}

}  // namespace zod_fuzz_map

#endif
