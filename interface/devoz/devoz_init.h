// Start-up of the Tcl face: the command modules in their creation order.
//
// Thread rules: call on the interpreter's thread; any number of interpreters
// in any threads may hold the commands.
#ifndef INTERFACE_DEVOZ_DEVOZ_INIT_H
#define INTERFACE_DEVOZ_DEVOZ_INIT_H

struct Tcl_Interp;
class TieModule;

// Makes every module alive in `interp`, in the fixed order; 0. Modules alive
// in `interp` already are left alone.
int devoz_alive(Tcl_Interp* interp);

// The module table in creation order (23 modules); `count` receives its size.
TieModule* const* devoz_modules(int* count);

// Stores the interpreter of the Tcl-scripted field methods (devoz_alive
// stores the first interpreter and forgets it when it is deleted).
void tie_method_alive(Tcl_Interp* interp);
// The interpreter stored by tie_method_alive (null before).
Tcl_Interp* tie_method_interp();

#endif  // INTERFACE_DEVOZ_DEVOZ_INIT_H
