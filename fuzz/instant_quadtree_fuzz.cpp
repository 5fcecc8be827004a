// Opens a file map whose chunk files are the fuzz input and serves the
// QUADTREE method's instant extension in it as a reader process would: the
// texts and items of records and the recall of points and boxes in every
// call mode, first in the open view, then under snapshot words taken from
// the input; with bit 1 of the first byte it then appends records as the
// writer would. A damaged map or damaged words may give wrong answers or
// errors, never a crash, a hang, a read outside a mapping or a walk beyond
// the indexes' own blocks.
//
// Input: one byte choosing the field (bit 0: the record-to-item array of
// in-index storage; bit 1: append after reading), 4 snapshot words, then
// the chunk files back to back (see filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DINSTANT_QUADTREE_WRITE_SEEDS (linked with libzandrel) and run it with
// the corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_lines.h"
#include "fuzz/instant_map.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_quadtree_method.h"
#include "kernel/dime/dime_quadtree_method_extension.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large SEED_MAP_UNITS = 1u << 10;
const Large FIRST_BASE_ID = 100;
const int NUM_WORDS = 4;
// Records and items the harness itself visits, whatever the counts say.
const Large MAX_IDS = 48;

// A grid of 100 x 100 from 0,0 to 700,700: leaf level 3.
struct Points : zod_fuzz::TextLines {
  Points() : TextLines({"0,0", "700,700", "300,400", "300,400"}, 1) {}
};

int field_type(int config) { return FIELD_INDEXED | (config & 1 ? FIELD_IN_INDEX : 0); }

std::unique_ptr<DimeQuadTreeMethod> built_method() {
  auto m = std::make_unique<DimeQuadTreeMethod>();
  m->configure_build_options("", nullptr);
  m->configure_recall_options("-min_value 1 -num_cands 5000 -half_approx 3");
  Points points;
  m->make(&points, FIELD_IN_INDEX, ZodReporter::null(), nullptr);
  return m;
}

void serve(DimeQuadTreeMethod& m) {
  ZodAttach at;
  m.get_num_items();
  for (Large id = FIRST_BASE_ID; id < FIRST_BASE_ID + MAX_IDS; ++id) {
    m.show(id, &at);
    Large* items = nullptr;
    m.get_items(id, &items, &at);
  }
  for (Large item = 0; item < MAX_IDS; ++item) m.get_item(item, &at);
  m.get_item(FM_NONE - 1, &at);
  for (const char* q : {"300,400", "0,0;700,700", "650,50", "0,700"})
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
      TeraScanGraph* g = m.lookup(q, (DastOptions::Call)mode, ZodReporter::null());
      if (g != nullptr) g->unref();
    }
}

void append(DimeQuadTreeMethod& m) {
  m.release_snapshot();
  const char* values[] = {"300,400", "310,420", "0,700", "700,0", "800,800", "12,"};
  for (Large i = 0; i < 6; ++i) m.add_instant_item(FIRST_BASE_ID + MAX_IDS + i, values[i], ZodReporter::null());
  serve(m);
}

void read_map(const std::string& name, const Large* words, int config) {
  ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
  if (mem.is_new()) return;  // no usable header: nothing to read
  std::unique_ptr<DimeQuadTreeMethod> m = built_method();
  if (m->instant_extend(&mem, FIRST_BASE_ID, (Large)field_type(config)) < 0 || m->instant_ext_load() < 0) return;
  mem.commit();
  m->set_instant_enabled(true);
  zod_fuzz_map::use_open_then_snapshot(*m, (Large)m->snapshot_len(), words, [&] { serve(*m); });
  if (config & 2) append(*m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int config = data[0];
  zod_fuzz_map::read_instant_input(data + 1, size - 1, NUM_WORDS,
                                   [config](const std::string& name, const Large* words) {
                                     read_map(name, words, config);
                                   });
  return 0;
}

#ifdef INSTANT_QUADTREE_WRITE_SEEDS
namespace {

// One map of a served field with the points added for records
// FIRST_BASE_ID, FIRST_BASE_ID + 1, ...; the config byte and the words of a
// snapshot taken after the first `at_snapshot` points go in front.
void make_seed(const std::string& seed, int config, const std::vector<std::string>& values, size_t at_snapshot) {
  zod_fuzz_map::write_instant_seed(seed, SEED_MAP_UNITS, [&](ZodFileMapMem* mem) {
    std::unique_ptr<DimeQuadTreeMethod> m = built_method();
    if (m->instant_extend(mem, FIRST_BASE_ID, (Large)field_type(config)) < 0) abort();
    if (m->instant_ext_create() < 0 || mem->commit() < 0 || m->set_instant_enabled(true) < 0) abort();
    m->release_snapshot();
    std::string words;
    for (size_t i = 0; i <= values.size(); ++i) {
      if (i == at_snapshot) words = zod_fuzz_map::snapshot_bytes(*m);
      if (i < values.size() &&
          m->add_instant_item(FIRST_BASE_ID + (Large)i, values[i].c_str(), ZodReporter::null()) == (Large)-1)
        abort();
    }
    words.resize(NUM_WORDS * sizeof(Large), '\0');
    return std::string(1, (char)config) + words;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::current_path(argv[1]);
  make_seed("empty", 1, {}, 0);
  make_seed("example", 1, {"500,200", "400,200", "550,250", "0,700", "700,700"}, 3);
  make_seed("no-reverse", 0, {"100,100", "100,100", "600,300"}, 2);
  make_seed("append", 3, {"300,400", "700,0"}, 1);
  std::vector<std::string> many;
  for (int i = 0; i < 1500; ++i) many.push_back(std::to_string((i * 37) % 701) + "," + std::to_string((i * 53) % 701));
  make_seed("many", 1, many, 1200);
  return 0;
}
#endif
