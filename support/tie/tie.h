// The Tcl command framework: command modules and their registration, the
// per-call command handle (arguments, options, usage and synopsis texts,
// results and failures) and the registry of object handles.
//
// Ownership: a `TieHandle` owns the scratch memory of one call (it is the
// call's `ZodAttach`): strings and arrays attached to it are freed when the
// handler returns. The handle registry records addresses, never owns them.
// Modules, entries, option sets and option objects live until the library
// is unloaded.
//
// Thread rules: every interpreter that requires the package gets the
// commands, each on its own thread. A handler's option values are statics of
// the handler: a call holds its option set's lock, so calls of one command
// from two threads take turns (different commands run at once), and a call
// nested on the same thread, from a reporter procedure of the outer call,
// keeps the outer call's values. A reporter procedure must therefore not
// wait for another thread that runs the same command. The registry and the
// modules' interpreter lists take locks of their own.
//
// A command is written like this (see README.md for the whole recipe):
//
//   static int lock_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
//       static TieOptionSet options = tie_option_set();
//       static HelpOption help("Locks the mutex.", options);
//       static ZodTimer* timer = ZodTimer::get("HalmMutex_lock", 0);
//       TieHandle h(interp, objc, objv, "HalmMutex::lock", options, cd);
//       return h.run(timer, [&] {
//           HalmMutex* m = h.arg<HalmMutex*>("obj", TieHandle::ARGUMENT);
//           h.opt("-help", &help);
//           if (!h.go())
//               return h.rc();
//           return h.result(m->lock());
//       });
//   }
//   TIE_COMMAND(tie_halm, lock_cmd, "HalmMutex::lock")
#ifndef SUPPORT_TIE_TIE_H
#define SUPPORT_TIE_TIE_H

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "kernel/zod/zod_alloc.h"

class ZodException;
class ZodTimer;
class TieOption;
template <class K, class V>
class AVLTree;

// ---------------------------------------------------------------------------
// Command modules

class TieModule;

// One command registration, a static object per Tcl command name.
class TieEntry {
public:
    TieEntry* nextEntry;       // next entry of the module (newest first)
    Tcl_ObjCmdProc* cFunction;
    const char* tclName;       // a string constant
    int codeLine;              // source line of the declaration; stored only
    ClientData clientData;     // 0 plain, -1 help twin, or a shared handler's datum

    // Links the entry at the head of the module's list.
    TieEntry(TieModule* module, Tcl_ObjCmdProc* handler, const char* name, int line, ClientData data);
    TieEntry(const TieEntry&) = delete;
    TieEntry& operator=(const TieEntry&) = delete;
};

struct TieModuleInterps;

// One command module: the commands of one source file of the Tcl face.
// Alive in any number of interpreters (each interpreter that requires the
// package gets its own commands); an interpreter that is deleted is
// forgotten. Constant-initialised, so entries of any translation unit can
// link into it during static initialisation.
class TieModule {
public:
    int numEntry;
    TieEntry* entryList;       // the entry registered last first
    const char* fileName;      // stored only
    Tcl_Interp* tclInterp;     // the first interpreter holding the commands; null while none does
    Tcl_Encoding byteEncoding; // null; not used
    TieModuleInterps* interps; // every interpreter holding the commands (under the modules' lock)

    constexpr explicit TieModule(const char* file_name)
        : numEntry(0), entryList(nullptr), fileName(file_name), tclInterp(nullptr), byteEncoding(nullptr),
          interps(nullptr) {}
    TieModule(const TieModule&) = delete;
    TieModule& operator=(const TieModule&) = delete;

    // Creates every command in `interp`; their number, or 0 (nothing made)
    // for a null interpreter or one that holds them already.
    int alive(Tcl_Interp* interp);
    // Deletes every command from `interp`; their number, 0 when the module
    // is not alive there.
    int cancel(Tcl_Interp* interp);
    // Deletes the commands from every interpreter of the calling thread that
    // holds them; their number, 0 when the module is alive in none.
    int cancel();
    // Whether `interp` holds the commands.
    bool alive_in(Tcl_Interp* interp) const;
};

// Client data of a help twin ("Tie::" + name).
#define TIE_HELP_DATA (reinterpret_cast<ClientData>(static_cast<intptr_t>(-1)))

#define TIE_CAT2_(a, b) a##b
#define TIE_CAT_(a, b) TIE_CAT2_(a, b)

// Registers `name` and its help twin "Tie::" `name` in `module`; `name` must
// be a string literal.
#define TIE_COMMAND_DATA(module, handler, name, data)                                          \
    static TieEntry TIE_CAT_(tie_entry_, __COUNTER__)(&(module), (handler), name, __LINE__, (data)); \
    static TieEntry TIE_CAT_(tie_help_, __COUNTER__)(&(module), (handler), "Tie::" name, __LINE__, TIE_HELP_DATA);
#define TIE_COMMAND(module, handler, name) TIE_COMMAND_DATA(module, handler, name, nullptr)

// The body of the three standard commands of every module.
enum TieModuleCommand { TIE_MODULE_BUILT, TIE_MODULE_VERSION, TIE_MODULE_CANCEL };
int tie_module_command(TieModule* module, TieModuleCommand what, const char* name, ZodTimer* timer,
                       const char* built, ClientData data, Tcl_Interp* interp, int objc,
                       Tcl_Obj* const objv[]);

#define TIE_MODULE_CMD_(M, what, suffix)                                                             \
    static int M##_##suffix##_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) { \
        static ZodTimer* timer = ZodTimer::get(#M "_" #suffix, 0);                                   \
        return tie_module_command(&M, what, #M "::" #suffix, timer, __DATE__ " " __TIME__, cd, interp, \
                                  objc, objv);                                                         \
    }

// Defines the module object `M` (external linkage) with its standard
// commands "M::built", "M::version" and "M::cancel", registered at one line.
// The translation unit must include "kernel/zod/zod_timer.h".
#define TIE_MODULE(M, file_name)                        \
    constinit TieModule M(file_name);                   \
    TIE_MODULE_CMD_(M, TIE_MODULE_BUILT, built)         \
    TIE_MODULE_CMD_(M, TIE_MODULE_VERSION, version)     \
    TIE_MODULE_CMD_(M, TIE_MODULE_CANCEL, cancel)       \
    TIE_COMMAND(M, M##_built_cmd, #M "::built")         \
    TIE_COMMAND(M, M##_version_cmd, #M "::version")     \
    TIE_COMMAND(M, M##_cancel_cmd, #M "::cancel")

// The module of this file (runtime commands).
extern TieModule Tie;

// ---------------------------------------------------------------------------
// Options

using TieOptionSet = AVLTree<const char*, TieOption*>*;

// A new, empty option set (one static per handler, never freed); it carries
// the lock that serialises the handler's calls across threads.
TieOptionSet tie_option_set();

class TieHandle;

// A dash option. Entered in its set under its name (a string constant) when
// constructed; lives until the library is unloaded.
class TieOption {
public:
    // The option's word was found in a call: read its value. Negative ends
    // the reading of options.
    virtual int eval(const char* name, TieHandle* h) = 0;
    // Appends the usage line or synopsis item.
    virtual int help(const char* name, TieHandle* h) = 0;
    // Puts the result variable back to "not given".
    virtual int reset() = 0;
    virtual ~TieOption() = default;

    // The result variable as bytes, for keeping a call's values while a
    // nested call of the same command (from a reporter procedure) runs.
    void* valuePtr = nullptr;
    size_t valueSize = 0;
    int activeCalls = 0;  // running calls (under the set's lock) that use the option

protected:
    TieOption(const char* name, TieOptionSet set);
};

// Sets bit `defVal` of its variable when given.
class FlagOption : public TieOption {
public:
    int defVal;
    int* resPtr;
    FlagOption(int bit, int* res, const char* name, TieOptionSet set);
    int eval(const char* name, TieHandle* h) override;
    int help(const char* name, TieHandle* h) override;
    int reset() override;
};

// "-help": appends the help text and switches the call to usage mode.
class HelpOption : public TieOption {
public:
    const char* helpText;
    HelpOption(const char* text, TieOptionSet set);
    int eval(const char* name, TieHandle* h) override;
    int help(const char* name, TieHandle* h) override;
    int reset() override;
};

// An option with a value word of type T (int, char*, const char*, Tcl_Obj*
// or a pointer to a class, read as an object handle).
template <class T>
class TypeOption : public TieOption {
public:
    T defVal;
    T* resPtr;
    TypeOption(T def, T* res, const char* name, TieOptionSet set) : TieOption(name, set), defVal(def), resPtr(res) {
        valuePtr = res;
        valueSize = sizeof(T);
    }
    int eval(const char* name, TieHandle* h) override;
    int help(const char* name, TieHandle* h) override { return eval(name, h); }
    int reset() override {
        *resPtr = defVal;
        return 0;
    }
};

// ---------------------------------------------------------------------------
// The command handle

// The type name of an object handle: that of the pointer type ("P9HalmMutex",
// "PK7TeraMap"), as the compiler's type information gives it.
template <class P>
concept TieObjectPointer = std::is_pointer_v<P> && std::is_class_v<std::remove_cv_t<std::remove_pointer_t<P>>> &&
                           !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<P>>, Tcl_Obj>;

template <TieObjectPointer P>
inline const char* tie_type_name() {
    return typeid(P).name();
}

class TieHandle : public ZodAttach {
public:
    enum Kind { ARGUMENT = 0, OPTIONAL_ARGUMENT = 1, OPTION = 2 };
    enum Mode { CALL_MODE = 0, USAGE_MODE = 1, ARG_MODE = 2 };

    Tcl_Interp* tclInterp;
    Tcl_Obj* const* objArray;
    int objCount;
    int runMode;
    int returnCode;
    int checkReturn;
    int curArg;
    const char* functionName;
    TieOptionSet optionSet;
    const char* errorMsg;
    const char* errorItem;

    // Resets every option of `set`; client data -1 selects argument mode,
    // and usage mode when word 1 is "??".
    TieHandle(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name, TieOptionSet set,
              ClientData data);
    ~TieHandle() override;

    // Runs the declarations and the kernel call of a handler: starts and
    // stops the timer (when its trace value is set), runs `body` again in
    // usage mode after a failed check, and turns escaping exceptions into
    // Tcl errors. Returns the command's Tcl code.
    template <class Body>
    int run(ZodTimer* timer, Body&& body) {
        // The body is called through a plain pointer: a std::function of a
        // lambda capturing several references would allocate on every call.
        return run_body(timer, [](void* b) -> int { return (*static_cast<std::remove_reference_t<Body>*>(b))(); },
                        const_cast<void*>(static_cast<const void*>(&body)));
    }
    // In call mode: `check`; true when the kernel may be called. After a
    // failed check `run` repeats the declarations in usage mode.
    bool go();

    // Positional arguments and option values; see the usage texts in
    // tie_handle.cpp. Each returns the value read in call mode, else the
    // default.
    int arg(const char* name, int kind, int def);
    long arg(const char* name, int kind, long def);
    double arg(const char* name, int kind, double def);
    char* arg(const char* name, int kind, char* def);
    const char* arg(const char* name, int kind, const char* def);
    unsigned char* arg(const char* name, int kind, unsigned char* def);
    Tcl_Obj* arg(const char* name, int kind, Tcl_Obj* def);
    const char** arg(const char* name, int kind, const char** def);
    // An object handle recorded under `type`.
    void* _arg(const char* name, const char* type, int kind, void* def);
    // An object handle recorded under any of the `num_types` names of
    // `types` (one object that commands know by several classes); *which,
    // when given, receives the index of the name it is recorded under (-1
    // when none was read). Usage texts name the first type.
    void* _arg_any(const char* name, const char* const* types, int num_types, int kind, void* def, int* which);
    template <TieObjectPointer P>
    P arg(const char* name, int kind = ARGUMENT, P def = nullptr) {
        void* d = const_cast<void*>(static_cast<const void*>(def));
        return static_cast<P>(_arg(name, tie_type_name<P>(), kind, d));
    }

    int opt(const char* name, TieOption* option);
    int sugar(const char* keyword);
    int stop();
    int temp();
    int check();
    int eval();
    int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int error_cond(const char* item, const char* message);
    // The list's elements as a null-terminated array owned by the handle;
    // their number (0 and a null array for an empty or malformed list).
    int strings_from_list(Tcl_Obj* list, const char*** strings);

    int rc() const { return returnCode; }
    bool okay() const { return returnCode == 0; }
    bool in_call_mode() const { return runMode == CALL_MODE; }
    bool in_usage_mode() const { return runMode == USAGE_MODE; }
    bool in_arg_mode() const { return runMode == ARG_MODE; }
    void put_in_usage_mode() { runMode = USAGE_MODE; }
    void unset_return_check() { checkReturn = 0; }

    // Results (return the command's Tcl code).
    int result(int value);
    int result(long value);
    int result(unsigned int value);
    int result(double value);
    int result(char* value) { return result(static_cast<const char*>(value)); }
    int result(const char* value);
    int result(unsigned char* value);
    int result(Tcl_Obj* value);
    // A handle: records `object` under `type` (a string that outlives the
    // entry) and answers its address. With `owner`, the handle is forgotten
    // together with the owner's handle (see tie_erase).
    int _result(const char* type, void* object, const void* owner = nullptr);
    template <TieObjectPointer P>
    int result(P object, const void* owner = nullptr) {
        return _result(tie_type_name<P>(), const_cast<void*>(static_cast<const void*>(object)), owner);
    }
    // A failure the command finds itself (a bad option value, an unusable
    // file): the result "<command>: <text>", the error code {TIE <command>
    // <code>}; returns TCL_ERROR.
    int fail(const char* code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Exceptions: message into the result, a frame into the error info and
    // the error code {TIE name condition}; return 0.
    int exception(const ZodException& e);
    int std_exception(const std::exception* e);
    int ba_exception(const std::bad_alloc* e);

    // Appends one formatted line (cut at 1,023 characters) to the result.
    void append_line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Ends the in-use marks of the objects this call was given (the
    // handle's destructor does so).
    void release_pins();
    // Whether a running command other than this call (a reporter
    // procedure's caller, another thread's command) was given the object or
    // one it owns.
    bool used_elsewhere(const void* object) const;
    // For a command that deletes or consumes an object it was given:
    // forgets the object's handle (and what it owns) unless used_elsewhere,
    // in one step, then ends this call's pins of it; false (nothing changed)
    // when the object is in use or was deleted meanwhile.
    bool erase_unused(const void* object);

private:
    int run_body(ZodTimer* timer, int (*call)(void*), void* body);
    template <class T, class Get>
    T number_arg(const char* name, int kind, T def, const char* what, T failed, T missing, Get get);
    template <class T>
    T string_arg(const char* name, int kind, T def, const char* missing, const char* tag);
    void set_error_code(Tcl_Obj* third, Tcl_Obj* fourth = nullptr);
    // The common form of std_exception and ba_exception; `kind` opens the message.
    int standard_failure(const char* kind, const std::exception* e);
    void string_default(char* out, const char* def);

    // Keeps the option values of a call that a nested call of the same
    // command (from a reporter procedure) would overwrite.
    void save_options();
    void restore_options();
    // Keeps the pin that the look-up of an object given to this call took,
    // until the call ends.
    void keep_pin(const void* object);
    // Names the first word that looks like an option the command lacks.
    const char* unknown_option() const;

    bool evalRunning = false;   // eval does not nest: option values call it again
    bool againPending = false;  // set by a failed check inside go()
    const char* badHandleType = nullptr;  // expected type of a refused handle
    TieOptionSet callSet = nullptr;  // the options this call reset (optionSet may be dropped)
    struct SavedValue;
    SavedValue* savedValues = nullptr;  // attached to the handle; null when not nested
    int numSaved = 0;
    // Objects the call uses; 16 handle arguments are more than any command declares.
    static const int MAX_PINS = 16;
    const void* pinned[MAX_PINS];
    int numPinned = 0;
};

template <class T>
int TypeOption<T>::eval(const char* name, TieHandle* h) {
    if constexpr (TieObjectPointer<T>)
        *resPtr = h->arg<T>(name, TieHandle::OPTION, defVal);
    else
        *resPtr = h->arg(name, TieHandle::OPTION, defVal);
    return 0;
}

// The list's elements as a null-terminated array of their strings (valid
// while the list lives), allocated from `owner`; their number. A null, empty
// or malformed list gives 0 and a null array. Nothing is evaluated.
int list2strings(Tcl_Interp* interp, Tcl_Obj* list, const char*** strings, ZodAttach* owner);

// ---------------------------------------------------------------------------
// The handle registry: addresses handed out to Tcl, each with the type name
// it was handed out under and, optionally, the address of the object that
// owns it. Erasing an owner erases what it owns, so a handle never outlives
// its object's owner.

// 0 new, 1 already recorded under an equal name, -1 recorded under another
// name (replaced). `owner` null: the object has no recorded owner.
int tie_declare(const char* type, const void* object, const void* owner = nullptr);
// Removes the address and, transitively, every address it owns; 0.
int tie_erase(const void* object);
// The recorded type name, null when the address is not recorded.
const char* tie_type(long address);
// Removes every entry; objects are not touched.
void tie_cleanup();
// The word read as an address that is recorded (under `type` when given);
// null for a word that is no integer, 0, an unrecorded address or another
// type. Never dereferences anything.
void* tie_get_pointer(Tcl_Interp* interp, Tcl_Obj* word, const char* type = nullptr);
// Calls fn for every entry in address order; stops at a negative answer and
// returns it, else the sum of the answers.
int tie_structures_walk(const std::function<int(long address, const char* type)>& fn);
// The number of recorded addresses.
int tie_structures_size();

// Objects in use by a running command: a command pins each object handle it
// was given until it returns, so that a reporter procedure cannot delete an
// object under it. Pins count; any thread may pin.
void tie_pin(const void* object);
void tie_unpin(const void* object);
// True when the object, or an object it owns (see tie_declare), is pinned.
bool tie_in_use(const void* object);
// As tie_in_use, not counting the `num_own` pins listed in `own` (a
// command's own pins: one entry per pin).
bool tie_in_use_except(const void* object, const void* const* own, int num_own);
// Looks the address up and, when it is recorded under one of the
// `num_types` names of `types`, pins it, in one step: the index of that
// name, else -1 (nothing pinned). *recorded receives the recorded type name
// (null when the address is not recorded).
int tie_lookup_pin(long address, const char* const* types, int num_types, const char** recorded);
// Erases the object's entry (as tie_erase) unless it is in use beyond the
// caller's own pins (see tie_in_use_except), in one step; false, with
// nothing erased, when it is in use or not recorded (another delete was
// first). A delete command calls it before it destroys the object: from
// then on no command can pin the object.
bool tie_erase_unused(const void* object, const void* const* own = nullptr, int num_own = 0);
// The recorded owner of the object, null when it has none (or is not
// recorded). An owned object is deleted with its owner, never on its own.
const void* tie_owner(const void* object);
// A number that tells this record of `object` from earlier records at the
// same address (0 when not recorded).
unsigned long tie_serial(const void* object);

#endif  // SUPPORT_TIE_TIE_H
