#include "interface/dizav/dizav.h"

#include "interface/dizav/pie_base.h"
#include "interface/dizav/pie_session.h"
#include "interface/dizav/pie_tera.h"
#include "interface/dizav/pie_zod.h"

#include <cstring>
#include <vector>

static PyModuleDef dizav_module_def = {
    PyModuleDef_HEAD_INIT, "dizav", "Global zdpie bindings", -1, nullptr, nullptr, nullptr, nullptr, nullptr};
static PyModuleDef tera_module_def = {
    PyModuleDef_HEAD_INIT, "tera", "Submodule tera", -1, nullptr, nullptr, nullptr, nullptr, nullptr};
static PyModuleDef dast_module_def = {
    PyModuleDef_HEAD_INIT, "dast", "Submodule dast", -1, nullptr, nullptr, nullptr, nullptr, nullptr};

PieModule dizav_component(&dizav_module_def);
PieModule tera_component(&tera_module_def);
PieModule dast_component(&dast_module_def);

// ---------------------------------------------------------------- enumerations

PieEnumEntry* pie_link_entries(PieEnumEntry* entries, int n) {
  PieEnumEntry* head = nullptr;
  for (int i = 0; i < n; ++i) {
    entries[i].next = head;
    head = &entries[i];
  }
  return head;
}

PyObject* pie_stub_type(PieModule& component, PyObject* module, const char* name, bool construct) {
  component.typeName = name;
  return component.create_type(module, name, construct ? 0 : Py_TPFLAGS_DISALLOW_INSTANTIATION);
}

PyObject* pie_make_enum(PyObject* module, PieEnum* e) {
  if (e->pyType) return PyModule_AddObjectRef(module, e->enumName, e->pyType) < 0 ? nullptr : e->pyType;
  std::vector<PieEnumEntry*> members;
  for (PieEnumEntry* m = e->define ? e->define() : nullptr; m; m = m->next) members.push_back(m);
  PyObject* enumModule = PyImport_ImportModule("enum");
  if (!enumModule) return nullptr;
  PyObject* intEnum = PyObject_GetAttrString(enumModule, "IntEnum");
  Py_DECREF(enumModule);
  if (!intEnum) return nullptr;
  PyObject* dict = PyDict_New();
  bool ok = dict != nullptr;
  for (auto it = members.rbegin(); ok && it != members.rend(); ++it) {
    PyObject* value = PyLong_FromLongLong((*it)->value);
    ok = value && PyDict_SetItemString(dict, (*it)->name, value) == 0;
    Py_XDECREF(value);
  }
  PyObject* type = ok ? PyObject_CallFunction(intEnum, "sO", e->enumName, dict) : nullptr;
  Py_DECREF(intEnum);
  Py_XDECREF(dict);
  if (!type) return nullptr;
  const char* moduleName = PyModule_GetName(module);
  PyObject* name = moduleName ? PyUnicode_FromString(moduleName) : nullptr;
  ok = name && PyObject_SetAttrString(type, "__module__", name) == 0;
  Py_XDECREF(name);
  if (ok && e->enumDoc && *e->enumDoc) {
    PyObject* doc = PyUnicode_FromString(e->enumDoc);
    ok = doc && PyObject_SetAttrString(type, "__doc__", doc) == 0;
    Py_XDECREF(doc);
  }
  for (PieEnumEntry* m : members) {
    if (!ok) break;
    if (!m->doc || !*m->doc) continue;
    PyObject* member = PyObject_GetAttrString(type, m->name);
    PyObject* doc = member ? PyUnicode_FromString(m->doc) : nullptr;
    ok = doc && PyObject_SetAttrString(member, "__doc__", doc) == 0;
    Py_XDECREF(doc);
    Py_XDECREF(member);
  }
  if (!ok || PyModule_AddObjectRef(module, e->enumName, type) < 0) {
    Py_DECREF(type);
    return nullptr;
  }
  e->pyType = type;
  return type;
}

// ---------------------------------------------------------------- record types

PieMemberList* pie_link_members(PieMemberList* members, int n) {
  PieMemberList* head = nullptr;
  for (int i = 0; i < n; ++i) {
    members[i].next = head;
    head = &members[i];
  }
  return head;
}

PieClass::PieClass(const char* name, const char* doc, PieMemberList* (*define)())
    : className(name), classDoc(doc), defineFn(define) {
  ++pie_num_classes;
}

PyObject* PieClass::make_type(PyObject* module) {
  const char* shortName = strrchr(className, '.') ? strrchr(className, '.') + 1 : className;
  if (typeObject) return PyModule_AddObjectRef(module, shortName, typeObject) < 0 ? nullptr : typeObject;
  std::vector<PieMemberList*> members;
  for (PieMemberList* m = defineFn ? defineFn() : nullptr; m; m = m->next) members.push_back(m);
  if (members.empty()) {
    PyErr_SetString(PyExc_ValueError, "PieClass must have at least one member");
    return nullptr;
  }
  int n = static_cast<int>(members.size());
  // Everything below lives for the life of the process.
  const char* moduleName = PyModule_GetName(module);
  if (!moduleName) return nullptr;
  size_t len = strlen(moduleName) + 1 + strlen(shortName);
  char* fullName = new char[len + 1];
  snprintf(fullName, len + 1, "%s.%s", moduleName, shortName);
  className = fullName;
  numMembers = n;
  checkFns = new PieMemberType[n];
  PyMemberDef* table = new PyMemberDef[n + 1]();
  for (int i = 0; i < n; ++i) {
    PieMemberList* m = members[n - 1 - i];  // definition order
    table[i] = m->def;
    table[i].offset = static_cast<Py_ssize_t>(sizeof(PyObject) + i * sizeof(PyObject*));
    checkFns[i] = m->check;
  }
  PyType_Slot* slots = new PyType_Slot[6]{
      {Py_tp_dealloc, reinterpret_cast<void*>(&PieClass::_dealloc)},
      {Py_tp_doc, const_cast<char*>(classDoc)},
      {Py_tp_repr, reinterpret_cast<void*>(&PieClass::_repr)},
      {Py_tp_traverse, reinterpret_cast<void*>(&PieClass::_traverse)},
      {Py_tp_members, table},
      {0, nullptr}};
  PyType_Spec* spec = new PyType_Spec{
      className, static_cast<int>(sizeof(PyObject) + n * sizeof(PyObject*)), 0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE, slots};
  PyObject* type = PyType_FromModuleAndSpec(module, spec, nullptr);
  if (!type) {
    PyObject* raised = PyErr_GetRaisedException();
    if (raised) {
      PyErr_Format(PyExc_TypeError, "Failed to create PieClass type: %R", raised);
      Py_DECREF(raised);
    } else {
      PyErr_SetString(PyExc_TypeError, "Failed to create PieClass type");
    }
    return nullptr;
  }
  if (PyModule_AddObjectRef(module, shortName, type) < 0) {
    Py_DECREF(type);
    return nullptr;
  }
  typeObject = type;
  return type;
}

PyObject* PieClass::_no_type() {
  PyErr_Format(PyExc_RuntimeError, "No PIE_MODULE registered for type '%s'", className);
  return nullptr;
}

PyObject* PieClass::_wrong_count(int given) {
  PyErr_Format(PyExc_TypeError, "%s: got %d values (expected %d members)", className, given, numMembers);
  return nullptr;
}

PyObject* PieClass::_convert(int i, const char* value) {
  if (checkFns[i] != PIE_T_STR) return nullptr;
  return value ? PyUnicode_FromString(value) : Py_NewRef(Py_None);
}

PyObject* PieClass::_convert_int(int i, int64_t value) {
  return checkFns[i] == PIE_T_INT ? PyLong_FromLongLong(value) : nullptr;
}

PyObject* PieClass::_convert(int i, double value) {
  return checkFns[i] == PIE_T_DOUBLE ? PyFloat_FromDouble(value) : nullptr;
}

PyObject* PieClass::_convert(int i, bool value) {
  return checkFns[i] == PIE_T_BOOL ? PyBool_FromLong(value ? 1 : 0) : nullptr;
}

PyObject* PieClass::_convert(int, PyObject* value) { return Py_NewRef(value ? value : Py_None); }

PyObject* PieClass::_make(PyObject** items, bool ok) {
  PyTypeObject* type = reinterpret_cast<PyTypeObject*>(typeObject);
  PyObject* obj = ok && type ? type->tp_alloc(type, 0) : nullptr;
  if (!obj) {
    for (int i = 0; i < numMembers; ++i) Py_XDECREF(items[i]);
    return nullptr;
  }
  PyObject** slots = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + sizeof(PyObject));
  for (int i = 0; i < numMembers; ++i) slots[i] = items[i];
  return obj;
}

// The number of member slots of a record object.
static Py_ssize_t record_members(PyObject* self) {
  return (Py_TYPE(self)->tp_basicsize - static_cast<Py_ssize_t>(sizeof(PyObject))) /
         static_cast<Py_ssize_t>(sizeof(PyObject*));
}

PyObject* PieClass::_repr(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  const char* shortName = strrchr(type->tp_name, '.') ? strrchr(type->tp_name, '.') + 1 : type->tp_name;
  PyObject** slots = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + sizeof(PyObject));
  PyObject* parts = PyList_New(0);
  if (!parts) return nullptr;
  Py_ssize_t n = record_members(self);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyMemberDef* def = &type->tp_members[i];
    PyObject* part = PyUnicode_FromFormat("%s=%R", def->name, slots[i] ? slots[i] : Py_None);
    if (!part || PyList_Append(parts, part) < 0) {
      Py_XDECREF(part);
      Py_DECREF(parts);
      return nullptr;
    }
    Py_DECREF(part);
  }
  PyObject* sep = PyUnicode_FromString(", ");
  PyObject* inner = sep ? PyUnicode_Join(sep, parts) : nullptr;
  Py_XDECREF(sep);
  Py_DECREF(parts);
  if (!inner) return nullptr;
  PyObject* text = PyUnicode_FromFormat("%s(%U)", shortName, inner);
  Py_DECREF(inner);
  return text;
}

void PieClass::_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  PyObject** slots = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + sizeof(PyObject));
  Py_ssize_t n = record_members(self);
  for (Py_ssize_t i = 0; i < n; ++i) Py_CLEAR(slots[i]);
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types hold their type
}

int PieClass::_traverse(PyObject*, visitproc, void*) { return 0; }

// ---------------------------------------------------------------- set-up

namespace {

PyObject* make_module(PieModule& component) {
  component.moduleDef->m_methods = component.alive();
  PyObject* module = PyModule_Create2(component.moduleDef, 3);
  component.instancePtr = module;
  return module;
}

// Adds a finished submodule to `root`; the submodule or null.
PyObject* attach(PieModule& component, PyObject* root, PyObject* module, const char* attr) {
  if (PyModule_AddObjectRef(root, attr, module) < 0) {
    component.instancePtr = nullptr;
    Py_DECREF(module);
    return nullptr;
  }
  Py_DECREF(module);  // the root's attribute keeps it
  return module;
}

PyObject* fail(PieModule& component, PyObject* module) {
  component.instancePtr = nullptr;
  Py_DECREF(module);
  return nullptr;
}

}  // namespace

PyObject* pie_init_tera(PyObject* root) {
  PyObject* module = make_module(tera_component);
  if (!module) return nullptr;
  typedef PyObject* (*Init)(PyObject*);
  static const Init types[] = {pie_init_TeraAuto,     pie_init_TeraCand,       pie_init_TeraCandGroup,
                               pie_init_TeraEdit,     pie_init_TeraIndex,      pie_init_TeraMapConfig,
                               pie_init_TeraMap,      pie_init_TeraMulti,      pie_init_TeraMultiAlias,
                               pie_init_TeraWord,     pie_init_TeraWords,      pie_init_TeraRescale,
                               pie_init_TeraResult,   pie_init_TeraScanEdge,   pie_init_TeraScanGraph,
                               pie_init_TeraScanNode, pie_init_TeraTransform};
  for (Init init : types)
    if (!init(module)) return fail(tera_component, module);
  PieClass* records[] = {&LocalizeResult_class, &LocalizeMapResult_class, &PhraseMatch_class,
                         &SequenceResult_class, &TeraSplitResult_class,   &WordMatchResult_class,
                         &WordsResult_class};
  for (PieClass* c : records)
    if (!c->make_type(module)) return fail(tera_component, module);
  PieEnum* enums[] = {&Algorithm_enum,        &AutoBuildOption_enum,   &EvalModel_enum,
                      &EditBuildOption_enum,  &EditRecallOption_enum,  &MultiBuildOption_enum,
                      &MultiRecallOption_enum, &RecallOption_enum,     &ScanGraphOption_enum,
                      &RescaleShape_enum,     &WordOption_enum};
  for (PieEnum* e : enums)
    if (!pie_make_enum(module, e)) return fail(tera_component, module);
  return attach(tera_component, root, module, "tera");
}

PyObject* pie_init_dast(PyObject* root) {
  PyObject* module = make_module(dast_component);
  if (!module) return nullptr;
  typedef PyObject* (*Init)(PyObject*);
  static const Init types[] = {pie_init_DareMultiQuery,    pie_init_DastCandidate,   pie_init_DastResult,
                               pie_init_DastSession,       pie_init_DastSessionManager, pie_init_DastStatus,
                               pie_init_DastSuggestion,    pie_init_DastBase,        pie_init_DastBaseMethod,
                               pie_init_DastCombination,   pie_init_DastResource,    pie_init_DastParallelResource,
                               pie_init_DastDetector};
  for (Init init : types)
    if (!init(module)) return fail(dast_component, module);
  PieEnum* enums[] = {&AliasDisplay_enum, &CallMode_enum,      &FeatureSet_enum,  &IndexMode_enum,
                      &IntervalMode_enum, &ResultDisplay_enum, &StorageMode_enum};
  for (PieEnum* e : enums)
    if (!pie_make_enum(module, e)) return fail(dast_component, module);
  return attach(dast_component, root, module, "dast");
}

PyObject* dizav_init() {
  PyObject* root = make_module(dizav_component);
  if (!root) return nullptr;
  if (!pie_init_tera(root) || !pie_init_dast(root) || !pie_init_ZodTimer(root) || !pie_init_ZodReporter(root) ||
      !pie_init_TimeAnalysis(root) || pie_transform_alive() < 0) {
    return fail(dizav_component, root);
  }
  PySys_FormatStdout(
      "dizav: %d modules, %d methods, %d classes, %d enums\n"
      "  args: %d required, %d optional, %d keywords, %d flags, %d arrays\n"
      "  types: %d int, %d str, %d double, %d object\n",
      pie_num_modules, pie_num_methods, pie_num_classes, pie_num_enums, PieArgCount::num_args,
      PieArgCount::num_opt_args, PieArgCount::num_options, PieArgCount::num_flags, PieArgCount::num_arrays,
      PieArgCount::num_int, PieArgCount::num_str, PieArgCount::num_double, PieArgCount::num_object);
  if (PyErr_Occurred()) return fail(dizav_component, root);
  return root;
}

// The embedding entry prepares None and True too: methods rely on them.
PyObject* pie_qelt_init() {
  if (!pie_load_symbols()) return nullptr;
  return dizav_init();
}

PyMODINIT_FUNC PyInit_dizav(void) {
  if (!pie_load_symbols()) return nullptr;
  return dizav_init();
}
