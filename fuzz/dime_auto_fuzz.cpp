// Fuzz target: the saved section of the AUTO field method as a field stores
// it (the method's magic, then the section: automaton, build settings and
// the "AUROP" recall options), read from the input as a buffer, a stream and
// a mapping. The sources must agree on the outcome; a method read cleanly
// must answer every call mode, show and sort its values inside its arrays
// (ASan watches them), and save a section that reads back to the same
// answers. A refused section leaves a method that answers nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_auto_method.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr Large kProbe = 40;

void add_graph(std::vector<std::string>* out, TeraScanGraph* g) {
  if (g == nullptr) {
    out->push_back("null");
    return;
  }
  out->push_back("n" + std::to_string(g->get_num_nodes()));
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand)
          out->push_back(std::to_string(grp->candValue) + ":" + TeraCand::shown(c->repString));
    }
  g->unref();
}

std::vector<std::string> answers(DimeAutoMethod& m) {
  std::vector<std::string> out{std::to_string(m.autoFeatures), std::to_string(m.makeOpt),
                               m.aliasFile ? m.aliasFile : "<none>",
                               std::to_string(m.get_num_items()), std::to_string(m.can_sort())};
  ZodAttach at;
  for (Large id = 0; id < kProbe; ++id) {
    const char* s = m.show(id, &at);
    out.push_back(s ? s : "<null>");
    Large* keys = nullptr;
    out.push_back(std::to_string(m.get_items(id, &keys, &at)));
  }
  const char* queries[] = {"ab", "abc d", "x"};
  for (const char* q : queries)
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode)
      add_graph(&out, m.lookup(q, (DastOptions::Call)mode, ZodReporter::null()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    DimeAutoMethod m;
    int magic = 0;
    try {
      magic = file->get_int();
      // A stream answers a short read with 0 where memory throws.
      if (file->has_failed()) return std::vector<std::string>{"short"};
    } catch (const ZodException&) {
      return std::vector<std::string>{"short"};
    }
    if (magic != magic_number("MAUTO")) return std::vector<std::string>{"other"};
    if (m.read(file) < 0) {
      zod_fuzz::check(m.get_num_items() == 0, "a refused section left an automaton");
      return std::vector<std::string>{"refused"};
    }
    std::vector<std::string> got = answers(m);
    if (first) zod_fuzz::check(zod_fuzz::round_trip(m, answers) == got, "round trip changed the answers");
    return got;
  });
  return 0;
}
