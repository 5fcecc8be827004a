// The separated, fixed-width and line readers.
#include <cstring>

#include "kernel/damo/damo_input.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_str_util.h"

namespace {

// Splits `line` in place at `sep` into at most MAX_FIELDS fields of `in`.
int split_fields(DamoInput* in, char* line, int sep, VInt len) {
  return strnsplit(line, (char)sep, in->fieldPtr, DamoInput::MAX_FIELDS, (int)len);
}

}  // namespace

// Fields point into the line reader's buffer, split in place.
class _DamoStandardInput : public DamoFileInput {
public:
  int fieldSep;

  _DamoStandardInput(const char* file, char field_sep, ZodReporter* rep, int num_fields)
      : fieldSep((unsigned char)field_sep) {
    numFields = num_fields;
    open(file, rep);
  }

  void set_field(int idx, const char* str) override { fieldPtr[idx] = str; }

  VInt read_line(VInt* line_num, int) override {
    errorNumFields = -1;
    for (;;) {
      char* line;
      VInt len = next_source_line(&line, line_num, &lineIdx);
      if (len < 0) return -1;
      if (fieldPtr == nullptr) {
        if (numFields <= 0) numFields = strncount(line, fieldSep, (int)len) + 1;
        alloc_fields(MAX_FIELDS);
      }
      int count = split_fields(this, line, fieldSep, len);
      if (check_explicit_del(count, 1)) --count;
      int rc = settle_record(count, line_num);
      if (rc != 0) return rc < 0 ? rc : len;
    }
  }
};

// Fields are copies owned by `lineAt`, freed at the next read.
class _DamoFixedInput : public DamoFileInput {
public:
  int tabCount;
  int* tabStops;
  ZodAttach lineAt;

  _DamoFixedInput(const char* file, int count, const int* tab_stops, ZodReporter* rep)
      : tabCount(count), tabStops(nullptr) {
    if (count < 1)
      throw ZodException("Can't have fixed width input reader with zero or negative number of tab stops\n",
                         "Tab Stops = %d\n", count);
    if (tab_stops == nullptr) throw ZodNullpointerException("tab_stops");
    for (int i = 1; i < count; ++i)
      if (tab_stops[i] <= tab_stops[i - 1])
        throw ZodException("Tab stops out of order\n", "Position = %d, previous = %d, current = %d\n",
                           i, tab_stops[i - 1], tab_stops[i]);
    tabStops = (int*)memAt.alloc(sizeof(int) * (size_t)count);
    memcpy(tabStops, tab_stops, sizeof(int) * (size_t)count);
    numFields = count;
    alloc_fields(count);
    open(file, rep);
  }

  void set_field(int idx, const char* str) override { fieldPtr[idx] = lineAt.attach(str ? str : ""); }

  VInt read_line(VInt* line_num, int) override {
    errorNumFields = -1;
    for (;;) {
      lineAt.release();
      char* line;
      VInt len = next_source_line(&line, line_num, &lineIdx);
      if (len < 0) return -1;
      for (int i = 0; i < fieldCap; ++i) fieldPtr[i] = nullptr;
      int count = strsplitf(line, tabStops, (char**)fieldPtr, tabCount, &lineAt, (int)len);
      int rc = settle_record(count, line_num);
      if (rc != 0) return rc < 0 ? rc : len;
    }
  }
};

// The caller's lines; copies owned by `lineAt`, freed in batches.
class _DamoLineInput : public DamoInput {
public:
  ZodAttach lineAt;
  int fieldSep;
  int resetCounter;

  // Lines put between two releases of lineAt.
  static constexpr int RESET_LINES = 1024;

  _DamoLineInput(int field_sep, int num_fields, ZodReporter* rep)
      : fieldSep(field_sep), resetCounter(0) {
    numFields = num_fields;
    reporter = rep;
    lineIdx = 1;
    alloc_fields(MAX_FIELDS);
  }

  void set_field(int idx, const char* str) override { fieldPtr[idx] = lineAt.attach(str ? str : ""); }
  VInt read_header(VInt*) override { return 0; }
  VInt read_line(VInt*, int) override { return 0; }
  int partition(int, int) override { return 0; }
  VInt get_size() override { return 0; }
  const char* get_source_name() override { return nullptr; }
  int eof() override { return 0; }

  int put_line(const char* line) override {
    if (resetCounter == RESET_LINES) {
      lineAt.release();
      resetCounter = 0;
    } else {
      ++resetCounter;
    }
    errorNumFields = -1;
    if (numFields == -1) return -1;
    char* copy = lineAt.attach(line ? line : "");
    int count = split_fields(this, copy, fieldSep, (VInt)strlen(copy));
    if (check_explicit_del(count, 1)) --count;
    if (numFields <= 0) numFields = count;
    if (count == numFields) {
      ++lineIdx;
      return numFields;
    }
    int rc = handle_error(count, false);
    if (rc == -2) return count;
    ++lineIdx;
    return rc;
  }
};

DamoInput* DamoStandardInput(const char* file, char field_sep, ZodReporter* rep, int num_fields) {
  return new _DamoStandardInput(file, field_sep, rep, num_fields);
}

DamoInput* DamoFixedInput(const char* file, int count, const int* tab_stops, ZodReporter* rep) {
  return new _DamoFixedInput(file, count, tab_stops, rep);
}

DamoInput* DamoLineInput(int field_sep, int num_fields, ZodReporter* rep) {
  return new _DamoLineInput(field_sep, num_fields, rep);
}
