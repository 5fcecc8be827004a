// Entry and set-up of the extension module "dizav" (libzandrel.so itself)
// with its submodules "tera" and "dast".
//
// Importing runs `PyInit_dizav` once on the importing thread with the
// interpreter lock held: the cached None and True, the root module with its
// functions, the submodules, the types registered at library load, and the
// three "dizav: " statistics lines on the interpreter's standard output.
#ifndef DIZAV_H
#define DIZAV_H

#include "interface/dizav/pie_handle.h"

// Descriptors of the three modules; binding files link their module
// functions into `dizav_component` at library load.
extern PieModule dizav_component;
extern PieModule tera_component;
extern PieModule dast_component;

// The root module (a new reference), or null with a Python error set.
PyObject* dizav_init();
// Second entry for hosts that embed the module (C++ linkage).
PyObject* pie_qelt_init();
// The submodules, added to `root` as attributes; null with an error set.
PyObject* pie_init_tera(PyObject* root);
PyObject* pie_init_dast(PyObject* root);

extern "C" PyMODINIT_FUNC PyInit_dizav(void);

#endif
