// Seeds of the fuzz targets dare_session_config and ldb_file: session
// configuration texts and ldb files of several shapes, generated from a
// small grammar and each accepted whole by the library's own reader, so that
// the fuzzers start from deep inside the formats. With the environment
// variable ZANDREL_WRITE_SEEDS naming a directory, the seeds are also written
// there as <dir>/<target>/seed-gen-<n>.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/dare/dare_ldb_file.h"
#include "kernel/dare/dare_session_config.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_report.h"

namespace {

// The fuzz target's base: named, typed fields, never built.
const char* const kBaseFields[] = {"FIRST", "LAST", "STREET", "CITY", "ZIP"};
const char* const kBaseTypes[] = {
    "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|PARTIAL|ORIGINAL", "ADVANCED|OPTIMIZED|FULL|ORIGINAL",
    "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "BASIC|CHANGING|FULL|NUMERIC",
};

DastBase* small_base() {
  DastBase* b = new DastBase(5, kBaseFields, nullptr, "fuzz", "/nonexistent", "utf-8", 0, 0, "v1", 0, 0);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(b->assign(kBaseFields[i], kBaseTypes[i], 30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, -1, ZodReporter::null(), 0),
              0);
  return b;
}

void keep(const std::string& target, const std::vector<std::string>& seeds) {
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string dir = std::string(root) + "/" + target;
  mkdir(root, 0777);
  mkdir(dir.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i) zod_test::spit(dir + "/seed-gen-" + std::to_string(i), seeds[i]);
}

// One session field: its name, the base field it is built on, its options.
struct SessionField {
  std::string name;
  std::string build;
  std::vector<std::string> options;
};

// A session text: header lines, the fields, a fixed-form combination over
// `logic` (with weights for the first fields), optionally a flexform
// combination and a sort order over the given fields.
std::string session_text(const std::vector<std::string>& header, const std::vector<SessionField>& fields,
                         const std::string& logic, bool flex, const std::vector<std::string>& sort) {
  std::string t;
  for (const std::string& h : header) t += h + "\n";
  t += "FIELDS\t{\n";
  for (const SessionField& f : fields) {
    t += "\t" + f.name + "\t{\n\t\tBUILD_FIELD\t" + f.build + "\n";
    for (const std::string& o : f.options) t += "\t\t" + o + "\n";
    t += "\t}\n";
  }
  t += "}\nCOMBINATIONS\t{\n\tmain\t{\n\t\tMIN_CONF\t150\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t" + logic +
       "\n\t\t\tFIELDS\t{\n";
  for (size_t i = 0; i < fields.size() && i < 2; ++i)
    t += "\t\t\t\t" + fields[i].name + "\t{\n\t\t\t\t\tWEIGHT\t" + std::to_string(40 + 30 * i) + "\n\t\t\t\t}\n";
  t += "\t\t\t}\n\t\t}\n\t}\n";
  if (flex) {
    t += "\tfree\t{\n\t\tMAX_DIST\t30\n\t\tFLEX_CONFIG\t{\n\t\t\tEVAL_MODEL\tmaximum\n\t\t\tFIELDS\t{\n\t\t\t\t" +
         fields[0].name + "\t{}\n\t\t\t}\n\t\t\tFF_FIELDS\t{\n\t\t\t\tCITY\t{\n\t\t\t\t\tWEIGHT\t120\n\t\t\t\t}\n" +
         "\t\t\t\tZIP\t{}\n\t\t\t}\n\t\t}\n\t}\n";
  }
  t += "}\n";
  if (!sort.empty()) {
    t += "SORT_ORDER\t{\n";
    for (const std::string& s : sort) t += "\t{\n\t\tFIELD_NAME\t" + s + "\n\t}\n";
    t += "}\n";
  }
  return t;
}

TEST(DareFuzzSeeds, SessionTextsReadWhole) {
  const std::vector<std::string> seeds = {
      session_text({"RUNTIME\t1000"}, {{"first", "FIRST", {}}, {"last", "LAST", {}}}, "(first&last)", false, {}),
      session_text({"RANDOM\tSORT", "ASSESS_ID_FIELD\tzip"},
                   {{"name", "LAST", {"SHAPE\tMANDATORY", "RESCALE\t150"}},
                    {"street", "STREET", {"SHOW_ALIAS\tBEST"}},
                    {"city", "CITY", {"NO_SELECT\t1"}},
                    {"zip", "ZIP", {"DEF_VALUE\t20"}}},
                   "(name&(street|city)&zip)", false, {"zip", "name"}),
      session_text({"# a session with a free field", "RUNTIME\t2500"},
                   {{"free", "FIRST", {"MIN_CONF\t100", "NUM_CANDS\t20"}},
                    {"city", "CITY", {"REEVAL\tCACHED"}},
                    {"zip", "ZIP", {}}},
                   "(free&(city:zip))", true, {"city"}),
      session_text({}, {{"a", "FIRST", {}}, {"b", "LAST", {}}, {"c", "STREET", {}}, {"d", "CITY", {}}, {"e", "ZIP", {}}},
                   "((a|b)&(c|d|e))", true, {"a", "b", "c"}),
  };
  DastBase* base = small_base();
  for (size_t i = 0; i < seeds.size(); ++i) {
    DareSessionConfig config(base);
    zod_test::CollectReporter rep;
    EXPECT_EQ(config.config_session(seeds[i].c_str(), &rep), 0) << i << "\n" << seeds[i];
    EXPECT_EQ(rep.errors(), 0) << i;
    EXPECT_GE(config.numSesFields, 2) << i;
    EXPECT_GE(config.numCombinations, 1) << i;
    EXPECT_LT(seeds[i].size(), 4096u);
  }
  base->destroy();
  keep("dare_session_config", seeds);
}

// An ldb file naming the deployment's files; `parts` chooses which kinds.
std::string ldb_text(int parts, int zdfs, int sessions) {
  std::string t = "# generated deployment\nmain_zdd\tbase/main.zdd\n";
  if (parts & 1) t += "main_cfg\tbase/cfg.zdd\n";
  if (zdfs > 0) {
    t += "main_zdfs";
    const char* fields[] = {"FIRST", "LAST", "CITY", "names"};
    for (int i = 0; i < zdfs; ++i)
      t += std::string("\tidx/main.") + fields[i % 4] + (i % 4 == 3 ? ".det.zdf" : ".tera.zdf");
    t += "\n";
  }
  if (parts & 2) t += "main_zds\tinst/main#0.zds\ninsert_zdd\tbase/ins.zdd\ninsert_zds\tinst/ins#0.zds\n";
  if (parts & 4) t += "delete_bin\tbase/del.bin\n";
  if (sessions > 0) {
    t += "ses";
    for (int i = 0; i < sessions; ++i) t += "\tses/s" + std::to_string(i) + ".ses";
    t += "\n";
  }
  if (parts & 8) t += "sss\tscripts/init.tcl\nsss_dependencies\tscripts/lib.tcl\tscripts/b.jar\n";
  if (parts & 16) t += "ebd\text/names.auto\text/towns.auto\nmanaged\trules/rules.xml\n";
  return t;
}

TEST(DareFuzzSeeds, LdbFilesReadWhole) {
  const std::vector<std::string> seeds = {
      ldb_text(0, 0, 1),
      ldb_text(1 | 4, 2, 2),
      ldb_text(2 | 8, 4, 1),
      ldb_text(31, 5, 3),
  };
  zod_test::TempDir dir;
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = dir.file("seed" + std::to_string(i) + ".ldb");
    zod_test::spit(path, seeds[i]);
    DareLdbFile ldb;
    zod_test::ScopedCollect quiet;
    EXPECT_GT(ldb.read_from_file(path.c_str(), nullptr, nullptr), 0) << i;
    EXPECT_EQ(quiet.collect.errors(), 0) << i << "\n" << seeds[i];
    // Every name read, and the ldb file itself.
    const char** list = nullptr;
    size_t names = 1;
    for (char c : seeds[i]) names += c == '\t';
    EXPECT_EQ((size_t)ldb.get_file_list(&list), names) << i;
  }
  keep("ldb_file", seeds);
}

}  // namespace
