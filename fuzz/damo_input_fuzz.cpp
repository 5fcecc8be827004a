// Fuzz target: the four text readers of data preparation (separated,
// fixed-width, CSV and line input) with error correction, explicit
// deletions and statistics. Byte 0 holds the options (bits 0-2: error
// correction, bit 3: as_is, bits 4-6: the number of parts, bit 7: UTF-8
// statistics), byte 1 the separator (bits 0-1: one of ",;\t|", bits 2-3: the
// escape character of the CSV reader: none, '\\', '"' or the separator),
// the rest is the text. Every reader must end on any text; the separated and
// fixed-width readers must deliver in parts exactly what they deliver whole.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_stats.h"
#include "kernel/zod/zod_except.h"

namespace {

typedef std::vector<std::string> Records;

struct Options {
  int corr;
  int as_is;
  int parts;
  int utf;
  char sep;
  char esc;
};

// Records joined by TAB as the reader answers them; -2 records too.
Records read_all(DamoInput* in, const Options& o, DamoStatistic* st) {
  Records out;
  ZodAttach at;
  in->set_error_correction(o.corr, o.corr & 4 ? "?" : nullptr, st);
  for (;;) {
    VInt num;
    VInt r = in->read_line(&num, o.as_is);
    if (r == -1) break;
    zod_fuzz::check(r >= -2, "an answer below -2");
    if (r < 0) {
      zod_fuzz::check(in->get_error_num_fields() >= 0, "a refused record without its count");
      out.push_back("<refused>");
    } else {
      char* joined = in->get_string('\t', &at, -1);
      out.push_back(joined);
      if (st) {
        try {
          st->add_line(joined);
        } catch (const ZodException&) {
        }
      }
      at.release();
    }
    zod_fuzz::check(out.size() <= (1u << 20), "endless records");
  }
  zod_fuzz::check(in->eof() != 0, "the end without eof");
  return out;
}

typedef DamoInput* (*Make)(const char* path, const Options& o);

DamoInput* make_standard(const char* path, const Options& o) { return DamoStandardInput(path, o.sep, nullptr, 0); }

DamoInput* make_fixed(const char* path, const Options& o) {
  static const int stops[] = {1, 3, 4, 8, 13};
  return DamoFixedInput(path, 1 + (o.corr + o.parts) % 5, stops, nullptr);
}

void check_parts(const char* path, const Options& o, Make make) {
  std::unique_ptr<DamoInput> whole(make(path, o));
  Records expect = read_all(whole.get(), o, nullptr);
  int num_fields = whole->get_num_fields();
  Records joined;
  for (int part = 0; part < o.parts; ++part) {
    std::unique_ptr<DamoInput> in(make(path, o));
    // The count the whole reading took from its first line.
    if (num_fields > 0) in->set_num_fields(num_fields);
    in->partition(part, o.parts);
    zod_fuzz::check(in->get_size() >= 0, "a negative size");
    Records got = read_all(in.get(), o, nullptr);
    joined.insert(joined.end(), got.begin(), got.end());
  }
  zod_fuzz::check(joined == expect, "parts deliver other records than the whole file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size < 2) return 0;
  static const char seps[] = {',', ';', '\t', '|'};
  Options o;
  o.corr = data[0] & 7;
  o.as_is = (data[0] >> 3) & 1;
  o.parts = 1 + ((data[0] >> 4) & 7);
  o.utf = data[0] >> 7;
  o.sep = seps[data[1] & 3];
  const char escs[] = {0, '\\', '"', o.sep};
  o.esc = escs[(data[1] >> 2) & 3];
  const char* path = zod_fuzz::mem_file().set(data + 2, size - 2);

  DamoStatistic st(3, o.utf, o.sep, nullptr);
  check_parts(path, o, make_standard);
  check_parts(path, o, make_fixed);

  std::unique_ptr<DamoInput> csv(DamoCsvInput(path, o.sep, '"', o.esc, nullptr));
  try {
    read_all(csv.get(), o, &st);
  } catch (const ZodException&) {
    // An unterminated quoted field ends the reading.
  }

  std::unique_ptr<DamoInput> lines(DamoLineInput(o.sep, 0, nullptr));
  lines->set_error_correction(o.corr, nullptr, &st);
  std::string text((const char*)data + 2, size - 2);
  size_t from = 0;
  while (from <= text.size()) {
    size_t lf = text.find('\n', from);
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(from, lf - from);
    int r = lines->put_line(line.c_str());
    zod_fuzz::check(r >= -1, "put_line below -1");
    from = lf + 1;
  }
  return 0;
}
