// DimeQuadTreeMethod: the field method QUADTREE (magic "QUADM"), for fields
// of coordinate texts "x,y". The build chooses a grid for the data (unit and
// zero point per axis), maps every distinct text to a leaf cell of a quad
// tree ("QTRE1") and keeps the record ids of each entry in an id map. A
// recall reads a point or a ';' list of points (their bounding box) and
// walks the tree best first: a cell's quality falls with its separation from
// the query box by the call mode's hit circle and half distance (EXACT: only
// separation 0; DETECT0..9: the rows of `geo_detect_hits`). Re-evaluation
// (`QuadQuery`) scores stored texts by the same rule. Malformed texts are no
// coordinates: the build skips them with a warning, a query recalls nothing
// and `compare` scores 0. Records added while the base is served go to the
// extension `DimeQuadTreeMethodExt`, searched after the tree.
//
// Registered at library load under its magic code and name, with its build
// and recall option parsers under "QUADTREE".
//
// Ownership: the field owns the method, the method its tree (whose arrays
// may point into a mapped base file, which must then outlive it), its id map
// and its extension. Graphs, results and queries answered by `lookup`,
// `scan` and `eval` belong to the caller; a `QuadQuery` copies what it needs
// and may outlive the method. Texts belong to the `ZodAttach` given.
//
// Threads: configuration, `make`, `read`, `clean`, `instant_extend` and the
// snapshot operations on one thread while nothing recalls. Afterwards
// `lookup`, `scan`, `eval`, `show` and the item getters only read and may
// run on any number of threads, within the snapshot the owner activated.
// `add_instant_item` is the one writer's, in the open view.
#ifndef DIME_QUADTREE_METHOD_H
#define DIME_QUADTREE_METHOD_H

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_geo.h"
#include "kernel/dime/dime_quadtree_method_extension.h"
#include "kernel/dime/dime_quadtree_recall_options.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_id_map.h"

class TeraResult;
class ZodOptionsParser;

class DimeQuadTreeMethod : public DastExtensionForwardMethod<DimeQuadTreeMethodExt> {
public:
  int quadTreeFeatures = 0;
  DimeQuadTreeRecallOptions recallOpts;
  DimeCord unitCord{100, 100};
  DimeCord zeroCord{0, 0};
  DimeCord maxCord{0, 0};  // before a build the configured maxima, after it normalised
  DimeQuadTree qTree;
  ZodIdMap infoHandle;  // entry number -> record ids
  bool instEnabled = false;

  DimeQuadTreeMethod();
  ~DimeQuadTreeMethod() override;
  DimeQuadTreeMethod(const DimeQuadTreeMethod&) = delete;
  DimeQuadTreeMethod& operator=(const DimeQuadTreeMethod&) = delete;

  // ---- instant updates (bodies with the extension)
  // Enabling without extension warns "QuadTree method has no instant
  // extension.\n" and answers -1; otherwise 0.
  int set_instant_enabled(bool value) override;
  // A new extension over `mem` (nothing written into the map yet); 0.
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;
  // Appends the coordinate of `text` for `base_id`; `base_id`, or -1 for a
  // malformed text, a coordinate outside the grid (nothing stored) or an
  // append the map refuses.
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- detector operations
  // Null for FS_DETECT and FS_COMPLETE, else `scan` in a one-edge graph.
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // 0, or -1 (reported) for a grid no unit fits or a failed step.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "QUADTREE"; }
  const TeraMap* get_map() const override { return nullptr; }
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return true; }

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  // Takes the features and recall options of another QUADTREE method; grid
  // and tree stay.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // `map` is not used.
  int configure_build_options(const char* config_string, TeraMap* map) override;
  // A QuadQuery; one whose text is malformed or empty scores every text 0.
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  // The lower-left corner of the record's cell in coordinates ("%d,%d").
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  int get_num_items() override;
  int can_sort() const override { return 0; }
  // The empty text for a negative id (as a signed 32-bit number).
  char* get_item(Large method_id, ZodAttach* at) override;

  // ---- recall
  // The candidates of the tree (and of the extension when enabled), record
  // ids resolved, with the query object attached; null for a failure.
  // A malformed or empty query gives an empty result.
  TeraResult* scan(const char* query, DastOptions::Call mode, ZodReporter* rep);

  // ---- grid
  // One axis of the build's grid analysis over the ascending distinct
  // values `values[0..n)`: in-out unit, minimum and maximum. 0; -1 for no
  // values or values no step fits (after "ERROR:Keys and grid don't seem
  // to work here\n" on `rep`).
  static int analyze_grid(const int* values, int n, int* grid, int* zero, int* maxc, ZodReporter* rep);
  static ZodOptionsParser* get_build_parser();

private:
  bool instant_on() const { return instEnabled && instExt != nullptr; }
  int parse_options(const char* config_string);
  // The quad index of the record's leaf; -1 when none.
  int64_t leaf_of(Large base_id) const;
  int64_t item_leaf(Large method_id) const;
  // The query of mode `mode` for a box already read and normalised; null
  // `box`: a query that scores every text 0.
  TeraQuery* make_query(DastOptions::Call mode, const DimeBox* box) const;
};

// The re-evaluation query of a QUADTREE field.
class QuadQuery : public TeraQuery, public ZodAttach {
public:
  double sigmaSqrd = 0.0;
  int distOffset = 0;
  DimeBox queryBox;  // normalised to the grid
  DimeCord unitCord;
  DimeCord zeroCord;
  bool valid = false;  // the query text read as a coordinate box inside the grid range

  using TeraQuery::compare;
  // 0 for a null, empty or malformed text or an invalid query; otherwise
  // dist2cred of the separation between the text's cell and the query box.
  int compare(const char* text) override;
  // The separation in grid cells "%.2f"; the empty text for "-BLANK-";
  // null for a null, empty or malformed text or an invalid query.
  const char* display(const char* text, ZodAttach* at) override;
  // The squared separation of a text's cell; -1 when it does not read.
  int64_t separation(const char* text) const;
};

// Keeps the method and its registration in a static link; 1.
int DimeQuadTreeMethod_init();

#endif
