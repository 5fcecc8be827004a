// Bases and sessions under the read and change marks of running commands: a
// reporter procedure of a command, or a command of another thread's
// interpreter, that would change what the command reads (or read what it
// changes) is refused with BUSY or IN_USE, and the command completes with
// its own answer. The thread cases drive each pair from two interpreters in
// bounded loops and must stay silent under ThreadSanitizer.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "interface/devoz/devoz_init.h"
#include "kernel/zod/test/zod_test_support.h"
#include "support/tie/test/tie_test_support.h"

namespace {

using Answers = std::set<std::string>;

const char kSetup[] = R"(
proc persons {file n seed} {
    set first {Anna Bob Carl Dora Emil Frida Gustav Hanna Ida Jonas Karl Lena Max Nina Otto}
    set syll {ber ko man sch mid ler wa gner hof fi scher we mey er bau}
    set city {Aberdeen Bristol Cambridge Dover Exeter Falmouth Glasgow Hull}
    set x $seed
    set f [open $file w]
    for {set i 0} {$i < $n} {incr i} {
        set x [expr {($x * 1103515245 + 12345) % 2147483648}]
        set last [string totitle [lindex $syll [expr {$x % 15}]][lindex $syll [expr {($x / 15) % 15}]]]
        puts $f [join [list [lindex $first [expr {($x / 225) % 15}]] $last [lindex $city [expr {($x / 3375) % 8}]]] \t]
    }
    close $f
}
proc person_base {} {
    set b [DastBase -access_dir $::dir {FIRST LAST CITY}]
    foreach field {FIRST LAST CITY} {
        DastBase::assign $b $field ADVANCED|CHANGING|FULL|ORIGINAL
        set m [create_base_method EDIT]
        DastBaseMethod::configure_build_options $m {-filter 0} {{-complex_flags -map_upper}}
        DastBaseMethod::configure_recall_options $m {-min_value 120}
        DastBase::configure_field $b $field $m
        set ::method($field) $m
    }
    return $b
}
proc code_of {script} {
    if {[catch {uplevel #0 $script} m o]} {
        return [dict get $o -errorcode]
    }
    return ok
}
set config "FIELDS\t{\n"
foreach field {FIRST LAST CITY} {
    append config "\t[string tolower $field]\t{\n\t\tBUILD_FIELD\t$field\n\t}\n"
}
append config "}\nCOMBINATIONS\t{\n\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(first&last&city)\n\t\t}\n"
append config "\t\tMIN_CONF\t120\n\t}\n}\n"
set modes {APPROX APPROX APPROX}
persons $dir/persons.txt 300 17
)";

// Runs `script` up to `n` times in an interpreter of its own thread, after
// every such thread of the batch started; stops early once `stop` is set.
class Looper {
public:
    Looper(std::atomic<int>* started, int batch, std::atomic<bool>* stop, std::string script, int n)
        : thread_([=, this] { run(started, batch, stop, script, n); }) {}
    // The distinct answers: "ok" or the error code.
    Answers join() {
        thread_.join();
        return answers_;
    }

private:
    void run(std::atomic<int>* started, int batch, std::atomic<bool>* stop, const std::string& script, int n) {
        Tcl_Interp* interp = Tcl_CreateInterp();
        if (Zdcppt_Init(interp) != TCL_OK) {
            answers_.insert(std::string("init: ") + Tcl_GetStringResult(interp));
            started->fetch_add(1);
            Tcl_DeleteInterp(interp);
            Tcl_FinalizeThread();
            return;
        }
        started->fetch_add(1);
        while (started->load() < batch)
            std::this_thread::yield();
        for (int i = 0; i < n && !stop->load(); ++i) {
            if (Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL) == TCL_OK)
                answers_.insert("ok");
            else
                answers_.insert(Tcl_GetVar(interp, "errorCode", TCL_GLOBAL_ONLY));
        }
        int num = 0;
        TieModule* const* modules = devoz_modules(&num);
        for (int k = 0; k < num; ++k)
            modules[k]->cancel(interp);
        Tcl_DeleteInterp(interp);
        Tcl_FinalizeThread();  // Tcl's per-thread data
    }

    Answers answers_;
    std::thread thread_;
};

bool only(const Answers& answers, const Answers& allowed) {
    for (const std::string& a : answers)
        if (allowed.count(a) == 0)
            return false;
    return true;
}

std::string joined(const Answers& answers) {
    std::string out;
    for (const std::string& a : answers)
        out += "{" + a + "} ";
    return out;
}

class TieUseGuardTest : public tie_test::Interp {
protected:
    zod_test::TempDir dir;

    void SetUp() override {
        tie_test::Interp::SetUp();
        result("set dir {" + dir.path() + "}");
        result(kSetup);
    }
    // A built base in $b, with its methods in $method(FIELD).
    void built_base() {
        result("set b [person_base]; DastBase::make $b $dir/persons.txt; DastBase::make_all_access $b");
    }
    void session() { result("set s [DastSession $b 0]; DastSession::config_session $s $config"); }
};

TEST_F(TieUseGuardTest, ReporterProcedureCannotConfigureTheSessionItsSearchWarns) {
    built_base();
    session();
    result("DastSession::set_query_transform $s first DEL_PREFIX_3");
    result("set seen {}; proc heard {args} {"
           "  if {[llength $::seen]} return;"
           "  lappend ::seen [code_of {DastSession::config_session $::s $::config}]"
           "    [code_of {DastSession::search $::s {Anna Hofer Dover} $::modes}] [code_of {~DastSession $::s}]}");
    result("set standard [ZodReporter::use_default]; set r [ZodReporter -handler heard -event_handler heard]");
    result("ZodReporter::set_as_default $r");
    // 300 parts: the query of the field is refused with a warning mid-search
    // (and the search with it, or the field rates no record as matching).
    result("if {![catch {DastSession::search $s [list [join [lrepeat 300 Anna] |] Hofer Dover] $modes} res]} {"
           "  ~DastResult $res}");
    result("ZodReporter::set_as_default $standard");
    EXPECT_EQ(result("set seen"),
              "{TIE DastSession::config_session BUSY} {TIE DastSession::search BUSY} {TIE ~DastSession IN_USE}");
    EXPECT_EQ(result("DastSession::config_session $s $config"), "0");
    result("~ZodReporter $r; ~DastSession $s; ~DastBase $b");
}

TEST_F(TieUseGuardTest, ReportProcedureOfABuildCannotUseTheHalfBuiltBase) {
    result("set b [person_base]; DastBase::make $b $dir/persons.txt");
    result("set seen {}; proc building {args} {"
           "  if {[llength $::seen]} return;"
           "  lappend ::seen [code_of {set ::inner [DastSession $::b 0]}] [code_of {DastBase::get_record $::b 1}]"
           "    [code_of {DastBase::get_field_tera_name $::b 0}] [code_of {DastBase::set_base_name $::b x}]}");
    result("set r [ZodReporter -handler building -event_handler building]");
    EXPECT_EQ(result("DastBase::make_all_access $b -report $r"), "0");
    EXPECT_EQ(result("set seen"), "{TIE DastSession BUSY} {TIE DastBase::get_record BUSY} "
                                  "{TIE DastBase::get_field_tera_name BUSY} {TIE DastBase::set_base_name BUSY}");
    EXPECT_EQ(result("info exists inner"), "0");
    // The same during the build of the records.
    result("set b2 [person_base]; set seen {}; set b_built $b; set b $b2");
    EXPECT_EQ(result("DastBase::make $b -report $r $dir/persons.txt"), "0");
    EXPECT_EQ(result("lindex $seen 1"), "TIE DastBase::get_record BUSY");
    EXPECT_EQ(result("llength [DastBase::get_record $b 1]"), "3");
    result("~ZodReporter $r; ~DastBase $b2; ~DastBase $b_built");
}

TEST_F(TieUseGuardTest, BaseHeldBySessionsIsNotReconfigured) {
    built_base();
    session();
    struct Case {
        const char* script;
        const char* code;
    };
    const Case cases[] = {
        {"DastBase::assign $b FIRST BASIC|CHANGING|FULL|INDEXED", "TIE DastBase::assign IN_USE"},
        {"DastBaseMethod::configure_build_options $method(FIRST) {-filter 1} {}",
         "TIE DastBaseMethod::configure_build_options IN_USE"},
        {"DastBase::configure_field $b LAST $method(LAST)", "TIE DastBase::configure_field IN_USE"},
        {"DastBase::add_abstract $b 0 0 {FIRST}", "TIE DastBase::add_abstract IN_USE"},
        {"DastBase::set_index_fields $b {0} {}", "TIE DastBase::set_index_fields IN_USE"},
        {"DastBase::load $b $dir/none.zdd", "TIE DastBase::load IN_USE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_code(c.script), c.code) << c.script;
    // Recall options may be retuned under the session.
    EXPECT_EQ(result("DastBaseMethod::configure_recall_options $method(FIRST) {-min_value 110}"), "0");
    result("~DastSession $s");
    EXPECT_EQ(result("DastBase::assign $b FIRST ADVANCED|CHANGING|FULL|ORIGINAL"), "0");
    result("~DastBase $b");
}

TEST_F(TieUseGuardTest, ThreadsReadABaseWhileAnotherThreadReloadsIt) {
    built_base();
    result("DastBase::dump $b $dir/p.zdd; ~DastBase $b; set b [DastBase]; DastBase::load $b $dir/p.zdd");
    const std::string b = result("set b");
    const std::string record = result("DastBase::get_record $b 7");
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    Looper reader(&started, 2, &stop, "DastBase::get_record " + b + " 7; DastBase::get_field_tera_name " + b + " 1",
                  4000);
    Looper loader(&started, 2, &stop, "DastBase::load " + b + " " + dir.path() + "/p.zdd", 200);
    Answers loads = loader.join();
    stop.store(true);
    Answers reads = reader.join();
    EXPECT_TRUE(only(reads, {"ok", "TIE DastBase::get_record BUSY", "TIE DastBase::get_field_tera_name BUSY"}))
        << joined(reads);
    EXPECT_TRUE(only(loads, {"ok", "TIE DastBase::load BUSY", "TIE DastBase::load IN_USE"})) << joined(loads);
    EXPECT_EQ(result("DastBase::get_record $b 7"), record);
    result("~DastBase $b");
}

TEST_F(TieUseGuardTest, SessionDeletedWhileAnotherThreadSearchesIt) {
    built_base();
    for (int round = 0; round < 6; ++round) {
        session();
        const std::string s = result("set s");
        std::atomic<int> started{0};
        std::atomic<bool> stop{false};
        Looper searcher(&started, 2, &stop,
                        "~DastResult [DastSession::search " + s + " {Anna Hofer Dover} {APPROX APPROX APPROX}]", 60);
        Looper deleter(&started, 2, &stop, "~DastSession " + s + "; set done 1", 3000);
        Answers searches = searcher.join();
        stop.store(true);
        Answers deletes = deleter.join();
        EXPECT_TRUE(only(searches, {"ok", "TIE DastSession::search BAD_HANDLE P11DastSession"})) << joined(searches);
        EXPECT_TRUE(only(deletes, {"ok", "TIE ~DastSession IN_USE", "TIE ~DastSession BAD_HANDLE P11DastSession"}))
            << joined(deletes);
        if (deletes.count("ok") == 0)
            result("~DastSession $s");
    }
    result("~DastBase $b");
}

TEST_F(TieUseGuardTest, SessionConfiguredFromTwoThreadsOneAtATime) {
    built_base();
    session();
    const std::string s = result("set s");
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    const std::string configure = "DastSession::config_session " + s + " {" + result("set config") + "}";
    Looper searcher(&started, 2, &stop,
                    "~DastResult [DastSession::search " + s + " {Anna Hofer Dover} {APPROX APPROX APPROX}]", 150);
    Looper configurer(&started, 2, &stop, configure, 150);
    Answers searches = searcher.join();
    Answers configs = configurer.join();
    EXPECT_TRUE(only(searches, {"ok", "TIE DastSession::search BUSY"})) << joined(searches);
    EXPECT_TRUE(only(configs, {"ok", "TIE DastSession::config_session BUSY"})) << joined(configs);
    result("~DastSession $s; ~DastBase $b");
}

}  // namespace
