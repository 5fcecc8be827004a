#include "kernel/damo/damo_input_json.h"

#include <cstring>
#include <string>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"

namespace {

const char* const JSON_INIT_FAILED = "Failed to initialize DamoInput for json source.";
const char* const LINES_INIT_FAILED = "Failed to create reader for JSON Lines input file.";

// Compiles `n` field paths; throws ZodException `cond` for one that is missing or invalid.
void compile_paths(const char* const* paths, int n, std::vector<std::unique_ptr<DamoJmesPath>>* out,
                   const char* cond) {
  for (int i = 0; i < n; ++i) {
    if (paths[i] == nullptr) throw ZodException(cond, "Internal Exception: field JMESPath %d is missing", i + 1);
    std::string err;
    std::unique_ptr<DamoJmesPath> p = DamoJmesPath::compile(paths[i], &err);
    if (!p) throw ZodException(cond, "Internal Exception: field JMESPath %d '%s': %s", i + 1, paths[i], err.c_str());
    out->push_back(std::move(p));
  }
}

// Field `idx` of `doc` by `paths`, owned by `at`; null and *missing for a missing value.
const char* field_of(const std::vector<std::unique_ptr<DamoJmesPath>>& paths, int idx, const DamoJsonValue& doc,
                     ZodAttach* at, bool* missing) {
  DamoJsonValue result;
  if (idx >= (int)paths.size() || paths[(size_t)idx]->search(doc, &result, nullptr) < 0) {
    *missing = true;
    return nullptr;
  }
  return damo_json_result_text(result, at, missing);
}

}  // namespace

// ------------------------------------------------------------ field text

char* damo_json_field_text(const DamoJsonValue& v, ZodAttach* at) {
  switch (v.kind()) {
    case DamoJsonValue::NUL:
      return nullptr;
    case DamoJsonValue::BOOLEAN:
      return at->attach(v.as_bool() ? "1" : "0");
    case DamoJsonValue::STRING:
      return at->attach(v.as_string().c_str(), (long)v.as_string().size());
    default: {
      std::string text = v.to_json();
      return at->attach(text.c_str(), (long)text.size());
    }
  }
}

char* damo_json_result_text(const DamoJsonValue& v, ZodAttach* at, bool* missing) {
  if (!v.is_array()) {
    char* text = damo_json_field_text(v, at);
    if (text == nullptr) *missing = true;
    return text;
  }
  std::string joined;
  bool first = true;
  for (const DamoJsonValue& e : v.as_array()) {
    if (!first) joined.push_back('|');
    first = false;
    switch (e.kind()) {
      case DamoJsonValue::NUL:
        *missing = true;
        break;
      case DamoJsonValue::BOOLEAN:
        joined.push_back(e.as_bool() ? '1' : '0');
        break;
      case DamoJsonValue::STRING:
        joined += e.as_string();
        break;
      default:
        e.write(&joined);
    }
  }
  return at->attach(joined.c_str(), (long)joined.size());
}

// ------------------------------------------------------------ JSON document

int _DamoJsonInput::init(const char* file, const char* jmespath_record, const char* const* jmespath_fields,
                         int num_fields, ZodReporter* rep) {
  if (file == nullptr || *file == 0 || !ZodFile::exists(file))
    throw ZodException(JSON_INIT_FAILED, "Filename %s does not exist.", file ? file : "");
  if (num_fields < 1) throw ZodException(JSON_INIT_FAILED, "No source fields are defined.");
  if (jmespath_record == nullptr || *jmespath_record == 0)
    throw ZodException(JSON_INIT_FAILED, "No record JMESPath defined.");
  if (jmespath_fields == nullptr || jmespath_fields[0] == nullptr)
    throw ZodException(JSON_INIT_FAILED, "No field JMESPaths are defined.");
  reporter = rep;
  numFields = num_fields;
  fileName = memAt.attach(file);
  jmespathRecord = memAt.attach(jmespath_record);
  compile_paths(jmespath_fields, num_fields, &fieldPaths, JSON_INIT_FAILED);
  jmespathFields = memAt.attach_arr(jmespath_fields, num_fields);
  alloc_fields(num_fields);

  std::string err;
  std::unique_ptr<DamoJmesPath> record = DamoJmesPath::compile(jmespath_record, &err);
  if (!record) throw ZodException(JSON_INIT_FAILED, "Internal Exception: record JMESPath: %s", err.c_str());
  DamoJsonValue doc;
  if (damo_json_parse_file(file, &doc, &err) < 0) throw ZodException(JSON_INIT_FAILED, "Internal Exception: %s", err.c_str());
  if (record->search(doc, &jsonResult, &err) < 0)
    throw ZodException(JSON_INIT_FAILED, "Internal Exception: %s", err.c_str());
  if (!jsonResult.is_array())
    throw ZodException(JSON_INIT_FAILED, "Internal Exception: the record JMESPath gave %s, not an array",
                       jsonResult.is_null() ? "nothing" : "a single value");
  return 0;
}

void _DamoJsonInput::set_field(int idx, const char* str) { fieldPtr[idx] = str ? lineAt.attach(str) : nullptr; }

const char* _DamoJsonInput::get_field_string(int idx, const DamoJsonValue& record) {
  bool missing = false;
  const char* text = field_of(fieldPaths, idx, record, &lineAt, &missing);
  if (missing) hasError = true;
  return text;
}

VInt _DamoJsonInput::read_line(VInt* line_num, int) {
  for (;;) {
    if (nextRecord >= jsonResult.size()) {
      if (line_num) *line_num = lineIdx;
      return -1;
    }
    lineAt.release();
    ++lineIdx;
    if (line_num) *line_num = lineIdx;
    curRecord = jsonResult.as_array()[nextRecord++];
    hasError = false;
    if (numFields < 1) return 0;
    if (numFields > fieldCap) alloc_fields(numFields);
    VInt sum = 0;
    for (int i = 0; i < numFields; ++i) {
      fieldPtr[i] = get_field_string(i, curRecord);
      if (fieldPtr[i]) sum += (VInt)strlen(fieldPtr[i]);
    }
    if (hasError) {
      int rc = handle_error(-1, false);
      if (rc == -2) return -2;
      if (rc == -1) continue;
    }
    return sum;
  }
}

DamoInput* DamoJsonInput(const char* file, const char* jmespath_record, const char* const* jmespath_fields,
                         int num_fields, ZodReporter* rep) {
  std::unique_ptr<_DamoJsonInput> in(new _DamoJsonInput);
  if (in->init(file, jmespath_record, jmespath_fields, num_fields, rep) < 0)
    throw ZodException("Failed to create reader for json input file.");
  return in.release();
}

// ------------------------------------------------------------ JSON lines

int _DamoJsonLinesInput::init(const char* file, const char* const* jmespath_fields, int num_fields,
                              ZodReporter* rep) {
  if (file == nullptr || *file == 0) {
    ZodReporter::ev_wprintf(rep, "Failed to initialize DamoInput for JSON Lines source. No input file defined");
    return -1;
  }
  if (DamoFileInput::init(file, rep) < 0) {
    ZodReporter::ev_wprintf(rep,
                            "Failed to initialize DamoInput for JSON Lines source. Error while trying to open input file.");
    return -1;
  }
  numFields = num_fields;
  numPaths = num_fields > 0 && jmespath_fields ? num_fields : 0;
  compile_paths(jmespath_fields, numPaths, &fieldPaths, LINES_INIT_FAILED);
  if (numPaths) jmespathFields = memAt.attach_arr(jmespath_fields, numPaths);
  alloc_fields(num_fields > 0 ? num_fields : 0);
  return 0;
}

void _DamoJsonLinesInput::set_field(int idx, const char* str) {
  fieldPtr[idx] = str ? lineAt.attach(str) : nullptr;
}

const char* _DamoJsonLinesInput::get_field_string(int idx, const DamoJsonValue& doc) {
  bool missing = false;
  const char* text = field_of(fieldPaths, idx, doc, &lineAt, &missing);
  if (missing) hasError = FIELD_ERROR;
  return text;
}

void _DamoJsonLinesInput::parse_line(const char* line, size_t len) {
  if (numFields > fieldCap) alloc_fields(numFields);
  DamoJsonValue doc;
  if (damo_json_parse(line, len, &doc, nullptr) < 0) {
    hasError = GENERAL_ERROR;
    for (int i = 0; i < fieldCap; ++i) fieldPtr[i] = nullptr;
    return;
  }
  for (int i = 0; i < numFields; ++i) fieldPtr[i] = get_field_string(i, doc);
}

VInt _DamoJsonLinesInput::read_header(VInt* line_num) {
  char* line = nullptr;
  VInt counter = 0;
  VInt len = isEof ? -1 : next_source_line(&line, line_num, &counter);
  if (len <= 0 || isEof) return len;
  lineAt.release();
  ++lineIdx;
  if (line_num) *line_num = lineIdx;
  DamoJsonValue doc;
  std::string err;
  if (damo_json_parse(line, (size_t)len, &doc, &err) < 0)
    throw ZodException("Failed to parse the header line of JSON Lines input.", "%s", err.c_str());
  if (!doc.is_array()) return 0;
  if ((int)doc.size() != numPaths)
    throw ZodException("Header of JSON Lines input does not match the field JMES paths.",
                       "%d names in the header, %d field JMES paths", (int)doc.size(), numPaths);
  numFields = numPaths;
  if (numFields > fieldCap) alloc_fields(numFields);
  for (int i = 0; i < numFields; ++i) fieldPtr[i] = damo_json_field_text(doc.as_array()[(size_t)i], &lineAt);
  return numFields;
}

VInt _DamoJsonLinesInput::read_line(VInt* line_num, int) {
  for (;;) {
    char* line = nullptr;
    VInt counter = 0;
    VInt len = next_source_line(&line, line_num, &counter);
    if (len <= 0) {
      isEof = true;
      return -1;
    }
    lineAt.release();
    ++lineIdx;
    if (line_num) *line_num = lineIdx;
    hasError = SUCCESS;
    parse_line(line, (size_t)len);
    if (hasError != SUCCESS) {
      int rc = handle_error(-1, hasError == GENERAL_ERROR);
      if (rc == -2) return -2;
      if (rc == -1) continue;
    }
    return len;
  }
}

DamoInput* DamoJsonLinesInput(const char* file, const char* const* jmespath_fields, int num_fields,
                              ZodReporter* rep) {
  std::unique_ptr<_DamoJsonLinesInput> in(new _DamoJsonLinesInput);
  if (in->init(file, jmespath_fields, num_fields, rep) < 0)
    throw ZodException(LINES_INIT_FAILED, "%s", file ? file : "");
  return in.release();
}
