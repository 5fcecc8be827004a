// Fuzz target: date texts and dates files. The first byte picks a format;
// the rest is read as a date in that format (with and without the month
// index), loosely as a query, as an exchanged query text, as an expression
// token, and as a dates file whose phrases are then recalled and read. Every
// value read must decompose into parts that make it again and print within
// the print buffer; no conversion may pass its buffers (ASan watches them).
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_date.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_result.h"

namespace {

// A method with month index and prepare map per format, made on first use.
const DimeDateMethod& method(DimeDateMethod::DateFormat format) {
  static DimeDateMethod* methods[DimeDateMethod::NUM_DATE_MODES] = {};
  DimeDateMethod*& m = methods[format];
  if (m == nullptr) {
    m = new DimeDateMethod;
    zod_fuzz::check(m->init() == 0, "init");
    zod_fuzz::check(DimeDateMethod::build_month_finder(&m->monthFinder, nullptr) == 0,
                    "month index");
    m->dateFormat = format;
  }
  return *m;
}

void check_value(int v) {
  if (v <= 0) return;
  int y, mo, d;
  DimeDateMethod::decompose(v, &y, &mo, &d);
  zod_fuzz::check(mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && y >= 0, "decomposed parts");
  int again = (v & DimeDateMethod::DATE_NO_MONTH) ? DimeDateMethod::make_time(0, 0, y)
              : (v & DimeDateMethod::DATE_NO_DAY) ? DimeDateMethod::make_time(0, mo, y)
                                                  : DimeDateMethod::make_time(d, mo, y);
  // Years below 100 read back through the two-digit rule.
  if (y >= 100) zod_fuzz::check(again == v, "parts make the value again");
  for (int f = 0; f < DimeDateMethod::NUM_DATE_MODES; ++f) {
    char buf[DimeDateMethod::PRINT_BUFFER];
    int n = DimeDateMethod::print_time(v, buf, (DimeDateMethod::DateFormat)f);
    zod_fuzz::check(n >= 0 && n < DimeDateMethod::PRINT_BUFFER && (size_t)n == strlen(buf),
                    "print");
  }
}

void dates_file(const std::string& text) {
  const char* path =
      zod_fuzz::mem_file().set(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  TeraMapConfig config("utf-8");
  config.set_tokens("0-9A-Z ");
  config.map_upper();
  TeraMap map;
  config.compile_map(&map);
  DimeDateTransformation trafo(&map, path);
  if (trafo.make(nullptr) < 0) return;
  for (const char* q : {"today", "next friday", "heute", "x"}) {
    TeraResult result(q, 0, 20, 255, nullptr);
    if (trafo.scan(&result) < 0) continue;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
      for (TeraCand* c = g->candList; c; c = c->nextCand) {
        time_t start = 0, end = 0;
        trafo.read_time(c, &start, &end);
      }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size == 0) return 0;
  const auto format = (DimeDateMethod::DateFormat)(data[0] % DimeDateMethod::NUM_DATE_MODES);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* t = text.c_str();
  const DimeDateMethod& m = method(format);

  int day = 0, month = -1, year = 0;
  check_value(DimeDateMethod::read_time(t, format, nullptr, &day, &month, &year, nullptr));
  check_value(DimeDateMethod::scan_time(t, format, &m.monthFinder, nullptr));
  ZodAttach at;
  const char* norm = DimeDateMethod::normalize(t, format, &m.monthFinder, &at, nullptr);
  zod_fuzz::check(norm != nullptr && strlen(norm) < DimeDateMethod::PRINT_BUFFER, "normalize");
  const char* alt = DimeDateMethod::get_altstring_query(t, format, &m.monthFinder, &at, nullptr);
  zod_fuzz::check(alt == nullptr || strlen(alt) == 10, "exchanged text");

  int dates[2] = {0, 0};
  if (m.approx_times(t, dates, nullptr) >= 0) {
    check_value(dates[0]);
    check_value(dates[1]);
  }
  time_t when = 0;
  DimeDateTransformation::parse_token(t, &when);
  DimeDateTransformation::check_strftime(t);
  dates_file(text);
  return 0;
}
