// Ident and delete commands of the classes that Tcl scripts hold handles of.
#include "support/tie/tie_object.h"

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
        // Forget first: the handle must never name an object being destroyed.
        tie_erase(object);
        if (object && destroy)
            destroy(object);
        return TCL_OK;
    });
}
