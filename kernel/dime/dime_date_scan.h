// DimeDateMethod::WildcardScanner: the exact search of a DATE query with
// '?' standing for unknown digits ("1?.05.19??": 10 to 19 May of 1900 to
// 1999). The query is split into day, month and year in the order of the
// method's format; each part lists the values it allows; every date they
// combine to is looked up exactly and found at 255.
//
// Two-digit years follow `make_time`'s rule throughout: below 30 they are
// 20xx, from 30 on 19xx; a two-digit pattern lists the two-digit numbers it
// matches and maps each by that rule, so "??" stands for 1930 to 2029 and
// "?" alone does too.
//
// The work is bounded: at most 31 days, 12 months and 1,000 years combine,
// the combined dates are looked up once each (duplicates such as 31
// February and 2 March share a slot) and the extension's items are walked
// once for all of them.
//
// Ownership: made for one query, used once; everything lives in `memAt`.
// The method must outlive the scanner. Threads: one caller per scanner;
// several scanners may search one method at once.
#ifndef DIME_DATE_SCAN_H
#define DIME_DATE_SCAN_H

#include "kernel/dime/dime_date.h"
#include "kernel/zod/zod_alloc.h"

class TeraResult;
class ZodReporter;

class DimeDateMethod::WildcardScanner {
public:
  // Years a pattern may stand for; a 4-character pattern with 3 wildcards
  // reaches it.
  static constexpr int MAX_YEARS = 1000;

  ZodAttach memAt;
  int bufferMem[3] = {0, 0, 0};  // a part's single value
  ZodReporter* zodRep;
  DimeDateMethod* dateMethod;
  char* queryString;             // copy of the query, split in place
  char* queryDay = nullptr;
  char* queryMonth = nullptr;
  char* queryYear = nullptr;
  int* availDays;
  int* availMonths;
  int* availYears;
  int numDays = 0;
  int numMonths = 0;
  int numYears = 0;

  WildcardScanner(const char* query, DimeDateMethod* method, ZodReporter* rep);
  WildcardScanner(const WildcardScanner&) = delete;
  WildcardScanner& operator=(const WildcardScanner&) = delete;

  // Adds every date the query allows at 255; 0, or -1 after reporting the
  // failing step (a query that cannot be split or a part out of range).
  int exact_wildcard(TeraResult* result);

  // The steps; each answers a count (or 0) or -1.
  int split_date();
  int get_available_days();
  int get_available_months();
  int get_available_years();
  int scan_dates(TeraResult* result);

  // The separator of the method's format.
  char get_sep_char() const;
  // Splits each of `num` words at blanks (empty words dropped); the number
  // of words, at most `max` + 1 (more than `max` found).
  static int advanced_split(char** words, int num, int max);
  static bool validate_day(const char* part);
  static bool validate_month(const char* part);
  static bool validate_year(const char* part);

  // Two-digit years as `make_time` reads them; others unchanged.
  static int expand_year(int year);

private:
  int resolve_entire_days();
  int resolve_first_wildcard_day(char digit);
  int resolve_second_wildcard_day(char digit);
  int resolve_single_day();
  int resolve_month_string();
  int resolve_entire_month();
  int resolve_first_wildcard_month(char digit);
  int resolve_second_wildcard_month(char digit);
  int resolve_single_month();
  int resolve_entire_year();
  int resolve_single_year();
  int resolve_wildcard_year();

  // A list of `n` ints in `memAt`.
  int* new_list(int n);
};

// Enumerates the years of a wildcard pattern (at most 4 characters of
// digits and '?') as an odometer over its wildcard digits, ascending.
class YearWildcardResolver {
public:
  explicit YearWildcardResolver(const char* pattern);

  // The number of years the pattern stands for (10^wildcards).
  int get_num_years() const { return numYears; }
  // The next year, or -1 after the last.
  int next();

private:
  int numDigits = 0;
  int digits[4] = {0, 0, 0, 0};
  bool wild[4] = {false, false, false, false};
  int numYears = 1;
  int position = 0;  // years given so far
};

#endif
