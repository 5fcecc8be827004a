// The saved sections of the EDIT and NUMBER field methods ("MEDIT" with its
// "EDROP" options, "MNUMB" with "NUROP"), as a base field reads them: the
// method's magic, then the section. Each input is read as a buffer, a stream
// and a mapping; a method that reads is then used (recalls in several modes,
// detection, re-evaluation, strings by id, saved again), and every source
// must find the same. A corrupt section must be refused or give a usable
// method, never a crash, a hang or an unbounded allocation.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char* const kQueries[] = {"abc", "0815", "ab cd", "a*", "4711"};
const DastOptions::Call kModes[] = {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE,
                                    DastOptions::DETECT3, DastOptions::FS_DETECT};

// What a use of the method finds: the number of hits per lookup.
std::string use_method(DastBaseMethod* m) {
  std::string found;
  for (const char* q : kQueries)
    for (DastOptions::Call mode : kModes) {
      TeraScanGraph* g = m->lookup(q, mode, ZodReporter::null());
      found += g ? std::to_string(g->get_num_candidates()) : "-";
      found += ' ';
      if (g) g->unref();
      TeraQuery* e = m->eval(mode, q, ZodReporter::null());
      if (e) {
        found += std::to_string(e->compare("abd"));
        e->unref();
      }
      found += ';';
    }
  ZodAttach at;
  for (Large id = 0; id < 16; ++id) {
    const char* s = m->show(id, &at);
    found += s ? s : "~";
  }
  ZodFile count;
  count.scan();
  found += std::to_string(m->save(&count));
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size < 4) return 0;
  zod_fuzz::same_from_every_source(data, size, [](ZodFile* file, bool) -> std::string {
    int magic = file->get_int();
    if (magic != magic_number("MEDIT") && magic != magic_number("MNUMB")) return "foreign";
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(magic));
    zod_fuzz::check(m != nullptr, "the method is registered");
    VInt rc;
    try {
      rc = m->read(file);
    } catch (const ZodException&) {
      rc = -1;  // read past the end: the field refuses the section the same way
    }
    if (rc < 0) return "refused";
    return use_method(m.get());
  });
  return 0;
}
