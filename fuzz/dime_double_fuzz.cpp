// Fuzz target of the DOUBLE field method, two readers per input:
//  - the saved section as a field stores it (the method's magic, then the
//    features, the "DOROP" options, the smallest value, the key array and
//    the id map), read as a buffer, a stream and a mapping. The sources must
//    agree; a method read cleanly answers every call mode, shows its values
//    inside its arrays (ASan watches them) and saves a section that reads
//    back to the same answers; a refused section leaves no keys.
//  - the input as a query text (up to 256 bytes) against a small built
//    method, in every call mode and as a re-evaluation query: a text that
//    does not read recalls nothing and scores every string 0, one that
//    reads gives ordered bounds.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "fuzz/fuzz_lines.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_double.h"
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

std::vector<std::string> answers(DimeDoubleMethod& m) {
  std::vector<std::string> out{std::to_string(m.doubleFeatures), std::to_string(m.numKeys),
                               std::to_string(m.get_num_items()), std::to_string(m.can_sort())};
  ZodAttach at;
  for (Large id = 0; id < kProbe; ++id) {
    const char* s = m.show(id, &at);
    out.push_back(s ? s : "<null>");
    Large* keys = nullptr;
    out.push_back(std::to_string(m.get_items(id, &keys, &at)));
    const char* item = m.get_item(id, &at);
    out.push_back(item ? item : "<null>");
  }
  const char* queries[] = {"1", "2;5", "0", "-3", "1e308", "x"};
  for (const char* q : queries)
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode)
      add_graph(&out, m.lookup(q, (DastOptions::Call)mode, ZodReporter::null()));
  return out;
}

void read_section(const uint8_t* data, size_t size) {
  zod_fuzz::read_section<DimeDoubleMethod>(data, size, "DOUBL", false, answers,
                               [](const DimeDoubleMethod& m) { return m.numKeys == 0 && m.keyArray == nullptr; });
}

struct Lines : zod_fuzz::TextLines {
  Lines() : TextLines({"0.5", "1", "2.5", "2.5", "7", "1e6"}, 1) {}
};

DimeDoubleMethod& query_method() {
  static DimeDoubleMethod* m = [] {
    auto* made = new DimeDoubleMethod();
    made->configure_build_options("-smallest -1", nullptr);
    made->configure_recall_options("-min_value 1 -num_cands 100000");
    Lines lines;
    zod_fuzz::check(made->make(&lines, FIELD_IN_INDEX, ZodReporter::null(), nullptr) == 5, "build");
    return made;
  }();
  return *m;
}

void read_query(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxQuery ? size : kMaxQuery);
  const char* q = text.c_str();
  double from = 0, to = 0;
  const bool reads = DimeDoubleMethod::convert(q, &from, &to) == 0;
  if (reads) zod_fuzz::check(from <= to, "bounds out of order");
  DimeDoubleMethod& m = query_method();
  for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
    std::vector<std::string> cands;
    add_graph(&cands, m.lookup(q, (DastOptions::Call)mode, ZodReporter::null()));
    if (!reads) zod_fuzz::check(cands.empty(), "a query without a number recalled");
    TeraQuery* eval = m.eval((DastOptions::Call)mode, q, ZodReporter::null());
    for (const char* s : {"1", "2.5", "nan", "inf", "-7", "x"}) {
      const int quality = eval->compare(s);
      zod_fuzz::check(quality >= 0 && quality <= 255, "quality out of range");
      if (!reads) zod_fuzz::check(quality == 0, "a query without a number scored");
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
