// Ident and delete commands of the classes that Tcl scripts hold handles of.
#include "support/tie/tie_object.h"

#include <cstdio>

#include "kernel/zod/zod_timer.h"

int tie_ident_command(const char* name, const char* type, ZodTimer* timer, ClientData data, Tcl_Interp* interp,
                      int objc, Tcl_Obj* const objv[]) {
    // Ident commands take no option; one empty set serves them all.
    static TieOptionSet no_options = tie_option_set();
    TieHandle h(interp, objc, objv, name, no_options, data);
    return h.run(timer, [&] {
        void* object = h._arg("ident", type, TieHandle::ARGUMENT, nullptr);
        if (!h.go())
            return h.rc();
        // The handle is recorded under `type` already; declaring it again
        // without its owner would cut it loose from that owner.
        return h.result(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(reinterpret_cast<intptr_t>(object))));
    });
}

int tie_delete_command(const char* name, const char* type, ZodTimer* timer, TieDestroy* destroy,
                       ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    TieHandle h(interp, objc, objv, name, nullptr, data);
    return h.run(timer, [&] {
        void* object = h._arg("object", type, TieHandle::ARGUMENT, nullptr);
        if (!h.go())
            return h.rc();
        // An object that belongs to another live object goes with its owner:
        // only the handle is forgotten.
        bool owned = tie_owner(object) != nullptr;
        // A command still running (this one's caller, through a reporter
        // procedure, or another thread's) works on the object: deleting it
        // now would pull it away under that command. The check and the
        // forgetting are one step, so no command can take the object up
        // between them; forgotten first, the handle never names an object
        // being destroyed.
        if (!h.erase_unused(object)) {
            char text[256];
            snprintf(text, sizeof text, "%s: the object is in use by a running command and cannot be deleted now",
                     name);
            Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
            Tcl_Obj* code[3] = {Tcl_NewStringObj("TIE", -1), Tcl_NewStringObj(name, -1),
                                Tcl_NewStringObj("IN_USE", -1)};
            Tcl_SetObjErrorCode(interp, Tcl_NewListObj(3, code));
            return TCL_ERROR;
        }
        if (object && destroy && !owned)
            destroy(object);
        return TCL_OK;
    });
}
