// The ODBC connection. The system's ODBC headers give the types of the
// driver-manager functions; the functions themselves come from dlopen.
#include "kernel/damo/damo_odbc.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "kernel/zod/zod_crypto.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_string.h"

static_assert(std::is_same_v<SQLLEN, long>, "the length indicators are declared as long");

struct DamoODBCConnection::Api {
  decltype(&::SQLConnect) pSQLConnect;
  decltype(&::SQLAllocHandle) pSQLAllocHandle;
  decltype(&::SQLGetDiagRec) pSQLGetDiagRec;
  decltype(&::SQLDataSources) pSQLDataSources;
  decltype(&::SQLFreeHandle) pSQLFreeHandle;
  decltype(&::SQLBindCol) pSQLBindCol;
  decltype(&::SQLNumResultCols) pSQLNumResultCols;
  decltype(&::SQLExecDirect) pSQLExecDirect;
  decltype(&::SQLFreeStmt) pSQLFreeStmt;
  decltype(&::SQLCloseCursor) pSQLCloseCursor;
  decltype(&::SQLFetch) pSQLFetch;
  decltype(&::SQLDisconnect) pSQLDisconnect;
  decltype(&::SQLSetEnvAttr) pSQLSetEnvAttr;
  decltype(&::SQLDescribeCol) pSQLDescribeCol;
};

namespace {

const char* const BLANKS = " \t\r\n";

inline bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

inline SQLCHAR* sql_text(const char* text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text ? text : ""));
}

// Clears a text the compiler may not drop as dead stores.
void wipe(char* text) {
  if (text) explicit_bzero(text, strlen(text));
}

}  // namespace

// ------------------------------------------------------------ source list

SourceList::~SourceList() {
  while (start) {
    SourceListElem* next = start->nextSource;
    delete start;
    start = next;
  }
}

SourceListElem* SourceList::get_next() {
  SourceListElem* elem = current;
  if (elem) current = elem->nextSource;
  return elem;
}

void SourceList::append_source(const char* dsn, const char* description) {
  SourceListElem* elem = new SourceListElem;
  snprintf(elem->szDSN, sizeof elem->szDSN, "%s", dsn ? dsn : "");
  snprintf(elem->szDescription, sizeof elem->szDescription, "%s", description ? description : "");
  elem->nextSource = start;
  start = elem;
  if (current == nullptr) current = elem;
  ++length;
}

// ------------------------------------------------------------ loading

void* DamoODBCConnection::load_symbol(const char* name) {
  void* sym = dlsym(odbc_lib_handle, name);
  if (sym == nullptr) {
    const char* err = dlerror();
    throw ZodException(nullptr, "Failed to load symbol `%s' from libodbc.so: %s", name, err ? err : "");
  }
  return sym;
}

// The driver manager keeps caches in its own and its installer library's
// statics, which unloading would drop without freeing them: both stay
// mapped once loaded (dlclose leaves them).
constexpr int LOAD_FLAGS = RTLD_NOW | RTLD_NODELETE;

void DamoODBCConnection::load_odbc_dll() {
  odbc_lib_handle = dlopen("libodbc.so.1", LOAD_FLAGS);
  if (odbc_lib_handle == nullptr) {
    const char* err = dlerror();
    std::string first = err ? err : "";
    odbc_lib_handle = dlopen("libodbc.so.2", LOAD_FLAGS);
    if (odbc_lib_handle == nullptr) {
      err = dlerror();
      // Reads "Failed to load libodbc.so: <first error>, <second error>".
      throw ZodException("Failed to load libodbc.so", "%s, %s", first.c_str(), err ? err : "");
    }
  }
  // The installer library is loaded by the driver manager when it needs it;
  // missing, it is the driver manager's affair.
  if (void* inst = dlopen("libodbcinst.so.2", LOAD_FLAGS)) dlclose(inst);
  api = new Api;
#define DAMO_ODBC_SYMBOL(name) api->p##name = reinterpret_cast<decltype(api->p##name)>(load_symbol(#name))
  DAMO_ODBC_SYMBOL(SQLConnect);
  DAMO_ODBC_SYMBOL(SQLAllocHandle);
  DAMO_ODBC_SYMBOL(SQLGetDiagRec);
  DAMO_ODBC_SYMBOL(SQLDataSources);
  DAMO_ODBC_SYMBOL(SQLFreeHandle);
  DAMO_ODBC_SYMBOL(SQLBindCol);
  DAMO_ODBC_SYMBOL(SQLNumResultCols);
  DAMO_ODBC_SYMBOL(SQLExecDirect);
  DAMO_ODBC_SYMBOL(SQLFreeStmt);
  DAMO_ODBC_SYMBOL(SQLCloseCursor);
  DAMO_ODBC_SYMBOL(SQLFetch);
  DAMO_ODBC_SYMBOL(SQLDisconnect);
  DAMO_ODBC_SYMBOL(SQLSetEnvAttr);
  DAMO_ODBC_SYMBOL(SQLDescribeCol);
#undef DAMO_ODBC_SYMBOL
}

DamoODBCConnection::DamoODBCConnection() {
  try {
    load_odbc_dll();
    SQLRETURN rc = api->pSQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &hOdbcEnv);
    if (!succeeded(rc)) {
      hOdbcEnv = nullptr;
      throw_error(ENV_ERROR, rc);
    }
    rc = api->pSQLSetEnvAttr(hOdbcEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                             SQL_IS_INTEGER);
    if (!succeeded(rc)) throw_error(ENV_ERROR, rc);
    rc = api->pSQLAllocHandle(SQL_HANDLE_DBC, hOdbcEnv, &hDbConn);
    if (!succeeded(rc)) {
      hDbConn = nullptr;
      throw_error(CONN_ERROR, rc);
    }
    sqlStatements = (char**)memAt.calloc(sizeof(char*) * maxStats);
  } catch (...) {
    unload();
    throw;
  }
}

void DamoODBCConnection::unload() {
  if (api) {
    if (hDbConn) api->pSQLFreeHandle(SQL_HANDLE_DBC, hDbConn);
    if (hOdbcEnv) api->pSQLFreeHandle(SQL_HANDLE_ENV, hOdbcEnv);
  }
  hDbConn = hOdbcEnv = nullptr;
  delete api;
  api = nullptr;
  if (odbc_lib_handle) dlclose(odbc_lib_handle);
  odbc_lib_handle = nullptr;
}

DamoODBCConnection::~DamoODBCConnection() {
  try {
    disconnectDB();
  } catch (...) {
    // A destructor cannot report; the handles are freed below all the same.
  }
  unload();
  memAt.release();
}

// ------------------------------------------------------------ errors

void DamoODBCConnection::throw_error(int type, int sr) {
  // The kind's head is the condition and the rest the dynamic text, so the
  // whole reads "<head>: <result>.<diagnostics>".
  const char* head;
  SQLSMALLINT handle_type;
  SQLHANDLE handle;
  switch (type) {
    case ENV_ERROR:
      head = "::Error in DamoODBCConnection Environment";
      handle_type = SQL_HANDLE_ENV;
      handle = hOdbcEnv;
      break;
    case CONN_ERROR:
      head = "::Error in DamoODBCConnection DB Connection";
      handle_type = SQL_HANDLE_DBC;
      handle = hDbConn;
      break;
    case STMT_ERROR:
      head = "::Error in DamoODBCConnection Statement";
      handle_type = SQL_HANDLE_STMT;
      handle = hStmt;
      break;
    default:
      throw ZodException("Unrecognized handler connection in Error Display of DamoODBCConnection\n");
  }
  std::string text = std::to_string(sr) + ".";
  // A record too many is answered SQL_NO_DATA; the bound keeps a faulty
  // driver from looping.
  for (SQLSMALLINT rec = 1; handle && api && rec < 1000; ++rec) {
    SQLCHAR state[8] = {};
    SQLINTEGER native = 0;
    SQLCHAR msg[512] = {};
    SQLSMALLINT len = 0;
    SQLRETURN rc = api->pSQLGetDiagRec(handle_type, handle, rec, state, &native, msg, sizeof msg, &len);
    if (rc == SQL_NO_DATA || rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) break;
    char part[700];
    snprintf(part, sizeof part, "Diag: %d, SQLSTATE: %s NativeError: %d ErrMsg: %s", rec, (const char*)state,
             (int)native, (const char*)msg);
    text += part;
  }
  throw ZodException(head, "%s", text.c_str());
}

// ------------------------------------------------------------ connection

int DamoODBCConnection::connectDB(const char* datasource, const char* user, const char* pass) {
  SQLRETURN rc = api->pSQLConnect(hDbConn, sql_text(datasource), SQL_NTS, sql_text(user), SQL_NTS, sql_text(pass),
                                  SQL_NTS);
  if (!succeeded(rc)) throw_error(CONN_ERROR, rc);
  connected = true;
  return 0;
}

int DamoODBCConnection::disconnectDB() {
  if (!connected) return 0;
  freeRecords();
  if (hStmt) {
    api->pSQLFreeHandle(SQL_HANDLE_STMT, hStmt);
    hStmt = nullptr;
  }
  api->pSQLDisconnect(hDbConn);
  connected = false;
  return 0;
}

int DamoODBCConnection::setSqlStatementList(const char* sql) {
  memAt.release();
  sqlStatements = (char**)memAt.calloc(sizeof(char*) * maxStats);
  numSqlStats = executedStats = 0;
  char* copy = memAt.attach(sql ? sql : "");
  char* begin = copy;
  char quote = 0;
  for (char* p = copy;; ++p) {
    if (*p == 0 || (*p == ';' && quote == 0)) {
      if (numSqlStats == maxStats) {
        // An empty tail after the last ';' loses nothing.
        if (*p == 0 && strspn(begin, BLANKS) == strlen(begin)) break;
        throw ZodException("Too many SQL statements", "More than %d statements in the SQL text", maxStats);
      }
      sqlStatements[numSqlStats++] = begin;
      if (*p == 0) break;
      *p = 0;
      begin = p + 1;
    } else if (*p == '\'' || *p == '"') {
      // A doubled quote closes and reopens: the state comes out right.
      if (quote == 0)
        quote = *p;
      else if (quote == *p)
        quote = 0;
    }
  }
  return numSqlStats;
}

int DamoODBCConnection::executeSQL() {
  if (executedStats >= numSqlStats)
    throw ZodException("Error trying to execute SQL Statement. Trying to execute statement that doesn't exist");
  const char* statement = sqlStatements[executedStats];
  if (statement == nullptr)
    throw ZodException("Error trying to execute SQL Statement. Expected string but null-pointer found.");
  int rc = executeSQL(statement);
  ++executedStats;
  return rc;
}

int DamoODBCConnection::executeSQL(const char* sqlquery) {
  if (!connected) return -1;
  if (bind) freeRecords();
  if (hStmt) {
    api->pSQLFreeHandle(SQL_HANDLE_STMT, hStmt);
    hStmt = nullptr;
  }
  // Drivers refuse an empty statement (the one after a trailing ';'): it
  // has no result and is not sent.
  if (sqlquery == nullptr || strspn(sqlquery, BLANKS) == strlen(sqlquery)) return 0;
  SQLRETURN rc = api->pSQLAllocHandle(SQL_HANDLE_STMT, hDbConn, &hStmt);
  if (!succeeded(rc)) {
    hStmt = nullptr;
    throw_error(CONN_ERROR, rc);
  }
  rc = api->pSQLExecDirect(hStmt, sql_text(sqlquery), SQL_NTS);
  if (!succeeded(rc) && rc != SQL_NO_DATA) throw_error(STMT_ERROR, rc);
  executed = true;
  bindResultstoMem();
  return 0;
}

void DamoODBCConnection::bindResultstoMem() {
  numCols = 0;
  SQLSMALLINT cols = 0;
  SQLRETURN rc = api->pSQLNumResultCols(hStmt, &cols);
  if (!succeeded(rc)) throw_error(STMT_ERROR, rc);
  if (cols <= 0) return;
  resultAt.release();
  colnames = (char**)resultAt.calloc(sizeof(char*) * (size_t)cols);
  coltypes = (short*)resultAt.calloc(sizeof(short) * (size_t)cols);
  rowvalues = (char**)resultAt.calloc(sizeof(char*) * (size_t)cols);
  rowLengths = (long*)resultAt.calloc(sizeof(long) * (size_t)cols);
  for (SQLSMALLINT i = 0; i < cols; ++i) {
    SQLCHAR name[maxLengthSqlStat] = {};
    SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    rc = api->pSQLDescribeCol(hStmt, (SQLUSMALLINT)(i + 1), name, sizeof name, &name_len, &type, &size, &digits,
                              &nullable);
    if (!succeeded(rc)) throw_error(STMT_ERROR, rc);
    colnames[i] = resultAt.attach((const char*)name);
    coltypes[i] = type;
  }
  numCols = cols;
  // Marked bound before binding, so that a failure below still unbinds.
  bind = true;
  for (SQLSMALLINT i = 0; i < cols; ++i) {
    rowvalues[i] = (char*)resultAt.calloc(VALUE_BUFFER);
    rc = api->pSQLBindCol(hStmt, (SQLUSMALLINT)(i + 1), SQL_C_CHAR, rowvalues[i], VALUE_BUFFER, &rowLengths[i]);
    if (!succeeded(rc)) throw_error(STMT_ERROR, rc);
  }
}

void DamoODBCConnection::freeRecords() {
  if (!bind) return;
  api->pSQLCloseCursor(hStmt);
  api->pSQLFreeStmt(hStmt, SQL_UNBIND);
  resultAt.release();
  colnames = nullptr;
  coltypes = nullptr;
  rowvalues = nullptr;
  rowLengths = nullptr;
  numCols = 0;
  api->pSQLFreeHandle(SQL_HANDLE_STMT, hStmt);
  hStmt = nullptr;
  executed = false;
  bind = false;
}

void DamoODBCConnection::clean_header() {
  for (int i = 0; colnames && i < numCols; ++i) colnames[i][0] = 0;
}

void DamoODBCConnection::clean_rowvalues() {
  for (int i = 0; rowvalues && i < numCols; ++i) rowvalues[i][0] = 0;
}

int DamoODBCConnection::fetchHeader(const char** header, ZodAttach* at) {
  if (header == nullptr || !bind) return -1;
  for (int i = 0; i < numCols; ++i) header[i] = at->attach(colnames[i]);
  return numCols;
}

char* DamoODBCConnection::column_value(int col, ZodAttach* at) {
  long ind = rowLengths[col];
  if (ind == SQL_NULL_DATA) return at->attach("");
  char* value = rowvalues[col];
  // The driver ends a cut value inside the buffer; never trust it to.
  value[VALUE_BUFFER - 1] = 0;
  if (ind == SQL_NO_TOTAL || ind >= VALUE_BUFFER) {
    ++cutCount;
    if (reporter)
      ZodReporter::ev_wprintf(reporter, "Value of column %d (%s) in row %ld cut to %d bytes\n", col + 1,
                              colnames[col], (long)rowCount, VALUE_BUFFER - 1);
  }
  return strclean(at->attach(value));
}

int DamoODBCConnection::fetchRecord(const char** record, ZodAttach* at, int cap) {
  if (record == nullptr) return -1;
  clean_rowvalues();
  for (;;) {
    if (bind) {
      SQLRETURN rc = api->pSQLFetch(hStmt);
      if (succeeded(rc)) {
        ++rowCount;
        for (int i = 0; i < numCols && i < cap; ++i) record[i] = column_value(i, at);
        return numCols;
      }
      if (rc != SQL_NO_DATA) throw_error(STMT_ERROR, rc);
    }
    // A statement without result columns does not end the list.
    if (executedStats >= numSqlStats) return -1;
    executeSQL();
  }
}

int DamoODBCConnection::fetchAllRecstoFile(const char* file) {
  SQLSMALLINT cols = 0;
  if (hStmt) {
    SQLRETURN rc = api->pSQLNumResultCols(hStmt, &cols);
    if (!succeeded(rc)) throw_error(STMT_ERROR, rc);
  }
  if (!bind) {
    executed = false;
    throw ZodException("Unable to fetch all obtained records and write them to file");
  }
  FILE* out = ZodFile::open(file, "wb");
  if (out == nullptr) throw ZodException("Unable to write records to file", "%s", file ? file : "");
  bool ok = true;
  ZodAttach line;
  for (int i = 0; i < numCols; ++i) {
    char* name = strclean(line.attach(colnames[i]));
    ok = ok && fprintf(out, i ? "\t%s" : "%s", name) >= 0;
  }
  ok = ok && fputc('\n', out) != EOF;
  for (;;) {
    SQLRETURN rc = api->pSQLFetch(hStmt);
    if (rc == SQL_NO_DATA) break;
    if (!succeeded(rc)) {
      fclose(out);
      throw_error(STMT_ERROR, rc);
    }
    ++rowCount;
    for (int i = 0; i < numCols; ++i) {
      const char* value = column_value(i, &line);
      ok = ok && fprintf(out, i ? "\t%s" : "%s", value) >= 0;
    }
    ok = ok && fputc('\n', out) != EOF;
    line.release();
  }
  ok = !ferror(out) && ok;
  ok = fclose(out) == 0 && ok;
  executed = false;
  if (!ok) throw ZodException("Unable to write records to file", "%s", file ? file : "");
  return 0;
}

// ------------------------------------------------------------ data sources

SourceList* DamoODBCConnection::listDataSources() {
  std::unique_ptr<SourceList> list(new SourceList);
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLCHAR dsn[33] = {};
    SQLCHAR desc[100] = {};
    SQLSMALLINT dsn_len = 0, desc_len = 0;
    SQLRETURN rc =
        api->pSQLDataSources(hOdbcEnv, direction, dsn, sizeof dsn, &dsn_len, desc, sizeof desc, &desc_len);
    if (!succeeded(rc)) break;
    list->append_source((const char*)dsn, (const char*)desc);
    direction = SQL_FETCH_NEXT;
  }
  return list.release();
}

int DamoODBCConnection::listDataSourcesStr(ZodString* list) {
  std::unique_ptr<SourceList> sources(listDataSources());
  sources->reset();
  while (SourceListElem* elem = sources->get_next())
    list->print("%s\t\t\t[%s]\n", elem->get_dsn(), elem->get_description());
  return -1;
}

// ------------------------------------------------------------ passwords

const char* DamoODBCConnection::encrypt_password(const char* plain_pw, const char* pub_key_file, ZodAttach* at) {
  if (pub_key_file && *pub_key_file) return ZodCrypto::encrypt_keyfile(pub_key_file, plain_pw, at);
  ZodAttach keyAt;
  return ZodCrypto::encrypt(ZodCrypto::get_public_key(&keyAt), plain_pw, at);
}

const char* DamoODBCConnection::decrypt_password(const char* encrypt_pw, const char* priv_key_file,
                                                 ZodAttach* at) {
  if (priv_key_file && *priv_key_file) return ZodCrypto::decrypt_keyfile(priv_key_file, encrypt_pw, at);
  ZodAttach keyAt;
  const char* key = ZodCrypto::get_private_key(&keyAt);
  const char* plain = ZodCrypto::decrypt(key, encrypt_pw, at);
  wipe(const_cast<char*>(key));
  return plain;
}
