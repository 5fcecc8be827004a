#include "kernel/dime/dime_date_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

namespace {

const char kFile[] = "dime_date_scan";

// Words a query may split into before it counts as too many.
constexpr int kMaxWords = 4;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_digit_or_wild(char c) { return is_digit(c) || c == '?'; }

// Trims blanks at both ends in place.
char* trim(char* part) {
  while (*part == ' ') ++part;
  size_t len = strlen(part);
  while (len > 0 && part[len - 1] == ' ') part[--len] = 0;
  return part;
}

}  // namespace

// ---------------------------------------------------------------- year patterns

YearWildcardResolver::YearWildcardResolver(const char* pattern) {
  const size_t len = pattern != nullptr ? strlen(pattern) : 0;
  numDigits = len > 4 ? 0 : static_cast<int>(len);
  for (int i = 0; i < numDigits; ++i) {
    wild[i] = pattern[i] == '?';
    digits[i] = wild[i] ? 0 : pattern[i] - '0';
    if (wild[i]) numYears *= 10;
  }
  if (numDigits == 0) numYears = 0;
}

int YearWildcardResolver::next() {
  if (position >= numYears) return -1;
  // The wildcard digits count up like an odometer, the last one fastest.
  int rest = position++;
  int year = 0;
  int place = numYears;
  for (int i = 0; i < numDigits; ++i) {
    int digit = digits[i];
    if (wild[i]) {
      place /= 10;
      digit = rest / place;
      rest %= place;
    }
    year = year * 10 + digit;
  }
  return year;
}

// ---------------------------------------------------------------- scanner

DimeDateMethod::WildcardScanner::WildcardScanner(const char* query, DimeDateMethod* method,
                                                 ZodReporter* rep)
    : zodRep(rep),
      dateMethod(method),
      queryString(memAt.attach(query != nullptr ? query : "")),
      availDays(&bufferMem[0]),
      availMonths(&bufferMem[1]),
      availYears(&bufferMem[2]) {}

int* DimeDateMethod::WildcardScanner::new_list(int n) {
  return static_cast<int*>(memAt.alloc(sizeof(int) * static_cast<size_t>(std::max(n, 1))));
}

int DimeDateMethod::WildcardScanner::exact_wildcard(TeraResult* result) {
  ZodTimeSection section("EXACT_WILDCARD");
  if (split_date() < 0) return dime_fail(kFile, __LINE__, "split_date()");
  if ((numDays = get_available_days()) < 0)
    return dime_fail(kFile, __LINE__, "numDays = get_available_days()");
  if ((numMonths = get_available_months()) < 0)
    return dime_fail(kFile, __LINE__, "numMonths = get_available_months()");
  if ((numYears = get_available_years()) < 0)
    return dime_fail(kFile, __LINE__, "numYears = get_available_years()");
  return scan_dates(result) < 0 ? -1 : 0;
}

char DimeDateMethod::WildcardScanner::get_sep_char() const {
  switch (dateMethod->dateFormat) {
    case SIMPLE:
    case SIMPLE_0:
      return '-';
    case OFFICIAL_EUR:
    case OFFICIAL_EUR_0:
      return '.';
    case OFFICIAL_US:
    case OFFICIAL_US_0:
      return '/';
    default:
      return ' ';
  }
}

int DimeDateMethod::WildcardScanner::advanced_split(char** words, int num, int max) {
  char* found[kMaxWords + 1];
  int n = 0;
  for (int w = 0; w < num; ++w) {
    char* p = words[w];
    while (*p != 0) {
      while (*p == ' ') ++p;
      if (*p == 0) break;
      if (n == max) return max + 1;
      found[n++] = p;
      while (*p != 0 && *p != ' ') ++p;
      if (*p != 0) *p++ = 0;
    }
  }
  std::copy(found, found + n, words);
  return n;
}

int DimeDateMethod::WildcardScanner::split_date() {
  const char sep = get_sep_char();
  char* words[kMaxWords + 1];
  int n = 0;
  if (sep == ' ') {
    words[0] = queryString;
    n = advanced_split(words, 1, kMaxWords);
  } else {
    n = strsplit(queryString, sep, words, kMaxWords);
    if (n < 3) n = advanced_split(words, n, kMaxWords);
  }
  if (n != 3) return -1;
  switch (dateMethod->dateFormat) {
    case SIMPLE:
    case SIMPLE_0:
      queryYear = words[0], queryMonth = words[1], queryDay = words[2];
      break;
    case SHORT_US:
    case LONG_US:
    case OFFICIAL_US:
    case SHORT_US_0:
    case LONG_US_0:
    case OFFICIAL_US_0:
      queryMonth = words[0], queryDay = words[1], queryYear = words[2];
      break;
    default:
      queryDay = words[0], queryMonth = words[1], queryYear = words[2];
      break;
  }
  queryDay = trim(queryDay);
  queryMonth = trim(queryMonth);
  queryYear = trim(queryYear);
  return 3;
}

// ---- validation

bool DimeDateMethod::WildcardScanner::validate_day(const char* part) {
  const size_t len = strlen(part);
  if (len == 1) return is_digit_or_wild(part[0]);
  if (len != 2) return false;
  return (part[0] == '?' || (part[0] >= '0' && part[0] <= '3')) && is_digit_or_wild(part[1]);
}

bool DimeDateMethod::WildcardScanner::validate_month(const char* part) {
  const size_t len = strlen(part);
  if (len > 2) return true;
  if (len == 1) return is_digit_or_wild(part[0]);
  if (len != 2) return false;
  return (part[0] == '?' || part[0] == '0' || part[0] == '1') && is_digit_or_wild(part[1]);
}

bool DimeDateMethod::WildcardScanner::validate_year(const char* part) {
  const size_t len = strlen(part);
  if (len < 1 || len > 4) return false;
  for (size_t i = 0; i < len; ++i)
    if (!is_digit_or_wild(part[i])) return false;
  return true;
}

// ---- days

int DimeDateMethod::WildcardScanner::get_available_days() {
  if (queryDay == nullptr || !validate_day(queryDay)) return -1;
  const char* d = queryDay;
  if (strcmp(d, "?") == 0 || strcmp(d, "??") == 0) return resolve_entire_days();
  if (d[0] == '?') return resolve_first_wildcard_day(d[1]);
  if (d[1] == '?') return resolve_second_wildcard_day(d[0]);
  return resolve_single_day();
}

int DimeDateMethod::WildcardScanner::resolve_entire_days() {
  availDays = new_list(31);
  for (int i = 0; i < 31; ++i) availDays[i] = i + 1;
  return 31;
}

int DimeDateMethod::WildcardScanner::resolve_first_wildcard_day(char digit) {
  availDays = new_list(4);
  int n = 0;
  for (int day = digit - '0'; day <= 31; day += 10)
    if (day >= 1) availDays[n++] = day;
  return n;
}

int DimeDateMethod::WildcardScanner::resolve_second_wildcard_day(char digit) {
  const int tens = digit - '0';
  if (tens > 3) return 0;
  const int first = tens == 0 ? 1 : tens * 10;
  const int last = tens == 3 ? 31 : tens * 10 + 9;
  availDays = new_list(last - first + 1);
  int n = 0;
  for (int day = first; day <= last; ++day) availDays[n++] = day;
  return n;
}

int DimeDateMethod::WildcardScanner::resolve_single_day() {
  const int day = atoi(queryDay);
  if (day < 1 || day > 31) return -1;
  availDays[0] = day;
  return 1;
}

// ---- months

int DimeDateMethod::WildcardScanner::get_available_months() {
  if (queryMonth == nullptr || !validate_month(queryMonth)) return -1;
  const char* m = queryMonth;
  if (strlen(m) > 2) return resolve_month_string();
  if (strcmp(m, "?") == 0 || strcmp(m, "??") == 0) return resolve_entire_month();
  if (m[0] == '?') return resolve_first_wildcard_month(m[1]);
  if (m[1] == '?') return resolve_second_wildcard_month(m[0]);
  return resolve_single_month();
}

int DimeDateMethod::WildcardScanner::resolve_month_string() {
  const int month = dateMethod->scan_month_name(queryMonth, zodRep);
  if (month < 0 || month > 12) return -1;
  // A word that is no month leaves the month 0: the year dates are found.
  availMonths[0] = month;
  return 1;
}

int DimeDateMethod::WildcardScanner::resolve_entire_month() {
  availMonths = new_list(12);
  for (int i = 0; i < 12; ++i) availMonths[i] = i + 1;
  return 12;
}

int DimeDateMethod::WildcardScanner::resolve_first_wildcard_month(char digit) {
  availMonths = new_list(2);
  const int d = digit - '0';
  if (d == 0) {
    availMonths[0] = 10;
    return 1;
  }
  availMonths[0] = d;
  if (d > 2) return 1;
  availMonths[1] = d + 10;
  return 2;
}

int DimeDateMethod::WildcardScanner::resolve_second_wildcard_month(char digit) {
  if (digit == '0') {
    availMonths = new_list(9);
    for (int i = 0; i < 9; ++i) availMonths[i] = i + 1;
    return 9;
  }
  if (digit != '1') return -1;
  availMonths = new_list(3);
  for (int i = 0; i < 3; ++i) availMonths[i] = 10 + i;
  return 3;
}

int DimeDateMethod::WildcardScanner::resolve_single_month() {
  const int month = atoi(queryMonth);
  if (month > 12) return -1;
  availMonths[0] = month;
  return 1;
}

// ---- years

int DimeDateMethod::WildcardScanner::expand_year(int year) {
  if (year >= 0 && year < 30) return 2000 + year;
  if (year >= 30 && year < 100) return 1900 + year;
  return year;
}

int DimeDateMethod::WildcardScanner::get_available_years() {
  if (queryYear == nullptr || !validate_year(queryYear)) return -1;
  if (strspn(queryYear, "?") == strlen(queryYear)) return resolve_entire_year();
  if (strchr(queryYear, '?') == nullptr) return resolve_single_year();
  return resolve_wildcard_year();
}

int DimeDateMethod::WildcardScanner::resolve_entire_year() {
  // Every two-digit year as make_time reads it: 1930 to 2029.
  availYears = new_list(100);
  for (int i = 0; i < 100; ++i) availYears[i] = 1930 + i;
  return 100;
}

int DimeDateMethod::WildcardScanner::resolve_single_year() {
  const int year = atoi(queryYear);
  if (year > 3000) return -1;
  availYears[0] = expand_year(year);
  return 1;
}

int DimeDateMethod::WildcardScanner::resolve_wildcard_year() {
  const size_t len = strlen(queryYear);
  char pattern[5] = {0, 0, 0, 0, 0};
  // A three-character pattern counts from year 0; shorter ones are
  // two-digit years, each read by the two-digit rule.
  if (len == 3) pattern[0] = '0';
  memcpy(pattern + (len == 3 ? 1 : 0), queryYear, len);
  YearWildcardResolver resolver(pattern);
  availYears = new_list(std::min(resolver.get_num_years(), MAX_YEARS));
  int n = 0;
  for (int year = resolver.next(); year >= 0 && n < MAX_YEARS; year = resolver.next()) {
    if (len <= 2) year = expand_year(year);
    if (year >= 100) availYears[n++] = year;
  }
  std::sort(availYears, availYears + n);
  return n;
}

// ---- lookup

int DimeDateMethod::WildcardScanner::scan_dates(TeraResult* result) {
  std::vector<int> values;
  values.reserve(static_cast<size_t>(numDays) * static_cast<size_t>(numMonths) *
                 static_cast<size_t>(numYears));
  for (int d = 0; d < numDays; ++d)
    for (int m = 0; m < numMonths; ++m)
      for (int y = 0; y < numYears; ++y) {
        const int value = make_time(availDays[d], availMonths[m], availYears[y]);
        if (value > 0) values.push_back(value);
      }
  // 31 February and 2 March share a slot; a month 0 makes every day the
  // same year date: each date is looked up once.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  if (dateMethod->exact_values(result, values.data(), static_cast<int>(values.size())) < 0)
    return dime_fail(kFile, __LINE__,
                     "dateMethod->exact_query_internal(result, availDays[d], availMonths[m], "
                     "availYears[y])");
  return static_cast<int>(values.size());
}
