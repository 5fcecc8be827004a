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

// ---- base handle (devoz_session.cpp) ----
class DareSessionExternal;

// Reads the argument `name` (kind: TieHandle::ARGUMENT or OPTIONAL_ARGUMENT)
// as the base a session is made on: a DastBaseRecall handle (as
// "DastSessionManager::get_base_recall" gives) or a DastBase handle (as the
// base commands give). The recall interface of that base, pinned for the
// call; null when the argument was not read (the check then fails).
DastBaseRecall* tie_base_arg(TieHandle& h, const char* name, int kind = 0);

// The object behind DastExternalObject handles: it holds one reference on a
// registry of external objects (dropped by "~DastExternalObject").
class DastExternalObject {
public:
    DareSessionExternal* obj = nullptr;
};
// ---- end base handle ----

#endif  // INTERFACE_DEVOZ_TIE_SESSION_H
