// Attaches a served base to a file map whose chunk files are the fuzz input,
// as a reader process would: the base's items, the journal, the deletions
// and every field's extension are loaded, the published snapshot is fetched
// and activated, and the fields and the deletion set are read under it. A
// damaged map may be refused or give wrong answers, but never a crash, a
// hang, a read outside a mapping or a count the map's own space does not
// hold: every count and id the base answers is checked against the map.
//
// Input: the chunk files back to back (see filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DINSTANT_BASE_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/filemap_chunks.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_instant_base_ext.h"
#include "kernel/dast/test/dast_lookup_fixture.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

constexpr Large NONE = 0xFFFFFFFFu;
// Records and ids the harness itself visits, whatever the counts say.
constexpr Large MAX_VISITS = 64;

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "instant_base_fuzz: %s\n", what);
        abort();
    }
}

struct BaseDeleter {
    void operator()(DastBase* b) const { b->destroy(); }
};

// The fixture base with last and first as its key, as the writer made it.
DastBase* served_base() {
    DastBase* b = dast_lookup_test::person_base();
    const int last[] = {0}, first[] = {1};
    b->set_index_fields(last, 1, first, 1);
    return b;
}

// Units a map of `mem`'s chunks can have handed out: no count of elements
// of at least one unit may pass it.
VUint units_allocated(const ZodFileMapMem* mem) {
    VUint units = 0;
    for (Large k = 0; k < mem->get_num_chunks() && k < 32; ++k)
        units += static_cast<VUint>(mem->get_ini_size()) << k;
    VUint next = mem->get_mem_next();
    return next < units ? next : units;
}

// The item chain the base attached: every item, and the snapshot item with
// its two buffers, lies in allocated units of the map.
void check_chain(const DastBase* b) {
    ZodFileMapMem* mem = b->mapMem;
    const Large snap_magic = SnapshotSharedItem::magic();
    Large at = mem->map_offset<SharedItem>(0)->nextItem;
    bool snap_seen = false;
    for (Large guard = 0; guard < 256 && at != 0; ++guard) {
        check(mem->holds(at, sizeof(SharedItem)), "an attached item lies in the map");
        volatile SharedItem* item = mem->map_offset<SharedItem>(at);
        if (item->itemMagic == snap_magic && !snap_seen) {
            snap_seen = true;
            check(mem->holds(at, SnapshotSharedItem::byte_size(b->snapMan.snapLen)),
                  "the snapshot buffers lie in the map");
        }
        const Large next = item->nextItem;
        if (next == at)
            break;
        at = next;
    }
}

void check_base_items(const DastBase* b, Large built) {
    const auto* ext = dynamic_cast<const _DastInstantBaseExt*>(b->instBaseExt);
    if (ext == nullptr)
        return;
    const ZodFileMapMem* mem = b->mapMem;
    const VUint units = units_allocated(mem);
    const Large journal = ext->get_num_journal_items();
    check(static_cast<VUint>(journal) * sizeof(JournalItem) / 4 <= units, "journal count within the map");
    const Large max_record = ext->get_max_record_id();
    check(max_record == NONE || max_record + 1 >= built, "record ids continue the built ones");
    const Large to_delete = ext->get_to_delete_id();
    check(to_delete == NONE || static_cast<VUint>(to_delete) <= units, "deletion count within the map");
    for (Large j = 0; j < journal && j < MAX_VISITS; ++j) {
        JournalItem item = ext->get_journal(j);
        ext->get_block_id(item.recordId);
        ext->get_from_record_id(item.blockId);
    }
    for (Large d = 0; to_delete != NONE && d < to_delete && d < MAX_VISITS; ++d) {
        Large r = ext->get_deletion(d);
        ext->has_deletion(r);
    }
}

void check_fields(const DastBase* b, Large num_records) {
    ZodAttach at;
    for (int i = 0; i < b->get_num_fields(); ++i) {
        const DastBaseField* f = b->get_base_field(i);
        const Large entries = f->get_num_entry_ids();
        const Large bases = f->get_all_base_ids();
        for (Large n = 0; n < 2 * MAX_VISITS && n < num_records; ++n) {
            // The first and the last records: the built ones and the new ones.
            Large r = n < MAX_VISITS ? n : num_records - 1 - (n - MAX_VISITS);
            Large e = f->get_entry_id_by_rec_id(r);
            check(e == NONE || e < entries || entries == 0, "entry id within the entries");
            Large* ids = nullptr;
            VInt got = f->get_base_ids(r, &ids, &at, nullptr, 0, nullptr, nullptr, 0);
            for (VInt k = 0; ids != nullptr && k < got && k < static_cast<VInt>(MAX_VISITS); ++k) {
                if (ids[k] == NONE)
                    continue;
                check(ids[k] < bases, "base id within the base ids");
                f->get_string_by_baseid(ids[k], &at);
            }
            f->is_empty_string(r);
        }
        for (Large id = bases > MAX_VISITS ? bases - MAX_VISITS : 0; id < bases; ++id)
            f->get_string_by_baseid(id, &at);
    }
}

// False when the map was refused.
bool read_map(const std::string& name, bool del_only) {
    std::unique_ptr<DastBase, BaseDeleter> b(served_base());
    const Large built = b->get_num_records();
    if (b->load_instant_extension(name.c_str(), del_only) < 0)
        return false;
    Snapshot* s = b->get_instant_snapshot();
    if (s == nullptr)
        return true;
    if (b->activate_instant_snapshot(true, s, 0) == 0) {
        const Large num_records = b->get_num_records();
        check(num_records >= built, "the records include the built ones");
        check(static_cast<VUint>(num_records - built) <= units_allocated(b->mapMem),
              "new records within the map");
        check_chain(b.get());
        check_base_items(b.get(), built);
        check_fields(b.get(), num_records);
        ZodAttach at;
        DastInfoList* dels = b->make_instant_delset(&at);
        const Large* ids = nullptr;
        int n = dels != nullptr ? dels->get(&ids) : 0;
        for (int k = 0; k < n; ++k) {
            check(ids[k] < num_records, "a deleted record exists");
            check(k == 0 || ids[k - 1] < ids[k], "the deletion set ascends");
        }
    }
    b->decr_instant_snapshot_ref_count(s);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZodReporter::clear_default();  // warnings and listings are not wanted
    std::string name = zod_fuzz_map::write_map(data, size);
    try {
        // A map of the whole base, else one of deletions only.
        if (!read_map(name, false))
            read_map(name, true);
    } catch (const ZodException&) {
        // a refused map: the documented answer to a bad header
    }
    zod_fuzz_map::clear();
    return 0;
}

#ifdef INSTANT_BASE_WRITE_SEEDS
namespace {

// A map written by `diffs` (last, first, city, id and block each), published
// every `every` diffs (0: only at the end), saved as the seed `seed`.
struct Diff {
    const char* last;
    const char* first;
    const char* city;
    const char* id;
    Huge block;
};

void make_seed(const std::string& seed, bool del_only, const std::vector<Diff>& diffs, size_t every) {
    std::string name = zod_fuzz_map::work_dir() + "/" + seed;
    {
        std::unique_ptr<DastBase, BaseDeleter> b(served_base());
        if (b->load_instant_extension(name.c_str(), del_only) < 0)
            abort();
        if (b->set_open_snapshot_environment() < 0)
            abort();
        for (size_t i = 0; i < diffs.size(); ++i) {
            const char* rec[] = {diffs[i].last, diffs[i].first, diffs[i].city, diffs[i].id};
            if (b->apply_instant_diff(rec, diffs[i].block, nullptr) < 0)
                abort();
            if (every != 0 && (i + 1) % every == 0) {
                if (b->create_and_publish_snapshot() < 0 || b->set_open_snapshot_environment() < 0)
                    abort();
            }
        }
        if (b->create_and_publish_snapshot() < 0)
            abort();
    }
    zod_fuzz_map::save_seed(name, DastBase::INSTANT_MAP_SIZE, seed);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::current_path(argv[1]);
    ZodReporter::clear_default();
    make_seed("empty", false, {}, 0);
    make_seed("deletions_only", true, {{"smith", "anna", "", "", 3}, {"jones", "bob", "", "", 4}}, 1);
    make_seed("example", false,
              {{"brown", "eve", "bonn", "k9", 5},
               {"smith", "anna", "berlin", "n1", 5},
               {"jones", "carl", "", "", 6},
               {"miller", "zoe", "paris", "n3", 8}},
              2);
    std::vector<Diff> many;
    static const char* const lasts[] = {"smith", "jones", "brown", "novak", "olsen"};
    static const char* const firsts[] = {"anna", "bob", "carl", "dave", "erik"};
    static std::vector<std::string> ids;
    ids.reserve(200);
    for (int i = 0; i < 200; ++i) {
        ids.push_back(i % 7 == 0 ? "" : "m" + std::to_string(i));
        many.push_back({lasts[i % 5], firsts[(i * 3) % 5], i % 7 == 0 ? "" : "bonn", ids.back().c_str(),
                        static_cast<Huge>(10 + i / 4)});
    }
    make_seed("many", false, many, 25);
    return 0;
}
#endif
