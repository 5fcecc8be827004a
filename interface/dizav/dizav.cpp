#include "interface/dizav/dizav.h"

static PyModuleDef dizav_module_def = {
    PyModuleDef_HEAD_INIT, "dizav", "Global zdpie bindings", -1, nullptr, nullptr, nullptr, nullptr, nullptr};
static PyModuleDef tera_module_def = {
    PyModuleDef_HEAD_INIT, "tera", "Submodule tera", -1, nullptr, nullptr, nullptr, nullptr, nullptr};
static PyModuleDef dast_module_def = {
    PyModuleDef_HEAD_INIT, "dast", "Submodule dast", -1, nullptr, nullptr, nullptr, nullptr, nullptr};

PieModule dizav_component(&dizav_module_def);
PieModule tera_component(&tera_module_def);
PieModule dast_component(&dast_module_def);

namespace {

// Creates a submodule from its descriptor and adds it to `root` as `attr`.
PyObject* make_submodule(PieModule& component, PyObject* root, const char* attr) {
  component.moduleDef->m_methods = component.alive();
  PyObject* module = PyModule_Create2(component.moduleDef, 3);
  if (!module) return nullptr;
  component.instancePtr = module;
  if (PyModule_AddObjectRef(root, attr, module) < 0) {
    component.instancePtr = nullptr;
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

}  // namespace

PyObject* pie_init_tera(PyObject* root) { return make_submodule(tera_component, root, "tera"); }

PyObject* pie_init_dast(PyObject* root) { return make_submodule(dast_component, root, "dast"); }

PyObject* dizav_init() {
  dizav_component.moduleDef->m_methods = dizav_component.alive();
  PyObject* root = PyModule_Create2(dizav_component.moduleDef, 3);
  if (!root) return nullptr;
  dizav_component.instancePtr = root;
  if (!pie_init_tera(root) || !pie_init_dast(root)) {
    dizav_component.instancePtr = nullptr;
    Py_DECREF(root);
    return nullptr;
  }
  PySys_FormatStdout(
      "dizav: %d modules, %d methods, %d classes, %d enums\n"
      "  args: %d required, %d optional, %d keywords, %d flags, %d arrays\n"
      "  types: %d int, %d str, %d double, %d object\n",
      pie_num_modules, pie_num_methods, pie_num_classes, pie_num_enums, PieArgCount::num_args,
      PieArgCount::num_opt_args, PieArgCount::num_options, PieArgCount::num_flags, PieArgCount::num_arrays,
      PieArgCount::num_int, PieArgCount::num_str, PieArgCount::num_double, PieArgCount::num_object);
  if (PyErr_Occurred()) {
    dizav_component.instancePtr = nullptr;
    Py_DECREF(root);
    return nullptr;
  }
  return root;
}

// The embedding entry prepares None and True too: methods rely on them.
PyObject* pie_qelt_init() {
  if (!pie_load_symbols()) return nullptr;
  return dizav_init();
}

extern "C" PyMODINIT_FUNC PyInit_dizav(void) {
  if (!pie_load_symbols()) return nullptr;
  return dizav_init();
}
