// Start-up of the Tcl face: creates the command modules in their fixed order
// and provides the packages "Zdcppt" and "Zdcpptd".
#include "interface/devoz/devoz_init.h"

#include <tcl.h>

#include "interface/devoz/tie_load.h"
#include "kernel/zod/zod_error.h"
#include "support/tie/tie.h"

#ifndef ZANDREL_PACKAGE_VERSION
#error "ZANDREL_PACKAGE_VERSION (the library's version number) must be defined by the build"
#endif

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

Tcl_Interp* method_interp = nullptr;

int package_init(Tcl_Interp* interp, const char* name, const char* statement) {
    // Without a Tcl 8.6 stubs table no Tcl call may be made at all.
    if (interp == nullptr || Tcl_InitStubs(interp, "8.6", 0) == nullptr)
        return TCL_ERROR;
    if (Tcl_PkgProvideEx(interp, name, ZANDREL_PACKAGE_VERSION, nullptr) != TCL_OK)
        return TCL_ERROR;
    int rc = devoz_alive(interp);
    if (rc < 0) {
        zod_error("zd_init", __LINE__, statement, rc, 0, 0);
        return TCL_ERROR;
    }
    return TCL_OK;
}

}  // namespace

void tie_method_alive(Tcl_Interp* interp) { method_interp = interp; }

Tcl_Interp* tie_method_interp() { return method_interp; }

int devoz_alive(Tcl_Interp* interp) {
    for (TieModule* m : module_order) {
        m->alive(interp);
        if (m == &tie_strings)
            tie_method_alive(interp);
    }
    return 0;
}

TieModule* const* devoz_modules(int* count) {
    *count = static_cast<int>(sizeof module_order / sizeof module_order[0]);
    return module_order;
}

extern "C" int Zdcppt_Init(Tcl_Interp* interp) {
    return package_init(interp, "Zdcppt", "Zdcppt_components(interp)");
}

extern "C" int Zdcpptd_Init(Tcl_Interp* interp) {
    return package_init(interp, "Zdcpptd", "Zdcpptd_components(interp)");
}
