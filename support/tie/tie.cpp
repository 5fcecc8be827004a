// Command modules: registration at load, creation in an interpreter, and the
// standard commands every module carries.
#include "support/tie/tie.h"

#include <mutex>
#include <vector>

#include "kernel/zod/zod_timer.h"

TieEntry::TieEntry(TieModule* module, Tcl_ObjCmdProc* handler, const char* name, int line, ClientData data)
    : nextEntry(module->entryList), cFunction(handler), tclName(name), codeLine(line), clientData(data) {
    module->entryList = this;
    ++module->numEntry;
}

// The interpreters of one module, each with the thread it belongs to.
struct TieModuleInterps {
    struct Alive {
        Tcl_Interp* interp;
        Tcl_ThreadId thread;
    };
    std::vector<Alive> list;
};

namespace {

// Guards every module's interpreter list: interpreters of several threads
// require the package at once.
std::mutex& modules_lock() {
    static std::mutex lock;
    return lock;
}

// Requires: the lock is held.
void forget_interp(TieModule* m, Tcl_Interp* interp) {
    auto& list = m->interps->list;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].interp == interp) {
            list.erase(list.begin() + static_cast<long>(i));
            break;
        }
    }
    m->tclInterp = list.empty() ? nullptr : list.front().interp;
}

// The interpreter is being deleted and takes the commands with it.
void interp_deleted(ClientData data, Tcl_Interp* interp) {
    auto* m = static_cast<TieModule*>(data);
    std::lock_guard<std::mutex> guard(modules_lock());
    if (m->interps)
        forget_interp(m, interp);
}

}  // namespace

bool TieModule::alive_in(Tcl_Interp* interp) const {
    std::lock_guard<std::mutex> guard(modules_lock());
    if (interps == nullptr)
        return false;
    for (const auto& a : interps->list)
        if (a.interp == interp)
            return true;
    return false;
}

int TieModule::alive(Tcl_Interp* interp) {
    if (interp == nullptr || alive_in(interp))
        return 0;
    int n = 0;
    for (TieEntry* e = entryList; e; e = e->nextEntry, ++n)
        Tcl_CreateObjCommand(interp, e->tclName, e->cFunction, e->clientData, nullptr);
    Tcl_CallWhenDeleted(interp, interp_deleted, this);
    std::lock_guard<std::mutex> guard(modules_lock());
    if (interps == nullptr)
        interps = new TieModuleInterps;  // lives as long as the module
    interps->list.push_back({interp, Tcl_GetCurrentThread()});
    if (tclInterp == nullptr)
        tclInterp = interp;
    return n;
}

int TieModule::cancel(Tcl_Interp* interp) {
    {
        // Forget the interpreter first: the running "M::cancel" is among the
        // commands deleted.
        std::lock_guard<std::mutex> guard(modules_lock());
        if (interp == nullptr || interps == nullptr)
            return 0;
        bool found = false;
        for (const auto& a : interps->list)
            found = found || a.interp == interp;
        if (!found)
            return 0;
        forget_interp(this, interp);
    }
    Tcl_DontCallWhenDeleted(interp, interp_deleted, this);
    int n = 0;
    for (TieEntry* e = entryList; e; e = e->nextEntry, ++n)
        Tcl_DeleteCommand(interp, e->tclName);
    return n;
}

int TieModule::cancel() {
    // Only this thread may touch its interpreters.
    std::vector<Tcl_Interp*> mine;
    {
        std::lock_guard<std::mutex> guard(modules_lock());
        if (interps == nullptr)
            return 0;
        Tcl_ThreadId self = Tcl_GetCurrentThread();
        for (const auto& a : interps->list)
            if (a.thread == self)
                mine.push_back(a.interp);
    }
    int n = 0;
    for (Tcl_Interp* interp : mine)
        n = cancel(interp);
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
        return h.result(module->cancel(interp));
    });
}

// The runtime module; its commands other than the standard three are added
// beside this file.
TIE_MODULE(Tie, "support/tie/tie")
