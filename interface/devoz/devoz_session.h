// Helpers shared by the session command files of the Tcl face (and by the
// faces that drive sessions): field queries from Tcl lists, sort names, and
// the base handle a session is made on.
//
// Threads: the interpreter's thread, like every command; a session or base
// that interpreters of several threads share is guarded by the marks of
// tie_use.h.
#ifndef INTERFACE_DEVOZ_TIE_SESSION_H
#define INTERFACE_DEVOZ_TIE_SESSION_H

#include <tcl.h>

#include "kernel/dast/dast_context_sorter.h"
#include "support/tie/tie.h"
#include "support/tie/tie_use.h"

class DareMultiQuery;
class DastBaseRecall;
class ZodTimer;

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
// "DastSessionManager::get_base_recall" gives), a DastBase handle (as the
// base commands give) or a DastMultiBase handle (a main-plus-incremental
// view). The recall interface of that base, pinned for the
// call; null when the argument was not read (the check then fails).
DastBaseRecall* tie_base_arg(TieHandle& h, const char* name, int kind = 0);

// The object behind DastExternalObject handles: it holds one reference on a
// registry of external objects (dropped by "~DastExternalObject").
class DastExternalObject {
public:
    DareSessionExternal* obj = nullptr;
};
// ---- end base handle ----

// ---- session marks (devoz_session.cpp) ----
class DastSession;

// The base a session reads (its original base; an abstraction copy of the
// session shares that base's fields).
const DastBaseRecall* session_base(const DastSession* session);

// Runs `call` with the marks of a command on `session` (tie_use.h): every
// session command changes the session (its fields, query and results), and
// reads its base. BUSY, without calling, while another running command
// changes either.
template <class Call>
int tie_session_using(TieHandle& h, const DastSession* session, Call call) {
    return tie_using(h, {{session, TieUseKind::CHANGE}, {session_base(session), TieUseKind::READ}}, call);
}

// A command on the session of its "obj" argument (see tie_object_command),
// with the session's marks taken for the whole body once the handle is read.
template <class Body>
int tie_session_command(TieHandle& h, ZodTimer* timer, HelpOption* help, Body body) {
    return tie_marked_command<DastSession*>(
        h, timer, help, [&h](DastSession* session, auto call) { return tie_session_using(h, session, call); },
        body);
}
// ---- end session marks ----

#endif  // INTERFACE_DEVOZ_TIE_SESSION_H
