// The commands of the module `Tie`: trace switches, timers, the allocator,
// the time analysis, reporters, views of the handle registry and the
// encoding queries. The module object and its three standard commands are
// in tie.cpp.
#include <tcl.h>

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"
#include "support/tie/tie.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_object.h"
#include "support/tie/tie_reporter.h"
#include "support/tie/tie_snapshot.h"

#define TIE_CMD(fn) static int fn(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])

namespace {

// Reporters made by the commands "ZodReporter" and "ZodReporter::factory":
// the only ones "~ZodReporter" may destroy (a handle from
// "ZodReporter::use_default" may name the standard reporter).
std::unordered_set<const ZodReporter*>& script_reporters() {
    static auto* made = new std::unordered_set<const ZodReporter*>;
    return *made;
}

// Interpreters of several threads make and delete reporters.
std::mutex& script_reporters_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

void destroy_reporter(void* object) {
    auto* rep = static_cast<ZodReporter*>(object);
    {
        std::lock_guard<std::mutex> guard(script_reporters_lock());
        if (script_reporters().erase(rep) == 0)
            return;  // not the script's: only the handle is forgotten
    }
    delete rep;  // a TieReporter that is the default clears the default
}

// "TIMER_" and at most this many bytes of a timer name make a switch name.
const size_t MAX_TIMER_SWITCH_NAME = 249;

}  // namespace

// ---------------------------------------------------------------------------
// Registry and trace switches

TIE_CMD(tie_type_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the type of the given structure.", options);
    static ZodTimer* timer = ZodTimer::get("tie_type", 0);
    TieHandle h(interp, objc, objv, "tie_type", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        long val = h.arg("val", TieHandle::ARGUMENT, 0L);
        if (!h.go())
            return h.rc();
        return h.result(tie_type(val));
    });
}
TIE_COMMAND(Tie, tie_type_cmd, "tie_type")

TIE_CMD(zod_trace_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("zod_trace", 0);
    TieHandle h(interp, objc, objv, "zod_trace", options, cd);
    return h.run(timer, [&] {
        const char* trace = h.arg("trace", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        int value = h.arg("value", TieHandle::OPTIONAL_ARGUMENT, 1);
        if (!h.go())
            return h.rc();
        return h.result(ZodTracer::set(trace, value));
    });
}
TIE_COMMAND(Tie, zod_trace_cmd, "zod_trace")

TIE_CMD(make_trace_threadsafe_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("make_trace_threadsafe", 0);
    TieHandle h(interp, objc, objv, "make_trace_threadsafe", options, cd);
    return h.run(timer, [&] {
        if (!h.go())
            return h.rc();
        return h.result(ZodTracer::make_trace_threadsafe());
    });
}
TIE_COMMAND(Tie, make_trace_threadsafe_cmd, "make_trace_threadsafe")

TIE_CMD(get_trace_flag_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets trace flag.", options);
    static ZodTimer* timer = ZodTimer::get("get_trace_flag", 0);
    TieHandle h(interp, objc, objv, "get_trace_flag", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        h.unset_return_check();  // a switch may hold a negative value
        return h.result(ZodTracer::get_flag(name));
    });
}
TIE_COMMAND(Tie, get_trace_flag_cmd, "get_trace_flag")

TIE_CMD(zod_timer_cmd) {
    static TieOptionSet options = tie_option_set();
    static int off = 0;
    static FlagOption off_opt(0, &off, "-off", options);
    static ZodTimer* timer = ZodTimer::get("zod_timer", 0);
    TieHandle h(interp, objc, objv, "zod_timer", options, cd);
    return h.run(timer, [&] {
        h.opt("-off", &off_opt);
        const char* name = h.arg("timer", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        size_t len = strlen(name);
        // A cut name would switch some other timer.
        if (len > MAX_TIMER_SWITCH_NAME)
            throw ZodException("Timer name too long", "%zu bytes, at most %zu allowed", len, MAX_TIMER_SWITCH_NAME);
        char flag[256];
        snprintf(flag, sizeof flag, "TIMER_%s", name);
        return h.result(ZodTracer::set(flag, off ? 0 : 1));
    });
}
TIE_COMMAND(Tie, zod_timer_cmd, "zod_timer")

// ---------------------------------------------------------------------------
// Allocator memory checks

namespace {

// set_array_mem_check and set_type_mem_check.
int set_check(const char* name, int (*set)(int), TieOptionSet options, HelpOption* help, ZodTimer* timer,
              ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    TieHandle h(interp, objc, objv, name, options, cd);
    return h.run(timer, [&] {
        h.opt("-help", help);
        int value = h.arg("value", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(set(value));
    });
}

// get_array_mem_check and get_type_mem_check.
int get_check(const char* name, int (*get)(), TieOptionSet options, HelpOption* help, ZodTimer* timer,
              ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    TieHandle h(interp, objc, objv, name, options, cd);
    return h.run(timer, [&] {
        h.opt("-help", help);
        if (!h.go())
            return h.rc();
        return h.result(get());
    });
}

}  // namespace

TIE_CMD(set_array_mem_check_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Set/unset array memory check", options);
    static ZodTimer* timer = ZodTimer::get("set_array_mem_check", 0);
    return set_check("set_array_mem_check", zod_set_array_mem_check, options, &help, timer, cd, interp, objc, objv);
}
TIE_COMMAND(Tie, set_array_mem_check_cmd, "set_array_mem_check")

TIE_CMD(get_array_mem_check_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets array memory check flag", options);
    static ZodTimer* timer = ZodTimer::get("get_array_mem_check", 0);
    return get_check("get_array_mem_check", zod_is_array_mem_check, options, &help, timer, cd, interp, objc, objv);
}
TIE_COMMAND(Tie, get_array_mem_check_cmd, "get_array_mem_check")

TIE_CMD(set_type_mem_check_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Set/unset type memory check", options);
    static ZodTimer* timer = ZodTimer::get("set_type_mem_check", 0);
    return set_check("set_type_mem_check", zod_set_type_mem_check, options, &help, timer, cd, interp, objc, objv);
}
TIE_COMMAND(Tie, set_type_mem_check_cmd, "set_type_mem_check")

TIE_CMD(get_type_mem_check_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets type memory check flag", options);
    static ZodTimer* timer = ZodTimer::get("get_type_mem_check", 0);
    return get_check("get_type_mem_check", zod_is_type_mem_check, options, &help, timer, cd, interp, objc, objv);
}
TIE_COMMAND(Tie, get_type_mem_check_cmd, "get_type_mem_check")

// ---------------------------------------------------------------------------
// Listings of switches and timers

TIE_CMD(zod_traces_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("zod_traces", 0);
    TieHandle h(interp, objc, objv, "zod_traces", options, cd);
    return h.run(timer, [&] {
        if (!h.go())
            return h.rc();
        AppendArg out(interp);
        TraceFunction add = [&out](const char* name, int value) {
            Tcl_Obj* pair[2] = {tie_new_string(name), Tcl_NewIntObj(value)};
            out.append(Tcl_NewListObj(2, pair));
            return 0;
        };
        ZodTracer::for_all_flags(&add);
        return h.result(out.objList);
    });
}
TIE_COMMAND(Tie, zod_traces_cmd, "zod_traces")

TIE_CMD(zod_timers_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("zod_timers", 0);
    static int all_timers = ZodTracer::announce("ALL_TIMERS", &all_timers, __FILE__, __LINE__);
    TieHandle h(interp, objc, objv, "zod_timers", options, cd);
    return h.run(timer, [&] {
        if (!h.go())
            return h.rc();
        AppendArg out(interp);
        TimerFunc add = [&out](const char* name, ZodTimer* t) {
            if (t->numStarts <= 0 && all_timers == 0)
                return 0;
            Tcl_Obj* item[6] = {tie_new_string(t->is_running() ? "+" : "-"), Tcl_NewIntObj(t->numStarts),
                                Tcl_NewDoubleObj(t->get_sec()), Tcl_NewIntObj(t->createOrder),
                                Tcl_NewIntObj(t->callLevel), tie_new_string(name)};
            out.append(Tcl_NewListObj(6, item));
            return 0;
        };
        ZodTimer::for_all_timers(&add);
        return h.result(out.objList);
    });
}
TIE_COMMAND(Tie, zod_timers_cmd, "zod_timers")

TIE_CMD(zod_time_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Times evaluation of a script using zod timers", options);
    static int reset = 0;
    static FlagOption reset_opt(0, &reset, "-reset", options);
    static ZodTimer* timer = ZodTimer::get("zod_time", 0);
    TieHandle h(interp, objc, objv, "zod_time", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        h.opt("-reset", &reset_opt);
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        Tcl_Obj* script = h.arg("script", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        if (!h.go())
            return h.rc();
        ZodTimer* t = ZodTimer::get(name, 0);
        if (t == nullptr)
            throw ZodException("No timer of that name", "a timer name has at most %d bytes",
                               static_cast<int>(ZodTimer::MAX_NAME_LEN));
        int do_reset = reset;  // the script may run this command again
        Tcl_IncrRefCount(script);
        t->start();
        int code = Tcl_EvalObjEx(interp, script, 0);
        t->stop();
        Tcl_DecrRefCount(script);
        if (!do_reset)
            return h.result(Tcl_GetObjResult(interp));
        long micro = static_cast<long>(t->get_sec() * 1000000.0);
        t->reset();
        if (code == TCL_ERROR)
            return h.result(static_cast<Tcl_Obj*>(nullptr));
        return h.result(micro);
    });
}
TIE_COMMAND(Tie, zod_time_cmd, "zod_time")

// ---------------------------------------------------------------------------
// Timers

TIE_CMD(timer_clear_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodTimer_clear", 0);
    TieHandle h(interp, objc, objv, "ZodTimer::clear", options, cd);
    return h.run(timer, [&] {
        if (!h.go())
            return h.rc();
        return h.result(ZodTimer::clear());
    });
}
TIE_COMMAND(Tie, timer_clear_cmd, "ZodTimer::clear")

TIE_CMD(timer_get_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodTimer_get", 0);
    TieHandle h(interp, objc, objv, "ZodTimer::get", options, cd);
    return h.run(timer, [&] {
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(ZodTimer::get(name, 0));
    });
}
TIE_COMMAND(Tie, timer_get_cmd, "ZodTimer::get")

TIE_CMD(timer_calibrate_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodTimer_calibrate", 0);
    TieHandle h(interp, objc, objv, "ZodTimer::calibrate", options, cd);
    return h.run(timer, [&] {
        int iterations = h.arg("iterations", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(ZodTimer::calibrate(iterations));
    });
}
TIE_COMMAND(Tie, timer_calibrate_cmd, "ZodTimer::calibrate")

TIE_CMD(timer_time_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodTimer_time", 0);
    TieHandle h(interp, objc, objv, "ZodTimer::time", options, cd);
    return h.run(timer, [&] {
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        ZodTimer* t = ZodTimer::get(name, 0);
        if (t == nullptr)  // no such timer can exist: an error, not 0 seconds
            return h.result(static_cast<Tcl_Obj*>(nullptr));
        return h.result(t->get_sec());
    });
}
TIE_COMMAND(Tie, timer_time_cmd, "ZodTimer::time")

namespace {

enum TimerOp { TIMER_START, TIMER_STOP, TIMER_GET_SEC, TIMER_RESET };

// The commands of one timer handle without further arguments.
int timer_op(TimerOp op, const char* name, TieOptionSet options, ZodTimer* timer, ClientData cd,
             Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    TieHandle h(interp, objc, objv, name, options, cd);
    return h.run(timer, [&] {
        ZodTimer* t = h.arg<ZodTimer*>("obj");
        if (!h.go())
            return h.rc();
        switch (op) {
        case TIMER_START:
            return h.result(t->start());
        case TIMER_STOP:
            return h.result(t->stop());
        case TIMER_GET_SEC:
            return h.result(t->get_sec());
        case TIMER_RESET:
            break;
        }
        return h.result(t->reset());
    });
}

}  // namespace

TIE_CMD(timer_start_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodTimer_start", 0);
    return timer_op(TIMER_START, "ZodTimer::start", options, timer, cd, interp, objc, objv);
}
TIE_COMMAND(Tie, timer_start_cmd, "ZodTimer::start")

TIE_CMD(timer_stop_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodTimer_stop", 0);
    return timer_op(TIMER_STOP, "ZodTimer::stop", options, timer, cd, interp, objc, objv);
}
TIE_COMMAND(Tie, timer_stop_cmd, "ZodTimer::stop")

TIE_CMD(timer_get_sec_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodTimer_get_sec", 0);
    return timer_op(TIMER_GET_SEC, "ZodTimer::get_sec", options, timer, cd, interp, objc, objv);
}
TIE_COMMAND(Tie, timer_get_sec_cmd, "ZodTimer::get_sec")

TIE_CMD(timer_report_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodTimer_report", 0);
    TieHandle h(interp, objc, objv, "ZodTimer::report", options, cd);
    return h.run(timer, [&] {
        ZodTimer* t = h.arg<ZodTimer*>("obj");
        const char* name = h.arg("name", TieHandle::OPTIONAL_ARGUMENT, "timer");
        if (!h.go())
            return h.rc();
        char text[128];
        t->list_elem(name, text, sizeof text);
        return h.result(text);
    });
}
TIE_COMMAND(Tie, timer_report_cmd, "ZodTimer::report")

TIE_CMD(timer_reset_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodTimer_reset", 0);
    return timer_op(TIMER_RESET, "ZodTimer::reset", options, timer, cd, interp, objc, objv);
}
TIE_COMMAND(Tie, timer_reset_cmd, "ZodTimer::reset")

TIE_CMD(timer_measure_speed_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodTimer_measure_speed", 0);
    TieHandle h(interp, objc, objv, "ZodTimer::measure_speed", options, cd);
    return h.run(timer, [&] {
        if (!h.go())
            return h.rc();
        return h.result(ZodTimer::measure_speed());
    });
}
TIE_COMMAND(Tie, timer_measure_speed_cmd, "ZodTimer::measure_speed")

// ---------------------------------------------------------------------------
// Time analysis

TIE_CMD(time_analysis_set_restricted_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Switches time analysis restrictions on/off. (0 off, 1 on)", options);
    static ZodTimer* timer = ZodTimer::get("time_analysis_set_restricted", 0);
    TieHandle h(interp, objc, objv, "time_analysis_set_restricted", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        int restricted = h.arg("restricted", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        h.unset_return_check();  // answers the value given
        return h.result(time_analysis_set_restricted(restricted));
    });
}
TIE_COMMAND(Tie, time_analysis_set_restricted_cmd, "time_analysis_set_restricted")

namespace {

enum AnalysisOp { ANALYSIS_SWITCH, ANALYSIS_USE, ANALYSIS_RESET, ANALYSIS_MESSAGE, ANALYSIS_OPEN, ANALYSIS_CLOSE };

// The time-analysis commands: "-help", "-inproc" and the op's argument.
int analysis_op(AnalysisOp op, const char* name, TieOptionSet options, HelpOption* help, FlagOption* inproc_opt,
                const int* inproc, ZodTimer* timer, ClientData cd, Tcl_Interp* interp, int objc,
                Tcl_Obj* const objv[]) {
    TieHandle h(interp, objc, objv, name, options, cd);
    return h.run(timer, [&] {
        h.opt("-help", help);
        h.opt("-inproc", inproc_opt);
        int state = 0;
        const char* message = nullptr;
        if (op == ANALYSIS_SWITCH)
            state = h.arg("state", TieHandle::ARGUMENT, 0);
        else if (op == ANALYSIS_MESSAGE || op == ANALYSIS_OPEN)
            message = h.arg("message", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        switch (op) {
        case ANALYSIS_SWITCH:
            return h.result(time_analysis_switch(state, static_cast<unsigned char>(*inproc != 0)));
        case ANALYSIS_USE:
            h.unset_return_check();
            return h.result(use_time_analysis(*inproc));
        case ANALYSIS_RESET:
            return h.result(time_analysis_reset(*inproc));
        case ANALYSIS_MESSAGE:
            return h.result(time_analysis_message(message, 1, *inproc, 0, 0, 0));
        case ANALYSIS_OPEN:
            return h.result(time_analysis_open(message, 1, *inproc, 0));
        case ANALYSIS_CLOSE:
            break;
        }
        return h.result(time_analysis_close(*inproc, 1));
    });
}

}  // namespace

#define TIE_ANALYSIS_CMD(fn, op, name, help_text)                                                          \
    TIE_CMD(fn) {                                                                                          \
        static TieOptionSet options = tie_option_set();                                                    \
        static HelpOption help(help_text, options);                                                        \
        static int inproc = 0;                                                                             \
        static FlagOption inproc_opt(0, &inproc, "-inproc", options);                                      \
        static ZodTimer* timer = ZodTimer::get(name, 0);                                                   \
        return analysis_op(op, name, options, &help, &inproc_opt, &inproc, timer, cd, interp, objc, objv); \
    }                                                                                                      \
    TIE_COMMAND(Tie, fn, name)

TIE_ANALYSIS_CMD(time_analysis_switch_cmd, ANALYSIS_SWITCH, "time_analysis_switch",
                 "Switches the time analysis on/off. (0 off, 1 on)")
TIE_ANALYSIS_CMD(use_time_analysis_cmd, ANALYSIS_USE, "use_time_analysis", "Use time analysis.")
TIE_ANALYSIS_CMD(time_analysis_reset_cmd, ANALYSIS_RESET, "time_analysis_reset", "Resets the time analysis.")
TIE_ANALYSIS_CMD(time_analysis_message_cmd, ANALYSIS_MESSAGE, "time_analysis_message",
                 "Creates a simple message on the current level of time analysis")
TIE_ANALYSIS_CMD(time_analysis_open_cmd, ANALYSIS_OPEN, "time_analysis_open",
                 "Opens a new deeper level of time analysis\nHas to be closed by time_analysis_close.")
TIE_ANALYSIS_CMD(time_analysis_close_cmd, ANALYSIS_CLOSE, "time_analysis_close",
                 "Closes the current level of analysis returning to the level above")

TIE_CMD(get_time_analysis_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("fetches the complete time analysis as a tcl list and resets it", options);
    static int offset = 0;
    static TypeOption<int> offset_opt(0, &offset, "-offset", options);
    static int inproc = 0;
    static FlagOption inproc_opt(0, &inproc, "-inproc", options);
    static int with_aux = 0;
    static FlagOption with_aux_opt(0, &with_aux, "-with_auxilary", options);
    static ZodTimer* timer = ZodTimer::get("get_time_analysis", 0);
    TieHandle h(interp, objc, objv, "get_time_analysis", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        h.opt("-offset", &offset_opt);
        h.opt("-inproc", &inproc_opt);
        h.opt("-with_auxilary", &with_aux_opt);
        if (!h.go())
            return h.rc();
        ZodMemPoint* chain = time_analysis_fetch(inproc);
        return h.result(mem_point_to_list(interp, chain, offset, with_aux));
    });
}
TIE_COMMAND(Tie, get_time_analysis_cmd, "get_time_analysis")

// ---------------------------------------------------------------------------
// Reporters

namespace {

// "ZodReporter" and "ZodReporter::factory".
int make_reporter(const char* name, ZodTimer* timer, ClientData cd, Tcl_Interp* interp, int objc,
                  Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Creates new ZodReporter structure.", options);
    static int stamps = 0;
    static FlagOption stamps_opt(0, &stamps, "-add_time_stamps", options);
    static const char* handler = nullptr;
    static TypeOption<const char*> handler_opt(nullptr, &handler, "-handler", options);
    static const char* event_handler = nullptr;
    static TypeOption<const char*> event_opt(nullptr, &event_handler, "-event_handler", options);
    TieHandle h(interp, objc, objv, name, options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        h.opt("-add_time_stamps", &stamps_opt);
        h.opt("-handler", &handler_opt);
        h.opt("-event_handler", &event_opt);
        if (!h.go())
            return h.rc();
        auto* rep = new TieReporter(interp, handler, event_handler, stamps);
        try {
            std::lock_guard<std::mutex> guard(script_reporters_lock());
            script_reporters().insert(rep);
        } catch (...) {
            delete rep;
            throw;
        }
        return h.result(static_cast<ZodReporter*>(rep));
    });
}

}  // namespace

TIE_CMD(reporter_new_cmd) {
    static ZodTimer* timer = ZodTimer::get("ZodReporter_new", 0);
    return make_reporter("ZodReporter", timer, cd, interp, objc, objv);
}
TIE_COMMAND(Tie, reporter_new_cmd, "ZodReporter")

TIE_IDENT_COMMAND(Tie, ZodReporter)
TIE_DELETE_COMMAND_FN(Tie, ZodReporter, destroy_reporter)

TIE_CMD(reporter_factory_cmd) {
    static ZodTimer* timer = ZodTimer::get("ZodReporter_factory", 0);
    return make_reporter("ZodReporter::factory", timer, cd, interp, objc, objv);
}
TIE_COMMAND(Tie, reporter_factory_cmd, "ZodReporter::factory")

TIE_CMD(reporter_set_as_default_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodReporter_set_as_default", 0);
    TieHandle h(interp, objc, objv, "ZodReporter::set_as_default", options, cd);
    return h.run(timer, [&] {
        ZodReporter* rep = h.arg<ZodReporter*>("obj");
        if (!h.go())
            return h.rc();
        // Behind the capture of the running commands, if any (see TieCaptureScope).
        tie_set_script_default(rep);
        return h.result(0);
    });
}
TIE_COMMAND(Tie, reporter_set_as_default_cmd, "ZodReporter::set_as_default")

TIE_CMD(reporter_use_default_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodReporter_use_default", 0);
    TieHandle h(interp, objc, objv, "ZodReporter::use_default", options, cd);
    return h.run(timer, [&] {
        if (!h.go())
            return h.rc();
        return h.result(tie_script_default());
    });
}
TIE_COMMAND(Tie, reporter_use_default_cmd, "ZodReporter::use_default")

TIE_CMD(reporter_is_progress_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodReporter_is_progress", 0);
    TieHandle h(interp, objc, objv, "ZodReporter::is_progress", options, cd);
    return h.run(timer, [&] {
        if (!h.go())
            return h.rc();
        h.unset_return_check();  // the switch holds whatever number was set
        return h.result(ZodReporter::is_progress());
    });
}
TIE_COMMAND(Tie, reporter_is_progress_cmd, "ZodReporter::is_progress")

TIE_CMD(reporter_set_progress_cmd) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("ZodReporter_set_progress", 0);
    TieHandle h(interp, objc, objv, "ZodReporter::set_progress", options, cd);
    return h.run(timer, [&] {
        int enable = h.arg("enable", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        h.unset_return_check();  // answers the value given
        return h.result(ZodReporter::set_progress(enable));
    });
}
TIE_COMMAND(Tie, reporter_set_progress_cmd, "ZodReporter::set_progress")

// ---------------------------------------------------------------------------
// Allocator

namespace {

enum AllocOp { ALLOC_INIT, ALLOC_DEBUG };

int alloc_op(AllocOp op, const char* name, const char* arg_name, int def, TieOptionSet options, HelpOption* help,
             ZodTimer* timer, ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    TieHandle h(interp, objc, objv, name, options, cd);
    return h.run(timer, [&] {
        h.opt("-help", help);
        int value = h.arg(arg_name, TieHandle::OPTIONAL_ARGUMENT, def);
        if (!h.go())
            return h.rc();
        return h.result(op == ALLOC_INIT ? zod_alloc_init(value) : zod_alloc_debug(value));
    });
}

}  // namespace

TIE_CMD(zod_alloc_warning_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Set the limit for allocation warning. Call with zero to disable.", options);
    static ZodTimer* timer = ZodTimer::get("zod_alloc_warning", 0);
    TieHandle h(interp, objc, objv, "zod_alloc_warning", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        int limit = h.arg("limit", TieHandle::OPTIONAL_ARGUMENT, 2048);
        if (!h.go())
            return h.rc();
        h.unset_return_check();  // answers the limit given
        return h.result(static_cast<long>(zod_alloc_warning(limit)));
    });
}
TIE_COMMAND(Tie, zod_alloc_warning_cmd, "zod_alloc_warning")

TIE_CMD(zod_alloc_init_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Call with zero to disable.", options);
    static ZodTimer* timer = ZodTimer::get("zod_alloc_init", 0);
    return alloc_op(ALLOC_INIT, "zod_alloc_init", "max_size", 2048, options, &help, timer, cd, interp, objc, objv);
}
TIE_COMMAND(Tie, zod_alloc_init_cmd, "zod_alloc_init")

TIE_CMD(zod_alloc_debug_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Add special alloc buckets for debug structures.", options);
    static ZodTimer* timer = ZodTimer::get("zod_alloc_debug", 0);
    return alloc_op(ALLOC_DEBUG, "zod_alloc_debug", "max_debug", 256, options, &help, timer, cd, interp, objc,
                    objv);
}
TIE_COMMAND(Tie, zod_alloc_debug_cmd, "zod_alloc_debug")

TIE_CMD(zod_alloc_clean_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Throw away unused chunks.", options);
    static ZodTimer* timer = ZodTimer::get("zod_alloc_clean", 0);
    TieHandle h(interp, objc, objv, "zod_alloc_clean", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
        return h.result(zod_alloc_clean());
    });
}
TIE_COMMAND(Tie, zod_alloc_clean_cmd, "zod_alloc_clean")

TIE_CMD(zod_alloc_show_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Show some stats of internal memory management.", options);
    static const char* report = nullptr;
    static TypeOption<const char*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("zod_alloc_show", 0);
    TieHandle h(interp, objc, objv, "zod_alloc_show", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        h.opt("-report", &report_opt);
        if (!h.go())
            return h.rc();
        TieReporter rep(interp, report, report, 0);
        return h.result(zod_alloc_show(&rep));
    });
}
TIE_COMMAND(Tie, zod_alloc_show_cmd, "zod_alloc_show")

// ---------------------------------------------------------------------------
// Registry views

TIE_CMD(tie_structures_show_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Show the instances of tie structures currently known to tie", options);
    static const char* report = nullptr;
    static TypeOption<const char*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("tie_structures_show", 0);
    TieHandle h(interp, objc, objv, "tie_structures_show", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        h.opt("-report", &report_opt);
        if (!h.go())
            return h.rc();
        TieReporter rep(interp, report, report, 0);
        return h.result(tie_structures_show_lines(&rep));
    });
}
TIE_COMMAND(Tie, tie_structures_show_cmd, "tie_structures_show")

TIE_CMD(tie_structures_count_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Counts instances of active tie structures by type.", options);
    static ZodTimer* timer = ZodTimer::get("tie_structures_count", 0);
    TieHandle h(interp, objc, objv, "tie_structures_count", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
        return h.result(tie_structures_count_list());
    });
}
TIE_COMMAND(Tie, tie_structures_count_cmd, "tie_structures_count")

// ---------------------------------------------------------------------------
// Encoding and build mode

TIE_CMD(tie_encoding_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Obsolete function: encoding is always utf-8", options);
    static int final_flag = 1;
    static FlagOption final_opt(0, &final_flag, "-final", options);
    static ZodTimer* timer = ZodTimer::get("tie_encoding", 0);
    TieHandle h(interp, objc, objv, "tie_encoding", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        h.opt("-final", &final_opt);
        h.arg("dummy", TieHandle::OPTIONAL_ARGUMENT, "");
        if (!h.go())
            return h.rc();
        return h.result(0);
    });
}
TIE_COMMAND(Tie, tie_encoding_cmd, "tie_encoding")

TIE_CMD(tie_get_encoding_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Obsolete function: encoding is always utf-8", options);
    static ZodTimer* timer = ZodTimer::get("tie_get_encoding", 0);
    TieHandle h(interp, objc, objv, "tie_get_encoding", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
        return h.result(tie_get_encoding());
    });
}
TIE_COMMAND(Tie, tie_get_encoding_cmd, "tie_get_encoding")

TIE_CMD(zd_is_debug_cmd) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns true (1) if Zandrel is compiled in debug mode", options);
    static ZodTimer* timer = ZodTimer::get("zd_is_debug", 0);
    TieHandle h(interp, objc, objv, "zd_is_debug", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
#ifdef NDEBUG
        return h.result(0);
#else
        return h.result(1);
#endif
    });
}
TIE_COMMAND(Tie, zd_is_debug_cmd, "zd_is_debug")
