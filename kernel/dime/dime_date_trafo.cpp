// Relative date expressions of the DATE method and the process-wide
// reference time they are computed from.
#include "kernel/dime/dime_date_trafo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kernel/dime/dime_date.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"

namespace {

const char* const kFile = "dime_date_trafo";

constexpr time_t kDay = 86400;
constexpr time_t kWeek = 7 * kDay;
// Years NEXT searches ahead before it gives up.
constexpr int kNextYears = 8;

bool local_time(time_t t, struct tm* out) { return localtime_r(&t, out) != nullptr; }

// t + n * unit, or false when it does not fit.
bool add_units(time_t t, long n, time_t unit, time_t* out) {
  time_t delta;
  if (__builtin_mul_overflow((time_t)n, unit, &delta)) return false;
  return !__builtin_add_overflow(t, delta, out);
}

// A whole decimal number filling [begin, end) of an int's range.
bool read_number(const char* begin, const char* end, long* out) {
  if (begin == end) return false;
  char buf[32];
  size_t len = (size_t)(end - begin);
  if (len >= sizeof buf) return false;
  memcpy(buf, begin, len);
  buf[len] = 0;
  errno = 0;
  char* stop = nullptr;
  long v = strtol(buf, &stop, 10);
  if (errno != 0 || stop == buf || *stop != 0 || v > INT_MAX || v < INT_MIN) return false;
  *out = v;
  return true;
}

const struct {
  const char* word;
  int day;
} kWeekdays[] = {
    {"SUN", DimeDateTransformation::SUNDAY},   {"MON", DimeDateTransformation::MONDAY},
    {"TUE", DimeDateTransformation::TUESDAY},  {"WED", DimeDateTransformation::WEDNESDAY},
    {"THU", DimeDateTransformation::THURSDAY}, {"FRI", DimeDateTransformation::FRIDAY},
    {"SAT", DimeDateTransformation::SATURDAY}};

// The first day from `t` on (t itself included) with the target month and
// day (month 0: any month); -1 after kNextYears years.
time_t next_matching(time_t t, int month, int day) {
  struct tm now;
  if (!local_time(t, &now)) return -1;
  const int start_year = now.tm_year;
  for (;;) {
    const int cur = now.tm_mon + 1;
    if (now.tm_mday == day && (month == 0 || cur == month)) return t;
    // Far from the target month, whole weeks cannot step over its day.
    time_t step = (month == 0 || cur == month || cur % 12 + 1 == month) ? kDay : 28 * kDay;
    if (__builtin_add_overflow(t, step, &t)) return -1;
    if (!local_time(t, &now) || now.tm_year > start_year + kNextYears) return -1;
  }
}

}  // namespace

std::atomic<time_t> DimeDateTransformation::externalReference{0};

// ---------------------------------------------------------------- reader

DimeDateTransformation::StringsReader::StringsReader(DimeDateTransformation* owner,
                                                     const char* file_name)
    : trafo(owner) {
  if (file_name == nullptr) return;
  try {
    input = std::make_unique<ZodFileInput>(file_name, 10000, true);
  } catch (const ZodException&) {
    input.reset();
  }
}

DimeDateTransformation::StringsReader::~StringsReader() = default;

int DimeDateTransformation::StringsReader::rewind() {
  if (input == nullptr || input->rewind() < 0) return -1;
  trafo->numStrings = 0;
  trafo->trafoStrings.clear();
  inLine = false;
  return 0;
}

int DimeDateTransformation::StringsReader::get_line(const char** string, Large* info,
                                                    VInt* line_num) {
  if (input == nullptr) return 0;
  for (;;) {
    while (inLine) {
      if (nextPhrase > phrases.size()) {
        // The line's last phrase was handed out.
        inLine = false;
        ++trafo->numStrings;
        break;
      }
      size_t bar = phrases.find('|', nextPhrase);
      if (bar == std::string::npos) bar = phrases.size();
      if (bar < phrases.size()) phrases[bar] = 0;
      const size_t start = nextPhrase;
      nextPhrase = bar + 1;
      if (bar == start) continue;  // an empty phrase
      *string = phrases.c_str() + start;
      *info = (Large)trafo->numStrings + 1;
      *line_num = trafo->numStrings + 1;
      return 1;
    }
    const char* line = nullptr;
    if (input->read_line(&line, nullptr) < 0) return 0;
    const char* tab = strchr(line, '\t');
    if (tab == nullptr) continue;
    trafo->add_expression(tab + 1);
    phrases.assign(line, (size_t)(tab - line));
    nextPhrase = 0;
    inLine = true;
  }
}

void DimeDateTransformation::add_expression(const char* expr) {
  if ((size_t)numStrings < trafoStrings.size())
    trafoStrings[numStrings] = memAt.attach(expr);
  else
    trafoStrings.push_back(memAt.attach(expr));
}

// ---------------------------------------------------------------- object

DimeDateTransformation::DimeDateTransformation(const TeraMap* map, const char* file_name)
    : stringScanner(map, nullptr) {
  if (file_name != nullptr) trafoFile = memAt.attach(file_name);
  if (map != nullptr) mapConfig.copy(map);
}

DimeDateTransformation::~DimeDateTransformation() = default;

int DimeDateTransformation::make(ZodReporter* rep) {
  numStrings = 0;
  trafoStrings.clear();
  StringsReader reader(this, trafoFile);
  if (!reader.is_open())
    return zod_error(kFile, __LINE__, "StringsReader(trafoFile) opens the dates file", -1, 0, -1);
  int rc = stringScanner.make(&reader, &mapConfig, 100, 0, rep, nullptr, nullptr);
  if (rc < 0)
    return zod_error(kFile, __LINE__, "stringScanner.make(&reader, &mapConfig, 100, 0, rep, 0, 0)",
                     rc, 0, -1);
  trafoStrings.resize((size_t)numStrings);
  return 0;
}

// ---------------------------------------------------------------- reference time

int DimeDateTransformation::set_reference_date(int day, int month, int year) {
  if (month < INT_MIN + 1 || year < INT_MIN + 1900) return -1;
  struct tm date = {};
  date.tm_mday = day;
  date.tm_mon = month - 1;
  date.tm_year = year - 1900;
  date.tm_isdst = 0;
  errno = 0;
  time_t t = mktime(&date);
  // -1 is also 23:59:59 on 31 December 1969; mktime says which by errno.
  if (t == (time_t)-1 && errno != 0) return -1;
  externalReference.store(t, std::memory_order_relaxed);
  return 0;
}

time_t DimeDateTransformation::reference_time() {
  time_t t = externalReference.load(std::memory_order_relaxed);
  return t > 0 ? t : time(nullptr);
}

int DimeDateMethod::set_ref_date(const char* text, ZodReporter* rep) {
  if (text == nullptr || text[0] == 0) {
    DimeDateTransformation::externalReference.store(0, std::memory_order_relaxed);
    return 0;
  }
  int day = 0, month = -1, year = 0;
  int value = read_time(text, SIMPLE, nullptr, &day, &month, &year, rep);
  // A bad text keeps the reference a face set before.
  if (value <= 0)
    return zod_error("dime_date_trafo", __LINE__, "read_time(text, SIMPLE, 0, ...) reads a date",
                     -1, 0, -1);
  // A year or a month date decomposes to its first day.
  decompose(value, &year, &month, &day);
  if (DimeDateTransformation::set_reference_date(day, month, year) < 0)
    return zod_error("dime_date_trafo", __LINE__, "set_reference_date(day, month, year)", -1, 0,
                     -1);
  return 0;
}

// ---------------------------------------------------------------- recall

int DimeDateTransformation::scan(TeraResult* result) const {
  if (stringScanner.recall(result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraEval::TRANSPOSE,
                           3, 0, nullptr, 50) < 0)
    return zod_error(kFile, __LINE__,
                     "stringScanner.recall(result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, "
                     "TeraEval::TRANSPOSE, 3, 0, nullptr)",
                     -1, 0, -1);
  return 0;
}

int DimeDateTransformation::detect(TeraScanGraph* graph) const {
  if (stringScanner.scan(graph, TeraEval::REDUNDANT, 0, 3, 50, nullptr, nullptr) < 0)
    return zod_error(kFile, __LINE__, "stringScanner.scan(graph, TeraEval::REDUNDANT, 0, 3)", -1, 0,
                     -1);
  return 0;
}

const char* DimeDateTransformation::get_trafo_string(const TeraCand* cand) const {
  if (cand == nullptr) return nullptr;
  const Large* ids = nullptr;
  if (cand->get(&ids) < 1 || ids == nullptr) return nullptr;
  const Large n = ids[0];
  if (n < 1 || n > (Large)numStrings || n > trafoStrings.size()) return nullptr;
  return trafoStrings[n - 1];
}

int DimeDateTransformation::read_time(const TeraCand* cand, time_t* start, time_t* end) const {
  const char* trafo_string = get_trafo_string(cand);
  if (trafo_string == nullptr) return 0;
  if (parse_token(trafo_string, start) < 0)
    return zod_error(kFile, __LINE__, "parse_token(trafo_string, from)", -1, 0, -1);
  const char* range = strchr(trafo_string, ';');
  if (range == nullptr) return 1;
  if (parse_token(range + 1, end) < 0)
    return zod_error(kFile, __LINE__, "parse_token(trafo_string + range, to)", -1, 0, -1);
  return 2;
}

// ---------------------------------------------------------------- expressions

int DimeDateTransformation::parse_date(const char* text, time_t* time_out) {
  const char* stop = strchr(text, ';');
  const char* end = stop ? stop : text + strlen(text);
  long parts[3];
  const char* p = text;
  for (int i = 0; i < 3; ++i) {
    const char* dash = p;
    // A leading sign belongs to the number, not to the separator.
    if (dash < end && (*dash == '-' || *dash == '+')) ++dash;
    while (dash < end && *dash != '-') ++dash;
    if ((i < 2) != (dash < end)) return -1;
    if (!read_number(p, dash, &parts[i])) return -1;
    p = dash + 1;
  }
  if (parts[0] < INT_MIN + 1900 || parts[1] < INT_MIN + 1) return -1;
  struct tm date = {};
  date.tm_year = (int)parts[0] - 1900;
  date.tm_mon = (int)parts[1] - 1;
  date.tm_mday = (int)parts[2];
  date.tm_isdst = -1;
  errno = 0;
  time_t t = mktime(&date);
  if (t == (time_t)-1 && errno != 0) return -1;
  *time_out = t;
  return 1;
}

int DimeDateTransformation::parse_token(const char* text, time_t* time_out) {
  if (text == nullptr) return -1;
  const char* stop = strchr(text, ';');
  const char* end = stop ? stop : text + strlen(text);
  const char* open = static_cast<const char*>(memchr(text, '<', (size_t)(end - text)));
  if (open == nullptr) return parse_date(text, time_out);
  const time_t base = reference_time();
  const char* close = static_cast<const char*>(memchr(open, '>', (size_t)(end - open)));
  if (close == nullptr) return -1;
  const char* word = open + 1;
  const char* w_end = word;
  while (w_end < close && *w_end != '-' && *w_end != '+' && *w_end != '=') ++w_end;
  long offset = 0;
  int target_month = 0, target_day = 0;
  bool has_target = false;
  if (w_end < close && *w_end == '=') {
    const char* t = w_end + 1;
    const char* dash = static_cast<const char*>(memchr(t, '-', (size_t)(close - t)));
    long m = 0, d = 0;
    if (dash != nullptr) {
      if (!read_number(t, dash, &m) || !read_number(dash + 1, close, &d)) return -1;
      if (m < 1 || m > 12) return -1;
    } else if (!read_number(t, close, &d)) {
      return -1;
    }
    if (d < 1 || d > 31) return -1;
    target_month = (int)m;
    target_day = (int)d;
    has_target = true;
  } else if (w_end < close) {
    // The sign is part of the number.
    if (!read_number(w_end, close, &offset)) return -1;
  }
  const size_t wlen = (size_t)(w_end - word);
  auto is = [word, wlen](const char* name) {
    return strlen(name) == wlen && memcmp(word, name, wlen) == 0;
  };
  time_t t = base;
  if (is("DAY")) {
    if (!add_units(base, offset, kDay, &t)) return -1;
  } else if (is("WEEK")) {
    if (!add_units(base, offset, kWeek, &t)) return -1;
  } else if (is("MONTH")) {
    t = include_month_offset(offset, base);
    if (t == (time_t)-1) return -1;
  } else if (is("YEAR")) {
    t = include_month_offset(offset * 12, base);
    if (t == (time_t)-1) return -1;
  } else if (is("NEXT")) {
    if (!has_target) return -1;
    t = next_matching(base, target_month, target_day);
    if (t == (time_t)-1) return -1;
  } else {
    int target = ANY;
    for (const auto& w : kWeekdays)
      if (is(w.word)) target = w.day;
    if (target == ANY) return -1;
    struct tm now;
    if (!local_time(base, &now)) return -1;
    t = base + (time_t)((target - now.tm_wday + 7) % 7) * kDay;
  }
  *time_out = t;
  return 1;
}

bool DimeDateTransformation::is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DimeDateTransformation::num_days_of_month(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 0 || month > 11) return 0;
  return month == 1 && is_leap_year(year) ? 29 : kDays[month];
}

time_t DimeDateTransformation::include_month_offset(long months, time_t t) {
  struct tm date;
  if (!local_time(t, &date)) return -1;
  long long total = (long long)date.tm_year * 12 + date.tm_mon + months;
  long long year = total / 12;
  long long month = total % 12;
  if (month < 0) {
    month += 12;
    --year;
  }
  if (year > INT_MAX - 1900 || year < INT_MIN) return -1;
  date.tm_year = (int)year;
  date.tm_mon = (int)month;
  const int days = num_days_of_month((int)month, (int)year + 1900);
  if (date.tm_mday > days) date.tm_mday = days;
  date.tm_isdst = -1;
  errno = 0;
  time_t r = mktime(&date);
  if (r == (time_t)-1 && errno != 0) return -1;
  return r;
}

bool DimeDateTransformation::check_strftime(const char* format) {
  static const bool* const allowed = [] {
    static bool table[256] = {};
    for (const char* c = "%ABCDFGHIMRSTUVWXYZabcdeghjmnprtuwxyz"; *c; ++c)
      table[(unsigned char)*c] = true;
    return table;
  }();
  if (format == nullptr) return true;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (!allowed[(unsigned char)p[1]]) return false;
    ++p;
  }
  return true;
}

// ---------------------------------------------------------------- storage

int DimeDateTransformation::save(ZodFile* file) const {
  try {
    if (mapConfig.save(file) < 0)
      return zod_error(kFile, __LINE__, "mapConfig.save(file)", -1, 0, -1);
    if (stringScanner.save(file) < 0)
      return zod_error(kFile, __LINE__, "stringScanner.save(file)", -1, 0, -1);
    file->put_int(numStrings);
    for (int i = 0; i < numStrings; ++i) file->put_string(trafoStrings[i]);
    if (mapConfig.save(file) < 0)
      return zod_error(kFile, __LINE__, "mapConfig.save(file)", -1, 0, -1);
  } catch (const ZodException&) {
    return zod_error(kFile, __LINE__, "file->write(...)", -1, 0, -1);
  }
  return 0;
}

int DimeDateTransformation::read(ZodFile* file) {
  numStrings = 0;
  trafoStrings.clear();
  try {
    if (mapConfig.read(file) < 0)
      return zod_error(kFile, __LINE__, "mapConfig.read(file)", -1, 0, -1);
    if (stringScanner.read(file) < 0)
      return zod_error(kFile, __LINE__, "stringScanner.read(file)", -1, 0, -1);
    int num = file->get_int();
    // Every expression takes at least its 4-byte length.
    const Huge size = file->get_size(), pos = file->get_pos();
    if (file->has_failed() || num < 0 || pos > size || (Huge)num > (size - pos) / 4)
      return zod_error(kFile, __LINE__, "numStrings = file->get_int()", -1, 0, -1);
    trafoStrings.reserve((size_t)num);
    for (int i = 0; i < num; ++i) {
      char* text = file->get_string(&memAt);
      if (file->has_failed()) return zod_error(kFile, __LINE__, "file->get_string()", -1, 0, -1);
      trafoStrings.push_back(text != nullptr ? text : memAt.attach(""));
    }
    numStrings = num;
    if (mapConfig.read(file) < 0)
      return zod_error(kFile, __LINE__, "mapConfig.read(file)", -1, 0, -1);
  } catch (const ZodException&) {
    numStrings = 0;
    trafoStrings.clear();
    return zod_error(kFile, __LINE__, "file->read(...)", -1, 0, -1);
  }
  return 0;
}
