// Opens a file map whose chunk files are the fuzz input and searches an
// instant automaton word index in it as a reader process would: the open
// lookups (ids, texts, sort keys, alias lists), then, under the map's own
// snapshot and under snapshot words taken from the input, exact lookup,
// intervals, completion, recall in several modes (forward, back and
// phonetic walks), recall of split queries and scans, with resolution and
// alias expansion. The values the index reads from the map and uses as ids
// (external ids, back-to-forward ids, phonetic ids, alias targets) are
// checked by the readers; a damaged map may give wrong answers, but never a
// crash, a hang, a read outside a mapping or an allocation the map's own
// items do not justify.
//
// Input: one byte choosing the index's options (bit 0: back automaton,
// bit 1: phonetics), 42 snapshot words (the record of the largest form; a
// smaller form takes its first words, cache pointers are cleared), then the
// chunk files back to back (see filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DINSTANT_AUTO_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/instant_map.h"
#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_instant_auto_data.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform_std.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large SEED_MAP_UNITS = 1u << 10;
const int MAX_WORDS = 42;
// Ids and texts the harness itself visits, whatever the counts say.
const Large MAX_IDS = 48;

// The index an input asks for: its options and phonetics must be those the
// map was created with.
struct Index {
    Index(ZodFileMapMem* mem, int config)
        : prefix(StandardTransform::USE_PREFIX_3),
          ix(nullptr, mem, config & 1 ? TeraAutoInstant::CREATE_INST_BACK_AUTO : 0, config & 2 ? &prefix : nullptr) {}
    StandardTransform prefix;
    TeraAutoInstant ix;
};

// Record positions of the cache pointers: two words after the five trie
// words of every data object. A record holds process memory there, which a
// reader never takes from another process's bytes.
void clear_cache_words(const TeraAutoInstant& ix, std::vector<Large>* words) {
    const int data_len = 7;
    const ZodSnapshotInterface* parts[] = {ix.forwardAutoData, ix.backAutoData, &ix.aliasMap,    &ix.infoHandle,
                                           &ix.reverseToForward, ix.phoneAutoData, ix.phoneBackData, ix.phoneInfo,
                                           ix.phoneReverseToForward};
    const bool is_data[] = {true, true, false, false, false, true, true, false, false};
    size_t pos = 0;
    for (int i = 0; i < 9; ++i) {
        if (parts[i] == nullptr)
            continue;
        if (is_data[i] && pos + data_len <= words->size())
            (*words)[pos + 5] = (*words)[pos + 6] = 0;
        pos += static_cast<size_t>(parts[i]->snapshot_len());
    }
}

void open_lookups(const TeraAutoInstant& ix) {
    ZodAttach at;
    for (Large id = 0; id < MAX_IDS; ++id) {
        char* text = ix.get_string(static_cast<int>(id), &at);
        ix.get_sort_key(static_cast<int>(id));
        ix.get_external_id(id);
        ix.get_alias_list(id, &at);
        if (text != nullptr) {
            Large* ids = nullptr;
            ix.get_infos_in_open_snapshot(text, &ids, &at);
            TeraResult result(text, 0, 20, 255, nullptr);
            ix.exact(&result, 0);
        }
    }
    ix.get_alias_list(FM_NONE, &at);
    ix.get_string(-1, &at);
}

// Texts of the index and a few others, for the queries.
std::vector<std::string> query_texts(const TeraAutoInstant& ix) {
    std::vector<std::string> texts;
    ZodAttach at;
    for (Large id = 0; id < MAX_IDS && texts.size() < 3; ++id) {
        char* text = ix.get_string(static_cast<int>(id), &at);
        if (text != nullptr && *text != 0 && std::string(text).size() < 40)
            texts.emplace_back(text);
    }
    texts.emplace_back("ab cd");
    return texts;
}

void walks(const TeraAutoInstant& ix, const std::vector<std::string>& texts) {
    ZodAttach at;
    for (const std::string& t : texts) {
        TeraResult exact(t.c_str(), 0, 20, 255, nullptr);
        ix.exact(&exact, 0);
        int num = 0;
        Large* ids = nullptr;
        ix.get_infos(t.c_str(), &num, &ids, &at);
        for (TeraEval::Mode mode : {TeraEval::LEVENSHTEIN, TeraEval::SUFFIX, TeraEval::FACTOR}) {
            TeraResult result(t.c_str(), 0, 50, 255, nullptr);
            ix.recall(&result, mode, TeraEval::REDUNDANT, 0, 2, 5, nullptr, 60);
        }
        TeraResult unresolved(t.c_str(), 0, 50, 255, nullptr);
        ix.recall(&unresolved, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE | TeraEval::TRANSPOSE,
                  1, 0, nullptr, 100);
        TeraResult approx(t.c_str(), 0, 50, 255, nullptr);
        ix.recall_r(&approx, 0, 2, 0, 1, 5);
        TeraResult interval(t.substr(0, 2).c_str(), 0, 50, 255, nullptr);
        interval.biggestGroup = 50;
        ix.interval(&interval, 0, 1);
        char* found[8] = {};
        int n = ix.complete(t.substr(0, 1).c_str(), 8, found);
        for (int i = 0; i < n && i < 8; ++i)
            free(found[i]);
    }
    const int scan_options[] = {0, TeraAutoRecall::BACK_MODE, TeraAutoRecall::INWORD_SUFFIX};
    for (int options : scan_options) {
        std::string q = texts.front() + " " + texts.back();
        TeraScanGraph graph(0, q.c_str(), 0, 50, 255, 0);
        ix.scan(&graph, TeraEval::REDUNDANT, options, 1, 60, nullptr, nullptr);
        TeraResult split(q.c_str(), 0, 50, 255, nullptr);
        ix.recall_s(&split, TeraEval::REDUNDANT, options, 2, 60, nullptr, nullptr);
    }
}

void read_map(const std::string& name, const Large* input_words, int config) {
    ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
    if (mem.is_new())
        return;  // no usable header: nothing to read
    Index index(&mem, config);
    TeraAutoInstant& ix = index.ix;
    if (ix.ext_load() < 0)
        return;
    mem.commit();
    open_lookups(ix);
    const std::vector<std::string> texts = query_texts(ix);
    const Large len = static_cast<Large>(ix.snapshot_len());
    Snapshot own(len);
    SnapshotIter writer(&own);
    ix.create_snapshot(&writer);
    std::vector<Large> words(input_words, input_words + len);
    clear_cache_words(ix, &words);
    Snapshot given(len, 0, words.data());
    for (Snapshot* snap : {&own, &given}) {
        SnapshotIter it(snap);
        ix.activate_snapshot(&it);
        walks(ix, texts);
        ix.release_snapshot();
    }
    ix.set_from_limit(3);
    SnapshotIter again(&own);
    ix.activate_snapshot(&again);
    walks(ix, texts);
    ix.release_snapshot();
    for (Snapshot* snap : {&own, &given}) {
        SnapshotIter it(snap);
        ix.clean_snapshot(&it);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int config = data[0] & 3;
    zod_fuzz_map::read_instant_input(data + 1, size - 1, MAX_WORDS,
                                     [config](const std::string& name, const Large* words) {
                                         read_map(name, words, config);
                                     });
    return 0;
}

#ifdef INSTANT_AUTO_WRITE_SEEDS
namespace {

typedef void (*Damage)(TeraAutoInstant& ix);

// Points the newest value of every list of a multi info at `value`.
void set_values(ZodInstMultiInfo* info, Large value) {
    for (Large i = 0; i < info->infoList.get_num_items(); ++i)
        info->infoList.get_ref(i)->itemValue = value;
}

// One map of an index with the given options, the words appended with ids
// 1, 2, ... and the alias pairs inserted, then damaged by `damage`; the
// record of a snapshot taken after the first `at_snapshot` words goes in
// front, after the options byte.
void make_seed(const std::string& seed, int config, const std::vector<std::string>& entries, size_t at_snapshot,
               const std::vector<std::pair<std::string, std::string>>& aliases = {}, Damage damage = nullptr) {
    zod_fuzz_map::write_instant_seed(seed, SEED_MAP_UNITS, [&](ZodFileMapMem* mem) {
        Index index(mem, config);
        TeraAutoInstant& ix = index.ix;
        if (ix.ext_create() < 0 || mem->commit() < 0)
            abort();
        std::string front(1, static_cast<char>(config));
        std::string words;
        for (size_t i = 0; i <= entries.size(); ++i) {
            if (i == at_snapshot)
                words = zod_fuzz_map::snapshot_bytes(ix);
            if (i < entries.size())
                ix.append_entry(static_cast<Large>(i + 1), entries[i].c_str());
        }
        for (const auto& [from, to] : aliases)
            ix.insert_alias_pair(from.c_str(), to.c_str(), 7);
        if (damage != nullptr)
            damage(ix);
        words.resize(MAX_WORDS * sizeof(Large), '\0');
        return front + words;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::current_path(argv[1]);
    const std::vector<std::string> small = {"abcd", "abce", "ab", "abcd", "xbcd", "cde", "bcd", "abc de"};
    const std::vector<std::pair<std::string, std::string>> chain = {
        {"abcd", "abce"}, {"abce", "xbcd"}, {"xbcd", "abcd"}, {"ab", "ab"}};
    make_seed("empty", 3, {}, 0);
    for (int config = 0; config < 4; ++config)
        make_seed("example-" + std::to_string(config), config, small, 5, chain);
    std::vector<std::string> many;
    for (int i = 0; i < 120; ++i) {
        std::string s;
        for (int k = i * 7 + 3; k > 0; k /= 4)
            s += static_cast<char>('a' + k % 4);
        many.push_back(s);
    }
    make_seed("many", 3, many, 80, {{many[0], many[1]}, {many[1], many[2]}});
    // Values the index reads from the map and uses as ids, pointing at
    // nothing, at a node that ends no entry, or far beyond the map.
    make_seed("damaged-back-to-forward", 1, small, 8, chain,
              [](TeraAutoInstant& ix) { set_values(&ix.reverseToForward, 0xFFFFFFF0u); });
    make_seed("damaged-back-to-inner-node", 1, small, 8, chain,
              [](TeraAutoInstant& ix) { set_values(&ix.reverseToForward, 2); });
    make_seed("damaged-phone-ids", 3, small, 8, chain,
              [](TeraAutoInstant& ix) { set_values(&ix.phoneInfo->forwardInfo, 0x7FFFFFFFu); });
    make_seed("damaged-phone-back", 3, small, 8, chain,
              [](TeraAutoInstant& ix) { set_values(ix.phoneReverseToForward, 5); });
    make_seed("damaged-alias-targets", 0, small, 8, chain,
              [](TeraAutoInstant& ix) { set_values(&ix.aliasMap.aliasInfo, 0xFFFFFFFEu); });
    make_seed("damaged-external-ids", 2, small, 8, chain, [](TeraAutoInstant& ix) {
        set_values(&ix.infoHandle.forwardInfo, 0xFFFFFFFFu);
        set_values(&ix.infoHandle.reverseInfo, 1);
    });
    make_seed("damaged-trie-ids", 3, small, 8, chain, [](TeraAutoInstant& ix) {
        for (Large i = 0; i < ix.forwardAutoData->instantTrie.idArray.get_num_items(); ++i)
            ix.forwardAutoData->instantTrie.idArray.get_ref(i)->nodeIndex = 1;
    });
    return 0;
}
#endif
