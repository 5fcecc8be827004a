// Date values of the DATE method: packing, reading in the seventeen
// formats, printing, the month index and the loose reader of free queries.
#include "kernel/dime/dime_date.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_word.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_str_util.h"

namespace {

const char* const kFile = "dime_date";

// Sizes of the reader's buffers; the conversions below are bounded by them.
constexpr int kWordBuffer = 256;
constexpr int kSuffixBuffer = 32;
#define DIME_DATE_WORD "%255s"
#define DIME_DATE_SUFFIX "%31s"

// The largest year whose every slot stays below the precision bits.
constexpr int kMaxYear = (DimeDateMethod::DATE_NO_DAY - 366) / 366;

bool is_full_name_format(DimeDateMethod::DateFormat f) {
  return f == DimeDateMethod::LONG_EUR || f == DimeDateMethod::LONG_US ||
         f == DimeDateMethod::LONG_EUR_0 || f == DimeDateMethod::LONG_US_0;
}

// The month-name table a format prints with.
const char* const* month_names(DimeDateMethod::DateFormat f) {
  if (f == DimeDateMethod::SHORT_DE) return DimeDateMethod::short_month_de;
  if (f == DimeDateMethod::LONG_DE) return DimeDateMethod::long_month_de;
  return is_full_name_format(f) ? DimeDateMethod::long_month : DimeDateMethod::short_month;
}

const char* ordinal_suffix(int day) {
  if (day >= 11 && day <= 13) return "th";
  int d = day % 10;
  return DimeDateMethod::long_ending[d < 0 ? -d : d];
}

// snprintf's count limited to what the buffer kept.
int kept(int n) {
  if (n < 0) return 0;
  return n < DimeDateMethod::PRINT_BUFFER ? n : DimeDateMethod::PRINT_BUFFER - 1;
}

// The leading decimal number of a text, clamped to int (0 for none).
int leading_number(const char* text) {
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return (int)v;
}

// The month stored as the first record id of a candidate; 0 for none.
int cand_month(const TeraCand* cand) {
  const Large* ids = nullptr;
  int n = cand->get(&ids);
  if (n < 1 || ids == nullptr || ids[0] < 1 || ids[0] > 12) return 0;
  return (int)ids[0];
}

// Recalls `word` in the month index as the reader's last step: the month of
// the last candidate visited, 0 for none, -1 on failure.
int recall_month(const TeraEdit* finder, const char* word, ZodReporter* rep) {
  TeraResult month_result(word, 190, 1, 0, nullptr);
  month_result.set_biggest_group(10);
  if (finder->recall(&month_result, TeraEval::SEQ, TeraEval::MEAN, 0, 0,
                     TeraEval::NO_GLOB | TeraEval::TRANSPOSE, 100, rep) < 0)
    return zod_error(kFile, __LINE__,
                     "monthFinder.recall(&month_result, TeraEval::SEQ, TeraEval::MEAN, 0, 0, "
                     "TeraEval::NO_GLOB | TeraEval::TRANSPOSE, 100, rep)",
                     -1, 0, -1);
  int month = 0;
  for (TeraCandGroup* g = month_result.candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      int m = cand_month(c);
      if (m > 0) month = m;
    }
  return month;
}

// The loose reader's two dates: as read, and with day and month exchanged.
void build_dates(int day, int month, int year, int* dates) {
  bool year_ok = year < 100 || year > 1899;
  dates[0] = (unsigned)month < 13 && (unsigned)day < 32 && year_ok
                 ? DimeDateMethod::make_time(day, month, year)
                 : 0;
  dates[1] = (unsigned)day < 13 && (unsigned)month < 32 && year_ok
                 ? DimeDateMethod::make_time(month, day, year)
                 : 0;
}

bool is_day(int day) { return day >= 1 && day <= 31; }

}  // namespace

// ---------------------------------------------------------------- tables

const char* const DimeDateMethod::date_format_names[NUM_DATE_MODES] = {
    "SIMPLE",         "SHORT_EUR",     "SHORT_US",    "LONG_EUR",   "LONG_US",    "OFFICIAL_EUR",
    "OFFICIAL_US",    "SIMPLE_0",      "SHORT_EUR_0", "SHORT_US_0", "LONG_EUR_0", "LONG_US_0",
    "OFFICIAL_EUR_0", "OFFICIAL_US_0", "SHORT_DE",    "LONG_DE",    "OFFICIAL_DE"};

const int DimeDateMethod::month_offset[13] = {0,   31,  60,  91,  121, 152, 182,
                                              213, 244, 274, 305, 335, 366};

const char* const DimeDateMethod::short_month[13] = {
    "---", "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const DimeDateMethod::long_month[13] = {
    "---",  "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};
const char* const DimeDateMethod::short_month_de[13] = {
    "---", "JAN", "FEB", "MAR", "APR", "MAI", "JUN", "JUL", "AUG", "SEP", "OKT", "NOV", "DEZ"};
const char* const DimeDateMethod::long_month_de[13] = {
    "---",  "Januar", "Februar",   "Marz",    "April",    "Mai",     "Juni",
    "Juli", "August", "September", "Oktober", "November", "Dezember"};
const char* const DimeDateMethod::long_ending[10] = {"th", "st", "nd", "rd", "th",
                                                     "th", "th", "th", "th", "th"};

const char DimeDateMethod::all_months[] =
    "1\tJANUAR\n1\tJANUARY\n1\tJAN\n2\tFEBRUAR\n2\tFEBRUARY\n2\tFEB\n3\tMARCH\n3\tMAR\n"
    "3\tMARZ\n4\tAPRIL\n4\tAPR\n5\tMAY\n5\tMAI\n6\tJUNE\n6\tJUN\n6\tJUNI\n7\tJULY\n7\tJUL\n"
    "7\tJULI\n8\tAUGUST\n8\tAUG\n9\tSEPTEMBER\n9\tSEP\n10\tOCTOBER\n10\tOCT\n10\tOKTOBER\n"
    "10\tOKT\n11\tNOVEMBER\n11\tNOV\n12\tDECEMBER\n12\tDEC\n12\tDEZEMBER\n12\tDEZ\n";

// ---------------------------------------------------------------- values

int DimeDateMethod::make_time(int day, int month, int year) {
  if (year < 30)
    year += 2000;
  else if (year < 100)
    year += 1900;
  // A slot reaching into the precision bits would read as another date.
  if (year < 0 || year > kMaxYear) return 0;
  const int base = year * 366;
  if (month < 1) return base | DATE_NO_MONTH;
  if (month > 12) return 0;
  if (day <= 0) return (base + month_offset[month - 1]) | DATE_NO_DAY;
  if (day > 31) return 0;
  return base + month_offset[month - 1] + day - 1;
}

void DimeDateMethod::decompose(int value, int* year, int* month, int* day) {
  int v = value & DATE_VALUE_MASK;
  int y = v / 366;
  int rest = v % 366;
  if (rest < 0) {
    rest += 366;
    --y;
  }
  int m = 1;
  while (m < 12 && rest >= month_offset[m]) ++m;
  if (year) *year = y;
  if (month) *month = m;
  if (day) *day = rest - month_offset[m - 1] + 1;
}

int DimeDateMethod::print_date(int day, int month, int year, char* buffer, DateFormat format) {
  const int size = PRINT_BUFFER;
  if (month < 0 || month > 12 || (unsigned)format >= (unsigned)NUM_DATE_MODES)
    return kept(snprintf(buffer, size, "---"));
  if (month == 0) return kept(snprintf(buffer, size, "%d", year));
  const char* name = month_names(format)[month];
  if (day == 0) {
    switch (format) {
      case SIMPLE: return kept(snprintf(buffer, size, "%d-%d", year, month));
      case SIMPLE_0: return kept(snprintf(buffer, size, "%d-%02d", year, month));
      case OFFICIAL_EUR:
      case OFFICIAL_DE: return kept(snprintf(buffer, size, "%d.%d", month, year));
      case OFFICIAL_US: return kept(snprintf(buffer, size, "%d/%d", month, year));
      case OFFICIAL_EUR_0: return kept(snprintf(buffer, size, "%02d.%d", month, year));
      case OFFICIAL_US_0: return kept(snprintf(buffer, size, "%02d/%d", month, year));
      default: return kept(snprintf(buffer, size, "%s %d", name, year));
    }
  }
  switch (format) {
    case SIMPLE: return kept(snprintf(buffer, size, "%d-%d-%d", year, month, day));
    case SHORT_EUR:
    case SHORT_DE: return kept(snprintf(buffer, size, "%d %s %d", day, name, year));
    case SHORT_US: return kept(snprintf(buffer, size, "%s %d %d", name, day, year));
    case LONG_EUR:
    case LONG_DE: return kept(snprintf(buffer, size, "%d. %s %d", day, name, year));
    case LONG_US:
      return kept(snprintf(buffer, size, "%s %d%s %d", name, day, ordinal_suffix(day), year));
    case OFFICIAL_EUR:
    case OFFICIAL_DE: return kept(snprintf(buffer, size, "%d.%d.%d", day, month, year));
    case OFFICIAL_US: return kept(snprintf(buffer, size, "%d/%d/%d", month, day, year));
    case SIMPLE_0: return kept(snprintf(buffer, size, "%d-%02d-%02d", year, month, day));
    case SHORT_EUR_0: return kept(snprintf(buffer, size, "%02d %s %d", day, name, year));
    case SHORT_US_0: return kept(snprintf(buffer, size, "%s %02d %d", name, day, year));
    case LONG_EUR_0: return kept(snprintf(buffer, size, "%02d. %s %d", day, name, year));
    case LONG_US_0:
      return kept(snprintf(buffer, size, "%s %02d%s %d", name, day, ordinal_suffix(day), year));
    case OFFICIAL_EUR_0: return kept(snprintf(buffer, size, "%02d.%02d.%d", day, month, year));
    case OFFICIAL_US_0: return kept(snprintf(buffer, size, "%02d/%02d/%d", month, day, year));
  }
  return kept(snprintf(buffer, size, "---"));
}

int DimeDateMethod::print_time(int value, char* buffer, DateFormat format) {
  if ((value & DATE_VALUE_MASK) == 0) return kept(snprintf(buffer, PRINT_BUFFER, "---"));
  int year = 0, month = 0, day = 0;
  decompose(value, &year, &month, &day);
  if (value & DATE_NO_MONTH) return print_date(0, 0, year, buffer, format);
  if (value & DATE_NO_DAY) return print_date(0, month, year, buffer, format);
  return print_date(day, month, year, buffer, format);
}

// ---------------------------------------------------------------- reading

int DimeDateMethod::get_month(const char* word) {
  static const struct {
    const char* word;
    int month;
  } kWords[] = {
      {"APR", 4},      {"Apr", 4},       {"April", 4},     {"AUG", 8},       {"Aug", 8},
      {"August", 8},   {"DEC", 12},      {"Dec", 12},      {"December", 12}, {"DEZ", 12},
      {"Dez", 12},     {"Dezember", 12}, {"FEB", 2},       {"Feb", 2},       {"Februar", 2},
      {"February", 2}, {"JAN", 1},       {"Jan", 1},       {"Januar", 1},    {"January", 1},
      {"JUN", 6},      {"Jun", 6},       {"June", 6},      {"Juni", 6},      {"JUL", 7},
      {"Jul", 7},      {"July", 7},      {"Juli", 7},      {"MAR", 3},       {"Mar", 3},
      {"March", 3},    {"Maerz", 3},     {"MAY", 5},       {"May", 5},       {"Mai", 5},
      {"MAI", 5},      {"NOV", 11},      {"Nov", 11},      {"November", 11}, {"OCT", 10},
      {"OKT", 10},     {"Oct", 10},      {"Okt", 10},      {"October", 10},  {"Oktober", 10},
      {"SEP", 9},      {"Sep", 9},       {"September", 9},
  };
  if (word == nullptr) return 0;
  for (const auto& w : kWords)
    if (strcmp(word, w.word) == 0) return w.month;
  return 0;
}

int DimeDateMethod::read_time(const char* text, DateFormat format, const TeraEdit* month_finder,
                              int* day, int* month, int* year, ZodReporter* rep) {
  if (text == nullptr) return 0;
  // A short text is a year.
  if (strlen(text) <= 4) {
    *year = leading_number(text);
    if (*year == 0) return 0;
    *day = 0;
    *month = 0;
    return make_time(0, 0, *year);
  }
  // Year-month-day with hyphens reads in every format.
  int num = sscanf(text, "%d-%d-%d", year, month, day);
  if (num == 3) return make_time(*day, *month, *year);

  char word[kWordBuffer] = "";
  char suffix[kSuffixBuffer] = "";
  int got = 0;
  bool full = false;
  if (format == SHORT_DE || format == LONG_DE || format == OFFICIAL_DE ||
      (unsigned)format >= (unsigned)NUM_DATE_MODES) {
    // The German formats read nothing more.
    if (num != 2) {
      *day = *month = *year = -1;
      return 0;
    }
    *day = 0;
    return make_time(0, *month, *year);
  }
  // The format's own pattern.
  switch (format) {
    case SIMPLE:
    case SIMPLE_0: got = sscanf(text, "%d-%d-%d", year, month, day); break;
    case SHORT_EUR:
    case SHORT_EUR_0: got = sscanf(text, "%d " DIME_DATE_WORD " %d", day, word, year); break;
    case SHORT_US:
    case SHORT_US_0: got = sscanf(text, DIME_DATE_WORD " %d %d", word, day, year); break;
    case LONG_EUR:
    case LONG_EUR_0: got = sscanf(text, "%d. " DIME_DATE_WORD " %d", day, word, year); break;
    case LONG_US:
    case LONG_US_0: {
      got = sscanf(text, DIME_DATE_WORD " %d" DIME_DATE_SUFFIX " %d", word, day, suffix, year);
      if (got == 4) {
        full = true;
      } else if (got == 3) {
        // No ordinal suffix: the year was taken as the suffix.
        if (sscanf(suffix, "%d", year) == 1) full = true;
      }
      got = full ? 3 : 0;
      break;
    }
    case OFFICIAL_EUR:
    case OFFICIAL_EUR_0: got = sscanf(text, "%d.%d.%d", day, month, year); break;
    case OFFICIAL_US:
    case OFFICIAL_US_0: got = sscanf(text, "%d/%d/%d", month, day, year); break;
    default: break;
  }
  if (got != 3) {
    // The format's month-date pattern.
    switch (format) {
      case SIMPLE:
      case SIMPLE_0: got = num; break;
      case OFFICIAL_EUR:
      case OFFICIAL_EUR_0: got = sscanf(text, "%d.%d", month, year); break;
      case OFFICIAL_US:
      case OFFICIAL_US_0: got = sscanf(text, "%d/%d", month, year); break;
      default: got = sscanf(text, DIME_DATE_WORD " %d", word, year); break;
    }
    *day = 0;
    // Neither pattern: no date.
    if (got != 2) {
      *day = *month = *year = -1;
      return 0;
    }
  }
  // The month as a number or a fixed word.
  if (*month != -1) return make_time(*day, *month, *year);
  int m = get_month(word);
  if (m > 0) {
    *month = m;
    return make_time(*day, m, *year);
  }
  // Any other word through the month index.
  if (month_finder != nullptr) {
    m = recall_month(month_finder, word, rep);
    if (m < 0) return -1;
  }
  if (m > 0) {
    *month = m;
    return make_time(*day, m, *year);
  }
  *month = 0;
  *day = 0;
  return make_time(0, 0, *year);
}

int DimeDateMethod::scan_time(const char* text, DateFormat format, const TeraEdit* month_finder,
                              ZodReporter* rep) {
  if (text == nullptr || text[0] == 0) return 0;
  int day = 0, month = -1, year = 0;
  return read_time(text, format, month_finder, &day, &month, &year, rep);
}

const char* DimeDateMethod::normalize(const char* text, DateFormat format,
                                      const TeraEdit* month_finder, ZodAttach* at,
                                      ZodReporter* rep) {
  int value = scan_time(text, format, month_finder, rep);
  if (value < 0) return at->attach("");
  char buffer[PRINT_BUFFER];
  print_time(value, buffer, format);
  return at->attach(buffer);
}

int DimeDateMethod::find_date_format(const char* name) {
  if (name == nullptr) return SIMPLE;
  for (int i = 0; i < NUM_DATE_MODES; ++i)
    if (strcmp(name, date_format_names[i]) == 0) return i;
  return -1;
}

DimeDateMethod::DateFormat DimeDateMethod::get_date_format(const char* name) {
  int f = find_date_format(name);
  return f < 0 ? SIMPLE : (DateFormat)f;
}

const char* DimeDateMethod::get_altstring_query(const char* text, DateFormat format,
                                                const TeraEdit* month_finder, ZodAttach* at,
                                                ZodReporter* rep) {
  if (text == nullptr || strlen(text) <= 4) return nullptr;
  int day = 0, mon = -1, year = 0;
  int rc = read_time(text, format, month_finder, &day, &mon, &year, rep);
  if (rc < 0) {
    zod_error(kFile, __LINE__, "read_time(query, mode, finder, &day, &mon, &year, rep)", rc, 0, -1);
    return nullptr;
  }
  // Only parts of a real date make an exchanged text: a text that is no
  // date has nothing to exchange, and unchecked parts would not fit.
  if (rc == 0 || day < 0 || day > 31 || mon < 0 || mon > 12 || year < 0 || year > 9999)
    return nullptr;
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", mon, day, year);
  return at->attach(buffer);
}

// ---------------------------------------------------------------- month index

int DimeDateMethod::build_month_finder(TeraEdit* finder, ZodReporter* rep) {
  std::unique_ptr<TeraMap> map;
  try {
    TeraMapConfig config("iso8859-1");
    config.set_tokens(nullptr);
    config.map_upper();
    map.reset(config.compile());
  } catch (const ZodException&) {
    return zod_error(kFile, __LINE__, "TeraMapConfig(\"iso8859-1\")", -1, 0, -1);
  }
  if (map == nullptr) return zod_error(kFile, __LINE__, "config.compile()", -1, 0, -1);
  // The line reader splits its buffer in place.
  std::unique_ptr<char[]> text(new char[sizeof all_months]);
  memcpy(text.get(), all_months, sizeof all_months);
  ZodBufferInput input(text.get(), true);
  TeraStandardReader reader(&input, 10);
  if (finder->make(&reader, map.get(), 0, 0, 0, 0, rep, nullptr) < 0)
    return zod_error(kFile, __LINE__, "monthFinder.make(&reader, map, 0, 0, 0, 0, rep, 0)", -1, 0,
                     -1);
  return 0;
}

int DimeDateMethod::scan_month_name(const char* word, ZodReporter* rep) const {
  TeraResult month_result(word, 255, 1, 0, nullptr);
  if (monthFinder.recall(&month_result, TeraEval::EXACT, TeraEval::MAXIMUM, 0, 0, TeraEval::NO_GLOB,
                         100, rep) < 0)
    return zod_error(kFile, __LINE__,
                     "monthFinder.recall(&month_result, TeraEval::EXACT, TeraEval::MAXIMUM, 0, 0, "
                     "TeraEval::NO_GLOB, 100, rep)",
                     -1, 0, -1);
  month_result.high_first();
  TeraCandGroup* group = month_result.candGroups;
  if (group == nullptr || group->candList == nullptr) return 0;
  return cand_month(group->candList);
}

// ---------------------------------------------------------------- loose reading

int DimeDateMethod::approx_times(const char* query, int* dates, ZodReporter* rep) const {
  if (query == nullptr || query[0] == 0) return -1;
  dates[0] = dates[1] = 0;
  int day = -1, month = -1, year = -1;
  int value = read_time(query, dateFormat, &monthFinder, &day, &month, &year, rep);
  if (value < 0) return -1;
  if (strlen(query) <= 4 && value == 0) return 0;
  if (year >= 0) {
    dates[0] = value;
    dates[1] = make_time(month, day, year);
    return 1;
  }

  // The query holds no date the format reads: look for a month word.
  ZodAttach at;
  char* norm = prepareMap.normalize(query, true, &at);
  if (norm == nullptr) return 0;
  const int nlen = strtrim(norm, norm, 1, 1, 1, 0, ' ');
  TeraResult month_result(norm, 170, 2, 50, nullptr);
  month_result.set_biggest_group(10);
  if (monthFinder.recall(&month_result, TeraEval::COVER, TeraEval::LONG, 0, 0,
                         TeraEval::TRANSPOSE | TeraEval::NO_GLOB, 100, rep) < 0)
    return zod_error(kFile, __LINE__,
                     "monthFinder.recall(&month_result, TeraEval::COVER, TeraEval::LONG, 0, 0, "
                     "TeraEval::TRANSPOSE | TeraEval::NO_GLOB, 100, rep)",
                     -1, 0, -1);
  month_result.high_first();

  if (month_result.num_cands() == 0) {
    // Numbers only.
    char* words[3] = {nullptr, nullptr, nullptr};
    int n = strsplit(norm, ' ', words, 3);
    if (n == 2) {
      year = leading_number(words[1]);
      month = leading_number(words[0]);
      if (year == 0 || month == 0) return 0;
      day = 1;
    } else if (n == 3) {
      day = leading_number(words[0]);
      month = leading_number(words[1]);
      year = leading_number(words[2]);
      if (year == 0 || month == 0 || day == 0) return 0;
      if (day > 1900) std::swap(day, year);
    } else if (n == 1 && strlen(words[0]) == 4) {
      year = leading_number(words[0]);
      if (year == 0) return 0;
      day = month = 0;
    } else if (n == 1 && strlen(words[0]) == 8) {
      sscanf(words[0], "%2d%2d%4d", &day, &month, &year);
    } else {
      return 0;
    }
    build_dates(day, month, year, dates);
    return 1;
  }

  // A month word: find where the longest candidate stands in the query.
  int p = 0, q = 0;
  size_t longest = 0;
  for (TeraCandGroup* g = month_result.candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      month = cand_month(c);
      const char* text = TeraCand::shown(c->get_string());
      if (strlen(text) <= longest) continue;
      longest = strlen(text);
      TeraWord word(text, &monthFinder.mapConfig, true);
      TeraWordResult where;
      if (word.localize(norm, TeraWord::DELETE_PREFIX | TeraWord::DELETE_SUFFIX | 1, &where) < 0)
        continue;
      p = where.deletePrefix < 0 ? 0 : (where.deletePrefix > nlen ? nlen : where.deletePrefix);
      q = where.deleteSuffix < p ? p : (where.deleteSuffix > nlen ? nlen : where.deleteSuffix);
      while (p > 0 && !isdigit((unsigned char)norm[p - 1])) --p;
      // Bounded by the query too: the candidate may be longer than it.
      const int tlen = word.length();
      while (q < tlen && q < nlen && !isdigit((unsigned char)norm[q])) ++q;
    }

  day = -1;
  if (p > 0) {
    day = leading_number(norm);
    if (!is_day(day) || q >= nlen) return 0;
    year = leading_number(norm + q);
  } else {
    if (q >= nlen) return 0;
    char* rest = norm + q;
    char* words[2] = {nullptr, nullptr};
    const size_t rest_len = (size_t)strtrim(rest, rest, 1, 0, 1, 0, ' ');
    int n = strsplit(rest, ' ', words, 2);
    if (n == 2) {
      day = leading_number(words[0]);
      if (!is_day(day)) return 0;
      year = leading_number(words[1]);
    } else if (rest_len > 4) {
      year = leading_number(rest + rest_len - 4);
      rest[rest_len - 4] = 0;
      day = leading_number(rest);
      if (!is_day(day)) return 0;
    } else {
      year = leading_number(rest);
    }
  }
  if (year == 0) return 0;
  build_dates(day, month, year, dates);
  return 1;
}
