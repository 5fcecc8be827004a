#include "kernel/damo/damo_input.h"

#include <cstring>

#include "kernel/damo/damo_stats.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {
const char* const DELETE_MARK = "<del>";
}

DamoInput::DamoInput()
    : numFields(0), lineIdx(0), fieldPtr(nullptr), errorCorr(0), errorNumFields(-1),
      fillStr(nullptr), reporter(nullptr), statistic(nullptr), errCount(0),
      isExplicitDelete(false), fieldCap(0) {}

DamoInput::~DamoInput() = default;

int DamoInput::put_line(const char*) { return 0; }

void DamoInput::alloc_fields(int n) {
  fieldPtr = (const char**)memAt.calloc(sizeof(const char*) * (size_t)(n > 0 ? n : 1));
  fieldCap = n;
}

int DamoInput::get_fields(const char*** fields, ZodAttach* at) const {
  int n = numFields > 0 ? numFields : 0;
  const char** copy = (const char**)at->calloc(sizeof(const char*) * (size_t)(n > 0 ? n : 1));
  for (int i = 0; i < n && i < fieldCap; ++i) copy[i] = fieldPtr[i];
  *fields = copy;
  return numFields;
}

char* DamoInput::get_string(char join_char, ZodAttach* at, int num_fields) const {
  int n = num_fields < 0 || num_fields >= numFields ? numFields : num_fields;
  if (n > fieldCap) n = fieldCap;
  if (n <= 0 || fieldPtr == nullptr) return at->attach("");
  return strjoin(n, fieldPtr, join_char, at);
}

int DamoInput::set_error_correction(int error_correction, const char* fill_string,
                                    DamoStatistic* stat) {
  statistic = stat;
  errorCorr = error_correction;
  if (fill_string)
    fillStr = memAt.attach(fill_string);
  else if (error_correction & FILL_FIELDS)
    fillStr = memAt.attach("");
  return 0;
}

int DamoInput::check_explicit_del(int nf, int shift_arr) {
  if (nf < 1 || fieldPtr == nullptr || fieldPtr[0] == nullptr || fieldPtr[0][0] != '<' ||
      strcmp(fieldPtr[0], DELETE_MARK) != 0) {
    isExplicitDelete = false;
    return 0;
  }
  isExplicitDelete = true;
  if (shift_arr && nf >= 2) {
    for (int i = 1; i < nf && i < fieldCap; ++i) set_field(i - 1, fieldPtr[i]);
  }
  return 1;
}

void DamoInput::report_correction(const char* format) {
  if (errCount < MAX_ERROR_MESSAGES)
    ZodReporter::printf(reporter, format, (long)lineIdx);
  else if (errCount == MAX_ERROR_MESSAGES)
    ZodReporter::printf(reporter, "Error correction: More errors found.");
  ++errCount;
}

int DamoInput::handle_error(int nf, bool fatal_error) {
  int limit = numFields < fieldCap ? numFields : fieldCap;
  if (nf == -1) {
    errorNumFields = 0;
    for (int i = 0; i < limit; ++i)
      if (fieldPtr[i]) ++errorNumFields;
  } else {
    errorNumFields = nf;
  }
  if (statistic) ++statistic->numBadLines;
  if (errorCorr == 0) return -2;
  if (errorCorr & IGNORE_LINE) {
    report_correction("Error correction: Ignoring record %ld\n");
    return -1;
  }
  if (nf > numFields) {
    if (!(errorCorr & IGNORE_FIELDS)) return -2;
    report_correction("Error correction: Ignoring superfluous field(s) in record %ld\n");
    for (int i = numFields; i < nf && i < fieldCap; ++i) set_field(i, "");
    return numFields;
  }
  if (fatal_error || !(errorCorr & FILL_FIELDS)) return -2;
  report_correction("Error correction: Filling missing field(s) in record %ld\n");
  const char* fill = fillStr ? fillStr : "";
  for (int i = nf < 0 ? 0 : nf; i < limit; ++i)
    if (nf >= 0 || fieldPtr[i] == nullptr) set_field(i, fill);
  return numFields;
}

DamoFileInput::DamoFileInput() : srcFile(nullptr), isEof(false), partStart(-1), partEnd(-1) {}

DamoFileInput::~DamoFileInput() { delete srcFile; }

void DamoFileInput::open(const char* file, ZodReporter* rep) {
  srcFile = new ZodFileInput(file, BUFFER_SIZE, true);
  reporter = rep;
}

int DamoFileInput::init(const char* file, ZodReporter* rep) {
  if (srcFile || file == nullptr) return -1;
  try {
    open(file, rep);
  } catch (const ZodException&) {
    return -1;
  }
  return 0;
}

VInt DamoFileInput::read_header(VInt* line_num) { return read_line(line_num, 0); }

int DamoFileInput::partition(int part, int num_parts) {
  if (srcFile == nullptr) return 0;
  partEnd = srcFile->partition(part, num_parts);
  partStart = srcFile->get_pos();
  isEof = false;
  return 0;
}

VInt DamoFileInput::get_size() {
  if (partEnd >= 0) return (partEnd - partStart) / 1024;
  return srcFile ? srcFile->get_size() / 1024 : 0;
}

const char* DamoFileInput::get_source_name() { return srcFile ? srcFile->get_filename() : nullptr; }

bool DamoFileInput::at_part_end() {
  if (partEnd >= 0 && srcFile->get_pos() >= partEnd) isEof = true;
  return isEof && partEnd >= 0;
}

VInt DamoFileInput::next_source_line(char** line, VInt* line_num, VInt* counter) {
  if (at_part_end()) return -1;
  if (numFields == -1) {
    if (line_num) *line_num = lineIdx;
    return -1;
  }
  VInt len = srcFile->read_line(line, counter);
  if (len < 0) isEof = true;
  return len;
}

int DamoFileInput::settle_record(int count, VInt* line_num) {
  int rc = count == numFields ? 0 : handle_error(count, false);
  if (rc == -1) return 0;
  if (line_num) *line_num = lineIdx;
  return rc == -2 ? -2 : 1;
}
