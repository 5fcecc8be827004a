#include "kernel/damo/damo_input_odbc.h"

#include <strings.h>

#include <cstring>
#include <exception>
#include <memory>

#include "kernel/damo/damo_odbc.h"
#include "kernel/zod/zod_except.h"

namespace {

void wipe(char* text) {
  if (text) explicit_bzero(text, strlen(text));
}

}  // namespace

_DamoOdbcInput::_DamoOdbcInput(ZodReporter* rep) { reporter = rep; }

_DamoOdbcInput::~_DamoOdbcInput() {
  wipe(passWord);
  delete odbcConn;
}

void _DamoOdbcInput::open(const char* data_source, const char* user, const char* pass,
                          const char* secure_pass, const char* key_file, const char* sql) {
  dataSource = data_source;
  userName = memAt.attach(user ? user : "");
  passWord = memAt.attach(pass ? pass : "");
  numFields = 0;
  odbcConn = new DamoODBCConnection;
  odbcConn->set_reporter(reporter);
  if (secure_pass && *secure_pass) {
    ZodAttach clearAt;
    char* clear;
    try {
      clear = const_cast<char*>(DamoODBCConnection::decrypt_password(secure_pass, key_file, &clearAt));
    } catch (const std::exception&) {
      // The cryptography's own text may quote its input: not passed on.
      throw ZodException("Unable to decrypt the ODBC password");
    }
    try {
      odbcConn->connectDB(dataSource, userName, clear);
    } catch (...) {
      wipe(clear);
      throw;
    }
    wipe(clear);
  } else {
    odbcConn->connectDB(dataSource, userName, passWord);
  }
  wipe(passWord);
  odbcConn->setSqlStatementList(sql);
  odbcConn->executeSQL();
  int cols = odbcConn->getNumCols();
  if (numFields <= 0) numFields = cols;
  // Room for the widest row the error correction may meet.
  alloc_fields(cols > MAX_FIELDS ? cols : MAX_FIELDS);
}

void _DamoOdbcInput::set_field(int idx, const char* str) {
  fieldPtr[idx] = str ? lineAt.attach(str) : nullptr;
}

int _DamoOdbcInput::partition(int, int) { throw ZodException("ODBC sources do not support multiple parts!"); }

VInt _DamoOdbcInput::get_cut_count() const { return odbcConn ? odbcConn->get_cut_count() : 0; }

VInt _DamoOdbcInput::read_header(VInt* line_num) {
  lineAt.release();
  for (int i = 0; i < fieldCap; ++i) fieldPtr[i] = nullptr;
  // Past the first statement a result may be wider than the field array.
  if (odbcConn->getNumCols() > fieldCap) return -1;
  int count = odbcConn->fetchHeader(fieldPtr, &lineAt);
  if (count != numFields) return -1;
  if (line_num) *line_num = 1;
  VInt total = 0;
  for (int i = 0; i < count; ++i) total += (VInt)strlen(fieldPtr[i]);
  return total;
}

VInt _DamoOdbcInput::read_line(VInt* line_num, int) {
  errorNumFields = -1;
  if (numFields == -1) {
    if (line_num) *line_num = lineIdx;
    return -1;
  }
  for (;;) {
    lineAt.release();
    for (int i = 0; i < fieldCap; ++i) fieldPtr[i] = nullptr;
    int count = odbcConn->fetchRecord(fieldPtr, &lineAt, fieldCap);
    if (count < 0) {
      isEof = 1;
      return -1;
    }
    if (numFields <= 0) numFields = count;
    ++lineIdx;
    if (line_num) *line_num = lineIdx;
    int delivered = count;
    if (count != numFields) {
      int rc = handle_error(count, false);
      // An ignored row is dropped and reading goes on.
      if (rc == -1) continue;
      if (rc == -2) return -2;
      delivered = rc;
    }
    VInt total = 0;
    for (int i = 0; i < delivered && i < fieldCap; ++i)
      if (fieldPtr[i]) total += (VInt)strlen(fieldPtr[i]);
    return total;
  }
}

DamoInput* DamoOdbcInput(const char* data_source, const char* user, const char* pass, const char* secure_pass,
                         const char* key_file, const char* sql, ZodReporter* rep) {
  std::unique_ptr<_DamoOdbcInput> in(new _DamoOdbcInput(rep));
  in->open(data_source, user, pass, secure_pass, key_file, sql);
  return in.release();
}
