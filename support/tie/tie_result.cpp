// Command results and failures: kernel answers become Tcl results, failure
// values and exceptions become Tcl errors with an error code list
// {TIE <command> ...}.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_string.h"
#include "support/tie/tie.h"

namespace {

const int MESSAGE_SIZE = 1000;
const int EXCEPTION_SIZE = 2048;

// A failed answer says why: the result becomes "<command>: " and the reasons
// the kernel gave during the call (see ZodReasonScope, opened by run_body),
// or, when it gave none, the failure's own line "Error in tied function
// ...", so no script sees a bare number or an empty text as its error
// message. The error code keeps the failure value for scripts that test it.
// Behind reasons, `line` is appended to the error information, which Tcl
// starts from the message.
void fail_with(Tcl_Interp* interp, const char* name, const char* line) {
    std::string reasons = ZodReasonScope::reasons();
    bool plain = reasons.empty();
    std::string text = plain ? std::string(line[0] == ':' ? line + 2 : line) : std::string(name) + ": " + reasons;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
    if (!plain)
        Tcl_AddErrorInfo(interp, line[0] == ':' ? line : ("\n" + std::string(line)).c_str());
}

}  // namespace

void TieHandle::set_error_code(Tcl_Obj* third, Tcl_Obj* fourth) {
    Tcl_Obj* items[4] = {Tcl_NewStringObj("TIE", -1), Tcl_NewStringObj(functionName, -1), third, fourth};
    int n = 2 + (third != nullptr) + (third != nullptr && fourth != nullptr);
    Tcl_SetObjErrorCode(tclInterp, Tcl_NewListObj(n, items));
}

int TieHandle::fail(const char* code, const char* format, ...) {
    char text[MESSAGE_SIZE];
    int n = snprintf(text, sizeof text, "%s: ", functionName);
    if (n < 0 || n >= MESSAGE_SIZE)
        n = 0;
    va_list ap;
    va_start(ap, format);
    vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, ap);
    va_end(ap);
    Tcl_SetObjResult(tclInterp, Tcl_NewStringObj(text, -1));
    set_error_code(Tcl_NewStringObj(code, -1));
    returnCode = TCL_ERROR;
    return TCL_ERROR;
}

int TieHandle::result(int value) {
    Tcl_SetObjResult(tclInterp, Tcl_NewIntObj(value));
    if (value >= 0 || !checkReturn)
        return TCL_OK;
    char text[MESSAGE_SIZE];
    snprintf(text, sizeof text, ": Error in tied function '%s', code %d returned\n", functionName, value);
    fail_with(tclInterp, functionName, text);
    set_error_code(Tcl_NewIntObj(value));
    return TCL_ERROR;
}

int TieHandle::result(long value) {
    Tcl_SetObjResult(tclInterp, Tcl_NewWideIntObj(value));
    if (value >= 0 || !checkReturn)
        return TCL_OK;
    char text[MESSAGE_SIZE];
    snprintf(text, sizeof text, ": Error in tied function '%s', code %ld returned\n", functionName, value);
    fail_with(tclInterp, functionName, text);
    set_error_code(Tcl_NewWideIntObj(value));
    return TCL_ERROR;
}

int TieHandle::result(unsigned int value) {
    Tcl_SetObjResult(tclInterp, Tcl_NewLongObj(static_cast<long>(value)));
    if (value != 4294967295u || !checkReturn)
        return TCL_OK;
    char text[MESSAGE_SIZE];
    snprintf(text, sizeof text, ": Error in tied function '%s', invalid LARGE_MAX returned\n", functionName);
    fail_with(tclInterp, functionName, text);
    set_error_code(Tcl_NewLongObj(static_cast<long>(value)));
    return TCL_ERROR;
}

int TieHandle::result(double value) {
    Tcl_SetObjResult(tclInterp, Tcl_NewDoubleObj(value));
    return TCL_OK;
}

int TieHandle::result(const char* value) {
    if (value || !checkReturn) {
        Tcl_SetObjResult(tclInterp, Tcl_NewStringObj(value ? value : "", -1));
        return TCL_OK;
    }
    char text[MESSAGE_SIZE];
    snprintf(text, sizeof text, ": Error in tied function '%s', no string returned\n", functionName);
    fail_with(tclInterp, functionName, text);
    set_error_code(Tcl_NewStringObj("NO_STRING", -1));
    returnCode = TCL_ERROR;
    return TCL_ERROR;
}

int TieHandle::result(unsigned char* value) {
    if (value || !checkReturn) {
        Tcl_SetObjResult(tclInterp, Tcl_NewStringObj(value ? reinterpret_cast<const char*>(value) : "", -1));
        return TCL_OK;
    }
    char text[MESSAGE_SIZE];
    snprintf(text, sizeof text, ": Error in tied function '%s', no byte returned\n", functionName);
    fail_with(tclInterp, functionName, text);
    set_error_code(Tcl_NewStringObj("NO_BYTES", -1));
    returnCode = TCL_ERROR;
    return TCL_ERROR;
}

int TieHandle::result(Tcl_Obj* value) {
    // A null object is a failure whatever checkReturn says.
    if (value) {
        Tcl_SetObjResult(tclInterp, value);
        return TCL_OK;
    }
    char text[MESSAGE_SIZE];
    snprintf(text, sizeof text, ": Error in tied function '%s', no object returned\n", functionName);
    fail_with(tclInterp, functionName, text);
    set_error_code(Tcl_NewStringObj("NO_OBJECT", -1));
    returnCode = TCL_ERROR;
    return TCL_ERROR;
}

int TieHandle::_result(const char* type, void* object, const void* owner) {
    if (object || !checkReturn) {
        if (object)  // a null handle (return checks off) names nothing to record
            tie_declare(type, object, owner);
        Tcl_SetObjResult(tclInterp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(reinterpret_cast<intptr_t>(object))));
        return TCL_OK;
    }
    char text[MESSAGE_SIZE];
    snprintf(text, sizeof text, "Error in tied function '%s', no object of type %s returned\n", functionName, type);
    fail_with(tclInterp, functionName, text);
    set_error_code(Tcl_NewStringObj(type, -1), Tcl_NewStringObj("NO_OBJECT", -1));
    returnCode = TCL_ERROR;
    return TCL_ERROR;
}

namespace {

// Shows the command as a frame of the Tcl stack in the error information.
void add_frame(Tcl_Interp* interp, const char* name) {
    Tcl_AddErrorInfo(interp, "\n    invoked from within\n\"");
    Tcl_AddErrorInfo(interp, name);
    Tcl_AddErrorInfo(interp, "\"\n    (TIE_FRAME C++Function)");
}

}  // namespace

int TieHandle::exception(const ZodException& e) {
    add_frame(tclInterp, functionName);
    ZodString printed;
    e.print(&printed);
    char text[EXCEPTION_SIZE];
    snprintf(text, sizeof text, "Internal Exception in tied function '%s', %s\n", functionName, printed.clean());
    Tcl_SetResult(tclInterp, text, TCL_VOLATILE);
    const char* cond = e.get_cond();
    set_error_code(cond ? Tcl_NewStringObj(cond, -1) : nullptr);
    returnCode = TCL_ERROR;
    return 0;
}

int TieHandle::standard_failure(const char* kind, const std::exception* e) {
    add_frame(tclInterp, functionName);
    const char* what = e ? e->what() : "System error";
    char text[EXCEPTION_SIZE];
    snprintf(text, sizeof text, "%s Exception in tied function '%s', %s\n", kind, functionName,
             what ? what : "No condition");
    Tcl_SetResult(tclInterp, text, TCL_VOLATILE);
    set_error_code(what ? Tcl_NewStringObj(what, -1) : nullptr);
    returnCode = TCL_ERROR;
    return 0;
}

int TieHandle::std_exception(const std::exception* e) { return standard_failure("Standard", e); }

int TieHandle::ba_exception(const std::bad_alloc* e) { return standard_failure("Bad Alloc", e); }
