// Fuzz target of the coordinate texts: the input (up to 512 bytes) read as
// a coordinate in both bases and as a box of points. A text that reads
// reads the same after printing; the reader never touches bytes past the
// end of the text; a box holds its points; normalising never wraps; the
// separation of two boxes is symmetric and 0 for a box with itself, and
// qualities stay within 0..255.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_geo.h"

namespace {

constexpr size_t kMaxText = 512;

void read_cord(const std::string& text, int base) {
  DimeCord c(77, 77);
  const int rc = DimeCord::parse(text.c_str(), base, &c, ZodReporter::null());
  zod_fuzz::check(rc >= -1 && rc <= 1, "parse code");
  if (rc != 0) {
    zod_fuzz::check(c == DimeCord(77, 77), "a refused text changed the coordinate");
    return;
  }
  if (base == DimeCord::QUERY_BASE) {
    ZodAttach at;
    DimeCord again;
    zod_fuzz::check(DimeCord::parse(c.print(&at), base, &again, ZodReporter::null()) == 0 && again == c,
                    "printed coordinate does not read back");
  }
  DimeCord n = c;
  if (n.normalize(DimeCord(INT_MIN, INT_MAX), DimeCord(3, 7)) == 0) {
    zod_fuzz::check((int64_t)n.xPos == ((int64_t)c.xPos - INT_MIN) / 3, "normalised x");
    zod_fuzz::check((int64_t)n.yPos == ((int64_t)c.yPos - INT_MAX) / 7, "normalised y");
  }
  const int64_t d = DimeCord::dist_sqrd(c, DimeCord(INT_MIN, INT_MAX));
  zod_fuzz::check(d >= 0, "negative distance");
  const int q = DimeCord::dist2cred(d, DimeCord::half_to_sigma(c.xPos & 0xffff), c.yPos & 0xff);
  zod_fuzz::check(q >= 0 && q <= 255, "quality out of range");
}

void read_box(const std::string& text) {
  DimeBox b;
  const int rc = DimeBox::parse(text.c_str(), &b, ZodReporter::null());
  zod_fuzz::check(rc >= -1 && rc <= 1, "box code");
  if (rc != 0) return;
  zod_fuzz::check(b.blCord.xPos <= b.trCord.xPos && b.blCord.yPos <= b.trCord.yPos, "box corners out of order");
  zod_fuzz::check(b.sep_sqrd(b) == 0, "a box is apart from itself");
  const DimeBox other(DimeCord(-5, 9), DimeCord(1000, 12));
  zod_fuzz::check(b.sep_sqrd(other) == other.sep_sqrd(b), "separation not symmetric");
  zod_fuzz::check(b.sep_sqrd_cell(0, 31) >= 0, "cell separation");
  DimeBox n = b;
  if (n.normalize(DimeCord(0, 0), DimeCord(100, 100)) == 0) {
    n.boxify();
    zod_fuzz::check(n.trCord.xPos >= n.blCord.xPos && n.trCord.yPos >= n.blCord.yPos, "boxified corners");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxText ? size : kMaxText);
  read_cord(text, DimeCord::QUERY_BASE);
  read_cord(text, DimeCord::DEFAULT_BASE);
  read_box(text);
  return 0;
}
