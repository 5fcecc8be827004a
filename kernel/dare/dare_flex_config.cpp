#include "kernel/dare/dare_flex_config.h"

#include <strings.h>

#include <cstring>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_config_lines.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"

namespace {

ZodReporter* reporter(ZodReporter* rep) { return rep ? rep : ZodReporter::use_default(); }

const char* const kRelevanceNames[] = {"OPTIONAL", "MANDATORY", "ABSOLUTE"};
const char* const kEvaluationNames[] = {"ON_DEMAND", "PRIMARY", "SECONDARY"};

// The index of `value` (any case) among `names`; -1 when absent.
int find_upper(const char* value, const char* const* names, int num) {
  for (int i = 0; i < num; ++i)
    if (strcasecmp(value, names[i]) == 0) return i;
  return -1;
}

// The index of a session field name among the first 128; -1 when absent.
int find_session_name(const char* name, const char* const* fieldnames) {
  return DareFlexConfig::get_session_field_index(name, fieldnames);
}

// The base field id of a name; -1 when the base has no such field.
int find_base_field(const DastBaseRecall* base, const char* name) {
  if (base == nullptr || name == nullptr) return -1;
  int id = base->get_field_index(name);
  return id < 0 ? -1 : id;
}

const char* base_field_name(const DastBaseRecall* base, int bfid, const char* fallback) {
  DastBaseFieldRecall* field = base ? base->get_field(bfid) : nullptr;
  return field && field->get_name() ? field->get_name() : fallback;
}

}  // namespace

// ---------------------------------------------------------------- entries

int DareFlexConfig::OutputConfig::set_relevance(const char* level) {
  return configure_relevance(level, nullptr);
}

int DareFlexConfig::OutputConfig::configure_relevance(const char* value, ZodReporter* rep) {
  int level = value ? find_upper(value, kRelevanceNames, 3) : -1;
  if (level < 0) {
    ZodReporter::ev_wprintf(reporter(rep),
                            "Unkown relevance level '%s' for FlexForm output field '%s'",
                            value ? value : "", fieldName ? fieldName : "");
    return -1;
  }
  relevanceLevel = (FlexMandatory)level;
  return 0;
}

int DareFlexConfig::OutputConfig::configure_evaluation(const char* value, ZodReporter* rep) {
  int type = value ? find_upper(value, kEvaluationNames, 3) : -1;
  if (type < 0) {
    ZodReporter::ev_wprintf(reporter(rep),
                            "Unknown evaluation type '%s' for FlexForm output field '%s'",
                            value ? value : "", fieldName ? fieldName : "");
    return -1;
  }
  evaluationType = (FlexEvaluation)type;
  return 0;
}

int DareFlexConfig::OutputConfig::configure_output_field(ZodReader* input, ZodReporter* rep) {
  DareConfigLine line;
  while (line.next(input, fieldName, rep) == DareConfigLine::KEYWORD_LINE) {
    const char* keyword = line.keyword;
    const char* value = line.value;
    if (strcmp(keyword, "RELEVANCE") == 0) {
      int rc = configure_relevance(value, rep);
      if (rc < 0) return ZOD_ERROR("configure_relevance(value, rep)", rc, -1);
    } else if (strcmp(keyword, "ADDITIVE") == 0) {
      isAdditive = DareConfigLine::read_decimal(value) != 0;
    } else if (strcmp(keyword, "WEIGHT") == 0) {
      outputWeight = DareConfigLine::read_decimal(value);
    } else if (strcmp(keyword, "EVALUATION") == 0) {
      int rc = configure_evaluation(value, rep);
      if (rc < 0) return ZOD_ERROR("configure_evaluation(value, rep)", rc, -1);
    } else {
      ZodReporter::ev_wprintf(reporter(rep),
                              "Invalid keyword '%s' in config string for FlexForm output field "
                              "configuration on field %s",
                              keyword, fieldName ? fieldName : "");
      return -1;
    }
  }
  return 0;
}

int DareFlexConfig::InputConfig::configure_input_field(ZodReader* input, ZodAttach* at,
                                                       ZodReporter* rep) {
  DareConfigLine line;
  while (line.next(input, fieldName, rep) == DareConfigLine::KEYWORD_LINE) {
    const char* keyword = line.keyword;
    const char* value = line.value;
    if (strcmp(keyword, "WEIGHT") == 0 || strcmp(keyword, "RELEVANCE") == 0) continue;
    if (strcmp(keyword, "DEF_MODE") == 0) {
      defaultMode = (DastOptions::Call)DareConfigLine::read_call_mode(value);
    } else if (strcmp(keyword, "DEF_STRING") == 0) {
      defaultString = DastCombination::get_def_string(value, at);
    } else {
      ZodReporter::ev_wprintf(reporter(rep),
                              "Unknown configuration keyword '%s' in default configuration for "
                              "input field %s\n",
                              keyword, fieldName ? fieldName : "");
      DastCombination::skip_failed_block(input, value);
      return -1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- configuration

DareFlexConfig::DareFlexConfig(int min, int max_dist, int num_cands, int context)
    : minValue(min), maxDistance(max_dist), numSuggestions(num_cands), contextField(context) {}

DareFlexConfig::DareFlexConfig(const DareFlexConfig& other) { copy(&other); }

int DareFlexConfig::copy(const DareFlexConfig* other) {
  if (other == this || other == nullptr) return 0;
  // Every string of ours is replaced, so the old ones can go.
  memAt.release();
  evalModel = other->evalModel;
  minValue = other->minValue;
  maxDistance = other->maxDistance;
  numSuggestions = other->numSuggestions;
  flexFlags = other->flexFlags;
  numRegions = other->numRegions;
  frequentPenalty = other->frequentPenalty;
  extraCharWeight = other->extraCharWeight;
  numOutputs = other->numOutputs;
  numInputs = other->numInputs;
  outputArray = nullptr;
  inputArray = nullptr;
  if (numOutputs > 0) {
    outputArray = (OutputConfig*)memAt.alloc(sizeof(OutputConfig) * numOutputs);
    for (int i = 0; i < numOutputs; ++i) {
      outputArray[i] = other->outputArray[i];
      outputArray[i].fieldName = memAt.attach(other->outputArray[i].fieldName);
    }
  }
  if (numInputs > 0) {
    inputArray = (InputConfig*)memAt.alloc(sizeof(InputConfig) * numInputs);
    for (int i = 0; i < numInputs; ++i) {
      inputArray[i] = other->inputArray[i];
      inputArray[i].fieldName = memAt.attach(other->inputArray[i].fieldName);
      inputArray[i].defaultString = memAt.attach(other->inputArray[i].defaultString);
    }
  }
  contextName = memAt.attach(other->contextName);
  contextField = other->contextField;
  contextMode = other->contextMode;
  contextString = memAt.attach(other->contextString);
  return 0;
}

int DareFlexConfig::get_session_field_index(const char* name, const char* const* fieldnames) {
  if (name == nullptr || fieldnames == nullptr) return -1;
  for (int i = 0; i < MAX_SESSION_FIELDS && fieldnames[i]; ++i)
    if (strcmp(fieldnames[i], name) == 0) return i;
  return -1;
}

int DareFlexConfig::configure(ZodReader* input, const DastBaseRecall* base,
                              const char* const* fieldnames, ZodReporter* rep) {
  DareConfigLine line;
  while (line.next(input, "FLEX_CONFIG", rep) == DareConfigLine::KEYWORD_LINE) {
    int rc = configure_option(line, input, base, fieldnames, rep);
    if (rc < 0)
      return ZOD_ERROR("configure_option(keyword, value, input, base, fieldnames, rep)", rc, -1);
  }
  return 0;
}

int DareFlexConfig::configure_option(const DareConfigLine& line, ZodReader* input,
                                     const DastBaseRecall* base, const char* const* fieldnames,
                                     ZodReporter* rep) {
  const char* keyword = line.keyword;
  const char* value = line.value;
  int rc = 0;
  if (strcmp(keyword, "COMMENT") == 0) return 0;
  if (strcmp(keyword, "EVAL_MODEL") == 0) {
    rc = set_eval_model(value);
    if (rc < 0) {
      ZodReporter::ev_wprintf(
          reporter(rep), "Unknown evaluation model '%s' in config string for FlexForm Config\n",
          value);
      return ZOD_ERROR("set_eval_model(value)", rc, -1);
    }
  } else if (strcmp(keyword, "USE_DUPLICATES") == 0) {
    return configure_flag(USE_DUPLICATES, line, rep);
  } else if (strcmp(keyword, "REGION_DETECT") == 0) {
    return configure_flag(REGION_DETECT, line, rep);
  } else if (strcmp(keyword, "COMPLETION") == 0) {
    return configure_flag(COMPLETE, line, rep);
  } else if (strcmp(keyword, "EXTRA_WEIGHT") == 0) {
    extraCharWeight = DareConfigLine::read_decimal(value);
  } else if (strcmp(keyword, "PESSIMISM") == 0) {
    frequentPenalty = DareConfigLine::read_decimal(value);
  } else if (strcmp(keyword, "FIELDS") == 0) {
    rc = configure_input(input, fieldnames, rep);
    if (rc < 0) return ZOD_ERROR("configure_input(input, fieldnames, rep)", rc, -1);
  } else if (strcmp(keyword, "FF_FIELDS") == 0) {
    rc = configure_output(input, base, rep);
    if (rc < 0) return ZOD_ERROR("configure_output(input, base, rep)", rc, -1);
  } else if (strcmp(keyword, "CONTEXT") == 0) {
    rc = configure_context(input, fieldnames, rep);
    if (rc < 0) return ZOD_ERROR("configure_context(input, fieldnames, rep)", rc, -1);
  } else {
    ZodReporter::ev_wprintf(reporter(rep),
                            "Invalid keyword '%s' in config string for FlexForm Config", keyword);
    return -1;
  }
  return 0;
}

int DareFlexConfig::configure_flag(ConfigFlags flag, const DareConfigLine& line, ZodReporter* rep) {
  int on = DareConfigLine::read_bool(line.value);
  if (on < 0) {
    ZodReporter::ev_wprintf(reporter(rep),
                            "Invalid value '%s' of keyword '%s' in config string for FlexForm "
                            "Config: a boolean value is expected\n",
                            line.value, line.keyword);
    return -1;
  }
  set_option(flag, on != 0);
  return 0;
}

int DareFlexConfig::configure_input(ZodReader* input, const char* const* fieldnames,
                                    ZodReporter* rep) {
  InputConfig read[MAX_INPUTS];
  int count = 0;
  int result = 0;
  DareConfigLine line;
  while (line.next(input, "FIELDS", rep) == DareConfigLine::KEYWORD_LINE) {
    if (count == MAX_INPUTS) {
      ZodReporter::ev_wprintf(reporter(rep),
                              "Too many FlexForm input fields: at most %d are allowed (field %s)\n",
                              MAX_INPUTS, line.name);
      result = -1;
      break;
    }
    InputConfig& in = read[count++];
    const char* name = line.name;
    if (fieldnames) {
      in.arrayId = find_session_name(name, fieldnames);
      if (in.arrayId < 0) {
        in.fieldName = memAt.attach(name);
        ZodReporter::ev_wprintf(reporter(rep), "FlexForm input field '%s' is no session field\n",
                                name);
        result = ZOD_ERROR(
            "input_fields[numInputs].arrayId = get_session_field_index(fieldname, fieldnames)",
            in.arrayId, -1);
        break;
      }
      name = fieldnames[in.arrayId];
    }
    in.fieldName = memAt.attach(name);
    if (DareConfigLine::opens_block(line.value) && in.configure_input_field(input, &memAt, rep) < 0)
      zod_error_msg(__FILE__, __LINE__, "input_fields[numInputs].configure_input_field(input, rep)",
                    -1);
  }
  inputArray = count > 0 ? (InputConfig*)memAt.alloc(sizeof(InputConfig) * count) : nullptr;
  for (int i = 0; i < count; ++i) inputArray[i] = read[i];
  numInputs = count;
  return result;
}

int DareFlexConfig::configure_output(ZodReader* input, const DastBaseRecall* base,
                                     ZodReporter* rep) {
  OutputConfig read[MAX_OUTPUTS];
  int count = 0;
  int result = 0;
  DareConfigLine line;
  while (line.next(input, "FF_FIELDS", rep) == DareConfigLine::KEYWORD_LINE) {
    if (count == MAX_OUTPUTS) {
      ZodReporter::ev_wprintf(
          reporter(rep), "Too many FlexForm output fields: at most %d are allowed (field %s)\n",
          MAX_OUTPUTS, line.name);
      result = -1;
      break;
    }
    int bfid = find_base_field(base, line.name);
    if (bfid < 0) {
      ZodReporter::ev_wprintf(
          reporter(rep), "Cannot assign FlexForm output field '%s': Field not found in data base",
          line.name);
      result = ZOD_ERROR("bfid = base->get_field_index(fieldname)", bfid, -1);
      break;
    }
    OutputConfig& out = read[count++];
    out.fieldName = memAt.attach(base_field_name(base, bfid, line.name));
    out.baseId = bfid;
    if (DareConfigLine::opens_block(line.value)) {
      int rc = out.configure_output_field(input, rep);
      if (rc < 0) {
        result = ZOD_ERROR(
            "output_fields[numOutputs].configure_output_field(fieldname, bfid, input, rep)", rc,
            -1);
        break;
      }
    }
  }
  outputArray = count > 0 ? (OutputConfig*)memAt.alloc(sizeof(OutputConfig) * count) : nullptr;
  for (int i = 0; i < count; ++i) outputArray[i] = read[i];
  numOutputs = count;
  return result;
}

int DareFlexConfig::configure_context(ZodReader* input, const char* const* fieldnames,
                                      ZodReporter* rep) {
  DareConfigLine line;
  while (line.next(input, "CONTEXT", rep) == DareConfigLine::KEYWORD_LINE) {
    const char* keyword = line.keyword;
    const char* value = line.value;
    if (strcmp(keyword, "FIELD") == 0) {
      contextName = memAt.attach(value);
      contextField = -1;
      if (fieldnames && value[0] && strcmp(value, "{}") != 0) {
        contextField = get_session_field_index(value, fieldnames);
        if (contextField < 0)
          return ZOD_ERROR("contextField = get_session_field_index(value, fieldnames)",
                           contextField, -1);
      }
    } else if (DastCombination::read_context_default(line, &contextMode, &contextString, &memAt,
                                                     rep) < 0) {
      return -1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- settings

int DareFlexConfig::set_eval_model(const char* model_name) {
  if (model_name == nullptr) return -1;
  TeraEval::Model model = TeraEval::get_model_enum(model_name);
  if (model < 0 || model >= TeraEval::NUM_MODELS) return -1;
  evalModel = model;
  return 0;
}

int DareFlexConfig::get_index(const char* name) const {
  if (name == nullptr) return -1;
  for (int i = 0; i < numOutputs; ++i)
    if (outputArray[i].fieldName && strcmp(outputArray[i].fieldName, name) == 0) return i;
  return -1;
}

namespace {

int find_input(const DareFlexConfig::InputConfig* inputs, int num, const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < num; ++i)
    if (inputs[i].fieldName && strcmp(inputs[i].fieldName, name) == 0) return i;
  return -1;
}

int no_output(const char* name, const char* what) {
  ZodReporter::ev_wprintf(
      ZodReporter::use_default(),
      "Fieldname '%s' is not configured as FlexForm output field. Cannot set %s "
      "for it.",
      name ? name : "", what);
  return -1;
}

int no_input(const char* name, const char* what) {
  ZodReporter::ev_wprintf(
      ZodReporter::use_default(),
      "Fieldname '%s' is not configured as default FlexForm input field. Cannot "
      "set %s for it.",
      name ? name : "", what);
  return -1;
}

}  // namespace

int DareFlexConfig::set_output_weight(const char* name, int weight) {
  int i = get_index(name);
  if (i < 0) return no_output(name, "a weight");
  return outputArray[i].outputWeight = weight;
}

int DareFlexConfig::set_output_additive(const char* name, bool additive) {
  int i = get_index(name);
  if (i < 0) return no_output(name, "additive hits");
  outputArray[i].isAdditive = additive;
  return 0;
}

int DareFlexConfig::set_output_relevance(const char* name, const char* level) {
  int i = get_index(name);
  if (i < 0) return no_output(name, "mandatory level");
  return outputArray[i].set_relevance(level);
}

int DareFlexConfig::set_input_mode(const char* name, DastOptions::Call mode) {
  int i = find_input(inputArray, numInputs, name);
  if (i < 0) return no_input(name, "a default mode");
  inputArray[i].defaultMode = mode;
  return 0;
}

int DareFlexConfig::set_input_string(const char* name, const char* value) {
  int i = find_input(inputArray, numInputs, name);
  if (i < 0) return no_input(name, "a default string");
  inputArray[i].defaultString = memAt.attach(value);
  return 0;
}

int DareFlexConfig::set_input_mode(int index, DastOptions::Call mode) {
  if (index < 0 || index >= numInputs) return -1;
  inputArray[index].defaultMode = mode;
  return 0;
}

int DareFlexConfig::set_input_string(int index, const char* value) {
  if (index < 0 || index >= numInputs) return -1;
  inputArray[index].defaultString = memAt.attach(value);
  return 0;
}

int DareFlexConfig::set_output_weight(int index, int weight) {
  if (index < 0 || index >= numOutputs) return -1;
  return outputArray[index].outputWeight = weight;
}

int DareFlexConfig::set_output_relevance(int index, FlexMandatory level) {
  if (index < 0 || index >= numOutputs || level < FF_OPTIONAL || level > FF_ABSOLUTE) return -1;
  outputArray[index].relevanceLevel = level;
  return 0;
}

int DareFlexConfig::set_output_additive(int index, bool additive) {
  if (index < 0 || index >= numOutputs) return -1;
  outputArray[index].isAdditive = additive;
  return 0;
}

DareFlexConfig::InputConfig* DareFlexConfig::get_input_field(int sfid) const {
  for (int i = 0; i < numInputs; ++i)
    if (inputArray[i].arrayId == sfid) return &inputArray[i];
  return nullptr;
}

int DareFlexConfig::get_defaults(const char** query, DastOptions::Call* mode, int sfid) const {
  InputConfig* in = get_input_field(sfid);
  if (in == nullptr) return -1;
  if (query) *query = in->defaultString;
  if (mode) *mode = in->defaultMode;
  return 0;
}

int DareFlexConfig::set_default_mode(int sfid, DastOptions::Call mode) {
  if (InputConfig* in = get_input_field(sfid)) in->defaultMode = mode;
  return 0;
}

int DareFlexConfig::set_default_string(int sfid, const char* value) {
  if (InputConfig* in = get_input_field(sfid)) in->defaultString = memAt.attach(value);
  return 0;
}

const char* DareFlexConfig::get_relevance_string(int i) const {
  if (i < 0 || i >= numOutputs) return nullptr;
  int level = outputArray[i].relevanceLevel;
  return level >= 0 && level <= 2 ? kRelevanceNames[level] : nullptr;
}

Mask DareFlexConfig::get_primary_fields() const {
  Mask mask = 0;
  for (int i = 0; i < numOutputs; ++i)
    if (outputArray[i].evaluationType == FF_PRIMARY && outputArray[i].baseId >= 0)
      mask |= DareFlexEvalConfig::field_bit(outputArray[i].baseId);
  return mask;
}

int DareFlexConfig::get_default_inputs(int* ids) const {
  for (int i = 0; i < numInputs; ++i) ids[i] = inputArray[i].arrayId;
  return numInputs;
}

int DareFlexConfig::get_output_fields(const char** names) const {
  for (int i = 0; i < numOutputs; ++i) names[i] = outputArray[i].fieldName;
  return numOutputs;
}

int DareFlexConfig::fill_output_to_session(int* output_index, const int* base_field_ids,
                                           int num_session_fields) const {
  for (int s = 0; s < num_session_fields; ++s) {
    if (base_field_ids[s] < 0) continue;
    for (int i = 0; i < numOutputs; ++i)
      if (outputArray[i].baseId == base_field_ids[s]) {
        output_index[s] = i;
        break;
      }
  }
  return 0;
}

int DareFlexConfig::set_output(int i, const DastBaseRecall* base, int bfid,
                               const char* fallback_name) {
  outputArray[i] = OutputConfig();
  outputArray[i].fieldName = memAt.attach(base_field_name(base, bfid, fallback_name));
  outputArray[i].baseId = bfid;
  return 0;
}

int DareFlexConfig::set_output_fields(const char* names, const DastBaseRecall* base) {
  if (names == nullptr || names[0] == 0 || base == nullptr) return -1;
  // The caller's string stays as it is: the split cuts a copy.
  ZodAttach scratch;
  char* copy = scratch.attach(names);
  const char* words[MAX_OUTPUTS + 1];
  int n = strsplit(copy, ' ', words, MAX_OUTPUTS + 1);
  if (n > MAX_OUTPUTS) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "Cannot assign more than %d FlexForm output fields\n", MAX_OUTPUTS);
    return -1;
  }
  outputArray = (OutputConfig*)memAt.alloc(sizeof(OutputConfig) * n);
  numOutputs = 0;
  for (int i = 0; i < n; ++i) {
    int bfid = find_base_field(base, words[i]);
    if (bfid < 0) {
      ZodReporter::ev_wprintf(
          ZodReporter::use_default(),
          "Cannot assign FlexForm output field '%s': Field not found in data base", words[i]);
      return -1;
    }
    set_output(i, base, bfid, words[i]);
    numOutputs = i + 1;
  }
  return 0;
}

int DareFlexConfig::finalize(const char* const* fieldnames) {
  int result = 0;
  for (int i = 0; i < numInputs; ++i) {
    inputArray[i].arrayId = get_session_field_index(inputArray[i].fieldName, fieldnames);
    if (inputArray[i].arrayId < 0)
      result = ZOD_ERROR(
          "inputArray[i].arrayId = get_session_field_index(inputArray[i].fieldName, fieldnames)",
          -1, -1);
  }
  if (result < 0) return result;
  if (contextName && contextName[0] && strcmp(contextName, "{}") != 0) {
    contextField = get_session_field_index(contextName, fieldnames);
    if (contextField < 0)
      return ZOD_ERROR("contextField = get_session_field_index(contextName, fieldnames)", -1, -1);
  }
  return 0;
}

int DareFlexConfig::get_base_field_id(int i) const {
  return i >= 0 && i < numOutputs ? outputArray[i].baseId : -1;
}
int DareFlexConfig::get_output_weight(int i) const {
  return i >= 0 && i < numOutputs ? outputArray[i].outputWeight : -1;
}
int DareFlexConfig::get_relevance_level(int i) const {
  return i >= 0 && i < numOutputs ? (int)outputArray[i].relevanceLevel : -1;
}
int DareFlexConfig::get_output_additive(int i) const {
  return i >= 0 && i < numOutputs ? (int)outputArray[i].isAdditive : -1;
}
int DareFlexConfig::get_evaluation_type(int i) const {
  return i >= 0 && i < numOutputs ? (int)outputArray[i].evaluationType : -1;
}
const char* DareFlexConfig::get_output_name(int i) const {
  return i >= 0 && i < numOutputs ? outputArray[i].fieldName : nullptr;
}
const char* DareFlexConfig::get_input_name(int i) const {
  return i >= 0 && i < numInputs ? inputArray[i].fieldName : nullptr;
}
int DareFlexConfig::get_input_mode(int i) const {
  return i >= 0 && i < numInputs ? (int)inputArray[i].defaultMode : DastOptions::NOOP;
}
const char* DareFlexConfig::get_input_string(int i) const {
  return i >= 0 && i < numInputs ? inputArray[i].defaultString : nullptr;
}

void DareFlexConfig::set_option(ConfigFlags flag, bool on) {
  if (on)
    flexFlags |= flag;
  else
    flexFlags &= ~flag;
}

// ---------------------------------------------------------------- evaluation

DareFlexEvalConfig::DareFlexEvalConfig(int num_base_fields, unsigned num_records,
                                       const DareFlexConfig* config)
    : extraCharWeight(config->extraCharWeight),
      minQuality(config->minValue),
      frequentPenalty(config->frequentPenalty),
      evalFunc(TeraEval::fine_model_func(TeraEval::get_model_func(config->evalModel, 0))),
      numRecords(num_records),
      numBaseFields(num_base_fields < 0 ? 0 : num_base_fields),
      primaryFields(config->get_primary_fields()) {
  static int verbose = ZodTracer::announce("FLEXFORM_VERBOSE", &verbose, __FILE__, __LINE__);
  if (verbose != 0 && numBaseFields > 0)
    verboseAmortizedQual = (int*)memAt.calloc(sizeof(int) * numBaseFields);
}

namespace {

int* copy_ints(ZodAttach* at, const int* from, int count) {
  if (from == nullptr) return nullptr;
  int* to = (int*)at->alloc(sizeof(int) * (count > 0 ? count : 1));
  if (count > 0) memcpy(to, from, sizeof(int) * count);
  return to;
}

}  // namespace

DareFlexEvalConfig::DareFlexEvalConfig(const DareFlexEvalConfig& other)
    : extraCharWeight(other.extraCharWeight),
      minQuality(other.minQuality),
      frequentPenalty(other.frequentPenalty),
      evalFunc(other.evalFunc),
      numRecords(other.numRecords),
      numBaseFields(other.numBaseFields),
      numQueryParts(other.numQueryParts),
      mandatoryFields(other.mandatoryFields),
      hardMandatoryFields(other.hardMandatoryFields),
      filterFields(other.filterFields),
      numFilters(other.numFilters),
      forcedSecondary(other.forcedSecondary),
      secondaryFields(other.secondaryFields),
      primaryFields(other.primaryFields),
      additiveHits(other.additiveHits),
      amortizedHits(other.amortizedHits),
      amortizedPotential(other.amortizedPotential),
      numInputs(other.numInputs),
      reevalFields(other.reevalFields),
      collectThreshold(other.collectThreshold),
      verboseRecord(other.verboseRecord) {
  queryPartWeights = copy_ints(&memAt, other.queryPartWeights, numQueryParts);
  missingFieldWeights = copy_ints(&memAt, other.missingFieldWeights, numBaseFields);
  queryPartPotentials = copy_ints(&memAt, other.queryPartPotentials, numQueryParts);
  verboseAmortizedQual = copy_ints(&memAt, other.verboseAmortizedQual, numBaseFields);
  filterRoom = numInputs > numFilters ? numInputs : numFilters;
  orFilters = (Mask*)memAt.calloc(sizeof(Mask) * (filterRoom > 0 ? filterRoom : 1));
  if (numFilters > 0) memcpy(orFilters, other.orFilters, sizeof(Mask) * numFilters);
}

int DareFlexEvalConfig::initialize(int num_inputs) {
  numInputs = num_inputs;
  int parts = numQueryParts > 0 ? numQueryParts : 1;
  missingFieldWeights = (int*)memAt.calloc(sizeof(int) * (numBaseFields > 0 ? numBaseFields : 1));
  queryPartWeights = (int*)memAt.calloc(sizeof(int) * parts);
  queryPartPotentials = (int*)memAt.calloc(sizeof(int) * parts);
  return 0;
}

void DareFlexEvalConfig::init_or_filters(int num_inputs) {
  filterRoom = num_inputs > 0 ? num_inputs : 0;
  orFilters = (Mask*)memAt.calloc(sizeof(Mask) * (filterRoom > 0 ? filterRoom : 1));
  numFilters = 0;
  filterFields = 0;
}

void DareFlexEvalConfig::set_reeval_field(int field_id) {
  Mask bit = field_bit(field_id);
  if ((primaryFields & bit) == 0) reevalFields |= bit;
}

void DareFlexEvalConfig::set_verbose_amortized_qual(int quality, int field_id) {
  if (verboseAmortizedQual && field_id >= 0 && field_id < numBaseFields)
    verboseAmortizedQual[field_id] = quality;
}

void DareFlexEvalConfig::raise_potentials(int from, int to, int value) {
  if (queryPartPotentials == nullptr) return;
  if (from < 0) from = 0;
  if (to > numQueryParts) to = numQueryParts;
  for (int i = from; i < to; ++i)
    if (queryPartPotentials[i] < value) queryPartPotentials[i] = value;
}

void DareFlexEvalConfig::add_frequent_potential(int field_id, int from, int to, int qual,
                                                int weight) {
  raise_potentials(from, to, weight * (qual - frequentPenalty));
  reevalFields |= field_bit(field_id);
}

void DareFlexEvalConfig::add_secondary_potential(int field_id, int from, int to, int weight) {
  Mask bit = field_bit(field_id);
  secondaryFields |= bit;
  if (primaryFields & bit) return;
  raise_potentials(from, to, weight * minQuality);
  reevalFields |= bit;
}

void DareFlexEvalConfig::add_or_filter(Mask fields) {
  if (fields == 0) return;
  filterFields |= fields;
  for (int i = 0; i < numFilters; ++i) {
    Mask filter = orFilters[i];
    // A filter inside `fields` is the stronger condition already.
    if ((filter & ~fields) == 0) return;
    if ((fields & ~filter) == 0) {
      orFilters[i] = fields;
      int kept = i + 1;
      for (int j = i + 1; j < numFilters; ++j)
        if ((orFilters[j] & fields) != fields) orFilters[kept++] = orFilters[j];
      numFilters = kept;
      return;
    }
  }
  if (numFilters == filterRoom) {
    int room = filterRoom > 0 ? 2 * filterRoom : 4;
    Mask* grown = (Mask*)memAt.calloc(sizeof(Mask) * room);
    if (numFilters > 0) memcpy(grown, orFilters, sizeof(Mask) * numFilters);
    orFilters = grown;
    filterRoom = room;
  }
  orFilters[numFilters++] = fields;
}

bool DareFlexEvalConfig::check_filters(Mask hit_fields) const {
  static int or_filters = ZodTracer::announce("FF_OR_FILTERS", &or_filters, __FILE__, __LINE__);
  if (or_filters == 0) return (hit_fields & filterFields) == filterFields;
  for (int i = 0; i < numFilters; ++i)
    if ((orFilters[i] & hit_fields) == 0) return false;
  return true;
}

int DareFlexEvalConfig::destroy() {
  int left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}
