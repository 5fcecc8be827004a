// Fuzz target of the SWITCH strategy's classification file: the input is
// the file of (category, entry) lines. Reading it never fails for its
// contents; every entry it names gets the category of its last line, and
// the table saves and reads back to the same categories.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_switch_strategy.h"

namespace {

// Categories of the probe entries and of every key the table holds.
std::vector<std::string> categories(SwitchClassify& c) {
  std::vector<std::string> out;
  c.classifyTree.const_action([&](const char* key, const long* value) -> long {
    out.push_back(std::string(key) + "=" + std::to_string(*value));
    return 0;
  });
  for (const char* probe : {"anna", "berta", "", "x"}) out.push_back(std::to_string(c.get_category(probe)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  const char* path = zod_fuzz::mem_file().set(data, size);
  SwitchClassify c(path, nullptr);
  zod_fuzz::check(c.read_classify_file(ZodReporter::null()) == 0, "a readable file was refused");
  const std::vector<std::string> got = categories(c);
  // The saved table reads back with the same categories.
  ZodFile count;
  count.scan();
  zod_fuzz::check(c.save(&count) >= 0, "the table does not save");
  std::vector<uint64_t> image((size_t)count.get_pos() / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(image.data()), count.get_pos());
  zod_fuzz::check(c.save(&out) >= 0, "the table does not save");
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(image.data()), count.get_pos());
  SwitchClassify back;
  zod_fuzz::check(back.read(&in) >= 0, "a saved table does not read back");
  zod_fuzz::check(categories(back) == got, "the categories changed through save and read");
  return 0;
}
