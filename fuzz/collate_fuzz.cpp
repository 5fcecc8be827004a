// Collation weight files: the input is read as a weight file in UTF-8 and in
// a single-byte charset, and short lines of it are compared by those collations
// and by the numeric, price and date kinds. compare_sort must stay
// antisymmetric whatever the weights are.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/tera/tera_collation.h"
#include "kernel/zod/zod_report.h"

namespace {

class QuietReporter : public ZodReporter {
public:
  int report_func(const char*) override { return 0; }
  int event_func(const char*, const char*) override { return 0; }
};

int sgn(int v) { return (v > 0) - (v < 0); }

void compare_all(const TeraCollation& c, const std::vector<std::string>& texts) {
  for (const std::string& a : texts)
    for (const std::string& b : texts) {
      int ab = c.compare_sort(a.c_str(), b.c_str(), 0);
      int ba = c.compare_sort(b.c_str(), a.c_str(), 0);
      if (sgn(ab) != -sgn(ba)) abort();
      c.compare_limit(a.c_str(), b.c_str(), 0);
      c.compare_limit(a.c_str(), b.c_str(), 1);
      c.compare_sort(a.c_str(), b.c_str(), 1);
    }
}

// Lines of the input, each cut to a few bytes, and a few fixed words.
std::vector<std::string> texts_of(const uint8_t* data, size_t size) {
  std::vector<std::string> out = {"", "a", "ch", "chh", "A\xCC\x81", "\xC3\xA4x", "\xE4", "1.5",
                                  "EUR=9,5", "3 Juni 2001"};
  std::string line;
  for (size_t i = 0; i < size && out.size() < 24; ++i) {
    char c = (char)data[i];
    if (c == '\n' || c == 0) {
      out.push_back(line);
      line.clear();
    } else if (line.size() < 12) {
      line += c;
    }
  }
  out.push_back(line);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietReporter quiet;
  quiet.set_as_default();
  char path[] = "/tmp/collate_fuzz_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  close(fd);
  std::vector<std::string> texts = texts_of(data, size);
  for (const char* encoding : {"utf-8", "iso8859-1", "cp1252"}) {
    TeraUnicode u;
    if (u.load(path, encoding) == 0) compare_all(u, texts);
  }
  unlink(path);
  for (const char* name : {"numeric_en.x", "multi_price_de.x", "date: month dst yyyy",
                           "date: dd. month yyyy", "date: yyyy-mm-dd"}) {
    TeraCollation* c = TeraCollation::factory(name);
    if (c == nullptr) abort();
    compare_all(*c, texts);
    c->destroy();
  }
  return 0;
}
