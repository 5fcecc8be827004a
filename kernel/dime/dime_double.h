// DimeDoubleMethod: the field method DOUBLE (magic "DOUBL"), for fields that
// hold floating-point numbers. The build keeps the distinct values ascending
// in a plain array with the record ids of each in an id map. A recall reads
// the query as a number or a range "a;b", finds its place by binary search
// and walks outward: values inside the range score 255; by the call mode one
// side may score 255 too (COMPLETE: above, DETECT: below); elsewhere the
// quality falls with the distance under the chosen model, and each side's
// walk stops at the first quality the result refuses (quality 0 is never a
// match, so a minimum of 0 does not list every key). A side with more
// perfect values than the result's biggest group is replaced by the single
// placeholder "...". Re-evaluation (`DoubleQuery`) scores stored strings by
// the same rules. A secondary method builds no index and serves `eval` only.
// Records added while the base is served go to `DimeDoubleMethodExt`.
//
// Registered at library load under its magic code and name, with its build
// and recall option parsers under "DOUBLE".
//
// Ownership: the field owns the method, the method its key array (unless it
// points into a mapped base file, which must then outlive it), its id map and
// its extension. Graphs and queries answered by `lookup` and `eval` belong to
// the caller; a `DoubleQuery` refers to its method, which must outlive it.
// Texts belong to the `ZodAttach` given (in a recall: the result).
//
// Threads: configuration, `make`, `read`, `clean`, `instant_extend` and the
// snapshot operations on one thread while nothing recalls. Afterwards
// `lookup`, `eval`, `show` and the item getters only read and may run on any
// number of threads at once, within the snapshot the owner activated.
// `add_instant_item` is the one writer's, in the open view.
#ifndef DIME_DOUBLE_H
#define DIME_DOUBLE_H

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_double_method_extension.h"
#include "kernel/dime/dime_double_recall_options.h"
#include "kernel/tera/tera_query.h"

class TeraResult;
class ZodIdMap;
class ZodOptionsParser;
class DoubleQuery;

class DimeDoubleMethod : public DastExtensionForwardMethod<DimeDoubleMethodExt> {
public:
  enum DoubleFeatures {
    IS_PRIMARY = 1,  // builds and recalls an index
  };
  // What a call mode scores besides the range itself.
  enum EvalType {
    ABOUT = 0,     // both sides by distance
    EQUAL = 1,     // nothing outside the range
    AT_LEAST = 2,  // everything above the range is perfect
    AT_MOST = 3,   // everything below the range is perfect
  };

  int doubleFeatures = 0;
  DimeDoubleRecallOptions recallOpts;
  int numKeys = 0;
  const double* keyArray = nullptr;  // ascending distinct values
  ZodIdMap* infoHandle = nullptr;    // key index -> record ids; primary only
  int isMapped = 0;                  // keyArray points into a mapped file
  double logLow = 0.0;               // every built value lies above it
  bool instEnabled = false;

  DimeDoubleMethod() = default;
  ~DimeDoubleMethod() override;
  DimeDoubleMethod(const DimeDoubleMethod&) = delete;
  DimeDoubleMethod& operator=(const DimeDoubleMethod&) = delete;

  // ---- instant updates
  // Enabling without extension warns "Double method has no instant
  // extension." and answers -1; otherwise 0.
  int set_instant_enabled(bool value) override;
  // A new extension over `mem`: for a primary field (IS_PRIMARY among the
  // field flags) its items follow the built keys and its records start at
  // `first_base_id`, with a record-to-item list when the field keeps its
  // strings in the index; otherwise both start at 0 without that list.
  // 0, or -1 without a map.
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;

  // ---- detector operations
  // A one-edge graph; null for a secondary method or a failed instant scan.
  // A query that does not read as a number recalls nothing.
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // The number of distinct values; -2 for a secondary method; -1 (reported)
  // for a value at or below `smallest` or a failed progress line.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "DOUBLE"; }
  const TeraMap* get_map() const override { return nullptr; }
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return true; }
  // Appends the value of `entry_str` for `base_id`; `base_id`, or -1
  // (reported) without extension or when the map refuses the append.
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  // Takes the feature bits and recall options of another DOUBLE method; the
  // built keys stay.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // `map` is not used.
  int configure_build_options(const char* config_string, TeraMap* map) override;
  // A DoubleQuery; one whose text does not read scores every string 0.
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  int get_num_items() override;
  int can_sort() const override;
  // The empty string for a negative id (as a signed 32-bit number).
  char* get_item(Large method_id, ZodAttach* at) override;

  // ---- values and qualities
  static EvalType eval_type(DastOptions::Call mode);
  // Reads "a" or "a;b" (bounds ordered); 0, or -1 when no number reads
  // (the bounds then stay). NaN is no number.
  static int convert(const char* text, double* from, double* to);
  // The quality of entry value `e` for query value `q` by the distance model.
  int compare(double q, double e) const;
  // The quality of `v` for the range from..to under `type`.
  int compare(double from, double to, double v, EvalType type) const;
  // The index of a key equal to `value`, else of the first key above it
  // (lower 0) or of the last key below it (lower non-zero; -1 when none).
  int bin_search(double value, int lower) const;
  char* print(double value, ZodAttach* at) const { return recallOpts.print(value, at); }

  static ZodOptionsParser* get_build_parser();

private:
  bool instant_on() const { return instEnabled && instExt != nullptr; }
  int parse_options(const char* config_string);
  DoubleQuery* new_query(DastOptions::Call mode, const char* query);
  // Adds the key's candidate at `quality`; 1 kept, 0 refused.
  int add_key(TeraResult* result, int key, int quality) const;
  // The built keys' candidates for the query (step by step as the modes ask).
  void recall_keys(TeraResult* result, const DoubleQuery* q) const;
  void add_range(TeraResult* result, int from, int to) const;
  void walk_down(TeraResult* result, int start, double bound) const;
  void walk_up(TeraResult* result, int start, double bound) const;
  int read_keys(ZodFile* file, int num_keys);
};

// The re-evaluation query of a DOUBLE field.
class DoubleQuery : public TeraQuery {
public:
  double fromQuery = 0.0;
  double toQuery = 0.0;
  DimeDoubleMethod::EvalType evalType = DimeDoubleMethod::ABOUT;
  const DimeDoubleMethod* doubleMethod = nullptr;  // null: the text did not read

  using TeraQuery::compare;
  // 0 for a null or empty string or a query without method; otherwise the
  // range quality of the string's leading number (none reads as 0).
  int compare(const char* ref) override;
};

// Keeps the method and its registration in a static link; 1.
int DimeDoubleMethod_init();

#endif
