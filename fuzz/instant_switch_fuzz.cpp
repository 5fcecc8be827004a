// Opens a file map whose chunk files are the fuzz input and serves a SWITCH
// strategy's instant extension in it as a reader process would: the
// sub-methods' extensions, the pattern dictionary and the bias array,
// recalled in every call mode and re-evaluated, first in the open view, then
// under snapshot words taken from the input. A damaged map or damaged words
// may give wrong answers or errors, never a crash, a hang, a read outside a
// mapping or a walk beyond the arrays' own blocks.
//
// Input: NUM_WORDS snapshot words, then the chunk files back to back (see
// filemap_chunks.h). The strategy itself (two EDIT sub-methods, a pattern
// index, biases) is read from an image built once per process.
//
// Seeds come from the library's own writers: build this file alone with
// -DINSTANT_SWITCH_WRITE_SEEDS (linked with libzandrel) and run it with the
// corpus directory as argument.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_lines.h"
#include "fuzz/instant_map.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_switch_strategy.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large SEED_MAP_UNITS = 1u << 10;
const Large FIRST_BASE_ID = 100;
// The strategy's snapshot record: both sub-methods' words, then the
// dictionary's (checked against the strategy on every input).
const int NUM_WORDS = 22;
const Large MAX_IDS = 48;

struct Entries : zod_fuzz::TextLines {
  Entries() : TextLines({"anna", "berta", "carla", "dora"}, 1) {}
};

// The classification: entries from 'c' on go to sub-method 1, with the
// letter's number as category and bias.
class ByLetter : public TeraTransform {
public:
  char* code(const char* query, ZodAttach* at) override { return query ? at->attach(query) : nullptr; }
  int eval(const char* query) override { return query && query[0] >= 'c' ? (unsigned char)query[0] : 0; }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) const override { return nullptr; }
  TeraTransform* copy() const override { return new ByLetter; }
};

DimeSwitchStrategy* new_strategy() {
  std::vector<DastBaseMethod*> methods;
  for (int i = 0; i < 2; ++i) {
    auto* m = new DimeEditMethod();
    m->configure_build_options("", nullptr);
    m->configure_recall_options("-min_value 1");
    methods.push_back(m);
  }
  const int thresholds[] = {0, 'c'};
  return new DimeSwitchStrategy(2, methods.data(), thresholds, nullptr, nullptr, new ByLetter, 1,
                                TeraMap::get_ident_map(), nullptr);
}

// A built strategy (its temporary files in a directory of its own).
std::unique_ptr<DimeSwitchStrategy> built_strategy() {
  std::unique_ptr<DimeSwitchStrategy> s(new_strategy());
  char dir[] = "/tmp/zandrel-switch-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  Entries entries;
  const std::string stem = std::string(dir) + "/field.tera";
  if (s->make(&entries, 0, ZodReporter::null(), stem.c_str()) < 0) abort();
  std::filesystem::remove_all(dir);
  return s;
}

void serve(DimeSwitchStrategy& s) {
  ZodAttach at;
  for (Large id = FIRST_BASE_ID; id < FIRST_BASE_ID + MAX_IDS; ++id) {
    s.show(id, &at);
    s.get_bias(id, 100);
  }
  for (const char* q : {"anna", "carla", "zelda", "x"})
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
      TeraScanGraph* g = s.lookup(q, (DastOptions::Call)mode, ZodReporter::null());
      if (g != nullptr) g->unref();
      TeraQuery* e = s.eval((DastOptions::Call)mode, q, ZodReporter::null());
      if (e != nullptr) {
        e->compare("carla");
        e->unref();
      }
    }
}

// The built strategy's image without its classification function (which
// is not saved), made once per process so that no input builds.
const std::vector<uint64_t>& strategy_image(VInt* bytes) {
  static VInt size = 0;
  static const std::vector<uint64_t> image = [] {
    std::unique_ptr<DimeSwitchStrategy> s = built_strategy();
    delete s->classifyObject.classificationFunc;
    s->classifyObject.classificationFunc = nullptr;
    ZodFile count;
    count.scan();
    s->save(&count);
    size = (VInt)count.get_pos();
    std::vector<uint64_t> words((size_t)size / 8 + 1);
    ZodFile out;
    out.init_write(reinterpret_cast<char*>(words.data()), size);
    if (s->save(&out) < 0) abort();
    return words;
  }();
  *bytes = size;
  return image;
}

void read_map(const std::string& name, const Large* words) {
  VInt bytes = 0;
  const std::vector<uint64_t>& image = strategy_image(&bytes);
  ZodFileMapMem mem(name.c_str(), SEED_MAP_UNITS);
  if (mem.is_new()) return;  // no usable header: nothing to read
  auto s = std::make_unique<DimeSwitchStrategy>();
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(image.data()), bytes);
  if (s->read(&in) < 0) abort();
  s->classifyObject.classificationFunc = new ByLetter;
  if (s->instant_extend(&mem, FIRST_BASE_ID, 0) < 0 || s->instant_ext_load() < 0) return;
  mem.commit();
  s->set_instant_enabled(true);
  if (s->snapshot_len() != NUM_WORDS) abort();
  zod_fuzz_map::use_open_then_snapshot(*s, (Large)NUM_WORDS, words, [&] { serve(*s); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz_map::read_instant_input(data, size, NUM_WORDS,
                                   [](const std::string& name, const Large* words) { read_map(name, words); });
  return 0;
}

#ifdef INSTANT_SWITCH_WRITE_SEEDS
namespace {

// One map of a served strategy with the entries added for records
// FIRST_BASE_ID, FIRST_BASE_ID + 1, ...; the words of a snapshot taken
// after the first `at_snapshot` entries go in front.
void make_seed(const std::string& seed, const std::vector<std::string>& entries, size_t at_snapshot) {
  zod_fuzz_map::write_instant_seed(seed, SEED_MAP_UNITS, [&](ZodFileMapMem* mem) {
    std::unique_ptr<DimeSwitchStrategy> s = built_strategy();
    if (s->instant_extend(mem, FIRST_BASE_ID, 0) < 0) abort();
    if (s->instant_ext_create() < 0 || mem->commit() < 0 || s->set_instant_enabled(true) < 0) abort();
    if (s->snapshot_len() != NUM_WORDS) {
      fprintf(stderr, "snapshot words: %d\n", s->snapshot_len());
      abort();
    }
    std::string words;
    for (size_t i = 0; i <= entries.size(); ++i) {
      if (i == at_snapshot) words = zod_fuzz_map::snapshot_bytes(*s);
      if (i < entries.size() &&
          s->add_instant_item(FIRST_BASE_ID + (Large)i, entries[i].c_str(), ZodReporter::null()) == (Large)-1)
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
  make_seed("example", {"zelda", "anna", "carlo", "zelda", "bert"}, 3);
  std::vector<std::string> many;
  for (int i = 0; i < 600; ++i) many.push_back(std::string(1, (char)('a' + i % 26)) + "name" + std::to_string(i));
  make_seed("many", many, 450);
  return 0;
}
#endif
