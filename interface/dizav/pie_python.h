// The host interpreter's C interface as the Python face sees it.
//
// libzandrel.so is at once the extension module "dizav" and the library that
// tclsh and java load, so every interpreter symbol the face uses is a weak
// reference (pie_weak.h): without an interpreter in the process they stay
// null and are never called. The test dizav.weak_python checks that no
// strong reference slipped in.
//
// Built against 3.11 (Debian 12) and 3.12+: below 3.12 a small shim gives
// the 3.12 names used by the face.
#ifndef PIE_PYTHON_H
#define PIE_PYTHON_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>

#ifndef Py_T_OBJECT_EX
#define Py_T_OBJECT_EX T_OBJECT_EX
#endif
#ifndef Py_READONLY
#define Py_READONLY READONLY
#endif

// The pending exception as one object (normalised, traceback attached), or
// null; the error indicator is cleared.
static inline PyObject* PyErr_GetRaisedException(void) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return nullptr;
  PyErr_NormalizeException(&type, &value, &tb);
  if (value && tb) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return value;
}

// Raises `exc` again, stealing the reference; null clears the indicator.
static inline void PyErr_SetRaisedException(PyObject* exc) {
  if (!exc) {
    PyErr_Clear();
    return;
  }
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc));
  Py_INCREF(type);
  PyErr_Restore(type, exc, PyException_GetTraceback(exc));
}
#endif

#include "interface/dizav/pie_weak.h"

#endif
