// The JSON and JSON-lines readers of data preparation.
//
// - DamoJsonInput reads one JSON document from a file as a whole; a record
//   JMESPath evaluated on the document yields the array of records, and one
//   JMESPath per field, evaluated on each record, yields the field values.
// - DamoJsonLinesInput reads a file with one JSON document a line; every
//   line is a record, its fields selected by one JMESPath each. An optional
//   header line holding a JSON array names the fields (`read_header`).
//
// Field text of a JSON value: a string as it is (TAB and line breaks kept),
// true and false as "1" and "0", numbers, objects and arrays as compact JSON
// text (members in key order); a field expression that gives an array joins
// the texts of its elements with '|'. Null, a selection of nothing or an
// evaluation error is a missing field and goes through error correction; an
// unparsable JSON line is a record that only IGNORE_LINE gets past.
//
// Every JMESPath is compiled when the reader is made: one that does not
// compile makes the factory throw.
//
// Ownership: the factories' readers belong to the caller; the strings of
// the current record stay valid until the next `read_line`.
// Threads: one thread at a time per reader.
#ifndef DAMO_INPUT_JSON_H
#define DAMO_INPUT_JSON_H

#include <memory>
#include <vector>

#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_jmespath.h"
#include "kernel/damo/damo_json.h"

class _DamoJsonInput : public DamoInput {
public:
  _DamoJsonInput() = default;
  ~_DamoJsonInput() override = default;

  // Throws ZodException "Failed to initialize DamoInput for json source."
  // with the reason (a missing file, no fields, no record or field paths, a
  // path that does not compile, a document that does not parse, records
  // that are no array). 0.
  int init(const char* file, const char* jmespath_record, const char* const* jmespath_fields, int num_fields,
           ZodReporter* rep);

  // A copy owned by `lineAt`.
  void set_field(int idx, const char* str) override;
  VInt read_header(VInt*) override { return -1; }
  VInt read_line(VInt* line_num, int as_is) override;
  int partition(int, int) override { return -1; }
  VInt get_size() override { return -1; }
  const char* get_source_name() override { return nullptr; }
  int eof() override { return nextRecord >= jsonResult.size() ? 1 : 0; }

  // Field `idx` of `record`, owned by `lineAt`; null (and hasError set) when missing.
  const char* get_field_string(int idx, const DamoJsonValue& record);

  char* fileName = nullptr;
  char* jmespathRecord = nullptr;
  char** jmespathFields = nullptr;
  ZodAttach lineAt;
  DamoJsonValue jsonResult;  // the array of records
  size_t nextRecord = 0;     // index of the next record in jsonResult
  DamoJsonValue curRecord;
  bool hasError = false;

private:
  std::vector<std::unique_ptr<DamoJmesPath>> fieldPaths;
};

class _DamoJsonLinesInput : public DamoFileInput {
public:
  enum ErrorType {
    SUCCESS = 0,
    FIELD_ERROR = 1,    // some field is missing
    GENERAL_ERROR = 2,  // the line is not a JSON document
  };

  _DamoJsonLinesInput() = default;
  ~_DamoJsonLinesInput() override = default;

  // -1 (with a warning event) for a missing file name or a file that cannot
  // be opened; throws ZodException "Failed to create reader for JSON Lines
  // input file." for a field JMESPath that does not compile. 0.
  int init(const char* file, const char* const* jmespath_fields, int num_fields, ZodReporter* rep);

  // A copy owned by `lineAt`.
  void set_field(int idx, const char* str) override;
  // The header line: a JSON array of as many names as there are field
  // JMESPaths becomes the fields (answer: their count); another document is
  // consumed and answered 0. Throws ZodException for a line that does not
  // parse or an array of another length.
  VInt read_header(VInt* line_num) override;
  VInt read_line(VInt* line_num, int as_is) override;

  // Parses one line and fills the fields; sets hasError.
  void parse_line(const char* line, size_t len);
  // Field `idx` of `doc`, owned by `lineAt`; null (and FIELD_ERROR) when missing.
  const char* get_field_string(int idx, const DamoJsonValue& doc);

  char** jmespathFields = nullptr;
  int numPaths = 0;
  ZodAttach lineAt;
  ErrorType hasError = SUCCESS;

private:
  std::vector<std::unique_ptr<DamoJmesPath>> fieldPaths;
};

// The field text of `v` owned by `at`: null for null (a missing field).
char* damo_json_field_text(const DamoJsonValue& v, ZodAttach* at);
// The field text of an expression's result: an array's element texts
// joined with '|' (a null element: an empty part and *missing set), else
// damo_json_field_text (null sets *missing).
char* damo_json_result_text(const DamoJsonValue& v, ZodAttach* at, bool* missing);

// A reader positioned before the first record; `jmespath_fields` has
// `num_fields` entries. Throws ZodException as `_DamoJsonInput::init`.
DamoInput* DamoJsonInput(const char* file, const char* jmespath_record, const char* const* jmespath_fields,
                         int num_fields, ZodReporter* rep);
// Throws ZodException "Failed to create reader for JSON Lines input file."
// when the file cannot be opened or a JMESPath does not compile.
DamoInput* DamoJsonLinesInput(const char* file, const char* const* jmespath_fields, int num_fields,
                              ZodReporter* rep);

#endif
