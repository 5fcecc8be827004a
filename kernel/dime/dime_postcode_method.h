// DimePostCodeMethod: the field method "POSTCODE" (magic "PCODE"). Postcodes
// are kept in an automaton word index together with aliases that drop
// their leading zeros (00123 is also found as 0123 and 123). A query is
// recalled broadly from the automaton and every candidate is scored again by
// `PostCodeQuery`, a comparison that weighs each position (the first digits
// most) and lets a postcode with one more leading zero than the query match
// at a penalty. Registered as a field method only; no build options.
//
// Instant updates: `instant_extend` gives the method an extension
// (`DimePostCodeExt`) in the field's file map. While instant recall is
// enabled, every recall also runs on the extension's instant automaton; its
// hits, translated into record ids, join the static ones before they are
// scored again, and values and sort keys of added records come from the
// extension.
//
// Ownership: the field owns the method; the method owns its automaton and
// options. Scan graphs and queries it answers belong to the caller; texts to
// the `ZodAttach` given. A method read from a mapped file points into the
// mapping, which must outlive it.
//
// Threads: configuration, `make`, `read`, `clean`, `instant_extend` and the
// snapshot operations on one thread while no recall runs. `lookup`, `eval`,
// `show` and the item getters only read; any number of threads may call them
// at once (`is_parallelizable` is true), within the snapshot the method's
// owner activated. `add_instant_item` is the writer's, in the open view.
#ifndef DIME_POSTCODE_METHOD_H
#define DIME_POSTCODE_METHOD_H

#include <memory>

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_postcode_method_extension.h"
#include "kernel/dime/dime_recall_options_words.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_input.h"

class TeraAuto;
class TeraMap;
class TeraResult;
class TeraWord;

// Scores stored postcodes against one query by position weights.
// Threads: `compare` keeps no state; several threads may call it at once.
class PostCodeQuery : public TeraQuery {
public:
  ZodAttach memAt;
  const TeraMap* autoMap;
  const char* queryString = nullptr;  // the query through the map
  std::unique_ptr<TeraWord> queryWord;
  const char* paddedQuery = nullptr;  // "0" + queryString when shorter than expected
  std::unique_ptr<TeraWord> paddedWord;
  TeraEval::Eval* evalFunc;
  bool doCompletion;
  const DimePostCodeRecallOptions* opt;  // the method's; must outlive the query

  PostCodeQuery(const char* query, const TeraMap* map, bool completion,
                const DimePostCodeRecallOptions* options);
  ~PostCodeQuery() override;

  using TeraQuery::compare;
  // 0..255; 0 for a null or empty reference or query.
  int compare(const char* ref) override;

  // The weighted score of `word` against the normalised reference.
  int leven_compare(const TeraWord* word, const char* ref) const;
};

// The alias lines of a build, read back as a line reader.
class PostCodeAliasReader : public ZodReader {
public:
  struct ReaderItem {
    const char* line;
    ReaderItem* next;
  };
  ZodAttach memAt;
  ReaderItem* start = nullptr;
  ReaderItem* act = nullptr;
  ReaderItem* last = nullptr;
  VInt lineNum = 0;

  PostCodeAliasReader() = default;
  PostCodeAliasReader(const PostCodeAliasReader&) = delete;
  PostCodeAliasReader& operator=(const PostCodeAliasReader&) = delete;

  void add_line(const char* line);
  VInt read_line(const char** line, VInt* line_num) override;
  int rewind() override;
};

class DimePostCodeMethod : public DastExtensionForwardMethod<DimePostCodeExt> {
public:
  int postcodeFeatures = 0;  // no option sets it; copied, saved and read
  std::unique_ptr<TeraAuto> autoStruct;
  DimePostCodeRecallOptions recallOpts;
  bool instEnabled = false;

  DimePostCodeMethod();
  ~DimePostCodeMethod() override;
  DimePostCodeMethod(const DimePostCodeMethod&) = delete;
  DimePostCodeMethod& operator=(const DimePostCodeMethod&) = delete;

  // Disabling answers 0; enabling without extension warns "PostCode method
  // has no instant extension." and answers -1.
  int set_instant_enabled(bool value) override;
  // A new extension over `mem` for the records from `first_base_id` on; 0,
  // or -1 without a map.
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;

  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // Postcodes and their leading-zero aliases into the automaton; REVERSE
  // for a field that keeps its strings in the index. The path count, or -1.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "POSTCODE"; }
  const TeraMap* get_map() const override;
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return true; }
  // The record's postcode and its leading-zero alias into the extension;
  // `base_id`, or -1 (reported) without extension or on failure.
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  using DastBaseMethod::reconfigure;
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // Only a null or empty string is accepted; then the automaton's map.
  int configure_build_options(const char* config_string, TeraMap* map) override;
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  int get_num_items() override;
  int can_sort() const override;
  char* get_item(Large method_id, ZodAttach* at) override;

  // The recall of one mode, re-scored by the mode's query; null on failure.
  TeraResult* scan(DastOptions::Call mode, const char* query, ZodReporter* rep);
  // A new result of `result`'s candidates scored by the mode's query; takes
  // over `result`'s memory (the caller still deletes `result`).
  TeraResult* reevaluate(TeraResult* result, DastOptions::Call mode, ZodReporter* rep);

private:
  bool instant_on() const { return instEnabled && instExt != nullptr; }
  // The instant hits of `inst_result` translated and merged into `result`;
  // 0, or -1 (reported).
  int instant_resolve(TeraResult* result, TeraResult* inst_result);
  TeraResult* exact(const char* query);
  TeraResult* scan_recall(const char* query);
  TeraScanGraph* detect(DastOptions::Call mode, const char* query);
  int recall_options() const;
};

// Keeps the method and its registration in a static link; 1.
int DimePostCodeMethod_init();

#endif
