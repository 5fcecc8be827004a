// Fuzz target of the QUADTREE field method, two readers per input:
//  - the saved section as a field stores it (the method's magic, then the
//    features, the grid, the "QTRE1" tree, the id map and the "QTROP"
//    options), read as a buffer, a stream and a mapping. The sources must
//    agree; a method read cleanly answers every call mode, shows its cells
//    (ASan watches the arrays) and saves a section that reads back to the
//    same answers; a refused section leaves an empty tree.
//  - the input as a query text (up to 256 bytes) against a small built
//    method, in every call mode and as a re-evaluation query: a text that
//    is no coordinate box recalls nothing and scores every string 0.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "fuzz/fuzz_lines.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_quadtree_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr Large kProbe = 40;
constexpr size_t kMaxQuery = 256;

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

std::vector<std::string> answers(DimeQuadTreeMethod& m) {
  std::vector<std::string> out{std::to_string(m.qTree.get_num_leaves()), std::to_string(m.get_num_items())};
  ZodAttach at;
  for (Large id = 0; id < kProbe; ++id) {
    const char* s = m.show(id, &at);
    out.push_back(s ? s : "<null>");
    Large* items = nullptr;
    out.push_back(std::to_string(m.get_items(id, &items, &at)));
    const char* item = m.get_item(id, &at);
    out.push_back(item ? item : "<null>");
  }
  const char* queries[] = {"0,0", "250,250", "-100,300;900,40", "2147483647,-2147483648", "x"};
  for (const char* q : queries)
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode)
      add_graph(&out, m.lookup(q, (DastOptions::Call)mode, ZodReporter::null()));
  return out;
}

void read_section(const uint8_t* data, size_t size) {
  zod_fuzz::read_section<DimeQuadTreeMethod>(data, size, "QUADM", true, answers,
                               [](const DimeQuadTreeMethod& m) { return m.qTree.get_num_leaves() == 0 && m.qTree.leafNodes == nullptr; });
}

struct Lines : zod_fuzz::TextLines {
  Lines() : TextLines({"250,250", "450,250", "250,250", "-300,700", "12,", "90000,-4000"}, 1) {}
};

DimeQuadTreeMethod& query_method() {
  static DimeQuadTreeMethod* m = [] {
    auto* made = new DimeQuadTreeMethod();
    made->configure_build_options("-xunit 50 -yunit 50", nullptr);
    made->configure_recall_options("-min_value 1 -num_cands 100000");
    Lines lines;
    zod_fuzz::check(made->make(&lines, FIELD_INDEXED | FIELD_IN_INDEX, ZodReporter::null(), nullptr) == 0, "build");
    return made;
  }();
  return *m;
}

void read_query(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxQuery ? size : kMaxQuery);
  const char* q = text.c_str();
  const bool reads = DimeBox::parse(q, nullptr, ZodReporter::null()) == 0;
  DimeQuadTreeMethod& m = query_method();
  for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
    std::vector<std::string> cands;
    add_graph(&cands, m.lookup(q, (DastOptions::Call)mode, ZodReporter::null()));
    if (!reads) zod_fuzz::check(cands.empty() || cands[0] == "null", "a query that is no box recalled");
    TeraQuery* eval = m.eval((DastOptions::Call)mode, q, ZodReporter::null());
    for (const char* s : {"250,250", "450,250", "12,", "", "-2147483648,2147483647"}) {
      const int quality = eval->compare(s);
      zod_fuzz::check(quality >= 0 && quality <= 255, "quality out of range");
      if (!reads) zod_fuzz::check(quality == 0, "a query that is no box scored");
    }
    eval->unref();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  read_section(data, size);
  read_query(data, size);
  return 0;
}
