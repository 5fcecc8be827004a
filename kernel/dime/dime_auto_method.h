// DimeAutoMethod: the field method "AUTO" (magic "MAUTO"). It keeps the
// strings of one base field in an automaton word index (`TeraAuto`) and
// answers field queries by walking the automaton: exact lookup, prefix
// completion, approximate recall by mode and model, recall by scanning, and
// the full-scan modes that scan a multi-word query into a scan graph. It can
// give sort keys of its values when built for a field that keeps its strings
// in the index. It is registered as a field method and as a detector, with
// its build and recall option parsers under "AUTO".
//
// Instant updates: `instant_extend` gives the method an extension
// (`DimeAutoMethodExt`) in the field's file map. While instant recall is
// enabled, every recall also runs on the extension's instant automaton and
// its hits join the static ones before resolution, so one result holds the
// records of both; values and sort keys of added records come from the
// extension, and the method offers no sorting.
//
// Ownership: the field owns the method; the method owns its automaton, its
// options and the copied file and transformation names (`memAt`). Scan
// graphs and queries it answers belong to the caller; strings to the
// `ZodAttach` given. A method read from a mapped file points into the
// mapping, which must outlive it.
//
// Threads: configuration, `make`, `read`, `clean`, `instant_extend` and the
// snapshot operations on one thread while no recall runs. Afterwards
// `lookup`, `eval`, `show` and the item getters only read: any number of
// threads may call them at once when `is_parallelizable` answers true
// (always, unless the phonetic transformation says otherwise), all within the
// snapshot the method's owner activated. `add_instant_item` is the writer's,
// in the open view.
#ifndef DIME_AUTO_METHOD_H
#define DIME_AUTO_METHOD_H

#include <memory>

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_auto_method_extension.h"
#include "kernel/dime/dime_auto_recall_options.h"
#include "kernel/zod/zod_alloc.h"

class TeraAuto;
class TeraResult;

class DimeAutoMethod : public DastExtensionForwardMethod<DimeAutoMethodExt> {
public:
  ZodAttach memAt;
  std::unique_ptr<TeraAuto> autoStruct;
  int autoFeatures = 0;   // feature word: no option sets it; kept, copied and saved
  int makeOpt = 0;        // TeraAuto build bits: BIDIRECT, ALLOW_WILD, PATH_COMPRESS
  char* aliasFile = nullptr;   // owned by memAt
  char* phoneTrafo = nullptr;  // owned by memAt; build time only, not saved
  DimeAutoRecallOptions recallOpts;
  bool instEnabled = false;

  DimeAutoMethod();
  ~DimeAutoMethod() override;
  DimeAutoMethod(const DimeAutoMethod&) = delete;
  DimeAutoMethod& operator=(const DimeAutoMethod&) = delete;

  // ---- instant updates
  // Enabling without extension warns "Auto method has no instant
  // extension." and answers -1; otherwise 0.
  int set_instant_enabled(bool value) override;
  // A new extension over `mem` for the method ids from `first_base_id` on;
  // with a record-to-item array when `field_type` keeps the strings in the
  // index. 0, or -1 without a map.
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;

  // ---- detector operations
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // Builds the automaton from (string, id) lines; REVERSE is added for a
  // field that keeps its strings in the index (so values can be shown and
  // sorted). The number of paths, or -1.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "AUTO"; }
  // The walks stop at an edit bound: a value beyond it may score above the
  // minimum quality.
  bool recalls_every_value() const override { return false; }
  const TeraMap* get_map() const override;
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override;
  // Notes the record under its string's static path or instant item;
  // `base_id`, or -1 (reported) without extension or on failure.
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  // Takes `autoFeatures` and every recall option of another AUTO method.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // Parses the build options, then sets the map (and the phonetic
  // transformation) of the automaton.
  int configure_build_options(const char* config_string, TeraMap* map) override;
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large base_id, ZodAttach* at) const override;
  // One sort key of a value; -1 (null ids) when the value has none.
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  int get_num_items() override;
  int can_sort() const override;
  // 0 gives the empty string.
  char* get_item(Large method_id, ZodAttach* at) override;

  // Build options from an option string; -1 (reported) for a refused one.
  int parse_options(const char* config_string);
  // Sets the automaton's map and phonetic transformation.
  int init(const TeraMap* map);

  // The process-wide build-option parser.
  static ZodOptionsParser* get_build_parser();

private:
  // Whether recalls join the extension's hits.
  bool instant_on() const { return instEnabled && instExt != nullptr; }
  // An empty result with the limits of `mode`.
  TeraResult* new_result(const char* query, DastOptions::Call mode) const;
  // The static recall of every mode but the full-scan ones; null (reported).
  TeraResult* recall_result(const char* query, DastOptions::Call mode, int options,
                            ZodReporter* rep);
  // The same recall on the instant automaton; null only where a failure
  // fails the lookup.
  TeraResult* recall_instant(const char* query, DastOptions::Call mode, int options,
                             ZodReporter* rep);
  TeraScanGraph* detect(const char* query, DastOptions::Call mode, int options, int inst_options);
};

// Keeps the method and its registrations in a static link; 1.
int DimeAutoMethod_init();

#endif
