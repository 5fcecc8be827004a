// DimeStreetMethod: the field method "STREET" (magic "MSTR2"). Every street
// name is split by the street grammar into a stem (the distinctive part) and
// an affix (the word for the kind of street, before or after the stem).
// Stems and affixes go into two automata of their own; abbreviated and
// shortened stems made by the abbreviator, and aliases read from files, are
// linked to the stems and affixes as written, with penalties. A query is
// scanned for affixes and stems and every reading "stem + affix" of it is
// scored as a form of two fields (stem, affix) against the records.
//
// Stem and affix ids are line numbers of byte-ordered string tables whose
// line 0 is the empty string; record ids are the ids of the field's strings.
// Build options are registered under "STREET"; recall options are
// `DimeStreetRecallOptions` ("STROP").
//
// Instant updates: `instant_extend` makes the extension over the base's file
// map (record ids from the first instant base id, stem ids from the number of
// built stems); `add_instant_item` parses a new street and hands it to the
// extension, with the abbreviations of a new stem as its aliases. While
// instant use is enabled, recall scans the extension's stems beside the
// built ones and resolves both through the built and the instant lists, and
// record ids at or above `numEntries` are answered by the extension;
// otherwise they answer -1 or null.
//
// Ownership: the field owns the method; the method owns its automata, string
// tables, alias maps and lists. Scan graphs, results and queries it answers
// belong to the caller; texts to the `ZodAttach` given. A method read from a
// mapped file points into the mapping, which must outlive it.
//
// Threads: configuration, `make`, `read` and `clean` on one thread while no
// recall runs. Afterwards recall only reads the method and allocates per
// call: `lookup`, `eval`, `show` and every lookup below may run on any number
// of threads at once (`is_parallelizable` is true).
// `add_instant_item` runs on the one writer, in the open view (no snapshot
// active on this method); recall with instant use enabled needs an active
// snapshot, which all threads recalling this method share.
#ifndef DIME_STREET_METHOD_H
#define DIME_STREET_METHOD_H

#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_recall_options_words.h"
#include "kernel/dime/dime_street_method_extension.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_street_parser.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_id_map.h"

class StreetGraph;
class TeraFlexCache;
class TeraQuery;
class TeraResult;
class ZodOptionsParser;

class DimeStreetMethod : public DastExtensionForwardMethod<DimeStreetMethodExt> {
public:
  // Where the grammar puts affixes.
  enum AffixPosition {
    AFFIX_NONE = 0,
    AFFIX_PREFIX = 1,
    AFFIX_SUFFIX = 2,
    AFFIX_PREFIX_SUFFIX = 4,
  };
  // Origin of scan-graph edges and field number of the form evaluation.
  enum StreetOrigin { STEM = 0, AFFIX = 1 };
  // Which alias maps a saved method holds.
  enum SaveBit {
    HAS_AFFIX_ALIAS = 1,
    HAS_STEM_ALIAS = 2,
    HAS_REV_AFFIX_ALIAS = 4,
    HAS_REV_STEM_ALIAS = 8,
  };
  // One reading of the query: (start node, edge) pairs of the main graph.
  typedef std::vector<std::pair<int, TeraScanGraph::Edge*>> StreetPath;

  // Limits of the transient graphs of recall.
  static constexpr int AFFIX_GRAPH_MIN = 170;
  static constexpr int AFFIX_GRAPH_CANDS = 250;
  static constexpr int MAIN_GRAPH_MIN = 160;
  static constexpr int MAIN_GRAPH_CANDS = 5000;

  DimeStreetRecallOptions recallOpts;
  ZodAttach memAt;  // the copied alias file names
  TeraMap autoMap;  // both automata and all conversions use it
  int isMapped = 0;  // read from a mapped file: affixByBaseId is the mapping's
  TeraStreetParserConfig parserConfig;
  TeraStreetParser streetParser;  // separators " -"
  const char* stemAliasFile = nullptr;   // memAt
  const char* affixAliasFile = nullptr;  // memAt
  int skipPenalty = 20;
  int abbrevPenalty = 10;
  int skipStepPenalty = 20;
  int abbrevStepPenalty = 10;
  bool lastStemOnly = false;
  bool unifiedSkipEdge = false;
  bool pruneAny = false;
  Large numEntries = 0;  // one more than the largest record id of the build
  TeraAuto affixAuto;
  TeraAuto stemAuto;
  TeraIndex stringStore;   // the street name of every record id
  TeraIndex stemStrings;   // sorted distinct stems; stem id = line
  TeraIndex affixStrings;  // sorted distinct affixes; affix id = line
  TeraAliasMap* affixAliasMap = nullptr;     // owned; null when absent
  TeraAliasMap* stemAliasMap = nullptr;      // owned
  TeraAliasMap* revAffixAliasMap = nullptr;  // owned
  TeraAliasMap* revStemAliasMap = nullptr;   // owned
  int32_t* affixByBaseId = nullptr;  // numEntries affix ids, -1: no affix
  ZodIdMap baseIdByStem;             // stem id -> record ids, with its reverse
  bool instEnabled = false;

  DimeStreetMethod();
  // A method of `map` with a copy of `config` and the two alias files (may
  // be null); initialised with the map.
  DimeStreetMethod(const TeraMap* map, const TeraStreetParserConfig& config,
                   const char* stem_alias_file, const char* affix_alias_file);
  ~DimeStreetMethod() override;
  DimeStreetMethod(const DimeStreetMethod&) = delete;
  DimeStreetMethod& operator=(const DimeStreetMethod&) = delete;

  // ---- method interface
  // Null for a null query and for NOOP, EMPTY and ARRAYOP; FS_DETECT and
  // FS_COMPLETE detect streets inside the text, other modes recall the
  // whole query.
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // Builds from the field's strings; 0, or -1.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "STREET"; }
  const TeraMap* get_map() const override { return &autoMap; }
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return true; }
  // Parses the street and appends it under `base_id`; a new stem also gets
  // its abbreviations as aliases. `base_id`, or -1 (reported) without an
  // extension or when the extension refuses the street.
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;
  // The extension over `mem`: base ids from `first_base_id`, stem ids after
  // the built stems. 0, or -1 without a map.
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;
  // Creates the extension's items; 0, or -1 (reported).
  int instant_ext_create() override;
  // Enabling without extension warns "Street method has no instant
  // extension." and answers -1.
  int set_instant_enabled(bool value) override;

  using DastBaseMethod::reconfigure;
  // -1 (no message) unless `method` is a street method; then its recall
  // options.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // The options above, then init(map).
  int configure_build_options(const char* config_string, TeraMap* map) override;
  // A re-evaluation query (the caller's), or null.
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large base_id, ZodAttach* at) const override;
  // The method lists no items.
  int get_items(Large, Large** method_ids, ZodAttach*) override {
    if (method_ids != nullptr) *method_ids = nullptr;
    return -1;
  }
  int get_num_items() override { return -1; }
  int can_sort() const override { return 0; }
  char* get_item(Large, ZodAttach*) override { return nullptr; }

  // ---- configuration
  // Copies the map into autoMap; 0, or -1.
  int init(const TeraMap* map);
  // Parses the build options into the members; 0, or -1.
  int parse_options(const char* config_string);
  // The process-wide build option parser, with the defaults of a new method.
  static ZodOptionsParser* get_build_parser();

  // ---- record lookups (ids at or above numEntries: the extension while
  // instant use is on, else -1 or null)
  char* get_street_string(Large base_id, ZodAttach* at) const;
  char* get_street_string_copy(Large base_id, ZodAttach* at) const;
  // The street name in the result's memory; with ADD_LITERAL_MATCH "name|query".
  const char* get_full_string(Large base_id, TeraResult* result) const;
  Large get_stem_id(Large base_id) const;
  Large get_affix_id(Large base_id) const;
  Large get_stem_id(const char* stem_string) const;
  Large get_affix_id(const char* affix_string) const;
  // Id 0: the empty string; null beyond the table.
  char* get_stem_string(Large stem_id, ZodAttach* at) const;
  char* get_affix_string(Large affix_id, ZodAttach* at) const;
  // The affix ends the record's street name exactly.
  bool affix_is_suffix(const char* affix_string, Large base_id) const;
  // -1 without affix; 255 minus the affix length when the affix ends the
  // name; else 0.
  int get_completion_quality(Large base_id) const;
  // The reverse alias lists (empty without a map), in `at` when joined.
  TeraAliasList get_stem_aliases(Large stem_id, ZodAttach* at) const;
  TeraAliasList get_affix_aliases(Large affix_id) const;

  // ---- recall (dime_street_method_recall.cpp); 0 or -1 unless said
  // A new result (the caller's) of the whole query; null on failure.
  TeraResult* scan(DastOptions::Call mode, const char* query);
  // Street names inside the text; a graph (the caller's) or null.
  TeraScanGraph* detect(DastOptions::Call mode, const char* query);
  int scan_affixes(TeraScanGraph* affix_graph, AffixPosition affix_position, int max_edit,
                   bool complete) const;
  int scan_complete_suffixes(TeraScanGraph* graph, int max_edit, int options) const;
  int scan_stems(TeraScanGraph* graph, const DimeStreetRecallOptions* opts, int max_affix_qual,
                 bool detect, bool complete) const;
  int evaluate(TeraResult* result, TeraScanGraph* graph, const TeraFlexCache* affix_cache,
               int affix_weight, bool complete) const;
  int evaluate_path(TeraResult* result, TeraScanGraph* graph, const StreetPath* path,
                    const TeraFlexCache* affix_cache, int affix_weight, bool complete) const;
  int evaluate_flexform(TeraResult* result, TeraScanGraph* graph, const TeraFlexCache* affix_cache,
                        int affix_weight, bool complete) const;
  // Stem hits to record ids through baseIdByStem.
  int resolve_stem_graph(TeraScanGraph* graph) const;
  // The affix cache of recall over the affix ids, with the completion hook
  // when `complete`; 0, or -1.
  int init_affix_cache(TeraFlexCache* cache, bool complete) const;
  AffixPosition get_affix_position() const { return get_affix_position(streetParser); }

  // The least stem quality that can still reach `min_qual` with an affix of
  // `affix_qual` weighing `affix_weight` percent.
  static int compute_stem_min_quality(int min_qual, int affix_qual, int affix_weight);
  static AffixPosition get_affix_position(const TeraStreetParser& parser);
  // The graph options of the affix scan (see scan_affixes).
  static int affix_scan_options(AffixPosition affix_position, bool complete);

private:
  struct Build;  // the transient state of make

  int prepare_affixes(Build* build);
  int prepare_stems(Build* build);
  int create_string_storage(Build* build);
  int make_hit_lists(Build* build);
  int build_automata(ZodReporter* rep);
  void drop_alias_maps();
  int read_alias_map(ZodFile* file, TeraAliasMap** map);
  VInt read_body(ZodFile* file);
  int read_affix_array(ZodFile* file);
  void free_affix_array();
  bool in_extension(Large base_id) const { return base_id >= numEntries && instEnabled && instExt; }
  // The stem id of a text for a new item: built stems, then the extension's,
  // whether or not instant recall is enabled; -1 when new.
  Large find_item_stem(const char* stem) const;
  // Hands the stems of the abbreviated graph to the extension as aliases of
  // the new stem; 0, or -1.
  int add_instant_stem_aliases(StreetGraph* graph, const char* stem);
};

// Keeps the method and its registration in a static link; 1.
int DimeStreetMethod_init();

#endif
