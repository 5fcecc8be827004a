// The data manager over a deployment the tests write into a temporary
// directory: a generated person base saved to its base file, a session file
// with fields, combinations and a rule file, a managed rule file, an
// external data file and ldb files naming them. Loading, the session
// templates and a search through one of them; every failure code as a table,
// each leaving the previous deployment served; names that lead outside the
// deployment directory; base sharing, locks and dropping by reference count;
// scripts through a fake engine; deletion sets and instant-only templates.
#include "kernel/dare/dare_data_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "kernel/dare/dare_script_engine.h"
#include "kernel/dare/dare_session_config.h"
#include "kernel/dare/dare_session_external.h"
#include "kernel/dare/dare_context.h"
#include "kernel/dare/dare_ldb_file.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_manager.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_managed_files.h"
#include "kernel/zod/zod_trie.h"

namespace {

using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using zod_test::CollectReporter;
using V = std::vector<std::string>;

const V kSession = {
    "RULE_FILE\trules.xml",
    "ASSESS_ID_FIELD\tlast",
    "FIELDS\t{",
    "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
    "\tcity\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
    "}",
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last&city)", "\t\t}",
    "\t\tMIN_CONF\t100", "\t}",
    "\tnames\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last)", "\t\t}", "\t}",
    "}",
};

// The configuration stored in the base: no rule file.
const V kStoredSession = {
    "FIELDS\t{", "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}", "}",
    "COMBINATIONS\t{", "\tonly\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(last)", "\t\t}", "\t}",
    "}",
};

const char* kRules =
    "<?xml version=\"1.0\"?>\n"
    "<LVConfiguration zdversion=\"90.0\">\n"
    " <filters><filter name=\"good\" class=\"field_min_qual\" fieldname=\"last\">100</filter>"
    "</filters>\n"
    " <rules><rule name=\"r1\"><input>main()</input><filter>good</filter>"
    "<acceptance class=\"min_num_records\">1</acceptance><decision>MATCH</decision>"
    "<otherwise>NONE</otherwise></rule></rules>\n"
    "</LVConfiguration>\n";

// The deployment directory and a second directory "outside" it, made once.
struct Deployment {
  PersonEvalBase persons{300, 31,
                         std::vector<PersonFieldSpec>{
                             {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0",
                              "-min_value 120"},
                             {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0",
                              "-min_value 120"},
                             {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0",
                              "-min_value 120"}}};
  // A base whose third field has another name: no view joins it with the
  // persons.
  PersonEvalBase narrow{300, 31,
                        std::vector<PersonFieldSpec>{
                            {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0",
                             "-min_value 120"},
                            {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0",
                             "-min_value 120"},
                            {"TOWN", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0",
                             "-min_value 120"}}};
  zod_test::TempDir dir;
  zod_test::TempDir outside;

  std::string file(const std::string& name) const { return dir.file(name); }

  Deployment() {
    if (!persons.ok || !narrow.ok) return;
    EXPECT_EQ(narrow.base->dump(file("narrow.zdd").c_str(), nullptr), 0);
    persons.base->set_session(zod_test::lines_text(kStoredSession).c_str());
    // Three copies of one base: separate files are separate cache entries.
    for (const char* name : {"persons.zdd", "second.zdd", "late.zdd"})
      EXPECT_EQ(persons.base->dump(file(name).c_str(), nullptr), 0);
    EXPECT_EQ(persons.base->dump(outside.file("persons.zdd").c_str(), nullptr), 0);
    EXPECT_EQ(persons.base->dump_access(0, file("late.FIRST.tera.bin").c_str(), nullptr), 0);
    zod_test::spit(file("person.ses"), zod_test::lines_text(kSession));
    zod_test::spit(outside.file("person.ses"), zod_test::lines_text(kSession));
    zod_test::spit(file("cfg.rules.xml"), kRules);
    zod_test::spit(file("empty.ses"), "");
    zod_test::spit(file("bad.ses"), "FIELDS\t{\n\tx\t{\n\t\tBUILD_FIELD\tNO_SUCH_FIELD\n\t}\n}\n");
    zod_test::spit(file("norules.ses"), zod_test::lines_text(V(kSession.begin() + 1, kSession.end())));
    V other(kSession);
    other[0] = "RULE_FILE\tnothere.xml";
    zod_test::spit(file("unmanaged.ses"), zod_test::lines_text(other));
    other[0] = "RULE_FILE\trules.bad";
    zod_test::spit(file("badrules.ses"), zod_test::lines_text(other));
    zod_test::spit(file("cfg.rules.bad"), "<rules>\n<rule>\n</wrong>\n");
    std::filesystem::create_directory(file("inst"));
    zod_test::spit(file("short.zdd"), "zd");
    zod_test::spit(file("garbage.ext"), std::string(64, 'x'));
    ZodStringTrie trie;
    EXPECT_EQ(trie.insert("key", "value"), 0);
    EXPECT_GE(trie.dump(file("places.trie").c_str()), 0);
    EXPECT_GE(trie.dump(file(".trie").c_str()), 0);
    EXPECT_GE(trie.dump(outside.file("places.trie").c_str()), 0);
    zod_test::spit(outside.file("x.rules.xml"), kRules);
    for (const char* name : {"a.tcl", "b.jar", "c.tcl"}) zod_test::spit(file(name), "# script\n");
    zod_test::spit(outside.file("a.tcl"), "# script\n");
    // Deleted records 2, 5 and 9: a count, four bytes of padding, the ids.
    std::string set;
    int count = 3;
    set.append((const char*)&count, 4);
    set.append(4, '\0');
    for (Large id : {2u, 5u, 9u}) set.append((const char*)&id, 4);
    zod_test::spit(file("deleted.bin"), set);
    zod_test::spit(outside.file("deleted.bin"), set);
    // Links that stay inside and links that lead out.
    for (const char* name : {"persons.zdd", "person.ses", "places.trie", "x.rules.xml", "a.tcl",
                             "deleted.bin"})
      symlink(outside.file(name).c_str(), file(std::string("out_") + name).c_str());
    symlink(file("persons.zdd").c_str(), file("alias.zdd").c_str());
    symlink(outside.file("persons.zdd").c_str(), file("out.FIRST.tera.bin").c_str());
  }
};

Deployment* deployment = nullptr;

// Records what the data manager asks of a script engine.
class FakeEngine : public ScriptEngine {
public:
  V sourced;
  std::vector<DastSession*> initialised;
  std::string throwOn;  // a file name that makes `source` throw
  bool throwInit = false;

  int source(const char* filename, const char* dir) override {
    if (dir != nullptr) sourced.push_back(std::string(dir) + "|");
    std::string name = ZodFile::get_filename(filename);
    if (name == throwOn) throw ZodException("Script failed", "in %s", name.c_str());
    sourced.push_back(name);
    return 0;
  }
  int set_precision(int) override { return 0; }
  int set_data_dir(const char*) override { return 0; }
  int set_resources_dir(const char*) override { return 0; }
  int set_global_variable(const char*, const char*) override { return 0; }
  int append_auto_path(const char*) override { return 0; }
  int session_init(DastSession* session) override {
    if (throwInit) throw ZodException("Init failed");
    initialised.push_back(session);
    return 0;
  }
  DastResult* session_hook(DastSession*, DareMultiQuery*, const char*) override { return nullptr; }
  int collect_garbage(int) override { return 0; }
  int has_garbage_collection() const override { return 0; }
  int log_class(const char*, const char*, const char*) override { return 0; }
  int unlog_class(const char*) override { return 0; }
};

class DataManagerTest : public testing::Test {
protected:
  static void SetUpTestSuite() { deployment = new Deployment(); }
  static void TearDownTestSuite() {
    delete deployment;
    deployment = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(deployment->persons.ok) << deployment->persons.error;
    ASSERT_TRUE(deployment->narrow.ok) << deployment->narrow.error;
  }

  static std::string dir() { return deployment->dir.path(); }

  // An ldb file of `rows` written under `name` and read.
  std::unique_ptr<DareLdbFile> ldb(const std::string& name, const V& rows) {
    zod_test::spit(deployment->file(name), zod_test::lines_text(rows));
    std::unique_ptr<DareLdbFile> f(new DareLdbFile());
    EXPECT_GE(f->read_from_file(name.c_str(), nullptr, dir().c_str()), 0) << name;
    return f;
  }
  std::unique_ptr<DareLdbFile> good_ldb() {
    return ldb("good.ldb", {"main_zdd\tpersons.zdd", "ses\tperson.ses", "managed\tcfg.rules.xml"});
  }

  int load(DareDataManager* dm, DareLdbFile* f, int instant = 0, ScriptEngine* engine = nullptr) {
    return dm->load(f, 1, dir().c_str(), instant, &manager, engine);
  }

  V template_names() {
    char** names = nullptr;
    int n = manager.get_template_names(&names);
    return V(names, names + n);
  }
  DastSession* template_of(const char* name) {
    char** names = nullptr;
    int n = manager.get_template_names(&names);
    for (int i = 0; i < n; ++i)
      if (strcmp(names[i], name) == 0) return manager.templateSession[i];
    return nullptr;
  }
  // The cached base of a file of the deployment directory; null when none.
  DastBase* cached(DareDataManager& dm, const char* name) {
    char* real = realpath(deployment->file(name).c_str(), nullptr);
    DastBase* b = real != nullptr ? dm.zddTree.search(real) : nullptr;
    free(real);
    return b;
  }

  CollectReporter rep;
  DastSessionManager manager{30, nullptr};
  zod_test::ScopedCollect quiet;  // warnings of refused names
};

TEST_F(DataManagerTest, LoadServesTheDeploymentAndItsTemplates) {
  DareDataManager dm(&rep);
  EXPECT_EQ(dm.has_recall_base(), 0);
  EXPECT_EQ(dm.get_base_encoding(), nullptr);
  auto f = good_ldb();
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  EXPECT_EQ(dm.has_recall_base(), 1);
  EXPECT_EQ(dm.has_instant_loaded(), 0);
  EXPECT_EQ(dm.check_instant_consistency(), 1);
  EXPECT_STREQ(dm.get_base_encoding(), "utf-8");
  EXPECT_EQ(dm.get_num_records(), deployment->persons.num_records() - 1);
  EXPECT_EQ(template_names(), V{"person"});
  DastSession* t = template_of("person");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->dataBase, dm.recallBase);
  EXPECT_EQ(t->get_num_fields(), 3);
  EXPECT_NE(t->sesConfig.ruleEngineConfig, nullptr);  // the managed rule file
  EXPECT_STREQ(zod_get_managed_file("rules.xml"),
               (std::filesystem::canonical(dir()) / "cfg.rules.xml").c_str());
  EXPECT_FALSE(t->instExtEnabled);
  for (const char* line : {"Loading ldb file good.ldb", "Successfully loaded good.ldb",
                           "Created 1 session(s)", "Managing file '"})
    EXPECT_TRUE(rep.has(line)) << line;
  EXPECT_FALSE(rep.has("reconfigured"));
  EXPECT_TRUE(rep.has("Session template 'person' from '"));
}

TEST_F(DataManagerTest, ACloneOfTheTemplateFindsARecordByItsValues) {
  DareDataManager dm(&rep);
  auto f = good_ldb();
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  int id = manager.create_session("person", false, nullptr);
  ASSERT_GT(id, 0);
  DastSession* s = manager.get_session(id, nullptr);
  ASSERT_NE(s, nullptr);
  const PersonEvalBase& p = deployment->persons;
  int found = 0, tried = 0;
  for (Large r = 7; r < p.num_records(); r += 37) {
    std::vector<std::string> q;
    for (int f = 0; f < 3; ++f) {
      std::vector<std::string> v = dare_test::split_values(p.joined(r, f));
      q.push_back(v.empty() ? "" : v[0]);
    }
    const char* strings[] = {q[0].c_str(), q[1].c_str(), q[2].c_str()};
    const char* modes[] = {"APPROX", "APPROX", "APPROX"};
    DareMultiQuery mq(3, strings, modes);
    std::unique_ptr<DastResult> res(s->search(&mq, 0));
    ASSERT_NE(res, nullptr);
    ++tried;
    // The first suggestion holds the values searched for (duplicates share them).
    if (res->get_num_suggs() > 0) {
      Large best = res->get_sugg(0)->recordIndex;
      bool same = true;
      for (int f = 0; f < 3; ++f)
        same &=
            dare_test::split_values(p.joined(best, f)) == dare_test::split_values(p.joined(r, f));
      found += same;
    }
  }
  EXPECT_EQ(found, tried);
}

// Every failure of a load, each after a good load that must stay served.
TEST_F(DataManagerTest, AFailedLoadLeavesThePreviousDeploymentServed) {
  struct Case {
    const char* what;
    V rows;
    int instant;
    int code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no main base", {"ses\tperson.ses"}, 0, DareDataManager::INVALID_LDB, "names no main_zdd"},
      {"missing base file",
       {"main_zdd\tnone.zdd"},
       0,
       DareDataManager::MISSING_BASE_FILE,
       "could not be opened."},
      {"base file outside",
       {"main_zdd\tout_persons.zdd"},
       0,
       DareDataManager::MISSING_BASE_FILE,
       "could not be opened."},
      {"short base file",
       {"main_zdd\tshort.zdd"},
       0,
       DareDataManager::BINARY_INCOMPATIBILITY,
       "maybe due to binary incompatibility"},
      {"missing configuration base",
       {"main_zdd\tpersons.zdd", "main_cfg\tnone.zdd"},
       0,
       DareDataManager::MISSING_BASE_FILE,
       "none.zdd could not be opened."},
      {"missing insert base",
       {"main_zdd\tpersons.zdd", "insert_zdd\tnone.zdd"},
       0,
       DareDataManager::MISSING_BASE_FILE,
       "none.zdd could not be opened."},
      {"insert base that does not fit the main base",
       {"main_zdd\tpersons.zdd", "insert_zdd\tnarrow.zdd"},
       0,
       -1,
       "they do not fit"},
      {"late link of two parts",
       {"main_zdd\tlate.zdd", "main_zdfs\tx.bin"},
       0,
       DareDataManager::INVALID_FILENAME,
       "due to invalid filename"},
      {"late link outside",
       {"main_zdd\tlate.zdd", "main_zdfs\tout.FIRST.tera.bin"},
       0,
       DareDataManager::INVALID_FILENAME,
       "due to invalid filename"},
      {"late link of an unknown field",
       {"main_zdd\tlate.zdd", "main_zdfs\tlate.NONE.tera.bin"},
       0,
       DareDataManager::BINARY_INCOMPATIBILITY,
       "maybe due to binary incompatibility"},
      {"instant without main_zds",
       {"main_zdd\tpersons.zdd", "ses\tperson.ses"},
       1,
       DareDataManager::INSTANT_ACTIVATION_ERROR,
       "names no main_zds"},
      {"instant extension that cannot attach",
       {"main_zdd\tpersons.zdd", "main_zds\tinst/nodir/main#0.zds"},
       1,
       DareDataManager::INSTANT_LOAD_ERROR,
       "Unable to load Instant Update Base Extension"},
      {"missing external file",
       {"main_zdd\tpersons.zdd", "ebd\tnone.trie"},
       0,
       DareDataManager::EXTERNAL_FILE_MISSING,
       "none.trie not found"},
      {"external file outside",
       {"main_zdd\tpersons.zdd", "ebd\tout_places.trie"},
       0,
       DareDataManager::EXTERNAL_FILE_MISSING,
       "External data file out_places.trie not found"},
      {"external file without a name",
       {"main_zdd\tpersons.zdd", "ebd\t.trie"},
       0,
       DareDataManager::INVALID_FILENAME,
       "because of invalid filename"},
      {"external file no factory reads",
       {"main_zdd\tpersons.zdd", "ebd\tgarbage.ext"},
       0,
       DareDataManager::EXTERNAL_FILE_LOAD_ERROR,
       "Failed to load external data file"},
      {"managed file without access name",
       {"main_zdd\tpersons.zdd", "managed\trules"},
       0,
       DareDataManager::INVALID_FILENAME,
       "has no access name"},
      {"managed file outside",
       {"main_zdd\tpersons.zdd", "managed\tout_x.rules.xml"},
       0,
       DareDataManager::INVALID_FILENAME,
       "refused"},
      {"missing session file",
       {"main_zdd\tpersons.zdd", "ses\tnone.ses"},
       0,
       DareDataManager::MISSING_FILE,
       "not found, no session created."},
      {"empty session file",
       {"main_zdd\tpersons.zdd", "ses\tempty.ses"},
       0,
       DareDataManager::MISSING_FILE,
       "empty.ses not found, no session created."},
      {"session file outside",
       {"main_zdd\tpersons.zdd", "ses\tout_person.ses"},
       0,
       DareDataManager::MISSING_FILE,
       "out_person.ses not found, no session created."},
      {"bad session file",
       {"main_zdd\tpersons.zdd", "ses\tnorules.ses\tbad.ses"},
       0,
       DareDataManager::SESSION_CONFIG_ERROR,
       "Couldn't create session from"},
      {"rule file not managed",
       {"main_zdd\tsecond.zdd", "ses\tunmanaged.ses"},
       0,
       DareDataManager::SESSION_CONFIG_ERROR,
       "Couldn't load rule file nothere.xml"},
      {"rule file that does not parse",
       {"main_zdd\tsecond.zdd", "ses\tbadrules.ses", "managed\tcfg.rules.bad"},
       0,
       DareDataManager::SESSION_CONFIG_ERROR,
       "Couldn't load rule file rules.bad"},
      {"missing deletion set",
       {"main_zdd\tpersons.zdd", "ses\tnorules.ses", "delete_bin\tnone.bin"},
       0,
       DareDataManager::MISSING_FILE,
       "Couldn't load deletion set none.bin"},
      {"deletion set outside",
       {"main_zdd\tpersons.zdd", "ses\tnorules.ses", "delete_bin\tout_deleted.bin"},
       0,
       DareDataManager::MISSING_FILE,
       "Couldn't load deletion set out_deleted.bin"},
  };
  DareDataManager dm(&rep);
  auto good = good_ldb();
  ASSERT_EQ(load(&dm, good.get()), 0) << rep.joined();
  DastBaseRecall* served = dm.recallBase;
  DastSession* tmpl = template_of("person");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    rep.texts.clear();
    auto f = ldb("case" + std::to_string(i) + ".ldb", c.rows);
    EXPECT_EQ(load(&dm, f.get(), c.instant), c.code) << rep.joined();
    EXPECT_TRUE(rep.has(c.message)) << rep.joined();
    EXPECT_FALSE(rep.has("Successfully loaded"));
    EXPECT_EQ(dm.recallBase, served);
    EXPECT_EQ(dm.has_instant_loaded(), 0);
    EXPECT_EQ(template_names(), V{"person"});
    EXPECT_EQ(template_of("person"), tmpl);
    // Only the served base stays cached.
    int cachedBases = 0;
    dm.zddTree.for_each([&](const char*, DastBase* b) {
      if (b != nullptr) ++cachedBases;
      return 0;
    });
    EXPECT_EQ(cachedBases, 1);
  }
  // Without a session manager nothing is loaded.
  EXPECT_EQ(dm.load(good.get(), 1, dir().c_str(), 0, nullptr, nullptr),
            DareDataManager::SESSION_MANAGER_ERROR);
  EXPECT_EQ(dm.recallBase, served);
}

TEST_F(DataManagerTest, AFailingScriptEndsTheLoadWithTheExceptionText) {
  DareDataManager dm(&rep);
  auto good = good_ldb();
  ASSERT_EQ(load(&dm, good.get()), 0);
  DastBaseRecall* served = dm.recallBase;
  FakeEngine engine;
  engine.throwOn = "a.tcl";
  auto f = ldb("script.ldb", {"main_zdd\tsecond.zdd", "ses\tnorules.ses", "sss\ta.tcl"});
  EXPECT_EQ(load(&dm, f.get(), 0, &engine), DareDataManager::SCRIPT_INIT_ERROR);
  EXPECT_TRUE(rep.has("Script failed: in a.tcl")) << rep.joined();
  auto out = ldb("script_out.ldb", {"main_zdd\tsecond.zdd", "ses\tnorules.ses", "sss\tout_a.tcl"});
  engine.throwOn.clear();
  EXPECT_EQ(load(&dm, out.get(), 0, &engine), DareDataManager::SCRIPT_INIT_ERROR);
  EXPECT_TRUE(engine.sourced.empty());
  EXPECT_EQ(dm.recallBase, served);
  EXPECT_EQ(template_names(), V{"person"});
  // The engine's exception from a session's initialisation passes on.
  engine.throwInit = true;
  auto init = ldb("init.ldb", {"main_zdd\tsecond.zdd", "ses\tnorules.ses"});
  EXPECT_THROW(load(&dm, init.get(), 0, &engine), ZodException);
  EXPECT_EQ(dm.recallBase, served);
  EXPECT_EQ(template_names(), V{"person"});
  EXPECT_EQ(cached(dm, "second.zdd"), nullptr);
}

TEST_F(DataManagerTest, ScriptsAreSourcedInOrderUpToTheFirstJar) {
  DareDataManager dm(&rep);
  FakeEngine engine;
  auto f = ldb("scripts.ldb", {"main_zdd\tpersons.zdd", "ses\tperson.ses\tnorules.ses",
                               "managed\tcfg.rules.xml", "sss\ta.tcl\tb.jar\tc.tcl"});
  ASSERT_EQ(load(&dm, f.get(), 0, &engine), 0) << rep.joined();
  EXPECT_EQ(engine.sourced, (V{"a.tcl", "b.jar"}));
  EXPECT_TRUE(rep.has("Script file b.jar successfully sourced."));
  ASSERT_EQ(engine.initialised.size(), 2u);  // one per template
  EXPECT_EQ(engine.initialised[0], template_of("person"));
  EXPECT_EQ(engine.initialised[1], template_of("norules"));
}

TEST_F(DataManagerTest, ExternalFilesReachTheTemplatesAndSurviveAReload) {
  DareDataManager dm(&rep);
  auto f = ldb("external.ldb", {"main_zdd\tpersons.zdd", "ses\tnorules.ses", "ebd\tplaces.trie"});
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
    ASSERT_NE(dm.externalData, nullptr);
    DastSession* t = template_of("norules");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sesConfig.extObjects, dm.externalData);
    EXPECT_NE(t->sesConfig.get_external_object("places", typeid(ZodStringTrie*).name()), nullptr);
  }
  EXPECT_TRUE(rep.has("Registered external data file"));
  // A deployment without external files serves none.
  auto plain = ldb("plain.ldb", {"main_zdd\tpersons.zdd", "ses\tnorules.ses"});
  ASSERT_EQ(load(&dm, plain.get()), 0);
  EXPECT_EQ(dm.externalData, nullptr);
}

TEST_F(DataManagerTest, LateLinkFilesLoadIntoANewBase) {
  DareDataManager dm(&rep);
  auto f = ldb("late.ldb", {"main_zdd\tlate.zdd", "ses\tnorules.ses",
                            "main_zdfs\tlate.FIRST.tera.bin\tlate.FIRST.other.bin"});
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  EXPECT_TRUE(rep.has("late.FIRST.tera.bin successfully loaded")) << rep.joined();
  EXPECT_TRUE(
      rep.has("late.FIRST.other.bin' is not recognized, is neither a detector nor a field."));
  // The same base again comes from the cache: its late-link files are not read again.
  rep.texts.clear();
  ASSERT_EQ(load(&dm, f.get()), 0);
  EXPECT_FALSE(rep.has("Field "));
}

// A late-link file of 0 to 3 bytes holds no version magic: mapped or not,
// the load answers a code (a short mapping used to throw out of it).
TEST_F(DataManagerTest, ShortLateLinkFilesFailTheLoadWithACode) {
  const std::string magic("\x5a\x00\x08", 3);
  for (size_t len = 0; len <= 3; ++len) {
    std::string name = "short" + std::to_string(len) + ".FIRST.tera.bin";
    zod_test::spit(deployment->file(name), magic.substr(0, len));
    auto f = ldb("short.ldb", {"main_zdd\tlate.zdd", "ses\tnorules.ses", "main_zdfs\t" + name});
    for (int map : {0, 1, 3}) {
      DareDataManager dm(&rep);
      int rc = 0;
      EXPECT_NO_THROW(rc = dm.load(f.get(), map, dir().c_str(), 0, &manager, nullptr)) << len;
      // An empty file cannot be mapped at all.
      int want = len == 0 && map != 0 ? DareDataManager::MEMORY_MAP_ERROR : DareDataManager::BINARY_INCOMPATIBILITY;
      EXPECT_EQ(rc, want) << len << " bytes, map " << map;
    }
  }
}

// An ldb naming a pipe as its base, a late-link file or a session file
// fails the load at once instead of waiting for the pipe's other end.
TEST_F(DataManagerTest, PipesNamedByAnLdbFailTheLoadAtOnce) {
  ASSERT_EQ(mkfifo(deployment->file("pipe.zdd").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(deployment->file("pipe.FIRST.tera.bin").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(deployment->file("pipe.ses").c_str(), 0600), 0);
  const std::vector<V> cases = {
      {"main_zdd\tpipe.zdd"},
      {"main_zdd\tpersons.zdd", "main_cfg\tpipe.zdd"},
      {"main_zdd\tlate.zdd", "ses\tnorules.ses", "main_zdfs\tpipe.FIRST.tera.bin"},
      {"main_zdd\tpersons.zdd", "ses\tpipe.ses"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto f = ldb("pipe.ldb", cases[i]);
    int answer = zod_test::run_in_child([&] {
      for (int map : {0, 1}) {
        DareDataManager dm(&rep);
        if (dm.load(f.get(), map, dir().c_str(), 0, &manager, nullptr) == 0) return 1;
      }
      return 0;
    });
    EXPECT_EQ(answer, 0) << i;
  }
  for (const char* name : {"pipe.zdd", "pipe.FIRST.tera.bin", "pipe.ses"}) unlink(deployment->file(name).c_str());
}

TEST_F(DataManagerTest, ASessionFileYieldsOneTemplateNamedByItsCoreName) {
  DareDataManager dm(&rep);
  zod_test::spit(deployment->file(".hidden.ses"), zod_test::lines_text(V(kSession.begin() + 1, kSession.end())));
  auto f = ldb("names.ldb", {"main_zdd\tpersons.zdd", "ses\tnorules.ses\t.hidden.ses"});
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  EXPECT_EQ(template_names(), (V{"hidden", "norules"}));
  EXPECT_TRUE(rep.has("Created 2 session(s)"));
}

TEST_F(DataManagerTest, WithoutSessionFilesTheBaseConfigurationMakesTheDefault) {
  DareDataManager dm(&rep);
  auto f = ldb("default.ldb", {"main_zdd\tpersons.zdd"});
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  EXPECT_EQ(template_names(), V{"default"});
  DastSession* t = template_of("default");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->get_num_fields(), 1);
  EXPECT_STREQ(t->get_field_name(0), "last");
}

TEST_F(DataManagerTest, TheDeletionSetHidesItsRecordsFromTheTemplates) {
  DareDataManager dm(&rep);
  auto f =
      ldb("deleted.ldb", {"main_zdd\tpersons.zdd", "ses\tnorules.ses", "delete_bin\tdeleted.bin"});
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  EXPECT_TRUE(rep.has("Loaded deletion set deleted.bin"));
  DastSession* t = template_of("norules");
  ASSERT_NE(t, nullptr);
  const Large records = deployment->persons.num_records();
  EXPECT_EQ(t->get_context_size(), records - 1 - 3);
  // A clone keeps the template's visible records.
  int id = manager.create_session("norules", false, nullptr);
  DastSession* s = manager.get_session(id, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get_context_size(), records - 1 - 3);
  // Without session files the default template honours the set too.
  auto d = ldb("deleted_default.ldb", {"main_zdd\tpersons.zdd", "delete_bin\tdeleted.bin"});
  ASSERT_EQ(load(&dm, d.get()), 0) << rep.joined();
  ASSERT_NE(template_of("default"), nullptr);
  EXPECT_EQ(template_of("default")->get_context_size(), records - 1 - 3);
}

TEST_F(DataManagerTest, ABaseFileIsLoadedOnceForEveryDeploymentNamingIt) {
  DareDataManager dm(&rep);
  auto a = good_ldb();
  ASSERT_EQ(load(&dm, a.get()), 0);
  DastBase* base = cached(dm, "persons.zdd");
  ASSERT_NE(base, nullptr);
  // Another ldb file naming the same file through a link inside the directory.
  rep.texts.clear();
  auto b = ldb("alias.ldb", {"main_zdd\talias.zdd", "ses\tperson.ses", "managed\tcfg.rules.xml"});
  ASSERT_EQ(load(&dm, b.get()), 0) << rep.joined();
  EXPECT_EQ(dm.recallBase, base);
  EXPECT_EQ(dm.zddTree.num_strings(), 1);
  EXPECT_TRUE(rep.has("successfully loaded."));
  // cache + served + template
  EXPECT_EQ(base->get_ref_count(), 3);
}

TEST_F(DataManagerTest, BasesNothingReferencesAreDropped) {
  DareDataManager dm(&rep);
  auto a = good_ldb();
  auto b = ldb("second.ldb", {"main_zdd\tsecond.zdd", "ses\tnorules.ses"});
  ASSERT_EQ(load(&dm, a.get()), 0);
  DastBase* first = cached(dm, "persons.zdd");
  // A live session of the first deployment keeps its base alive.
  int id = manager.create_session("person", false, nullptr);
  ASSERT_GT(id, 0);
  ASSERT_EQ(load(&dm, b.get()), 0);
  EXPECT_EQ(cached(dm, "persons.zdd"), first);
  EXPECT_EQ(first->get_ref_count(), 2);  // cache + session
  EXPECT_EQ(dm.get_num_records(), 2 * (deployment->persons.num_records() - 1));
  ASSERT_EQ(manager.destroy_session(id), 0);
  EXPECT_EQ(dm.maintenance(), 0);
  EXPECT_EQ(cached(dm, "persons.zdd"), nullptr);
  EXPECT_TRUE(rep.has("Deleting unreferenced base '"));
  EXPECT_EQ(dm.get_num_records(), deployment->persons.num_records() - 1);
  // Without a session, the next load drops the base it replaced.
  ASSERT_EQ(load(&dm, a.get()), 0);
  EXPECT_EQ(cached(dm, "second.zdd"), nullptr);
  EXPECT_NE(cached(dm, "persons.zdd"), nullptr);
}

TEST_F(DataManagerTest, ALockKeepsABaseUntilUnlockAndMaintenance) {
  DareDataManager dm(&rep);
  auto a = good_ldb();
  auto b = ldb("second.ldb", {"main_zdd\tsecond.zdd", "ses\tnorules.ses"});
  ASSERT_EQ(load(&dm, a.get()), 0);
  ASSERT_EQ(dm.lock(a.get(), 1, dir().c_str()), 0);
  EXPECT_TRUE(rep.has("Successfully locked file persons.zdd, reference count: 4"));
  ASSERT_EQ(load(&dm, b.get()), 0);
  DastBase* first = cached(dm, "persons.zdd");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->get_ref_count(), 2);  // cache + lock
  ASSERT_EQ(dm.unlock(a.get(), dir().c_str()), 0);
  EXPECT_TRUE(rep.has("Successfully unlocked file 'persons.zdd', reference count: 1"));
  EXPECT_EQ(cached(dm, "persons.zdd"), first);
  dm.maintenance();
  EXPECT_EQ(cached(dm, "persons.zdd"), nullptr);
  // A lock loads a base that is not cached.
  ASSERT_EQ(dm.lock(a.get(), 1, dir().c_str()), 0);
  EXPECT_TRUE(rep.has("Successfully locked file persons.zdd, reference count: 2"));
  EXPECT_NE(cached(dm, "persons.zdd"), nullptr);
  // Errors: no main base; a base that cannot load.
  auto none = ldb("nomain.ldb", {"ses\tperson.ses"});
  EXPECT_EQ(dm.lock(none.get(), 1, dir().c_str()), DareDataManager::INVALID_LDB);
  EXPECT_EQ(dm.unlock(none.get(), dir().c_str()), DareDataManager::INVALID_LDB);
  auto missing = ldb("missing.ldb", {"main_zdd\tnone.zdd"});
  EXPECT_EQ(dm.lock(missing.get(), 1, dir().c_str()), DareDataManager::MISSING_BASE_FILE);
  EXPECT_TRUE(rep.has("File none.zdd could not be locked. Couldn't load files"));
  // The destructor gives the lock back with the cache's reference.
}

TEST_F(DataManagerTest, UnlockNeverReleasesMoreThanTheLocksAdded) {
  DareDataManager dm(&rep);
  auto a = good_ldb();
  ASSERT_EQ(load(&dm, a.get()), 0);
  DastBase* base = cached(dm, "persons.zdd");
  const int held = base->get_ref_count();  // cache + served + template
  ASSERT_EQ(dm.lock(a.get(), 1, dir().c_str()), 0);
  ASSERT_EQ(dm.lock(a.get(), 1, dir().c_str()), 0);
  EXPECT_EQ(base->get_ref_count(), held + 2);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dm.unlock(a.get(), dir().c_str()), 0);
  EXPECT_EQ(base->get_ref_count(), held);
  EXPECT_TRUE(rep.has("Successfully unlocked file 'persons.zdd', no reference found"));
  dm.maintenance();
  EXPECT_EQ(cached(dm, "persons.zdd"), base);
  EXPECT_EQ(dm.recallBase, base);
  // A base that was never cached.
  auto b = ldb("second.ldb", {"main_zdd\tsecond.zdd"});
  EXPECT_EQ(dm.unlock(b.get(), dir().c_str()), 0);
  EXPECT_TRUE(rep.has("Successfully unlocked file 'second.zdd', no reference found"));
}

TEST_F(DataManagerTest, InstantUpdatesWaitForTheirService) {
  DareDataManager dm(&rep);
  ZodAttach at;
  int used_time = -5, applied = -5, warnings = -5;
  Huge mem = 7;
  char* w = nullptr;
  char* e = nullptr;
  EXPECT_EQ(dm.diff("1\ta\tb\tc", &used_time, &mem, &applied, &warnings, &w, &e, &at),
            DareDataManager::NO_MAIN_BASE);
  auto a = good_ldb();
  ASSERT_EQ(load(&dm, a.get()), 0);
  EXPECT_EQ(dm.diff("1\ta\tb\tc", &used_time, &mem, &applied, &warnings, &w, &e, &at),
            DareDataManager::NO_INSTANT_LOADED);
  EXPECT_EQ(used_time, -5);  // untouched
  EXPECT_EQ(mem, 7u);
  EXPECT_EQ(dm.transfer(a.get(), "previous.ldb", dir().c_str(), nullptr, 1), 0);
}

// The instant-update extension attached by a stand-in, as the record base
// will once it has one.
class FakeInstant : public DastInstantBaseExt {
public:
  explicit FakeInstant(Large max_id) : maxId(max_id) {}
  Large get_max_record_id() const override { return maxId; }
  DastInfoList* make_delset(ZodAttach* at) override {
    return DastInfoList::create(at, DastInfoList(0, nullptr, nullptr));
  }

private:
  Large maxId;
};

// Stands in for the main-plus-incremental view: the main base's file read
// again, holding a reference on both bases as the view will.
class FakeView : public DastBase {
public:
  FakeView(DastBase* main, DastBase* insert) : mainBase(main), insertBase(insert) {
    main->incr_ref_count();
    insert->incr_ref_count();
  }
  ~FakeView() override {
    mainBase->destroy();
    insertBase->destroy();
  }
  DastBase* mainBase;
  DastBase* insertBase;
};

class InstantDataManager : public DareDataManager {
public:
  std::string viewFile;  // the main base's file, read into the view
  using DareDataManager::DareDataManager;
  std::vector<std::pair<std::string, bool>> attached;

protected:
  int attach_instant_extension(DastBase* base, const char* path, bool del_only) override {
    attached.emplace_back(ZodFile::get_filename(path), del_only);
    if (base->instBaseExt == nullptr) {
      base->instBaseExt = new FakeInstant(base->get_num_orig_records() + 4);
      base->instExtEnabled = true;  // the base deletes the extension with itself
    }
    return 0;
  }
  DastBaseRecall* make_main_insert_view(DastBase* main, DastBase* insert) override {
    FakeView* view = new FakeView(main, insert);
    EXPECT_EQ(view->load(viewFile.c_str(), 1, nullptr), 0);
    return view;
  }
};

TEST_F(DataManagerTest, TheInstantExtensionAddsTheMainAndExtVariants) {
  std::unique_ptr<InstantDataManager> dm(new InstantDataManager(&rep));
  auto f = ldb("instant.ldb", {"main_zdd\tsecond.zdd", "main_zds\tinst/main#0.zds",
                               "ses\tnorules.ses"});
  ASSERT_EQ(dm->load(f.get(), 1, dir().c_str(), 1, &manager, nullptr), 0) << rep.joined();
  EXPECT_EQ(dm->has_instant_loaded(), 1);
  ASSERT_EQ(dm->attached.size(), 1u);
  EXPECT_EQ(dm->attached[0].first, "main");
  EXPECT_FALSE(dm->attached[0].second);
  EXPECT_TRUE(rep.has("Instant Update Base Extension '"));
  EXPECT_EQ(template_names(), (V{"norules", "norules.ext", "norules.main"}));
  const Large orig = deployment->persons.num_records();
  EXPECT_TRUE(template_of("norules")->instExtEnabled);
  EXPECT_FALSE(template_of("norules.main")->instExtEnabled);
  EXPECT_TRUE(template_of("norules.ext")->instExtEnabled);
  // The ext variant sees only the five records instant updates added.
  EXPECT_EQ(template_of("norules.ext")->get_context_size(), 5);
  EXPECT_EQ(template_of("norules.main")->get_context_size(), orig - 1 + 5);
  manager.clean_all_templates();
  dm.reset();
}

// One session file with an insert base and the extension: six templates.
TEST_F(DataManagerTest, InsertBaseAndExtensionGiveEveryVariant) {
  std::unique_ptr<InstantDataManager> dm(new InstantDataManager(&rep));
  dm->viewFile = deployment->file("second.zdd");
  auto f = ldb("both.ldb", {"main_zdd\tsecond.zdd", "insert_zdd\tlate.zdd",
                            "main_zds\tinst/main#0.zds", "insert_zds\tinst/insert#0.zds",
                            "ses\tnorules.ses", "delete_bin\tdeleted.bin"});
  ASSERT_EQ(dm->load(f.get(), 1, dir().c_str(), 1, &manager, nullptr), 0) << rep.joined();
  EXPECT_EQ(dm->attached, (std::vector<std::pair<std::string, bool>>{{"main", false},
                                                                     {"insert", true}}));
  EXPECT_TRUE(rep.has("Instant Update DelSet Extension '"));
  DastBase* main = cached(*dm, "second.zdd");
  DastBase* insert = cached(*dm, "late.zdd");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(insert, nullptr);
  ASSERT_NE(dm->recallBase, nullptr);
  EXPECT_NE(dm->recallBase, main);
  struct Want {
    const char* name;
    DastBaseRecall* base;
    bool instant;
    bool deleted;
  };
  const Want wants[] = {
      {"norules", dm->recallBase, true, true},   {"norules.ext", main, true, false},
      {"norules.ins", insert, false, false},     {"norules.main", main, false, false},
      {"norules.main.ext", main, true, false},   {"norules.main.ins", dm->recallBase, false, true},
  };
  EXPECT_EQ(template_names().size(), 6u);
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    DastSession* t = template_of(w.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sesConfig.origBase, w.base);
    EXPECT_EQ(t->instExtEnabled, w.instant);
    // The ext variant sees the five records instant updates added, the rest
    // every record but the deleted ones where the set applies.
    Large want =
        strcmp(w.name, "norules.ext") == 0 ? 5 : t->get_num_records() - 1 - (w.deleted ? 3 : 0);
    EXPECT_EQ(t->get_context_size(), want);
  }
  // The view gives its bases back when a plain deployment replaces it.
  manager.clean_all_templates();
  auto plain = ldb("plain2.ldb", {"main_zdd\tpersons.zdd", "ses\tnorules.ses"});
  ASSERT_EQ(dm->load(plain.get(), 1, dir().c_str(), 0, &manager, nullptr), 0) << rep.joined();
  EXPECT_EQ(cached(*dm, "late.zdd"), nullptr);
  // An insert base without its extension name.
  auto half = ldb("half.ldb", {"main_zdd\tsecond.zdd", "insert_zdd\tlate.zdd",
                               "main_zds\tinst/main#0.zds", "ses\tnorules.ses"});
  rep.texts.clear();
  EXPECT_EQ(dm->load(half.get(), 1, dir().c_str(), 1, &manager, nullptr),
            DareDataManager::INSTANT_ACTIVATION_ERROR);
  EXPECT_TRUE(rep.has("names no insert_zds"));
  EXPECT_EQ(template_names(), V{"norules"});
  manager.clean_all_templates();
  dm.reset();
}

TEST_F(DataManagerTest, LdbNamesLeadingOutsideNeverReachALoad) {
  // Absolute names and ".." are refused while the ldb file is read.
  zod_test::spit(deployment->file("escape.ldb"),
                 "main_zdd\t../persons.zdd\nses\t" + deployment->outside.file("person.ses") + "\n");
  DareLdbFile f;
  EXPECT_EQ(f.read_from_file("escape.ldb", nullptr, dir().c_str()), -1);
  DareDataManager dm(&rep);
  EXPECT_EQ(load(&dm, &f), DareDataManager::INVALID_LDB);
  EXPECT_EQ(dm.has_recall_base(), 0);
}

}  // namespace
