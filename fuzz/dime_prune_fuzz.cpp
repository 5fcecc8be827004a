// Fuzz target of the PRUNE strategy, three readers per input:
//  - the saved section as a field stores it (the magic "PRUNE", the
//    features, the "PSROP" options, each sub-method behind its magic, the
//    original strings, the transformation), read as a buffer, a stream and a
//    mapping. The sources must agree; a strategy read cleanly answers every
//    call mode, shows its strings and saves an image that reads back and
//    saves again to the same bytes; a refused section leaves no sub-method.
//  - the input as an option string (up to 256 bytes): a string that applies
//    saves a "PSROP" block that reads back to the same bytes.
//  - the input as a query (up to 256 bytes) against a small built strategy
//    in every call mode and as a re-evaluation query: qualities stay within
//    0..255.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "fuzz/fuzz_lines.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_prune_strategy.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr size_t kMaxText = 256;
constexpr Large kProbe = 12;

void add_graph(std::vector<std::string>* out, TeraScanGraph* g) {
  if (g == nullptr) {
    out->push_back("null");
    return;
  }
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) {
          std::string cand = std::to_string(grp->candValue) + ":" + TeraCand::shown(c->repString);
          const Large* ids = nullptr;
          const int n = c->has_values() ? c->get(&ids) : 0;
          for (int k = 0; k < n; ++k) cand += "," + std::to_string(ids[k]);
          out->push_back(cand);
        }
    }
  g->unref();
}

std::vector<std::string> answers(DimePruneStrategy& s) {
  std::vector<std::string> out{std::to_string(s.pruneFeatures)};
  ZodAttach at;
  for (Large id = 0; id < kProbe; ++id) {
    const char* shown = s.show(id, &at);
    out.push_back(shown ? shown : "<null>");
  }
  for (const char* q : {"Miller", "Bermann Kowa", "x"})
    for (DastOptions::Call mode : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT3, DastOptions::FS_DETECT}) {
      add_graph(&out, s.lookup(q, mode, ZodReporter::null()));
      TeraQuery* eq = s.eval(mode, q, ZodReporter::null());
      const int quality = eq->compare("Miller");
      zod_fuzz::check(quality >= 0 && quality <= 255, "quality out of range");
      out.push_back(std::to_string(quality));
      eq->unref();
    }
  return out;
}

std::string image(const DastBaseMethod& m) {
  ZodFile count;
  count.scan();
  zod_fuzz::check(m.save(&count) == 0, "a read strategy does not save");
  std::string bytes((size_t)count.get_pos(), '\0');
  ZodFile out;
  out.init_write(bytes.data(), count.get_pos());
  zod_fuzz::check(m.save(&out) == 0, "a read strategy does not save");
  return bytes;
}

void round_trip(const DimePruneStrategy& s) {
  const std::string first = image(s);
  std::vector<uint64_t> aligned(first.size() / 8 + 1);
  memcpy(aligned.data(), first.data(), first.size());
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)first.size());
  DimePruneStrategy back;
  zod_fuzz::check(back.read(&in) == 0, "a saved strategy does not read back");
  zod_fuzz::check(image(back) == first, "save, read, save changed the bytes");
}

void read_section(const uint8_t* data, size_t size) {
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    DimePruneStrategy s;
    int magic = 0;
    try {
      magic = file->get_int();
      if (file->has_failed()) return std::vector<std::string>{"short"};
    } catch (const ZodException&) {
      return std::vector<std::string>{"short"};
    }
    if (magic != magic_number("PRUNE")) return std::vector<std::string>{"other"};
    VInt rc = -1;
    try {
      rc = s.read(file);
    } catch (const ZodException&) {
      zod_fuzz::fail("read let an exception through");
    }
    if (rc < 0) {
      zod_fuzz::check(s.filterMethod == nullptr && s.evaluationMethod == nullptr, "a refused section left methods");
      return std::vector<std::string>{"refused"};
    }
    std::vector<std::string> got = answers(s);
    if (first) round_trip(s);
    return got;
  });
}

void read_options(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxText ? size : kMaxText);
  DimePruneRecallOptions o;
  if (o.apply(text.c_str(), ZodReporter::null()) < 0) return;
  ZodFile count;
  count.scan();
  o.save(&count);
  std::string bytes((size_t)count.get_pos(), '\0');
  ZodFile out;
  out.init_write(bytes.data(), count.get_pos());
  o.save(&out);
  ZodFile in;
  in.init_read(bytes.data(), (VInt)bytes.size());
  DimePruneRecallOptions back;
  zod_fuzz::check(back.read(&in) == 0 && back.evalWeight == o.evalWeight && back.subMode == o.subMode,
                  "applied options do not read back");
}

struct Names : zod_fuzz::TextLines {
  Names() : TextLines({"Miller", "Muller", "Bermann", "Kowalski", "", "Miller|Mueller", "Smith"}, 0) {}
};

DimePruneStrategy& query_strategy() {
  static DimePruneStrategy* s = [] {
    auto* evaluation = new DimeEditMethod();
    evaluation->configure_build_options("", nullptr);
    Names all;
    evaluation->make(&all, 0, ZodReporter::null(), nullptr);
    auto* filter = new DimeEditMethod();
    filter->configure_build_options("", nullptr);
    auto* made = new DimePruneStrategy(filter, evaluation, 0, "SOUNDEX");
    made->configure_recall_options("-min_value 1 -weight 60");
    Names reader;
    zod_fuzz::check(made->make(&reader, 0, ZodReporter::null(), nullptr) > 0, "build");
    return made;
  }();
  return *s;
}

void read_query(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxText ? size : kMaxText);
  DimePruneStrategy& s = query_strategy();
  for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
    std::vector<std::string> cands;
    add_graph(&cands, s.lookup(text.c_str(), (DastOptions::Call)mode, ZodReporter::null()));
    TeraQuery* eq = s.eval((DastOptions::Call)mode, text.c_str(), ZodReporter::null());
    for (const char* str : {"Miller", "", "x|y", text.c_str()}) {
      const int quality = eq->compare(str);
      zod_fuzz::check(quality >= 0 && quality <= 255, "quality out of range");
    }
    eq->unref();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  read_section(data, size);
  read_options(data, size);
  read_query(data, size);
  return 0;
}
