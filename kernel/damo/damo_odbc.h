// DamoODBCConnection: a thin client over the platform's ODBC driver manager.
// It connects to a data source, executes a list of SQL statements one after
// the other, binds every result column as text and fetches rows as arrays
// of strings; it also lists the data sources the driver manager knows and
// encrypts and decrypts the passwords kept in configuration files.
//
// The driver manager is loaded with dlopen when a connection is made, so the
// library runs without ODBC installed until one is used; nothing links
// against it. Once loaded it stays mapped for the process (unloading it
// would drop its caches unfreed).
//
// Every column has a buffer of VALUE_BUFFER bytes and its own length
// indicator: an SQL NULL reads as "", a longer value arrives cut to
// VALUE_BUFFER - 1 bytes, is warned about through the reporter (when set)
// and counted (`get_cut_count`). A fetch that fails throws; only the end of
// the rows of the last statement answers -1.
//
// Passwords: `encrypt_password` and `decrypt_password` use a key file, or
// ZodCrypto's configured key pair (its built-in pair while none is set),
// which gives no secrecy across installations. Clear passwords are wiped
// as soon as the connection is made and never written to a message.
//
// Failures throw ZodException: the texts of loading and of the statement
// list as they stand; a failing driver-manager call with its kind's head as
// condition and its result and the diagnostic records of its handle as
// dynamic text ("<head>: <result>.Diag: 1, SQLSTATE: ...").
// Ownership: texts handed out are owned by the caller's `at`; a SourceList
// by the caller. Threads: one caller at a time per connection.
#ifndef DAMO_ODBC_H
#define DAMO_ODBC_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class ZodReporter;
class ZodString;

// One data source of the driver manager.
class SourceListElem {
public:
  SourceListElem* nextSource = nullptr;
  char szDSN[33] = {};
  char szDescription[100] = {};

  const char* get_dsn() const { return szDSN; }
  const char* get_description() const { return szDescription; }
};

// The data sources, newest first; owns its elements.
class SourceList {
public:
  SourceListElem* start = nullptr;
  SourceListElem* current = nullptr;  // cursor of get_next
  int length = 0;

  SourceList() = default;
  ~SourceList();
  SourceList(const SourceList&) = delete;
  SourceList& operator=(const SourceList&) = delete;

  int get_length() const { return length; }
  void reset() { current = start; }
  // The element at the cursor, which then advances; null at the end.
  SourceListElem* get_next();
  // Puts a new element at the front (texts cut to their fields); the cursor
  // is set to it only when the list had none.
  void append_source(const char* dsn, const char* description);
};

class DamoODBCConnection {
public:
  static constexpr int maxStats = 10;           // statements in one list
  static constexpr int maxLengthSqlStat = 256;  // bytes of a column name
  static constexpr int VALUE_BUFFER = 32768;    // bytes bound per column

  // Loads the driver manager and makes the environment (ODBC 3) and
  // connection handles; throws ZodException on any failure.
  DamoODBCConnection();
  ~DamoODBCConnection();
  DamoODBCConnection(const DamoODBCConnection&) = delete;
  DamoODBCConnection& operator=(const DamoODBCConnection&) = delete;

  // Throws the connection-kind error when SQLConnect fails. 0.
  int connectDB(const char* datasource, const char* user, const char* pass);
  // Copies `sql` and splits it at every ';' outside single and double
  // quotes; a trailing ';' yields a last, empty statement. More than
  // maxStats statements throw ZodException (nothing is dropped silently;
  // only an empty tail after the last ';' is). The number of statements.
  int setSqlStatementList(const char* sql);
  // Runs the next statement of the list. 0; -1 when not connected.
  int executeSQL();
  // Runs one statement and binds its result columns; a blank statement is
  // not sent and has no result. 0; -1 when not connected.
  int executeSQL(const char* sqlquery);
  int getNumCols() const { return numCols; }
  // Column names copied into `header` (owned by `at`): numCols, or -1 when
  // `header` is null or no result is bound.
  int fetchHeader(const char** header, ZodAttach* at);
  // The next row into `record` (at most `cap` entries, the values owned by
  // `at`), TAB, CR and LF turned into blanks: the row's column count, or
  // -1 after the last row of the last statement. Moves on to the next
  // statement when a result is exhausted or a statement has none. Throws
  // when a fetch fails.
  int fetchRecord(const char** record, ZodAttach* at, int cap);
  int fetchRecord(const char** record, ZodAttach* at) { return fetchRecord(record, at, numCols); }
  // Writes the current result to `file`: a line of column names, then a
  // line per row, TAB-separated. 0; throws when there is no result or the
  // file cannot be written.
  int fetchAllRecstoFile(const char* file);
  // Closes the current result, if any.
  void freeRecords();
  void clean_header();
  void clean_rowvalues();
  // 0.
  int disconnectDB();

  // The data sources of the driver manager; owned by the caller.
  SourceList* listDataSources();
  // One line "name\t\t\t[description]\n" per data source. -1.
  int listDataSourcesStr(ZodString* list);

  // Warnings about cut values go to `rep` (null: none).
  void set_reporter(ZodReporter* rep) { reporter = rep; }
  // Values cut to the buffer so far.
  VInt get_cut_count() const { return cutCount; }
  int get_num_statements() const { return numSqlStats; }

  // Hexadecimal cipher text of `plain_pw` with the public key of
  // `pub_key_file`, or of the library's key pair when it is null or empty.
  static const char* encrypt_password(const char* plain_pw, const char* pub_key_file, ZodAttach* at);
  // Clear text of `encrypt_pw` with the private key of `priv_key_file`, or
  // of the library's key pair when it is null or empty.
  static const char* decrypt_password(const char* encrypt_pw, const char* priv_key_file, ZodAttach* at);

  // Function table of the driver manager (defined where it is loaded).
  struct Api;

private:
  void* hOdbcEnv = nullptr;
  void* hDbConn = nullptr;
  void* hStmt = nullptr;
  bool connected = false;
  bool executed = false;
  bool bind = false;
  char** colnames = nullptr;
  short* coltypes = nullptr;
  char** rowvalues = nullptr;
  long* rowLengths = nullptr;  // one length/indicator per column
  short numCols = 0;
  ZodAttach memAt;     // the statement list
  ZodAttach resultAt;  // names, buffers and indicators of the current result
  char** sqlStatements = nullptr;
  int numSqlStats = 0;
  int executedStats = 0;
  void* odbc_lib_handle = nullptr;
  Api* api = nullptr;
  ZodReporter* reporter = nullptr;
  VInt cutCount = 0;
  VInt rowCount = 0;  // rows fetched, for messages

  void load_odbc_dll();
  void* load_symbol(const char* name);
  void bindResultstoMem();
  // Kinds of throw_error.
  enum { ENV_ERROR = 0, CONN_ERROR = 1, STMT_ERROR = 2 };
  [[noreturn]] void throw_error(int type, int sr);
  // A column's value as text, cut and cleaned; counts and warns a cut.
  char* column_value(int col, ZodAttach* at);
  void unload();
};

#endif
