// Fuzz target: the saved section of the DATE field method as a field stores
// it (the method's magic, then "DATE1": features, format, prepare map,
// "DAROP" options, the entry count, month index, id map and sorted values,
// string automaton, detector and the optional relative expressions), read
// from the input as a buffer, a stream and a mapping. The sources must agree
// on the outcome; a method read cleanly must show, date and recall its
// records inside its arrays (ASan watches them) and save a section that
// reads back to the same answers. A refused section leaves no index.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_date.h"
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

std::vector<std::string> answers(DimeDateMethod& m) {
  std::vector<std::string> out{std::to_string(m.dateFeatures), std::to_string(m.dateFormat),
                               std::to_string(m.numEntry), std::to_string(m.get_num_items()),
                               std::to_string(m.can_sort())};
  ZodAttach at;
  for (Large id = 0; id < kProbe; ++id) {
    const char* s = m.show(id, &at);
    out.push_back(s ? s : "<null>");
    out.push_back(std::to_string(m.get_date(id)));
    Large* items = nullptr;
    out.push_back(std::to_string(m.get_items(id, &items, &at)));
    out.push_back(m.get_item(id, &at));
  }
  const char* queries[] = {"3.5.2020", "2020-05-03", "MAY 2020", "1999", "2020-01-01;2020-12-31"};
  for (const char* q : queries) {
    int dates[2] = {0, 0};
    out.push_back(std::to_string(m.approx_times(q, dates, ZodReporter::null())) + " " +
                  std::to_string(dates[0]) + " " + std::to_string(dates[1]));
    for (DastOptions::Call mode : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE})
      add_graph(&out, m.lookup(q, mode, ZodReporter::null()));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    DimeDateMethod m;
    int magic = 0;
    try {
      magic = file->get_int();
      // A stream answers a short read with 0 where memory throws.
      if (file->has_failed()) return std::vector<std::string>{"short"};
    } catch (const ZodException&) {
      return std::vector<std::string>{"short"};
    }
    if (magic != magic_number("DATEM")) return std::vector<std::string>{"other"};
    if (m.read(file) < 0) {
      zod_fuzz::check(m.numEntry == 0 && m.get_num_items() == 0, "a refused section left an index");
      return std::vector<std::string>{"refused"};
    }
    std::vector<std::string> got = answers(m);
    if (first) zod_fuzz::check(zod_fuzz::round_trip(m, answers) == got, "round trip changed the answers");
    return got;
  });
  return 0;
}
