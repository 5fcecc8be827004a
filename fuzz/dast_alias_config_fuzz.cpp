// Fuzz target: the alias-generator configuration a base field stores. The
// input is read as a saved configuration from a buffer, a stream and a
// mapping; all three must agree, and a configuration that reads must save
// and read back as itself.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_alias_gen.h"
#include "kernel/zod/zod_file.h"

namespace {

std::string text_of(const char* text) { return text ? "+" + std::string(text) : "-"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  typedef std::tuple<int, std::string, std::string, std::string, std::string, bool, Huge> Found;
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    AliasGenConfig config;
    int rc = config.read(file);
    zod_fuzz::check(rc == 0 || rc == -1, "read answer");
    zod_fuzz::check(config.readFromFile, "a read configuration is not marked");
    if (rc < 0) return Found(rc, "", "", "", "", false, 0);
    Huge used = file->get_pos();
    Found found(rc, text_of(config.configureCommand), text_of(config.generateCommand),
                text_of(config.generatorName), text_of(config.generatorOptions), config.isGeneric,
                used);
    if (first) {
      ZodFile counter;
      counter.scan();
      config.save(&counter);
      std::vector<char> image(counter.get_pos());
      ZodFile out;
      out.init_write(image.data(), (Huge)image.size());
      config.save(&out);
      ZodFile in;
      in.init_read(image.data(), (VInt)image.size());
      AliasGenConfig again;
      zod_fuzz::check(again.read(&in) == 0 && in.is_fully_read(), "a saved configuration does not read");
      Found back(0, text_of(again.configureCommand), text_of(again.generateCommand),
                 text_of(again.generatorName), text_of(again.generatorOptions), again.isGeneric,
                 std::get<6>(found));
      zod_fuzz::check(back == found, "a saved configuration reads back otherwise");
    }
    return found;
  });
  return 0;
}
