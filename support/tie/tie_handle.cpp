// The command handle: reading the words of a call, dash options, and the
// usage and synopsis texts that the same declarations print.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_reporter.h"

namespace {

const int LINE_SIZE = 1024;
const int CHECK_SIZE = 2048;
const int PRINT_SIZE = 10240;

int cmp_names(const char* a, const char* b) { return strcmp(a, b); }

}  // namespace

// ---------------------------------------------------------------------------
// Options

namespace {

// An option set with the lock that its handler's calls hold: the option
// variables are statics of the handler, so calls from two threads take
// turns, while a call nested on the same thread (from a reporter procedure)
// goes ahead and keeps the outer call's values (see save_options).
struct TieOptionTree : AVLTree<const char*, TieOption*> {
    std::recursive_mutex callLock;
    TieOptionTree() : AVLTree<const char*, TieOption*>(cmp_names, nullptr) {}
};

std::recursive_mutex& call_lock(TieOptionSet set) { return static_cast<TieOptionTree*>(set)->callLock; }

}  // namespace

TieOptionSet tie_option_set() { return new TieOptionTree; }

TieOption::TieOption(const char* name, TieOptionSet set) {
    if (set)
        (*set)[name] = this;
}

FlagOption::FlagOption(int bit, int* res, const char* name, TieOptionSet set)
    : TieOption(name, set), defVal(bit), resPtr(res) {
    valuePtr = res;
    valueSize = sizeof(int);
}

int FlagOption::eval(const char*, TieHandle*) {
    *resPtr = 1 << defVal;
    return 0;
}

int FlagOption::help(const char* name, TieHandle* h) {
    if (h->in_arg_mode())
        h->append_line("{Flag %s} ", name);
    else
        h->append_line("Flag     %2d : %s\n", defVal, name);
    return 0;
}

int FlagOption::reset() {
    *resPtr = 0;
    return 0;
}

HelpOption::HelpOption(const char* text, TieOptionSet set) : TieOption("-help", set), helpText(text) {}

int HelpOption::eval(const char*, TieHandle* h) {
    const char* text = helpText ? helpText : "";
    size_t len = strlen(text);
    Tcl_AppendResult(h->tclInterp, text, nullptr);
    if (len > 0 && text[len - 1] != '\n')
        Tcl_AppendResult(h->tclInterp, "\n", nullptr);
    if (h->curArg > 0)
        --h->curArg;
    h->put_in_usage_mode();
    return -1;
}

int HelpOption::help(const char*, TieHandle* h) {
    if (h->in_arg_mode()) {
        h->append_line("{Flag -help} ");
    } else {
        h->append_line("Option      : -help\n");
        Tcl_AppendResult(h->tclInterp, helpText ? helpText : "", "\n", nullptr);
    }
    return 0;
}

int HelpOption::reset() { return 0; }

// ---------------------------------------------------------------------------
// The handle

TieHandle::TieHandle(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name, TieOptionSet set,
                     ClientData data)
    : tclInterp(interp),
      objArray(objv),
      objCount(objc),
      runMode(CALL_MODE),
      returnCode(TCL_OK),
      checkReturn(1),
      curArg(1),
      functionName(name),
      optionSet(set),
      errorMsg("Unknown Error"),
      errorItem(""),
      callSet(set) {
    if (set) {
        call_lock(set).lock();
        try {
            save_options();
        } catch (...) {
            call_lock(set).unlock();
            throw;
        }
        set->for_each([](const char*, TieOption* o) {
            ++o->activeCalls;
            return o->reset();
        });
    }
    if (data == TIE_HELP_DATA) {
        runMode = ARG_MODE;
        if (objc >= 2 && strcmp(Tcl_GetString(objv[1]), "??") == 0)
            runMode = USAGE_MODE;
    }
}

void TieHandle::release_pins() {
    for (int i = 0; i < numPinned; ++i)
        tie_unpin(pinned[i]);
    numPinned = 0;
}

TieHandle::~TieHandle() {
    release_pins();
    if (callSet) {
        callSet->for_each([](const char*, TieOption* o) {
            --o->activeCalls;
            return 0;
        });
        restore_options();
        call_lock(callSet).unlock();
    }
}

struct TieHandle::SavedValue {
    TieOption* option;
    void* bytes;
};

void TieHandle::save_options() {
    // Only a nested call has values to keep: the outer call of this thread
    // still reads its option variables after the inner one returns.
    int nested = 0;
    callSet->for_each([&nested](const char*, TieOption* o) {
        if (o->activeCalls > 0 && o->valueSize > 0)
            ++nested;
        return 0;
    });
    if (nested == 0)
        return;
    savedValues = static_cast<SavedValue*>(alloc(sizeof(SavedValue) * static_cast<size_t>(nested)));
    callSet->for_each([this](const char*, TieOption* o) {
        if (o->activeCalls > 0 && o->valueSize > 0) {
            void* bytes = alloc(o->valueSize);
            memcpy(bytes, o->valuePtr, o->valueSize);
            savedValues[numSaved++] = SavedValue{o, bytes};
        }
        return 0;
    });
}

void TieHandle::restore_options() {
    for (int i = 0; i < numSaved; ++i)
        memcpy(savedValues[i].option->valuePtr, savedValues[i].bytes, savedValues[i].option->valueSize);
}

void TieHandle::keep_pin(const void* object) {
    if (numPinned == MAX_PINS) {
        tie_unpin(object);
        return;
    }
    pinned[numPinned++] = object;
}

bool TieHandle::used_elsewhere(const void* object) const { return tie_in_use_except(object, pinned, numPinned); }

bool TieHandle::erase_unused(const void* object) {
    if (!tie_erase_unused(object, pinned, numPinned))
        return false;
    // The call's other objects stay pinned: it may still work on them.
    int kept = 0;
    for (int i = 0; i < numPinned; ++i) {
        if (pinned[i] == object)
            tie_unpin(object);
        else
            pinned[kept++] = pinned[i];
    }
    numPinned = kept;
    return true;
}

int TieHandle::run_body(ZodTimer* timer, int (*call)(void*), void* body) {
    bool timed = timer && timer->traceValue;
    if (timed)
        timer->start();
    int rc = TCL_ERROR;
    // The kernel's failure lines of this call: into the error, not onto
    // standard output.
    std::string kernel_lines;
    std::optional<TieCaptureScope> capture;
    // The reasons the kernel gives on this thread, for the message of a
    // failed answer (see tie_result.cpp).
    std::optional<ZodReasonScope> reasons;
    if (runMode == CALL_MODE) {
        capture.emplace(&kernel_lines);
        reasons.emplace();
    }
    try {
        do {
            againPending = false;
            rc = call(body);
        } while (againPending);
    } catch (const ZodException& e) {
        exception(e);
        rc = TCL_ERROR;
    } catch (const std::bad_alloc& e) {
        ba_exception(&e);
        rc = TCL_ERROR;
    } catch (const std::bad_alloc* e) {
        ba_exception(e);
        rc = TCL_ERROR;
    } catch (const std::exception& e) {
        std_exception(&e);
        rc = TCL_ERROR;
    } catch (const std::exception* e) {
        std_exception(e);
        rc = TCL_ERROR;
    } catch (...) {
        exception(ZodException(nullptr));
        rc = TCL_ERROR;
    }
    reasons.reset();
    capture.reset();
    if (!kernel_lines.empty()) {
        if (rc == TCL_OK)
            TieCaptureScope::pass_on(kernel_lines);
        else if (!strstr(Tcl_GetStringResult(tclInterp), kernel_lines.substr(0, kernel_lines.find('\n')).c_str()))
            Tcl_AddErrorInfo(tclInterp, ("\n    reported by the library:\n" + kernel_lines).c_str());
    }
    if (timed)
        timer->stop();
    return rc;
}

bool TieHandle::go() {
    if (runMode != CALL_MODE)
        return false;
    if (check() < 0) {
        againPending = true;
        return false;
    }
    return true;
}

void TieHandle::append_line(const char* format, ...) {
    char line[LINE_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    Tcl_AppendResult(tclInterp, line, nullptr);
}

int TieHandle::print(const char* format, ...) {
    char text[PRINT_SIZE];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    if (n > PRINT_SIZE - 1) {
        memcpy(text + PRINT_SIZE - 4, "...", 4);
        n = PRINT_SIZE;
    }
    Tcl_AppendResult(tclInterp, text, nullptr);
    return n;
}

int TieHandle::error_cond(const char* item, const char* message) {
    returnCode = TCL_ERROR;
    errorMsg = message;
    errorItem = item;
    return 0;
}

int TieHandle::eval() {
    if (runMode != CALL_MODE || optionSet == nullptr || optionSet->empty() || evalRunning)
        return 0;
    // Reading an option's value calls eval again; that inner call leaves the
    // work to this loop, so a long run of option words costs no stack.
    evalRunning = true;
    while (runMode == CALL_MODE && curArg < objCount) {
        const char* word = Tcl_GetString(objArray[curArg]);
        TieOption* option = (*optionSet)(word);
        if (option == nullptr)
            break;
        ++curArg;
        if (option->eval(word, this) < 0)
            break;
    }
    evalRunning = false;
    return 0;
}

int TieHandle::opt(const char* name, TieOption* option) {
    if (runMode == CALL_MODE)
        eval();
    else if (option)
        option->help(name, this);
    return 0;
}

int TieHandle::stop() {
    if (runMode == CALL_MODE) {
        eval();
        optionSet = nullptr;
    } else if (runMode == USAGE_MODE) {
        append_line("No Options after this point\n");
    }
    return 0;
}

int TieHandle::temp() {
    if (curArg > 0)
        --curArg;
    runMode = USAGE_MODE;
    append_line("Template type %s call as %s has the following arguments:\n", functionName,
                objCount > 0 ? Tcl_GetString(objArray[0]) : "");
    return 0;
}

int TieHandle::sugar(const char* keyword) {
    if (strlen(keyword) > 100) {
        error_cond(keyword, "unreasonable long sugar string");
        return -1;
    }
    if (runMode == USAGE_MODE) {
        append_line("Sugar       :  %s\n", keyword);
        ++curArg;
        return 0;
    }
    if (runMode == ARG_MODE) {
        append_line("%s ", keyword);
        ++curArg;
        return 0;
    }
    if (returnCode)
        return 0;
    if (curArg >= objCount) {
        error_cond(keyword, "Missing Sugar");
        return -1;
    }
    if (strcmp(Tcl_GetString(objArray[curArg]), keyword) != 0) {
        error_cond(keyword, "Wrong Sugar");
        return -1;
    }
    ++curArg;
    eval();
    return 0;
}

int TieHandle::check() {
    char text[CHECK_SIZE];
    if (returnCode) {
        if (curArg == objCount)
            snprintf(text, CHECK_SIZE - 1, "Too few arguments (%d) for %s!\n%s %s\nUsage:\n", curArg - 1,
                     functionName, errorMsg, errorItem);
        else
            snprintf(text, CHECK_SIZE - 1, "Error in %d. Argument of %s\n%s %s\nUsage:\n", curArg, functionName,
                     errorMsg, errorItem);
    } else {
        eval();
        if (curArg == objCount)
            return 0;
        returnCode = TCL_ERROR;
        if (const char* unknown = unknown_option())
            snprintf(text, CHECK_SIZE, "Unknown option '%s' for %s\nUsage:\n", unknown, functionName);
        else
            snprintf(text, CHECK_SIZE,
                     "Too many arguments for %s: last %d arguments cannot be assigned\nUsage:\n", functionName,
                     objCount - curArg);
    }
    Tcl_SetResult(tclInterp, text, TCL_VOLATILE);
    if (badHandleType)
        set_error_code(Tcl_NewStringObj("BAD_HANDLE", -1), Tcl_NewStringObj(badHandleType, -1));
    runMode = USAGE_MODE;
    curArg = 1;
    return -1;
}

const char* TieHandle::unknown_option() const {
    // Words left over: a dash word that is no option of the command (and no
    // number) was most likely meant as one, wherever it stood.
    if (optionSet == nullptr || optionSet->empty())
        return nullptr;
    for (int i = 1; i < objCount; ++i) {
        const char* word = Tcl_GetString(objArray[i]);
        double number = 0;
        if (word[0] != '-' || word[1] == '\0' || (*optionSet)(word) != nullptr ||
            Tcl_GetDoubleFromObj(nullptr, objArray[i], &number) == TCL_OK)
            continue;
        return word;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Arguments

template <class T, class Get>
T TieHandle::number_arg(const char* name, int kind, T def, const char* what, T failed, T missing, Get get) {
    // what: the kind's word in usage lines ("integer"), its synopsis tag
    // ("Integer") and its missing-word message, separated by '|'.
    const char* tag = strchr(what, '|') + 1;
    const char* miss = strchr(tag, '|') + 1;
    int what_len = static_cast<int>(tag - what - 1);
    int tag_len = static_cast<int>(miss - tag - 1);
    char dflt[64] = "";
    if (runMode != CALL_MODE) {  // only usage lines and synopses show it
        if constexpr (std::is_same_v<T, double>)
            snprintf(dflt, sizeof dflt, "%5.2f", def);
        else if constexpr (std::is_same_v<T, long>)
            snprintf(dflt, sizeof dflt, "%ld", def);
        else
            snprintf(dflt, sizeof dflt, "%d", def);
    }
    if (runMode == USAGE_MODE) {
        if (kind == ARGUMENT)
            append_line("Argument %2d :  %.*s %s\n", curArg++, what_len, what, name);
        else if (kind == OPTIONAL_ARGUMENT)
            append_line("Optional %2d :  %.*s %s, default=%s\n", curArg++, what_len, what, name, dflt);
        else
            append_line("Option      :  %.*s %s, default=%s\n", what_len, what, name, dflt);
        return def;
    }
    if (runMode == ARG_MODE) {
        if (kind == ARGUMENT)
            append_line("{%.*s %s} ", tag_len, tag, name);
        else if constexpr (std::is_same_v<T, double>)
            append_line("{%.*s %s %s } ", tag_len, tag, name, dflt);
        else
            append_line("{%.*s %s %s} ", tag_len, tag, name, dflt);
        ++curArg;
        return def;
    }
    if (returnCode)
        return failed;
    if (curArg >= objCount) {
        if (kind == ARGUMENT) {
            error_cond(name, miss);
            return missing;
        }
        // An option named last without its value would be ignored silently.
        if (kind == OPTION)
            error_cond(name, "Missing value for option");
        return def;
    }
    T value{};
    // Only a required word leaves Tcl's message: an optional one that does
    // not convert is simply left to the next declaration.
    if (get(kind == ARGUMENT ? tclInterp : nullptr, objArray[curArg], &value) != TCL_OK) {
        if (kind == ARGUMENT) {
            returnCode = TCL_ERROR;
            return missing;
        }
        if (kind == OPTION) {
            // The word stands where the option's value belongs: refused, so
            // that it is not taken for a positional word instead.
            char message[LINE_SIZE];
            snprintf(message, sizeof message, "Bad value '%.900s' (not %s %.*s) for option",
                     Tcl_GetString(objArray[curArg]), std::is_same_v<T, int> ? "an" : "a", what_len, what);
            error_cond(name, attach(message));
            return def;
        }
        returnCode = TCL_OK;
        return def;
    }
    ++curArg;
    eval();
    return value;
}

int TieHandle::arg(const char* name, int kind, int def) {
    return number_arg<int>(name, kind, def, "integer|Integer|Missing int for", -1, -1,
                           [](Tcl_Interp* i, Tcl_Obj* o, int* v) { return Tcl_GetIntFromObj(i, o, v); });
}

long TieHandle::arg(const char* name, int kind, long def) {
    return number_arg<long>(name, kind, def, "huge|Huge|Missing huge for", -1, -1,
                            [](Tcl_Interp* i, Tcl_Obj* o, long* v) {
                                Tcl_WideInt w = 0;
                                int rc = Tcl_GetWideIntFromObj(i, o, &w);
                                *v = static_cast<long>(w);
                                return rc;
                            });
}

double TieHandle::arg(const char* name, int kind, double def) {
    return number_arg<double>(name, kind, def, "double|Double|Missing double for", -1.0, 0.0,
                              [](Tcl_Interp* i, Tcl_Obj* o, double* v) { return Tcl_GetDoubleFromObj(i, o, v); });
}

void TieHandle::string_default(char* out, const char* def) {
    if (def)
        snprintf(out, LINE_SIZE, "\"%s\"", def);
    else
        snprintf(out, LINE_SIZE, "NULL");
}

// Strings, bytes and Tcl objects: the word never fails to convert.
template <class T>
T TieHandle::string_arg(const char* name, int kind, T def, const char* missing, const char* tag) {
    // tag: usage word and synopsis tag separated by '|'.
    const char* syn = strchr(tag, '|') + 1;
    int tag_len = static_cast<int>(syn - tag - 1);
    constexpr bool is_obj = std::is_same_v<T, Tcl_Obj*>;
    constexpr bool is_array = std::is_same_v<T, const char**>;
    if (runMode == USAGE_MODE || runMode == ARG_MODE) {
        char dflt[LINE_SIZE];
        if constexpr (is_obj)
            snprintf(dflt, sizeof dflt, "%s", def ? Tcl_GetString(def) : "NULL");
        else if constexpr (is_array)
            snprintf(dflt, sizeof dflt, "NULL");
        else
            string_default(dflt, reinterpret_cast<const char*>(def));
        if (runMode == USAGE_MODE) {
            if (kind == ARGUMENT)
                append_line("Argument %2d :  %.*s %s\n", curArg++, tag_len, tag, name);
            else if (is_obj || is_array)
                kind == OPTIONAL_ARGUMENT ? append_line("Optional %2d :  %.*s %s\n", curArg++, tag_len, tag, name)
                                          : append_line("Option      :  %s %s\n", is_obj ? "Tcl Object" : "StringArray", name);
            else if (kind == OPTIONAL_ARGUMENT)
                append_line("Optional %2d :  %.*s %s, default=%s\n", curArg++, tag_len, tag, name, dflt);
            else
                append_line("Option      :  %.*s %s, default=%s\n", tag_len, tag, name, dflt);
        } else {
            if (kind == ARGUMENT)
                append_line("{%s %s} ", syn, name);
            else
                append_line("{%s %s %s} ", syn, name, dflt);
            ++curArg;
        }
        return def;
    }
    if (returnCode)
        return def;
    if (curArg >= objCount) {
        if (kind == ARGUMENT) {
            error_cond(name, missing);
            return nullptr;
        }
        if (kind == OPTION)
            error_cond(name, "Missing value for option");
        return def;
    }
    Tcl_Obj* word = objArray[curArg];
    T value;
    if constexpr (is_obj) {
        value = word;
    } else if constexpr (is_array) {
        const char** strings = nullptr;
        strings_from_list(word, &strings);
        value = strings;
    } else {
        value = reinterpret_cast<T>(Tcl_GetString(word));
    }
    ++curArg;
    eval();
    return value;
}

char* TieHandle::arg(const char* name, int kind, char* def) {
    return string_arg<char*>(name, kind, def, "Missing string for", "string|String");
}

const char* TieHandle::arg(const char* name, int kind, const char* def) {
    return string_arg<char*>(name, kind, const_cast<char*>(def), "Missing string for", "string|String");
}

unsigned char* TieHandle::arg(const char* name, int kind, unsigned char* def) {
    return string_arg<unsigned char*>(name, kind, def, "Missing byte string for", "Bytes*|Bytes*");
}

Tcl_Obj* TieHandle::arg(const char* name, int kind, Tcl_Obj* def) {
    return string_arg<Tcl_Obj*>(name, kind, def, "Missing Tcl Object for", "Tcl Object|Obj");
}

const char** TieHandle::arg(const char* name, int kind, const char** def) {
    return string_arg<const char**>(name, kind, def, "Missing Tcl Object for", "String Array|StringArray");
}

void* TieHandle::_arg(const char* name, const char* type, int kind, void* def) {
    return _arg_any(name, &type, 1, kind, def, nullptr);
}

void* TieHandle::_arg_any(const char* name, const char* const* types, int num_types, int kind, void* def,
                          int* which) {
    if (which)
        *which = -1;
    const char* type = types[0];
    const char* with = def ? "" : "out";
    if (runMode == USAGE_MODE) {
        if (kind == ARGUMENT)
            append_line("Argument %2d :  %s %s\n", curArg++, type, name);
        else if (kind == OPTIONAL_ARGUMENT)
            append_line("Optional %2d :  %s %s, with%s default structure\n", curArg++, type, name, with);
        else
            append_line("Option      :  %s %s, with%s default structure\n", type, name, with);
        return def;
    }
    if (runMode == ARG_MODE) {
        char clean[LINE_SIZE];
        const char* t = strncmp(type, "class ", 6) == 0 ? type + 6 : type;
        if (strlen(t) < sizeof clean)
            strstrip(clean, t, ' ');
        else
            memcpy(clean, t, sizeof clean - 1), clean[sizeof clean - 1] = '\0';
        append_line(kind == ARGUMENT ? "{%s %s} " : "{%s %s default} ", clean, name);
        ++curArg;
        return def;
    }
    if (returnCode)
        return nullptr;
    if (curArg >= objCount) {
        if (kind == ARGUMENT) {
            error_cond(name, "Missing Object for");
            return nullptr;
        }
        if (kind == OPTION)
            error_cond(name, "Missing value for option");
        return def;
    }
    Tcl_Obj* word = objArray[curArg];
    Tcl_WideInt address = 0;
    char message[LINE_SIZE];
    if (Tcl_GetWideIntFromObj(nullptr, word, &address) != TCL_OK) {
        snprintf(message, sizeof message, "Unknown parameter '%s'. Expected pointer of type '%s'",
                 Tcl_GetString(word), type);
    } else if (address == 0) {
        snprintf(message, sizeof message, "Pointer of type '%s' is nullptr.", type);
    } else {
        // Looked up and pinned in one step: another thread's delete cannot
        // let the object go between the two.
        const char* recorded = nullptr;
        int i = tie_lookup_pin(static_cast<long>(address), types, num_types, &recorded);
        if (i >= 0) {
            void* object = reinterpret_cast<void*>(static_cast<intptr_t>(address));
            keep_pin(object);
            ++curArg;
            eval();
            if (which)
                *which = i;
            return object;
        }
        std::string expected = type;
        for (int i = 1; i < num_types; ++i)
            expected += std::string("' or '") + types[i];
        snprintf(message, sizeof message, "Invalid type: '%s' instead of '%s' for", recorded ? recorded : "(null)",
                 expected.c_str());
    }
    badHandleType = type;
    error_cond(name, attach(message));
    return nullptr;
}

int TieHandle::strings_from_list(Tcl_Obj* list, const char*** strings) {
    if (runMode != CALL_MODE || returnCode)
        return 0;
    return list2strings(tclInterp, list, strings, this);
}

int list2strings(Tcl_Interp* interp, Tcl_Obj* list, const char*** strings, ZodAttach* owner) {
    *strings = nullptr;
    if (list == nullptr)
        return 0;
    int count = 0;
    Tcl_Obj** elements = nullptr;
    if (Tcl_ListObjGetElements(interp, list, &count, &elements) != TCL_OK || count <= 0)
        return 0;
    auto* array = static_cast<const char**>(owner->alloc(sizeof(const char*) * (static_cast<size_t>(count) + 1)));
    for (int i = 0; i < count; ++i)
        array[i] = Tcl_GetString(elements[i]);
    array[count] = nullptr;
    *strings = array;
    return count;
}
