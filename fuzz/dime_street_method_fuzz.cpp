// Fuzz target: the saved section of the STREET field method as a field
// stores it (its magic, then the section: map, grammar, parser, automata,
// string tables, alias maps, per-record affix ids, stem lists and the
// "STROP" recall options). The input is read from a buffer, a stream and a
// mapping, which must agree. A section read cleanly must save a form that
// reads back to the same bytes, and the method must answer its lookups and
// every call mode; a refused section leaves no records.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_street_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

std::string saved(const DimeStreetMethod& m) {
  ZodFile count;
  count.scan();
  zod_fuzz::check(m.save(&count) >= 0, "a read method does not save");
  std::vector<uint64_t> image((size_t)count.get_pos() / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(image.data()), count.get_pos());
  zod_fuzz::check(m.save(&out) >= 0, "a read method does not save");
  return std::string(reinterpret_cast<const char*>(image.data()), (size_t)count.get_pos());
}

std::string resaved(const std::string& bytes) {
  std::vector<uint64_t> image(bytes.size() / 8 + 1);
  std::memcpy(image.data(), bytes.data(), bytes.size());
  ZodFile in;
  zod_fuzz::check(in.init_read(reinterpret_cast<const char*>(image.data()), (VInt)bytes.size()) == 0,
                  "init_read");
  DimeStreetMethod back;
  zod_fuzz::check(back.read(&in) >= 0, "a saved method does not read back");
  return saved(back);
}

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
        for (TeraCand* c = grp->candList; c; c = c->nextCand)
          out->push_back(std::to_string(grp->candValue) + ":" + TeraCand::shown(c->repString));
    }
  g->unref();
}

std::string text(const char* s) { return s != nullptr ? s : "<null>"; }

std::vector<std::string> answers(DimeStreetMethod& m) {
  std::vector<std::string> out{std::to_string(m.numEntries), std::to_string(m.get_affix_position())};
  ZodAttach at;
  for (Large id = 0; id < 12; ++id) {
    out.push_back(text(m.show(id, &at)));
    const Large stem = m.get_stem_id(id);
    out.push_back(std::to_string(stem) + " " + text(m.get_stem_string(stem, &at)));
    const Large affix = m.get_affix_id(id);
    out.push_back(std::to_string(affix) + " " + text(m.get_affix_string(affix, &at)));
    out.push_back(std::to_string(m.get_completion_quality(id)));
    out.push_back(std::to_string(m.get_stem_aliases(id, &at).size()) + " " +
                  std::to_string(m.get_affix_aliases(id).size()));
  }
  for (const char* q : {"Hauptstrasse", "Haupt str.", "Rue Foch", "x"})
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode)
      add_graph(&out, m.lookup(q, (DastOptions::Call)mode, ZodReporter::null()));
  return out;
}

std::vector<std::string> read_method(ZodFile* file, bool first) {
  DimeStreetMethod m;
  try {
    if (file->get_int() != magic_number("MSTR2")) return {"other"};
  } catch (const ZodException&) {
    return {"short"};
  }
  VInt rc;
  try {
    rc = m.read(file);
  } catch (const ZodException&) {
    zod_fuzz::fail("the section reader threw");
  }
  if (rc < 0) {
    zod_fuzz::check(m.numEntries == 0 && m.affixByBaseId == nullptr, "a refused section left records");
    return {"refused"};
  }
  if (first) {
    const std::string bytes = saved(m);
    zod_fuzz::check(resaved(bytes) == bytes, "saved bytes differ");
  }
  return answers(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, read_method);
  return 0;
}
