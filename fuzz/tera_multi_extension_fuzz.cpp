// Opens a file map whose chunk files are the fuzz input and reads the
// instant extension of a multi-word index in it as a reader process would:
// counts, record and word texts, token lengths, reverse infos, hit lists
// joined with main lists, the word lookup and its resolution, the listing,
// first in the open view and then under snapshot words from the input. A
// damaged map or damaged words may give wrong answers or errors, but never
// a crash, a hang, a read outside a mapping or an allocation the map's own
// items do not justify.
//
// Input: one configuration word (bit 0: automaton lookup, bit 1: reverse
// infos, bit 2: fast hits), MAX_WORDS snapshot words (the configuration's
// own number of them is used), then the chunk files back to back (see
// filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DTERA_MULTI_EXTENSION_WRITE_SEEDS (linked with libzandrel) and run it
// with the corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/instant_map.h"
#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large SEED_MAP_UNITS = 1u << 10;
const Large MAIN_RECORDS = 5;
const int MAIN_WORDS = 6;
const Large FIRST_ID = 1000;
// Ids the harness itself visits, whatever the counts say.
const Large MAX_PROBE = 48;
// Enough for every configuration (the automaton lookup with back automaton
// takes the most).
const size_t MAX_WORDS = 64;

enum Config { USE_AUTO = 1, REVERSE = 2, FAST = 4 };

std::unique_ptr<TeraMultiExt> make_ext(ZodFileMapMem* mem, Large config) {
    return std::make_unique<TeraMultiExt>(mem, TeraMap::get_ident_map(), FIRST_ID, MAIN_RECORDS, MAIN_WORDS, 3, 20,
                                          (config & REVERSE) != 0, (config & FAST) != 0, 1, (config & USE_AUTO) != 0,
                                          (config & USE_AUTO) != 0, nullptr);
}

// Main lists of the five records and six words: plain, interval and skip
// forms, so that the joins see every form.
std::unique_ptr<ZodIdMap> make_map(const std::vector<std::vector<Large>>& lists) {
    ZodBulk bulk(1000);
    std::vector<ZodBulk::List*> arrays(lists.size(), nullptr);
    for (size_t k = 0; k < lists.size(); ++k) {
        if (lists[k].empty())
            continue;
        arrays[k] = bulk.get(static_cast<int>(lists[k].size()));
        std::copy(lists[k].begin(), lists[k].end(), arrays[k]->get_array());
    }
    auto map = std::make_unique<ZodIdMap>();
    map->build(static_cast<Large>(lists.size()), arrays.data(), nullptr);
    return map;
}

struct Main {
    std::unique_ptr<ZodIdMap> infos = make_map({{}, {10}, {20, 21}, {0, 30, 32}, {40}});
    std::unique_ptr<ZodIdMap> single = make_map({{0, 1, 0xFFFFFFFFu}, {1, 3}, {0, 2, 4}, {0}, {2}, {}});
    std::unique_ptr<ZodIdMap> fast = make_map({{0}, {10, 30}, {0, 20, 22}, {0}, {20}, {}});
};

const Main& main_lists() {
    static const Main* m = new Main();
    return *m;
}

void lookup(const TeraMultiExt& ext, const char* word) {
    TeraResult result(word, 0, 20, 255, nullptr);
    if (ext.autoStructExt != nullptr)
        ext.autoStructExt->exact(&result, TeraEval::DONT_RESOLVE);
    else
        ext.editStructExt->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MEAN, TeraEval::DONT_RESOLVE, 100,
                                  ZodReporter::null());
    ZodAttach at;
    for (const TeraCandGroup* g = result.get_first_group(); g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            if (c->single_entry() >= 0)
                ext.get_singleword(static_cast<Large>(c->single_entry()), &at);
    ext.resolve(&result);
}

void read_all(const TeraMultiExt& ext) {
    const Main& m = main_lists();
    ext.get_num_records();
    ext.get_max_words();
    ext.get_max_line();
    ZodAttach at;
    std::vector<std::string> words;
    for (Large i = 0; i < MAX_PROBE; ++i) {
        const Large record = MAIN_RECORDS + i;
        ext.get_multiword(record, &at);
        ext.get_multiword_copy(record, &at);
        ext.get_token_length(record);
        ext.get_multiword_id(FIRST_ID + i);
        const Large word = static_cast<Large>(MAIN_WORDS) + i;
        const char* text = ext.get_singleword_copy(word, &at);
        if (text != nullptr && *text != 0 && words.size() < 4)
            words.emplace_back(text);
        const Large* values = nullptr;
        ext.get_singleword_infos(word, &values, &at);
        ext.get_infos(&values, i, m.single.get(), &at);
        ext.get_fast_infos(&values, i, m.fast.get(), &at);
        ext.get_infos(&values, i, nullptr, &at);
        at.release();
    }
    words.emplace_back("abc");
    for (const std::string& w : words) {
        ext.get_singleword_id(w.c_str());
        lookup(ext, w.c_str());
    }
    ext.print();
}

void read_map(const std::string& name, const Large* words) {
    ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
    if (mem.is_new())
        return;  // no usable header: nothing to read
    const Large config = words[0] & 7;
    auto ext = make_ext(&mem, config);
    if (ext->load() < 0)
        return;
    mem.commit();
    read_all(*ext);
    const Large len = static_cast<Large>(ext->snapshot_len());
    if (len > MAX_WORDS)
        return;
    Snapshot snap(len, 1, words + 1);
    SnapshotIter reader(&snap);
    ext->activate_snapshot(&reader);
    read_all(*ext);
    ext->release_snapshot();
    SnapshotIter cleaner(&snap);
    ext->clean_snapshot(&cleaner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zod_fuzz_map::read_instant_input(data, size, 1 + MAX_WORDS, read_map);
    return 0;
}

#ifdef TERA_MULTI_EXTENSION_WRITE_SEEDS
namespace {

// Record i of a seed: new and known words.
std::string record_of(int i) {
    std::string r = "w" + std::to_string(i % 5) + " x" + std::to_string(i / 2);
    if (i % 3 == 0)
        r += " y" + std::to_string(i);
    return r;
}

// One map of `num` records of configuration `config`; the configuration
// word and the words of a snapshot taken after `at_snapshot` records go in
// front.
void make_seed(const std::string& seed, Large config, int num, int at_snapshot) {
    const Main& m = main_lists();
    zod_fuzz_map::write_instant_seed(seed, SEED_MAP_UNITS, [&](ZodFileMapMem* mem) {
        auto ext = make_ext(mem, config);
        if (ext->create() < 0 || mem->commit() < 0)
            abort();
        std::string front(reinterpret_cast<const char*>(&config), sizeof config);
        std::string snapshot;
        for (int i = 0; i <= num; ++i) {
            if (i == at_snapshot)
                snapshot = zod_fuzz_map::snapshot_bytes(*ext);
            if (i == num)
                break;
            const std::string text = record_of(i);
            std::vector<Large> numbers;
            size_t from = 0;
            while (from <= text.size()) {
                size_t to = text.find(' ', from);
                if (to == std::string::npos)
                    to = text.size();
                const std::string w = text.substr(from, to - from);
                Large id = ext->get_singleword_id(w.c_str());
                numbers.push_back(id != FM_NONE ? id : ext->append_singleword(w.c_str()));
                from = to + 1;
            }
            numbers.push_back(static_cast<Large>(i % MAIN_WORDS));
            ext->set_shared_max_line(static_cast<int>(text.size()) + 1);
            ext->set_shared_max_words(static_cast<int>(numbers.size()));
            // Every fourth record gains an info on a main record instead.
            if (i % 4 == 3) {
                ext->update_info_handle(static_cast<Large>(i % MAIN_RECORDS), FIRST_ID + i, m.infos.get());
                continue;
            }
            const Large r = ext->append_multiword(text.c_str(), static_cast<uint16_t>(text.size()), FIRST_ID + i,
                                                  m.infos.get());
            for (Large w : numbers) {
                ext->update_single_info(w, r, m.single.get());
                ext->update_fast_single(w, FIRST_ID + i, m.fast.get());
            }
        }
        snapshot.resize(MAX_WORDS * sizeof(Large), '\0');
        return front + snapshot;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::current_path(argv[1]);
    make_seed("empty_edit", REVERSE | FAST, 0, 0);
    make_seed("edit_all", REVERSE | FAST, 12, 8);
    make_seed("edit_lean", 0, 12, 12);
    make_seed("auto_all", USE_AUTO | REVERSE | FAST, 12, 8);
    make_seed("auto_many", USE_AUTO | REVERSE, 150, 100);
    return 0;
}
#endif
