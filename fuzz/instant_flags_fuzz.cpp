// Opens a file map whose chunk files are the fuzz input and reads the FLAGS
// method's instant extension in it as a reader process would: item lengths,
// the combination of each item, bit vectors of flags, groups, exact and
// numeric queries, match, fold, the combinations of a flag and the items of
// a combination, first in the open view and then under snapshot words taken
// from the input. A damaged or foreign map may fail to load or give wrong
// answers, but never a crash, a hang, a read outside a mapping or an
// allocation the map's own items do not justify.
//
// Input: 28 bytes of snapshot words (the method extension's one, then three
// for each of the two domains), then the chunk files back to back (see
// filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DINSTANT_FLAGS_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/instant_map.h"
#include "kernel/dime/dime_flags_method_extension.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large SEED_MAP_UNITS = 1u << 10;
const Large FIRST_ITEM = 300;
const Large NUM_FLAGS[] = {12, 70};
const Large NUM_COMBIS[] = {5, 0};
// Items, entries and combinations the harness itself visits, whatever the
// counts say.
const Large MAX_VISIT = 80;

// The method extension and its two domains, as the method drives them.
struct FlagsExtension : public ZodSnapshotInterface {
  std::unique_ptr<DimeFlagsMethodExt> method;
  std::vector<std::unique_ptr<FlagsDomainExt>> domains;

  explicit FlagsExtension(ZodFileMapMem* mem) : method(std::make_unique<DimeFlagsMethodExt>(mem, FIRST_ITEM)) {
    for (int k = 0; k < 2; ++k)
      domains.push_back(std::make_unique<FlagsDomainExt>(mem, NUM_FLAGS[k], NUM_COMBIS[k], FIRST_ITEM));
  }
  int create() {
    if (method->create() < 0) return -1;
    for (auto& d : domains)
      if (d->create() < 0) return -1;
    return 0;
  }
  int load() {
    if (method->load() < 0) return -1;
    for (auto& d : domains)
      if (d->load() < 0) return -1;
    return 0;
  }
  int snapshot_len() const override {
    int n = method->snapshot_len();
    for (auto& d : domains) n += d->snapshot_len();
    return n;
  }
  int create_snapshot(SnapshotIter* iter) const override {
    int n = method->create_snapshot(iter);
    for (auto& d : domains) n += d->create_snapshot(iter);
    return n;
  }
  int activate_snapshot(SnapshotIter* iter) override {
    int n = method->activate_snapshot(iter);
    for (auto& d : domains) n += d->activate_snapshot(iter);
    return n;
  }
  int release_snapshot() override {
    int r = method->release_snapshot();
    for (auto& d : domains) r |= d->release_snapshot();
    return r;
  }
  int clean_snapshot(SnapshotIter* iter) override {
    int n = method->clean_snapshot(iter);
    for (auto& d : domains) n += d->clean_snapshot(iter);
    return n;
  }
};

const int NUM_WORDS = 7;

void query_domain(const FlagsDomainExt& d) {
  ZodAttach at;
  const int num_flags = (int)d.bitIndex.numFlags;
  std::vector<const VBit*> groups;
  for (int f = -2; f < num_flags + 2; ++f) {
    groups.push_back(d.bitIndex.get_flag_bits(f, &at));
    Large* combis = nullptr;
    d.get_all_combis(f, &combis, &at);
  }
  const int pair[] = {1, ~3};
  const int all[] = {0, ~1, 2, ~3, 4, 5, ~6, 7, 8, ~9, 10, 11};
  groups.push_back(d.get_groups(2, pair, &at));
  groups.push_back(d.bitIndex.get_exact_bits(12, all, &at));
  d.get_exact(12, all);
  for (VInt v : {VInt{0}, VInt{3}, VInt{200}, VInt{-1}}) {
    VBit* eq = d.get_numeric_eq(v, 2, 8, &at);
    VBit* ge = d.get_numeric_ge(v, 2, 8, &at);
    d.and_bits(eq, ge);
    d.or_bits(ge, eq);
    d.get_numeric_ne(v, 60, 32, &at);
    d.get_numeric_lt(v, 0, 64, &at);
  }
  TeraResult result("q", 0, 2000, 255, nullptr);
  d.match(&result, (int)groups.size(), groups.data(), TeraEval::UNION);
  ZodBulk bulk(100);
  const Large end = d.get_num_combis();
  for (Large c = 0; c < MAX_VISIT && c < end + 2; ++c) {
    int flags[80];
    d.get_flags(c, flags, 80, 1);
    d.get_flags(c, nullptr, 0, 0);
    d.fold(c, 12, all, nullptr, &bulk);
    const Large* items = nullptr;
    d.resolve(c, &items, &at);
    Large some[4];
    d.resolve_no_alloc(c, some, 4);
    d.resolve_get_size(c);
  }
}

void search(FlagsExtension& ext) {
  for (Large item = FIRST_ITEM - 2; item < FIRST_ITEM + MAX_VISIT; ++item) {
    ext.method->get_item_length(item);
    for (auto& d : ext.domains) {
      const Large c = d->get_combi_id(item);
      // A combination read from the map counts only below the visible ones.
      if (c != FM_NONE && c < d->get_num_combis()) d->get_flags(c, nullptr, 0, 0);
    }
  }
  for (auto& d : ext.domains) query_domain(*d);
}

void read_map(const std::string& name, const Large* words) {
  ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
  if (mem.is_new()) return;  // no usable header: nothing to read
  FlagsExtension ext(&mem);
  if (ext.load() < 0) return;
  mem.commit();
  zod_fuzz_map::use_open_then_snapshot(ext, NUM_WORDS, words, [&] { search(ext); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz_map::read_instant_input(data, size, NUM_WORDS, read_map);
  return 0;
}

#ifdef INSTANT_FLAGS_WRITE_SEEDS
namespace {

// One map of `count` items whose flags repeat every `distinct` items; the
// words of a snapshot taken after the first `at_snapshot` of them go in front.
void make_seed(const std::string& seed, Large count, Large distinct, Large at_snapshot) {
  zod_fuzz_map::write_instant_seed(seed, SEED_MAP_UNITS, [&](ZodFileMapMem* mem) {
    FlagsExtension ext(mem);
    if (ext.create() < 0 || mem->commit() < 0) abort();
    std::string words;
    for (Large i = 0; i <= count; ++i) {
      if (i == at_snapshot) words = zod_fuzz_map::snapshot_bytes(ext);
      if (i == count) break;
      const Large item = FIRST_ITEM + i;
      const Large pattern = i % distinct;
      if (ext.method->append_item(item, (Small)(pattern % 7)) < 0) abort();
      for (int k = 0; k < 2; ++k) {
        FlagsDomainExt& d = *ext.domains[(size_t)k];
        std::vector<int> flags;
        for (Large f = 0; f < NUM_FLAGS[k]; ++f)
          if (((pattern * 2654435761u) >> (f % 29)) & 1) flags.push_back((int)f);
        std::vector<int> listed;
        for (Large f = 0; f < NUM_FLAGS[k]; ++f) listed.push_back(((pattern * 2654435761u) >> (f % 29)) & 1 ? (int)f : ~(int)f);
        Large c = d.get_exact((int)listed.size(), listed.data());
        if (c == FM_NONE) c = d.add_combi((int)flags.size(), flags.data(), (Small)flags.size());
        if (c == FM_NONE || d.add_hit(c, item) < 0) abort();
      }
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
  make_seed("empty", 0, 1, 0);
  make_seed("example", 6, 3, 4);
  make_seed("many", 700, 90, 500);
  return 0;
}
#endif
