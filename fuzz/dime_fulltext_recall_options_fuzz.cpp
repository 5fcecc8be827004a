// Fuzz target: the "FTROP" recall options block of the FULLTEXT method, read
// from the input as a buffer, a stream and a mapping. The sources must agree;
// a block read cleanly must answer every call mode and save a block that
// reads back to the same answers (not always the bytes read: any non-zero
// flag byte reads as true, a marker ends at its first NUL). A refused block
// leaves the options of a new set.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_fulltext_recall_options.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"

namespace {

std::string image(const DimeFulltextRecallOptions& o) {
  ZodFile count;
  count.scan();
  zod_fuzz::check(o.save(&count) == 0, "options do not save");
  std::vector<uint64_t> buf((size_t)count.get_pos() / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(buf.data()), count.get_pos());
  zod_fuzz::check(o.save(&out) == 0, "options do not save");
  return std::string(reinterpret_cast<const char*>(buf.data()), (size_t)count.get_pos());
}

std::vector<std::string> answers(const DimeFulltextRecallOptions& o) {
  std::vector<std::string> out{image(o)};
  for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
    auto m = (DastOptions::Call)mode;
    out.push_back(std::to_string(o.get_min_value(m)) + " " + std::to_string(o.get_max_dist(m)) +
                  " " + std::to_string(o.get_num_cands(m)) + " " +
                  std::to_string(o.get_eval_model(m)) + " " +
                  std::to_string(o.get_eval_algorithm(m)) + " " +
                  std::to_string(o.get_transpose(m)) + " " + std::to_string(o.get_completion(m)));
  }
  out.push_back(o.prefixMarker ? o.prefixMarker : "<null>");
  out.push_back(o.postfixMarker ? o.postfixMarker : "<null>");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  const std::string fresh = image(DimeFulltextRecallOptions());
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    DimeFulltextRecallOptions o;
    int rc;
    try {
      rc = o.read(file);
    } catch (const ZodException&) {
      rc = -1;
    }
    if (rc < 0) {
      zod_fuzz::check(image(o) == fresh, "a refused block changed the options");
      return std::vector<std::string>{"refused"};
    }
    std::vector<std::string> got = answers(o);
    if (first) {
      const std::string& saved = got[0];
      std::vector<uint64_t> buf(saved.size() / 8 + 1);
      memcpy(buf.data(), saved.data(), saved.size());
      ZodFile in;
      in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)saved.size());
      DimeFulltextRecallOptions back;
      zod_fuzz::check(back.read(&in) == 0, "a saved block does not read back");
      zod_fuzz::check(answers(back) == got, "round trip changed the answers");
    }
    return got;
  });
  return 0;
}
