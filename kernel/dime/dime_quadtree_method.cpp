#include "kernel/dime/dime_quadtree_method.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_quadtree_method";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

DastBaseMethod* construct_method() { return new DimeQuadTreeMethod; }

MagicConstructor<DastBaseMethod> quadtree_method_constructor(construct_method);
ZodOptionsParser* const kBuildRegistered =
    dast_build_options_parser("QUADTREE", DimeQuadTreeMethod::get_build_parser());

// Most cells a chosen grid may give an axis.
constexpr int64_t kMaxCells = 0xefff;
// The step a single value leaves.
constexpr int64_t kFirstStep = 1000000;

// Binary digits of a non-negative number.
int digits(int64_t n) {
  int d = 0;
  for (; n > 0; n >>= 1) ++d;
  return d;
}

}  // namespace

int DimeQuadTreeMethod_init() { return 1; }

DimeQuadTreeMethod::DimeQuadTreeMethod() = default;

DimeQuadTreeMethod::~DimeQuadTreeMethod() { clean(); }

ZodOptionsParser* DimeQuadTreeMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    p->add_int_option("xunit", 100, "x grid size in standard co-ordinates");
    p->add_int_option("yunit", 100, "y grid size in standard co-ordinates");
    p->add_int_option("min_xcoord", 0,
                      "The minimal x coordinate\nautomatically deducted from minimal values during initial build");
    p->add_int_option("min_ycoord", 0,
                      "The minimal y coordinate\nautomatically deducted from minimal values during initial build");
    p->add_int_option("max_xcoord", 0,
                      "The maximal x coordinate\nautomatically deducted from maximal values during initial build");
    p->add_int_option("max_ycoord", 0,
                      "The maximal y coordinate\nautomatically deducted from maximal values during initial build");
    return p;
  }();
  return parser;
}

// ---------------------------------------------------------------- configuration

int DimeQuadTreeMethod::parse_options(const char* config_string) {
  ZodOptionsParser* parser = get_build_parser();
  ZodReporter* rep = ZodReporter::use_default();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) return fail(__LINE__, "parser->parse(config_string, rep)");
  const DimeCord unit(parser->get_int_value("xunit"), parser->get_int_value("yunit"));
  // 0 asks the build to choose; a negative unit is no grid at all.
  if (unit.xPos < 0 || unit.yPos < 0) {
    ZodReporter::ev_wprintf(rep, "Refused: xunit %d, yunit %d (0 chooses, else positive)\n", unit.xPos, unit.yPos);
    return fail(__LINE__, "xunit >= 0 && yunit >= 0");
  }
  unitCord = unit;
  zeroCord.set(parser->get_int_value("min_xcoord"), parser->get_int_value("min_ycoord"));
  maxCord.set(parser->get_int_value("max_xcoord"), parser->get_int_value("max_ycoord"));
  return 0;
}

int DimeQuadTreeMethod::configure_build_options(const char* config_string, TeraMap*) {
  return parse_options(config_string);
}

int DimeQuadTreeMethod::configure_recall_options(const char* config_string) {
  return recallOpts.parse_options(config_string, nullptr);
}

int DimeQuadTreeMethod::reconfigure(DastBaseMethod* method) {
  const DimeQuadTreeMethod* config_method = dynamic_cast<const DimeQuadTreeMethod*>(method);
  if (config_method == nullptr)
    return fail(__LINE__, "config_method = dynamic_cast<const DimeQuadTreeMethod*> (method)");
  quadTreeFeatures = config_method->quadTreeFeatures;
  if (recallOpts.configure(&config_method->recallOpts) < 0)
    return fail(__LINE__, "recallOpts.configure(&config_method->recallOpts)");
  return 0;
}

// ---------------------------------------------------------------- build

int DimeQuadTreeMethod::analyze_grid(const int* values, int n, int* grid, int* zero, int* maxc, ZodReporter* rep) {
  if (values == nullptr || n <= 0) return -1;
  const int64_t smallest = values[0];
  const int64_t largest = values[n - 1];
  const int64_t minimum = (*zero != 0 && *zero <= smallest) ? *zero : smallest;
  const int64_t configured_max = *maxc != 0 ? *maxc : (int64_t)INT32_MIN + 1;
  const int64_t maximum = std::max(configured_max, largest);
  int64_t step = kFirstStep;
  for (int i = 1; i < n; ++i) step = std::min(step, (int64_t)values[i] - values[i - 1]);
  if (step <= 0) step = 1;
  *zero = (int)minimum;
  *maxc = (int)maximum;
  const int64_t range = maximum - minimum;
  // A configured unit stays when the grid it gives fits 31 bits.
  if (*grid > 0 && digits(range / *grid) <= 31) return 0;
  while (digits(range / step) > 31) ++step;
  int not_multiples = 0;
  for (int i = 0; i < n; ++i) {
    if (((int64_t)values[i] - minimum) / step > kMaxCells) {
      ZodReporter::printf(rep, "ERROR:Keys and grid don't seem to work here\n");
      return -1;
    }
    if (values[i] % step != 0) ++not_multiples;
  }
  if (not_multiples != 0)
    ZodReporter::ev_wprintf(rep, "Chose %d as grid size, but %d keys are not multiples of it\n", (int)step,
                            not_multiples);
  *grid = (int)step;
  return 0;
}

int DimeQuadTreeMethod::make(TeraReader* reader, int field_type, ZodReporter* rep, const char*) {
  clean();
  if (reader == nullptr) return fail(__LINE__, "reader");
  if (rep == nullptr) rep = ZodReporter::use_default();
  // Distinct strings in text order, each with its records.
  ZodBigTree<ZodBulk::List*> strings;
  ZodBulk pool(100000);
  {
    TimerScope timer("QUAD_READ", 1);
    ZodReporter::pscale(rep, (Huge)-100000, "Reading coordinates");
    const char* text = nullptr;
    Large id = 0;
    VInt line = 0;
    for (int rc; (rc = reader->get_line(&text, &id, &line)) != 0;) {
      if (rc < 0 || text == nullptr || text[0] == 0) continue;
      pool.inc(*strings.insert(text), id);
      if (ZodReporter::ppset(rep, (Huge)strings.size(), "") < 0) return fail(__LINE__, "rep->ppset(num_strings)");
    }
    ZodReporter::pstop(rep, "");
  }
  // Malformed texts are no coordinates: skipped with the reader's warning.
  struct Entry {
    DimeCord cord;
    ZodBulk::List* ids;
  };
  std::vector<Entry> entries;
  entries.reserve(strings.size());
  std::vector<int> xs;
  std::vector<int> ys;
  strings.const_action([&](const char* text, ZodBulk::List* const* ids) {
    DimeCord c;
    // The tree's own empty key holds no records.
    if (*ids == nullptr || DimeCord::parse(text, DimeCord::QUERY_BASE, &c, rep) != 0) return 0L;
    entries.push_back({c, *ids});
    xs.push_back(c.xPos);
    ys.push_back(c.yPos);
    return 0L;
  });
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  DimeCord unit = unitCord;
  DimeCord zero = zeroCord;
  DimeCord maxc = maxCord;
  analyze_grid(xs.data(), (int)xs.size(), &unit.xPos, &zero.xPos, &maxc.xPos, rep);
  analyze_grid(ys.data(), (int)ys.size(), &unit.yPos, &zero.yPos, &maxc.yPos, rep);
  if (unit.xPos <= 0 || unit.yPos <= 0) {
    ZodReporter::ev_wprintf(rep, "Grid sizes must be positive but grid is only of size %i x %i", unit.xPos,
                            unit.yPos);
    return fail(__LINE__, "grid sizes positive");
  }
  ZodReporter::printf(rep, "Choosing %d,%d as grid size\n", unit.xPos, unit.yPos);
  ZodReporter::printf(rep, "Choosing %d,%d as minimal x,y coordinates\n", zero.xPos, zero.yPos);
  ZodReporter::printf(rep, "Choosing %d,%d as maximal x,y coordinates\n", maxc.xPos, maxc.yPos);
  // The maximum must lie on the grid too: 64-bit differences, 31 bits of cells.
  if (maxc.normalize(zero, unit) < 0 || maxc.xPos < 0 || maxc.yPos < 0) {
    ZodReporter::ev_wprintf(rep, "Maximum %d,%d lies outside of the grid\n", maxc.xPos, maxc.yPos);
    return fail(__LINE__, "maxCord.normalize(zeroCord, unitCord)");
  }
  unitCord = unit;
  zeroCord = zero;
  maxCord = maxc;
  const int levels = maxCord.min_level();
  struct Keyed {
    int64_t quad;
    ZodBulk::List* ids;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (const Entry& e : entries) {
    DimeCord c = e.cord;
    if (c.normalize(zeroCord, unitCord) < 0 || c.xPos < 0 || c.yPos < 0 || c.xPos > maxCord.xPos ||
        c.yPos > maxCord.yPos) {
      ZodReporter::ev_wprintf(rep, "Coordinate %d,%d lies outside of the grid: skipped\n", e.cord.xPos,
                              e.cord.yPos);
      continue;
    }
    keyed.push_back({c.get_index(levels), e.ids});
  }
  // Stable: entries sharing a leaf stay in text order, so equal data saves
  // equal bytes.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.quad < b.quad; });
  if (keyed.size() > (size_t)INT32_MAX / 4) return fail(__LINE__, "entries in range");
  const int n = (int)keyed.size();
  if (n == 0) return 0;
  std::vector<ZodBulk::List*> lists(keyed.size());
  std::vector<int64_t> quads(keyed.size());
  for (int i = 0; i < n; ++i) {
    // Ids ascending, whatever the order of the lines.
    std::sort(keyed[(size_t)i].ids->begin(), keyed[(size_t)i].ids->end());
    lists[(size_t)i] = keyed[(size_t)i].ids;
    quads[(size_t)i] = keyed[(size_t)i].quad;
  }
  if (infoHandle.build((Large)n, lists.data(), rep) < 0)
    return fail(__LINE__, "infoHandle.make(arg.curIndex, arg.infoArray, 0, rep)");
  if ((field_type & FIELD_IN_INDEX) && infoHandle.build_reverse() < 0) {
    infoHandle.clean();
    return fail(__LINE__, "infoHandle.build_reverse()");
  }
  if (qTree.make(quads.data(), n) < 0) {
    infoHandle.clean();
    return fail(__LINE__, "qTree.make(arg.indexArray, arg.curIndex)");
  }
  return 0;
}

int DimeQuadTreeMethod::clean() {
  qTree.clean();
  infoHandle.clean();
  set_extension(nullptr);
  instEnabled = false;
  return 0;
}

int DimeQuadTreeMethod::magic() const { return magic_number("QUADM"); }

// ---------------------------------------------------------------- storage

VInt DimeQuadTreeMethod::save(ZodFile* file) const {
  try {
    file->mem_open("QuadTree Method");
    file->put_int(quadTreeFeatures);
    zeroCord.save(file);
    maxCord.save(file);
    unitCord.save(file);
    if (qTree.save(file) < 0) return fail(__LINE__, "qTree.save(file)");
    if (infoHandle.save(file) < 0) return fail(__LINE__, "infoHandle.save(file)");
    if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
    file->mem_close();
  } catch (const ZodException&) {
    return fail(__LINE__, "file->write(...)");
  }
  return 0;
}

VInt DimeQuadTreeMethod::read(ZodFile* file) {
  clean();
  try {
    const int features = file->get_int();
    DimeCord zero;
    DimeCord maxc;
    DimeCord unit;
    if (file->has_failed() || zero.read(file) < 0 || maxc.read(file) < 0 || unit.read(file) < 0)
      return fail(__LINE__, "quadTreeFeatures = file->get_int()");
    // A grid no build makes would send normalising and printing astray.
    if (unit.xPos <= 0 || unit.yPos <= 0 || maxc.xPos < 0 || maxc.yPos < 0)
      return fail(__LINE__, "unitCord positive, maxCord on the grid");
    if (qTree.read(file) < 0) return fail(__LINE__, "qTree.read(file)");
    if (infoHandle.read(file) < 0) {
      clean();
      return fail(__LINE__, "infoHandle.read(file)");
    }
    // Every entry needs its records and the leaves must lie on the grid's level.
    const bool fits = qTree.get_num_leaves() == 0
                          ? infoHandle.numKeys == 0
                          : infoHandle.numKeys == (Large)qTree.get_num_leaves() &&
                                qTree.get_num_levels() == maxc.min_level() + 1;
    if (!fits) {
      clean();
      return fail(__LINE__, "infoHandle and qTree agree");
    }
    if (recallOpts.read(file) < 0) {
      clean();
      return fail(__LINE__, "recallOpts.read(file)");
    }
    quadTreeFeatures = features;
    zeroCord = zero;
    maxCord = maxc;
    unitCord = unit;
  } catch (const ZodException&) {
    clean();
    return fail(__LINE__, "file->read(...)");
  }
  return 0;
}

// ---------------------------------------------------------------- recall

TeraResult* DimeQuadTreeMethod::scan(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (query == nullptr) return dime_fail_null(kFile, __LINE__, "query");
  const DimeGeoHit hit = recallOpts.get_quad_hit(mode);
  const double sigma = DimeCord::half_to_sigma(hit.halfVal);
  const DimeRecallOptions& limits = recallOpts.primaryOptions;
  std::unique_ptr<TeraResult> result(
      new TeraResult(query, limits.minValue, limits.numCands, limits.maxDist, nullptr));
  DimeBox target;
  DimeBox normalized;
  // A query that is no coordinate box, or one beyond the grid's range, has
  // nothing to be near: it recalls nothing.
  const bool readable = DimeBox::parse(query, &target, rep) == 0 &&
                        (normalized = target, normalized.normalize(zeroCord, unitCord) == 0);
  if (readable && qTree.find(result.get(), target, sigma, hit.hitCircle, zeroCord, unitCord) < 0)
    return dime_fail_null(kFile, __LINE__, "qTree.find(result, target, sigma_val, hit->hitCircle, zeroCord, unitCord)");
  // The query was read (and any warning given) above.
  result->add_query(make_query(mode, readable ? &normalized : nullptr), 0);
  if (qTree.get_num_leaves() > 0)
    result->resolve(&infoHandle, nullptr);
  else
    result->set_resolved();
  if (readable && instant_on() && instExt->find(result.get(), target, sigma, hit.hitCircle, zeroCord, unitCord) < 0)
    return dime_fail_null(kFile, __LINE__,
                          "instExt->find(result, target, sigma_val, hit->hitCircle, zeroCord, unitCord)");
  return result.release();
}

TeraScanGraph* DimeQuadTreeMethod::lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE || query == nullptr) return nullptr;
  TeraResult* result = scan(query, mode, rep);
  if (result == nullptr) return dime_fail_null(kFile, __LINE__, "result = scan(query, mode, rep)");
  return new TeraScanGraph(result, query, -1);
}

TeraQuery* DimeQuadTreeMethod::eval(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  DimeBox box;
  const bool valid = DimeBox::parse(query, &box, rep) == 0 && box.normalize(zeroCord, unitCord) == 0;
  return make_query(mode, valid ? &box : nullptr);
}

TeraQuery* DimeQuadTreeMethod::make_query(DastOptions::Call mode, const DimeBox* box) const {
  try {
    const DimeGeoHit hit = recallOpts.get_quad_hit(mode);
    auto* q = new QuadQuery();
    q->distOffset = hit.hitCircle;
    q->sigmaSqrd = DimeCord::half_to_sigma(hit.halfVal);
    q->unitCord = unitCord;
    q->zeroCord = zeroCord;
    q->valid = box != nullptr;
    if (q->valid) q->queryBox = *box;
    return q;
  } catch (const ZodException&) {
    return nullptr;
  }
}

// ---------------------------------------------------------------- query object

int64_t QuadQuery::separation(const char* text) const {
  if (!valid || text == nullptr || text[0] == 0) return -1;
  DimeBox box;
  if (DimeBox::parse(text, &box, nullptr) != 0 || box.normalize(zeroCord, unitCord) < 0) return -1;
  box.boxify();
  return box.sep_sqrd(queryBox);
}

int QuadQuery::compare(const char* text) {
  const int64_t sep = separation(text);
  if (sep < 0) return 0;
  return DimeCord::dist2cred(sep, sigmaSqrd, distOffset);
}

const char* QuadQuery::display(const char* text, ZodAttach* at) {
  if (text == nullptr || text[0] == 0 || at == nullptr) return nullptr;
  if (strcmp(text, TeraCand::BLANK_STRING) == 0) return at->attach("");
  const int64_t sep = separation(text);
  if (sep < 0) return nullptr;
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%.2f", std::sqrt((double)sep));
  return at->attach(buffer);
}

// ---------------------------------------------------------------- items

int64_t DimeQuadTreeMethod::leaf_of(Large base_id) const {
  if (instant_on() && base_id >= instExt->get_first_base_id()) {
    const Large item = instExt->get_item_id(base_id);
    if (item == FM_NONE || item < (Large)qTree.get_num_leaves()) return -1;
    return instExt->get_quad_idx(item - (Large)qTree.get_num_leaves());
  }
  if (infoHandle.reverseInfo == nullptr) return -1;
  const Large entry = infoHandle.get_index(base_id);
  if (entry == ZodIdMap::NONE) return -1;
  return qTree.get_quad_idx((int)entry);
}

int64_t DimeQuadTreeMethod::item_leaf(Large method_id) const {
  const Large leaves = (Large)qTree.get_num_leaves();
  if (method_id < leaves) return qTree.get_quad_idx((int)method_id);
  if (instExt == nullptr) return -1;
  return instExt->get_quad_idx(method_id - leaves);
}

char* DimeQuadTreeMethod::show(Large base_id, ZodAttach* at) const {
  return DimeQuadTree::print_cell(leaf_of(base_id), zeroCord, unitCord, at);
}

int DimeQuadTreeMethod::get_items(Large base_id, Large** method_ids, ZodAttach* at) {
  if (method_ids == nullptr || at == nullptr) return -1;
  *method_ids = nullptr;
  Large item = ZodIdMap::NONE;
  if (instant_on() && base_id >= instExt->get_first_base_id()) {
    item = instExt->get_item_id(base_id);
  } else if (infoHandle.reverseInfo != nullptr) {
    item = infoHandle.get_index(base_id);
    if (item != ZodIdMap::NONE && item >= (Large)qTree.get_num_leaves()) item = ZodIdMap::NONE;
  }
  if (item == ZodIdMap::NONE) return -1;
  auto* ids = static_cast<Large*>(at->alloc(sizeof(Large)));
  if (ids == nullptr) return -1;
  ids[0] = item;
  *method_ids = ids;
  return 1;
}

int DimeQuadTreeMethod::get_num_items() {
  Large n = (Large)qTree.get_num_leaves();
  if (instant_on()) n += instExt->get_num_items();
  return (int)n;
}

char* DimeQuadTreeMethod::get_item(Large method_id, ZodAttach* at) {
  if (at == nullptr) return nullptr;
  if ((int)method_id < 0) return at->attach("");
  return DimeQuadTree::print_cell(item_leaf(method_id), zeroCord, unitCord, at);
}
