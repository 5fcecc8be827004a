// Fuzz target: saved info maps (level, kind and the kind's items, with the
// "INTER" run list of single maps and the id maps of interval maps) and the
// "INTER" section alone, read from the input as a buffer, a stream and a
// mapping. The sources must agree on the outcome and on every answer; a map
// read cleanly must translate ids and lists inside its arrays (ASan watches
// them) and save an image that reads back to the same answers.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"

namespace {

constexpr Large kProbe = 64;
// Building a forward id map, or writing out a run id by id, costs one entry
// per record the run list claims: only maps of a modest size are asked to.
constexpr Large kMaxBuild = 1u << 16;

void add_list(std::vector<VInt>* out, const DastInfoList* l) {
    if (l == nullptr) {
        out->push_back(-2);
        return;
    }
    out->push_back(l->listType);
    out->push_back(l->infoLength);
    out->push_back(l->get_size());
    const Large* a = l->infoList;
    for (int i = 0; a != nullptr && i < l->infoLength && i < (int)kProbe; ++i)
        out->push_back(a[i]);
}

std::vector<VInt> map_answers(const DastInfoMap* m) {
    std::vector<VInt> out{m->get_level(), m->get_num_entries(), m->refCount.load()};
    ZodAttach at;
    const DastInterval* runs = m->get_intervals();
    Large records = runs != nullptr ? runs->get_num_records() : kProbe;
    for (Large id = 0; id < kProbe; ++id) {
        out.push_back(m->up(id));
        out.push_back(m->down(id));
        Large e = 0, f = 0, t = 0;
        m->get_range(id, &e, &f, &t);
        out.push_back(e);
        out.push_back(f);
        out.push_back(t);
        add_list(&out, m->up(id, &at));
        add_list(&out, m->down(id, &at));
        // A FINER single map writes a run out id by id: only small ones.
        if (records > kMaxBuild)
            continue;
        const Large* entries = nullptr;
        Large rf = 0, rt = 0;
        int n = m->get_entries(id, &entries, &rf, &rt, &at);
        out.push_back(n);
        for (int i = 0; entries != nullptr && i < n && i < (int)kProbe; ++i)
            out.push_back(entries[i]);
    }
    for (Large id : {records - 1, records, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        out.push_back(m->up(id));
        out.push_back(m->down(id));
    }
    Large ids[] = {1, 2, 3, 5, 8, 13, 21, 34};
    Large pairs[] = {1, 3, 4, 9, 10, 40};
    DastInfoList single(8, ids, false), from_to(6, pairs, true), unset;
    for (const DastInfoList* l : {&single, &from_to, &unset}) {
        add_list(&out, m->up(l, &at));
        add_list(&out, m->down(l, &at));
        out.push_back(m->get_num_entries(l));
    }
    if (records <= kMaxBuild && m->get_entries() != nullptr)
        out.push_back(m->get_entries()->numKeys);
    return out;
}

std::vector<VInt> round_trip(const DastInfoMap* m) {
    ZodFile count;
    count.scan();
    zod_fuzz::check(DastInfoMap::save_map(m, &count) == 0, "a read map does not save");
    std::vector<uint64_t> image((size_t)count.get_pos() / 8 + 1);
    ZodFile out;
    out.init_write(reinterpret_cast<char*>(image.data()), count.get_pos());
    DastInfoMap::save_map(m, &out);
    ZodFile in;
    in.init_read(reinterpret_cast<const char*>(image.data()), count.get_pos());
    DastInfoMap* back = DastInfoMap::read_map(&in);
    zod_fuzz::check(back != nullptr, "a saved map does not read back");
    zod_fuzz::check(in.is_fully_read(), "a saved map leaves bytes over");
    std::vector<VInt> got = map_answers(back);
    back->unref();
    return got;
}

std::vector<VInt> interval_answers(const DastInterval& l) {
    std::vector<VInt> out{l.numInts, l.get_num_records(), l.get_num_entries()};
    for (Large x = 0; x < kProbe; ++x) {
        out.push_back(l.get_entry(x));
        out.push_back(l.get_record(x));
        out.push_back(l.get_range_end(x));
    }
    out.push_back(l.can_abstract(&l));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    DastInfoMap* map = DastInfoMap::read_map(file);
    std::vector<VInt> got{map != nullptr};
    if (map != nullptr) {
      std::vector<VInt> answers = map_answers(map);
      got.insert(got.end(), answers.begin(), answers.end());
      if (first)
        zod_fuzz::check(round_trip(map) == map_answers(map), "round trip changed the answers");
      map->unref();
    }
    return got;
  });
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool) {
    DastInterval l;
    std::vector<VInt> got{l.read(file)};
    std::vector<VInt> answers = interval_answers(l);
    got.insert(got.end(), answers.begin(), answers.end());
    return got;
  });
  return 0;
}
