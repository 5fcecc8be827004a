// Module tie_session through a real interpreter: a deployment made by the
// test (a generated person base, a session file, an ldb file) served by a
// data manager and a session manager from Tcl; sessions made on base
// handles; who owns which handle; failure paths with deleted, foreign and
// garbage handles; and the shared helpers against the kernel's own parsing.
#include <cstdint>
#include <string>
#include <vector>

#include "interface/devoz/test/devoz_session_fixture.h"
#include "interface/devoz/devoz_session.h"
#include "kernel/dare/dare_session_external.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_manager.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "support/tie/test/tie_test_support.h"
#include "support/tie/tie_reporter.h"

extern TieModule tie_session;

namespace {

using V = std::vector<std::string>;

const std::vector<dare_test::PersonFieldSpec> kBaseFields = {
    {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
    {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
    {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "AUTO", "", "-min_value 120 -max_edit 2"},
};

const V kSessionFile = {
    "FIELDS\t{",
    "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
    "\tcity\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
    "}",
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last&city)", "\t\t}",
    "\t\tMIN_CONF\t150", "\t\tNUM_ALTS\t20", "\t}",
    "}",
};

struct Deployment {
    dare_test::PersonEvalBase persons{400, 5, kBaseFields};
    zod_test::TempDir dir;
    std::string error;

    Deployment() {
        if (!persons.ok) {
            error = persons.error;
            return;
        }
        if (persons.base->dump(dir.file("persons.zdd").c_str(), nullptr) != 0)
            error = "dump failed";
        zod_test::spit(dir.file("person.ses"), zod_test::lines_text(kSessionFile));
        zod_test::spit(dir.file("persons.ldb"), zod_test::lines_text({"main_zdd\tpersons.zdd", "ses\tperson.ses"}));
        // Names no base: the load fails after the file was read.
        zod_test::spit(dir.file("empty.ldb"), zod_test::lines_text({"ses\tperson.ses"}));
    }
};

Deployment* deployment = nullptr;

class TieSessionTest : public tie_test::Interp {
protected:
    static void SetUpTestSuite() { deployment = new Deployment(); }
    static void TearDownTestSuite() {
        delete deployment;
        deployment = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(deployment->error.empty()) << deployment->error;
        tie_test::Interp::SetUp();
        result("set dir {" + deployment->dir.path() + "}");
        result("set cfg {" + zod_test::lines_text(kSessionFile) + "}");
    }

    // $dm and $sm with the deployment loaded.
    void load() {
        result("set dm [DareDataManager]; set sm [DastSessionManager]");
        EXPECT_EQ(result("DareDataManager::load $dm persons.ldb {} $dir 0 $sm 0"), "0");
    }
    template <class T>
    T* object(const std::string& script) {
        return tie_test::object_of<T>(result(script));
    }
    // The base the test generated, as the script's DastBase handle $b.
    DastBase* declare_base() {
        DastBase* base = deployment->persons.base;
        tie_declare(tie_type_name<DastBase*>(), base);
        result("set b " + tie_test::handle_of(base));
        return base;
    }
};

TEST_F(TieSessionTest, ModuleCommandsAndTwins) {
    EXPECT_EQ(result("tie_session::version"), "90.0");
    EXPECT_EQ(result("regexp {^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9:]{8}$} [tie_session::built]"), "1");
    const char* names[] = {"DastSession",
                           "DastSession::ident",
                           "~DastSession",
                           "DastSession::clone",
                           "DastExternalObject::ident",
                           "~DastExternalObject",
                           "DastSessionManager",
                           "DastSessionManager::ident",
                           "~DastSessionManager",
                           "DastSessionManager::clean_all_templates",
                           "DastSessionManager::configure_template",
                           "DastSessionManager::add_template",
                           "DastSessionManager::get_base",
                           "DastSessionManager::get_base_recall",
                           "DastSessionManager::create_session",
                           "DastSessionManager::destroy_session",
                           "DastSessionManager::get_session",
                           "DastSessionManager::report",
                           "DastSessionManager::set_external_objects",
                           "DastSessionManager::get_template_names",
                           "DareDataManager",
                           "DareDataManager::ident",
                           "~DareDataManager",
                           "DareDataManager::load",
                           "tie_session::built",
                           "tie_session::version",
                           "tie_session::cancel"};
    for (const char* name : names) {
        EXPECT_EQ(result(std::string("llength [info commands ") + name + "]"), "1") << name;
        EXPECT_EQ(result(std::string("llength [info commands Tie::") + name + "]"), "1") << name;
    }
    EXPECT_EQ(result("string match {Constructs a new DastSession object for the given base.*} "
                     "[DastSession -help]"),
              "1");
    const int entries = tie_session.numEntry;
    EXPECT_EQ(result("tie_session::cancel"), std::to_string(entries));
    EXPECT_EQ(result("info commands DastSessionManager"), "");
    EXPECT_EQ(tie_session.alive(interp), entries);
}

// The kernel parses the same two lists itself when a multi query is made
// from arrays: the helper must agree with it field by field.
TEST_F(TieSessionTest, PopulateMultiQueryAgreesWithTheKernel) {
    const char* modes[] = {"-", "EMPTY", "empty", "NULL", "null", "#", "XYZ", "a", "APPROX", "e", "", "noop"};
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        DareMultiQuery got(3);
        Tcl_Obj* queries = Tcl_NewStringObj("alpha {be ta} gamma", -1);
        Tcl_Obj* mode_list = Tcl_NewListObj(0, nullptr);
        const char* mode_words[3] = {mode, "a", mode};
        for (const char* m : mode_words)
            Tcl_ListObjAppendElement(nullptr, mode_list, Tcl_NewStringObj(m, -1));
        Tcl_IncrRefCount(queries);
        Tcl_IncrRefCount(mode_list);
        ASSERT_EQ(populate_multi_query(interp, &got, queries, mode_list), 0);
        Tcl_DecrRefCount(queries);
        Tcl_DecrRefCount(mode_list);
        const char* strings[3] = {"alpha", "be ta", "gamma"};
        DareMultiQuery want(3, strings, mode_words);
        for (int f = 0; f < 3; ++f) {
            EXPECT_EQ(got.get_mode(f), want.get_mode(f)) << f;
            EXPECT_STREQ(got.get_query(f) ? got.get_query(f) : "(none)", want.get_query(f) ? want.get_query(f) : "(none)")
                << f;
        }
    }
    DareMultiQuery q(3);
    auto run = [&](const char* queries, const char* modes_text) {
        Tcl_Obj* a = Tcl_NewStringObj(queries, -1);
        Tcl_Obj* b = Tcl_NewStringObj(modes_text, -1);
        Tcl_IncrRefCount(a);
        Tcl_IncrRefCount(b);
        int rc = populate_multi_query(interp, &q, a, b);
        Tcl_DecrRefCount(a);
        Tcl_DecrRefCount(b);
        return rc;
    };
    EXPECT_EQ(run("x y", "a a a"), -1);
    EXPECT_EQ(run("x y z", "a a a a"), -1);
    EXPECT_EQ(run("x {y z", "a a a"), -1);
    EXPECT_EQ(run("x y z", "a {a a"), -1);
    for (int f = 0; f < 3; ++f) {  // nothing set by a refused call
        EXPECT_EQ(q.get_mode(f), DastOptions::EMPTY);
        EXPECT_EQ(q.get_query(f), nullptr);
    }
    EXPECT_EQ(populate_multi_query(interp, &q, nullptr, nullptr), -1);
    // One list object serving as both queries and modes.
    Tcl_Obj* same = Tcl_NewStringObj("a - #", -1);
    Tcl_IncrRefCount(same);
    EXPECT_EQ(populate_multi_query(interp, &q, same, same), 0);
    Tcl_DecrRefCount(same);
    EXPECT_STREQ(q.get_query(0), "a");
    EXPECT_EQ(q.get_query(1), nullptr);
    EXPECT_EQ(q.get_mode(2), DastOptions::NOOP);
    EXPECT_STREQ(q.get_query(2), "#");
}

TEST_F(TieSessionTest, SortNames) {
    struct Case {
        const char* name;
        AbstractionSortMode mode;
    } cases[] = {{"MAX", SORT_ABSTR_MAX}, {"MIN", SORT_ABSTR_MIN}, {"max", SORT_ABSTR_FIRST},
                 {"min", SORT_ABSTR_FIRST}, {"", SORT_ABSTR_FIRST}, {nullptr, SORT_ABSTR_FIRST},
                 {"FIRST", SORT_ABSTR_FIRST}, {"MAXI", SORT_ABSTR_FIRST}};
    for (const Case& c : cases)
        EXPECT_EQ(get_sort_mode(c.name), c.mode) << (c.name ? c.name : "(none)");
}

TEST_F(TieSessionTest, LoadCreateGetAndDestroySessions) {
    load();
    EXPECT_EQ(result("DastSessionManager::get_template_names $sm"), "person");
    std::vector<int> ids;
    for (const char* name : {"person", "new", "default", "{}"}) {
        int id = std::stoi(result(std::string("DastSessionManager::create_session $sm ") + name + " 0"));
        EXPECT_GT(id, 0) << name;
        for (int other : ids)
            EXPECT_NE(id, other);
        ids.push_back(id);
    }
    auto* sm = object<DastSessionManager>("set sm");
    EXPECT_EQ(sm->get_num_sessions(), 4);
    result("set id " + std::to_string(ids[0]));
    auto* s = object<DastSession>("set s [DastSessionManager::get_session $sm $id]");
    EXPECT_EQ(s, sm->get_session(ids[0], nullptr));
    EXPECT_EQ(s->get_num_fields(), 3);
    EXPECT_EQ(result("DastSession::ident $s"), result("set s"));
    // Borrowed: the manager's to destroy.
    std::string code;
    fails("~DastSession $s", &code);
    EXPECT_EQ(code, "TIE ~DastSession BORROWED");
    EXPECT_EQ(result("DastSession::ident $s"), result("set s"));
    EXPECT_EQ(result("DastSessionManager::destroy_session $sm $id"), "0");
    EXPECT_EQ(sm->get_num_sessions(), 3);
    EXPECT_EQ(error_code("DastSession::ident $s"), "TIE DastSession::ident BAD_HANDLE P11DastSession");
    EXPECT_EQ(error_code("DastSessionManager::destroy_session $sm $id"),
              "TIE DastSessionManager::destroy_session -1");
    EXPECT_EQ(error_code("DastSessionManager::get_session $sm $id"),
              "TIE DastSessionManager::get_session P11DastSession NO_OBJECT");
    EXPECT_EQ(error_code("DastSessionManager::create_session $sm nobody 0"),
              "TIE DastSessionManager::create_session -2");
    // The manager's deletion forgets the handles of its live sessions.
    result("set t [DastSessionManager::get_session $sm " + std::to_string(ids[1]) + "]");
    result("~DastSessionManager $sm");
    EXPECT_EQ(error_code("DastSession::ident $t"), "TIE DastSession::ident BAD_HANDLE P11DastSession");
    EXPECT_EQ(error_code("DastSessionManager::ident $sm"),
              "TIE DastSessionManager::ident BAD_HANDLE P18DastSessionManager");
    result("~DareDataManager $dm");
}

TEST_F(TieSessionTest, DataManagerStaysWhileAManagerServesItsBases) {
    load();
    result("set r [DastSessionManager::get_base_recall $sm person]");
    std::string code;
    fails("~DareDataManager $dm", &code);
    EXPECT_EQ(code, "TIE ~DareDataManager BASES_IN_USE");
    EXPECT_EQ(result("DareDataManager::ident $dm"), result("set dm"));
    // Templates gone, no live session: nothing uses the bases any more.
    EXPECT_EQ(result("DastSessionManager::clean_all_templates $sm"), "0");
    EXPECT_EQ(tie_type(std::stoll(result("set r"))), nullptr);
    result("~DareDataManager $dm");
    EXPECT_EQ(result("DastSessionManager::get_template_names $sm"), "");
    result("~DastSessionManager $sm");
    // Loaded again and the manager deleted first: the data manager goes.
    load();
    result("~DastSessionManager $sm");
    result("~DareDataManager $dm");
}

TEST_F(TieSessionTest, BaseHandlesGoWithTheirTemplate) {
    load();
    auto* sm = object<DastSessionManager>("set sm");
    auto* r = object<DastBaseRecall>("set r [DastSessionManager::get_base_recall $sm anything]");
    EXPECT_EQ(r, sm->get_base_recall("person"));
    EXPECT_STREQ(tie_type(reinterpret_cast<long>(r)), "P14DastBaseRecall");
    // A session made on it, script-owned, outlives the template it came from.
    result("set s [DastSession $r 0]");
    auto* b = object<DastBase>("set b [DastSessionManager::get_base $sm person]");
    EXPECT_EQ(static_cast<DastBaseRecall*>(b), r);
    EXPECT_EQ(result("DastSessionManager::clean_all_templates $sm"), "0");
    EXPECT_EQ(tie_type(reinterpret_cast<long>(r)), nullptr);
    EXPECT_EQ(error_code("DastSessionManager::get_base_recall $sm person"),
              "TIE DastSessionManager::get_base_recall P14DastBaseRecall NO_OBJECT");
    EXPECT_EQ(error_code("DastSessionManager::get_base $sm person"),
              "TIE DastSessionManager::get_base P8DastBase NO_OBJECT");
    EXPECT_EQ(result("DastSession::ident $s"), result("set s"));
    result("~DastSession $s");
    EXPECT_EQ(error_code("~DastSession $s"), "TIE ~DastSession BAD_HANDLE P11DastSession");
    result("~DastSessionManager $sm; ~DareDataManager $dm");
}

TEST_F(TieSessionTest, SessionsOnEitherBaseHandle) {
    DastBase* base = declare_base();
    auto* s = object<DastSession>("set s [DastSession $b 1]");
    EXPECT_EQ(s->sesConfig.origBase, static_cast<DastBaseRecall*>(base));
    result("set sm [DastSessionManager]");
    EXPECT_EQ(result("DastSessionManager::configure_template $sm $b person $cfg"), "1");
    // The script's DastBase keeps its record (and class) when handed back.
    EXPECT_EQ(result("DastSessionManager::get_base_recall $sm person"), result("set b"));
    EXPECT_EQ(result("DastSessionManager::get_base $sm person"), result("set b"));
    EXPECT_STREQ(tie_type(reinterpret_cast<long>(base)), "P8DastBase");
    // A recall handle serves as well.
    auto* recall = static_cast<DastBaseRecall*>(base);
    tie_declare(tie_type_name<DastBaseRecall*>(), recall);
    auto* s2 = object<DastSession>("set s2 [DastSession $b 0]");
    EXPECT_EQ(s2->sesConfig.origBase, recall);
    EXPECT_EQ(result("DastSessionManager::configure_template $sm $b second $cfg"), "2");
    EXPECT_EQ(result("DastSessionManager::get_template_names $sm"), "person second");
    // Without a configuration the kernel refuses; nothing is added.
    std::string message = fails("DastSessionManager::configure_template $sm $b third");
    EXPECT_NE(message.find("No session configuration given"), std::string::npos) << message;
    EXPECT_EQ(result("DastSessionManager::get_template_names $sm"), "person second");
    EXPECT_EQ(error_code("DastSessionManager::configure_template $sm $b person $cfg"),
              "TIE DastSessionManager::configure_template -1");
    EXPECT_EQ(result("DastSessionManager::configure_template $sm -force $b person $cfg"), "2");
    // Wrong classes for the base.
    EXPECT_EQ(error_code("DastSession $sm 0"), "TIE DastSession BAD_HANDLE P14DastBaseRecall");
    EXPECT_NE(fails("DastSession $sm 0").find("'P14DastBaseRecall' or 'P8DastBase'"), std::string::npos);
    result("~DastSession $s; ~DastSession $s2; ~DastSessionManager $sm");
    tie_erase(base);
}

TEST_F(TieSessionTest, TemplatesAddedFromTheScript) {
    declare_base();
    result("set sm [DastSessionManager]");
    auto* sm = object<DastSessionManager>("set sm");
    result("set a [DastSession $b 0]; set z [DastSession $b 0]; set c [DastSession $b 0]");
    EXPECT_EQ(result("DastSessionManager::add_template $sm zeta $z"), "1");
    EXPECT_EQ(result("DastSessionManager::add_template $sm alpha $a"), "2");
    // A later name that sorts first does not become the default.
    EXPECT_STREQ(sm->templateName[sm->defaultTemplate], "zeta");
    EXPECT_EQ(result("DastSessionManager::get_template_names $sm"), "alpha zeta");
    // The manager owns them now.
    EXPECT_EQ(error_code("~DastSession $z"), "TIE ~DastSession BORROWED");
    EXPECT_EQ(error_code("DastSessionManager::add_template $sm other $z"),
              "TIE DastSessionManager::add_template BORROWED");
    EXPECT_EQ(error_code("DastSessionManager::add_template $sm zeta $c"),
              "TIE DastSessionManager::add_template -1");
    EXPECT_EQ(result("DastSession::ident $z"), result("set z"));
    // Replaced: the first template is destroyed and its handle forgotten.
    EXPECT_EQ(result("DastSessionManager::add_template $sm -force zeta $c"), "2");
    EXPECT_EQ(error_code("DastSession::ident $z"), "TIE DastSession::ident BAD_HANDLE P11DastSession");
    EXPECT_EQ(result("DastSessionManager::clean_all_templates $sm"), "0");
    EXPECT_EQ(error_code("DastSession::ident $a"), "TIE DastSession::ident BAD_HANDLE P11DastSession");
    EXPECT_EQ(error_code("DastSessionManager::create_session $sm new 0"),
              "TIE DastSessionManager::create_session -1");
    result("set d [DastSession $b 0]; set e [DastSession $b 0]");
    EXPECT_EQ(result("DastSessionManager::add_template $sm zz $d"), "1");
    EXPECT_EQ(result("DastSessionManager::add_template $sm aa $e"), "2");
    EXPECT_STREQ(sm->templateName[sm->defaultTemplate], "zz");
    // Clones of script sessions are the script's.
    result("set k [DastSession::clone $d]");
    result("~DastSession $k");
    result("~DastSessionManager $sm");
    EXPECT_EQ(error_code("DastSession::ident $d"), "TIE DastSession::ident BAD_HANDLE P11DastSession");
    tie_erase(deployment->persons.base);
}

TEST_F(TieSessionTest, LoadFailuresLeaveTheTemplates) {
    load();
    // A collector for what the library reports.
    ZodReporter* before = tie_script_default();
    result("set lines {}; proc collect {args} {lappend ::lines [lindex $args 0]}");
    result("set rep [ZodReporter -handler collect -event_handler collect]; ZodReporter::set_as_default $rep");
    EXPECT_EQ(error_code("DareDataManager::load $dm missing.ldb $dir $dir 0 $sm 0"),
              "TIE DareDataManager::load -1");
    EXPECT_EQ(result("string match {*Cannot open ldb file*File does not exist*} $lines"), "1");
    EXPECT_EQ(result("DastSessionManager::get_template_names $sm"), "person");
    // Bad arguments: the file is not even looked for.
    result("set lines {}");
    EXPECT_EQ(error_code("DareDataManager::load $dm missing.ldb $dir $dir 0 $dm 0"),
              "TIE DareDataManager::load BAD_HANDLE P18DastSessionManager");
    EXPECT_EQ(result("catch {DareDataManager::load $dm missing.ldb $dir $dir 0 $sm 0 extra more}"), "1");
    EXPECT_EQ(result("catch {DareDataManager::load $dm missing.ldb $dir $dir zero $sm 0}"), "1");
    EXPECT_EQ(result("set lines"), "");
    EXPECT_EQ(error_code("DareDataManager::load $dm empty.ldb {} $dir 0 $sm 0"), "TIE DareDataManager::load -11");
    EXPECT_EQ(result("DastSessionManager::get_template_names $sm"), "person");
    tie_set_script_default(before);
    result("~ZodReporter $rep; ~DastSessionManager $sm; ~DareDataManager $dm");
}

TEST_F(TieSessionTest, DataManagerSurvivesItsReporter) {
    result("set lines {}; proc collect {args} {lappend ::lines [lindex $args 0]}");
    result("set rep [ZodReporter -handler collect -event_handler collect]");
    result("set dm [DareDataManager -rep $rep]; set sm [DastSessionManager]");
    EXPECT_EQ(result("DareDataManager::load $dm persons.ldb {} $dir 0 $sm 0"), "0");
    EXPECT_EQ(result("string match {*Successfully loaded*} $lines"), "1");
    result("~ZodReporter $rep");
    // Reporting again must not reach the deleted reporter.
    EXPECT_EQ(result("DareDataManager::load $dm persons.ldb {} $dir 0 $sm 0"), "0");
    result("~DastSessionManager $sm; ~DareDataManager $dm");
}

// Without "-rep" a data manager reports to whatever is the default when it
// reports, not to the default of the first use of the command.
TEST_F(TieSessionTest, DataManagerFollowsTheDefaultReporter) {
    ZodReporter* before = tie_script_default();
    result("set one {}; set two {}; proc c1 {args} {lappend ::one [lindex $args 0]};"
           "proc c2 {args} {lappend ::two [lindex $args 0]}");
    result("set r1 [ZodReporter -handler c1 -event_handler c1]; set r2 [ZodReporter -handler c2 -event_handler c2]");
    result("ZodReporter::set_as_default $r1; set dm [DareDataManager]; set sm [DastSessionManager]");
    EXPECT_EQ(result("DareDataManager::load $dm persons.ldb {} $dir 0 $sm 0"), "0");
    result("ZodReporter::set_as_default $r2; set dm2 [DareDataManager]");
    EXPECT_EQ(result("DareDataManager::load $dm persons.ldb {} $dir 0 $sm 0"), "0");
    EXPECT_EQ(result("DareDataManager::load $dm2 persons.ldb {} $dir 0 $sm 0"), "0");
    tie_set_script_default(before);
    EXPECT_EQ(result("llength [lsearch -all $one {Loading ldb file*}]"), "1");
    EXPECT_EQ(result("llength [lsearch -all $two {Loading ldb file*}]"), "2");
    // The first data manager's bases are no longer served to the manager.
    result("~DastSessionManager $sm; ~DareDataManager $dm; ~DareDataManager $dm2; ~ZodReporter $r1; ~ZodReporter $r2");
}

TEST_F(TieSessionTest, ManagerReport) {
    result("set lines {}; proc collect {text} {lappend ::lines $text}");
    result("set sm [DastSessionManager]");
    EXPECT_EQ(result("DastSessionManager::report $sm -report collect"), "0");
    EXPECT_EQ(result("join $lines |"),
              "#SessionManager:\n|TIMEOUT\t0\tseconds\n|NUM_SESSIONS\t0\n|TOTAL_SESSIONS\t0\n|NUM_TEMPLATES\t0\n");
    EXPECT_EQ(result("llength $lines"), "5");
    EXPECT_EQ(result("catch {DastSessionManager::report $sm}"), "1");
    EXPECT_EQ(result("DastSessionManager::get_template_names $sm"), "");
    result("~DastSessionManager $sm");
    result("set sm [DastSessionManager -timeout 30]");
    EXPECT_EQ(result("DastSessionManager::report $sm -report collect; lindex $lines 6"), "TIMEOUT\t30\tseconds\n");
    result("~DastSessionManager $sm");
}

// Reporter procedures run in the middle of a kernel call: what they call on
// the objects of that call is refused, and the outer call completes.
TEST_F(TieSessionTest, ReporterProceduresCannotPullObjectsAway) {
    result("set seen {}; proc try {args} {"
           "  foreach cmd $::cmds {catch {uplevel #0 $cmd} m o; lappend ::seen [lindex [dict get $o -errorcode] 2]};"
           "  set ::cmds {}}");
    result("set rep [ZodReporter -handler try -event_handler try]");
    result("set dm [DareDataManager -rep $rep]; set sm [DastSessionManager]");
    result("set cmds {{~DareDataManager $dm} {DareDataManager::load $dm persons.ldb {} $dir 0 $sm 0}"
           " {DastSessionManager::clean_all_templates $sm} {~DastSessionManager $sm}}");
    EXPECT_EQ(result("DareDataManager::load $dm persons.ldb {} $dir 0 $sm 0"), "0");
    EXPECT_EQ(result("set seen"), "IN_USE BUSY BUSY IN_USE");
    EXPECT_EQ(result("DastSessionManager::get_template_names $sm"), "person");
    result("set id [DastSessionManager::create_session $sm person 0]; set seen {}");
    result("set cmds {{DastSessionManager::destroy_session $sm $id} {DastSessionManager::get_session $sm $id}"
           " {DastSessionManager::clean_all_templates $sm} {~DastSessionManager $sm}}");
    EXPECT_EQ(result("DastSessionManager::report $sm -report try"), "0");
    EXPECT_EQ(result("set seen"), "BUSY BUSY BUSY IN_USE");
    EXPECT_EQ(result("DastSessionManager::destroy_session $sm $id"), "0");
    result("~DastSessionManager $sm; ~DareDataManager $dm; ~ZodReporter $rep");
}

TEST_F(TieSessionTest, ExternalObjectsStayWithTheTemplates) {
    load();
    auto* holder = new DastExternalObject;
    holder->obj = new DareSessionExternal;
    DareSessionExternal* registry = holder->obj;
    tie_declare(tie_type_name<DastExternalObject*>(), holder);
    result("set x " + tie_test::handle_of(holder));
    EXPECT_EQ(result("DastSessionManager::set_external_objects $sm $x"), "0");
    EXPECT_EQ(registry->refCount.load(), 2);
    result("~DastExternalObject $x");
    EXPECT_EQ(registry->refCount.load(), 1);  // the template's
    EXPECT_EQ(error_code("~DastExternalObject $x"), "TIE ~DastExternalObject BAD_HANDLE P18DastExternalObject");
    result("~DastSessionManager $sm; ~DareDataManager $dm");
}

// Every handle argument: garbage words, zero, unknown numbers, other classes
// and deleted handles give the framework's argument error, never a crash.
TEST_F(TieSessionTest, BadHandlesNeverCrash) {
    result("set sm [DastSessionManager]; set dm [DareDataManager]; set gone [DastSessionManager];"
           "~DastSessionManager $gone; set gonedm [DareDataManager]; ~DareDataManager $gonedm");
    const char* commands[] = {"DastSession %s 0",
                              "DastSession::ident %s",
                              "~DastSession %s",
                              "DastSession::clone %s",
                              "DastExternalObject::ident %s",
                              "~DastExternalObject %s",
                              "DastSessionManager::ident %s",
                              "~DastSessionManager %s",
                              "DastSessionManager::clean_all_templates %s",
                              "DastSessionManager::configure_template %s %s name cfg",
                              "DastSessionManager::add_template %s name %s",
                              "DastSessionManager::get_base %s person",
                              "DastSessionManager::get_base_recall %s person",
                              "DastSessionManager::create_session %s person 0",
                              "DastSessionManager::destroy_session %s 1",
                              "DastSessionManager::get_session %s 1",
                              "DastSessionManager::report %s",
                              "DastSessionManager::set_external_objects %s %s",
                              "DastSessionManager::get_template_names %s",
                              "DareDataManager::ident %s",
                              "~DareDataManager %s",
                              "DareDataManager::load %s f {} {} 0 %s 0"};
    const char* words[] = {"garbage", "0", "12345", "-1", "$gone", "$gonedm", "{}", "$dm", "$sm"};
    for (const char* cmd : commands) {
        for (const char* word : words) {
            std::string script = cmd;
            for (size_t at; (at = script.find("%s")) != std::string::npos;)
                script.replace(at, 2, word);
            std::string out;
            int rc = eval(script, &out);
            std::string name = script.substr(0, script.find(' '));
            // A word of the right class may pass; any failure names the command.
            if (rc != TCL_OK) {
                EXPECT_EQ(result("lrange $::errorCode 0 1"), "TIE " + name) << script << " -> " << out;
            }
        }
    }
    EXPECT_EQ(result("catch {DastSessionManager::create_session $sm x}"), "1");
    eval("catch {~DastSessionManager $sm}; catch {~DareDataManager $dm}");
}

}  // namespace
