// Fuzz target: the saved section of the PREMISE field method (its magic,
// then the section: "PREM1", the pattern detector and the "PREOP" recall
// options) and the house-number query parser. The first byte picks the
// reader. A section is read from a buffer, a stream and a mapping, which
// must agree; a section read cleanly must save a form that reads back to the
// same bytes. A query text is compared with itself and with fixed house
// numbers under every option set; every answer must lie in 0..255.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "fuzz/fuzz_method.h"
#include "kernel/dime/dime_premise_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

std::vector<std::string> read_method(ZodFile* file, bool first) {
  DimePremiseMethod m;
  int magic = 0;
  try {
    magic = file->get_int();
  } catch (const ZodException&) {
    return {"short"};
  }
  // A buffer marks a short read where a stream throws.
  if (file->has_failed()) return {"short"};
  if (magic != magic_number("PREM1")) return {"other"};
  VInt rc;
  try {
    rc = m.read(file);
  } catch (const ZodException&) {
    zod_fuzz::fail("the section reader threw");
  }
  if (rc < 0) return {"refused"};
  const std::string bytes = zod_fuzz::saved(m);
  if (first) zod_fuzz::check(zod_fuzz::resaved<DimePremiseMethod>(bytes) == bytes, "saved bytes differ");
  std::vector<std::string> out{bytes};
  for (const char* q : {"Weg 12 a", "10-20", "x 7 b-c y"}) {
    zod_fuzz::add_graph(&out, m.lookup(q, DastOptions::FS_DETECT, ZodReporter::null()));
    std::unique_ptr<TeraQuery> pq(m.eval(DastOptions::APPROX, q, nullptr));
    out.push_back(std::to_string(pq->compare("12 A")));
  }
  return out;
}

void check_query(const std::string& text) {
  static const char* const kRefs[] = {"12", "12 A", "10-20", "11%21", "12 a-c rear", "", "rear"};
  static const char* const kOptions[] = {"", "-use_lcs -extension_penalty", "-boundary_fault 300"};
  for (const char* opts : kOptions) {
    DimePremiseMethod m;
    zod_fuzz::check(m.configure_recall_options(opts) == 0, "options");
    for (DastOptions::Call mode : {DastOptions::APPROX, DastOptions::EXACT}) {
      std::unique_ptr<TeraQuery> q(m.eval(mode, text.c_str(), nullptr));
      for (const char* ref : kRefs) {
        const int quality = q->compare(ref);
        zod_fuzz::check(quality >= 0 && quality <= 255, "quality out of range");
      }
      const int self = q->compare(text.c_str());
      zod_fuzz::check(self >= 0 && self <= 255, "quality out of range");
      ZodAttach at;
      zod_fuzz::check(q->display(text.c_str(), &at) != nullptr, "display");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zod_fuzz::quiet();
  const uint8_t* body = data + 1;
  if (data[0] % 2 == 1) {
    // The query parser sees a C string: up to the first NUL.
    std::string text(reinterpret_cast<const char*>(body), size - 1);
    text.resize(std::strlen(text.c_str()));
    check_query(text);
    return 0;
  }
  zod_fuzz::same_from_every_source(body, size - 1, read_method);
  return 0;
}
