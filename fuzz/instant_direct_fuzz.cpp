// Opens a file map whose chunk files are the fuzz input and serves the
// instant extension of a DIRECT method from it as a reader process would:
// load (which walks every published key into the process's speed-up map),
// recall in every call mode, items, values and record items, first in the
// open view and then under snapshot words taken from the input, and one
// append as the writer would. A damaged map or damaged words may give wrong
// answers or errors, but never a crash, a hang, a read outside a mapping or
// an allocation the map's own items do not justify.
//
// Input: 20 bytes of snapshot words (the extension's five: key count, hit
// list, reverse list), then the chunk files back to back (see
// filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DINSTANT_DIRECT_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_lines.h"
#include "fuzz/instant_map.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_direct.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large SEED_MAP_UNITS = 1u << 10;
const Large FIRST_BASE_ID = 100;
const int NUM_WORDS = 5;
// Items and records the harness itself visits, whatever the counts say.
const Large MAX_PROBES = 64;

// The built part: keys 3, 4, 7 (one block with a gap), 40 and 1000.
struct Built : zod_fuzz::TextLines {
  Built() : TextLines({"3", "4", "7", "40", "1000", "4"}, 0) {}
};

void build(DimeDirectMethod* m) {
  m->configure_build_options("", nullptr);
  m->configure_recall_options("-log_max 5000 -min_value 1");
  Built lines;
  m->make(&lines, FIELD_IN_INDEX, ZodReporter::null(), nullptr);
}

void search(DimeDirectMethod* m) {
  ZodAttach at;
  m->get_num_items();
  for (Large i = 0; i < MAX_PROBES; ++i) {
    m->get_item(i, &at);
    m->show(FIRST_BASE_ID + i, &at);
    Large* items = nullptr;
    m->get_items(FIRST_BASE_ID + i, &items, &at);
  }
  m->get_item(FM_NONE - 1, &at);
  m->show(FM_NONE, &at);
  for (const char* q : {"4", "5;45", "900", "0", "2147482647"})
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
      TeraScanGraph* g = m->lookup(q, (DastOptions::Call)mode, ZodReporter::null());
      if (g != nullptr) g->unref();
    }
}

void read_map(const std::string& name, const Large* words) {
  ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
  if (mem.is_new()) return;  // no usable header: nothing to read
  DimeDirectMethod m;
  build(&m);
  if (m.instant_extend(&mem, FIRST_BASE_ID, FIELD_IN_INDEX) < 0 || m.instant_ext_load() < 0) return;
  mem.commit();
  m.set_instant_enabled(true);
  zod_fuzz_map::use_open_then_snapshot(m, NUM_WORDS, words, [&] { search(&m); });
  m.set_from_limit(FIRST_BASE_ID + 2);
  search(&m);
  m.add_instant_item(FIRST_BASE_ID + 50, "41", ZodReporter::null());
  m.add_instant_item(FIRST_BASE_ID + 51, "7", ZodReporter::null());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz_map::read_instant_input(data, size, NUM_WORDS, read_map);
  return 0;
}

#ifdef INSTANT_DIRECT_WRITE_SEEDS
namespace {

// One map of the keys added for records FIRST_BASE_ID, FIRST_BASE_ID + 1,
// ...; the words of a snapshot taken after the first `at_snapshot` of them
// go in front.
void make_seed(const std::string& seed, const std::vector<std::string>& keys, size_t at_snapshot) {
  zod_fuzz_map::write_instant_seed(seed, SEED_MAP_UNITS, [&](ZodFileMapMem* mem) {
    DimeDirectMethod m;
    build(&m);
    if (m.instant_extend(mem, FIRST_BASE_ID, FIELD_IN_INDEX) < 0) abort();
    if (m.instant_ext_create() < 0 || mem->commit() < 0 || m.set_instant_enabled(true) < 0) abort();
    std::string words;
    for (size_t i = 0; i <= keys.size(); ++i) {
      if (i == at_snapshot) words = zod_fuzz_map::snapshot_bytes(*m.get_extension());
      if (i < keys.size() &&
          m.add_instant_item(FIRST_BASE_ID + (Large)i, keys[i].c_str(), ZodReporter::null()) == FM_NONE)
        abort();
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
  make_seed("example", {"4", "41", "5", "41", "2000", "7", "abc"}, 3);
  std::vector<std::string> keys;
  for (int i = 0; i < 1500; ++i) keys.push_back(std::to_string((i * 7919) % 3000));
  make_seed("many", keys, 1100);
  return 0;
}
#endif
