// The two standard commands of every class that Tcl scripts hold handles of:
// "C::ident", which checks a handle and hands it back, and "~C", which
// deletes a script-owned object and forgets its handle.
//
// Ownership: a delete command deletes the object its handle designates, so it
// is registered only for classes whose handed-out objects belong to the
// script. A handle recorded with an owner (an index's own map) names an
// object that goes with its owner: the delete command only forgets it. An
// object that a running command was given (or owns one) is in use: deleting
// it from a reporter procedure of that command fails with the error code
// {TIE ~C IN_USE}. Otherwise the command forgets the handle (and, through
// the registry, the handles of everything the object owns) before the object
// is destroyed, so no handle ever names freed memory, even while the
// destructor runs.
//
// Usage, at file scope of a module's source file:
//
//   TIE_OBJECT_COMMANDS(tie_halm, HalmMutex)   // HalmMutex::ident, ~HalmMutex
//
// or TIE_IDENT_COMMAND / TIE_DELETE_COMMAND alone. A class whose deletion
// needs more than `delete` passes its own function to TIE_DELETE_COMMAND_FN.
//
// Threads: interpreters of several threads may hold handles of one object.
// A command pins each handle it is given in the same step as it looks it up,
// and a delete command checks the pins and forgets the handle in one step
// (both under the registry's lock), so an object is destroyed only when no
// command of any thread holds it.
#ifndef SUPPORT_TIE_TIE_OBJECT_H
#define SUPPORT_TIE_TIE_OBJECT_H

#include "support/tie/tie.h"

class ZodTimer;

typedef void TieDestroy(void* object);

// The bodies of the two commands. `name` is the command name, `type` the
// class's type name, `timer` the command's timer.
int tie_ident_command(const char* name, const char* type, ZodTimer* timer, ClientData data, Tcl_Interp* interp,
                      int objc, Tcl_Obj* const objv[]);
int tie_delete_command(const char* name, const char* type, ZodTimer* timer, TieDestroy* destroy,
                       ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

template <class C>
void tie_destroy(void* object) {
    delete static_cast<C*>(object);
}

#define TIE_IDENT_COMMAND(module, C)                                                                    \
    static int tie_ident_##C(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {      \
        static ZodTimer* timer = ZodTimer::get(#C "_ident", 0);                                          \
        return tie_ident_command(#C "::ident", tie_type_name<C*>(), timer, cd, interp, objc, objv);       \
    }                                                                                                   \
    TIE_COMMAND(module, tie_ident_##C, #C "::ident")

#define TIE_DELETE_COMMAND_FN(module, C, destroy)                                                       \
    static int tie_delete_##C(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {     \
        static ZodTimer* timer = ZodTimer::get(#C "_del", 0);                                            \
        return tie_delete_command("~" #C, tie_type_name<C*>(), timer, destroy, cd, interp, objc, objv);   \
    }                                                                                                   \
    TIE_COMMAND(module, tie_delete_##C, "~" #C)

#define TIE_DELETE_COMMAND(module, C) TIE_DELETE_COMMAND_FN(module, C, &tie_destroy<C>)

#define TIE_OBJECT_COMMANDS(module, C) \
    TIE_IDENT_COMMAND(module, C)       \
    TIE_DELETE_COMMAND(module, C)

// The body of a command on one object: the handle `obj` of class P, the
// option `-help` (when the command has one), then `body(object)`, which
// makes the command's own declarations and its kernel call.
template <TieObjectPointer P, class Body>
int tie_object_command(TieHandle& h, ZodTimer* timer, HelpOption* help, Body body) {
    return h.run(timer, [&] {
        P object = h.arg<P>("obj", TieHandle::ARGUMENT);
        if (help != nullptr)
            h.opt("-help", help);
        return body(object);
    });
}

// A private constructor: no script may make an object of class C, so the
// command always fails with the missing-object error of the class.
template <class C>
int tie_private_constructor(const char* name, ZodTimer* timer, TieOptionSet options, HelpOption* help,
                            ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    TieHandle h(interp, objc, objv, name, options, cd);
    return h.run(timer, [&] {
        h.opt("-help", help);
        if (!h.go())
            return h.rc();
        return h.result(static_cast<C*>(nullptr));
    });
}

// Registers the private constructor "C" with its help text.
#define TIE_PRIVATE_CONSTRUCTOR(module, C)                                                              \
    static int tie_private_##C(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {    \
        static TieOptionSet options = tie_option_set();                                                  \
        static HelpOption help("Private constructor for " #C " cannot be called", options);             \
        static ZodTimer* timer = ZodTimer::get(#C "_priv", 0);                                           \
        return tie_private_constructor<C>(#C, timer, options, &help, cd, interp, objc, objv);            \
    }                                                                                                    \
    TIE_COMMAND(module, tie_private_##C, #C)

#endif  // SUPPORT_TIE_TIE_OBJECT_H
