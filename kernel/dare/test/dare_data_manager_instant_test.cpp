// Instant updates through the data manager on real extensions: a generated
// person base saved into a temporary deployment, served with its extension
// (alone and beside an insert base), blocks of diff lines applied by `diff`
// and found by sessions made afterwards; every fault of a line as a table;
// the failures that leave everything untouched; an extension that another
// writer left unpublished; `transfer` from a previous deployment.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dare/dare_data_manager.h"
#include "kernel/dare/dare_ldb_file.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_manager.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_multi_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_mem.h"

namespace {

using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using zod_test::CollectReporter;
using V = std::vector<std::string>;

const V kSession = {
    "FIELDS\t{",
    "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
    "\tcity\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
    "}",
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last&city)", "\t\t}", "\t}",
    "}",
};

struct Files {
  PersonEvalBase persons{120, 17,
                         std::vector<PersonFieldSpec>{
                             {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0",
                              "-min_value 120"},
                             {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0",
                              "-min_value 120"},
                             {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0",
                              "-min_value 120"}}};
  zod_test::TempDir dir;

  std::string file(const std::string& name) const { return dir.file(name); }

  Files() {
    if (!persons.ok) return;
    for (const char* name : {"persons.zdd", "insert.zdd", "prev.zdd", "m5.zdd"})
      EXPECT_EQ(persons.base->dump(file(name).c_str(), nullptr), 0);
    // A rebuilt base that holds the records up to block 6.
    Huge saved = persons.base->toBlockId;
    persons.base->toBlockId = 6;
    EXPECT_EQ(persons.base->dump(file("rebuilt.zdd").c_str(), nullptr), 0);
    EXPECT_EQ(persons.base->dump(file("rebuilt2.zdd").c_str(), nullptr), 0);
    EXPECT_EQ(persons.base->dump(file("ins6.zdd").c_str(), nullptr), 0);
    persons.base->toBlockId = saved;
    zod_test::spit(file("person.ses"), zod_test::lines_text(kSession));
    std::filesystem::create_directory(file("inst"));
  }
};

Files* files = nullptr;

class DataManagerInstantTest : public testing::Test {
protected:
  static void SetUpTestSuite() { files = new Files(); }
  static void TearDownTestSuite() {
    delete files;
    files = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(files->persons.ok) << files->persons.error; }
  void TearDown() override { manager.clean_all_templates(); }

  static std::string dir() { return files->dir.path(); }
  static Large orig() { return files->persons.num_records(); }

  std::unique_ptr<DareLdbFile> ldb(const std::string& name, const V& rows) {
    zod_test::spit(files->file(name), zod_test::lines_text(rows));
    std::unique_ptr<DareLdbFile> f(new DareLdbFile());
    EXPECT_GE(f->read_from_file(name.c_str(), nullptr, dir().c_str()), 0) << name;
    return f;
  }
  // A deployment of persons.zdd with its own extension `ext`.
  std::unique_ptr<DareLdbFile> instant_ldb(const std::string& ext) {
    return ldb(ext + ".ldb",
               {"main_zdd\tpersons.zdd", "main_zds\tinst/" + ext + "#0.zds", "ses\tperson.ses"});
  }
  int load(DareDataManager* dm, DareLdbFile* f, int instant = 1) {
    return dm->load(f, 1, dir().c_str(), instant, &manager, nullptr);
  }

  struct Outcome {
    int rc = 0;
    int usedTime = -1;
    Huge usedMem = 0;
    int applied = -1;
    int warnings = -1;
    std::string warningText;
    std::string exceptionText;
  };
  Outcome diff(DareDataManager* dm, const std::string& msg) {
    Outcome o;
    ZodAttach at;
    char* w = nullptr;
    char* e = nullptr;
    o.rc = dm->diff(msg.c_str(), &o.usedTime, &o.usedMem, &o.applied, &o.warnings, &w, &e, &at);
    o.warningText = w ? w : "";
    o.exceptionText = e ? e : "";
    return o;
  }

  // The record ids a fresh session of `tmpl` suggests for the three values.
  std::vector<Large> find(const char* tmpl, const std::string& first, const std::string& last,
                          const std::string& city) {
    std::vector<Large> ids;
    int id = manager.create_session(tmpl, false, nullptr);
    EXPECT_GT(id, 0) << tmpl;
    if (id <= 0) return ids;
    DastSession* s = manager.get_session(id, nullptr);
    const char* strings[] = {first.c_str(), last.c_str(), city.c_str()};
    const char* modes[] = {"APPROX", "APPROX", "APPROX"};
    DareMultiQuery mq(3, strings, modes);
    std::unique_ptr<DastResult> res(s->search(&mq, 0));
    if (res != nullptr)
      for (int k = 0; k < res->get_num_suggs(); ++k) ids.push_back(res->get_sugg(k)->recordIndex);
    manager.destroy_session(id);
    return ids;
  }
  // Whether a fresh session finds a record added by instant updates (an id
  // at or above the built record count) for the values.
  bool finds_new(const char* tmpl, const std::string& first, const std::string& last,
                 const std::string& city, Large built) {
    for (Large r : find(tmpl, first, last, city))
      if (r >= built) return true;
    return false;
  }

  CollectReporter rep;
  DastSessionManager manager{30, nullptr};
  zod_test::ScopedCollect quiet;
};

TEST_F(DataManagerInstantTest, ADiffIsFoundBySessionsMadeAfterIt) {
  DareDataManager dm(&rep);
  auto f = instant_ldb("found");
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  EXPECT_EQ(dm.has_instant_loaded(), 1);
  EXPECT_EQ(dm.check_instant_consistency(), 1);
  EXPECT_TRUE(rep.has("Instant Update Base Extension '"));
  EXPECT_FALSE(finds_new("person", "Quirinus", "Zarathustrovic", "Xylophonville", orig()));
  Outcome o = diff(&dm, "3\tQuirinus\tZarathustrovic\tXylophonville\n"
                        "4\tOttilie\tWombleworth\tVexingen\n");
  EXPECT_EQ(o.rc, 0) << rep.joined();
  EXPECT_EQ(o.applied, 2);
  EXPECT_EQ(o.warnings, 0);
  EXPECT_EQ(o.warningText, "");
  EXPECT_EQ(o.exceptionText, "");
  EXPECT_GE(o.usedTime, 0);
  EXPECT_GT(o.usedMem, 0u);
  EXPECT_EQ(dm.recallBase->get_num_records(), orig() + 2);  // the writer sees every record
  EXPECT_TRUE(finds_new("person", "Quirinus", "Zarathustrovic", "Xylophonville", orig()));
  EXPECT_TRUE(finds_new("person", "Ottilie", "Wombleworth", "Vexingen", orig()));
  // The main variant serves the built records only.
  EXPECT_FALSE(finds_new("person.main", "Quirinus", "Zarathustrovic", "Xylophonville", orig()));
  EXPECT_EQ(dm.check_instant_consistency(), 1);
}

// One case per fault of a line; each block on its own extension.
TEST_F(DataManagerInstantTest, EveryFaultOfALineHasItsCodeAndWarning) {
  struct Case {
    const char* what;
    std::string msg;
    int code;
    int applied;
    int warnings;
    const char* warning;  // part of the collected text; null for none
  };
  const std::string good = "\tLeopoldine\tQuackenbush\tFjordheim";
  const std::vector<Case> cases = {
      {"wrong field count, then a good line", "7\tonly\ttwo\n8" + good, -49, 1, 1,
       "warning\tCouldn't insert record to shared memory: number of fields (2) differs to base "
       "(3)"},
      {"too many parts are refused, not cut",
       "9" + good + std::string(70, '\t') + "\n10" + good, -49, 1, 1,
       "number of fields (73) differs to base (3)"},
      {"block id 0, the next line still applies", "0" + good + "\n11" + good, -48, 1, 1,
       "invalid block id '0'"},
      {"empty block id", good + "\n12" + good, -48, 1, 1, "invalid block id ''"},
      {"signed block id", "+12" + good, -48, 0, 1, "invalid block id '+12'"},
      {"negative block id", "-12" + good, -48, 0, 1, "invalid block id '-12'"},
      {"blank in the block id", " 12" + good, -48, 0, 1, "invalid block id ' 12'"},
      {"trailing blank", "12 " + good, -48, 0, 1, "invalid block id '12 '"},
      {"not a number", "12a" + good, -48, 0, 1, "invalid block id '12a'"},
      {"beyond 64 bits", "18446744073709551616" + good, -48, 0, 1,
       "invalid block id '18446744073709551616'"},
      {"beyond the signed range", "9223372036854775808" + good, -48, 0, 1,
       "invalid block id '9223372036854775808'"},
      {"empty lines are skipped", "\n\n13" + good + "\n\n14" + good + "\n", 0, 2, 0, nullptr},
      {"a later block id code stays", "15\tx\n16" + good + "\n17" + good, -49, 2, 1,
       "differs to base"},
      {"a plain line applies", "20" + good + "\n", 0, 1, 0, nullptr},
      // The base's own warning comes first.
      {"an older block fails first", "5" + good + "\n21" + good, -44, 0, 2,
       "internal error code -1"},
      {"an older block fails after one applied", "22" + good + "\n5" + good, -45, 1, 2,
       "internal error code -1"},
  };
  DareDataManager dm(&rep);
  auto f = instant_ldb("faults");
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = diff(&dm, c.msg);
    EXPECT_EQ(o.rc, c.code) << o.warningText;
    EXPECT_EQ(o.applied, c.applied);
    EXPECT_EQ(o.warnings, c.warnings) << o.warningText;
    if (c.warning != nullptr) {
      EXPECT_NE(o.warningText.find(c.warning), std::string::npos) << o.warningText;
    }
    EXPECT_EQ(dm.check_instant_consistency(), 1);
  }
  // Every applied line is there; the block id keeps all 64 bits.
  Outcome o = diff(&dm, "4294967301\tHieronyma\tBlumenkohl\tUrstadt");
  ASSERT_EQ(o.rc, 0) << o.warningText;
  DastBase* base = static_cast<DastBase*>(dm.recallBase);
  Large last = base->instBaseExt->get_max_record_id();
  EXPECT_EQ(base->instBaseExt->get_block_id(last), Huge{4294967301ull});
  EXPECT_TRUE(finds_new("person", "Hieronyma", "Blumenkohl", "Urstadt", orig()));
  EXPECT_TRUE(finds_new("person", "Leopoldine", "Quackenbush", "Fjordheim", orig()));
}

TEST_F(DataManagerInstantTest, ABlockOfManyLinesIsAppliedWhole) {
  DareDataManager dm(&rep);
  auto f = instant_ldb("many");
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  std::string msg;
  for (int i = 0; i < 150; ++i)
    msg += std::to_string(1 + i / 10) + "\tVorname" + std::to_string(i) + "\tNachname" +
           std::to_string(i) + "\tOrt" + std::to_string(i) + "\n";
  Outcome o = diff(&dm, msg);
  EXPECT_EQ(o.rc, 0) << o.warningText;
  EXPECT_EQ(o.applied, 150);
  for (int i : {0, 63, 64, 149})
    EXPECT_TRUE(finds_new("person", "Vorname" + std::to_string(i), "Nachname" + std::to_string(i),
                          "Ort" + std::to_string(i), orig()))
        << i;
}

TEST_F(DataManagerInstantTest, RefusedDiffsLeaveEveryOutputUntouched) {
  DareDataManager dm(&rep);
  ZodAttach at;
  int used_time = -5, applied = -5, warnings = -5;
  Huge mem = 7;
  char* w = nullptr;
  char* e = nullptr;
  auto check = [&](const char* msg, int code) {
    EXPECT_EQ(dm.diff(msg, &used_time, &mem, &applied, &warnings, &w, &e, &at), code) << msg;
    EXPECT_EQ(used_time, -5);
    EXPECT_EQ(mem, 7u);
    EXPECT_EQ(applied, -5);
    EXPECT_EQ(warnings, -5);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(e, nullptr);
  };
  check("1\ta\tb\tc", DareDataManager::NO_MAIN_BASE);
  auto plain = ldb("plain.ldb", {"main_zdd\tpersons.zdd", "ses\tperson.ses"});
  ASSERT_EQ(load(&dm, plain.get(), 0), 0) << rep.joined();
  check("1\ta\tb\tc", DareDataManager::NO_INSTANT_LOADED);
  EXPECT_EQ(dm.transfer(plain.get(), "previous.ldb", dir().c_str(), nullptr, 1), 0);
  auto f = instant_ldb("refused");
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  check("", DareDataManager::INVALID_DIFF_MSG);
  check(nullptr, DareDataManager::INVALID_DIFF_MSG);
  EXPECT_EQ(dm.transfer(f.get(), nullptr, dir().c_str(), nullptr, 1), 0);
}

// Another writer of the same extension left a diff unpublished: every diff
// is refused with -47 and nothing is applied until it publishes.
TEST_F(DataManagerInstantTest, AnExtensionHoldingUnpublishedChangesRefusesDiffs) {
  DareDataManager dm(&rep);
  auto f = instant_ldb("torn");
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  DastBase* other = new DastBase();
  ASSERT_GE(other->load(files->file("persons.zdd").c_str(), 1, nullptr), 0);
  ASSERT_EQ(other->load_instant_extension(files->file("inst/torn").c_str(), false), 0);
  const char* values[] = {"Wendelin", "Unpubliziert", "Nirgendwo"};
  ASSERT_EQ(other->apply_instant_diff(values, 2, nullptr), 0);
  EXPECT_EQ(dm.check_instant_consistency(), 0);
  Outcome o = diff(&dm, "3\tKunigunde\tAbgelehnt\tNiemals");
  EXPECT_EQ(o.rc, DareDataManager::INVALID_INSTANT);
  EXPECT_EQ(o.applied, -1);  // untouched
  EXPECT_TRUE(rep.has("not valid"));
  EXPECT_FALSE(finds_new("person", "Kunigunde", "Abgelehnt", "Niemals", orig()));
  // Once published, the extension takes diffs again.
  ASSERT_EQ(other->create_and_publish_snapshot(), 0);
  EXPECT_EQ(dm.check_instant_consistency(), 1);
  o = diff(&dm, "3\tKunigunde\tAngenommen\tSpaeter");
  EXPECT_EQ(o.rc, 0) << o.warningText;
  EXPECT_TRUE(finds_new("person", "Kunigunde", "Angenommen", "Spaeter", orig()));
  EXPECT_TRUE(finds_new("person", "Wendelin", "Unpubliziert", "Nirgendwo", orig()));
  other->destroy();
}

// A map that cannot take another record refuses the diff with -46 before
// anything of it is applied. The space is taken by allocations that map
// nothing, so no chunk is written.
TEST_F(DataManagerInstantTest, AFullExtensionRefusesDiffsWithOutOfMemory) {
  DareDataManager dm(&rep);
  auto f = instant_ldb("full");
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  DastBase* base = static_cast<DastBase*>(dm.recallBase);
  ZodFileMapMem* mem = base->mapMem;
  for (Large size = 1u << 31; mem->get_free_bytes() >= 32768 && size >= 1024;)
    if (mem->alloc_bytes(size, 8) == FM_NONE) size /= 2;
  ASSERT_LT(mem->get_free_bytes(), 32768u);
  Outcome o = diff(&dm, "5\tAgathe\tVollgelaufen\tEndlingen");
  EXPECT_EQ(o.rc, DareDataManager::OUT_OF_MEMORY);
  EXPECT_EQ(o.applied, 0);
  EXPECT_TRUE(rep.has("the instant extension is full")) << rep.joined();
  EXPECT_EQ(dm.check_instant_consistency(), 1);
  EXPECT_FALSE(finds_new("person", "Agathe", "Vollgelaufen", "Endlingen", orig()));
}

// One cached base serves one map: a second deployment of the base naming
// another map is refused, and the first keeps taking its diffs.
TEST_F(DataManagerInstantTest, ACachedBaseIsNotServedUnderASecondMap) {
  DareDataManager dm(&rep);
  auto first = instant_ldb("held");
  ASSERT_EQ(load(&dm, first.get()), 0) << rep.joined();
  DastBaseRecall* served = dm.recallBase;
  auto second = instant_ldb("elsewhere");
  rep.texts.clear();
  EXPECT_EQ(load(&dm, second.get()), DareDataManager::INSTANT_LOAD_ERROR);
  EXPECT_TRUE(rep.has("Base is already served with Instant Update Extension '")) << rep.joined();
  EXPECT_TRUE(rep.has("held#0.zds")) << rep.joined();
  EXPECT_FALSE(std::filesystem::exists(files->file("inst/elsewhere#0.zds")));
  EXPECT_EQ(dm.recallBase, served);
  Outcome o = diff(&dm, "5\tBleibt\tBeimErsten\tAltort");
  EXPECT_EQ(o.rc, 0) << o.warningText;
  EXPECT_TRUE(finds_new("person", "Bleibt", "BeimErsten", "Altort", orig()));
  // The same map again is the same deployment, served as before.
  auto same = instant_ldb("held");
  EXPECT_EQ(load(&dm, same.get()), 0) << rep.joined();
}

// A main base served with an insert base: the view takes the diffs.
TEST_F(DataManagerInstantTest, AMainAndInsertBaseServeDiffsAsOneBase) {
  DareDataManager dm(&rep);
  auto f = ldb("both.ldb", {"main_zdd\tpersons.zdd", "insert_zdd\tinsert.zdd",
                            "main_zds\tinst/both_main#0.zds", "insert_zds\tinst/both_ins#0.zds",
                            "ses\tperson.ses"});
  ASSERT_EQ(load(&dm, f.get()), 0) << rep.joined();
  ASSERT_NE(dynamic_cast<DastMultiBase*>(dm.recallBase), nullptr);
  EXPECT_TRUE(rep.has("Instant Update DelSet Extension '"));
  EXPECT_EQ(dm.check_instant_consistency(), 1);
  EXPECT_EQ(dm.recallBase->get_num_orig_records(), 2 * orig() - 1);
  Outcome o = diff(&dm, "2\tAmbrosius\tKettenhund\tLindwurmstadt");
  EXPECT_EQ(o.rc, 0) << o.warningText << rep.joined();
  EXPECT_EQ(o.applied, 1);
  // The main base's first instant record; the insert base's ids follow it.
  std::vector<Large> ids = find("person", "Ambrosius", "Kettenhund", "Lindwurmstadt");
  EXPECT_NE(std::find(ids.begin(), ids.end(), orig()), ids.end());
  EXPECT_EQ(dm.recallBase->get_num_records(), 2 * orig());
  EXPECT_EQ(dm.check_instant_consistency(), 1);
}

// Records a previous deployment received after the rebuilt base's last
// block are carried over into the new deployment's fresh extension.
TEST_F(DataManagerInstantTest, TransferCarriesNewerRecordsIntoANewDeployment) {
  DareDataManager dm(&rep);
  auto prev =
      ldb("prev.ldb", {"main_zdd\tprev.zdd", "main_zds\tinst/prev#0.zds", "ses\tperson.ses"});
  ASSERT_EQ(load(&dm, prev.get()), 0) << rep.joined();
  Outcome o =
      diff(&dm, "5\tAlt\tVorher\tGestern\n7\tNeu\tNachher\tMorgen\n8\tNeuer\tSpaeter\tUebermorgen");
  ASSERT_EQ(o.rc, 0) << o.warningText;
  auto next =
      ldb("next.ldb", {"main_zdd\trebuilt.zdd", "main_zds\tinst/next#0.zds", "ses\tperson.ses"});
  ASSERT_EQ(load(&dm, next.get()), 0) << rep.joined();
  rep.texts.clear();
  ASSERT_EQ(dm.transfer(next.get(), "prev.ldb", dir().c_str(), nullptr, 1), 0) << rep.joined();
  EXPECT_TRUE(
      rep.has("Total number of Instant Update records transferred from previous main base: 2"))
      << rep.joined();
  EXPECT_TRUE(finds_new("person", "Neuer", "Spaeter", "Uebermorgen", orig()));
  EXPECT_TRUE(finds_new("person", "Neu", "Nachher", "Morgen", orig()));
  // Block 5 is older than the rebuilt base's last block: it holds it.
  EXPECT_FALSE(finds_new("person", "Alt", "Vorher", "Gestern", orig()));
  // An unreadable previous ldb file (a base of its own: the cached rebuilt
  // base keeps the extension it attached first).
  auto again = ldb("again.ldb", {"main_zdd\trebuilt2.zdd", "main_zds\tinst/again#0.zds",
                                 "ses\tperson.ses"});
  ASSERT_EQ(load(&dm, again.get()), 0) << rep.joined();
  rep.texts.clear();
  EXPECT_EQ(dm.transfer(again.get(), "none.ldb", dir().c_str(), nullptr, 1),
            DareDataManager::INVALID_LDB);
  EXPECT_TRUE(rep.has("Could not read previous ldb file 'none.ldb'"));
}

// A load that fails after attaching the served base's extension leaves the
// served deployment reading without instant updates, as before.
TEST_F(DataManagerInstantTest, AFailedLoadTurnsTheExtensionItAttachedOff) {
  DareDataManager dm(&rep);
  auto plain = ldb("plain_served.ldb", {"main_zdd\tpersons.zdd", "ses\tperson.ses"});
  ASSERT_EQ(load(&dm, plain.get(), 0), 0) << rep.joined();
  DastBase* served = static_cast<DastBase*>(dm.recallBase);
  auto bad = ldb("bad_after.ldb", {"main_zdd\tpersons.zdd", "main_zds\tinst/failed#0.zds",
                                   "ses\tnone.ses"});
  EXPECT_EQ(load(&dm, bad.get()), DareDataManager::MISSING_FILE) << rep.joined();
  EXPECT_EQ(dm.recallBase, served);
  EXPECT_EQ(dm.has_instant_loaded(), 0);
  EXPECT_FALSE(served->get_instant_enabled());
  EXPECT_EQ(served->get_num_records(), orig());
  EXPECT_FALSE(finds_new("person", "Ambrosius", "Kettenhund", "Lindwurmstadt", orig()));
}

// A new insert base extension takes the main base's records of the blocks
// after the insert base's last one.
TEST_F(DataManagerInstantTest, TransferFillsANewInsertBaseExtensionFromTheMain) {
  DareDataManager dm(&rep);
  auto first =
      ldb("m5_first.ldb", {"main_zdd\tm5.zdd", "main_zds\tinst/m5#0.zds", "ses\tperson.ses"});
  ASSERT_EQ(load(&dm, first.get()), 0) << rep.joined();
  ASSERT_EQ(diff(&dm, "5\ta\tb\tc\n7\td\te\tf\n8\tg\th\ti").rc, 0);
  auto both = ldb("m5_both.ldb", {"main_zdd\tm5.zdd", "insert_zdd\tins6.zdd",
                                  "main_zds\tinst/m5#0.zds", "insert_zds\tinst/ins6#0.zds",
                                  "ses\tperson.ses"});
  ASSERT_EQ(load(&dm, both.get()), 0) << rep.joined();
  rep.texts.clear();
  EXPECT_EQ(dm.transfer(both.get(), "m5_first.ldb", dir().c_str(), nullptr, 1), 0)
      << rep.joined();
  EXPECT_TRUE(rep.has(
      "Total number of Instant Update records transferred from main to incremental base: 2"))
      << rep.joined();
  EXPECT_EQ(dm.check_instant_consistency(), 1);
}

TEST_F(DataManagerInstantTest, TheCollectorCountsWarningsAndForwardsEverything) {
  CollectReporter inner;
  ZodReporterCollectWarnings c(&inner);
  ZodReporter::ev_wprintf(&c, "first %d", 1);
  ZodReporter::printf(&c, "plain\n");
  ZodReporter::ev_iprintf(&c, "info");
  ZodReporter::ev_wprintf(&c, "second");
  EXPECT_EQ(c.warningCounter, 2);
  ZodAttach at;
  EXPECT_STREQ(c.warningMsg.string(&at), "warning\tfirst 1\nwarning\tsecond\n");
  EXPECT_EQ(inner.texts, (V{"first 1", "plain\n", "info", "second"}));
  ZodReporterCollectWarnings alone(nullptr);
  EXPECT_EQ(ZodReporter::ev_wprintf(&alone, "x"), 0);
  EXPECT_EQ(alone.warningCounter, 1);
}

}  // namespace
