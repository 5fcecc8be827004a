// Fuzz target of the evaluation-only methods REGEXP and CATEGORY:
//  - the input as a saved section of either method (the magic "REXM" with
//    the features, the compile flags and the "RXROP" options, or "CATM"
//    with its features), read as a buffer, a stream and a mapping: the
//    sources agree, and a section read cleanly saves the same bytes again;
//  - the input as a REGEXP query and as a CATEGORY query (up to 256 bytes)
//    in every call mode: qualities are 0 or 255, `display` answers or
//    reports an execution error by its exception, and no query runs long
//    (every match is bounded by the match limits).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_methods.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

constexpr size_t kMaxQuery = 256;

std::string image(const DastBaseMethod& m) {
  ZodFile count;
  count.scan();
  zod_fuzz::check(m.save(&count) == 0, "a read method does not save");
  std::string bytes((size_t)count.get_pos(), '\0');
  ZodFile out;
  out.init_write(bytes.data(), count.get_pos());
  zod_fuzz::check(m.save(&out) == 0, "a read method does not save");
  return bytes;
}

void read_section(const uint8_t* data, size_t size) {
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool) {
    int magic = 0;
    try {
      magic = file->get_int();
      if (file->has_failed()) return std::string("short");
    } catch (const ZodException&) {
      return std::string("short");
    }
    std::unique_ptr<DastBaseMethod> m;
    if (magic == magic_number("REXM"))
      m = std::make_unique<DimeRegexpMethod>();
    else if (magic == magic_number("CATM"))
      m = std::make_unique<DimeCategoryMethod>();
    else
      return std::string("other");
    VInt rc = -1;
    try {
      rc = m->read(file);
    } catch (const ZodException&) {
      zod_fuzz::fail("read let an exception through");
    }
    if (rc < 0) return std::string("refused");
    const std::string first = image(*m);
    ZodFile in;
    in.init_read(first.data(), (VInt)first.size());
    std::unique_ptr<DastBaseMethod> back(magic == magic_number("REXM") ? (DastBaseMethod*)new DimeRegexpMethod
                                                                       : (DastBaseMethod*)new DimeCategoryMethod);
    zod_fuzz::check(back->read(&in) == 0 && image(*back) == first, "save, read, save changed the bytes");
    return first;
  });
}

void run_query(DastBaseMethod* m, const std::string& query) {
  static const char* const strings[] = {"", "abc", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "red", "RED<x", "\xc3\xa4x"};
  for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
    TeraQuery* q = m->eval((DastOptions::Call)mode, query.c_str(), ZodReporter::null());
    zod_fuzz::check(q != nullptr, "eval answered null");
    for (const char* s : strings) {
      const int quality = q->compare(s);
      zod_fuzz::check(quality == 0 || quality == 255, "quality other than 0 or 255");
      ZodAttach at;
      try {
        q->display(s, &at);
      } catch (const ZodException&) {
        // An execution error (a limit reached) is reported this way.
      }
    }
    q->unref();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  read_section(data, size);
  const std::string query(reinterpret_cast<const char*>(data), size < kMaxQuery ? size : kMaxQuery);
  DimeRegexpMethod regexp;
  run_query(&regexp, query);
  regexp.configure_build_options("", nullptr);
  regexp.configure_recall_options("-ignore_case");
  run_query(&regexp, query);
  DimeCategoryMethod category;
  run_query(&category, query);
  return 0;
}
