#include "kernel/dime/dime_direct.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_btree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_direct";
// Query numbers beyond the 32-bit keys all lie above every key.
constexpr int64_t kMaxQuery = INT32_MAX;
// Warnings of one kind printed per build before they are silenced.
constexpr int kMaxWarnings = 5;

int fail(int line, const char* statement) { return dime_fail(kFile, line, statement); }

// One number of a query: strtol in base 10, negative raised to 0, large
// ones cut to kMaxQuery; `*end` behind it.
int64_t query_number(const char* text, const char** end) {
  char* stop = nullptr;
  long v = strtol(text, &stop, 10);
  *end = stop;
  if (v < 0) return 0;
  return std::min<int64_t>(v, kMaxQuery);
}

bool ends_number(char c) { return c == 0 || c == ',' || c == '.'; }

enum KeyRead { KEY_OK, KEY_NONE, KEY_NEGATIVE, KEY_LARGE };

// A stored value as a key, as the build reads it: the leading decimal
// number (what follows is ignored), clamped to 0 .. DIRECT_MAX_KEY.
KeyRead read_key(const char* text, int64_t* key) {
  *key = 0;
  if (text == nullptr) return KEY_NONE;
  char* stop = nullptr;
  long v = strtol(text, &stop, 10);
  if (stop == text) return KEY_NONE;
  if (v < 0) return KEY_NEGATIVE;
  if (v > DIRECT_MAX_KEY) {
    *key = DIRECT_MAX_KEY;
    return KEY_LARGE;
  }
  *key = v;
  return KEY_OK;
}

// Warnings about field values: the first five of each kind, the fifth
// followed by one line saying that the rest are not printed.
class KeyWarnings {
 public:
  explicit KeyWarnings(ZodReporter* r) : rep(r ? r : ZodReporter::use_default()) {}

  void note(KeyRead kind, const char* text) {
    switch (kind) {
    case KEY_NEGATIVE:
      if (count(&negatives)) ZodReporter::ev_wprintf(rep, "'%s' negative, using '%ld'\n", text, 0L);
      silence(negatives, "negative keys");
      break;
    case KEY_LARGE:
      if (count(&large))
        ZodReporter::ev_wprintf(rep, "'%s' too large, using '%ld'\n", text, (long)DIRECT_MAX_KEY);
      silence(large, "too large keys");
      break;
    case KEY_NONE:
      // An empty value is a record without a key, not a damaged one.
      if (*text == 0) break;
      if (count(&none)) ZodReporter::ev_wprintf(rep, "'%s' is no number, skipped\n", text);
      silence(none, "values that are no number");
      break;
    case KEY_OK:
      break;
    }
  }

 private:
  // Whether this warning is printed; counts it.
  static bool count(int* n) { return (*n)++ < kMaxWarnings; }
  void silence(int n, const char* what) {
    if (n == kMaxWarnings) ZodReporter::ev_wprintf(rep, "Ignoring further warnings about %s\n", what);
  }

  ZodReporter* rep;
  int negatives = 0;
  int large = 0;
  int none = 0;
};

// Sorts a list and drops repeated ids; a record counts once per key.
void sort_unique(ZodBulk::List* list) {
  std::sort(list->begin(), list->end());
  list->num = (Large)(std::unique(list->begin(), list->end()) - list->begin());
}

}  // namespace

// ---------------------------------------------------------------- values

int direct_expo_bits(int64_t log_max) {
  if (log_max < 256) return 0;
  if (log_max <= 511) return 2;
  if (log_max <= 4095) return 3;
  if (log_max <= 524287) return 4;
  return 5;
}

namespace {

// r for the widths that give every doubling `steps` steps above `exact`.
int64_t log_steps(int64_t b, int steps, int shift) {
  int d = 1;
  while (b >= ((int64_t)1 << (d + shift))) ++d;
  return (int64_t)steps * (d + 1) + ((b >> d) & (steps - 1));
}

int64_t compress(int64_t v, int expo_bits) {
  const int64_t b = std::max<int64_t>(v, 0);
  switch (expo_bits) {
  case 0:
    return v;
  case 2:
    if (v <= 128) return b;
    if (v <= 255) return 128 + ((b >> 1) & 63);
    if (v <= 511) return 192 + ((b >> 2) & 63);
    return 255;
  case 3:
    if (v <= 64) return b;
    return v <= 4095 ? log_steps(b, 32, 6) : 255;
  case 4:
    if (v <= 32) return b;
    return v <= 524287 ? log_steps(b, 16, 5) : 255;
  default:
    if (v <= 16) return b;
    if (v <= INT32_MAX) return log_steps(b, 8, 4);
    return 232 + ((b >> 28) & 7);
  }
}

}  // namespace

int64_t direct_scale(int64_t v, int factor, int expo_bits) {
  const int64_t r = compress(v, expo_bits);
  if (factor == 0) return r;
  // The bounds of the 32-bit arithmetic the scale was designed for.
  if (r > 1048576 && r * factor > 429496729599LL) return -1;
  return r * factor / 100;
}

char* direct_key_text(int64_t key, ZodAttach* at) {
  char buf[24];
  snprintf(buf, sizeof buf, "%" PRId64, key);
  return at->attach(buf);
}

bool direct_convert(const char* text, int64_t* from, int64_t* to) {
  *from = *to = -1;
  if (text == nullptr) return false;
  const char* end = nullptr;
  int64_t first = query_number(text, &end);
  int64_t second = first;
  if (*end == ';') {
    second = query_number(end + 1, &end);
  }
  if (!ends_number(*end)) return false;
  *from = std::min(first, second);
  *to = std::max(first, second);
  return true;
}

// ---------------------------------------------------------------- query

DimeDirectQuery::DimeDirectQuery(const char* query, EvalType type, int factor, int expo_bits)
    : evalType(type), scaleFactor(factor), expoBits(expo_bits) {
  if (!direct_convert(query, &queryFrom, &queryTo)) return;
  scaledFrom = direct_scale(queryFrom, scaleFactor, expoBits);
  scaledTo = direct_scale(queryTo, scaleFactor, expoBits);
}

DimeDirectQuery::EvalType DimeDirectQuery::eval_type(DastOptions::Call mode) {
  switch (mode) {
  case DastOptions::EXACT:
    return EQUAL;
  case DastOptions::DETECT:
    return AT_MOST;
  case DastOptions::COMPLETE:
    return AT_LEAST;
  default:
    return ABOUT;
  }
}

int DimeDirectQuery::compare_item(int64_t v) const {
  if (!is_valid()) return 0;
  if (v >= queryFrom && v <= queryTo) return 255;
  const bool below = v < queryFrom;
  int64_t q = 0;
  switch (evalType) {
  case EQUAL:
    return 0;
  case AT_MOST:
    if (below) return 255;
    q = 255 - (direct_scale(v, scaleFactor, expoBits) - scaledTo);
    break;
  case AT_LEAST:
    if (!below) return 255;
    q = 255 - (scaledFrom - direct_scale(v, scaleFactor, expoBits));
    break;
  case ABOUT:
    q = below ? 255 - (scaledFrom - direct_scale(v, scaleFactor, expoBits))
              : 255 - (direct_scale(v, scaleFactor, expoBits) - scaledTo);
    break;
  }
  return (int)std::clamp<int64_t>(q, 0, 255);
}

int DimeDirectQuery::compare(const char* ref) {
  if (ref == nullptr || *ref == 0 || !is_valid()) return 0;
  int64_t key = 0;
  if (read_key(ref, &key) == KEY_NONE) return 0;
  return compare_item(key);
}

// ---------------------------------------------------------------- method set-up

DimeDirectMethod::~DimeDirectMethod() { clean(); }

ZodOptionsParser* DimeDirectMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    ZodOptionsParser* p = new ZodOptionsParser();
    p->add_flag_option("secondary", "Use as a secondary method; primary index will be disabled.");
    return p;
  }();
  return parser;
}

int DimeDirectMethod::parse_options(const char* config_string) {
  ZodOptionsParser* parser = get_build_parser();
  ZodReporter* rep = ZodReporter::use_default();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) {
    ZodReporter::ev_wprintf(rep, "The DIRECT build option is secondary\n");
    return fail(__LINE__, "parser->parse(config_string, rep)");
  }
  directFeatures = parser->get_bool_value("secondary") ? 0 : IS_PRIMARY;
  return 0;
}

int DimeDirectMethod::configure_build_options(const char* config_string, TeraMap*) {
  if (parse_options(config_string) < 0) return fail(__LINE__, "parse_options(config_string)");
  if (is_primary() && infoHandle == nullptr) {
    infoHandle = new ZodIdMap();
  } else if (!is_primary() && infoHandle != nullptr) {
    // A secondary method keeps no index.
    delete infoHandle;
    infoHandle = nullptr;
    denseArray.clean();
    maxKey = 0;
  }
  return 0;
}

int DimeDirectMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string);
}

int DimeDirectMethod::reconfigure(DastBaseMethod* method) {
  const DimeDirectMethod* config_method = dynamic_cast<const DimeDirectMethod*>(method);
  if (config_method == nullptr)
    return fail(__LINE__, "config_method = dynamic_cast<const DimeDirectMethod*>(method)");
  directFeatures = config_method->directFeatures;
  if (recallOpts.configure(&(config_method->recallOpts)) < 0)
    return fail(__LINE__, "recallOpts.configure(&(config_method->recallOpts))");
  return 0;
}

int DimeDirectMethod::clean() {
  denseArray.clean();
  if (infoHandle != nullptr) {
    infoHandle->clean();
    delete infoHandle;
    infoHandle = nullptr;
  }
  set_extension(nullptr);
  instEnabled = false;
  maxKey = 0;
  return 0;
}

int DimeDirectMethod::magic() const {
  static const int code = magic_number("DIRCT");
  return code;
}

// ---------------------------------------------------------------- build

int DimeDirectMethod::make(TeraReader* reader, int field_type, ZodReporter* rep, const char*) {
  if (!is_primary()) return -2;
  if (reader == nullptr) return fail(__LINE__, "reader");
  denseArray.clean();
  maxKey = 0;
  if (infoHandle == nullptr) infoHandle = new ZodIdMap();
  infoHandle->clean();
  ZodReporter::pscale(rep, 100, "");
  ZodReporter::psect(rep, 50, "Reading File");
  ZodReporter::pscale(rep, -1000000, "");
  ZodBulk bulk(100000);
  BMap<ZodBulk::List*> keys;
  KeyWarnings warnings(rep);
  for (;;) {
    const char* text = nullptr;
    Large id = 0;
    VInt line = 0;
    int rc = reader->get_line(&text, &id, &line);
    if (rc == 0) break;
    if (rc < 0 || text == nullptr) continue;
    int64_t key = 0;
    KeyRead kind = read_key(text, &key);
    warnings.note(kind, text);
    if (kind == KEY_NONE) continue;
    if (bulk.inc(*keys.insert(key), id) == nullptr) return fail(__LINE__, "bulk.inc(list, id)");
    if (ZodReporter::ppset(rep, line, "") < 0) return fail(__LINE__, "rep->ppset(line)");
  }
  ZodReporter::pstop(rep, "Reading File");
  int64_t distinct = 0;
  keys.action([&](VInt key, ZodBulk::List** list) {
    denseArray.in_order_count((Large)key);
    sort_unique(*list);
    ++distinct;
    return 0L;
  });
  ZodReporter::pset(rep, 60, "Counted Blocks");
  const VInt positions = denseArray.prepare();
  if (positions <= 0) {
    denseArray.finish();
    denseArray.clean();
    ZodReporter::pset(rep, 100, "Finished");
    return 0;
  }
  std::vector<ZodBulk::List*> lists((size_t)positions, nullptr);
  bool placed = true;
  keys.action([&](VInt key, ZodBulk::List** list) {
    const VInt pos = denseArray.in_order_insert((Large)key);
    if (pos < 0 || pos >= positions) {
      placed = false;
    } else {
      lists[(size_t)pos] = *list;
      maxKey = key;
    }
    return 0L;
  });
  denseArray.finish();
  if (!placed) {
    clean();
    return fail(__LINE__, "denseArray.in_order_insert(key)");
  }
  ZodReporter::pset(rep, 70, "Filled Blocks");
  ZodReporter::psect(rep, 80, "Make Info");
  if (infoHandle->build((Large)positions, lists.data(), rep) < 0) {
    clean();
    return fail(__LINE__, "infoHandle->build(positions, lists, rep)");
  }
  ZodReporter::pstop(rep, "Made Info");
  if (field_type & FIELD_IN_INDEX) {
    if (infoHandle->build_reverse() < 0) {
      clean();
      return fail(__LINE__, "infoHandle->build_reverse()");
    }
    ZodReporter::pset(rep, 80, "Reversed Info");
  }
  ZodReporter::pset(rep, 100, "Finished");
  return (int)distinct;
}

// ---------------------------------------------------------------- file

VInt DimeDirectMethod::save(ZodFile* file) const {
  try {
    file->mem_open("Direct Method");
    file->put_int(directFeatures);
    file->put_huge((Huge)maxKey);
    if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
    if (is_primary()) {
      file->mem_point("Index compression");
      if (denseArray.save(file) < 0) return fail(__LINE__, "denseArray.save(file)");
      file->mem_point("Hit Lists");
      ZodIdMap empty;
      const ZodIdMap* map = infoHandle != nullptr ? infoHandle : &empty;
      if (map->save(file) < 0) return fail(__LINE__, "infoHandle->save(file)");
    }
    file->mem_close();
  } catch (const ZodException&) {
    return fail(__LINE__, "file->write(...)");
  }
  return 0;
}

VInt DimeDirectMethod::read(ZodFile* file) {
  clean();
  try {
    const int features = file->get_int();
    const int64_t max_key = file->get_huge();
    if (file->has_failed() || (features & ~IS_PRIMARY) != 0 || max_key < 0 || max_key > DIRECT_MAX_KEY)
      return fail(__LINE__, "directFeatures and maxKey");
    DimeDirectRecallOptions opts;
    if (opts.read(file) < 0) return fail(__LINE__, "recallOpts.read(file)");
    directFeatures = (uint32_t)features;
    recallOpts = opts;
    if (!is_primary()) return 0;
    if (denseArray.read(file) < 0) {
      clean();
      return fail(__LINE__, "denseArray.read(file)");
    }
    infoHandle = new ZodIdMap();
    if (infoHandle->read(file) < 0) {
      clean();
      return fail(__LINE__, "infoHandle->read(file)");
    }
    maxKey = max_key;
  } catch (const ZodException&) {
    clean();
    return fail(__LINE__, "file->read(...)");
  }
  // Recalls walk positions and take their ids from the map: the last
  // position holds ids, and the positions cannot outnumber what a build of
  // the map's stored entries makes (gaps of at most 3 per key).
  const Large n = num_positions();
  const ZodIdMap& map = *infoHandle;
  const bool per_key = map.keyArray == nullptr || map.dedupArray != nullptr || map.dedupTinyArray != nullptr;
  const VUint stored = per_key ? map.numKeys : map.arraySize;
  const bool keys_agree = n == 0 ? maxKey == 0 : key_of(n - 1) == maxKey;
  if (!keys_agree || map.numKeys != n || (VUint)n > 4 * stored) {
    clean();
    return fail(__LINE__, "denseArray and infoHandle agree");
  }
  return 0;
}

// ---------------------------------------------------------------- positions

Large DimeDirectMethod::num_positions() const { return infoHandle != nullptr ? denseArray.blockSize : 0; }

int64_t DimeDirectMethod::key_of(Large pos) const {
  if (pos >= num_positions()) return -1;
  return denseArray.get_orig(pos);
}

int64_t DimeDirectMethod::pos_up(int64_t key) const {
  const Large n = num_positions();
  if (key > maxKey) return n;
  const VInt p = denseArray.get_pos((Large)std::max<int64_t>(key, 0), 1);
  return p < 0 ? 0 : std::min<VInt>(p, n);
}

int64_t DimeDirectMethod::pos_down(int64_t key) const {
  const Large n = num_positions();
  if (key < 0 || n == 0) return -1;
  if (key > maxKey) return (int64_t)n - 1;
  const VInt p = denseArray.get_pos((Large)key, 0);
  return std::min<VInt>(p, (VInt)n - 1);
}

// ---------------------------------------------------------------- recall

int DimeDirectMethod::add_position(TeraResult* result, Large pos, int q) const {
  const Large* built = nullptr;
  const Large num_built = pos < infoHandle->numKeys ? infoHandle->get_array(pos, &built) : 0;
  const Large* added = nullptr;
  const Large num_added = instant_on() ? instExt->get_hits(pos, &added, result) : 0;
  if (num_built == 0 && num_added == 0) return 2;
  const char* text = direct_key_text(key_of(pos), result);
  if (num_built > 0 && result->add(q, new TeraCand((int)num_built, built, text)) == 0) return 0;
  if (num_added > 0 && result->add(q, new TeraCand((int)num_added, added, text)) == 0) return 0;
  return 1;
}

void DimeDirectMethod::walk(TeraResult* result, int64_t pos, int step, const DimeDirectQuery& q) const {
  const int64_t n = num_positions();
  for (; pos >= 0 && pos < n; pos += step) {
    const int64_t key = key_of((Large)pos);
    if (key < 0) continue;
    const int64_t c = direct_scale(key, q.scaleFactor, q.expoBits);
    const int64_t quality = step < 0 ? 255 - (q.scaledFrom - c) : 255 - (c - q.scaledTo);
    // Quality 0 is no match, as in the extension's scan, where the rule
    // clamps every far key to 0.
    if (quality <= 0) return;
    if (add_position(result, (Large)pos, (int)std::min<int64_t>(quality, 255)) == 0) return;
  }
}

void DimeDirectMethod::recall_built(TeraResult* result, const DimeDirectQuery& q) const {
  const int64_t n = num_positions();
  const int64_t limit = result->get_biggest();
  const int64_t first = pos_up(q.queryFrom);
  const int64_t last = pos_down(q.queryTo);
  auto range = [&] {
    if (last < 0) return;
    time_analysis_message("Produce perfect match candidates", 0, 0, 0, 1, 0);
    for (int64_t p = first; p <= last; ++p) {
      const int64_t key = key_of((Large)p);
      if (key > maxKey) break;
      if (key >= 0) add_position(result, (Large)p, 255);
    }
  };
  auto placeholder = [&](const char* mark) {
    time_analysis_message(mark, 0, 0, 0, 1, 0);
    result->add(255, TeraCand::create_null_cand("..."));
  };
  switch (q.evalType) {
  case DimeDirectQuery::AT_LEAST: {
    const int64_t p = pos_up(q.queryTo + 1);
    if (n - p >= limit && p < n) return placeholder("Skip perfect higher candidates");
    time_analysis_message("Produce perfect higher candidates", 0, 0, 0, 1, 0);
    for (int64_t i = p; i < n && result->accept(255); ++i)
      if (add_position(result, (Large)i, 255) == 0) break;
    range();
    walk(result, pos_down(q.queryFrom - 1), -1, q);
    return;
  }
  case DimeDirectQuery::AT_MOST: {
    const int64_t p = pos_down(q.queryFrom - 1);
    if (p >= 0 && p >= limit) return placeholder("Skip perfect lower candidates");
    time_analysis_message("Produce perfect lower candidates", 0, 0, 0, 1, 0);
    for (int64_t i = p; i >= 0; --i) add_position(result, (Large)i, 255);
    range();
    walk(result, pos_up(q.queryTo + 1), 1, q);
    return;
  }
  case DimeDirectQuery::ABOUT:
    range();
    walk(result, pos_down(q.queryFrom - 1), -1, q);
    walk(result, pos_up(q.queryTo + 1), 1, q);
    return;
  case DimeDirectQuery::EQUAL:
    range();
    return;
  }
}

TeraScanGraph* DimeDirectMethod::lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (query == nullptr) return dime_fail_null(kFile, __LINE__, "query");
  auto* result = new TeraResult(query, recallOpts.get_min_value(), recallOpts.get_num_cands(),
                                recallOpts.get_max_dist(), nullptr);
  auto* q = static_cast<DimeDirectQuery*>(eval(mode, query, rep));
  result->add_query(q, 1);
  if (q->is_valid()) {
    if (num_positions() > 0) recall_built(result, *q);
    if (instant_on()) instExt->scan(*q, result);
  }
  result->set_resolved();
  return new TeraScanGraph(result, query, -1);
}

TeraQuery* DimeDirectMethod::eval(DastOptions::Call mode, const char* query, ZodReporter*) {
  if (query == nullptr) return nullptr;
  return new DimeDirectQuery(query, DimeDirectQuery::eval_type(mode), recallOpts.scaleFactor,
                             direct_expo_bits(recallOpts.logMax));
}

// ---------------------------------------------------------------- items

int DimeDirectMethod::get_num_items() {
  Large n = num_positions();
  if (instant_on()) n += instExt->get_num_items();
  return (int)n;
}

char* DimeDirectMethod::get_item(Large method_id, ZodAttach* at) {
  if (at == nullptr) return nullptr;
  if ((int32_t)method_id < 0) return at->attach("");
  if (instant_on() && method_id >= num_positions()) return instExt->get_item(method_id, at);
  const int64_t key = key_of(method_id);
  return key < 0 ? nullptr : direct_key_text(key, at);
}

int DimeDirectMethod::get_items(Large base_id, Large** method_ids, ZodAttach* at) {
  if (method_ids == nullptr || at == nullptr) return 0;
  *method_ids = nullptr;
  if (instant_on() && base_id >= instExt->get_first_base_id())
    return instExt->get_items(base_id, method_ids, at);
  if (infoHandle == nullptr) return 0;
  const Large pos = infoHandle->get_index(base_id);
  if (pos == ZodIdMap::NONE) return 0;
  Large* ids = static_cast<Large*>(at->alloc(sizeof(Large)));
  ids[0] = pos;
  *method_ids = ids;
  return 1;
}

char* DimeDirectMethod::show(Large base_id, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  Large item = ZodIdMap::NONE;
  if (instant_on() && base_id >= instExt->get_first_base_id()) {
    Large* items = nullptr;
    if (instExt->get_items(base_id, &items, at) == 1) item = items[0];
    if (item >= num_positions()) return item == ZodIdMap::NONE ? nullptr : instExt->get_item(item, at);
  } else if (infoHandle != nullptr) {
    item = infoHandle->get_index(base_id);
  }
  const int64_t key = item == ZodIdMap::NONE ? -1 : key_of(item);
  return key < 0 ? nullptr : direct_key_text(key, at);
}

int DimeDirectMethod::can_sort() const { return infoHandle != nullptr && !instEnabled; }

// ---------------------------------------------------------------- instant updates

int DimeDirectMethod::set_instant_enabled(bool on) {
  if (on && instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Direct method has no instant extension.\n");
    return -1;
  }
  instEnabled = on;
  return 0;
}

int DimeDirectMethod::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) {
  if (mem == nullptr) return fail(__LINE__, "mem");
  if (is_primary())
    set_extension(
        new DimeDirectMethodExt(mem, num_positions(), first_base_id, (field_type & FIELD_IN_INDEX) != 0));
  else
    set_extension(new DimeDirectMethodExt(mem, 0, 0, false));
  return 0;
}

Large DimeDirectMethod::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
  if (instExt == nullptr || entry_str == nullptr) return (Large)fail(__LINE__, "instExt && entry_str");
  int64_t key = 0;
  const KeyRead kind = read_key(entry_str, &key);
  if (kind == KEY_NONE) {
    if (*entry_str != 0)
      ZodReporter::ev_wprintf(rep ? rep : ZodReporter::use_default(), "'%s' is no number, skipped\n",
                              entry_str);
    return base_id;
  }
  Large item = FM_NONE;
  if (key <= maxKey && num_positions() > 0) {
    const VInt pos = denseArray.get_key((Large)key);
    if (pos >= 0 && pos < (VInt)num_positions()) item = (Large)pos;
  }
  if (item == FM_NONE) {
    item = instExt->append_item((int)key);
    if (item == FM_NONE) return (Large)fail(__LINE__, "instExt->append_item(key)");
  }
  if (instExt->add_hit(base_id, item) < 0) return (Large)fail(__LINE__, "instExt->add_hit(base_id, item)");
  return base_id;
}

// ---------------------------------------------------------------- registration

namespace {

MagicConstructor<DastBaseMethod> method_registration(&DimeDirectMethod::construct);
[[maybe_unused]] const bool build_parser_registered =
    dast_build_options_parser("DIRECT", DimeDirectMethod::get_build_parser()) != nullptr;

}  // namespace

int DimeDirectMethod_init() { return 1; }
