// The reporter of the Tcl face: hands every message of the library to a Tcl
// procedure, evaluated at global level in the interpreter it is bound to.
//
// A report procedure is called with one argument, the text; an event
// procedure with two, the text and the event code ("iQELT_0000",
// "wQELT_0000"). Words are passed as a word list (Tcl_EvalObjv), never pasted
// into a script, so a text reaches the procedure verbatim whatever it holds.
//
// Threads: the interpreter is reached only from its own thread (the thread
// that made the reporter). Worker threads, and the threads of other
// interpreters, never evaluate: their messages wait in one process-wide
// queue, guarded by its lock, and are delivered in their order by the next
// message that reaches Tcl on the interpreter's thread, before it.
//
// Ownership: a TieReporter owns the copies of its procedure names; it holds
// its interpreter without a reference. When the interpreter is deleted first,
// the reporter (and every message queued for that interpreter) drops what it
// would have delivered. A reporter that is the process default when it is
// destroyed clears the default, and waits for the messages other threads
// are delivering through it as the default (see tie_forget_script_default);
// a delivery on its own thread pins it, so "~ZodReporter" refuses it then.
#ifndef SUPPORT_TIE_TIE_REPORTER_H
#define SUPPORT_TIE_TIE_REPORTER_H

#include <memory>
#include <string>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"

struct Tcl_Interp;
struct Tcl_ThreadId_;

class TieReporter : public ZodReporter {
public:
    // Copies of both names (a null name stays null: report lines are then
    // evaluated with an empty command word, which Tcl refuses).
    TieReporter(Tcl_Interp* interp, const char* handler, const char* event_handler, int add_time_stamp);
    // Both procedures are "puts"; no time stamps.
    explicit TieReporter(Tcl_Interp* interp);
    ~TieReporter() override;
    TieReporter(const TieReporter&) = delete;
    TieReporter& operator=(const TieReporter&) = delete;

    // Deliver (or queue, on a worker thread); 0. A failing procedure throws
    // ZodException with the interpreter's result as its text.
    int report_func(const char* text) override;
    // Without an event procedure: report_func(text), the code dropped.
    int event_func(const char* text, const char* evcode) override;

    Tcl_Interp* interp() const { return tclInterp; }

private:
    static void interp_deleted(void* client_data, Tcl_Interp* interp);
    int deliver(const char* handler, const char* text, const char* evcode);

    ZodAttach memAt;          // owns the name copies
    Tcl_Interp* tclInterp;    // not owned; null once the interpreter is gone
    Tcl_ThreadId_* tclThread; // the interpreter's thread
    const char* reportHandler;
    const char* eventHandler;
};

// Evaluates {handler text} at global level; throws ZodException on any
// completion code but TCL_OK. The interpreter's result is left as before.
void tcl_log(Tcl_Interp* interp, const char* handler, const char* string);
// Evaluates {handler text evcode} at global level; as tcl_log.
void tcl_log_event(Tcl_Interp* interp, const char* handler, const char* string, const char* evcode);

// The number of messages waiting for delivery (for tests and diagnostics).
int tie_log_queue_size();

// While a command runs, the failure lines that the kernel reports through
// the process default reporter (zod_error's "...: ERROR in ..." lines) on
// the command's thread are kept for the command instead of being printed:
// a failing command adds them to its error information, a succeeding one
// passes them on to the default reporter as before. Other lines go on to the
// default reporter at once. Scopes nest (the innermost command keeps the
// lines); any number of threads may hold scopes.
class TieCaptureScope {
public:
    explicit TieCaptureScope(std::string* lines);
    ~TieCaptureScope();
    TieCaptureScope(const TieCaptureScope&) = delete;
    TieCaptureScope& operator=(const TieCaptureScope&) = delete;
    // Passes the kept lines on to the default reporter.
    static void pass_on(const std::string& lines);

private:
    std::string* outer;
};

// The default reporter as scripts see it: while scopes are open the process
// default is the capturing reporter, and the script's default stands behind
// it. Setting a default (null: clearing it) replaces the one behind.
ZodReporter* tie_script_default();
void tie_set_script_default(ZodReporter* rep);
// For a reporter that goes: clears the script's default when it is `rep`,
// then waits until the deliveries through it that other threads started as
// the default (through the capture of their running commands) returned.
// Requires: no procedure that `rep` is delivering to waits for this thread.
void tie_forget_script_default(const ZodReporter* rep);

// The reporter of one command call: a TieReporter on the command's
// `-report` procedure, or `fallback` when the command got none (a reporter
// without procedure could only fail).
class TieReportTo {
public:
    TieReportTo(Tcl_Interp* interp, const char* procedure, ZodReporter* fallback) : fallback_(fallback) {
        if (procedure)
            tie_.reset(new TieReporter(interp, procedure, procedure, 0));
    }
    ZodReporter* get() const { return tie_ ? tie_.get() : fallback_; }

private:
    std::unique_ptr<TieReporter> tie_;
    ZodReporter* fallback_;
};

#endif  // SUPPORT_TIE_TIE_REPORTER_H
