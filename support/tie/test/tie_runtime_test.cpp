// The commands of module Tie: trace switches, timers, time analysis,
// registry views and the leak check, allocator and encoding commands.
#include <string>
#include <tuple>
#include <vector>

#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"
#include "support/tie/test/tie_test_support.h"
#include "support/tie/tie_snapshot.h"

namespace {

class TieRuntimeTest : public tie_test::Interp {
protected:
    void SetUp() override {
        tie_test::Interp::SetUp();
        tie_cleanup();
        result("set ::got {}; proc rec {args} {lappend ::got {*}$args}");
    }
    void TearDown() override {
        tie_cleanup();
        tie_test::Interp::TearDown();
    }
};

// Collects what a reporter is given.
class RecordingReporter : public ZodReporter {
public:
    std::vector<std::string> lines;
    int report_func(const char* text) override {
        lines.emplace_back(text);
        return 0;
    }
    int event_func(const char* text, const char* code) override {
        lines.push_back(std::string(code) + ":" + text);
        return 0;
    }
};

TEST_F(TieRuntimeTest, ModuleHoldsItsCommands) {
    EXPECT_EQ(Tie.numEntry, 102);
    EXPECT_EQ(result("Tie::ZodReporter::ident"), "{P11ZodReporter ident} ");
    EXPECT_EQ(result("Tie::zod_time"), "{Flag -help} {Flag -reset} {String name} {Obj script} ");
    EXPECT_EQ(result("Tie::get_time_analysis"),
              "{Flag -help} {Integer -offset 0} {Flag -inproc} {Flag -with_auxilary} ");
}

TEST_F(TieRuntimeTest, TraceSwitches) {
    EXPECT_EQ(result("zod_trace TIE_RT_SWITCH"), "0");
    EXPECT_EQ(result("get_trace_flag TIE_RT_SWITCH"), "1");
    EXPECT_EQ(result("get_trace_flag TIE_RT_NEVER_USED"), "0");
    EXPECT_EQ(result("zod_trace TIE_RT_SWITCH -3"), "0");
    EXPECT_EQ(result("get_trace_flag TIE_RT_SWITCH"), "-3");  // a value, not a failure
    EXPECT_EQ(result("zod_trace {TIE$RT} 1"), "0");             // refused by the registry
    EXPECT_EQ(result("get_trace_flag {TIE$RT}"), "0");
    EXPECT_EQ(result("zod_trace TIE_RT_SWITCH 0"), "0");
}

TEST_F(TieRuntimeTest, TimerSwitches) {
    EXPECT_EQ(result("zod_timer DastSession_search"), "0");
    EXPECT_EQ(ZodTracer::get_flag("TIMER_DastSession_search"), 1);
    EXPECT_EQ(result("lsearch -inline -index 0 [zod_traces] TIMER_DastSession_search"), "TIMER_DastSession_search 1");
    EXPECT_EQ(result("zod_timer -off DastSession_search"), "0");
    EXPECT_EQ(ZodTracer::get_flag("TIMER_DastSession_search"), 0);
    // A name that no switch name can hold is an error, not a cut name.
    EXPECT_EQ(result("zod_timer [string repeat x 249]"), "0");
    std::string msg;
    EXPECT_EQ(eval("zod_timer [string repeat x 250]", &msg), TCL_ERROR);
    EXPECT_NE(msg.find("Timer name too long"), std::string::npos) << msg;
    result("zod_timer -off [string repeat x 249]");
}

TEST_F(TieRuntimeTest, TimerHandles) {
    std::string t = result("set t [ZodTimer::get tie_rt_timer]");
    EXPECT_EQ(result("ZodTimer::get tie_rt_timer"), t);
    EXPECT_EQ(result("tie_type $t"), "P8ZodTimer");
    EXPECT_EQ(result("ZodTimer::reset $t"), "0");
    EXPECT_EQ(result("ZodTimer::report $t"), "");
    EXPECT_EQ(result("lsearch -index 5 [zod_timers] tie_rt_timer"), "-1");
    result("zod_trace ALL_TIMERS 1");
    EXPECT_EQ(result("regexp {^ - 0 0.000 [0-9]+ [0-9]+ tie_rt_timer $} [ZodTimer::report $t tie_rt_timer]"), "1");
    EXPECT_EQ(result("lrange [lsearch -inline -index 5 [zod_timers] tie_rt_timer] 0 1"), "- 0");
    result("zod_trace ALL_TIMERS 0");
    result("ZodTimer::start $t; ZodTimer::start $t");
    EXPECT_EQ(result("lindex [ZodTimer::report $t x] 0"), "+");
    result("ZodTimer::stop $t; ZodTimer::stop $t");
    EXPECT_EQ(result("regexp {^ -    1 +[0-9]+\\.[0-9]{3} [0-9]+ [0-9]+ timer  $} [ZodTimer::report $t]"), "1");
    EXPECT_EQ(result("lrange [lsearch -inline -index 5 [zod_timers] tie_rt_timer] 0 1"), "- 1");
    EXPECT_EQ(result("expr {[ZodTimer::get_sec $t] >= 0}"), "1");
    EXPECT_EQ(result("expr {[ZodTimer::time tie_rt_timer] == [ZodTimer::get_sec $t]}"), "1");
    EXPECT_EQ(result("ZodTimer::reset $t; ZodTimer::report $t"), "");
    // Names the registry refuses: errors, not a missing timer used.
    std::string code = error_code("ZodTimer::get [string repeat n 481]");
    EXPECT_EQ(code, "TIE ZodTimer::get P8ZodTimer NO_OBJECT");
    EXPECT_EQ(error_code("ZodTimer::time [string repeat n 481]"), "TIE ZodTimer::time NO_OBJECT");
    EXPECT_EQ(result("catch {zod_time [string repeat n 481] {set a 1}}"), "1");
    EXPECT_EQ(result("catch {ZodTimer::start 12345} m; set m"),
              "Error in 1. Argument of ZodTimer::start\nInvalid type: '(null)' instead of 'P8ZodTimer' for obj\n"
              "Usage:\nArgument  1 :  P8ZodTimer obj\n");
}

TEST_F(TieRuntimeTest, TimingScripts) {
    EXPECT_EQ(result("zod_time tie_rt_script {expr {6 * 7}}"), "42");
    EXPECT_EQ(result("zod_time tie_rt_script {error boom}"), "boom");
    EXPECT_EQ(result("string is integer -strict [zod_time -reset tie_rt_script {set a 1}]"), "1");
    EXPECT_EQ(result("ZodTimer::report [ZodTimer::get tie_rt_script]"), "");  // reset: no starts
    EXPECT_EQ(error_code("zod_time -reset tie_rt_script {error boom}"), "TIE zod_time NO_OBJECT");
}

TEST_F(TieRuntimeTest, TimeAnalysisLevels) {
    result("time_analysis_reset; time_analysis_switch 1");
    result("time_analysis_open A; time_analysis_message B; time_analysis_close");
    result("time_analysis_switch 0");
    std::string list = result("set l [get_time_analysis]");
    EXPECT_EQ(result("llength $l"), "3");
    EXPECT_EQ(result("lindex $l 0"), "-1 START {} {}");
    EXPECT_EQ(result("lrange [lindex $l 1] 1 1"), "A");
    EXPECT_EQ(result("lindex $l 1 3"), "A");
    EXPECT_EQ(result("lmap e [lindex $l 1 2] {lindex $e 1}"), "B ---END---");
    EXPECT_EQ(result("lindex $l 2 1"), "STOP");
    EXPECT_EQ(result("get_time_analysis"), "");
}

TEST_F(TieRuntimeTest, TimeAnalysisRestrictedCloseRecordsNothing) {
    result("time_analysis_reset; time_analysis_switch 1");
    EXPECT_EQ(result("time_analysis_set_restricted 1"), "1");
    result("time_analysis_open A; time_analysis_message B; time_analysis_close; time_analysis_message C");
    EXPECT_EQ(result("time_analysis_set_restricted 0"), "0");
    result("time_analysis_switch 0");
    std::string l = result("set l [get_time_analysis -with_auxilary]");
    EXPECT_EQ(result("llength $l"), "2");  // START, then A holding the rest
    EXPECT_EQ(result("llength [lindex $l 0]"), "6");
    EXPECT_EQ(result("lmap e [lindex $l 1 2] {lindex $e 1}"), "B C STOP");
}

// Builds a chain from (position, comment, type) triples.
ZodMemPoint* chain(const std::vector<std::tuple<Huge, const char*, int>>& points) {
    ZodMemPoint* next = nullptr;
    for (auto it = points.rbegin(); it != points.rend(); ++it)
        next = new ZodMemPoint(std::get<0>(*it), 7, 8, std::get<1>(*it), std::get<2>(*it), 0, next);
    return next;
}

TEST_F(TieRuntimeTest, MemPointToList) {
    struct Case {
        std::vector<std::tuple<Huge, const char*, int>> points;
        int offset;
        int withAux;
        const char* expected;
    } cases[] = {
        {{{100, "a", 0}, {150, "b", 1}, {160, "c", 0}, {170, "---END---", -1}, {200, "d", 0}},
         0,
         0,
         "{0 a {} {}} {50 b {{10 c {} {}} {20 ---END--- {} {}}} a} {100 d {} {}}"},
        {{{100, "START", 2}, {130, "x", 0}}, 5, 1, "{-1 START {} {} 7 8} {35 x {} {} 7 8}"},
        {{{10, "open", 1}, {12, "in", 0}}, 0, 0, "{0 open {{2 in {} {}}} open}"},
        {{{10, "a", 0}, {11, "---END---", -1}, {12, "after", 0}}, 0, 0, "{0 a {} {}} {1 ---END--- {} {}}"},
        {{}, 3, 0, ""},
    };
    for (const Case& c : cases) {
        Tcl_Obj* list = mem_point_to_list(interp, chain(c.points), c.offset, c.withAux);
        Tcl_IncrRefCount(list);
        EXPECT_STREQ(Tcl_GetString(list), c.expected);
        Tcl_DecrRefCount(list);
    }
}

TEST_F(TieRuntimeTest, StructureCountsAndShow) {
    EXPECT_EQ(result("tie_structures_count"), "");
    EXPECT_EQ(result("tie_structures_show"), "0");  // no procedure needed for nothing
    result("set rs [list [ZodReporter] [ZodReporter] [ZodReporter]]; set t [ZodTimer::get tie_rt_count]");
    EXPECT_EQ(result("tie_structures_count"), "{P11ZodReporter 3} {P8ZodTimer 1}");
    EXPECT_EQ(result("tie_structures_show -report rec"), "4");
    EXPECT_EQ(result("llength $::got"), "4");
    EXPECT_EQ(result("lsort [lmap l $::got {lindex [split $l >] 1}]"), "P11ZodReporter P11ZodReporter P11ZodReporter P8ZodTimer");
    EXPECT_EQ(result("lsearch -exact $::got $t->P8ZodTimer") != "-1", true);
    // Without a procedure the first line fails.
    std::string msg;
    EXPECT_EQ(eval("tie_structures_show", &msg), TCL_ERROR);
    EXPECT_NE(msg.find("invalid command name"), std::string::npos) << msg;
    // A procedure that deletes the handles while they are listed.
    result("proc del {line} {catch {~ZodReporter [lindex [split $line -] 0]}}");
    EXPECT_EQ(result("tie_structures_show -report del"), "4");
    EXPECT_EQ(result("tie_structures_count"), "{P8ZodTimer 1}");
}

TEST_F(TieRuntimeTest, LeakCheck) {
    static int objects[30];
    TieSnapShot* snap = TieSnapShot::instance();
    snap->maxCount = 20;
    TieSnapList::destroy(snap->snapList);
    snap->snapList = TieSnapList::get_current();
    RecordingReporter rep;

    ZodTracer::set("CHECK_SCRIPT_MEMLEAK", 0);
    for (int i = 0; i < 25; ++i)
        tie_declare(i < 15 ? "P4Cell" : "P5Block", &objects[i]);
    int checks = snap->lastCheck;
    EXPECT_EQ(snap->check_leaks(&rep), 0);
    EXPECT_EQ(snap->lastCheck, checks);
    for (int i = 20; i < 25; ++i)
        tie_erase(&objects[i]);

    ZodTracer::set("CHECK_SCRIPT_MEMLEAK", 1);
    EXPECT_EQ(snap->check_leaks(&rep), 0);  // 20 objects
    EXPECT_TRUE(rep.lines.empty());
    tie_declare("P5Block", &objects[20]);
    EXPECT_EQ(snap->check_leaks(&rep), 1);
    std::vector<std::string> first = {"wQELT_0000:Potential Leak: Gained 1 scripting objects since last maximum",
                                      "         Object Type\tchange", "             P5Block\t6",
                                      "              P4Cell\t15"};
    EXPECT_EQ(rep.lines, first);
    rep.lines.clear();
    EXPECT_EQ(snap->check_leaks(&rep), 0);  // 21 again
    for (int i = 0; i < 3; ++i)
        tie_erase(&objects[i]);
    for (int i = 21; i < 26; ++i)
        tie_declare("P5Block", &objects[i]);
    EXPECT_EQ(snap->check_leaks(&rep), 1);  // 23 objects
    std::vector<std::string> second = {"wQELT_0000:Potential Leak: Gained 2 scripting objects since last maximum",
                                       "         Object Type\tchange", "             P5Block\t5",
                                       "              P4Cell\t-3"};
    EXPECT_EQ(rep.lines, second);
    tie_declare("P5Block", &objects[26]);
    EXPECT_EQ(snap->check_leaks(nullptr), 1);  // nothing printed, state advances
    EXPECT_EQ(snap->maxCount, 24u);
    ZodTracer::set("CHECK_SCRIPT_MEMLEAK", 0);
}

TEST_F(TieRuntimeTest, AllocatorCommands) {
    std::string lines;
    EXPECT_EQ(result("zod_alloc_show -report rec"), "0");
    EXPECT_EQ(result("lindex $::got 0"), "No debug info for malloc ready\n");
    EXPECT_EQ(result("regexp {^SYSTEM\t} [lindex $::got end-1]"), "1");
    EXPECT_EQ(result("regexp {^ACEMEM\t0\tbytes in use} [lindex $::got end]"), "1");
    EXPECT_EQ(result("catch {zod_alloc_show}"), "1");
    EXPECT_EQ(result("zod_alloc_warning"), "2048");
    EXPECT_EQ(result("zod_alloc_warning 0"), "0");
    EXPECT_EQ(result("zod_alloc_clean"), "0");
    int array_check = zod_is_array_mem_check();
    EXPECT_EQ(result("set_array_mem_check 1; get_array_mem_check"), "1");
    result("set_array_mem_check " + std::to_string(array_check));
    int type_check = zod_is_type_mem_check();
    EXPECT_EQ(result("set_type_mem_check 1; get_type_mem_check"), "1");
    result("set_type_mem_check " + std::to_string(type_check));
}

TEST_F(TieRuntimeTest, SmallQueries) {
    EXPECT_EQ(result("tie_get_encoding"), "utf-8");
    EXPECT_EQ(result("tie_encoding -final anything"), "0");
    EXPECT_EQ(result("tie_encoding"), "0");
#ifdef NDEBUG
    EXPECT_EQ(result("zd_is_debug"), "0");
#else
    EXPECT_EQ(result("zd_is_debug"), "1");
#endif
    EXPECT_EQ(error_code("tie_type 12345"), "TIE tie_type NO_STRING");
    EXPECT_EQ(result("make_trace_threadsafe"), "0");
    std::string help;
    EXPECT_EQ(eval("time_analysis_open -help", &help), TCL_OK);
    EXPECT_EQ(help.rfind("Opens a new deeper level of time analysis\nHas to be closed by time_analysis_close.\n", 0),
              0u);
}

}  // namespace
