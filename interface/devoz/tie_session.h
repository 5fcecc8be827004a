// Helpers shared by the session command files of the Tcl face (and by the
// faces that drive sessions): field queries from Tcl lists, sort names, and
// the base handle a session is made on.
//
// Threads: the interpreter's thread, like every command.
#ifndef INTERFACE_DEVOZ_TIE_SESSION_H
#define INTERFACE_DEVOZ_TIE_SESSION_H

#include <tcl.h>

#include "kernel/dast/dast_context_sorter.h"

class DareMultiQuery;
class DastBaseRecall;
class TieHandle;

// Sets every field of `m_query` from two Tcl lists, one query and one call
// mode per field; 0, or -1 (nothing set) when either is no list or its
// length differs from the field count.
int populate_multi_query(Tcl_Interp* interp, DareMultiQuery* m_query, Tcl_Obj* field_queries, Tcl_Obj* field_modes);

// "MIN" and "MAX" (exact), else the first-value mode.
AbstractionSortMode get_sort_mode(const char* string);

// ---- base handle (tie_session.cpp) ----
// ---- end base handle ----

#endif  // INTERFACE_DEVOZ_TIE_SESSION_H
