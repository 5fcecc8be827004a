// DimeColorMethod: the field method "COLOR" (magic "COLOR") for fields that
// hold colours: "#RRGGBB", "^HUE,SAT,VAL", a bare form read in the internal
// colour space, or a name of an optional colour dictionary. The build turns
// the field's strings into colours of the internal space (RGB or the HSV
// cone) and builds the colour tree; a recall reads the query as a colour and
// answers every record whose colour lies near it, scored by the colour
// distance with the half distance and hit circle of the call mode. As a
// secondary method it builds no tree and serves `eval` only.
//
// Saved data (behind "COLOR"): int colorFeatures; int internalCS; the
// "CTRE1" tree with IS_PRIMARY; the dictionary automaton with
// HAS_COLOR_DICT; the "COROP" recall options.
//
// Instant updates: `instant_extend` gives the method a `DimeColorMethodExt`
// in the field's file map; while enabled, recalls also scan the colours of
// added records and `show` answers them.
//
// Ownership: the field owns the method; the method owns its tree, its
// dictionary and its extension. Scan graphs and queries it answers belong to
// the caller (a `ColorQuery` refers to the method's dictionary, so it must
// not outlive the method); texts belong to the `ZodAttach` given.
//
// Threads: configuration, `make`, `read`, `clean`, `reconfigure` and the
// snapshot operations on one thread while no recall runs. `lookup`, `eval`,
// `show` and a query's `compare` only read: any number of threads may call
// them at once. `add_instant_item` is the writer's, in the open view.
#ifndef DIME_COLOR_METHOD_H
#define DIME_COLOR_METHOD_H

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_color.h"
#include "kernel/dime/dime_color_method_extension.h"
#include "kernel/dime/dime_color_recall_options.h"
#include "kernel/tera/tera_query.h"

class TeraAuto;
class TeraMap;
class ZodOptionsParser;

// Re-evaluates stored colour texts against one query colour.
class ColorQuery : public TeraQuery {
public:
  double sigmaSqrd = 0.0;
  int distOffset = 0;  // the hit circle
  int lumWeight = 60;
  int internalCS = COLOR_HSV;
  const TeraAuto* colorDict = nullptr;  // the method's, not owned
  DimeColor queryCoord;                 // in the internal space

  using TeraQuery::compare;
  // 0 for a null or empty text or one that is no colour; else the quality
  // of the colour distance.
  int compare(const char* ref) override;
};

class DimeColorMethod : public DastExtensionForwardMethod<DimeColorMethodExt> {
public:
  enum Features {
    IS_PRIMARY = 1,      // a colour tree is built and saved
    HAS_COLOR_DICT = 2,  // a colour dictionary is built and saved
  };

  ZodAttach memAt;                 // owns the dictionary file name
  int colorFeatures = 0;
  const char* colorFile = nullptr;  // in memAt; null when none
  int internalCS = 0;
  TeraAuto* colorDict = nullptr;    // owned; null when none
  DimeColorTree colTree;
  const TeraMap* mapConfig = nullptr;  // not owned; set only by reconfigure
  DimeColorRecallOptions recallOpts;
  bool instEnabled = false;

  DimeColorMethod() = default;
  ~DimeColorMethod() override;
  DimeColorMethod(const DimeColorMethod&) = delete;
  DimeColorMethod& operator=(const DimeColorMethod&) = delete;

  static DastBaseMethod* construct() { return new DimeColorMethod(); }
  // The process-wide build-option parser, built on first use.
  static ZodOptionsParser* get_build_parser();

  // ---- instant updates
  // Enabling without extension warns "Color method has no instant
  // extension.\n" and answers -1; otherwise 0.
  int set_instant_enabled(bool value) override;
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;
  // The added record's colour; `base_id`, or -1 for a text that is no
  // colour (warned through `rep`), without extension, or refused by it.
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- detector operations
  // A one-edge graph over the candidates of the tree (and the extension);
  // empty for a query that is no colour; null for a null query or a call
  // mode outside the table.
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // The number of quad entries, -2 for a secondary method, -1 (reported).
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "COLOR"; }
  const TeraMap* get_map() const override { return mapConfig; }
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return true; }

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  // Copies the features, the dictionary file name, the colour space, the
  // character map and the recall options of another COLOR method.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // "secondary", "internal_cs" (1 or 2) and "filename"; then `init`. -1
  // (reported, naming the choices) for a refused string or colour space.
  int configure_build_options(const char* config_string, TeraMap* map) override;
  // Sets the tree's colour space and builds the dictionary from `colorFile`.
  int init(TeraMap* map);
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  // The record's colours joined with ';' (at most 64), or its added colour.
  char* show(Large base_id, ZodAttach* at) const override;
  // The colour indexes of a record; -1 without a built tree.
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  // The number of colours of the tree; -1 without a built tree.
  int get_num_items() override;
  int can_sort() const override { return 0; }
  // The printed colour of a colour index; null without tree or colour.
  char* get_item(Large method_id, ZodAttach* at) override;

private:
  bool instant_on() const { return instEnabled && instExt != nullptr; }
  bool has_tree() const { return colTree.infoHandle != nullptr && colTree.histIndex != nullptr; }
};

// Keeps the method and its registration in a static link; 1.
int DimeColorMethod_init();

#endif
