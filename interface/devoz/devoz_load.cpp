// Module `devoz`: its standard commands and the two build commands.
#include "interface/devoz/devoz_load.h"

#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"

#ifndef ZANDREL_REVISION
#define ZANDREL_REVISION "000000000000"
#endif

TIE_MODULE(devoz, "interface/devoz/tie_load")

const char* zandrel_build_id() { return ZANDREL_REVISION ":" __DATE__ " " __TIME__; }

namespace {

int build_id_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static ZodTimer* timer = ZodTimer::get("zandrel_build_id", 0);
    TieHandle h(interp, objc, objv, "zandrel_build_id", nullptr, cd);
    return h.run(timer, [&] {
        if (!h.go())
            return h.rc();
        return h.result(zandrel_build_id());
    });
}

int build_type_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static ZodTimer* timer = ZodTimer::get("zandrel_build_type", 0);
    TieHandle h(interp, objc, objv, "zandrel_build_type", nullptr, cd);
    return h.run(timer, [&] {
        if (!h.go())
            return h.rc();
        return h.result("");
    });
}

}  // namespace

TIE_COMMAND(devoz, build_id_cmd, "zandrel_build_id")
TIE_COMMAND(devoz, build_type_cmd, "zandrel_build_type")
