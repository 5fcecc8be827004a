// Opens a file map whose chunk files are the fuzz input and searches an
// instant edit-distance dictionary in it as a reader process would: entry
// access, exact lookup, recall in several modes, the wildcard path and a
// scan, first in the open view and then under snapshot words taken from the
// input. A damaged map or damaged words may give wrong answers or errors,
// but never a crash, a hang, a read outside a mapping or an allocation the
// map's own entries do not justify.
//
// Input: 24 bytes of snapshot words (the dictionary's six), then the chunk
// files back to back (see filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DINSTANT_EDIT_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/instant_map.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large SEED_MAP_UNITS = 1u << 10;
const Large ID_OFFSET = 7;
// Items the harness itself visits, whatever the counts say.
const Large MAX_ITEMS = 64;
const int NUM_WORDS = 6;

void recall(const TeraInstEdit& d, const char* query, TeraEval::Mode mode, int options) {
    TeraResult result(query, 150, 50, 255, nullptr);
    d.recall(&result, mode, TeraEval::MEAN, options, 100, ZodReporter::null());
}

void search(const TeraInstEdit& d) {
    d.get_num_items();
    d.get_max_length();
    ZodAttach at;
    std::vector<std::string> texts;
    for (Large i = 0; i < MAX_ITEMS && i < d.get_num_items(); ++i) {
        const char* text = d.get_entry(i + ID_OFFSET, &at);
        d.get_external_id(i + ID_OFFSET);
        if (text != nullptr && *text != 0 && texts.size() < 4)
            texts.emplace_back(text);
    }
    d.get_entry(FM_NONE, &at);
    texts.emplace_back("abcd");
    for (const std::string& t : texts) {
        TeraResult exact(t.c_str(), 0, 10, 255, nullptr);
        d.exact(&exact, 0);
        for (TeraEval::Mode mode : {TeraEval::LEVENSHTEIN, TeraEval::BISEQ, TeraEval::PREFIX})
            recall(d, t.c_str(), mode, 0);
        recall(d, t.c_str(), TeraEval::LEVENSHTEIN, TeraEval::TRANSPOSE | TeraEval::DONT_RESOLVE);
    }
    recall(d, "a*", TeraEval::EXACT, 0);
    recall(d, "b", TeraEval::PREFIX, 0);
    TeraScanGraph graph(0, "ab cde", 150, 20, 255, 0);
    d.scan_sep(&graph, TeraEval::MEAN, 0, " ", 100, ZodReporter::null());
}

void read_map(const std::string& name, const Large* words) {
    ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
    if (mem.is_new())
        return;  // no usable header: nothing to read
    TeraInstEdit d(&mem, TeraMap::get_ident_map(), ID_OFFSET, nullptr);
    if (d.ext_load() < 0)
        return;
    mem.commit();
    zod_fuzz_map::use_open_then_snapshot(d, NUM_WORDS, words, [&] { search(d); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zod_fuzz_map::read_instant_input(data, size, NUM_WORDS, read_map);
    return 0;
}

#ifdef INSTANT_EDIT_WRITE_SEEDS
namespace {

// One map of the entries; the words of a snapshot taken after the first
// `at_snapshot` of them go in front.
void make_seed(const std::string& seed, const std::vector<std::string>& entries, size_t at_snapshot) {
    zod_fuzz_map::write_instant_seed(seed, SEED_MAP_UNITS, [&](ZodFileMapMem* mem) {
        TeraInstEdit d(mem, TeraMap::get_ident_map(), ID_OFFSET, nullptr);
        if (d.ext_create() < 0 || mem->commit() < 0)
            abort();
        std::string words;
        for (size_t i = 0; i <= entries.size(); ++i) {
            if (i == at_snapshot)
                words = zod_fuzz_map::snapshot_bytes(d);
            if (i < entries.size())
                d.append_entry(static_cast<Large>(100 + i), entries[i].c_str());
        }
        return words;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::current_path(argv[1]);
    make_seed("empty", {}, 0);
    make_seed("example", {"abcd", "abce", "ab", "abcd", "xbcd", "cde"}, 3);
    std::vector<std::string> entries;
    for (int i = 0; i < 150; ++i) {
        std::string s;
        for (int k = i * 7 + 3; k > 0; k /= 4)
            s += static_cast<char>('a' + k % 4);
        entries.push_back(s);
    }
    make_seed("many", entries, 100);
    return 0;
}
#endif
