#include "kernel/dare/dare_session_config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_config_lines.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_session_external.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session_sort.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_tolve_config.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_options.h"
#include "kernel/tera/tera_rescale.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char* const kGlobalKeywords[DareSessionConfig::NUM_KEYWORDS] = {
    "RUNTIME", "RULE_FILE", "RANDOM", "SCRIPT", "ASSESS_ID_FIELD", "SORT_ORDER", "FIELDS", "COMBINATIONS",
};

// Sequencing modes by their (case-sensitive) names; index = mode.
const char* const kRandomModes[] = {"KEEP_ORDER", "ROUND_ROBIN", "SHUFFLE", "SORT"};

// Base field type bits read for the field properties.
constexpr int TYPE_NUMERIC = 0x2;
constexpr int TYPE_PRIMARY_INDEX = 0x4;
constexpr int TYPE_PARTIAL_INDEX = 0x10;
constexpr int TYPE_INTERVAL = 0x200;
constexpr int TYPE_ALIAS = 0x20000;
constexpr int TYPE_LATE_LINK = 0x40000;

ZodReporter* reporter(ZodReporter* rep) { return rep ? rep : ZodReporter::use_default(); }

int random_mode_of(const char* name) {
  if (name == nullptr) return DareSessionSort::KEEP_ORDER;
  for (int m = 0; m < 4; ++m)
    if (strcmp(name, kRandomModes[m]) == 0) return m;
  return DareSessionSort::KEEP_ORDER;
}

// A copy in `at`, or null for null or "" (no setting).
const char* copy_setting(const char* value, ZodAttach* at) {
  return value && *value ? at->attach(value) : nullptr;
}

const char* copy_string(const char* s, ZodAttach* at) { return s ? at->attach(s) : nullptr; }

// The run time: a decimal integer, white space after it allowed.
int parse_run_time(const char* keyword, const char* value) {
  if (value == nullptr) throw ZodException("missing value", " for global value %s\n", keyword);
  errno = 0;
  char* end = nullptr;
  long v = strtol(value, &end, 10);
  bool bad = end == value || errno == ERANGE || v < INT_MIN || v > INT_MAX;
  while (!bad && *end && isspace((unsigned char)*end)) ++end;
  if (bad || *end) throw ZodException("wrong value type", " for global value %s\n", keyword);
  return (int)v;
}

bool input_ended(DareConfigLine::Kind kind, const char* block, const DareConfigLine& line,
                 ZodReporter* rep) {
  if (kind != DareConfigLine::INPUT_END) return false;
  ZodReporter::ev_wprintf(reporter(rep),
                          "The session configuration ended inside the block '%s' (line %ld)\n",
                          block, line.lineNum);
  return true;
}

}  // namespace

// ---- construction ----

DareSessionConfig::DareSessionConfig(DastBaseRecall* base)
    : origBase(base), numRecords((int)base->get_num_records()) {
  origBase->incr_ref_count();
}

DareSessionConfig::DareSessionConfig(const DareSessionConfig* orig, ZodReporter* rep)
    : origBase(orig->origBase),
      numRecords(orig->numRecords),
      ruleEngineConfig(orig->ruleEngineConfig),
      resultType(orig->resultType),
      randomMode(orig->randomMode),
      sampleSize(orig->sampleSize),
      isAuto(orig->isAuto),
      defAbstraction(orig->defAbstraction),
      runTime(orig->runTime) {
  origBase->incr_ref_count();
  if (ruleEngineConfig) ruleEngineConfig->ref();
  if (orig->extObjects) extObjects = orig->extObjects->ref();
  scriptSearchFunction = copy_string(orig->scriptSearchFunction, &memAt);
  ruleFile = copy_string(orig->ruleFile, &memAt);
  assessIdField = copy_string(orig->assessIdField, &memAt);
  for (int i = 0; i < orig->numCombinations; ++i) {
    DastCombination* c = new DastCombination();
    c->copy(orig->combinationList[i], rep);
    c->set_id(i);
    append_combination(c);
  }
  activeCombination = numCombinations > 0 ? combinationList[0] : nullptr;
  for (int i = 0; i < orig->numSesFields; ++i) fieldArr[i] = new DareSessionField(orig->fieldArr[i]);
  numSesFields = orig->numSesFields;
  if (orig->delSet) delSet = DastInfoList::create(&memAt, DastInfoList(*orig->delSet, &memAt));
  if (orig->numSortFields > 0) set_sort_criteria(orig->numSortFields, orig->sortFields, orig->sortModes);
}

DareSessionConfig::~DareSessionConfig() {
  delete_fields();
  for (int i = 0; i < numCombinations; ++i) delete combinationList[i];
  if (extObjects) extObjects->unref();
  if (ruleEngineConfig) ruleEngineConfig->destroy();
  origBase->destroy();
}

void DareSessionConfig::delete_fields() {
  for (int i = 0; i < MAX_SESSION_FIELDS; ++i) {
    delete fieldArr[i];
    fieldArr[i] = nullptr;
  }
  numSesFields = 0;
}

DareSessionField* DareSessionConfig::new_field(const char* name, int base_id, int logic_id) {
  if (numSesFields >= MAX_SESSION_FIELDS)
    throw ZodException("Field index out of range", "Array-ID: %i", (int)numSesFields);
  DastBaseFieldRecall* bfield = base_id >= 0 ? origBase->get_field(base_id) : nullptr;
  DareSessionField* f = new DareSessionField(name, numSesFields, base_id, bfield, logic_id);
  fieldArr[numSesFields++] = f;
  return f;
}

void DareSessionConfig::field_names(const char** names) const {
  for (int i = 0; i < numSesFields; ++i) names[i] = fieldArr[i]->get_name();
  names[numSesFields] = nullptr;
}

void DareSessionConfig::name_combination_fields(DastCombination* comb) const {
  const char* names[MAX_SESSION_FIELDS + 1];
  field_names(names);
  // Positions already there keep their weights and take the new names; a
  // longer field list grows.
  DareFixedConfig* fixed = comb->get_fixed_config_object();
  const int have = fixed->numFields;
  for (int i = 0; i < numSesFields && i < have; ++i) fixed->set_field_name(i, names[i]);
  if (numSesFields > have) comb->init_fields(numSesFields - have, names + have);
}

void DareSessionConfig::append_combination(DastCombination* comb) {
  // The list doubles in memAt from 4 entries; older arrays stay there until
  // release.
  const int n = numCombinations;
  if (n == 0 || (n >= 4 && (n & (n - 1)) == 0)) {
    const int cap = n == 0 ? 4 : 2 * n;
    DastCombination** list = (DastCombination**)memAt.alloc(sizeof(DastCombination*) * (size_t)cap);
    if (n) memcpy(list, combinationList, sizeof(DastCombination*) * (size_t)n);
    combinationList = list;
  }
  combinationList[numCombinations++] = comb;
}

int DareSessionConfig::set_sort_criteria(int num, const int* fields, const int* modes) {
  numSortFields = 0;
  sortFields = sortModes = nullptr;
  if (num <= 0) return 0;
  sortFields = (int*)memAt.alloc(sizeof(int) * (size_t)num);
  sortModes = (int*)memAt.alloc(sizeof(int) * (size_t)num);
  memcpy(sortFields, fields, sizeof(int) * (size_t)num);
  memcpy(sortModes, modes, sizeof(int) * (size_t)num);
  numSortFields = num;
  return 0;
}

// ---- the configuration text ----

int DareSessionConfig::config_session(const char* text, ZodReporter* rep) {
  if (text == nullptr || *text == '\0') return -1;
  ZodAttach at;
  ZodBufferInput input(at.attach(text), true);
  for (;;) {
    const char* line = nullptr;
    if (input.read_line(&line, nullptr) < 0 || line == nullptr || *line == '\0') break;
    if (*line == '#') continue;
    // A line without TAB is a keyword with an empty value.
    const char* tab = strchr(line, '\t');
    char* keyword = at.attach(line, tab ? (long)(tab - line) : -1);
    for (char* p = keyword; *p; ++p) *p = (char)toupper((unsigned char)*p);
    int rc = config_global_keyword(keyword, tab ? tab + 1 : "", &input, rep);
    if (rc < 0) return ZOD_ERROR("config_global_keyword(keyword, value, input, rep)", rc, -1);
  }
  if (numCombinations == 0) return ZOD_ERROR("get_default_combination()", -1, -1);
  activeCombination = combinationList[0];
  if (activeCombination->combinationType == DastCombination::FLEX_FORM) {
    ZodReporter::ev_wprintf(reporter(rep), "No logic string in session configuration given");
    return ZOD_ERROR("config_session(text, rep)", -1, -1);
  }
  const DareLogicConfig* logic = activeCombination->get_logic_config();
  for (int i = 0; i < numSesFields; ++i) {
    DareSessionField* f = fieldArr[i];
    f->set_logic_id(logic->get_logic_id(f->get_name()));
    if (f->is_control_field()) f->set_reeval_mode(DareSessionFieldConfig::PRIMARY_ONLY);
  }
  return 0;
}

int DareSessionConfig::config_global_keyword(const char* keyword, const char* value, ZodReader* input,
                                             ZodReporter* rep) {
  int kw = -1;
  for (int k = 0; keyword && k < NUM_KEYWORDS; ++k)
    if (strcasecmp(keyword, kGlobalKeywords[k]) == 0) kw = k;
  switch (kw) {
  case RUNTIME: runTime = parse_run_time(kGlobalKeywords[RUNTIME], value); return 0;
  case RULE_FILE: ruleFile = copy_setting(value, &memAt); return 0;
  case RANDOM: randomMode = random_mode_of(value); return 0;
  case SCRIPT: scriptSearchFunction = copy_setting(value, &memAt); return 0;
  case ASSESS_ID_FIELD: assessIdField = copy_setting(value, &memAt); return 0;
  case SORT_ORDER: {
    int rc = config_sort_order(input, rep);
    return rc < 0 ? ZOD_ERROR("config_sort_order(input, rep)", rc, -1) : 0;
  }
  case FIELDS: {
    int rc = config_session_fields(input, rep);
    return rc < 0 ? ZOD_ERROR("config_session_fields(input, rep)", rc, -1) : 0;
  }
  case COMBINATIONS: {
    int rc = config_combinations(input, rep);
    return rc < 0 ? ZOD_ERROR("config_combinations(input, rep)", rc, -1) : 0;
  }
  default:
    ZodReporter::ev_wprintf(reporter(rep), "Invalid keyword '%s' in session config string",
                            keyword ? keyword : "");
    return -1;
  }
}

int DareSessionConfig::config_session_fields(ZodReader* input, ZodReporter* rep) {
  // A new field list: criteria on the old fields would name other fields.
  delete_fields();
  set_sort_criteria(0, nullptr, nullptr);
  DareConfigLine line;
  for (;;) {
    DareConfigLine::Kind kind = line.next(input, nullptr, rep);
    if (input_ended(kind, "FIELDS", line, rep)) return -1;
    if (kind == DareConfigLine::BLOCK_END) break;
    if (*line.name == '\0') {
      ZodReporter::ev_wprintf(reporter(rep), "Session field without a name (line %ld)\n", line.lineNum);
      return -1;
    }
    DareSessionField* f = new_field(line.name, -1, -1);
    int rc = f->config_session_field(input, origBase, rep);
    if (rc < 0) return ZOD_ERROR("config_session_field(input, base, rep)", rc, -1);
  }
  for (int i = 0; i < numCombinations; ++i) name_combination_fields(combinationList[i]);
  return 0;
}

int DareSessionConfig::config_combinations(ZodReader* input, ZodReporter* rep) {
  DareConfigLine line;
  for (;;) {
    DareConfigLine::Kind kind = line.next(input, nullptr, rep);
    if (input_ended(kind, "COMBINATIONS", line, rep)) return -1;
    if (kind == DareConfigLine::BLOCK_END) break;
    if (strcmp(line.value, "{}") == 0) continue;
    DastCombination* comb = get_combination(line.name);
    if (comb == nullptr) {
      comb = add_combination(line.name);
      name_combination_fields(comb);
    }
    const char* names[MAX_SESSION_FIELDS + 1];
    field_names(names);
    int rc = comb->configure(input, origBase, names, rep);
    if (rc < 0) return ZOD_ERROR("configure(input, base, fieldnames, rep)", rc, -1);
  }
  return 0;
}

int DareSessionConfig::config_sort_order(ZodReader* input, ZodReporter* rep) {
  if (numSortFields > 0) {
    ZodReporter::ev_wprintf(reporter(rep),
                            "Cannot configure sort order: There are already sort fields configured");
    return -1;
  }
  int fields[MAX_SORT_FIELDS], modes[MAX_SORT_FIELDS];
  int num = 0;
  DareConfigLine line;
  for (;;) {
    DareConfigLine::Kind kind = line.next(input, nullptr, rep);
    if (input_ended(kind, "SORT_ORDER", line, rep)) return -1;
    if (kind == DareConfigLine::BLOCK_END) break;
    if (num == MAX_SORT_FIELDS) {
      ZodReporter::ev_wprintf(reporter(rep),
                              "Cannot configure sort order: more than %d sort criteria (line %ld)\n",
                              MAX_SORT_FIELDS, line.lineNum);
      return -1;
    }
    int rc = configure_sort_criterion(&fields[num], &modes[num], input, rep);
    if (rc < 0) return ZOD_ERROR("configure_sort_criterion(sort_field, sort_mode, input, rep)", rc, -1);
    ++num;
  }
  return set_sort_criteria(num, fields, modes);
}

int DareSessionConfig::configure_sort_criterion(int* sort_field, int* sort_mode, ZodReader* input,
                                                ZodReporter* rep) {
  *sort_field = -1;
  *sort_mode = LEXICAL;
  DareConfigLine line;
  for (;;) {
    DareConfigLine::Kind kind = line.next(input, nullptr, rep);
    if (input_ended(kind, "SORT_ORDER", line, rep)) return -1;
    if (kind == DareConfigLine::BLOCK_END) break;
    if (strcmp(line.keyword, "FIELD_NAME") == 0) {
      int id = get_field_index(line.value);
      if (id < 0) return ZOD_ERROR("get_field_index(field_name)", id, -1);
      *sort_field = id;
    } else if (strcmp(line.keyword, "CRITERION") == 0) {
      if (strcmp(line.value, "LEXICAL") == 0) {
        *sort_mode = LEXICAL;
      } else if (strcmp(line.value, "QUALITY") == 0) {
        *sort_mode = QUALITY;
      } else if (strcmp(line.value, "REVERSE") == 0) {
        *sort_mode = REVERSE;
      } else {
        ZodReporter::ev_wprintf(reporter(rep), "Unknown sort criterion: '%s'", line.value);
        return -1;
      }
    } else {
      ZodReporter::ev_wprintf(reporter(rep),
                              "Unrecognized keyword in session configuration of sort order: %s",
                              line.keyword);
      return -1;
    }
  }
  if (*sort_field < 0) {
    // A criterion that names no field could not be sorted by.
    ZodReporter::ev_wprintf(reporter(rep), "Sort criterion without FIELD_NAME (line %ld)\n",
                            line.lineNum);
    return -1;
  }
  return 0;
}

// ---- building field by field ----

int DareSessionConfig::add_session_field(const char* field_name, const char* index_field) {
  int base_id = index_field ? origBase->get_field_index(index_field) : -1;
  if (base_id < 0 || origBase->get_field(base_id) == nullptr)
    return ZOD_ERROR("get_field_index(index_field)", base_id, -1);
  new_field(field_name, base_id, -1);
  return 0;
}

DastCombination* DareSessionConfig::add_combination(const char* name) {
  DastCombination* comb = new DastCombination();
  comb->set_name(name);
  comb->set_id(numCombinations);
  append_combination(comb);
  return comb;
}

DastCombination* DareSessionConfig::create_default_combination(ZodReporter* rep) {
  DastCombination* comb = add_combination("default");
  name_combination_fields(comb);
  comb->set_id(0);
  activeCombination = combinationList[0];
  if (activeCombination->combinationType == DastCombination::FLEX_FORM) return nullptr;
  std::string logic = "(";
  for (int i = 0; i < numSesFields; ++i) {
    if (i) logic += '&';
    logic += fieldArr[i]->get_name();
  }
  logic += ')';
  comb->set_logic(logic.c_str(), rep);
  const DareLogicConfig* lc = activeCombination->get_logic_config();
  for (int i = 0; i < numSesFields; ++i) fieldArr[i]->set_logic_id(lc->get_logic_id(fieldArr[i]->get_name()));
  return comb;
}

int DareSessionConfig::reorder(unsigned char num, const char* const* names) {
  if (num > MAX_SESSION_FIELDS || (num > 0 && names == nullptr))
    return ZOD_ERROR("reorder(num, names)", num, -1);
  DareSessionField* order[MAX_SESSION_FIELDS] = {};
  int new_id[MAX_SESSION_FIELDS];
  for (int j = 0; j < MAX_SESSION_FIELDS; ++j) new_id[j] = -1;
  for (int i = 0; i < num; ++i) {
    const char* name = names[i] ? names[i] : "";
    for (int j = 0; j < numSesFields && order[i] == nullptr; ++j)
      if (new_id[j] < 0 && strcmp(fieldArr[j]->get_name(), name) == 0) {
        new_id[j] = i;
        order[i] = fieldArr[j];
        order[i]->fieldConf.arrayId = i;
      }
    if (order[i] == nullptr) order[i] = new DareSessionField(name, i, -1, nullptr, -1);
  }
  for (int j = 0; j < numSesFields; ++j)
    if (new_id[j] < 0) delete fieldArr[j];
  for (int i = 0; i < MAX_SESSION_FIELDS; ++i) fieldArr[i] = order[i];
  numSesFields = num;
  for (int c = 0; c < numCombinations; ++c) name_combination_fields(combinationList[c]);
  // Sort criteria follow their fields; those of fields left out go.
  int kept = 0;
  for (int k = 0; k < numSortFields; ++k) {
    int f = sortFields[k];
    if (f < 0 || f >= MAX_SESSION_FIELDS || new_id[f] < 0) continue;
    sortFields[kept] = new_id[f];
    sortModes[kept++] = sortModes[k];
  }
  numSortFields = kept;
  return 0;
}

// ---- settings ----

int DareSessionConfig::set_sort_order(const char* order) {
  if (order == nullptr || *order == '\0') return 0;
  ZodAttach at;
  char* text = at.attach(order);
  int fields[MAX_SORT_FIELDS], modes[MAX_SORT_FIELDS];
  int num = 0;
  for (char* crit = text; crit != nullptr;) {
    char* bar = strchr(crit, '|');
    if (bar) *bar = '\0';
    if (*crit) {
      int mode = LEXICAL;
      // A colon at the very start belongs to the name.
      char* colon = strchr(crit + 1, ':');
      if (colon) {
        *colon = '\0';
        if (strcmp(colon + 1, "QUALITY") == 0)
          mode = QUALITY;
        else if (strcmp(colon + 1, "REVERSE") == 0)
          mode = REVERSE;
      }
      const DareSessionField* f = get_session_field(crit);
      if (f != nullptr && !f->is_control_field()) {
        if (num == MAX_SORT_FIELDS) {
          ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                  "Cannot set sort order: more than %d sort criteria\n", MAX_SORT_FIELDS);
          return -1;
        }
        fields[num] = f->get_array_id();
        modes[num++] = mode;
      }
    }
    crit = bar ? bar + 1 : nullptr;
  }
  return set_sort_criteria(num, fields, modes);
}

int DareSessionConfig::set_random_mode(const char* name) { return randomMode = random_mode_of(name); }

int DareSessionConfig::set_run_time(int ms) {
  if (ms > 0) runTime = ms;
  return runTime;
}

int DareSessionConfig::set_script_function(const char* name) {
  scriptSearchFunction = copy_string(name, &memAt);
  return 0;
}

int DareSessionConfig::set_assess_id_field(const char* name) {
  assessIdField = copy_string(name, &memAt);
  return 0;
}

int DareSessionConfig::set_external_objects(DareSessionExternal* ext) {
  if (ext == extObjects) return 0;
  if (ext) ext->ref();
  if (extObjects) extObjects->unref();
  extObjects = ext;
  return 0;
}

int DareSessionConfig::set_name(const char* name) {
  templateName = copy_string(name, &memAt);
  return 0;
}

Mask DareSessionConfig::get_abstraction_pattern(int num, const char* const* names) const {
  Mask pattern = 0;
  for (int i = 0; i < num; ++i) {
    const DareSessionField* f = get_session_field(names[i]);
    if (f == nullptr || f->is_control_field()) continue;
    const int bid = f->get_base_id();
    const DastBaseFieldRecall* bf = bid < origBase->get_num_fields() ? origBase->get_field(bid) : nullptr;
    // A Mask holds base fields 0..63 only.
    if (bf != nullptr && bid < 64 && (bf->get_type() & TYPE_INTERVAL)) pattern |= Mask(1) << bid;
  }
  return pattern;
}

int DareSessionConfig::set_def_abstraction(const char* names) {
  if (names == nullptr) return 0;
  ZodAttach at;
  char* text = at.attach(names);
  while (isspace((unsigned char)*text)) ++text;
  if (*text == '{') {
    ++text;
    char* close = strrchr(text, '}');
    if (close) *close = '\0';
  }
  const char* list[MAX_SESSION_FIELDS];
  int num = 0;
  for (char* tok = strtok(text, " \t\r\n"); tok; tok = strtok(nullptr, " \t\r\n")) {
    if (num == MAX_SESSION_FIELDS) {
      ZodReporter::ev_wprintf(ZodReporter::use_default(),
                              "Cannot set the default abstraction: more than %d field names\n",
                              MAX_SESSION_FIELDS);
      return -1;
    }
    list[num++] = tok;
  }
  defAbstraction = get_abstraction_pattern(num, list);
  return 0;
}

int DareSessionConfig::load_assess_logic(const char* rule_file, ZodReporter* rep) {
  int dedup = assessIdField && *assessIdField ? get_field_index(assessIdField) : -1;
  DareTolveConfig* rules = DareTolveConfig::parse_config(
      rule_file, [this](const char* name) { return get_combi_id(name); },
      [this](const char* name) { return get_field_index(name); }, dedup, rep);
  if (rules == nullptr) return ZOD_ERROR("parse_config(rule_file, ...)", -1, -1);
  if (ruleEngineConfig) ruleEngineConfig->destroy();
  ruleEngineConfig = rules;
  return 0;
}

// ---- fields ----

DareSessionField* DareSessionConfig::get_session_field(const char* name) {
  return const_cast<DareSessionField*>(static_cast<const DareSessionConfig*>(this)->get_session_field(name));
}

const DareSessionField* DareSessionConfig::get_session_field(const char* name) const {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < numSesFields; ++i)
    if (strcmp(fieldArr[i]->get_name(), name) == 0) return fieldArr[i];
  return nullptr;
}

DareSessionField* DareSessionConfig::get_session_field(int i) const {
  return i >= 0 && i < numSesFields ? fieldArr[i] : nullptr;
}

int DareSessionConfig::get_field_index(const char* name) const {
  const DareSessionField* f = get_session_field(name);
  if (f != nullptr) return f->get_array_id();
  char what[160];
  snprintf(what, sizeof what, "get_session_field(\"%.100s\")", name ? name : "");
  return zod_error(__FILE__, __LINE__, what, -1, 0, -1);
}

const char* DareSessionConfig::get_field_name(int i) const {
  const DareSessionField* f = get_session_field(i);
  if (f == nullptr) return (const char*)ZOD_ERROR("get_session_field(i)", i, (void*)nullptr);
  return f->get_name();
}

const char* DareSessionConfig::get_field_query(int i) const {
  const DareSessionField* f = get_session_field(i);
  if (f == nullptr) return (const char*)ZOD_ERROR("get_session_field(i)", i, (void*)nullptr);
  return f->get_query() ? f->get_query() : "";
}

const char* DareSessionConfig::get_field_mode(int i) const {
  const DareSessionField* f = get_session_field(i);
  return f ? DastOptions::get_call_string(f->get_mode()) : nullptr;
}

const char* DareSessionConfig::get_field_method(int i) const {
  const DareSessionField* f = get_session_field(i);
  if (f == nullptr) return nullptr;
  if (f->is_control_field()) return "CONTEXT";
  const int bid = f->get_base_id();
  const DastBaseFieldRecall* bf = bid < origBase->get_num_fields() ? origBase->get_field(bid) : nullptr;
  const char* method = bf ? bf->get_method_name() : nullptr;
  return method ? method : "";
}

const char* DareSessionConfig::get_field_method(const char* name) const {
  const DareSessionField* f = get_session_field(name);
  return f ? get_field_method(f->get_array_id()) : nullptr;
}

int DareSessionConfig::get_related_index(const char* name) const {
  const DareSessionField* f = get_session_field(name);
  return f ? f->get_base_id() : -1;
}

int DareSessionConfig::get_field_properties(const DareSessionField* field) const {
  if (field == nullptr) return ZOD_ERROR("get_field_properties(field)", -1, -1);
  int props = 0;
  if (field->is_inhibit_select()) props |= NO_SELECT;
  const DastOptions::AliasDisplay display = field->get_alias_display();
  if (display == DastOptions::NONE) props |= NO_SUGGEST;
  if (display == DastOptions::BEST) props |= BEST_ALIAS_ONLY;
  const int bid = field->get_base_id();
  if (bid < 0 || bid >= origBase->get_num_fields()) return props;
  const DastBaseFieldRecall* bf = origBase->get_field(bid);
  if (bf == nullptr) return props;
  const int type = bf->get_type();
  if (type & TYPE_ALIAS) props |= HAS_ALIAS;
  if (type & TYPE_NUMERIC) props |= IS_NUMERIC;
  if (type & TYPE_INTERVAL) props |= IS_INTERVAL;
  if (type & TYPE_PRIMARY_INDEX) props |= HAS_PRIMARY_INDEX;
  if (type & TYPE_PARTIAL_INDEX) props |= HAS_PARTIAL_INDEX;
  if (type & TYPE_LATE_LINK) props |= LATE_LINK;
  if (bf->can_count()) props |= IS_COUNTABLE;
  if (bf->can_sort()) props |= IS_SORTABLE;
  if (bid < 64) {
    const Mask bit = Mask(1) << bid;
    for (int h = 0; h < origBase->get_num_hierarchies(); ++h)
      if (origBase->get_abstraction(h) & bit) props |= IS_HIERARCHY;
    if (defAbstraction & bit) props |= IS_DEFAULT_ABSTRACTION;
  }
  return props;
}

int DareSessionConfig::get_field_properties(int i) const {
  const DareSessionField* f = get_session_field(i);
  if (f == nullptr) return ZOD_ERROR("get_session_field(i)", i, -1);
  return get_field_properties(f);
}

int DareSessionConfig::get_field_properties(const char* name) const {
  const DareSessionField* f = get_session_field(name);
  if (f == nullptr) return get_field_index(name);  // reports the unknown name
  return get_field_properties(f);
}

int DareSessionConfig::get_field_penalty(const char* name) const {
  const DareSessionField* f = get_session_field(name);
  return f && f->get_primary() ? f->get_primary()->get_rescale_penalty() : -1;
}

int DareSessionConfig::get_field_rescale(const char* name) const {
  const DareSessionField* f = get_session_field(name);
  return f && f->get_primary() ? f->get_primary()->get_rescale_threshold() : -1;
}

const char* DareSessionConfig::get_field_shape(const char* name) const {
  const DareSessionField* f = get_session_field(name);
  return f && f->get_primary() ? TeraRescaleConfig::shape_name(f->get_primary()->get_rescale_type())
                               : nullptr;
}

int DareSessionConfig::set_field_shape(const char* name, const char* shape) {
  DareSessionField* f = get_session_field(name);
  DareField* d = f ? f->get_primary() : nullptr;
  if (d == nullptr || d->set_shape_name(shape) < 0) return -1;
  return d->update_rescale() < 0 ? -1 : 0;
}

int DareSessionConfig::set_field_custom_shape(const char* name, const char* shape) {
  DareSessionField* f = get_session_field(name);
  DareField* d = f ? f->get_primary() : nullptr;
  if (d == nullptr || d->set_custom_shape(shape) < 0) return -1;
  return d->update_rescale() < 0 ? -1 : 0;
}

int DareSessionConfig::set_field_rescale(const char* name, int threshold) {
  DareSessionField* f = get_session_field(name);
  if (f == nullptr || f->get_primary() == nullptr) return -1;
  return f->set_field_rescale(threshold) < 0 ? -1 : 0;
}

int DareSessionConfig::set_field_rescales(const int* thresholds) {
  if (thresholds == nullptr) return -1;
  for (int i = 0; i < numSesFields; ++i) {
    if (fieldArr[i]->get_primary() == nullptr || fieldArr[i]->set_field_rescale(thresholds[i]) < 0)
      return -1;
  }
  return 0;
}

DareField* DareSessionConfig::find_dare_field(const char* name, const char* fs_field) const {
  const DareSessionField* f = get_session_field(name);
  if (f == nullptr) return nullptr;
  for (int i = 0; fs_field && i < f->get_num_dyn_fields(); ++i) {
    DareField* d = f->get_dare_field(i);
    const DastBaseFieldRecall* bf = d ? d->get_base_field() : nullptr;
    const char* bname = bf ? bf->get_name() : nullptr;
    if (bname && strcmp(bname, fs_field) == 0) return d;
  }
  ZodReporter::ev_wprintf(ZodReporter::use_default(),
                          "Index field '%s' cannot be found as free search field on session field '%s'",
                          fs_field ? fs_field : "", name);
  return nullptr;
}

DareField* DareSessionConfig::get_dare_field(const char* name, const char* fs_field) const {
  return find_dare_field(name, fs_field);
}

int DareSessionConfig::set_fs_shape(const char* name, const char* fs_field, const char* shape) {
  DareField* d = find_dare_field(name, fs_field);
  if (d == nullptr || d->set_shape_name(shape) < 0) return -1;
  return d->update_rescale() < 0 ? -1 : 0;
}

int DareSessionConfig::set_fs_rescale(const char* name, const char* fs_field, int threshold) {
  DareField* d = find_dare_field(name, fs_field);
  if (d == nullptr) return -1;
  d->set_reshape_threhold(threshold);
  return d->update_rescale() < 0 ? -1 : 0;
}

const char* DareSessionConfig::get_free_search_shape(const char* name, const char* fs_field) const {
  const DareField* d = find_dare_field(name, fs_field);
  return d ? TeraRescaleConfig::shape_name(d->get_rescale_type()) : nullptr;
}

int DareSessionConfig::get_free_search_rescale(const char* name, const char* fs_field) const {
  const DareField* d = find_dare_field(name, fs_field);
  return d ? d->get_rescale_threshold() : -1;
}

int DareSessionConfig::set_field_force_exact(const char* name) {
  DareSessionField* f = get_session_field(name);
  if (f == nullptr) return -1;
  f->set_force_exact(true);
  return 0;
}

int DareSessionConfig::clear_field_force_exact(const char* name) {
  DareSessionField* f = get_session_field(name);
  if (f == nullptr) return -1;
  f->set_force_exact(false);
  return 0;
}

int DareSessionConfig::get_field_force_exact(const char* name) const {
  const DareSessionField* f = get_session_field(name);
  if (f == nullptr) return -1;
  return f->is_force_exact() ? 1 : 0;
}

int DareSessionConfig::inhibit_select(const char* name, int value) {
  DareSessionField* f = get_session_field(name);
  if (f == nullptr) return -1;
  f->set_inhibit_select(value != 0);
  return 0;
}

int DareSessionConfig::use_display(const char* name, int value) {
  DareSessionField* f = get_session_field(name);
  if (f == nullptr) return -1;
  f->set_use_display(value != 0);
  return 0;
}

int DareSessionConfig::get_flexform_fields(int i, int** base_ids, ZodAttach* at) const {
  const DareSessionField* f = get_session_field(i);
  if (f == nullptr || base_ids == nullptr || at == nullptr) return -1;
  return f->get_flex_fields(base_ids, at);
}

int DareSessionConfig::get_flexform_fields(const char* name, int** base_ids, ZodAttach* at) const {
  const DareSessionField* f = get_session_field(name);
  return f ? get_flexform_fields(f->get_array_id(), base_ids, at) : -1;
}

// ---- combinations ----

int DareSessionConfig::get_combi_id(const char* name) const {
  if (name == nullptr) return -1;
  for (int i = 0; i < numCombinations; ++i) {
    const char* n = combinationList[i]->get_name();
    if (n && strcmp(n, name) == 0) return i;
  }
  return -1;
}

DastCombination* DareSessionConfig::get_combination(const char* name) const {
  int i = get_combi_id(name);
  return i >= 0 ? combinationList[i] : nullptr;
}

DastCombination* DareSessionConfig::get_combination(int i) const {
  return i >= 0 && i < numCombinations ? combinationList[i] : nullptr;
}

DastCombination* DareSessionConfig::get_default_combination() const {
  return numCombinations > 0 ? combinationList[0] : nullptr;
}

const char* DareSessionConfig::get_logic() const {
  if (activeCombination == nullptr || activeCombination->combinationType != DastCombination::FIXED_FORM)
    return nullptr;
  return activeCombination->get_logic();
}

int DareSessionConfig::set_logic(const char* logic, ZodReporter* rep) {
  if (activeCombination == nullptr) return -1;
  return activeCombination->set_logic(logic, rep);
}

void DareSessionConfig::refresh_weights() {
  const bool flex = activeCombination->combinationType == DastCombination::FLEX_FORM;
  for (int i = 0; i < numSesFields; ++i) {
    DareField* d = fieldArr[i]->get_primary();
    if (d == nullptr) continue;
    int w = flex ? -1 : activeCombination->get_field_weight(i);
    d->set_weight(w > 255 ? 255 : w);
  }
}

int DareSessionConfig::switch_combination(int id, DareHistory* history) {
  if (id < 0 || id >= numCombinations) {
    if (activeCombination == nullptr || activeCombination->get_id() == 0) return -1;
    activeCombination = combinationList[0];
    refresh_weights();
    return -1;
  }
  const int old_id = activeCombination ? activeCombination->get_id() : -1;
  if (id == old_id) return 0;
  if (history) history->append(DareHistory::Elem::make_int(0, DareHistory::COMBI, old_id, id));
  activeCombination = combinationList[id];
  refresh_weights();
  for (int i = 0; i < numSesFields; ++i)
    if (fieldArr[i]->is_control_field()) fieldArr[i]->clear_result(history);
  return 1;
}

// ---- what the session's commands read ----

ZodWrap* DareSessionConfig::get_external_object(const char* identifier, const char* type) const {
  return extObjects ? extObjects->get(identifier, type) : nullptr;
}

bool DareSessionConfig::has_deletion(unsigned record_id) const {
  if (delSet == nullptr) return false;
  // Any list form, REFERENCE included.
  Large id = record_id;
  DastInfoList one(1, &id, nullptr);
  return delSet->has_intersection(&one) != 0;
}

DastResult* DareSessionConfig::create_empty_result() const {
  const DastCombination defaults;
  const DastCombination* c = numCombinations > 0 ? combinationList[0] : &defaults;
  return new DastResult(numSesFields, c->get_min_conf(), c->get_max_dist(), c->get_num_suggs());
}

int DareSessionConfig::clear_temp_fields() {
  for (int i = 0; i < numSesFields; ++i) fieldArr[i]->clean_dynamic_info();
  return 0;
}

const char* DareSessionConfig::get_summary(ZodAttach* at) const {
  std::string out;
  for (int i = 0; i < numSesFields; ++i) {
    if (i) out += '.';
    out += fieldArr[i]->get_mode_code();
    if (fieldArr[i]->get_query()) out += fieldArr[i]->get_query();
  }
  return at->attach(out.c_str(), (long)out.size());
}

int DareSessionConfig::prepare_sorting(DareSessionSort* sort) const {
  sort->set_random_mode(randomMode);
  if (randomMode == DareSessionSort::SORT) return prepare_sort_functions(sort);
  if (randomMode == DareSessionSort::ROUND_ROBIN || randomMode == DareSessionSort::SHUFFLE) {
    static int seed = ZodTracer::announce("SEQUENCING_RANDOM_SEED", &seed, __FILE__, __LINE__);
    // Reseeded for every result, so a set seed repeats the same order.
    if (seed > 0) srand((unsigned)seed);
  }
  return 0;
}

int DareSessionConfig::prepare_sort_functions(DareSessionSort* sort) const {
  ZodTimeSection section("PREPARE_SORT_FUNCTIONS");
  SortFunction* funcs[MAX_SORT_FIELDS];
  int num = 0;
  for (int i = 0; i < numSortFields && i < MAX_SORT_FIELDS; ++i) {
    const int f = sortFields[i];
    if (f < 0 || f >= numSesFields) continue;
    if (sortModes[i] == QUALITY) {
      funcs[num++] = new QualitySortFunc(f);
      sort->set_qual_sort(f);
      continue;
    }
    const DareSessionField* sf = fieldArr[f];
    const DastOptions::AliasDisplay display = sf->get_alias_display();
    const DareField* primary = sf->get_primary();
    const DastBaseFieldRecall* bf = primary ? primary->get_base_field() : nullptr;
    SortFunction* func;
    if (display != DastOptions::BEST && display != DastOptions::HIT && bf != nullptr && !bf->is_basic() &&
        bf->can_sort() != 0) {
      func = new AdvancedLexicalSortFunc(bf);
    } else {
      func = new BasicLexicalSortFunc(f);
      sort->set_string_sort(f);
    }
    if (sortModes[i] == REVERSE) func = new ReversedSortFunc(func);
    funcs[num++] = func;
  }
  return sort->set_sort_functions(funcs, num);
}
