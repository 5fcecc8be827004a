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
#include "fuzz/fuzz_method.h"
#include "kernel/dime/dime_street_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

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
      zod_fuzz::add_graph(&out, m.lookup(q, (DastOptions::Call)mode, ZodReporter::null()));
  return out;
}

std::vector<std::string> read_method(ZodFile* file, bool first) {
  DimeStreetMethod m;
  try {
    const int magic = file->get_int();
    // A stream answers a short read with 0 where memory throws.
    if (file->has_failed()) return {"short"};
    if (magic != magic_number("MSTR2")) return {"other"};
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
    const std::string bytes = zod_fuzz::saved(m);
    zod_fuzz::check(zod_fuzz::resaved<DimeStreetMethod>(bytes) == bytes, "saved bytes differ");
  }
  return answers(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, read_method);
  return 0;
}
