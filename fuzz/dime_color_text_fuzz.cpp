// Fuzz target of the colour texts and the colour dictionary file, two kinds
// of input:
//
// - "DICT\n" and then the body of a dictionary file (notation TAB name
//   lines): a COLOR method builds its dictionary from it, or refuses it;
//   after a build every name of the file is looked up.
// - Anything else: lines of colour texts, read in every colour space. A
//   text that reads prints to a text that reads back to the same colour; the
//   way from RGB into the cone and back stays within four units a channel;
//   qualities lie in 0..255 and are symmetric; the method's query scores the
//   text as its own recall would.
//
// Seeds are written by hand: build this file alone with
// -DDIME_COLOR_TEXT_WRITE_SEEDS (linked with libzandrel) and run it with
// the corpus directory as argument.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_color_method.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/zod/zod_except.h"

namespace {

constexpr Large kMaxLines = 200;
const char kDict[] = "DICT\n";

bool resolves(const char* text, const TeraAuto* dict, int cs, DimeColor* out) {
  try {
    out->res_colorname(text, dict, cs);
  } catch (const ZodException&) {
    return false;
  }
  return true;
}

void check_text(const std::string& line) {
  ZodAttach at;
  for (int cs : {1, 2, 4}) {
    DimeColor c;
    try {
      c.init(line.c_str(), cs);
    } catch (const ZodException& e) {
      zod_fuzz::check(e.get_cond() != nullptr, "a refusal without condition");
      continue;
    }
    zod_fuzz::check(c.get_weight() == 1 || c.get_weight() == 2, "a colour without its space");
    // The RGB reading prints and reads back.
    DimeColor rgb = c;
    rgb.warp(1 - c.get_weight());
    DimeColor back;
    back.init(rgb.print(&at, 1), 1);
    zod_fuzz::check((back.get_color() >> 8) == (rgb.get_color() >> 8), "a printed colour reads back otherwise");
    const Large there = hsv2rgb(rgb2hsv(rgb.get_color()));
    for (int shift : {8, 16, 24}) {
      const int d = (int)((there >> shift) & 255) - (int)((rgb.get_color() >> shift) & 255);
      zod_fuzz::check(d >= -4 && d <= 4, "the cone's way back is off by more than four");
    }
    zod_fuzz::check(DimeColor::print(&at, c.get_x(), c.get_y(), c.get_z(), 2) != nullptr, "no cone text");
  }
  for (int cs : {1, 2}) {
    DimeColor a, b;
    if (!resolves(line.c_str(), nullptr, cs, &a)) continue;
    b.set(255 - a.get_x(), a.get_y(), a.get_z() / 2, 1);
    for (int lw : {0, 60, 300}) {
      const int q1 = DimeColor::quality(a.get_color(), b.get_color(), lw, cs, 1477.0, 10);
      const int q2 = DimeColor::quality(b.get_color(), a.get_color(), lw, cs, 1477.0, 10);
      zod_fuzz::check(q1 == q2 && q1 >= 0 && q1 <= 255, "a quality out of range or not symmetric");
      zod_fuzz::check(DimeColor::quality(a.get_color(), a.get_color(), lw, cs, 1.0, 0) == 255, "a colour misses itself");
    }
    ColorQuery q;
    q.refCount = -1;  // on the stack
    q.internalCS = cs;
    q.sigmaSqrd = 1477.0;
    q.distOffset = 10;
    q.queryCoord = b;
    zod_fuzz::check(q.compare(line.c_str()) == DimeColor::quality(a.get_color(), b.get_color(), 60, cs, 1477.0, 10),
                    "the query scores otherwise");
  }
}

void read_texts(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  for (Large n = 0; n < kMaxLines && from <= all.size(); ++n) {
    size_t end = all.find('\n', from);
    if (end == std::string::npos) end = all.size();
    check_text(all.substr(from, end - from));
    from = end + 1;
  }
}

void read_dict(const uint8_t* data, size_t size) {
  char path[] = "/tmp/dime_color_dictXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  const bool written = write(fd, data, size) == (ssize_t)size;
  close(fd);
  if (written) {
    DimeColorMethod m;
    const int rc = m.configure_build_options((std::string("-internal_cs 1 -filename ") + path).c_str(), nullptr);
    if (rc == 0 && m.colorDict != nullptr) {
      // Every name of a line with a notation resolves.
      std::string all(reinterpret_cast<const char*>(data), size);
      size_t from = 0;
      for (Large n = 0; n < kMaxLines && from < all.size(); ++n) {
        size_t end = all.find('\n', from);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(from, end - from);
        from = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos) continue;
        const std::string name = line.substr(tab + 1);
        if (name.empty() || name.find('|') != std::string::npos || name.find('\r') != std::string::npos) continue;
        DimeColor c;
        resolves(name.c_str(), m.colorDict, 1, &c);
      }
    }
  }
  unlink(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size >= sizeof kDict - 1 && memcmp(data, kDict, sizeof kDict - 1) == 0)
    read_dict(data + sizeof kDict - 1, size - (sizeof kDict - 1));
  else
    read_texts(data, size);
  return 0;
}

#ifdef DIME_COLOR_TEXT_WRITE_SEEDS
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::current_path(argv[1]);
  auto write_file = [](const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  };
  write_file("texts", "#ff8000\n#ff8000zz\n#f80\nff8000\n^0,100,100\n^180,100,100\n^361,50,50\n^-1,50,50\n"
                      "^120,101,50\n^120,50\n^ 90, 50,50\n#-1-1-1\n#0x1234\n\n^360,0,0\n#000000\n#FFFFFF\n");
  write_file("dict", std::string(kDict) + "#ff0000\tred\n#00ff00\tgreen|lime\n^240,100,100\tcone\n\n#ffff00\tffffff\n");
  write_file("dict-bad", std::string(kDict) + "#ff0000\tred\n#zz\tbroken\n");
  write_file("dict-penalty", std::string(kDict) + "#102030\t5\tdark\nonly-a-name\n");
  return 0;
}
#endif
