// Fuzz target: the input files of a FLAGS build. The input is cut at form
// feeds into the domain file (label TAB domain), the numeric-labels file
// (one label a line), the alias file (target TAB source), the field's flag
// strings (one record a line, the entry its line number; a first line "!"
// asks for -ignore_invalid) and, optionally, the position-dependent labels.
// The files are offered through in-memory files. A build must succeed or
// fail with a code (or the build's own exception for a record with the wrong
// number of groups), never crash or hang; a built method must render every
// entry, and its saved section must read back to the same texts.
//
// Seeds: written by the test FlagsMethodSaved.FuzzSeedsReadBack with
// ZANDREL_WRITE_SEEDS naming the corpus directory.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_flags_method.h"
#include "kernel/tera/tera_reader.h"

namespace {

constexpr size_t kMaxLines = 400;

// The records, each line's number as its entry.
class LineReader : public TeraReader {
public:
  explicit LineReader(std::vector<std::string> lines) : data(std::move(lines)) {}
  int get_line(const char** string, Large* info, VInt* line_num) override {
    if (pos >= data.size()) return 0;
    *string = data[pos].c_str();
    *info = (Large)pos;
    *line_num = (VInt)pos;
    ++pos;
    return 1;
  }
  int rewind() override {
    pos = 0;
    return 0;
  }

private:
  std::vector<std::string> data;
  size_t pos = 0;
};

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

std::vector<std::string> shown(const DimeFlagsMethod& m, Large entries) {
  std::vector<std::string> out;
  ZodAttach at;
  for (Large e = 0; e < entries; ++e) {
    const char* s = m.show(e, &at);
    out.push_back(s ? s : "<null>");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  static zod_fuzz::MemFile files[3];
  const std::vector<std::string> parts = split(std::string(reinterpret_cast<const char*>(data), size), '\f');
  std::string opts = "-optimization NOT_AT_ALL";
  const char* names[] = {" -domain_file ", " -numeric_labels ", " -alias_file "};
  for (int i = 0; i < 3; ++i) {
    const std::string& part = i < (int)parts.size() ? parts[i] : std::string();
    files[i].set(reinterpret_cast<const uint8_t*>(part.data()), part.size());
    opts += std::string(names[i]) + files[i].path();
  }
  std::vector<std::string> lines;
  if (parts.size() > 3) lines = split(parts[3], '\n');
  if (lines.size() > kMaxLines) lines.resize(kMaxLines);
  if (!lines.empty() && lines[0] == "!") {
    opts += " -ignore_invalid";
    lines.erase(lines.begin());
  }
  // Option values end at a blank.
  if (parts.size() > 4 && !parts[4].empty() && parts[4].find_first_of(" \n\t") == std::string::npos)
    opts += " -labels " + parts[4];
  DimeFlagsMethod m;
  int rc;
  try {
    rc = m.configure_build_options(opts.c_str(), nullptr);
    if (rc == 0) {
      LineReader reader(lines);
      rc = m.make(&reader, 0, ZodReporter::null(), nullptr);
    }
  } catch (const ZodException&) {
    rc = -1;
  }
  if (rc < 0) {
    zod_fuzz::check(m.numFlags == -1 && m.numDomains == 0, "a failed build left a model");
    return 0;
  }
  const Large entries = (Large)lines.size() + 2;
  const std::vector<std::string> built = shown(m, entries);
  ZodFile count;
  count.scan();
  zod_fuzz::check(m.save(&count) >= 0, "a built method does not save");
  std::vector<uint64_t> image((size_t)count.get_pos() / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(image.data()), count.get_pos());
  zod_fuzz::check(m.save(&out) >= 0, "a built method does not save");
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(image.data()), count.get_pos());
  DimeFlagsMethod back;
  zod_fuzz::check(back.read(&in) >= 0, "a built method does not read back");
  zod_fuzz::check(shown(back, entries) == built, "a read method renders otherwise");
  return 0;
}
