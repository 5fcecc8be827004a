// DimeFulltextMethod: the field method "FULLTEXT" (magic "FULL2"). A field's
// value names a document (a file below the index's directory, or an
// identifier a source transformation turns into text); the method keeps the
// documents' words in the full-text index `DimeFulltext` so that a query of
// several words finds the records whose documents hold them, ranked. The
// method is a thin layer: it holds the build options and hands them to the
// index, maps each call mode to one of the index's recall entries and owns
// the recall options ("FTROP"). Its build option parser is registered under
// "FULLTEXT"; the recall option parser is registered by the options' unit.
//
// Ownership: the field owns the method; the method owns its index, its
// recall options and the copied alias file name (`memAt`). Scan graphs it
// answers belong to the caller; strings to the `ZodAttach` given. A method
// read from a mapped file points into the mapping, which must outlive it.
//
// Threads: configuration, `make`, `read` and `clean` on one thread while no
// recall runs. Afterwards `lookup` and `show` only read and allocate per
// call: several threads may call them at once when `is_parallelizable` (the
// index's answer) says so. `get_items` makes the index's item lists on first
// use and needs one caller at a time.
#ifndef DIME_FULLTEXT_METHOD_H
#define DIME_FULLTEXT_METHOD_H

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_fulltext.h"
#include "kernel/dime/dime_fulltext_recall_options.h"
#include "kernel/zod/zod_alloc.h"

class TeraResult;
class ZodOptionsParser;

class DimeFulltextMethod : public DastBaseMethod {
public:
  ZodAttach memAt;           // owner of the copied alias file name
  int fulltextFeatures = 0;  // no option sets it; saved and copied by `reconfigure`
  DimeFulltext fulltextStruct;
  int makeOpts = 0;                 // DimeFulltext::BuildOptions STORE_TEXT, ENABLE_SUFFIX
  const char* aliasFile = nullptr;  // memAt; null when none
  DimeFulltextRecallOptions recallOpts;

  DimeFulltextMethod() = default;
  ~DimeFulltextMethod() override;
  DimeFulltextMethod(const DimeFulltextMethod&) = delete;
  DimeFulltextMethod& operator=(const DimeFulltextMethod&) = delete;

  // ---- detector operations
  // A one-edge scan graph over the whole query holding `scan`'s result; null
  // (reported) for an empty query, a mode without recall or a failure.
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // Builds the index from (identifier, id) lines, with the aliases of
  // `aliasFile` when it is set. The number of documents, or -1.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "FULLTEXT"; }
  // The map of the index's word automaton.
  const TeraMap* get_map() const override;
  // The index's entry count, or -1 (reported; the index cleaned, the
  // options unchanged).
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return fulltextStruct.is_parallelizable(); }

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  // Takes `fulltextFeatures`, the recall options and the index's settings of
  // another FULLTEXT method.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // init(config_string, map).
  int configure_build_options(const char* config_string, TeraMap* map) override;
  // No re-evaluation query: null.
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  // The identifier string of `base_id`.
  char* show(Large base_id, ZodAttach* at) const override;
  // The word entries of `base_id` copied into `at`; their number.
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  int get_num_items() override { return fulltextStruct.get_num_items(); }
  int can_sort() const override { return 0; }
  char* get_item(Large method_id, ZodAttach* at) override;

  // Parses the build options, sets the build flags and the alias file and
  // hands the other values to the index's `init`. 0, or -1 (reported).
  int init(const char* config_string, const TeraMap* map);
  // The recall of one call mode as a result the caller owns; null for a null
  // or empty query, a mode without recall or a failed index call.
  TeraResult* scan(DastOptions::Call mode, const char* query);

  // The process-wide build-option parser.
  static ZodOptionsParser* get_build_parser();
};

// Keeps the method and its registrations in a static link; 1.
int DimeFulltextMethod_init();

#endif
