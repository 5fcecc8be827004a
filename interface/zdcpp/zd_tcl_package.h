// The Tcl package entries of the library: "Zdcppt" and "Zdcpptd" (the same
// commands; Tcl loads the library file under one of the two per process).
//
// Every interpreter that requires the package, in any thread, gets the
// commands of every module.
//
// Thread rules: call on the interpreter's thread.
#ifndef INTERFACE_ZDCPP_ZD_TCL_PACKAGE_H
#define INTERFACE_ZDCPP_ZD_TCL_PACKAGE_H

struct Tcl_Interp;

extern "C" {
// Package entries (found by name by Tcl's `load`): TCL_OK, or TCL_ERROR with
// the reason in the interpreter's result.
int Zdcppt_Init(Tcl_Interp* interp);
int Zdcpptd_Init(Tcl_Interp* interp);
}

#endif  // INTERFACE_ZDCPP_ZD_TCL_PACKAGE_H
