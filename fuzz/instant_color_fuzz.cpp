// Opens a file map whose chunk files are the fuzz input and reads the COLOR
// method's instant extension in it as a reader process would: the colour
// count, the colours of base ids, and recalls near stored and other colours
// under several from limits, first in the open view and then under snapshot
// words taken from the input. A damaged map or damaged words may give wrong
// answers or errors, but never a crash, a hang, a read outside a mapping or
// an allocation the map's own items do not justify.
//
// Input: 8 bytes of snapshot words (the extension's two), then the chunk
// files back to back (see filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DINSTANT_COLOR_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/instant_map.h"
#include "kernel/dime/dime_color_method_extension.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large SEED_MAP_UNITS = 1u << 10;
const Large FIRST_BASE_ID = 500;
// Colours and base ids the harness itself visits, whatever the counts say.
const Large MAX_ITEMS = 64;
const int NUM_WORDS = 2;

void search(DimeColorMethodExt& ext) {
  ZodAttach at;
  const Large colors = ext.get_num_colors();
  std::vector<DimeColor> queries{DimeColor(0x80808001u), DimeColor(0xFFFFFFFFu)};
  for (Large i = 0; i < MAX_ITEMS && i < colors && queries.size() < 6; ++i)
    queries.emplace_back(ext.colorArray.get(i));
  for (Large limit : {0u, FIRST_BASE_ID + 3, FM_NONE}) {
    ext.set_from_limit(limit);
    for (Large id = FIRST_BASE_ID - 2; id < FIRST_BASE_ID + MAX_ITEMS; ++id) {
      ext.show(id, &at, 1 + (id & 1));
      ext.get_color_id(id);
    }
    ext.show(FM_NONE, &at, 2);
    for (const DimeColor& q : queries) {
      TeraResult result("q", 1, 2000, 255, nullptr);
      ext.recall(&result, q, 1477.0, 10, 60, 2);
    }
  }
  ext.set_from_limit(0);
}

void read_map(const std::string& name, const Large* words) {
  ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
  if (mem.is_new()) return;  // no usable header: nothing to read
  DimeColorMethodExt ext(&mem, FIRST_BASE_ID);
  if (ext.load() < 0) return;
  mem.commit();
  zod_fuzz_map::use_open_then_snapshot(ext, NUM_WORDS, words, [&] { search(ext); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz_map::read_instant_input(data, size, NUM_WORDS, read_map);
  return 0;
}

#ifdef INSTANT_COLOR_WRITE_SEEDS
namespace {

// One map of `count` records over `distinct` colours; the words of a
// snapshot taken after the first `at_snapshot` of them go in front.
void make_seed(const std::string& seed, Large count, Large distinct, Large at_snapshot) {
  zod_fuzz_map::write_instant_seed(seed, SEED_MAP_UNITS, [&](ZodFileMapMem* mem) {
    DimeColorMethodExt ext(mem, FIRST_BASE_ID);
    if (ext.create() < 0 || mem->commit() < 0) abort();
    std::string words;
    for (Large i = 0; i <= count; ++i) {
      if (i == at_snapshot) words = zod_fuzz_map::snapshot_bytes(ext);
      const Large c = (i % distinct) * 0x01030700u;
      if (i < count && ext.append_item(FIRST_BASE_ID + i, DimeColor(c)) != FIRST_BASE_ID + i) abort();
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
  make_seed("many", 1500, 40, 1100);
  return 0;
}
#endif
