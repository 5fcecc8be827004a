// DimeDateMethod: the field method DATE (magic "DATEM"). Every field string
// and every query is read as a date value: a signed 32-bit integer with 366
// slots per year (29 February always has its own slot) and two precision
// bits for month dates and year dates. The method keeps the distinct values
// sorted with the record ids of each (`ZodIdMap`), a string automaton over
// the raw texts, an edit-distance index of month words, a regular-expression
// detector that finds dates in free text and, with a dates file, the
// relative date expressions (DimeDateTransformation). It answers exact
// (with '?' wildcards), approximate, range and open-ended searches and
// re-evaluation queries, takes records added to a served base through its
// extension (DimeDateMethodExt), and is registered as a method and as a
// detector, its option parsers under "DATE".
//
// The reading and printing routines are static (they keep no state between
// calls); `approx_times` and `scan_month_name` use the method's month index,
// prepare map and format.
//
// Ownership: the field owns the method; the method owns its index, id map,
// transformation and extension. A method read from a mapped file points into
// the mapping (`fileMapped`), which must outlive it. Graphs, results and
// queries answered belong to the caller; texts to the `ZodAttach` given.
// Queries refer to the method, which must outlive them.
//
// Threads: configuration, `make`, `read`, `clean` and `instant_extend` run
// alone. Afterwards `lookup`, `eval`, `show` and the getters only read and
// may run on any number of threads, within the snapshot the owner activated;
// `add_instant_item` is the writer's.
#ifndef DIME_DATE_H
#define DIME_DATE_H

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_date_method_extension.h"
#include "kernel/dime/dime_date_recall_options.h"
#include "kernel/dime/dime_date_trafo.h"
#include "kernel/dime/dime_regex_detector.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class TeraCand;
class TeraQuery;
class TeraResult;
class TeraScanGraph;
class ZodFile;
class ZodFileMapMem;
class ZodIdMap;
class ZodOptionsParser;
class ZodReporter;

class DimeDateMethod : public DastExtensionForwardMethod<DimeDateMethodExt> {
public:
  enum DateFormat {
    SIMPLE = 0,        // 2020-5-3
    SHORT_EUR = 1,     // 3 MAY 2020
    SHORT_US = 2,      // MAY 3 2020
    LONG_EUR = 3,      // 3. May 2020
    LONG_US = 4,       // May 3rd 2020
    OFFICIAL_EUR = 5,  // 3.5.2020
    OFFICIAL_US = 6,   // 5/3/2020
    SIMPLE_0 = 7,      // the same with two-digit days and months
    SHORT_EUR_0 = 8,
    SHORT_US_0 = 9,
    LONG_EUR_0 = 10,
    LONG_US_0 = 11,
    OFFICIAL_EUR_0 = 12,
    OFFICIAL_US_0 = 13,
    SHORT_DE = 14,  // German names; read only as year-month-day
    LONG_DE = 15,
    OFFICIAL_DE = 16,
  };
  static constexpr int NUM_DATE_MODES = 17;
  static const char* const date_format_names[NUM_DATE_MODES];

  enum DateFeatures {
    NO_STRING_RECALL = 1,  // no string automaton is built
  };

  static constexpr int DATE_NO_DAY = 0x10000000;    // a month date
  static constexpr int DATE_NO_MONTH = 0x20000000;  // a year date
  static constexpr int DATE_VALUE_MASK = static_cast<int>(0xCFFFFFFF);
  // Printed texts are cut to fit a buffer of this size.
  static constexpr int PRINT_BUFFER = 128;

  // First slot of each month in its year's 366; entry 12 is 366.
  static const int month_offset[13];
  // Month names, indexed 1..12; entry 0 is "---".
  static const char* const short_month[13];
  static const char* const long_month[13];
  static const char* const short_month_de[13];
  static const char* const long_month_de[13];
  // Ordinal suffix by day modulo 10 (11, 12 and 13 take "th").
  static const char* const long_ending[10];
  // The month index text: 33 lines "number TAB WORD".
  static const char all_months[];

  class WildcardScanner;

  DimeDateRecallOptions recallOpts;
  int dateFeatures = 0;
  DateFormat dateFormat = SIMPLE;
  TeraEdit monthFinder;
  TeraMap prepareMap;
  DimeRegexDetector patternDetector;
  TeraAuto datesAuto;
  DimeDateTransformation* dateTrafo = nullptr;
  ZodIdMap* infoHandle = nullptr;
  int numEntry = 0;
  int* valueArray = nullptr;
  int fileMapped = 0;
  bool instEnabled = false;

  DimeDateMethod();
  ~DimeDateMethod() override;
  DimeDateMethod(const DimeDateMethod&) = delete;
  DimeDateMethod& operator=(const DimeDateMethod&) = delete;

  static DastBaseMethod* construct();
  // The process-wide build-option parser.
  static ZodOptionsParser* get_build_parser();

  // ---- instant updates (slots 0 to 12 and 23)
  // Enabling without extension warns "Date method has no instant
  // extension." and answers -1; otherwise 0.
  int set_instant_enabled(bool value) override;
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- detector operations
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  using DastBaseMethod::make;
  // The number of distinct dates, or -1 (reported).
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "DATE"; }
  using DastBaseMethod::reconfigure;
  const TeraMap* get_map() const override { return &prepareMap; }
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return true; }

  // ---- field-method operations
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  int configure_build_options(const char* config_string, TeraMap* map) override;
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  int get_num_items() override;
  int can_sort() const override;
  char* get_item(Large method_id, ZodAttach* at) override;

  // Build options; 0, or -1 (reported) for a refused string or an unknown
  // `mode` name (the message names the choices).
  int parse_options(const char* config_string, TeraMap* map);
  // Builds the prepare map and sets up the detector's patterns; 0 or -1.
  int init();
  // The record's date value; -2 without record-to-entry mapping, -1 when
  // the record has no entry.
  int get_date(Large base_id) const;
  // Whether recalls include the extension.
  bool instant_on() const { return instEnabled && instExt != nullptr; }

  // ---- date values (static, no state)
  static int make_time(int day, int month, int year);
  // Any out-pointer may be null.
  static void decompose(int value, int* year, int* month, int* day);
  // Characters written into `buffer` (PRINT_BUFFER bytes).
  static int print_date(int day, int month, int year, char* buffer, DateFormat format);
  static int print_time(int value, char* buffer, DateFormat format);
  // The date value of `text` (0: no date; -1 when the month index fails);
  // the month word and the ordinal suffix are bounded by the reader's buffers.
  static int read_time(const char* text, DateFormat format, const TeraEdit* month_finder, int* day,
                       int* month, int* year, ZodReporter* rep);
  static int scan_time(const char* text, DateFormat format, const TeraEdit* month_finder,
                       ZodReporter* rep);
  static const char* normalize(const char* text, DateFormat format, const TeraEdit* month_finder,
                               ZodAttach* at, ZodReporter* rep);
  // Null and unknown names give SIMPLE.
  static DateFormat get_date_format(const char* name);
  // The format of a name, or -1 for an unknown one (null gives SIMPLE).
  static int find_date_format(const char* name);
  // The query with month and day exchanged ("MM.DD.YYYY"), or null.
  static const char* get_altstring_query(const char* text, DateFormat format,
                                         const TeraEdit* month_finder, ZodAttach* at,
                                         ZodReporter* rep);
  // The month of one of the fixed month words, else 0.
  static int get_month(const char* word);
  // The month of a word found exactly in the month index; 0 none, -1.
  int scan_month_name(const char* word, ZodReporter* rep) const;
  // 1 with dates[0] (as read) and dates[1] (day and month exchanged), 0 when
  // the query holds no usable date, -1 for an empty query or a failure.
  int approx_times(const char* query, int* dates, ZodReporter* rep) const;
  // The month index over the 33 month words; 0, or -1 (reported).
  static int build_month_finder(TeraEdit* finder, ZodReporter* rep);

  // ---- recall and detection
  TeraResult* scan(DastOptions::Call mode, const char* query, ZodReporter* rep);
  TeraScanGraph* detect(DastOptions::Call mode, const char* query, ZodReporter* rep);
  TeraResult* exact_query(const char* query, ZodReporter* rep);
  TeraResult* approx_query(const char* query, const DimeDateRecallOptions* options,
                           ZodReporter* rep);
  TeraResult* range_query(const char* query, const DimeDateRecallOptions* options,
                          ZodReporter* rep);
  // Exact searches by value and by string; 0, or -1 (reported).
  int exact_time_query(TeraResult* result, const char* query, ZodReporter* rep);
  int exact_string_query(TeraResult* result, const char* query);
  // The entry of make_time(day, month, year) (and the extension's records
  // of that value) at 255; 0, or -1.
  int exact_query_internal(TeraResult* result, int day, int month, int year);
  // Every entry whose value is one of `values` (ascending, distinct) and the
  // extension's records of those values, each at 255; 0, or -1.
  int exact_values(TeraResult* result, const int* values, int count);
  // Search of the raw texts in the string automaton; null on failure.
  TeraResult* string_query(const char* query, const DimeDateRecallOptions* options,
                           ZodReporter* rep);
  // The one frequent-entry candidate of the open-ended modes.
  TeraResult* open_query(const char* query, const DimeDateRecallOptions* options, ZodReporter* rep);
  // A result for the query with minimum 255, one candidate, distance 0.
  TeraResult* empty_result(const char* query) const;
  int get_approx_cands(TeraResult* result, int date, int penalty,
                       const DimeDateRecallOptions* options) const;
  int get_range_cands(TeraResult* result, int from, int to, int penalty,
                      const DimeDateRecallOptions* options) const;
  static int get_tolerance(const DimeDateRecallOptions* options);
  static int get_distance_val(int diff, int minimum, DimeDateRecallOptions::DateDistModel model,
                              float scale);
  int qualify_result(TeraResult* resolved, TeraResult* inst_result, TeraResult* expr_result,
                     const DimeDateRecallOptions* options);
  int qualify_cand(TeraResult* resolved, TeraResult* inst_result, const TeraCand* cand, int penalty,
                   const DimeDateRecallOptions* options);
  static void apply_penalty(TeraResult* result, int penalty);

  // ---- re-evaluation
  static int approx_quality(int diff, DimeDateRecallOptions::DateDistModel model, float scale);
  int compare_dates(int query_date, int cand_date, int relation,
                    const DimeDateRecallOptions* options) const;

  // ---- process-wide reference time of relative expressions
  // Local midnight of the date read in SIMPLE (a year or a month date: its
  // first day); 0, or -1 (reference kept) for a text that is no date. A
  // null or empty text returns to the current time.
  static int set_ref_date(const char* text, ZodReporter* rep);

  // Entry index of `value` in valueArray, or -1.
  int find_entry(int value) const;
  // First entry with a value >= `value` (numEntry when none).
  int lower_entry(long long value) const;

private:
  // Build steps.
  int build_date_index(TeraReader* reader, int field_type, ZodReporter* rep);
  int read_items(ZodFile* file);
  int read_values(ZodFile* file);
};

// Keeps the method and its registrations in a static link; 1.
int DimeDateMethod_init();

#endif
