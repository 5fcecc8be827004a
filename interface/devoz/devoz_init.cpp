// Start-up of the Tcl face: creates the command modules in their fixed order
// in each interpreter that requires the package (interface/zdcpp holds the
// package entries).
#include "interface/devoz/devoz_init.h"

#include <tcl.h>

#include <mutex>

#include "interface/devoz/devoz_load.h"
#include "support/tie/tie.h"

extern TieModule tie_tera, tie_edit, tie_auto, tie_index, tie_heap, tie_file, tie_map, tie_multi, tie_word,
    tie_result, tie_combination, tie_strings, tie_halm, tie_java, tie_base, tie_session, tie_session_result,
    tie_damo, tie_zod, tie_flexform, tie_scripting;

namespace {

TieModule* const module_order[] = {
    &Tie,         &devoz,    &tie_tera,    &tie_edit,    &tie_auto,    &tie_index,
    &tie_heap,    &tie_file, &tie_map,     &tie_multi,   &tie_word,    &tie_result,
    &tie_combination, &tie_strings, &tie_halm, &tie_java, &tie_base, &tie_session,
    &tie_session_result, &tie_damo, &tie_zod, &tie_flexform, &tie_scripting,
};

// The interpreter of the Tcl-scripted field methods: the first one that
// required the package and is still there.
Tcl_Interp* method_interp = nullptr;
std::mutex method_interp_lock;

void method_interp_deleted(ClientData, Tcl_Interp* interp) {
    std::lock_guard<std::mutex> guard(method_interp_lock);
    if (method_interp == interp)
        method_interp = nullptr;
}

}  // namespace

void tie_method_alive(Tcl_Interp* interp) {
    std::lock_guard<std::mutex> guard(method_interp_lock);
    method_interp = interp;
}

Tcl_Interp* tie_method_interp() {
    std::lock_guard<std::mutex> guard(method_interp_lock);
    return method_interp;
}

int devoz_alive(Tcl_Interp* interp) {
    if (interp == nullptr)
        return 0;
    for (TieModule* m : module_order) {
        m->alive(interp);
        if (m == &tie_strings && tie_method_interp() == nullptr) {
            tie_method_alive(interp);
            Tcl_CallWhenDeleted(interp, method_interp_deleted, nullptr);
        }
    }
    return 0;
}

TieModule* const* devoz_modules(int* count) {
    *count = static_cast<int>(sizeof module_order / sizeof module_order[0]);
    return module_order;
}
