// DimeDirectMethod: the field method DIRECT (magic "DIRCT"), for fields that
// hold non-negative integer keys. The build maps the distinct keys to dense
// positions ascending with the keys (`BlockIndex`) and keeps the record ids
// of each position in an id map. A recall reads the query as one number or a
// range "from;to" and walks outward from the range: keys inside score 255,
// keys on one side too in the one-sided call modes, elsewhere the quality
// falls by one point per step of a compressed scale (`direct_scale`) whose
// resolution drops for large numbers. A secondary method builds nothing and
// serves `eval` only.
//
// Item ids: item p is dense position p; ids from the number of positions on
// belong to the extension (`DimeDirectMethodExt`), which takes records added
// to a served base and links a record whose key has a position to it.
//
// Ownership: the field owns the method; the method owns its block index, id
// map and extension. Graphs and queries answered by `lookup` and `eval`
// belong to the caller; texts and arrays to the `ZodAttach` given. A method
// read from a mapped file points into the mapping, which must outlive it.
// A `DimeDirectQuery` copies what it needs and outlives the method freely.
//
// Threads: configuration, `make`, `read`, `clean`, `instant_extend` and the
// snapshot operations run while nothing recalls. Afterwards `lookup`,
// `eval`, `show` and the item getters only read: any number of threads may
// call them at once, within the snapshot the method's owner activated.
// `add_instant_item` is the one writer's, in the open view.
#ifndef DIME_DIRECT_H
#define DIME_DIRECT_H

#include <cstdint>

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_direct_method_extension.h"
#include "kernel/dime/dime_direct_recall_options.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_bit.h"

class TeraResult;
class ZodIdMap;

// Largest key a build or an instant record keeps; larger values are clamped.
constexpr int64_t DIRECT_MAX_KEY = 2147482647;

// The width of the compression chosen from `log_max`: 0, 2, 3, 4 or 5.
int direct_expo_bits(int64_t log_max);
// The compressed value c(v): exact below a threshold of the width, then a
// fixed number of steps per doubling, scaled by `factor` percent; -1 when
// the scaled value would overflow.
int64_t direct_scale(int64_t v, int factor, int expo_bits);
// A key as decimal text of `at`.
char* direct_key_text(int64_t key, ZodAttach* at);
// Reads "n", "n;m" (ordered, so "20;10" is 10 to 20), with ',' or '.' ending
// a number; negative numbers read as 0, numbers above the 32-bit range as
// 2147483647. false (both -1) for any other text.
bool direct_convert(const char* text, int64_t* from, int64_t* to);

class DimeDirectQuery : public TeraQuery {
 public:
  enum EvalType {
    EQUAL = 0,     // only the range
    ABOUT = 1,     // both sides graded by distance
    AT_MOST = 2,   // everything below the range is perfect
    AT_LEAST = 3,  // everything above the range is perfect
  };

  int64_t queryFrom = -1;  // both -1 for a query that does not read
  int64_t queryTo = -1;
  int64_t scaledFrom = 0;  // c(queryFrom)
  int64_t scaledTo = 0;    // c(queryTo)
  EvalType evalType = ABOUT;
  int scaleFactor = 100;
  int expoBits = 0;

  DimeDirectQuery(const char* query, EvalType type, int factor, int expo_bits);

  static EvalType eval_type(DastOptions::Call mode);
  bool is_valid() const { return queryFrom >= 0 && queryTo >= 0; }
  // The quality of key `v` (0..255).
  int compare_item(int64_t v) const;

  using TeraQuery::compare;
  // 0 for an empty string or an invalid query; otherwise the quality of the
  // leading decimal digits of `ref` (0 when there are none).
  int compare(const char* ref) override;
};

class DimeDirectMethod : public DastExtensionForwardMethod<DimeDirectMethodExt> {
 public:
  enum DirectFeatures {
    IS_PRIMARY = 1,  // builds and saves the index
  };

  DimeDirectRecallOptions recallOpts;
  uint32_t directFeatures = IS_PRIMARY;
  int64_t maxKey = 0;
  BlockIndex denseArray;
  ZodIdMap* infoHandle = nullptr;  // present only for a primary method
  bool instEnabled = false;

  DimeDirectMethod() = default;
  ~DimeDirectMethod() override;
  DimeDirectMethod(const DimeDirectMethod&) = delete;
  DimeDirectMethod& operator=(const DimeDirectMethod&) = delete;

  static DastBaseMethod* construct() { return new DimeDirectMethod(); }
  static ZodOptionsParser* get_build_parser();

  // ---- instant updates
  // Switching on without an extension warns and answers -1.
  int set_instant_enabled(bool on) override;
  // A new extension over `mem` (the map is not touched); 0, or -1 without a map.
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;
  // Links the record to the position of its key, or to an extension item;
  // `base_id`, or -1 (reported) without an extension or when the map refuses
  // the append. A text that is no number is skipped with a warning.
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- detector operations
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  using DastBaseMethod::make;
  // The number of distinct keys; -2 for a secondary method; -1 on failure.
  // Values that are no number are skipped with a warning.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "DIRECT"; }
  using DastBaseMethod::reconfigure;
  const TeraMap* get_map() const override { return nullptr; }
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
  // The empty string only for an id that is negative as a signed number.
  char* get_item(Large method_id, ZodAttach* at) override;

  // The number of dense positions.
  Large num_positions() const;
  // The key of a dense position; -1 beyond the positions.
  int64_t key_of(Large pos) const;

 private:
  bool instant_on() const { return instEnabled && instExt != nullptr; }
  bool is_primary() const { return (directFeatures & IS_PRIMARY) != 0; }
  int parse_options(const char* config_string);
  // The first position at or above `key` (N when none) and the last at or
  // below it (-1 when none).
  int64_t pos_up(int64_t key) const;
  int64_t pos_down(int64_t key) const;
  // The candidates of position `pos` at quality `q`: 1 added, 0 refused by
  // the result, 2 nothing to add (no record ids).
  int add_position(TeraResult* result, Large pos, int q) const;
  // Walks from `pos` down (step -1, graded against the range's start) or up
  // (step 1, against its end) until the quality reaches 0 or the result
  // refuses a key.
  void walk(TeraResult* result, int64_t pos, int step, const DimeDirectQuery& q) const;
  void recall_built(TeraResult* result, const DimeDirectQuery& q) const;
};

// Keeps the method and its registration in a static link; 1.
int DimeDirectMethod_init();

#endif
