// Fuzz target: the saved section of the DIRECT field method as a field
// stores it (the method's magic, then feature bits, largest key, the "DIROP"
// recall options, the block index and the id map), read from the input as a
// buffer, a stream and a mapping. The sources must agree; a method read
// cleanly must answer every call mode, show its values and items inside its
// arrays (ASan watches them) and save a section that reads back to the same
// answers. The input is also a query text: it must read as an ordered range
// or not at all, and recall and re-evaluate on a small built method.
//
// Seeds: the test DimeDirectSeeds.Write with ZANDREL_WRITE_SEEDS=fuzz/corpus.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "fuzz/fuzz_lines.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_direct.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr Large kProbe = 40;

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
          const Large* ids = nullptr;
          const int n = c->has_values() ? c->get(&ids) : 0;
          std::string text = std::to_string(grp->candValue) + ":" + TeraCand::shown(c->repString) + "/";
          for (int k = 0; k < n; ++k) text += std::to_string(ids[k]) + ",";
          out->push_back(text);
        }
    }
  g->unref();
}

std::vector<std::string> answers(DimeDirectMethod& m) {
  std::vector<std::string> out{std::to_string(m.directFeatures), std::to_string(m.maxKey),
                               std::to_string(m.get_num_items()), std::to_string(m.can_sort())};
  ZodAttach at;
  for (Large id = 0; id < kProbe; ++id) {
    const char* s = m.show(id, &at);
    out.push_back(s ? s : "<null>");
    s = m.get_item(id, &at);
    out.push_back(s ? s : "<null>");
    Large* items = nullptr;
    out.push_back(std::to_string(m.get_items(id, &items, &at)));
  }
  const char* queries[] = {"0", "7", "30;12", "100000", "2147482647"};
  for (const char* q : queries)
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode)
      add_graph(&out, m.lookup(q, (DastOptions::Call)mode, ZodReporter::null()));
  return out;
}

// A small method of block, list and gap positions.
struct Lines : zod_fuzz::TextLines {
  Lines() : TextLines({"0", "3", "4", "7", "12", "13", "500", "70000", "-4", "x"}, 1) {}
};

void query_text(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int64_t from = 0;
  int64_t to = 0;
  const bool ok = direct_convert(text.c_str(), &from, &to);
  zod_fuzz::check(ok ? (from >= 0 && from <= to) : (from == -1 && to == -1), "a query reads out of order");
  static DimeDirectMethod* built = [] {
    auto* m = new DimeDirectMethod();
    m->configure_build_options("", nullptr);
    m->configure_recall_options("-log_max 4000 -min_value 1");
    Lines lines;
    m->make(&lines, FIELD_IN_INDEX, ZodReporter::null(), nullptr);
    return m;
  }();
  for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
    TeraScanGraph* g = built->lookup(text.c_str(), (DastOptions::Call)mode, ZodReporter::null());
    zod_fuzz::check(g != nullptr, "a lookup answered null");
    g->unref();
    TeraQuery* q = built->eval((DastOptions::Call)mode, text.c_str(), ZodReporter::null());
    const int v = q->compare(text.c_str());
    zod_fuzz::check(v >= 0 && v <= 255, "a quality outside 0..255");
    q->unref();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  query_text(data, size);
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    DimeDirectMethod m;
    int magic = 0;
    try {
      magic = file->get_int();
      // A stream answers a short read with 0 where memory throws.
      if (file->has_failed()) return std::vector<std::string>{"short"};
    } catch (const ZodException&) {
      return std::vector<std::string>{"short"};
    }
    if (magic != magic_number("DIRCT")) return std::vector<std::string>{"other"};
    if (m.read(file) < 0) {
      zod_fuzz::check(m.get_num_items() == 0, "a refused section left positions");
      return std::vector<std::string>{"refused"};
    }
    std::vector<std::string> got = answers(m);
    if (first) zod_fuzz::check(zod_fuzz::round_trip(m, answers) == got, "round trip changed the answers");
    return got;
  });
  return 0;
}
