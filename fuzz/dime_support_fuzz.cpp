// Fuzz target of the SUPPORT strategy, three readers per input:
//  - the saved section as a field stores it (the strategy's magic, the
//    number of transformations, the "SUROP" options, the primary method
//    behind its magic, then each transformation and its index), read as a
//    buffer, a stream and a mapping. The sources must agree; a strategy read
//    cleanly recalls, and saves a section that reads back to the same bytes.
//  - the input as an option string (up to 256 bytes): accepted options
//    save and read back to the same bytes, a refused one changes nothing.
//  - the input as a query text (up to 256 bytes) against a small built
//    strategy, in every call mode and as a re-evaluation query: qualities
//    stay in 0..255.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "fuzz/fuzz_lines.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_support_recall_options.h"
#include "kernel/dime/dime_support_strategy.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr size_t kMaxText = 256;

std::vector<std::string> graph_lines(TeraScanGraph* g) {
  std::vector<std::string> out;
  if (g == nullptr) return {"null"};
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
          out.push_back(cand);
        }
    }
  g->unref();
  return out;
}

std::string image_of(const DimeSupportStrategy& s) {
  ZodFile count;
  count.scan();
  zod_fuzz::check(s.save(&count) == 0, "a read strategy does not save");
  std::string image((size_t)count.get_pos(), '\0');
  ZodFile out;
  out.init_write(image.data(), count.get_pos());
  s.save(&out);
  return image;
}

void read_section(const uint8_t* data, size_t size) {
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    DimeSupportStrategy s;
    int magic = 0;
    try {
      magic = file->get_int();
      if (file->has_failed()) return std::vector<std::string>{"short"};
    } catch (const ZodException&) {
      return std::vector<std::string>{"short"};
    }
    if (magic != magic_number("SPPRT")) return std::vector<std::string>{"other"};
    if (s.read(file) < 0) {
      zod_fuzz::check(s.get_primary() == nullptr && s.numTrans == 0, "a refused section left parts");
      return std::vector<std::string>{"refused"};
    }
    std::vector<std::string> got = graph_lines(s.lookup("Meyer", DastOptions::APPROX, ZodReporter::null()));
    if (first) {
      const std::string image = image_of(s);
      ZodFile in;
      in.init_read(image.data(), (VInt)image.size());
      DimeSupportStrategy back;
      zod_fuzz::check(back.read(&in) == 0, "a saved strategy does not read back");
      zod_fuzz::check(image_of(back) == image, "save, read, save changed the bytes");
    }
    return got;
  });
}

std::string options_image(const DimeSupportRecallOptions& o) {
  std::string image(4096, '\0');
  ZodFile out;
  out.init_write(image.data(), (VInt)image.size());
  o.save(&out);
  image.resize((size_t)out.get_pos());
  return image;
}

void read_options(const std::string& text) {
  DimeSupportRecallOptions o;
  o.origWeight = 7;
  const std::string before = options_image(o);
  if (o.apply(text.c_str(), ZodReporter::null()) < 0) {
    zod_fuzz::check(options_image(o) == before, "refused options changed");
    return;
  }
  const std::string image = options_image(o);
  ZodFile in;
  in.init_read(image.data(), (VInt)image.size());
  DimeSupportRecallOptions back;
  zod_fuzz::check(back.read(&in) == 0 && options_image(back) == image, "options do not read back");
}

struct Names : zod_fuzz::TextLines {
  Names() : TextLines({"Meyer", "Maier", "Schmidt", "Schmitt", "Wagner", "Becker"}, 1) {}
};

DimeSupportStrategy& query_strategy() {
  static DimeSupportStrategy* s = [] {
    auto* primary = new DimeEditMethod();
    primary->configure_build_options("", nullptr);
    const char* trans[] = {"USE_PREFIX_3", "SOUNDEX"};
    auto* made = new DimeSupportStrategy(primary, 2, trans);
    made->configure_recall_options("-min_value 1 -combination plus");
    Names names;
    zod_fuzz::check(made->make(&names, 0, ZodReporter::null(), nullptr) == 0, "build");
    return made;
  }();
  return *s;
}

void read_query(const std::string& text) {
  DimeSupportStrategy& s = query_strategy();
  for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
    graph_lines(s.lookup(text.c_str(), (DastOptions::Call)mode, ZodReporter::null()));
    TeraQuery* eval = s.eval((DastOptions::Call)mode, text.c_str(), ZodReporter::null());
    if (eval == nullptr) continue;
    for (const char* ref : {"Meyer", "Schmidt", "", "x|y"}) {
      const int q = eval->compare(ref);
      zod_fuzz::check(q >= -2 && q <= 255, "quality out of range");
    }
    eval->unref();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  read_section(data, size);
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxText ? size : kMaxText);
  read_options(text.c_str());
  read_query(text.c_str());
  return 0;
}
