// Opens a file map whose chunk files are the fuzz input and serves the DATE
// method's instant extension in it as a reader process would: the values,
// items and texts of records, every call mode of the recall (exact with
// wildcards, approximate, ranges, open-ended, string search, detection) and
// the re-evaluation of records, first in the open view, then under snapshot
// words taken from the input. A damaged map or damaged words may give wrong
// answers or errors, never a crash, a hang, a read outside a mapping or a
// walk beyond the value array's own blocks.
//
// Input: one byte choosing the field (bit 0: the record-to-item list of
// in-index storage; bit 1: no string automaton), 20 snapshot words (a field
// with fewer takes the first ones; the automaton's cache pointers are
// cleared), then the chunk files back to back (see filemap_chunks.h).
//
// Seeds come from the library's own writers: build this file alone with
// -DINSTANT_DATE_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_lines.h"
#include "fuzz/instant_map.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_date.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large SEED_MAP_UNITS = 1u << 10;
const Large FIRST_BASE_ID = 100;
const int NUM_WORDS = 20;
// Records and items the harness itself visits, whatever the counts say.
const Large MAX_IDS = 48;

struct Values : zod_fuzz::TextLines {
  Values() : TextLines({"2020-6-1", "2020-6-3", "2021", "2020-6"}, 1) {}
};

int field_type(int config) { return FIELD_INDEXED | (config & 1 ? FIELD_IN_INDEX : 0); }

std::unique_ptr<DimeDateMethod> built_method(int config) {
  auto m = std::make_unique<DimeDateMethod>();
  m->configure_build_options(config & 2 ? "-no_string_recall" : "", nullptr);
  m->configure_recall_options("-min_value 1 -dist LOG -switched -smth STRING_TIME");
  Values values;
  m->make(&values, field_type(config), ZodReporter::null(), nullptr);
  return m;
}

// The automaton's data object keeps process memory in two words of its
// record: a reader never takes those from another process's bytes.
void clear_cache_words(const DimeDateMethod& m, std::vector<Large>* words) {
  const DimeDateMethodExt* ext = m.get_extension();
  if (ext == nullptr || ext->instantAuto == nullptr) return;
  if (ext->instantAuto->forwardAutoData != nullptr && words->size() >= 8) (*words)[6] = (*words)[7] = 0;
}

void serve(DimeDateMethod& m) {
  ZodAttach at;
  m.get_num_items();
  for (Large id = FIRST_BASE_ID; id < FIRST_BASE_ID + MAX_IDS; ++id) {
    m.show(id, &at);
    m.get_date(id);
    Large* items = nullptr;
    m.get_items(id, &items, &at);
  }
  for (Large item = 0; item < MAX_IDS; ++item) m.get_item(item, &at);
  m.get_item(FM_NONE - 1, &at);
  for (const char* q : {"2020-6-2", "2020-?-0?", "2020-6-1;2021-1-1", "-2020-6-1", "2020", "x", "1?-?2-19??"})
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
      TeraScanGraph* g = m.lookup(q, (DastOptions::Call)mode, ZodReporter::null());
      if (g != nullptr) g->unref();
      TeraQuery* e = m.eval((DastOptions::Call)mode, q, ZodReporter::null());
      if (e == nullptr) continue;
      for (Large id = FIRST_BASE_ID; id < FIRST_BASE_ID + 8; ++id) e->compare(id);
      e->unref();
    }
}

void read_map(const std::string& name, const Large* words, int config) {
  ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
  if (mem.is_new()) return;  // no usable header: nothing to read
  std::unique_ptr<DimeDateMethod> m = built_method(config);
  if (m->instant_extend(&mem, FIRST_BASE_ID, (Large)field_type(config)) < 0 || m->instant_ext_load() < 0) return;
  mem.commit();
  m->set_instant_enabled(true);
  serve(*m);
  const Large len = (Large)m->snapshot_len();
  std::vector<Large> record(words, words + len);
  clear_cache_words(*m, &record);
  Snapshot snap(len, 1, record.data());
  SnapshotIter reader(&snap);
  m->activate_snapshot(&reader);
  serve(*m);
  m->release_snapshot();
  SnapshotIter cleaner(&snap);
  m->clean_snapshot(&cleaner);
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

#ifdef INSTANT_DATE_WRITE_SEEDS
namespace {

// One map of a served field with the texts added for records
// FIRST_BASE_ID, FIRST_BASE_ID + 1, ...; the config byte and the words of a
// snapshot taken after the first `at_snapshot` texts go in front.
void make_seed(const std::string& seed, int config, const std::vector<std::string>& texts, size_t at_snapshot) {
  zod_fuzz_map::write_instant_seed(seed, SEED_MAP_UNITS, [&](ZodFileMapMem* mem) {
    std::unique_ptr<DimeDateMethod> m = built_method(config);
    if (m->instant_extend(mem, FIRST_BASE_ID, (Large)field_type(config)) < 0) abort();
    if (m->instant_ext_create() < 0 || mem->commit() < 0 || m->set_instant_enabled(true) < 0) abort();
    std::string words;
    for (size_t i = 0; i <= texts.size(); ++i) {
      if (i == at_snapshot) words = zod_fuzz_map::snapshot_bytes(*m);
      if (i < texts.size() &&
          m->add_instant_item(FIRST_BASE_ID + (Large)i, texts[i].c_str(), ZodReporter::null()) == (Large)-1)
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
  make_seed("example", 1, {"2020-6-2", "2020-06-02", "nodate", "2020-7", "1999"}, 3);
  make_seed("no-reverse", 0, {"2020-1-1", "2020-1-1", "2020-1-5"}, 2);
  make_seed("no-strings", 3, {"2020-1-1", "about 2020", "2020-1-5"}, 2);
  std::vector<std::string> many;
  for (int i = 0; i < 1500; ++i)
    many.push_back(std::to_string(1990 + i % 40) + "-" + std::to_string(1 + i % 12) + "-" + std::to_string(1 + i % 28));
  make_seed("many", 1, many, 1200);
  return 0;
}
#endif
