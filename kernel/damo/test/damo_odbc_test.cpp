// The ODBC connection and reader against SQLite through the SQLite ODBC
// driver, with odbcinst.ini and odbc.ini written into a temporary directory.
// Every test is skipped when the driver manager or the driver is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_input_odbc.h"
#include "kernel/damo/damo_odbc.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_crypto.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_string.h"

namespace {

const char* const DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
const char* const DSN = "damo_odbc_test";
const char* const STEP_DSN = "damo_odbc_step";

std::string exception_text(const ZodException& e) {
  ZodAttach at;
  const char* w = e.what(&at);
  return w ? w : "";
}

bool odbc_available() {
  void* lib = dlopen("libodbc.so.2", RTLD_NOW);
  if (lib == nullptr) return false;
  dlclose(lib);
  return access(DRIVER, R_OK) == 0;
}

// One data source over a fresh SQLite file, filled once for the suite.
class DamoOdbcTest : public testing::Test {
protected:
  static zod_test::TempDir* dir;

  static void SetUpTestSuite() {
    if (!odbc_available()) return;
    dir = new zod_test::TempDir;
    zod_test::spit(dir->file("odbcinst.ini"), std::string("[SQLite3]\nDescription=SQLite 3\nDriver=") + DRIVER +
                                                  "\nSetup=" + DRIVER + "\n");
    zod_test::spit(dir->file("odbc.ini"), std::string("[") + DSN + "]\nDescription=damo test\nDriver=SQLite3\n" +
                                              "Database=" + dir->file("test.db") + "\nTimeout=2000\n" +
                                              // Rows stepped one by one at each fetch.
                                              "[" + STEP_DSN + "]\nDriver=SQLite3\nDatabase=" +
                                              dir->file("test.db") + "\nStepAPI=1\n");
    setenv("ODBCSYSINI", dir->path().c_str(), 1);
    setenv("ODBCINI", dir->file("odbc.ini").c_str(), 1);
    DamoODBCConnection conn;
    conn.connectDB(DSN, "", "");
    const char* setup[] = {
        "CREATE TABLE t1 (id INTEGER, name TEXT, note TEXT)",
        "INSERT INTO t1 VALUES (1, 'Ann', 'plain')",
        "INSERT INTO t1 VALUES (2, NULL, 'tab' || char(9) || 'and' || char(10) || 'line' || char(13))",
        "INSERT INTO t1 VALUES (3, 'Long', substr(hex(zeroblob(20000)), 1, 40000))",
        "INSERT INTO t1 VALUES (4, 'semi;colon', NULL)",
        "CREATE TABLE t2 (a INTEGER, b TEXT, c TEXT)",
        "INSERT INTO t2 VALUES (10, 'x', 'y')",
        "INSERT INTO t2 VALUES (11, 'u', 'v')",
    };
    for (const char* sql : setup) conn.executeSQL(sql);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (dir == nullptr) GTEST_SKIP() << "libodbc.so.2 or the SQLite ODBC driver is missing";
  }

  static DamoInput* reader(const char* sql, ZodReporter* rep = nullptr, const char* secure = nullptr,
                           const char* key_file = nullptr, const char* pass = "") {
    return DamoOdbcInput(DSN, "user", pass, secure, key_file, sql, rep);
  }

  // Every record until the end (-1) or a refusal (-2, as a row "<-2>").
  static std::vector<std::vector<std::string>> read_all(DamoInput* in, std::vector<VInt>* nums = nullptr) {
    std::vector<std::vector<std::string>> rows;
    for (;;) {
      VInt num = 0;
      VInt rc = in->read_line(&num, 0);
      if (rc == -1) break;
      if (rc == -2) {
        rows.push_back({"<-2>"});
        break;
      }
      std::vector<std::string> row;
      for (int i = 0; i < in->get_num_fields(); ++i) row.push_back(in->get_field(i) ? in->get_field(i) : "<null>");
      rows.push_back(row);
      if (nums) nums->push_back(num);
    }
    return rows;
  }
};

zod_test::TempDir* DamoOdbcTest::dir = nullptr;

typedef std::vector<std::vector<std::string>> Rows;

TEST(DamoSourceList, NewestFirstAndTheCursorOnTheFirstMade) {
  SourceList list;
  EXPECT_EQ(list.get_next(), nullptr);
  list.append_source("one", "first driver");
  list.append_source("two", nullptr);
  list.append_source(std::string(40, 'x').c_str(), std::string(120, 'd').c_str());
  EXPECT_EQ(list.get_length(), 3);
  // The cursor stays on the first element made, the last in list order.
  SourceListElem* e = list.get_next();
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->get_dsn(), "one");
  EXPECT_STREQ(e->get_description(), "first driver");
  EXPECT_EQ(list.get_next(), nullptr);
  list.reset();
  std::vector<std::string> names;
  while (SourceListElem* n = list.get_next()) names.push_back(n->get_dsn());
  EXPECT_EQ(names, (std::vector<std::string>{std::string(32, 'x'), "two", "one"}));
  list.reset();
  EXPECT_EQ(strlen(list.get_next()->get_description()), 99u);
}

TEST_F(DamoOdbcTest, TwoStatementsNullsTabsAndALongValue) {
  zod_test::CollectReporter rep;
  std::unique_ptr<DamoInput> in(
      reader("SELECT id, name, note FROM t1 ORDER BY id; SELECT a, b, c FROM t2 ORDER BY a", &rep));
  EXPECT_EQ(in->get_num_fields(), 3);
  VInt num = 0;
  EXPECT_EQ(in->read_header(&num), (VInt)strlen("idnamenote"));
  EXPECT_EQ(num, 1);
  EXPECT_STREQ(in->get_field(0), "id");
  EXPECT_STREQ(in->get_field(2), "note");
  std::vector<VInt> nums;
  Rows rows = read_all(in.get(), &nums);
  std::string cut(DamoODBCConnection::VALUE_BUFFER - 1, '0');
  Rows expected = {{"1", "Ann", "plain"},          {"2", "", "tab and line "}, {"3", "Long", cut},
                   {"4", "semi;colon", ""},        {"10", "x", "y"},           {"11", "u", "v"}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(nums, (std::vector<VInt>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(in->eof());
  auto* odbc = dynamic_cast<_DamoOdbcInput*>(in.get());
  ASSERT_NE(odbc, nullptr);
  EXPECT_EQ(odbc->get_cut_count(), 1);
  EXPECT_TRUE(rep.has("Value of column 3 (note) in row 3 cut to 32767 bytes"));
  // The end stays the end.
  EXPECT_EQ(in->read_line(&num, 0), -1);
}

TEST_F(DamoOdbcTest, ValueFittingTheBufferIsWhole) {
  // 32,767 bytes fit (one byte stays for the NUL); 32,768 are cut.
  std::unique_ptr<DamoInput> in(reader("SELECT substr(note, 1, 32767), substr(note, 1, 32768) FROM t1 WHERE id = 3"));
  VInt num;
  ASSERT_GT(in->read_line(&num, 0), 0);
  EXPECT_EQ(strlen(in->get_field(0)), 32767u);
  EXPECT_EQ(strlen(in->get_field(1)), 32767u);
  EXPECT_EQ(dynamic_cast<_DamoOdbcInput*>(in.get())->get_cut_count(), 1);
}

TEST_F(DamoOdbcTest, StatementListSplitting) {
  struct Case {
    const char* sql;
    int count;  // -1: refused
  } cases[] = {
      {"SELECT 1", 1},
      {"SELECT 1;SELECT 2", 2},
      {"SELECT 1;", 2},
      {"SELECT ';' ; SELECT \"a;b\" FROM t", 2},
      {"SELECT 'it''s;' ; SELECT 2", 2},
      {"1;2;3;4;5;6;7;8;9;10", 10},
      {"1;2;3;4;5;6;7;8;9;10;11", -1},
      {"1;2;3;4;5;6;7;8;9;10;", 10},
      {"1;2;3;4;5;6;7;8;9;10; x", -1},
  };
  DamoODBCConnection conn;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    if (c.count < 0) {
      EXPECT_THROW(conn.setSqlStatementList(c.sql), ZodException);
      continue;
    }
    EXPECT_EQ(conn.setSqlStatementList(c.sql), c.count);
    EXPECT_EQ(conn.get_num_statements(), c.count);
  }
}

TEST_F(DamoOdbcTest, QuotedSemicolonsRunAsOneStatement) {
  std::unique_ptr<DamoInput> in(reader("SELECT 'a;b', \"name\" FROM t1 WHERE name = 'semi;colon'"));
  Rows rows = read_all(in.get());
  EXPECT_EQ(rows, (Rows{{"a;b", "semi;colon"}}));
}

TEST_F(DamoOdbcTest, BlankStatementsAndStatementsWithoutRows) {
  // A trailing ';' leaves an empty statement, which drivers refuse: not sent.
  std::unique_ptr<DamoInput> in(reader("SELECT a FROM t2 ORDER BY a;"));
  EXPECT_EQ(read_all(in.get()), (Rows{{"10"}, {"11"}}));
  EXPECT_TRUE(in->eof());
  // Neither a blank statement nor one without result columns ends the list.
  std::unique_ptr<DamoInput> mixed(
      reader("SELECT a FROM t2 WHERE a = 10; ; UPDATE t2 SET b = b WHERE a = 0;SELECT a FROM t2 WHERE a = 11;"));
  EXPECT_EQ(read_all(mixed.get()), (Rows{{"10"}, {"11"}}));
  // A list that starts without a result takes its field count from the first row.
  std::unique_ptr<DamoInput> late(reader("UPDATE t2 SET b = b WHERE a = 0; SELECT a, b FROM t2 ORDER BY a"));
  EXPECT_EQ(read_all(late.get()), (Rows{{"10", "x"}, {"11", "u"}}));
}

TEST_F(DamoOdbcTest, TooManyStatementsAreRefusedAtCreation) {
  std::string sql;
  for (int i = 0; i < 11; ++i) sql += "SELECT a FROM t2;";
  sql.pop_back();
  EXPECT_THROW(std::unique_ptr<DamoInput>(reader(sql.c_str())), ZodException);
}

TEST_F(DamoOdbcTest, WrongColumnCounts) {
  const char* sql = "SELECT a, b, c FROM t2 WHERE a = 10; SELECT a, b FROM t2 ORDER BY a; SELECT a, b, c FROM t2 "
                    "WHERE a = 11; SELECT a, b, c, 'extra' FROM t2 WHERE a = 10";
  {
    // Ignored rows read on to the rows after them.
    zod_test::CollectReporter rep;
    std::unique_ptr<DamoInput> in(reader(sql, &rep));
    in->set_error_correction(DamoInput::IGNORE_LINE, nullptr, nullptr);
    std::vector<VInt> nums;
    EXPECT_EQ(read_all(in.get(), &nums), (Rows{{"10", "x", "y"}, {"11", "u", "v"}}));
    EXPECT_EQ(nums, (std::vector<VInt>{1, 4}));
    EXPECT_EQ(in->get_error_count(), 3);
    EXPECT_TRUE(rep.has("Error correction: Ignoring record 2\n"));
    EXPECT_TRUE(in->eof());
  }
  {
    std::unique_ptr<DamoInput> in(reader(sql));
    in->set_error_correction(DamoInput::FILL_FIELDS | DamoInput::IGNORE_FIELDS, "?", nullptr);
    EXPECT_EQ(read_all(in.get()), (Rows{{"10", "x", "y"},
                                        {"10", "x", "?"},
                                        {"11", "u", "?"},
                                        {"11", "u", "v"},
                                        {"10", "x", "y"}}));
  }
  {
    // Uncorrected: -2 with the count found.
    std::unique_ptr<DamoInput> in(reader(sql));
    VInt num = 0;
    EXPECT_GT(in->read_line(&num, 0), 0);
    EXPECT_EQ(in->read_line(&num, 0), -2);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(in->get_error_num_fields(), 2);
    EXPECT_FALSE(in->eof());
  }
}

TEST_F(DamoOdbcTest, FailedFetchThrows) {
  // The overflow is raised by the second row's step, not by the statement.
  const char* sql = "SELECT CASE WHEN id = 2 THEN abs(-9223372036854775807 - 1) ELSE id END FROM t1";
  std::unique_ptr<DamoInput> in;
  try {
    in.reset(DamoOdbcInput(STEP_DSN, "", "", nullptr, nullptr, sql, nullptr));
  } catch (const ZodException& e) {
    FAIL() << exception_text(e);
  }
  VInt num = 0;
  ASSERT_GT(in->read_line(&num, 0), 0);
  EXPECT_STREQ(in->get_field(0), "1");
  bool thrown = false;
  try {
    in->read_line(&num, 0);
  } catch (const ZodException& e) {
    thrown = true;
    EXPECT_NE(exception_text(e).find("::Error in DamoODBCConnection Statement: -1."), std::string::npos)
        << exception_text(e);
  }
  EXPECT_TRUE(thrown);
}

TEST_F(DamoOdbcTest, EncryptedPasswords) {
  ZodAttach at;
  const char* secret = "s3cret pass";
  const char* cipher = DamoODBCConnection::encrypt_password(secret, nullptr, &at);
  const char* again = DamoODBCConnection::encrypt_password(secret, "", &at);
  EXPECT_STRNE(cipher, again);  // randomised padding
  EXPECT_STREQ(DamoODBCConnection::decrypt_password(cipher, nullptr, &at), secret);
  EXPECT_STREQ(DamoODBCConnection::decrypt_password(again, "", &at), secret);

  // The reader decrypts with the library's pair and wipes its clear copy.
  std::unique_ptr<DamoInput> in(reader("SELECT a FROM t2 ORDER BY a", nullptr, cipher, nullptr, "clear pw"));
  auto* odbc = dynamic_cast<_DamoOdbcInput*>(in.get());
  ASSERT_NE(odbc, nullptr);
  EXPECT_EQ(odbc->passWord[0], 0);
  EXPECT_EQ(read_all(in.get()), (Rows{{"10"}, {"11"}}));

  // Key files.
  std::string priv = dir->file("key.priv"), pub = dir->file("key.pub");
  ASSERT_EQ(ZodCrypto::generate_keys(priv.c_str(), pub.c_str(), 1024), 0);
  const char* by_file = DamoODBCConnection::encrypt_password(secret, pub.c_str(), &at);
  EXPECT_STREQ(DamoODBCConnection::decrypt_password(by_file, priv.c_str(), &at), secret);
  std::unique_ptr<DamoInput> keyed(reader("SELECT a FROM t2 WHERE a = 11", nullptr, by_file, priv.c_str()));
  EXPECT_EQ(read_all(keyed.get()), (Rows{{"11"}}));
  // A cipher text of another pair is refused without quoting anything.
  try {
    std::unique_ptr<DamoInput> wrong(reader("SELECT 1", nullptr, cipher, priv.c_str()));
    ADD_FAILURE() << "decrypted with the wrong key";
  } catch (const ZodException& e) {
    EXPECT_EQ(exception_text(e), "Unable to decrypt the ODBC password");
  }
}

TEST_F(DamoOdbcTest, ConfiguredKeyPairReplacesTheBuiltInOne) {
  std::string priv = dir->file("own.priv"), pub = dir->file("own.pub");
  ASSERT_EQ(ZodCrypto::generate_keys(priv.c_str(), pub.c_str(), 1024), 0);
  ZodAttach at;
  const char* builtin = DamoODBCConnection::encrypt_password("pw", nullptr, &at);
  ASSERT_EQ(ZodCrypto::set_key_files(priv.c_str(), pub.c_str()), 0);
  const char* own = DamoODBCConnection::encrypt_password("pw", nullptr, &at);
  EXPECT_STREQ(DamoODBCConnection::decrypt_password(own, nullptr, &at), "pw");
  EXPECT_STREQ(DamoODBCConnection::decrypt_password(own, priv.c_str(), &at), "pw");
  std::unique_ptr<DamoInput> in(reader("SELECT a FROM t2 WHERE a = 10", nullptr, own));
  EXPECT_EQ(read_all(in.get()), (Rows{{"10"}}));
  // A password of the built-in pair no longer decrypts.
  EXPECT_THROW(std::unique_ptr<DamoInput>(reader("SELECT 1", nullptr, builtin)), ZodException);
  ZodCrypto::clear_keys();
  EXPECT_STREQ(DamoODBCConnection::decrypt_password(builtin, nullptr, &at), "pw");
}

TEST_F(DamoOdbcTest, FailedConnectionCarriesDiagnostics) {
  try {
    std::unique_ptr<DamoInput> in(DamoOdbcInput("no_such_source", "u", "p", nullptr, nullptr, "SELECT 1", nullptr));
    ADD_FAILURE() << "connected to a missing source";
  } catch (const ZodException& e) {
    std::string text = exception_text(e);
    EXPECT_EQ(text.rfind("::Error in DamoODBCConnection DB Connection: -1.Diag: 1, SQLSTATE: IM002", 0), 0u)
        << text;
    EXPECT_STREQ(e.get_cond(), "::Error in DamoODBCConnection DB Connection");
  }
}

TEST_F(DamoOdbcTest, ReaderBasics) {
  std::unique_ptr<DamoInput> in(reader("SELECT a FROM t2"));
  EXPECT_EQ(in->get_size(), 0);
  EXPECT_STREQ(in->get_source_name(), DSN);
  try {
    in->partition(0, 2);
    ADD_FAILURE() << "partitioned";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "ODBC sources do not support multiple parts!");
  }
  // A statement that fails at once throws with the statement head.
  try {
    std::unique_ptr<DamoInput> bad(reader("SELECT nothing FROM nowhere"));
    ADD_FAILURE() << "ran a bad statement";
  } catch (const ZodException& e) {
    EXPECT_EQ(exception_text(e).rfind("::Error in DamoODBCConnection Statement: -1.Diag: 1, SQLSTATE: ", 0), 0u);
  }
  // numFields -1 reads nothing.
  in->set_num_fields(-1);
  VInt num = 7;
  EXPECT_EQ(in->read_line(&num, 0), -1);
}

TEST_F(DamoOdbcTest, DataSourcesAndResultFile) {
  DamoODBCConnection conn;
  std::unique_ptr<SourceList> list(conn.listDataSources());
  bool found = false;
  list->reset();
  while (SourceListElem* e = list->get_next()) found = found || strcmp(e->get_dsn(), DSN) == 0;
  EXPECT_TRUE(found);
  ZodString text(0);
  EXPECT_EQ(conn.listDataSourcesStr(&text), -1);

  conn.connectDB(DSN, "", "");
  EXPECT_THROW(conn.fetchAllRecstoFile(dir->file("none.txt").c_str()), ZodException);
  conn.setSqlStatementList("SELECT id, name, note FROM t1 WHERE id <= 2 ORDER BY id");
  conn.executeSQL();
  std::string out = dir->file("rows.txt");
  EXPECT_EQ(conn.fetchAllRecstoFile(out.c_str()), 0);
  EXPECT_EQ(zod_test::slurp(out), "id\tname\tnote\n1\tAnn\tplain\n2\t\ttab and line \n");
  EXPECT_EQ(conn.disconnectDB(), 0);
  EXPECT_EQ(conn.executeSQL("SELECT 1"), -1);
}

TEST_F(DamoOdbcTest, ExtractionFromOdbc) {
  std::string dest = dir->file("extract.zd");
  DamoExtract job(2, 1, dest.c_str(), 3, 0);
  job.odbc_conn(DSN, "user", "", nullptr, nullptr, "SELECT id, name, note FROM t1 WHERE id <= 2 ORDER BY id");
  DamoField* name = new DamoField("name");
  name->set_source(1);
  DamoField* note = new DamoField("note");
  note->set_source(2);
  job.add_field(name);
  job.add_field(note);
  zod_test::CollectReporter rep;
  EXPECT_EQ(job.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(zod_test::slurp(dest), "name\tnote\nAnn\tplain\n\ttab and line \n");
  EXPECT_TRUE(rep.has("Header: 'id\tname\tnote'\n"));
}

}  // namespace
