// Fuzz target: the saved section of the FULLTEXT field method as a field
// stores it (the method's magic, then the section: its feature word, the
// full-text index, the "FTROP" recall options, the build options and the
// alias file name), read from the input as a buffer, a stream and a mapping.
// The sources must agree on the outcome; a method read cleanly must answer
// every call mode and show its identifiers (ASan watches the arrays), and
// save a section that reads back to the same answers. A refused section
// leaves a method without documents.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_fulltext_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr Large kProbe = 24;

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
          int n = c->get(&ids);
          std::string s = std::to_string(grp->candValue) + ":";
          for (int k = 0; ids != nullptr && k < n; ++k) s += std::to_string(ids[k]) + ",";
          out->push_back(s);
        }
    }
  g->unref();
}

std::vector<std::string> answers(DimeFulltextMethod& m) {
  std::vector<std::string> out{std::to_string(m.fulltextFeatures), std::to_string(m.makeOpts),
                               m.aliasFile ? m.aliasFile : "<none>",
                               std::to_string(m.get_num_items())};
  ZodAttach at;
  for (Large id = 0; id < kProbe; ++id) {
    const char* s = m.show(id, &at);
    out.push_back(s ? s : "<null>");
  }
  const char* queries[] = {"ab", "=abc de*", "\"ab cd\" -x +y", "d1.txt"};
  for (const char* q : queries)
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode)
      add_graph(&out, m.lookup(q, (DastOptions::Call)mode, ZodReporter::null()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    DimeFulltextMethod m;
    int magic = 0;
    try {
      magic = file->get_int();
    } catch (const ZodException&) {
      return std::vector<std::string>{"short"};
    }
    // A stream answers a short read with a failure mark, not an exception.
    if (file->has_failed()) return std::vector<std::string>{"short"};
    if (magic != magic_number("FULL2")) return std::vector<std::string>{"other"};
    VInt rc;
    try {
      rc = m.read(file);
    } catch (const ZodException&) {
      rc = -1;
    }
    if (rc < 0) {
      ZodAttach at;
      zod_fuzz::check(m.show(1, &at) == nullptr, "a refused section left documents");
      return std::vector<std::string>{"refused"};
    }
    std::vector<std::string> got = answers(m);
    got.push_back(std::to_string(rc));
    if (first) {
      std::vector<std::string> back = zod_fuzz::round_trip(m, answers);
      back.push_back(std::to_string(rc));
      zod_fuzz::check(back == got, "round trip changed the answers");
    }
    return got;
  });
  return 0;
}
