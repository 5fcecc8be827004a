// Command modules: registration at load, creation in an interpreter, and the
// standard commands every module carries.
#include "support/tie/tie.h"

#include "kernel/zod/zod_timer.h"

TieEntry::TieEntry(TieModule* module, Tcl_ObjCmdProc* handler, const char* name, int line, ClientData data)
    : nextEntry(module->entryList), cFunction(handler), tclName(name), codeLine(line), clientData(data) {
    module->entryList = this;
    ++module->numEntry;
}

int TieModule::alive(Tcl_Interp* interp) {
    if (tclInterp != nullptr || interp == nullptr)
        return 0;
    int n = 0;
    for (TieEntry* e = entryList; e; e = e->nextEntry, ++n)
        Tcl_CreateObjCommand(interp, e->tclName, e->cFunction, e->clientData, nullptr);
    tclInterp = interp;
    return n;
}

int TieModule::cancel() {
    if (tclInterp == nullptr)
        return 0;
    // Forget the interpreter first: the running "M::cancel" is among the
    // commands deleted.
    Tcl_Interp* interp = tclInterp;
    tclInterp = nullptr;
    int n = 0;
    for (TieEntry* e = entryList; e; e = e->nextEntry, ++n)
        Tcl_DeleteCommand(interp, e->tclName);
    return n;
}

int tie_module_command(TieModule* module, TieModuleCommand what, const char* name, ZodTimer* timer,
                       const char* built, ClientData data, Tcl_Interp* interp, int objc,
                       Tcl_Obj* const objv[]) {
    TieHandle h(interp, objc, objv, name, nullptr, data);
    return h.run(timer, [&] {
        if (!h.go())
            return h.rc();
        switch (what) {
        case TIE_MODULE_BUILT:
            return h.result(built);
        case TIE_MODULE_VERSION:
            return h.result("90.0");
        case TIE_MODULE_CANCEL:
            break;
        }
        return h.result(module->cancel());
    });
}

// The runtime module; its commands other than the standard three are added
// beside this file.
TIE_MODULE(Tie, "support/tie/tie")
