// DimeDateTransformation: the relative date expressions of a DATE field.
// A dates file maps phrases ("today", "next friday", in any language) to an
// expression: an absolute date "Y-M-D", a token "<TYPE[+-n|=M-D|=D]>" taken
// relative to the reference time, or two of them joined by ';' (a range).
// The phrases live in an automaton; `scan` and `detect` find them in a query
// and `read_time` turns a found phrase's expression into times.
//
// The reference time is process-wide and atomic: a face may set it while
// recalls run; every expression reads it once.
//
// Ownership: the transformation owns its copies (file name, expressions in
// `memAt`), its map and automaton. Times are local (mktime/localtime_r).
//
// Threads: `make` and `read` run alone; afterwards `scan`, `detect`,
// `read_time` and the static helpers may run on any number of threads.
#ifndef DIME_DATE_TRAFO_H
#define DIME_DATE_TRAFO_H

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_alloc.h"

class TeraCand;
class TeraResult;
class TeraScanGraph;
class ZodFile;
class ZodFileInput;
class ZodReporter;

class DimeDateTransformation {
public:
  enum Weekday {
    ANY = -1,
    SUNDAY = 0,
    MONDAY = 1,
    TUESDAY = 2,
    WEDNESDAY = 3,
    THURSDAY = 4,
    FRIDAY = 5,
    SATURDAY = 6,
  };

  // The lines of a dates file, one phrase per call, each with its line's
  // number as record id; keeps every accepted line's expression.
  class StringsReader : public TeraReader {
  public:
    StringsReader(DimeDateTransformation* trafo, const char* file_name);
    ~StringsReader() override;
    StringsReader(const StringsReader&) = delete;
    StringsReader& operator=(const StringsReader&) = delete;

    // 1 with a phrase, 0 at the end (or when the file could not be read).
    int get_line(const char** string, Large* info, VInt* line_num) override;
    // Back to the first line; the expressions are taken again.
    int rewind() override;
    bool is_open() const { return input != nullptr; }

  private:
    DimeDateTransformation* trafo;
    std::unique_ptr<ZodFileInput> input;
    std::string phrases;    // the current line's phrase field
    size_t nextPhrase = 0;  // start of the next phrase in `phrases`
    bool inLine = false;    // phrases of an accepted line are pending
  };

  ZodAttach memAt;
  char* trafoFile = nullptr;
  int numStrings = 0;
  std::vector<char*> trafoStrings;  // numStrings expressions (memAt)
  TeraMap mapConfig;
  TeraAuto stringScanner;

  // Seconds since the epoch; 0 or below: the current time.
  static std::atomic<time_t> externalReference;

  DimeDateTransformation(const TeraMap* map, const char* file_name);
  ~DimeDateTransformation();
  DimeDateTransformation(const DimeDateTransformation&) = delete;
  DimeDateTransformation& operator=(const DimeDateTransformation&) = delete;

  // Builds the phrase automaton from the dates file. 0, or -1 (reported)
  // when the file cannot be read or the automaton build fails.
  int make(ZodReporter* rep);

  // The reference time: local midnight of that date. 0, or -1 (reference
  // kept) when the parts do not give a time.
  static int set_reference_date(int day, int month, int year);
  // The reference time now (the current time when none is set).
  static time_t reference_time();

  // Error-tolerant recall of the result's query among the phrases.
  int scan(TeraResult* result) const;
  // Phrases inside the graph's text.
  int detect(TeraScanGraph* graph) const;
  // The expression of the candidate's line, or null.
  const char* get_trafo_string(const TeraCand* cand) const;
  // 0 (no expression), 1 (a point in *start), 2 (a range), -1 (reported).
  int read_time(const TeraCand* cand, time_t* start, time_t* end) const;

  // One token or absolute date (up to ';' or the end); 1, or -1.
  static int parse_token(const char* text, time_t* time_out);
  static int parse_date(const char* text, time_t* time_out);
  // `t` moved by `months` calendar months, the day limited to the month's
  // length; -1 when the result cannot be represented.
  static time_t include_month_offset(long months, time_t t);
  // Days of `month` (0-based) in `year`.
  static int num_days_of_month(int month, int year);
  static bool is_leap_year(int year);
  // Whether every '%' of `format` is followed by a known conversion.
  static bool check_strftime(const char* format);

  int save(ZodFile* file) const;
  int read(ZodFile* file);

private:
  // Keeps a copy of an accepted line's expression.
  void add_expression(const char* expr);
  friend class StringsReader;
};

#endif
