// The ODBC reader of data preparation: a DamoInput over a
// DamoODBCConnection (kernel/damo/damo_odbc.h). `read_header` delivers the
// column names, `read_line` the rows (numbered from 1); `partition` throws,
// `get_size` answers 0. The reader owns its connection. Threads: one
// caller at a time.
#ifndef DAMO_INPUT_ODBC_H
#define DAMO_INPUT_ODBC_H

#include "kernel/damo/damo_input.h"

class DamoODBCConnection;

class _DamoOdbcInput : public DamoInput {
public:
  DamoODBCConnection* odbcConn = nullptr;  // owned
  const char* dataSource = nullptr;        // the caller's text
  char* userName = nullptr;
  char* passWord = nullptr;  // wiped once connected
  ZodAttach lineAt;          // header and record strings; released at every read
  int isEof = 0;

  explicit _DamoOdbcInput(ZodReporter* rep);
  ~_DamoOdbcInput() override;

  void open(const char* data_source, const char* user, const char* pass, const char* secure_pass,
            const char* key_file, const char* sql);

  void set_field(int idx, const char* str) override;
  VInt read_header(VInt* line_num) override;
  VInt read_line(VInt* line_num, int as_is) override;
  // Throws "ODBC sources do not support multiple parts!".
  int partition(int part, int num_parts) override;
  VInt get_size() override { return 0; }
  const char* get_source_name() override { return dataSource; }
  int eof() override { return isEof; }
  // Values cut to the column buffer so far (each also warned).
  VInt get_cut_count() const;
};

// The ODBC reader: the column names form the header record, every fetched
// row is one record. Connects and runs the first statement at creation;
// `data_source` is kept as given (the caller keeps it alive). A non-empty
// `secure_pass` is decrypted with `key_file` (null or empty: the library's
// key pair) and used instead of `pass`. Every exception of the connection
// goes through; the half-built reader is destroyed.
// A row with another column count goes through error correction: an
// ignored row reads on, an uncorrected one answers -2.
DamoInput* DamoOdbcInput(const char* data_source, const char* user, const char* pass,
                         const char* secure_pass, const char* key_file, const char* sql,
                         ZodReporter* rep);

#endif
