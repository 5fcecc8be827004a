// Module `devoz`: the build commands of the Tcl face.
#ifndef INTERFACE_DEVOZ_TIE_LOAD_H
#define INTERFACE_DEVOZ_TIE_LOAD_H

class TieModule;

extern TieModule devoz;

// "<12 hex digits of the source revision>:<build date and time>".
const char* zandrel_build_id();

#endif  // INTERFACE_DEVOZ_TIE_LOAD_H
