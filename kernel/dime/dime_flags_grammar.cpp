#include "kernel/dime/dime_flags_grammar.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/dime/dime_flags.h"
#include "kernel/dime/dime_flags_method.h"
#include "kernel/tera/tera_index.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

const char ESC = '\\';

// A value plus one must still fit an int.
constexpr long long MAX_NUMERIC_VALUE = 2147483646;

// Reads a decimal number as strtol does (leading blanks and a sign, rest
// ignored). 1: read and inside [INT32_MIN, MAX_NUMERIC_VALUE]; 0: no digits;
// -1: digits, but outside that range.
int read_number(const char* text, long long* number) {
  char* end = nullptr;
  errno = 0;
  long long n = strtoll(text, &end, 10);
  if (end == text)
    return 0;
  if (errno == ERANGE || n > MAX_NUMERIC_VALUE || n < INT32_MIN)
    return -1;
  *number = n;
  return 1;
}

}  // namespace

// ---- parsed values, labels and queries

FlagsValue::FlagsValue(const FlagsValue& other, ZodAttach* at)
    : valStr(at ? at->attach(other.valStr) : other.valStr),
      valNum(other.valNum),
      flagStr(at ? at->attach(other.flagStr) : other.flagStr),
      valID(other.valID),
      cmpType(other.cmpType),
      rangeOperation(other.rangeOperation) {
  if (other.rangeValue)
    rangeValue = new FlagsValue(*other.rangeValue, at);
}

FlagsValue::~FlagsValue() {
  // Iteratively, so a long chain cannot exhaust the stack.
  FlagsValue* next = rangeValue;
  while (next) {
    FlagsValue* after = next->rangeValue;
    next->rangeValue = nullptr;
    delete next;
    next = after;
  }
}

FlagsLabel::FlagsLabel(const FlagsLabel& other, ZodAttach* at)
    : labelName(at ? at->attach(other.labelName) : other.labelName),
      numericIdx(other.numericIdx),
      maxBit(other.maxBit) {
  for (int i = 0; i < other.numValues; ++i)
    add_value(new FlagsValue(*other.flagValues.elemArray[i], at));
}

FlagsLabel::~FlagsLabel() {
  for (int i = 0; i < numValues; ++i)
    delete flagValues.elemArray[i];
}

int FlagsLabel::add_value(const FlagsValue* value) {
  if (flagValues.size((Large)numValues + 1) < 0) {
    delete value;
    return -1;
  }
  flagValues.elemArray[numValues++] = value;
  return 0;
}

FlagsRecall::FlagsRecall(const FlagsRecall& other, ZodAttach* at) : numInvalid(other.numInvalid) {
  for (int i = 0; i < other.numLabels; ++i)
    add_label(new FlagsLabel(*other.flagLabels.elemArray[i], at));
}

FlagsRecall::~FlagsRecall() {
  for (int i = 0; i < numLabels; ++i)
    delete flagLabels.elemArray[i];
}

int FlagsRecall::add_label(const FlagsLabel* label) {
  if (flagLabels.size((Large)numLabels + 1) < 0) {
    delete label;
    return -1;
  }
  flagLabels.elemArray[numLabels++] = label;
  return 0;
}

// ---- the parser

FlagsDecompose::FlagsDecompose(bool skip_empty, int num_pos, const char* const* label_names,
                               const TeraIndex* numeric_labels, int* max_bit)
    : skipEmpty(skip_empty),
      numPos(num_pos),
      labelNames(label_names),
      numericLabels(numeric_labels),
      maxBit(max_bit) {}

FlagsDecompose::~FlagsDecompose() { memAt.release(); }

int FlagsDecompose::refuse(ZodReporter* rep, const char* format, const char* arg) {
  ZodReporter::printf(rep, format, arg);
  ZodReporter::printf(rep, "String: \"%s\"\n", origString);
  return -1;
}

int FlagsDecompose::decompose_string(const char* string, ZodReporter* rep) {
  // Nothing made for the previous string is referenced any more.
  memAt.release();
  origString = string ? string : "";
  numFlags = 0;
  numericIdx = -1;
  int max_groups = strcount_escaped(origString, '&', ESC) + 1;
  char* copy = memAt.attach(origString);
  char** groups = static_cast<char**>(memAt.alloc(sizeof(char*) * (size_t)max_groups));
  numLabels = strsplit_escaped(copy, '&', groups, max_groups, nullptr, ESC);
  for (labelPos = 0; labelPos < numLabels; ++labelPos) {
    if (decompose_group(groups[labelPos], rep) < 0)
      return ZOD_ERROR("decompose_group(group, rep)", -1, -1);
  }
  return numFlags;
}

int FlagsDecompose::decompose_group(char* group, ZodReporter* rep) {
  isEmpty = false;
  int separators = strcount_escaped(group, '=', ESC);
  if (separators > 1)
    return refuse(rep, "Too many label separators in partial string \"%s\"\n", group);
  if (separators == 0) {
    labelString = nullptr;
    valueString = group;
    if (numPos > 0) {
      if (labelPos >= numPos) {
        ZodReporter::printf(rep, "Label position %d is out of range\n", labelPos);
        ZodReporter::printf(rep, "String: \"%s\"\n", origString);
        return -1;
      }
      labelString = labelNames ? memAt.attach(labelNames[labelPos]) : nullptr;
    }
  } else {
    char* parts[2];
    strsplit_escaped(group, '=', parts, 2, nullptr, ESC);
    labelString = parts[0];
    valueString = parts[1];
  }
  isEmpty = *valueString == 0;
  if (skipEmpty && isEmpty)
    return 0;
  domainString = "";
  int rc = labelString ? split_label(rep) : split_value_domain(rep);
  if (rc < 0)
    return rc;
  rc = decompose_values(rep);
  if (rc < 0)
    return ZOD_ERROR("decompose_values(rep)", rc, -1);
  return 0;
}

int FlagsDecompose::split_label(ZodReporter* rep) {
  if (numPos < 1) {
    for (const char* p = labelString; *p; ++p) {
      bool special = *p == '&' || *p == ',' || *p == '=' || *p == '~';
      if (special && (p == labelString || p[-1] != ESC))
        return refuse(rep, "Label \"%s\" is invalid\n", labelString);
    }
  }
  int colons = strcount_escaped(labelString, ':', ESC);
  if (colons > 1)
    return refuse(rep, "Label \"%s\" contains an invalid domain.\n", labelString);
  if (colons == 1) {
    char* parts[2];
    strsplit_escaped(labelString, ':', parts, 2, nullptr, ESC);
    domainString = parts[0];
    labelString = parts[1];
  }
  if (const char* configured = get_config_domain_string(labelString))
    domainString = configured;
  return 0;
}

int FlagsDecompose::split_value_domain(ZodReporter* rep) {
  int colons = strcount_escaped(valueString, ':', ESC);
  if (colons > 1)
    return refuse(rep, "Value \"%s\" contains an invalid domain.\n", valueString);
  if (colons == 1) {
    char* parts[2];
    strsplit_escaped(valueString, ':', parts, 2, nullptr, ESC);
    domainString = parts[0];
    valueString = parts[1];
  }
  if (const char* configured = get_config_domain_string(valueString))
    domainString = configured;
  return 0;
}

int64_t FlagsDecompose::numeric_index(const char* label) const {
  if (label == nullptr || numericLabels == nullptr)
    return -1;
  Large pos = numericLabels->search(label, 0, 0);
  return pos == 0xFFFFFFFF ? -1 : (int64_t)pos;
}

int FlagsDecompose::decompose_values(ZodReporter* rep) {
  // An empty group looks up its own label, so that it never takes the
  // numeric index of a group before it.
  numericIdx = numeric_index(labelString);
  if (isEmpty) {
    if (initialize_label(labelString, numericIdx) < 0)
      return ZOD_ERROR("initialize_label(labelString, numericIdx)", -1, -1);
    if (finalize_label() < 0)
      return ZOD_ERROR("finalize_label()", -1, -1);
    return 0;
  }
  numValues = strcount_escaped(valueString, ',', ESC) + 1;
  if (numValues == 1) {
    singleValues = static_cast<char**>(memAt.alloc(sizeof(char*)));
    singleValues[0] = valueString;
    if (numericIdx >= 0 && do_decompose_numeric()) {
      int rc = decompose_numeric(rep);
      if (rc < 0)
        return ZOD_ERROR("decompose_numeric(rep)", rc, -1);
    }
  } else {
    if (labelString == nullptr) {
      ZodReporter::printf(rep,
                          "Cannot have OR logic in \"%s\" without Label: String \"%s\" is invalid\n",
                          valueString, origString);
      return -1;
    }
    if (numericIdx >= 0) {
      int rc = open_numeric_range(numValues, rep);
      if (rc < 0)
        return ZOD_ERROR("open_numeric_range(numValues, rep)", rc, -1);
    }
    singleValues = static_cast<char**>(memAt.alloc(sizeof(char*) * (size_t)numValues));
    numValues = strsplit_escaped(valueString, ',', singleValues, numValues, nullptr, ESC);
  }
  if (initialize_label(labelString, numericIdx) < 0)
    return ZOD_ERROR("initialize_label(labelString, numericIdx)", -1, -1);
  for (valuePos = 0; valuePos < numValues; ++valuePos) {
    const char* value = singleValues[valuePos];
    int neg = 0;
    if (*value == '~') {
      neg = 1;
      ++value;
    }
    if (*value == 0 && !(numericIdx >= 0 && numValues > 1))
      return refuse(rep, "%s\n", "Empty value found in string");
    int stored = store_flag(domainString, labelString, value, neg, rep);
    if (stored < 0)
      return ZOD_ERROR("store_flag(domainString, labelString, value, neg, rep)", stored, -1);
    numFlags += stored;
  }
  if (finalize_label() < 0)
    return ZOD_ERROR("finalize_label()", -1, -1);
  return 0;
}

int FlagsDecompose::decompose_numeric(ZodReporter* rep) {
  const char* value = singleValues[0];
  long long number = 0;
  // Out of range is refused like text, so that value + 1 cannot overflow.
  if (read_number(value, &number) <= 0) {
    ZodReporter::ev_wprintf(rep, "Cannot parse value: '%s' is not a valid string\n", value);
    return -1;
  }
  if (number < 0) {
    ZodReporter::ev_wprintf(rep, "Found value %i but flags Method does only support numeric values > 0.\n",
                            (int)number);
    return -1;
  }
  uint64_t bits = (uint64_t)number + 1;
  int highest = 63 - __builtin_clzll(bits);
  singleValues = static_cast<char**>(memAt.alloc(sizeof(char*) * (size_t)(highest + 1)));
  numValues = 0;
  for (int bit = highest; bit >= 0; --bit) {
    if (((bits >> bit) & 1) == 0)
      continue;
    char name[16];
    snprintf(name, sizeof(name), "B%02i", bit);
    singleValues[numValues++] = memAt.attach(name);
  }
  if (maxBit && highest > maxBit[numericIdx]) {
    maxBit[numericIdx] = highest;
    int rc = store_numeric_value(domainString, labelString, highest);
    if (rc < 0)
      return ZOD_ERROR("store_numeric_value(domainString, labelString, highest)", rc, -1);
  }
  return 0;
}

// ---- build side

FlagsDecomposeBuild::FlagsDecomposeBuild(FlagStats* stats, int fixed_pos, int num_labels,
                                         const char* const* label_names,
                                         StrAvlTree<char*>* config_domains,
                                         const TeraIndex* numeric_labels, int* max_bit)
    : FlagsDecompose(!fixed_pos, fixed_pos ? num_labels : 0, label_names, numeric_labels,
                     max_bit),
      flagStats(stats),
      configDomains(config_domains) {}

FlagsDecomposeBuild::~FlagsDecomposeBuild() { delete flagsList; }

FlagRef* FlagsDecomposeBuild::get_flags_list() {
  FlagRef* list = flagsList;
  flagsList = nullptr;
  return list;
}

int FlagsDecomposeBuild::store_numeric_value(const char* domain, const char* label, int highest) {
  // An empty label has no label object to mark (its values become artificial labels).
  FlagLabel* numeric = flagStats->get_label(domain, label);
  if (numeric)
    numeric->set_numeric_bits(highest);
  return 0;
}

int FlagsDecomposeBuild::store_flag(const char* domain, const char* label, const char* value, int neg,
                                    ZodReporter*) {
  FlagValue* flag = flagStats->get(domain, label, value);
  if (flag == nullptr)
    return ZOD_ERROR("flagStats->get(domain, label, value)", -1, -1);
  flagsList = FlagRef::enter(flag, neg, flagsList);
  return 1;
}

int FlagsDecomposeBuild::open_numeric_range(int, ZodReporter* rep) {
  ZodReporter::ev_wprintf(rep, "Cannot have aliases in numeric labels. String '%s' is invalid\n",
                          origString);
  return -1;
}

const char* FlagsDecomposeBuild::get_config_domain_string(const char* label) {
  if (configDomains == nullptr || label == nullptr)
    return nullptr;
  return configDomains->search(label);
}

// ---- recall side

FlagsDecomposeRecall::FlagsDecomposeRecall(const DimeFlagsMethod* method, bool skip_empty,
                                           bool report_invalid)
    : FlagsDecompose(method && method->useFixedPos ? false : skip_empty,
                     method && method->useFixedPos ? (int)method->numLabels : 0,
                     method ? method->labelName : nullptr,
                     method ? &method->numericLabels : nullptr,
                     method ? method->maxBit : nullptr),
      flagsMethod(method),
      reportInvalid(report_invalid),
      skipEmpty(skip_empty) {}

FlagsDecomposeRecall::~FlagsDecomposeRecall() {
  delete labelStruct;
  delete openRange;
  memAt.release();
}

int FlagsDecomposeRecall::initialize_label(const char* label, int64_t numeric_idx) {
  // A label left open by a failed string is dropped.
  delete labelStruct;
  labelStruct = new FlagsLabel;
  labelStruct->labelName = memAt.attach(label);
  labelStruct->numericIdx = (int)numeric_idx;
  if (flagsMethod && flagsMethod->maxBit && numeric_idx >= 0)
    labelStruct->maxBit = flagsMethod->maxBit[numeric_idx];
  return 0;
}

int FlagsDecomposeRecall::finalize_label() {
  // A range whose lower end was refused has no meaning left.
  delete openRange;
  openRange = nullptr;
  if (labelStruct) {
    if (labelStruct->numValues == 0 && skipEmpty)
      delete labelStruct;
    else if (flagsList.add_label(labelStruct) < 0)
      return ZOD_ERROR("flagsList.add_label(labelStruct)", -1, -1);
  }
  labelStruct = nullptr;
  numericRange = SINGLE;
  return 0;
}

int FlagsDecomposeRecall::open_numeric_range(int num_values, ZodReporter* rep) {
  if (num_values > 2) {
    ZodReporter::printf(rep, "Invalid format for numeric query\n");
    ZodReporter::printf(rep, "String '%s' has %i parts but a numeric query may only contain 1 oder 2\n",
                        origString, num_values);
    return -1;
  }
  numericRange = OPENING;
  numericNegated = false;
  return 0;
}

char* FlagsDecomposeRecall::make_flag_str(const char* label, const char* value) {
  if (label == nullptr)
    return memAt.attach(value);
  char* trimmed = memAt.attach(value);
  strtrim(trimmed, trimmed, 1, 1, 1, 0, ' ');
  return strjoin(label, trimmed, '=', &memAt);
}

int FlagsDecomposeRecall::invalid_value(const char* flag_str, ZodReporter* rep) {
  if (reportInvalid)
    ZodReporter::printf(rep, "Invalid flag: \"%s\"\n", flag_str);
  ++flagsList.numInvalid;
  return 0;
}

int FlagsDecomposeRecall::store_flag(const char*, const char* label, const char* value, int neg,
                                     ZodReporter* rep) {
  if (labelStruct == nullptr)
    return ZOD_ERROR("labelStruct", -1, -1);
  if (labelStruct->numericIdx < 0)
    return store_plain(label, value, neg, rep);
  return store_numeric(label, value, neg, rep);
}

int FlagsDecomposeRecall::store_plain(const char* label, const char* value, int neg,
                                      ZodReporter* rep) {
  char* val_str = memAt.attach(value);
  if (label)
    strtrim(val_str, val_str, 1, 1, 1, 0, ' ');
  char* flag_str = label ? strjoin(label, val_str, '=', &memAt) : val_str;
  const Large* ids = nullptr;
  int found = flagsMethod ? flagsMethod->get_flag_index(flag_str, &ids) : 0;
  if (found <= 0 || ids == nullptr)
    return invalid_value(flag_str, rep);
  FlagsValue* flag = new FlagsValue;
  flag->valStr = val_str;
  flag->flagStr = flag_str;
  flag->valID = neg ? ~(int)ids[0] : (int)ids[0];
  if (labelStruct->add_value(flag) < 0)
    return ZOD_ERROR("labelStruct->add_value(flag)", -1, -1);
  return 1;
}

int FlagsDecomposeRecall::close_open_range() {
  numericRange = SINGLE;
  if (openRange == nullptr)
    return 0;
  FlagsValue* lower = openRange;
  openRange = nullptr;
  if (labelStruct->add_value(lower) < 0)
    return ZOD_ERROR("labelStruct->add_value(lower)", -1, -1);
  return 1;
}

int FlagsDecomposeRecall::store_numeric(const char* label, const char* value, int neg,
                                        ZodReporter* rep) {
  const char* text = value;
  if (*value) {
    if (numericRange == CLOSING && strcmp(value, "unlimited") == 0)
      return close_open_range();
    if (numericRange != CLOSING)
      numericNegated = neg;
  } else if (numericRange == OPENING) {
    text = "0";
    numericNegated = neg;
  } else if (numericRange == CLOSING) {
    return close_open_range();
  } else {
    numericNegated = neg;
  }
  char* flag_str = make_flag_str(label, text);
  long long number = 0;
  int read = read_number(text, &number);
  if (read == 0)
    return ZOD_ERROR("read_number(text, &number)", -1, -1);
  // Beyond the int range value + 1 would wrap: the value names no flag.
  if (read < 0)
    return invalid_value(flag_str, rep);
  const Large* ids = nullptr;
  int found = flagsMethod && label ? flagsMethod->get_numeric_index(label, &ids) : 0;
  if (found != 1 || ids == nullptr)
    return invalid_value(flag_str, rep);
  FlagsValue* flag = new FlagsValue;
  flag->valStr = memAt.attach(text);
  flag->valNum = number < 0 ? 0 : (int)(number + 1);
  flag->flagStr = flag_str;
  flag->valID = (int)ids[0];
  switch (numericRange) {
  case SINGLE:
    flag->cmpType = numericNegated ? FlagsValue::NUMERIC_NOT_EQUAL : FlagsValue::NUMERIC_EQUAL;
    break;
  case OPENING:
    flag->cmpType = numericNegated ? FlagsValue::NUMERIC_SMALLER : FlagsValue::NUMERIC_GREATER_EQUAL;
    break;
  case CLOSING:
    flag->cmpType = numericNegated ? FlagsValue::NUMERIC_GREATER_EQUAL : FlagsValue::NUMERIC_SMALLER;
    break;
  }
  if (numericRange == OPENING) {
    delete openRange;
    openRange = flag;
    numericRange = CLOSING;
    return 0;
  }
  if (numericRange == CLOSING) {
    flag->rangeValue = openRange;
    flag->rangeOperation = numericNegated ? FlagsValue::UNION : FlagsValue::INTERSECT;
    openRange = nullptr;
    numericRange = SINGLE;
  }
  if (labelStruct->add_value(flag) < 0)
    return ZOD_ERROR("labelStruct->add_value(flag)", -1, -1);
  return 1;
}
