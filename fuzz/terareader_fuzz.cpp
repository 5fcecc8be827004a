// Fuzz target: word-list and alias-file parsing. The first byte holds the
// options (bit 0: info base 16, else 10; bit 1: line readers skip empty
// lines; bit 2: read through a character map; bit 3: alias strings
// normalised; bit 4: the tree reads glob syntax), the remaining bytes are the
// file. Checked: a file and the same text in memory give the same entries,
// a rewind repeats them, a dump reads back as the entries dumped, the tree
// fillers, single-word, merging and alias readers agree with those entries,
// and every count stays within what the text can hold.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_bigtree_template.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_input.h"

namespace {

struct Entry {
    std::string string;
    Large info;
    VInt line;
    bool operator==(const Entry& o) const {
        return string == o.string && info == o.info && line == o.line;
    }
};
typedef std::vector<Entry> Entries;

Entries read_all(TeraReader* r) {
    Entries out;
    const char* s = nullptr;
    Large info = 0;
    VInt line = 0;
    int rc;
    while ((rc = r->get_line(&s, &info, &line)) != 0) {
        zod_fuzz::check(rc == 1, "a reader of lines failed an entry");
        zod_fuzz::check(s != nullptr, "an entry without string");
        out.push_back({s, info, line});
        zod_fuzz::check(out.size() <= (1u << 22), "endless entries");
    }
    return out;
}

// Entries of the standard reader: infos are never 0 but on line 0, never all
// ones, and line numbers ascend.
void check_standard(const Entries& e) {
    for (size_t i = 0; i < e.size(); ++i) {
        zod_fuzz::check(e[i].info != 0 || e[i].line == 0, "info 0 past the first line");
        zod_fuzz::check(e[i].info != 0xFFFFFFFFu, "info all ones kept");
        zod_fuzz::check(i == 0 || e[i].line > e[i - 1].line, "line numbers do not ascend");
    }
}

void standard_readers(const char* path, const uint8_t* text, size_t size, int base, bool skip,
                      Entries* entries) {
    ZodFileInput file(path, 64, skip);
    TeraStandardReader r(&file, base);
    zod_fuzz::check(r.get_estimate() == -1000000, "estimate of a fresh reader");
    *entries = read_all(&r);
    check_standard(*entries);
    if (!entries->empty())
        zod_fuzz::check(r.get_estimate() == entries->back().line, "estimate after a pass");
    zod_fuzz::check(r.rewind() == 0, "rewind of a file");
    zod_fuzz::check(read_all(&r) == *entries, "entries differ after rewind");

    if (memchr(text, 0, size) == nullptr) {
        std::vector<char> buf(text, text + size);
        buf.push_back(0);
        ZodBufferInput memory(buf.data(), skip);
        TeraStandardReader m(&memory, base);
        zod_fuzz::check(read_all(&m) == *entries, "memory text gives other entries");
    }
}

// A dump holds the entries with a string and reads back as them.
void dump_round_trip(const char* path, int base, bool skip, const Entries& entries) {
    static zod_fuzz::MemFile out;
    ZodFileInput file(path, 10000, skip);
    TeraStandardReader r(&file, base);
    zod_fuzz::check(r.dump_file(out.path()) == 0, "dump failed");
    ZodFileInput back_file(out.path(), 10000, false);
    TeraStandardReader back(&back_file, 16);
    Entries got = read_all(&back);
    size_t k = 0;
    for (const Entry& e : entries) {
        if (e.string.empty())
            continue;
        zod_fuzz::check(k < got.size(), "dump lost an entry");
        zod_fuzz::check(got[k].string == e.string && got[k].info == e.info,
                        "dump reads back another entry");
        ++k;
    }
    zod_fuzz::check(k == got.size(), "dump holds more entries");
}

// A literal tree finds every string entered and walks its keys in strictly
// ascending token order. (A tree reading glob syntax orders patterns, which
// need not be a strict order.)
void check_literal_tree(TeraBigTree<ZodBulk::List*>* tree, const TeraMap* map,
                        const Entries& entries) {
    for (const Entry& e : entries)
        if (!e.string.empty())
            zod_fuzz::check(tree->search(e.string.c_str()) != nullptr, "an entered string is lost");
    std::string prev;
    bool first = true;
    for (TeraBigTree<ZodBulk::List*>::Iter it(tree); it.more(); it.next()) {
        ZodAttach at;
        const char* tok = tera_bigtree_key(map, 1, it.key(), &at);
        zod_fuzz::check(first || prev < std::string(tok), "keys not strictly ascending");
        prev = tok;
        first = false;
    }
}

// Both fillers take every entry with a string.
void fill_trees(const char* path, int base, bool skip, const TeraMap* map, int no_glob,
                const Entries& entries) {
    size_t with_string = 0;
    for (const Entry& e : entries)
        with_string += !e.string.empty();
    ZodBulk bulk(1000);
    auto count = [](ZodBigTree<ZodBulk::List*>* tree) {
        VInt ids = 0;
        tree->const_action([&ids](const char*, ZodBulk::List* const* l) -> long {
            ids += *l ? (*l)->len() : 0;
            return 0;
        });
        return ids;
    };
    ZodFileInput file(path, 10000, skip);
    TeraStandardReader r(&file, base);
    ListTree plain;
    int max_length = 0;
    zod_fuzz::check(r.fill_tree(&plain, &bulk, &max_length, 0, 1, nullptr) == 0, "fill_tree failed");
    zod_fuzz::check(count(&plain) == (VInt)with_string, "plain tree lost ids");
    zod_fuzz::check(r.rewind() == 0, "rewind");
    TeraBigTree<ZodBulk::List*> mapped(map, no_glob);
    zod_fuzz::check(r.fill_tree(&mapped, &bulk, &max_length, 1, 0, nullptr) == 0, "fill_tree failed");
    zod_fuzz::check(count(&mapped) == (VInt)with_string, "mapped tree lost ids");
    if (no_glob)
        check_literal_tree(&mapped, map, entries);

    zod_fuzz::check(r.rewind() == 0, "rewind");
    TeraReaderStream stream(&r);
    VInt n = stream.for_each([](const char*, Large) { return 1; });
    zod_fuzz::check(n == (VInt)entries.size(), "for_each missed entries");
}

// One word per separator and line, plus one.
void single_words(const char* path, bool skip) {
    ZodFileInput lines(path, 10000, skip);
    size_t expect = 0;
    const char* line = nullptr;
    while (lines.read_line(&line, nullptr) >= 0) {
        ++expect;
        for (const char* p = line; *p; ++p)
            expect += *p == ' ' || *p == ',' || *p == ';';
    }
    ZodFileInput file(path, 10000, skip);
    SingleWordReader r(&file, ",;");
    Entries words = read_all(&r);
    zod_fuzz::check(words.size() == expect, "word count");
    Large info = 1;
    for (const Entry& w : words) {
        zod_fuzz::check(w.info == info++, "word infos are not consecutive");
        zod_fuzz::check(w.string.find_first_of(" ,;") == std::string::npos, "a word holds a separator");
    }
}

// Two streams over the same file: every entry twice, as a base-16 reader
// skipping empty lines (through the map) gives them.
void merge_streams(const char* path, const TeraMap* map) {
    ZodFileInput file(path, 10000, true);
    TeraStandardReader standard(&file, 16);
    TeraMappedReader mapped(&standard, map, true);
    Entries single = read_all(&mapped);
    FILE* streams[2] = {fopen(path, "rb"), fopen(path, "rb")};
    zod_fuzz::check(streams[0] && streams[1], "fopen");
    MultiStreamReader merge(2, streams, map, true);
    Entries merged = read_all(&merge);
    zod_fuzz::check(merged.size() == 2 * single.size(), "the merge lost entries");
    for (size_t i = 0; i < merged.size(); ++i)
        zod_fuzz::check(merged[i].line == (VInt)i, "merge line numbers");
}

typedef std::tuple<std::string, std::string, int> Pair;

std::vector<Pair> pairs_of(TeraAliasReader* r) {
    std::vector<Pair> out;
    const char* to = nullptr;
    const char* from = nullptr;
    int penalty = 0;
    VInt line = 0;
    int rc;
    while ((rc = r->read_entry(&to, &from, &penalty, &line)) > 0) {
        zod_fuzz::check(from != nullptr, "an alias pair without source");
        out.emplace_back(to ? std::string(1, '+') + to : "-", from, penalty);
        zod_fuzz::check(out.size() <= (1u << 24), "endless pairs");
    }
    zod_fuzz::check(rc == 0, "the alias reader failed");
    return out;
}

void alias_readers(const char* path, size_t size, const TeraMap* map, int normalize, int no_glob) {
    TeraAliasFileReader by_name(path);
    std::vector<Pair> pairs = pairs_of(&by_name);
    zod_fuzz::check(pairs.size() <= (size + 1) * 64 * 64, "more pairs than the lines hold");
    zod_fuzz::check(by_name.rewind() == 0, "rewind of an alias file");
    zod_fuzz::check(pairs_of(&by_name) == pairs, "alias pairs differ after rewind");

    ZodFileInput file(path, 16, true);
    TeraAliasFileReader plain(&file, nullptr, 0);
    zod_fuzz::check(pairs_of(&plain) == pairs, "a line reader gives other alias pairs");

    ZodFileInput file2(path, 10000, true);
    TeraAliasFileReader mapped(&file2, map, normalize);
    zod_fuzz::check(pairs_of(&mapped).size() == pairs.size(), "the map changed the pair count");
    mapped.rewind();
    TeraBigTree<ZodBulk::List*> tree(map, no_glob);
    zod_fuzz::check(mapped.add_to_tree(&tree, nullptr) == 0, "add_to_tree failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zod_fuzz::quiet();
    if (size == 0)
        return 0;
    int base = data[0] & 1 ? 16 : 10;
    bool skip = data[0] & 2;
    const TeraMap* map = data[0] & 4 ? TeraMap::get_nospace_map() : nullptr;
    int normalize = (data[0] >> 3) & 1;
    int no_glob = data[0] & 16 ? 0 : 1;
    const uint8_t* text = data + 1;
    size_t text_size = size - 1;
    const char* path = zod_fuzz::mem_file().set(text, text_size);

    Entries entries;
    standard_readers(path, text, text_size, base, skip, &entries);
    dump_round_trip(path, base, skip, entries);
    fill_trees(path, base, skip, map, no_glob, entries);
    single_words(path, skip);
    merge_streams(path, map);
    alias_readers(path, text_size, map ? map : TeraMap::get_ident_map(), normalize, no_glob);
    return 0;
}
