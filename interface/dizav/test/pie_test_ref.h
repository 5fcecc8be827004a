// Test helper of the Python face's embedded-interpreter tests.
#ifndef PIE_TEST_REF_H
#define PIE_TEST_REF_H

#include "interface/dizav/pie_python.h"

// Owns a new reference.
struct Ref {
  PyObject* p;
  explicit Ref(PyObject* obj) : p(obj) {}
  ~Ref() { Py_XDECREF(p); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  operator PyObject*() const { return p; }
};

#endif
