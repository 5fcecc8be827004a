// Python types of the sessions and their results (submodule "dast"), and the
// session enumerations AliasDisplay and ResultDisplay.
#ifndef PIE_SESSION_H
#define PIE_SESSION_H

#include "interface/dizav/pie_handle.h"

// Each creates its type within `module`, adds it under its short name and
// answers it (the descriptor's reference), or null with the error set.
PyObject* pie_init_DareMultiQuery(PyObject* module);
PyObject* pie_init_DastCandidate(PyObject* module);
PyObject* pie_init_DastResult(PyObject* module);
PyObject* pie_init_DastSession(PyObject* module);
PyObject* pie_init_DastSessionManager(PyObject* module);
PyObject* pie_init_DastStatus(PyObject* module);
PyObject* pie_init_DastSuggestion(PyObject* module);
PyObject* pie_init_DastCombination(PyObject* module);

extern PieEnum AliasDisplay_enum;
extern PieEnum ResultDisplay_enum;

class DastSession;
class DastSessionManager;

// Destructors of owned sessions and managers: a session gives back the hold
// on its base it took when made from Python; a manager gives back the holds
// of its templates and invalidates the sessions it handed out.
template <>
void PieHandle::_typed_destructor<DastSession>(void* native);
template <>
void PieHandle::_typed_destructor<DastSessionManager>(void* native);

#endif
