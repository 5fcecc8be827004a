// Session fields: configuration, recorded state changes, query and result
// strings, lookups and the context status.
#include "kernel/dare/dare_session_field.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <vector>

#include "kernel/dare/dare_config_lines.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_context.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_quality_cache.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_rescale.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

ZodReporter* reporter(ZodReporter* rep) { return rep ? rep : ZodReporter::use_default(); }

// From a changed free text to its fields' detection, the first batch of its
// search.
constexpr int kFreeSearchLeadMicros = 300;

// Keyword names in the order of SessionFieldKeyword.
const char* const kFieldKeywords[DareSessionField::NUM_KEYWORDS] = {
    "BUILD_FIELD", "COMMENT",      "SHAPE",         "CUSTOM",      "QUERY_NORM",
    "SUGG_NORM",   "RESCALE",      "REEVAL",        "PENALTY",     "KEEP_PERFECT",
    "NO_SELECT",   "SHOW_ALIAS",   "CONTROL_CANDS", "USE_DISPLAY", "FORCE_EXACT",
    "DEF_VALUE",   "DETECT_SINGLE", "FS_FIELDS",    "FLEX_CONFIG", "MIN_CONF",
    "MAX_DIST",    "NUM_CANDS",
};

int find_keyword(const char* keyword) {
  if (keyword == nullptr) return -1;
  for (int i = 0; i < DareSessionField::NUM_KEYWORDS; ++i)
    if (strcasecmp(keyword, kFieldKeywords[i]) == 0) return i;
  return -1;
}

// A copy through the library allocator; null for null.
char* lib_strdup(const char* s) {
  if (s == nullptr) return nullptr;
  size_t len = strlen(s);
  char* copy = static_cast<char*>(zod_alloc(len + 1));
  memcpy(copy, s, len + 1);
  return copy;
}

void lib_free(char*& s) {
  if (s != nullptr) zod_delete(s);
  s = nullptr;
}

bool same_string(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// Length of the UTF-8 character whose first byte is `c` (1 for anything
// that does not start a multi-byte character).
int char_length(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF7) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

// Where a query longer than `max` bytes ends: at `max`, or earlier so that
// none of the last three bytes starts a character that would not fit.
size_t cut_length(const char* q, size_t len, size_t max) {
  if (len <= max) return len;
  for (size_t pos = max - 3; pos < max; ++pos)
    if ((size_t)char_length((unsigned char)q[pos]) > max - pos) return pos;
  return max;
}

int count_parts(const char* s) {
  int n = 1;
  for (const char* p = s; *p; ++p)
    if (*p == '|') ++n;
  return n;
}

// Skips the lines of a brace comment whose first line is `value`.
void skip_comment(const char* value, ZodReader* input) {
  if (value[0] != '{') return;
  size_t len = strlen(value);
  if (len > 0 && value[len - 1] == '}') return;
  const char* line = nullptr;
  while (input != nullptr && input->read_line(&line, nullptr) >= 0 && line != nullptr) {
    size_t l = strlen(line);
    if (l > 0 && line[l - 1] == '}') return;
  }
}

}  // namespace

// ================================================================ configuration

DareSessionFieldConfig::DareSessionFieldConfig(const char* name, int session_id, int base_id,
                                               int logic_id, int num_fields)
    : arrayId(session_id), baseId(base_id), logicID(logic_id), numDareFields(num_fields) {
  // The id numbers the field in 128-bit masks of session fields.
  if (session_id < 0 || session_id >= MAX_FIELDS)
    throw ZodException("Field index out of range", "Array-ID: %i", session_id);
  fieldName = memAt.attach(name != nullptr ? name : "");
}

DareSessionFieldConfig::DareSessionFieldConfig(const DareSessionFieldConfig* orig)
    : flexConfig(orig->flexConfig),
      reevalMode(orig->reevalMode),
      aliasDisplay(orig->aliasDisplay),
      arrayId(orig->arrayId),
      baseId(orig->baseId),
      logicID(orig->logicID),
      optionFlags(orig->optionFlags),
      numDareFields(orig->numDareFields > 0 ? orig->numDareFields : 0) {
  fieldName = memAt.attach(orig->fieldName != nullptr ? orig->fieldName : "");
  if (orig->queryTransform != nullptr) queryTransform = orig->queryTransform->copy();
  if (orig->resultTransform != nullptr) resultTransform = orig->resultTransform->copy();
}

DareSessionFieldConfig::~DareSessionFieldConfig() {
  delete queryTransform;
  delete resultTransform;
}

int DareSessionFieldConfig::set_reeval_mode(const char* name) {
  if (name != nullptr) {
    if (strcmp(name, "PRIMARY_ONLY") == 0 || strcmp(name, "NEVER") == 0) {
      reevalMode = PRIMARY_ONLY;
      return 0;
    }
    if (strcmp(name, "ON_DEMAND") == 0 || strcmp(name, "ALWAYS") == 0) {
      reevalMode = ON_DEMAND;
      return 0;
    }
    if (strcmp(name, "SECONDARY_ONLY") == 0) {
      reevalMode = SECONDARY_ONLY;
      return 0;
    }
    if (strcmp(name, "CACHED") == 0) {
      reevalMode = CACHED;
      return 0;
    }
  }
  ZodReporter::ev_wprintf(ZodReporter::use_default(),
                          "Cannot set evaluation type '%s' for field '%s': eval type is unknown",
                          name != nullptr ? name : "", fieldName);
  return -1;
}

// ================================================================ construction

DareSessionField::DareSessionField(const char* name, int session_id, int base_id,
                                   DastBaseFieldRecall* bfield, int logic_id)
    : fieldConf(name, session_id, base_id, logic_id, 1) {
  dynFields = static_cast<DareField**>(memAt.alloc(sizeof(DareField*)));
  dynFields[0] = new DareField(base_id, bfield, &fieldConf, 0);
  numDynFields = 1;
}

DareSessionField::DareSessionField(const DareSessionField* orig) : fieldConf(&orig->fieldConf) {
  stateFlags = orig->stateFlags;
  int n = orig->numDynFields;
  dynFields = static_cast<DareField**>(memAt.alloc(sizeof(DareField*) * (n > 0 ? n : 1)));
  for (int i = 0; i < n; ++i) {
    DareField* f = new DareField(orig->dynFields[i]);
    f->set_field_config(&fieldConf);
    // A failed table is reported there; the field then scores qualities as they are.
    f->update_rescale();
    dynFields[i] = f;
  }
  numDynFields = n;
}

DareSessionField::~DareSessionField() {
  for (int i = 0; i < numDynFields; ++i) delete dynFields[i];
  lib_free(queryString);
  lib_free(recallString);
  let_go(fieldGraph);
  fieldGraph = nullptr;
  let_go(retiredGraph);
}

void DareSessionField::let_go(TeraScanGraph* g) {
  if (g != nullptr) g->unref();
}

// ================================================================ configuration

int DareSessionField::config_session_field(ZodReader* input, DastBaseRecall* base,
                                           ZodReporter* rep) {
  DareConfigLine line;
  int rc = 0;
  for (;;) {
    DareConfigLine::Kind kind = line.next(input, fieldConf.fieldName, rep);
    if (kind != DareConfigLine::KEYWORD_LINE) return rc;
    // The rest of the block is still read so the caller's reader stays in step.
    if (config_field(line.keyword, line.value, input, base, rep) < 0) rc = -1;
  }
}

int DareSessionField::config_field(const char* keyword, const char* value, ZodReader* input,
                                   DastBaseRecall* base, ZodReporter* rep) {
  int kw = find_keyword(keyword);
  if (kw < 0) {
    ZodReporter::ev_wprintf(reporter(rep),
                            "Illegal keyword '%s' in session field (%s) configuration string",
                            keyword != nullptr ? keyword : "", fieldConf.fieldName);
    return -1;
  }
  if (value == nullptr) value = "";
  // "{}" is an empty value, and a block that is closed on its opening line.
  bool closed = strcmp(value, "{}") == 0;
  return config_keyword(kw, closed ? "" : value, closed, input, base, rep);
}

int DareSessionField::config_keyword(int kw, const char* value, bool closed, ZodReader* input,
                                     DastBaseRecall* base, ZodReporter* rep) {
  DareField* primary = dynFields[0];
  switch (kw) {
    case BUILD_FIELD: {
      if (value[0] == '\0') return 0;
      int id = base != nullptr ? base->get_field_index(value) : -1;
      DastBaseFieldRecall* bfield = id >= 0 ? base->get_field(id) : nullptr;
      if (bfield == nullptr) {
        ZodReporter::ev_wprintf(reporter(rep),
                                "Cannot set build field '%s' for session field '%s': Build field "
                                "does not exist in data base",
                                value, fieldConf.fieldName);
        return -1;
      }
      return set_base_field(id, bfield);
    }
    case COMMENT:
      skip_comment(value, input);
      return 0;
    case SHAPE:
      primary->rescaleConfig.shapeConf = TeraRescaleConfig::enum_from_str(value);
      return 0;
    case CUSTOM:
      if (primary->set_custom_shape(value) < 0) {
        ZodReporter::ev_wprintf(reporter(rep),
                                "Cannot set custom shape for session field '%s': %d values "
                                "separated by ';' are needed",
                                fieldConf.fieldName, TeraRescaleConfig::NUM_VALUES);
        return -1;
      }
      return 0;
    case QUERY_NORM:
    case SUGG_NORM: {
      TeraTransform* t =
          TeraTransform::factory(value, base != nullptr ? base->get_encoding() : nullptr);
      if (t == nullptr) {
        ZodReporter::ev_wprintf(reporter(rep),
                                "Cannot make the transformation '%s' of session field '%s'", value,
                                fieldConf.fieldName);
        return -1;
      }
      return kw == QUERY_NORM ? set_query_transform(t) : set_result_transform(t);
    }
    case RESCALE:
      primary->set_reshape_threhold(DareConfigLine::read_decimal(value));
      return 0;
    case REEVAL:
      // An unknown name is reported there and does not fail the configuration.
      fieldConf.set_reeval_mode(value);
      return 0;
    case PENALTY:
      primary->set_reshape_penalty(DareConfigLine::read_decimal(value));
      return 0;
    case KEEP_PERFECT:
      primary->set_keep_perfect(DareConfigLine::read_decimal(value));
      return 0;
    case NO_SELECT:
      set_option(INHIBIT_SELECT, DareConfigLine::read_decimal(value) != 0);
      return 0;
    case SHOW_ALIAS:
      fieldConf.aliasDisplay = DastOptions::get_alias_display(value);
      return 0;
    case CONTROL_CANDS:
      set_option(QUALITY_CANDS, strcmp(value, "VALUES") == 0);
      return 0;
    case KW_USE_DISPLAY:
      set_option(USE_DISPLAY, DareConfigLine::read_decimal(value) != 0);
      return 0;
    case KW_FORCE_EXACT:
      set_option(FORCE_EXACT, DareConfigLine::read_decimal(value) != 0);
      return 0;
    case DEF_VALUE: {
      int v = DareConfigLine::read_decimal(value);
      if (v >= 1 && v <= 255) primary->set_empty_qual(v);
      return 0;
    }
    case KW_DETECT_SINGLE:
      set_option(DETECT_SINGLE, DareConfigLine::read_decimal(value) != 0);
      return 0;
    case FS_FIELDS:
      if (closed) return 0;
      // Reported, but the rest of the field block still configures.
      if (config_free_search(input, base, rep) < 0)
        ZOD_ERROR("config_free_search(input, base, rep)", -1, 0);
      return 0;
    case FLEX_CONFIG:
      if (closed) return 0;
      return fieldConf.flexConfig.configure(input, base, nullptr, rep) < 0 ? -1 : 0;
    case MIN_CONF:
      fieldConf.flexConfig.set_min_value(DareConfigLine::read_decimal(value));
      return 0;
    case MAX_DIST:
      fieldConf.flexConfig.set_max_dist(DareConfigLine::read_decimal(value));
      return 0;
    case NUM_CANDS:
      fieldConf.flexConfig.set_num_cands(DareConfigLine::read_decimal(value));
      return 0;
    default:
      return -1;
  }
}

int DareSessionField::config_free_search(ZodReader* input, DastBaseRecall* base,
                                         ZodReporter* rep) {
  if (numDynFields != 1 || base == nullptr) {
    // Nothing of the block may be read as lines of the field block.
    DareConfigLine::skip_block(input);
    return -1;
  }
  DareField* fields[MAX_FREE_SEARCH];
  int num = 0;
  auto discard = [&]() {
    for (int i = 0; i < num; ++i) delete fields[i];
    num = 0;
  };
  DareConfigLine line;
  DareConfigLine sub;
  while (line.next(input, "FS_FIELDS", rep) == DareConfigLine::KEYWORD_LINE) {
    bool has_block = DareConfigLine::opens_block(line.value);
    int bfid = base->get_field_index(line.name);
    DastBaseFieldRecall* bfield = bfid >= 0 ? base->get_field(bfid) : nullptr;
    if (bfield == nullptr || num == MAX_FREE_SEARCH) {
      if (bfield == nullptr)
        ZodReporter::ev_wprintf(
            reporter(rep),
            "Cannot configure free search field: Index Field '%s' not found in the base.",
            line.name);
      else
        ZodReporter::ev_wprintf(reporter(rep),
                                "Cannot configure free search field '%s' on session field '%s': "
                                "at most %d free search fields",
                                line.name, fieldConf.fieldName, MAX_FREE_SEARCH);
      discard();
      // The rest of this field's block and of the whole block is skipped.
      if (has_block) DareConfigLine::skip_block(input);
      DareConfigLine::skip_block(input);
      return -1;
    }
    Large records = base->get_num_records();
    DareField* f = new DareField(bfid, bfield, &fieldConf, (int)(records > 0x7FFFFFFF ? 0x7FFFFFFF : records));
    fields[num++] = f;
    if (!has_block) continue;
    while (sub.next(input, line.name, rep) == DareConfigLine::KEYWORD_LINE) {
      if (strcmp(sub.keyword, "PENALTY") == 0)
        f->set_reshape_penalty(DareConfigLine::read_decimal(sub.value));
      else if (strcmp(sub.keyword, "THRESHOLD") == 0)
        f->set_reshape_threhold(DareConfigLine::read_decimal(sub.value));
      else if (strcmp(sub.keyword, "SHAPE") == 0)
        f->rescaleConfig.shapeConf = TeraRescaleConfig::enum_from_str(sub.value);
      else
        ZodReporter::printf(reporter(rep),
                            "Unknown free search keyword '%s' in session template for free "
                            "search field '%s' on session field %s\n",
                            sub.keyword, line.name, fieldConf.fieldName);
    }
  }
  if (num > 0) add_free_search_fields(num, fields);
  return 0;
}

int DareSessionField::init_free_search_fields(int num, const char* const* names,
                                              DastBaseRecall* base) {
  if (numDynFields != 1)
    return ZOD_ERROR("numDynFields != 1", -1, -1);
  if (num < 0 || num > MAX_FREE_SEARCH || (num > 0 && names == nullptr) || base == nullptr)
    return ZOD_ERROR("init_free_search_fields(num, names, base)", -1, -1);
  DareField* fields[MAX_FREE_SEARCH];
  Large records = base->get_num_records();
  int nrec = (int)(records > 0x7FFFFFFF ? 0x7FFFFFFF : records);
  for (int i = 0; i < num; ++i) {
    int bfid = names[i] != nullptr ? base->get_field_index(names[i]) : -1;
    DastBaseFieldRecall* bfield = bfid >= 0 ? base->get_field(bfid) : nullptr;
    if (bfield == nullptr) {
      for (int k = 0; k < i; ++k) delete fields[k];
      return ZOD_ERROR("base->get_field_index(names[i])", bfid, -1);
    }
    fields[i] = new DareField(bfid, bfield, &fieldConf, nrec);
  }
  if (num > 0) add_free_search_fields(num, fields);
  return num;
}

void DareSessionField::add_free_search_fields(int num, DareField** fields) {
  DareField** arr = static_cast<DareField**>(memAt.alloc(sizeof(DareField*) * (num + 1)));
  arr[0] = dynFields[0];
  memcpy(arr + 1, fields, sizeof(DareField*) * num);
  dynFields = arr;
  numDynFields = fieldConf.numDareFields = num + 1;
}

int DareSessionField::set_base_field(int base_id, DastBaseFieldRecall* bfield) {
  fieldConf.baseId = base_id;
  return dynFields[0]->set_base_field(base_id, bfield);
}

int DareSessionField::set_query_transform(TeraTransform* trafo) {
  if (trafo != fieldConf.queryTransform) delete fieldConf.queryTransform;
  fieldConf.queryTransform = trafo;
  return 0;
}

int DareSessionField::set_result_transform(TeraTransform* trafo) {
  if (trafo != fieldConf.resultTransform) delete fieldConf.resultTransform;
  fieldConf.resultTransform = trafo;
  return 0;
}

int DareSessionField::set_eval_query(TeraQuery* query) { return dynFields[0]->set_eval_query(query); }

int DareSessionField::set_field_rescale(int threshold) {
  dynFields[0]->set_reshape_threhold(threshold);
  dynFields[0]->update_rescale();
  return 0;
}

int DareSessionField::get_field_rescale() const { return dynFields[0]->get_rescale_threshold(); }

int DareSessionField::recalculate_base_val(int min_conf) {
  return dynFields[0]->recalculate_base_val(min_conf);
}

void DareSessionField::clean_dynamic_info() { dynFields[0]->clean(); }

// ================================================================ state changes

int DareSessionField::set_query(const char* q, DareHistory* h) {
  if (h == nullptr) return ZOD_ERROR("set_query(q, h): no history", -1, -1);
  h->append(DareHistory::Elem::make_query(fieldConf.arrayId, queryString, q));
  lib_free(recallString);
  char* copy = lib_strdup(q);
  lib_free(queryString);
  queryString = copy;
  return 0;
}

int DareSessionField::set_event(int e, DareHistory* h) {
  if (h == nullptr) return ZOD_ERROR("set_event(e, h): no history", -1, -1);
  h->append(DareHistory::Elem::make_int(fieldConf.arrayId, DareHistory::EVENT, contextEvent, e));
  contextEvent = e;
  return 0;
}

int DareSessionField::set_mode(DastOptions::Call m, DareHistory* h) {
  if (h != nullptr) h->append(DareHistory::Elem::make_mode(fieldConf.arrayId, recallMode, m));
  recallMode = m;
  return 0;
}

int DareSessionField::set_free_search(bool b, DareHistory* h) {
  if (h != nullptr)
    h->append(DareHistory::Elem::make_int(fieldConf.arrayId, DareHistory::FREE_SEARCH,
                                          stateFlags & NEEDS_FREE_SEARCH, b ? 1 : 0));
  if (b)
    stateFlags |= NEEDS_FREE_SEARCH;
  else
    stateFlags &= ~NEEDS_FREE_SEARCH;
  return 0;
}

int DareSessionField::set_global_graph(TeraScanGraph* g, DareHistory* h) {
  if (h != nullptr)
    h->append(DareHistory::Elem::make_int(fieldConf.arrayId, DareHistory::HAS_RESULT,
                                          fieldGraph != nullptr ? 1 : 0, 1));
  // A graph handed in again keeps the field's one share.
  if (g != fieldGraph) let_go(fieldGraph);
  fieldGraph = g;
  dynFields[0]->set_field_graph(g);
  volatilePattern.clear();
  return 0;
}

int DareSessionField::set_local_graph(TeraScanGraph* g, GrandMask pattern) {
  // Through the reference count: the former graph may be shared with
  // another field that copied it.
  if (g != fieldGraph) let_go(fieldGraph);
  fieldGraph = g;
  volatilePattern = pattern;
  dynFields[0]->set_field_graph(g);
  return 0;
}

int DareSessionField::clear_result(DareHistory* h, bool retire) {
  if (h != nullptr)
    h->append(DareHistory::Elem::make_int(fieldConf.arrayId, DareHistory::HAS_RESULT,
                                          fieldGraph != nullptr ? 1 : 0, 0));
  let_go(retiredGraph);
  retiredGraph = nullptr;
  // Freeing a graph whose results the parts made takes a tenth of a
  // millisecond: one shared elsewhere only loses a holder.
  if (retire && fieldGraph != nullptr && fieldGraph->refCount == 0)
    retiredGraph = fieldGraph;
  else
    let_go(fieldGraph);
  fieldGraph = nullptr;
  volatilePattern.clear();
  dynFields[0]->set_field_graph(nullptr);
  for (int i = 0; i < numDynFields; ++i) dynFields[i]->clean_cache();
  return 0;
}

int DareSessionField::clear_field_graph() {
  let_go(fieldGraph);
  fieldGraph = nullptr;
  dynFields[0]->set_field_graph(nullptr);
  volatilePattern.clear();
  return 0;
}

TeraScanGraph* DareSessionField::detach_graph() {
  TeraScanGraph* g = fieldGraph;
  fieldGraph = nullptr;
  dynFields[0]->set_field_graph(nullptr);
  volatilePattern.clear();
  return g;
}

int DareSessionField::clear(DareHistory* h) {
  ZodTimeSection section("clear");
  if (queryString != nullptr) set_query(nullptr, h);
  set_mode(DastOptions::EMPTY, h);
  clear_result(h);
  clean_dynamic_info();
  contextStatus = EMPTY;
  return 0;
}

void DareSessionField::clear_transformed_string() { lib_free(recallString); }

int DareSessionField::sync_query(const char* q, DastOptions::Call mode, bool free_search,
                                 DareHistory* h) {
  int changed = 0;
  ZodAttach scratch;
  const char* query = mode == DastOptions::EMPTY ? nullptr : q;
  bool keep_old = false;
  if (query != nullptr) {
    size_t len = strlen(query);
    size_t cut = cut_length(query, len, MAX_QUERY_LEN);
    if (cut < len) query = scratch.attach(query, (long)cut);
    if (strcmp(query, "...") == 0) {
      keep_old = true;
    } else if (strcmp(query, TeraCand::BLANK_STRING) == 0 && (get_type(0) & 0x400) == 0) {
      query = nullptr;
    }
  }
  if (!keep_old) {
    if (query == nullptr) {
      if (queryString != nullptr) {
        set_query(nullptr, h);
        changed |= QUERY_CHANGED;
      }
    } else if (!same_string(query, queryString)) {
      set_query(query, h);
      changed |= QUERY_CHANGED;
    }
  }
  if (mode != recallMode) {
    set_mode(mode, h);
    changed |= MODE_CHANGED;
  }
  if (free_search != needs_free_search()) {
    set_free_search(free_search, h);
    changed |= FREE_SEARCH_CHANGED;
  }
  bool inhibit = recallMode == DastOptions::EMPTY || recallMode == DastOptions::NOOP ||
                 needs_free_search();
  dynFields[0]->set_inhibit_eval(inhibit ? 1 : 0);
  if (changed != 0) {
    // The helpers of a free search wake before its detection, which frees
    // the old graph beside the field scans.
    const int parts = DastParallelResource::get_flexform_collect_parts();
    const bool free_search_next = needs_free_search() && queryString != nullptr;
    if (free_search_next) ZodTaskPool::get().expect(parts, kFreeSearchLeadMicros);
    dynFields[0]->clean_cache();
    clear_transformed_string();
    stateFlags |= NEED_REBUILD;
    clear_result(h, free_search_next && parts > 1);
  }
  return changed;
}

// ================================================================ queries and strings

const char* DareSessionField::build_query() {
  if (recallString != nullptr) return recallString;
  if (queryString == nullptr) return nullptr;
  ZodAttach scratch;
  char* t = query_transform(queryString, &scratch);
  recallString = lib_strdup(t);
  return recallString;
}

const char* DareSessionField::build_fs_query() {
  if (build_query() == nullptr) return nullptr;
  for (char* p = recallString; *p; ++p)
    if (*p == '|') *p = ' ';
  return recallString;
}

char* DareSessionField::query_transform(const char* s, ZodAttach* at) {
  ZodTimeSection section("QUERY_TRANSFORM");
  if (s == nullptr) return nullptr;
  TeraTransform* t = fieldConf.queryTransform;
  if (t == nullptr) return at->attach(s);
  if (strchr(s, '|') == nullptr) return t->code(s, at);
  int parts = count_parts(s);
  if (parts >= MAX_QUERY_PARTS) {
    // Refused: the search that needs this field fails (see build_query).
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "Query of session field '%s' has %d parts separated by '|'; at most "
                            "%d are allowed",
                            fieldConf.fieldName, parts, MAX_QUERY_PARTS - 1);
    return static_cast<char*>(ZOD_ERROR("query_transform(s, at)", parts, (void*)nullptr));
  }
  ZodAttach scratch;
  const char* coded[MAX_QUERY_PARTS];
  size_t total = 0;
  int n = 0;
  const char* start = s;
  for (;;) {
    const char* bar = strchr(start, '|');
    const char* part = scratch.attach(start, bar ? (long)(bar - start) : -1);
    const char* c = t->code(part, &scratch);
    coded[n] = c != nullptr ? c : "";
    total += strlen(coded[n]) + 1;
    ++n;
    if (bar == nullptr) break;
    start = bar + 1;
  }
  char* out = static_cast<char*>(at->alloc(total));
  char* p = out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) *p++ = '|';
    size_t l = strlen(coded[i]);
    memcpy(p, coded[i], l);
    p += l;
  }
  *p = '\0';
  return out;
}

TeraQuery* DareSessionField::display_query() const {
  if (!has_option(USE_DISPLAY)) return nullptr;
  TeraQuery* q = dynFields[0]->get_eval_query();
  if (q != nullptr) return q->ref();
  if (fieldGraph != nullptr) return fieldGraph->create_merged_query();
  return nullptr;
}

char* DareSessionField::render_value(const char* s, long len, TeraQuery* query, ZodAttach* at) {
  ZodAttach scratch;
  const char* v = scratch.attach(s, len);
  if (query != nullptr) {
    const char* d = query->display(v, &scratch);
    if (d != nullptr) v = d;
  }
  if (fieldConf.resultTransform != nullptr) {
    char* c = fieldConf.resultTransform->code(v, &scratch);
    v = c != nullptr ? c : "";
  }
  return at->attach(v);
}

char* DareSessionField::result_transform(const char* s, ZodAttach* at, int use_alias,
                                         int best_alias) {
  if (s == nullptr) return nullptr;
  DastOptions::AliasDisplay display = fieldConf.get_display();
  if (display != DastOptions::FIRST && display != DastOptions::BEST && display != DastOptions::HIT)
    best_alias = -1;
  TeraQuery* query = display_query();
  if (query == nullptr && fieldConf.resultTransform == nullptr) return at->attach(s);
  char* out;
  if (use_alias && strchr(s, '|') != nullptr) {
    ZodAttach scratch;
    std::vector<const char*> kept;
    size_t total = 1;
    int index = 0;
    const char* start = s;
    for (;; ++index) {
      const char* bar = strchr(start, '|');
      long len = bar ? (long)(bar - start) : (long)strlen(start);
      if (best_alias < 0 || index == best_alias) {
        char* r = render_value(start, len, query, &scratch);
        if (r[0] != '\0') {
          kept.push_back(r);
          total += strlen(r) + 1;
        }
      }
      if (bar == nullptr) break;
      start = bar + 1;
    }
    out = static_cast<char*>(at->alloc(total));
    char* p = out;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) *p++ = '|';
      size_t l = strlen(kept[i]);
      memcpy(p, kept[i], l);
      p += l;
    }
    *p = '\0';
  } else {
    out = render_value(s, -1, query, at);
  }
  if (query != nullptr) query->unref();
  return out;
}

const char* DareSessionField::get_string(unsigned record_id, int no_transform, int best_alias,
                                         ZodAttach* at) {
  DastBaseFieldRecall* bfield = dynFields[0]->get_base_field();
  if (fieldConf.baseId < 0 || bfield == nullptr) {
    static int control_sugg = ZodTracer::announce("CONTROL_FIELD_SUGG | FLEXFORM_FIELD_SWAP",
                                                  &control_sugg, __FILE__, __LINE__);
    if (control_sugg) return dynFields[0]->get_control_entry(record_id, at);
    return at->attach("");
  }
  DastOptions::AliasDisplay display = fieldConf.get_display();
  const char* s = bfield->get_string_by_recordid(record_id, nullptr, nullptr, at,
                                                 static_cast<AliasDisplay>(display));
  int use_alias = (bfield->get_type() & 0x20000) != 0 ? 1 : 0;
  switch (display) {
    case DastOptions::FIRST:
      return result_transform(s, at, use_alias, 0);
    case DastOptions::BEST:
    case DastOptions::HIT:
      return result_transform(s, at, use_alias, best_alias);
    default:
      if (no_transform) return s != nullptr ? at->attach(s) : nullptr;
      return result_transform(s, at, use_alias, -1);
  }
}

char DareSessionField::get_mode_code() const {
  if (recallMode >= 0 && recallMode < DastOptions::NUM_CALLS) return DastOptions::modeCode[recallMode];
  return ' ';
}

// ================================================================ status and lookups

int DareSessionField::fill_status(DastStatus* s, ZodAttach* at) {
  if (s == nullptr || at == nullptr) return ZOD_ERROR("fill_status(s, at)", -1, -1);
  s->fieldName = at->attach(fieldConf.fieldName);
  s->queryString = at->attach(queryString);
  s->matchStatus = contextStatus;
  s->numRecords = dynFields[0]->get_num_records();
  s->queryMode = static_cast<char>(recallMode);
  if (fieldConf.baseId >= 0) s->bestCand = static_cast<Tiny>(get_best_cand(fieldConf.baseId));
  return 0;
}

int DareSessionField::get_best_cand(int bfid) const {
  DareField* f = get_dare_field_by_base(bfid);
  if (f != nullptr && f->get_qual_cache() != nullptr) return f->get_qual_cache()->get_max_value();
  if (fieldGraph != nullptr) return fieldGraph->get_max_value(bfid);
  return 0;
}

int DareSessionField::get_total_count(const char* entry, ZodReporter* rep) const {
  DastBaseFieldRecall* bfield = dynFields[0]->get_base_field();
  if (fieldConf.baseId < 0 || bfield == nullptr) {
    ZodReporter::ev_wprintf(reporter(rep),
                            "Session field '%s' is a control field but get_total_count requires "
                            "an underlying base field",
                            fieldConf.fieldName);
    return -2;
  }
  return bfield->get_total_count(entry, rep);
}

int DareSessionField::get_num_records(int bfid) const {
  DareField* f = get_dare_field_by_base(bfid);
  return f != nullptr ? f->get_num_records() : 0;
}

bool DareSessionField::has_dyn_field(int bfid) const { return get_dare_field_by_base(bfid) != nullptr; }

DareField* DareSessionField::get_dare_field(int i) const {
  return i >= 0 && i < numDynFields ? dynFields[i] : nullptr;
}

DareField* DareSessionField::get_dare_field_by_base(int bfid) const {
  for (int i = 0; i < numDynFields; ++i)
    if (dynFields[i]->get_bfield_id() == bfid) return dynFields[i];
  return nullptr;
}

int DareSessionField::get_dyn_field_index(const char* name, ZodReporter* rep) const {
  for (int i = 0; name != nullptr && i < numDynFields; ++i) {
    DastBaseFieldRecall* b = dynFields[i]->get_base_field();
    if (b != nullptr && b->get_name() != nullptr && strcmp(b->get_name(), name) == 0) return i;
  }
  ZodReporter::ev_wprintf(reporter(rep),
                          "Index field '%s' that is configured as index field or free search "
                          "field on session field '%s' cannot be found",
                          name != nullptr ? name : "", fieldConf.fieldName);
  return -1;
}

int DareSessionField::get_flex_fields(int** ids, ZodAttach* at) const {
  if (ids == nullptr || at == nullptr) return ZOD_ERROR("get_flex_fields(ids, at)", -1, -1);
  int* arr = static_cast<int*>(at->alloc(sizeof(int) * (numDynFields > 0 ? numDynFields : 1)));
  for (int i = 0; i < numDynFields; ++i) arr[i] = dynFields[i]->get_bfield_id();
  *ids = arr;
  return numDynFields;
}

Mask DareSessionField::get_flex_fields_mask() const {
  Mask m = 0;
  for (int i = 0; i < numDynFields; ++i) m |= Mask(1) << (dynFields[i]->get_bfield_id() & 63);
  return m;
}

Mask DareSessionField::get_filter_mask() const {
  Mask m = 0;
  for (int i = 0; i < numDynFields; ++i) {
    const DareField* f = dynFields[i];
    int type = f->get_rescale() != nullptr ? f->get_rescale()->get_type() : f->get_rescale_type();
    if (type == TeraRescaleConfig::FILTER) m |= Mask(1) << (f->get_bfield_id() & 63);
  }
  return m;
}

bool DareSessionField::is_parallelizable() const {
  if (fieldConf.queryTransform != nullptr && !fieldConf.queryTransform->is_parallelizable())
    return false;
  DastBaseFieldRecall* bfield = dynFields[0]->get_base_field();
  if (fieldConf.baseId < 0 || bfield == nullptr) return true;
  return bfield->is_parallelizable();
}

int DareSessionField::get_type(int i) const {
  DareField* f = get_dare_field(i);
  // A control field has no type bits: "-BLANK-" is no query there.
  if (f == nullptr || f->get_base_field() == nullptr) return 0;
  return f->get_base_field()->get_type();
}

int DareSessionField::get_num_entries(DastContext* c, int i) const {
  DareField* f = get_dare_field(i);
  if (f == nullptr) return -1;
  return f->get_num_entries(c != nullptr ? c->contextCache : nullptr);
}

const char* DareSessionField::get_entry(unsigned record_id, ZodAttach* at, int* qual,
                                        int* best_alias, int i) {
  DareField* f = get_dare_field(i);
  if (fieldConf.baseId < 0 || f == nullptr) return nullptr;
  return f->get_entry(record_id, at, qual, best_alias);
}

int DareSessionField::compare_collation(const char* a, const char* b, int i) const {
  DareField* f = get_dare_field(i);
  a = a != nullptr ? a : "";
  b = b != nullptr ? b : "";
  if (f == nullptr || f->get_base_field() == nullptr) return strcmp(a, b);
  return f->get_base_field()->compare_collation(a, b, 0);
}

bool DareSessionField::can_copy_result(const DareSessionField* other) const {
  // Two missing queries are no evidence of the same result.
  if (other == nullptr || queryString == nullptr || other->queryString == nullptr) return false;
  if (fieldConf.baseId < 0 || fieldConf.baseId != other->fieldConf.baseId) return false;
  return strcmp(queryString, other->queryString) == 0;
}

DastInfoList* DareSessionField::get_info_list(const TeraCand* cand, int bfid, ZodAttach* at) const {
  if (cand == nullptr || at == nullptr) return nullptr;
  if (bfid == -1) return DastInfoList::create(at, DastInfoList(cand));
  DareField* f = get_dare_field_by_base(bfid);
  if (f == nullptr || f->get_base_field() == nullptr) return nullptr;
  return f->get_base_field()->get_info_list(cand, at);
}

// ================================================================ context status

int DareSessionField::update_status(DastBaseRecall* base, DastContext* context, int changed) {
  static int flex_status = ZodTracer::announce("DISPLAY_FLEX_CONTEXT_STATUS", &flex_status,
                                               __FILE__, __LINE__);
  static int no_count =
      ZodTracer::announce("NO_CONTEXT_STATUS_COUNT", &no_count, __FILE__, __LINE__);
  if ((recallMode == DastOptions::FS_DETECT || recallMode == DastOptions::FS_COMPLETE) &&
      !flex_status) {
    contextStatus = NO_CONTEXT;
    return contextStatus;
  }
  DareField* primary = dynFields[0];
  if (no_count)
    primary->set_num_records(1);
  else if (changed != SAME)
    primary->update_num_records(base, context != nullptr ? context->contextCache : nullptr);

  if (contextEvent > 0) return contextStatus = IS_CONTEXT;
  if (queryString == nullptr || fieldGraph == nullptr) return contextStatus = EMPTY;
  if (fieldGraph->get_num_candidates() == 0) return contextStatus = NOTHING;

  if (stateFlags & WAS_REBUILT) {
    if (changed == SAME) return contextStatus;
    if (changed == NARROWED && contextStatus != IN_CONTEXT) return contextStatus;
    if (changed == WIDENED && contextStatus != OUT_CONTEXT) return contextStatus;
  }
  stateFlags &= ~WAS_REBUILT;

  const DastInfoList* list = context != nullptr ? context->get_current(nullptr) : nullptr;
  if (list == nullptr || list->get_type() == DastInfoList::NOT_USED) return contextStatus = IN_CONTEXT;
  if (!volatilePattern.is_empty() && contextStatus == IN_CONTEXT) return contextStatus;
  contextStatus = compute_context_status(fieldGraph, list, primary->get_base_field());
  return contextStatus;
}

int DareSessionField::compute_context_status(TeraScanGraph* graph, const DastInfoList* list,
                                             DastBaseFieldRecall* bfield) {
  if (graph == nullptr) return OUT_CONTEXT;
  bool met_empty = false;
  for (int n = 0; n < graph->get_num_nodes(); ++n) {
    for (const TeraScanGraph::Edge* e = graph->get_node(n)->get_first_edge(); e != nullptr;
         e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (const TeraCandGroup* g = r->get_first_group(); g != nullptr; g = g->nextGroup) {
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
          const Large* ids = nullptr;
          int count = c->get(&ids);
          if (count <= 0 || c->is_frequent()) {
            met_empty = true;
            continue;
          }
          ZodAttach scratch;
          DastInfoList own(c);
          const DastInfoList* records = bfield != nullptr ? bfield->get_info_list(c, &scratch) : &own;
          if (records != nullptr && records->get_length() > 0 && records->has_intersection(list))
            return IN_CONTEXT;
        }
      }
    }
  }
  return met_empty ? NO_CONTEXT : OUT_CONTEXT;
}
