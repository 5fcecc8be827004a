#include "kernel/dare/dare_combination.h"

#include <strings.h>

#include <cstring>

#include "kernel/dare/dare_config_lines.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

ZodReporter* reporter(ZodReporter* rep) { return rep ? rep : ZodReporter::use_default(); }

// A "COMMENT" value that begins with "{" goes on up to and including the
// first line that ends with "}". 1 when the input ended first (warned, so a
// truncated file does not read as complete), else 0.
int skip_comment(ZodReader* input, const char* value, ZodReporter* rep) {
  if (value[0] != '{') return 0;
  const char* last = value;
  if (read_tcl_multi_line_comment(input, &last) >= 0) return 0;
  ZodReporter::ev_wprintf(reporter(rep),
                          "COMMENT not closed before the end of the configuration\n");
  return 1;
}

}  // namespace

// ---------------------------------------------------------------- input field

int DareFixedConfig::InputField::set_field_weight(int weight, ZodReporter* rep) {
  if (weight < 0 || weight > 255) {
    ZodReporter::ev_wprintf(reporter(rep),
                            weight < 0 ? "Cannot apply weight %i for field %s. Weight is negative"
                                       : "Cannot apply weight %i for field %s. Weight is too large",
                            weight, fieldName ? fieldName : "");
    return -1;
  }
  fieldWeight = weight;
  return 0;
}

int DareFixedConfig::InputField::configure_input_field(ZodReader* input, ZodAttach* at,
                                                       ZodReporter* rep) {
  DareConfigLine line;
  while (line.next(input, fieldName, rep) == DareConfigLine::KEYWORD_LINE) {
    const char* keyword = line.keyword;
    const char* value = line.value;
    int failed = 0;
    if (strcmp(keyword, "WEIGHT") == 0) {
      int rc = set_field_weight(DareConfigLine::read_decimal(value), rep);
      if (rc < 0) failed = ZOD_ERROR("set_field_weight(weight, rep)", rc, -1);
    } else if (strcmp(keyword, "DEF_MODE") == 0) {
      defaultMode = (DastOptions::Call)DareConfigLine::read_call_mode(value);
    } else if (strcmp(keyword, "DEF_STRING") == 0) {
      defaultString = at->attach(value);
    } else {
      ZodReporter::ev_wprintf(reporter(rep),
                              "Unknown configuration keyword '%s' in default configuration for "
                              "input field %s\n",
                              keyword, fieldName ? fieldName : "");
      failed = -1;
    }
    if (failed < 0) {
      DastCombination::skip_failed_block(input, value);
      return -1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- fixed form

DareFixedConfig::DareFixedConfig(int num, const int* weights, int min, int max_dist, int num_sugg,
                                 int context)
    : minValue(min), maxDistance(max_dist), numSuggestions(num_sugg), contextField(context) {
  if (num < 1 || num > MAX_FIELDS) return;
  grow_fields(num);
  for (int i = 0; i < num; ++i) {
    int weight = weights ? weights[i] : 0;
    if (inputFields[i].set_field_weight(weight, nullptr) < 0) inputFields[i].fieldWeight = 0;
  }
  recount();
}

void DareFixedConfig::clear_fields() {
  numFields = 0;
  inputFields = nullptr;
  sumWeights = 0;
  fieldMask = 0;
}

// Appends `count` fields named by their index, mode EMPTY, weight 0.
void DareFixedConfig::grow_fields(int count) {
  int total = numFields + count;
  InputField* fields = (InputField*)memAt.alloc(sizeof(InputField) * total);
  for (int i = 0; i < numFields; ++i) fields[i] = inputFields[i];
  for (int i = numFields; i < total; ++i) {
    fields[i] = InputField();
    fields[i].fieldName = strfrom((VInt)i, 10, &memAt);
  }
  inputFields = fields;
  numFields = total;
}

void DareFixedConfig::recount() {
  sumWeights = 0;
  fieldMask = 0;
  for (int i = 0; i < numFields; ++i) {
    sumWeights += inputFields[i].fieldWeight;
    if (inputFields[i].fieldWeight != 0) fieldMask |= Mask(1) << (i & 63);
  }
}

void DareFixedConfig::clear_logic() {
  logicString = nullptr;
  DareLogicConfig none;
  booleanLogic.copy(&none);
}

int DareFixedConfig::set(int num, const int* weights, int min, int max_dist, int num_sugg) {
  if (num >= 1 && (weights == nullptr || num > MAX_FIELDS)) return -1;
  clear_fields();
  minValue = min;
  maxDistance = max_dist;
  numSuggestions = num_sugg;
  if (num < 1) return 0;
  // Every field exists from here on; a field behind a refused weight keeps
  // weight 0.
  grow_fields(num);
  for (int i = 0; i < num; ++i) {
    int rc = set_field_weight(i, weights[i]);
    if (rc < 0) return ZOD_ERROR("set_field_weight(i, weights[i])", rc, -1);
  }
  return 0;
}

int DareFixedConfig::copy(const DareFixedConfig* other, ZodReporter* rep) {
  if (other == this || other == nullptr) return 0;
  // Every string of ours is replaced, so the old ones can go.
  memAt.release();
  clear_fields();
  defaultWeight = other->defaultWeight;
  minValue = other->minValue;
  maxDistance = other->maxDistance;
  numSuggestions = other->numSuggestions;
  contextField = other->contextField;
  contextMode = other->contextMode;
  contextString = memAt.attach(other->contextString);
  clear_logic();
  if (other->logicString) {
    logicString = memAt.attach(other->logicString);
    if (booleanLogic.parse(logicString, false, rep) < 0) clear_logic();
  }
  if (other->numFields > 0 && other->inputFields) {
    inputFields = (InputField*)memAt.alloc(sizeof(InputField) * other->numFields);
    numFields = other->numFields;
    for (int i = 0; i < numFields; ++i) {
      inputFields[i] = other->inputFields[i];
      inputFields[i].fieldName = memAt.attach(other->inputFields[i].fieldName);
      inputFields[i].defaultString = memAt.attach(other->inputFields[i].defaultString);
    }
  }
  recount();
  return 0;
}

int DareFixedConfig::add_fields(int n) {
  if (n < 1 || n > MAX_FIELDS - numFields) return -1;
  int first = numFields;
  grow_fields(n);
  for (int i = first; i < numFields; ++i) inputFields[i].fieldWeight = 100;
  recount();
  return numFields;
}

int DareFixedConfig::set_field_name(int i, const char* name) {
  if (i < 0 || i >= numFields) return -1;
  inputFields[i].fieldName = memAt.attach(name);
  return i;
}

int DareFixedConfig::set_field_weight(int i, int weight) {
  if (i < 0 || i >= numFields) return -1;
  int rc = inputFields[i].set_field_weight(weight, nullptr);
  if (rc < 0) return ZOD_ERROR("inputFields[i].set_field_weight(value)", rc, -1);
  recount();
  return weight;
}

int DareFixedConfig::get_field_index(const char* name) const {
  if (name == nullptr) return -1;
  for (int i = 0; i < numFields; ++i)
    if (inputFields[i].fieldName && strcmp(inputFields[i].fieldName, name) == 0) return i;
  return -1;
}

int DareFixedConfig::get_field_weight(const char* name) const {
  int i = get_field_index(name);
  return i < 0 ? -1 : inputFields[i].fieldWeight;
}

int DareFixedConfig::get_defaults(const char** query, DastOptions::Call* mode,
                                  const char* name) const {
  int i = get_field_index(name);
  if (i < 0) return -1;
  if (query) *query = inputFields[i].defaultString;
  if (mode) *mode = inputFields[i].defaultMode;
  return i;
}

int DareFixedConfig::set_default_mode(int i, DastOptions::Call mode) {
  if (i < 0 || i >= numFields) return -1;
  inputFields[i].defaultMode = mode;
  return 0;
}

int DareFixedConfig::set_default_string(int i, const char* value) {
  if (i < 0 || i >= numFields) return -1;
  inputFields[i].defaultString = memAt.attach(value);
  return 0;
}

int DareFixedConfig::set_logic(const char* logic, ZodReporter* rep) {
  clear_logic();
  if (logic == nullptr) return 0;
  int rc = booleanLogic.parse(logic, false, rep);
  if (rc < 0) {
    clear_logic();
    return -1;
  }
  logicString = memAt.attach(logic);
  return 0;
}

int DareFixedConfig::get_logic_fields(const char** names) const {
  return booleanLogic.get_logic_fields(names);
}

int DareFixedConfig::configure(ZodReader* input, const char* const* fieldnames, ZodReporter* rep) {
  DareConfigLine line;
  while (line.next(input, "FIXED_CONFIG", rep) == DareConfigLine::KEYWORD_LINE) {
    int rc = configure_option(line, input, fieldnames, rep);
    if (rc < 0)
      return ZOD_ERROR("configure_option(keyword, value, input, fieldnames, rep)", rc, -1);
    if (rc > 0) return 0;  // the input ended inside a comment
  }
  return 0;
}

int DareFixedConfig::configure_option(const DareConfigLine& line, ZodReader* input,
                                      const char* const* fieldnames, ZodReporter* rep) {
  const char* keyword = line.keyword;
  const char* value = line.value;
  if (strcmp(keyword, "COMMENT") == 0) return skip_comment(input, value, rep);
  if (strcmp(keyword, "LOGIC") == 0) {
    // A wrong tree would score records by another logic than the one
    // written: the combination is refused.
    int rc = set_logic(value, rep);
    if (rc < 0) {
      ZodReporter::ev_wprintf(
          reporter(rep), "Invalid logic expression '%s' in config string for FixedForm\n", value);
      return ZOD_ERROR("set_logic(value, rep)", rc, -1);
    }
    return 0;
  }
  if (strcmp(keyword, "FIELDS") == 0) {
    int rc = configure_input(input, rep);
    if (rc < 0) return ZOD_ERROR("configure_input(input, rep)", rc, -1);
    return 0;
  }
  if (strcmp(keyword, "CONTEXT") == 0) {
    int rc = configure_context(input, fieldnames, rep);
    if (rc < 0) return ZOD_ERROR("configure_context(input, fieldnames, rep)", rc, -1);
    return 0;
  }
  ZodReporter::ev_wprintf(reporter(rep), "Invalid keyword '%s' in config string for FixedForm",
                          keyword);
  return -1;
}

int DareFixedConfig::configure_input(ZodReader* input, ZodReporter* rep) {
  DareConfigLine line;
  while (line.next(input, "FIELDS", rep) == DareConfigLine::KEYWORD_LINE) {
    int idx = get_field_index(line.name);
    if (idx < 0) {
      ZodReporter::ev_wprintf(
          reporter(rep), "Unknown input field '%s' in config string for FixedForm\n", line.name);
      return ZOD_ERROR("idx = get_field_index(fieldname)", idx, -1);
    }
    if (!DareConfigLine::opens_block(line.value)) continue;
    // A failing field block is reported and read to its end; the others go on.
    if (inputFields[idx].configure_input_field(input, &memAt, rep) < 0)
      zod_error_msg(__FILE__, __LINE__, "inputFields[idx].configure_input_field(input, rep)", -1);
    recount();
  }
  return 0;
}

int DareFixedConfig::configure_context(ZodReader* input, const char* const* fieldnames,
                                       ZodReporter* rep) {
  DareConfigLine line;
  while (line.next(input, "CONTEXT", rep) == DareConfigLine::KEYWORD_LINE) {
    const char* keyword = line.keyword;
    const char* value = line.value;
    if (strcmp(keyword, "FIELD") == 0) {
      contextField = DareFlexConfig::get_session_field_index(value, fieldnames);
      if (contextField < 0)
        return ZOD_ERROR("contextField = get_session_field_index(value, fieldnames)", contextField,
                         -1);
    } else if (DastCombination::read_context_default(line, &contextMode, &contextString, &memAt,
                                                     rep) < 0) {
      return -1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- combination

DastCombination::DastCombination(int idx, int num, const int* weights, int min, int max_dist,
                                 int num_sugg, int collect, int context)
    : fixedConfig(num, weights, min, max_dist, num_sugg, context),
      flexConfig(min, max_dist, num_sugg, context),
      groupId(idx),
      collectThreshold(collect) {}

DastCombination::DastCombination(const DastCombination* other, ZodReporter* rep)
    : combinationType(other->combinationType),
      groupId(other->groupId),
      collectThreshold(other->collectThreshold) {
  if (combinationType == FIXED_FORM)
    fixedConfig.copy(&other->fixedConfig, rep);
  else
    flexConfig.copy(&other->flexConfig);
}

char* DastCombination::get_def_string(const char* value, ZodAttach* at) {
  if (value == nullptr) return nullptr;
  if (value[0] != '{') return at->attach(value);
  long len = (long)strlen(value);
  // Only a closing brace is dropped with the opening one: text is never lost.
  long end = len > 1 && value[len - 1] == '}' ? len - 1 : len;
  return at->attach(value + 1, end - 1);
}

int DastCombination::read_context_default(const DareConfigLine& line, DastOptions::Call* mode,
                                          const char** string, ZodAttach* at, ZodReporter* rep) {
  if (strcmp(line.keyword, "DEF_MODE") == 0) {
    *mode = (DastOptions::Call)DareConfigLine::read_call_mode(line.value);
  } else if (strcmp(line.keyword, "DEF_STRING") == 0) {
    *string = get_def_string(line.value, at);
  } else {
    ZodReporter::ev_wprintf(reporter(rep),
                            "Unknown configuration keyword '%s' in default configuration with "
                            "value %s\n",
                            line.keyword, line.value);
    return -1;
  }
  return 0;
}

int DastCombination::skip_failed_block(ZodReader* input, const char* failed_value) {
  size_t len = failed_value ? strlen(failed_value) : 0;
  bool opened = len > 0 && failed_value[0] == '{' && failed_value[len - 1] != '}';
  if (opened && DareConfigLine::skip_block(input) < 0) return -1;
  return DareConfigLine::skip_block(input);
}

int DastCombination::get_min_conf() const {
  return combinationType == FLEX_FORM ? flexConfig.minValue : fixedConfig.minValue;
}
int DastCombination::get_max_dist() const {
  return combinationType == FLEX_FORM ? flexConfig.maxDistance : fixedConfig.maxDistance;
}
int DastCombination::get_num_suggs() const {
  return combinationType == FLEX_FORM ? flexConfig.numSuggestions : fixedConfig.numSuggestions;
}
int DastCombination::set_min_conf(int v) { return fixedConfig.minValue = flexConfig.minValue = v; }
int DastCombination::set_max_dist(int v) {
  return fixedConfig.maxDistance = flexConfig.maxDistance = v;
}
int DastCombination::set_num_suggs(int v) {
  return fixedConfig.numSuggestions = flexConfig.numSuggestions = v;
}

const char* DastCombination::get_type() const {
  return combinationType == FLEX_FORM ? "FlexForm" : "FixedForm";
}

void DastCombination::set_name(const char* name) { combinationName = memAt.attach(name); }

int DastCombination::get_field_weight(int i) const {
  return i >= 0 && i < fixedConfig.numFields ? fixedConfig.inputFields[i].fieldWeight : -1;
}

const char* DastCombination::get_field_name(int i) const {
  return i >= 0 && i < fixedConfig.numFields ? fixedConfig.inputFields[i].fieldName : nullptr;
}

int DastCombination::get_defaults(const char** query, DastOptions::Call* mode, int sfid) const {
  if (combinationType == FLEX_FORM) return flexConfig.get_defaults(query, mode, sfid);
  if (sfid < 0 || sfid >= fixedConfig.numFields) return -1;
  if (query) *query = fixedConfig.inputFields[sfid].defaultString;
  if (mode) *mode = fixedConfig.inputFields[sfid].defaultMode;
  return 0;
}

int DastCombination::get_logic_fields(const char** names) const {
  if (combinationType == FLEX_FORM) return flexConfig.get_output_fields(names);
  return fixedConfig.get_logic_fields(names);
}

int DastCombination::set_default_mode(int sfid, char token) {
  DastOptions::Call mode = (DastOptions::Call)DastOptions::get_call_from_token(token);
  if (combinationType == FLEX_FORM) return flexConfig.set_default_mode(sfid, mode);
  return fixedConfig.set_default_mode(sfid, mode);
}

int DastCombination::set_default_string(int sfid, const char* value) {
  if (combinationType == FLEX_FORM) return flexConfig.set_default_string(sfid, value);
  return fixedConfig.set_default_string(sfid, value);
}

int DastCombination::init_fields(int n, const char* const* names) {
  int first = fixedConfig.numFields;
  if (fixedConfig.add_fields(n) < 0) return 0;
  for (int i = 0; i < n; ++i)
    if (names && names[i]) fixedConfig.set_field_name(first + i, names[i]);
  return 0;
}

int DastCombination::set(int idx, int num, const int* weights, int min, int max_dist, int num_sugg,
                         int collect) {
  if (combinationType == FLEX_FORM) return -1;
  groupId = idx;
  collectThreshold = collect;
  return fixedConfig.set(num, weights, min, max_dist, num_sugg);
}

int DastCombination::set_field_name(int i, const char* name) {
  return combinationType == FLEX_FORM ? -1 : fixedConfig.set_field_name(i, name);
}

int DastCombination::set_field_weight(int i, int weight) {
  return combinationType == FLEX_FORM ? -1 : fixedConfig.set_field_weight(i, weight);
}

int DastCombination::set_logic(const char* logic, ZodReporter* rep) {
  return combinationType == FLEX_FORM ? -1 : fixedConfig.set_logic(logic, rep);
}

int DastCombination::copy(const DastCombination* other, ZodReporter* rep) {
  if (other == this || other == nullptr) return 0;
  combinationType = other->combinationType;
  collectThreshold = other->collectThreshold;
  set_name(other->combinationName);
  if (combinationType == FLEX_FORM) return flexConfig.copy(&other->flexConfig);
  return fixedConfig.copy(&other->fixedConfig, rep);
}

int DastCombination::configure(ZodReader* input, const DastBaseRecall* base,
                               const char* const* fieldnames, ZodReporter* rep) {
  DareConfigLine line;
  const char* block = combinationName ? combinationName : "combination";
  while (line.next(input, block, rep) == DareConfigLine::KEYWORD_LINE) {
    int rc = configure_option(line, input, base, fieldnames, rep);
    if (rc < 0)
      return ZOD_ERROR("configure_option(keyword, value, input, base, fieldnames, rep)", rc, -1);
    if (rc > 0) return 0;  // the input ended inside a comment
  }
  return 0;
}

int DastCombination::configure_option(const DareConfigLine& line, ZodReader* input,
                                      const DastBaseRecall* base, const char* const* fieldnames,
                                      ZodReporter* rep) {
  const char* keyword = line.keyword;
  const char* value = line.value;
  if (strcmp(keyword, "COMMENT") == 0) return skip_comment(input, value, rep);
  if (strcmp(keyword, "MIN_CONF") == 0) {
    set_min_conf(DareConfigLine::read_decimal(value));
  } else if (strcmp(keyword, "MAX_DIST") == 0) {
    set_max_dist(DareConfigLine::read_decimal(value));
  } else if (strcmp(keyword, "NUM_ALTS") == 0) {
    set_num_suggs(DareConfigLine::read_decimal(value));
  } else if (strcmp(keyword, "FIXED_CONFIG") == 0) {
    int rc = fixedConfig.configure(input, fieldnames, rep);
    if (rc < 0) return ZOD_ERROR("fixedConfig.configure(input, fieldnames, rep)", rc, -1);
    combinationType = FIXED_FORM;
  } else if (strcmp(keyword, "FLEX_CONFIG") == 0) {
    int rc = flexConfig.configure(input, base, fieldnames, rep);
    if (rc < 0) return ZOD_ERROR("flexConfig.configure(input, base, fieldnames, rep)", rc, -1);
    combinationType = FLEX_FORM;
  } else {
    ZodReporter::ev_wprintf(
        reporter(rep), "Invalid keyword '%s' in config string for multi field combination (%s)",
        keyword, combinationName ? combinationName : "");
    return -1;
  }
  return 0;
}
