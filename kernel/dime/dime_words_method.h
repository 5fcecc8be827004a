// DimeWordsMethod: the field method "WORDS" (magic "WORDS"). A field whose
// values hold several words (names, titles, firm names) is kept in a
// multi-word index (`TeraMulti`) and recalled word by word, tolerating typos,
// missing and extra words and another word order. The method turns its build
// options into the index's build parameters and each call mode into the
// index's recall, detection or re-evaluation with the options and models of
// its recall options ("WOROP"). Instant updates and snapshots are the
// index's own. It is registered as a field method and as a detector, with its
// build option parser under "WORDS".
//
// Ownership: the field owns the method; the method owns its index, its
// recall options and the copied option strings (`memAt`). Scan graphs and
// queries it answers belong to the caller; strings to the `ZodAttach` given.
// A method read from a mapped file points into the mapping, which must
// outlive it.
//
// Threads: configuration, `make`, `read` and `clean` on one thread while no
// recall runs. Afterwards `lookup`, `eval`, `detect_single` and `show` only
// read and allocate per call: several threads may call them at once when
// `is_parallelizable` (the index's answer) says so.
#ifndef DIME_WORDS_METHOD_H
#define DIME_WORDS_METHOD_H

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_recall_options_words.h"
#include "kernel/tera/tera_amortized_query.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/zod/zod_alloc.h"

class TeraResult;
class ZodOptionsParser;

class DimeWordsMethod : public DastBaseMethod {
public:
  enum Features {
    HAS_DIRECT_HIT = 1,  // single-word hit lists were built (single_hits)
    MERGE_ENTRIES = 2    // adjacent entry words were joined at build
  };

  ZodAttach memAt;  // owner of the copied option strings
  TeraMulti multiStruct;
  int wordsFeatures = 0;
  bool doUnique = false;
  bool useAuto = false;
  bool unboundRecall = false;
  char sepChar = ' ';
  int sortPercent = 80;
  int skipPercent = 10;
  int addLen = 4;
  int refineEdit = 150;
  int editFilter = 3;
  const char* addSep = nullptr;       // memAt
  const char* singleAlias = nullptr;  // memAt
  const char* skipExport = nullptr;   // memAt
  const char* skipFile = nullptr;     // memAt
  const char* phoneTrafo = nullptr;   // memAt
  DimeWordsRecallOptions recallOpts;

  DimeWordsMethod() = default;
  ~DimeWordsMethod() override;
  DimeWordsMethod(const DimeWordsMethod&) = delete;
  DimeWordsMethod& operator=(const DimeWordsMethod&) = delete;

  // ---- detector operations
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // Builds from (string, id) lines spilled to `filename` + ".chunk", a file
  // made exclusively and removed again. Requires a non-empty `filename`
  // (else -1). 0, or -1.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  // The same from a word-list file.
  int make(const char* filename, int field_type, ZodReporter* rep) override;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "WORDS"; }
  const TeraMap* get_map() const override;
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return multiStruct.is_parallelizable(); }
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- instant updates and snapshots: the index's
  int snapshot_len() const override { return multiStruct.snapshot_len(); }
  int create_snapshot(SnapshotIter* iter) const override { return multiStruct.create_snapshot(iter); }
  int activate_snapshot(SnapshotIter* iter) override { return multiStruct.activate_snapshot(iter); }
  int release_snapshot() override { return multiStruct.release_snapshot(); }
  int clean_snapshot(SnapshotIter* iter) override { return multiStruct.clean_snapshot(iter); }
  int instant_ext_create() override { return multiStruct.ext_create(); }
  int instant_ext_load() override { return multiStruct.ext_load(); }
  int set_instant_enabled(bool value) override { return multiStruct.set_instant_enabled(value); }
  int set_from_limit(Large base_id) override { return multiStruct.set_from_limit(base_id); }
  // True when the index keeps record infos.
  bool is_extendable() const override { return multiStruct.infoHandle != nullptr; }
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  // Takes the recall options of another WORDS method.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // Parses the build options, then makes the index's empty lookup over
  // `map` (none: the identity map without blank).
  int configure_build_options(const char* config_string, TeraMap* map) override;
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  TeraScanGraph* detect_single(const char* query, DastOptions::Call mode,
                               ZodReporter* rep) override;
  // A `WordsAmortizedQuery` over the graph's words scored with the detector
  // model; null for a null graph or one without a word.
  TeraAmortizedQuery* create_amortized_query(DastOptions::Call mode,
                                             TeraScanGraph* graph) const override;
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large, Large**, ZodAttach*) override { return -1; }
  int get_num_items() override { return -1; }
  int can_sort() const override { return 0; }
  char* get_item(Large, ZodAttach*) override { return nullptr; }

  // Build options from an option string; -1 (reported) for a refused one.
  int parse_options(const char* config_string);
  // The index's build bits for a field of type `field_type`.
  int build_bits(int field_type) const;
  // The recall of one call mode as a result the caller owns; null for a
  // null query, a mode without recall or a failure.
  TeraResult* scan(DastOptions::Call mode, const char* query, ZodReporter* rep);
  // The detection of FS_DETECT and FS_COMPLETE; null on failure.
  TeraScanGraph* detect(DastOptions::Call mode, const char* query);

  // The process-wide build-option parser.
  static ZodOptionsParser* get_build_parser();

private:
  // The build over a words reader; make's result.
  int build(class WordsReader* reader, int field_type, ZodReporter* rep);
  // The recall bits shared by the call modes.
  int recall_bits(DastOptions::Call mode) const;
};

// The amortised quality of a record from per-word hit qualities: the words
// with a positive quality count their token weight, scaled against the
// record's token length through the fine form of a model. Results of 256 or
// more give 254.
//   word_weights, hit_quals: one per query word; entry_tokens: the record's
//   token length in the index; weight: the divisor of each hit quality.
int dime_words_amortized_quality(TeraEval::Eval* fine_func, const int* word_weights,
                                 const int* hit_quals, int num_words, int entry_tokens,
                                 int weight);

// The amortised quality of a WORDS record for a query graph (word i lies
// between nodes i and i + 1): each word weighs its token count in the index's
// map, the record its token length in the index.
//
// Ownership: the weights belong to `memAt`; the index is the method's and
// must outlive the query. Threads: immutable after construction.
class WordsAmortizedQuery : public TeraAmortizedQuery {
public:
  ZodAttach memAt;
  TeraEval::Eval* evalFunc;       // fine form of the model
  const TeraMulti* multiStruct;   // not owned
  int* wordWeights = nullptr;     // numWords token counts, memAt
  int numWords = 0;

  // Requires: `graph` has positions (its nodes' character offsets into its
  // query text), `multi` a map.
  WordsAmortizedQuery(const TeraScanGraph* graph, const TeraMulti* multi, TeraEval::Model model);

  // Results of 256 or more give 254; 0 for a record of unknown length.
  int get_quality(const int* hit_quals, unsigned base_id, int weight) const override;
};

// Keeps the method and its registrations in a static link; 1.
int DimeWordsMethod_init();

#endif
