// The Tcl package entries "Zdcppt" and "Zdcpptd": the stubs, the package and
// the commands of the Tcl face in the requiring interpreter.
#include "interface/zdcpp/zd_tcl_package.h"

#include <tcl.h>

#include "kernel/zod/zod_error.h"

#ifndef ZANDREL_PACKAGE_VERSION
#error "ZANDREL_PACKAGE_VERSION (the library's version number) must be defined by the build"
#endif

// The Tcl face creates its command modules in `interp` (interface/devoz,
// linked into the same library; not included, being a higher layer).
int devoz_alive(Tcl_Interp* interp);

namespace {

int package_init(Tcl_Interp* interp, const char* name, const char* statement) {
    // Without a Tcl 8.6 stubs table no Tcl call may be made at all.
    if (interp == nullptr || Tcl_InitStubs(interp, "8.6", 0) == nullptr)
        return TCL_ERROR;
    if (Tcl_PkgProvideEx(interp, name, ZANDREL_PACKAGE_VERSION, nullptr) != TCL_OK)
        return TCL_ERROR;
    int rc = devoz_alive(interp);
    if (rc < 0) {
        zod_error("zd_init", __LINE__, statement, rc, 0, 0);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s: the commands could not be created (code %d)", name, rc));
        return TCL_ERROR;
    }
    return TCL_OK;
}

}  // namespace

extern "C" int Zdcppt_Init(Tcl_Interp* interp) {
    return package_init(interp, "Zdcppt", "Zdcppt_components(interp)");
}

extern "C" int Zdcpptd_Init(Tcl_Interp* interp) {
    return package_init(interp, "Zdcpptd", "Zdcpptd_components(interp)");
}
