// Fuzz target: the saved section of the POSTCODE field method (its magic,
// then the section: automaton and the "PCROP" recall options) and the
// recall-option blocks of the word and address methods ("PCROP", "WOROP",
// "STROP", "PREOP"). The first byte picks the reader, the rest is read from a
// buffer, a stream and a mapping, which must agree. A section or block read
// cleanly must save a form that reads back to the same bytes; a method read
// cleanly must answer every call mode. A refused section leaves no automaton.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "fuzz/fuzz_method.h"
#include "kernel/dime/dime_postcode_method.h"
#include "kernel/dime/dime_recall_options_words.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

std::vector<std::string> answers(DimePostCodeMethod& m) {
  std::vector<std::string> out{std::to_string(m.postcodeFeatures), std::to_string(m.get_num_items())};
  ZodAttach at;
  for (Large id = 0; id < 20; ++id) {
    const char* s = m.show(id, &at);
    out.push_back(s ? s : "<null>");
  }
  for (const char* q : {"12345", "0123", "12*", "1 2345"})
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode)
      zod_fuzz::add_graph(&out, m.lookup(q, (DastOptions::Call)mode, ZodReporter::null()));
  return out;
}

std::vector<std::string> read_method(ZodFile* file, bool first) {
  DimePostCodeMethod m;
  try {
    const int magic = file->get_int();
    // A stream answers a short read with 0 where memory throws.
    if (file->has_failed()) return {"short"};
    if (magic != magic_number("PCODE")) return {"other"};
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
    zod_fuzz::check(m.get_num_items() == 0, "a refused section left an automaton");
    return {"refused"};
  }
  if (first) {
    const std::string bytes = zod_fuzz::saved(m);
    zod_fuzz::check(zod_fuzz::resaved<DimePostCodeMethod>(bytes) == bytes, "saved bytes differ");
  }
  return answers(m);
}

template <class T>
std::vector<std::string> read_options(ZodFile* file, bool first) {
  T o;
  int rc;
  try {
    rc = o.read(file);
  } catch (const ZodException&) {
    // A stream throws where a buffer marks the read as failed.
    rc = -1;
  }
  if (rc < 0) return {"refused"};
  std::string bytes = zod_fuzz::saved(o);
  if (first) zod_fuzz::check(zod_fuzz::resaved<T>(bytes) == bytes, "saved bytes differ");
  return {bytes};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zod_fuzz::quiet();
  const int which = data[0] % 5;
  const uint8_t* body = data + 1;
  zod_fuzz::same_from_every_source(body, size - 1, [&](ZodFile* file, bool first) {
    switch (which) {
    case 0: return read_method(file, first);
    case 1: return read_options<DimePostCodeRecallOptions>(file, first);
    case 2: return read_options<DimeWordsRecallOptions>(file, first);
    case 3: return read_options<DimeStreetRecallOptions>(file, first);
    default: return read_options<DimePremiseRecallOptions>(file, first);
    }
  });
  return 0;
}
