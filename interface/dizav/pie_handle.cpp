#include "interface/dizav/pie_handle.h"

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_str_util.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

bool PieArgCount::counting = false;
int32_t PieArgCount::num_args = 0;
int32_t PieArgCount::num_opt_args = 0;
int32_t PieArgCount::num_options = 0;
int32_t PieArgCount::num_flags = 0;
int32_t PieArgCount::num_arrays = 0;
int32_t PieArgCount::num_int = 0;
int32_t PieArgCount::num_str = 0;
int32_t PieArgCount::num_double = 0;
int32_t PieArgCount::num_object = 0;

int32_t pie_num_modules = 0;
int32_t pie_num_methods = 0;
int32_t pie_num_classes = 0;
int32_t pie_num_enums = 0;

PySymbols _py_symbols = {nullptr, nullptr};

bool pie_load_symbols() {
  if (!_py_symbols.s_none) _py_symbols.s_none = Py_NewRef(Py_None);
  if (!_py_symbols.s_true) _py_symbols.s_true = Py_NewRef(Py_True);
  return PyErr_Occurred() == nullptr;
}

namespace {

PieObject* pie_cast(PyObject* obj) { return reinterpret_cast<PieObject*>(obj); }

bool is_pie_object(PyObject* obj) {
  return obj && PyType_GetSlot(Py_TYPE(obj), Py_tp_dealloc) == reinterpret_cast<void*>(&PieObject_dealloc);
}

// Accepted range of int arguments: anything that fits 32 bits, signed or
// unsigned (option masks may use the top bit).
constexpr long long INT_ARG_MIN = INT32_MIN;
constexpr long long INT_ARG_MAX = UINT32_MAX;

}  // namespace

extern "C" void PieObject_dealloc(PyObject* self) {
  PieObject* obj = pie_cast(self);
  PyTypeObject* type = Py_TYPE(self);
  if (obj->destrFunc && obj->cPtr) obj->destrFunc(obj->cPtr);
  obj->cPtr = nullptr;
  obj->destrFunc = nullptr;
  PyObject* owner = obj->ownerRef;
  obj->ownerRef = nullptr;
  freefunc release = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  release(self);
  Py_XDECREF(owner);
  Py_DECREF(type);
}

void* pie_native(PyObject* obj) {
  PieObject* first = pie_cast(obj);
  for (PieObject* cur = first; cur; cur = pie_cast(cur->ownerRef)) {
    if (!cur->cPtr) return nullptr;
    if (cur->ownerRef && pie_cast(cur->ownerRef)->gen != cur->ownerGen) return nullptr;
  }
  return first->cPtr;
}

PyObject* pie_type_name(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return PyUnicode_FromString(type->tp_name);
  PyObject* qualname = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__qualname__");
  if (!qualname) return nullptr;
  PyObject* module = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__");
  if (!module) PyErr_Clear();
  PyObject* name = nullptr;
  if (module && PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "builtins") != 0 &&
      PyUnicode_CompareWithASCIIString(module, "__main__") != 0) {
    name = PyUnicode_FromFormat("%U.%U", module, qualname);
  } else {
    name = Py_NewRef(qualname);
  }
  Py_XDECREF(module);
  Py_DECREF(qualname);
  return name;
}

PyObject* pie_delete(PyObject* self, PyObject* args, PyObject* kw, const char* typeName) {
  char name[160];
  char description[200];
  snprintf(name, sizeof name, "%s.delete", typeName);
  snprintf(description, sizeof description, "Destructor of C++ object of type %s", typeName);
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start(description);
    PIE_ARGS_DONE(h);
    if (is_pie_object(self)) {
      PieObject* obj = pie_cast(self);
      void* native = obj->cPtr;
      PieDestructor destr = obj->destrFunc;
      PyObject* owner = obj->ownerRef;
      obj->cPtr = nullptr;
      obj->destrFunc = nullptr;
      obj->ownerRef = nullptr;
      ++obj->gen;
      if (destr && native) destr(native);
      Py_XDECREF(owner);
    }
    return Py_NewRef(Py_None);
  }
}

void (*pie_call_end_hook)() = nullptr;

// ---------------------------------------------------------------- PieModule

void PieModule::add_method(PieMethodList* entry) {
  entry->next = methodList;
  methodList = entry;
  ++numMethods;
}

void PieModule::link_methods(PieMethodList* entries, int n) {
  for (int i = 0; i < n; ++i) add_method(&entries[i]);
  pie_num_methods += n;
}

void PieModule::set_init(initproc init) {
  newFunc = PyType_GenericNew;
  initFunc = init;
  ++pie_num_methods;
}

PyMethodDef* PieModule::alive() {
  if (methodTable) return methodTable;
  // Lives until the process ends: the interpreter keeps pointers into it.
  PyMethodDef* table = new PyMethodDef[numMethods + 1]();
  int i = 0;
  for (PieMethodList* e = methodList; e && i < numMethods; e = e->next) table[i++] = e->method;
  auto_doc(table);
  methodTable = table;
  return table;
}

void PieModule::auto_doc(PyMethodDef* table) {
  PyObject* ask = Py_BuildValue("(s)", "?");
  if (!ask) {
    PyErr_Clear();
    return;
  }
  PieArgCount::counting = true;
  for (PyMethodDef* m = table; m->ml_name; ++m) {
    if (m->ml_doc) continue;
    PieFunction fn = reinterpret_cast<PieFunction>(reinterpret_cast<void (*)()>(m->ml_meth));
    PyObject* answer = fn(Py_None, ask, nullptr);
    if (answer && PyUnicode_CheckExact(answer)) {
      Py_ssize_t len = 0;
      const char* text = PyUnicode_AsUTF8AndSize(answer, &len);
      if (text) {
        char* doc = new char[len + 1];
        memcpy(doc, text, len + 1);
        m->ml_doc = doc;
      }
    }
    Py_XDECREF(answer);
    PyErr_Clear();
  }
  PieArgCount::counting = false;
  Py_DECREF(ask);
}

PyObject* PieModule::init_type(PyObject* module, const char* name, int flags, PyType_Slot* slots) {
  const char* moduleName = PyModule_GetName(module);
  if (!moduleName) return nullptr;
  ZodAttach scratch;
  const char* joined = strext(moduleName, name, &scratch);
  if (!joined) joined = name;
  // Kept for the life of the process: the interpreter may point at it.
  size_t len = strlen(joined);
  char* fullName = new char[len + 1];
  memcpy(fullName, joined, len + 1);
  typeSpec.name = fullName;
  typeSpec.basicsize = static_cast<int>(sizeof(PieObject));
  typeSpec.itemsize = 0;
  typeSpec.flags = Py_TPFLAGS_DEFAULT | static_cast<unsigned>(flags);
  typeSpec.slots = slots;
  return PyType_FromModuleAndSpec(module, &typeSpec, nullptr);
}

PyObject* PieModule::create_type(PyObject* module, const char* name, int flags) {
  if (typeObject) return PyModule_AddObjectRef(module, name, typeObject) < 0 ? nullptr : typeObject;
  PyType_Slot slots[5];
  int n = 0;
  slots[n++] = {Py_tp_methods, alive()};
  if (newFunc) slots[n++] = {Py_tp_new, reinterpret_cast<void*>(newFunc)};
  if (initFunc) slots[n++] = {Py_tp_init, reinterpret_cast<void*>(initFunc)};
  slots[n++] = {Py_tp_dealloc, reinterpret_cast<void*>(&PieObject_dealloc)};
  slots[n] = {0, nullptr};
  PyObject* type = init_type(module, name, flags, slots);
  if (!type) return nullptr;
  typeObject = type;
  instancePtr = type;
  if (PyModule_AddObjectRef(module, name, type) < 0) {
    Py_CLEAR(typeObject);
    instancePtr = nullptr;
    return nullptr;
  }
  return type;
}

// ---------------------------------------------------------------- PieHandle

PieHandle::PieHandle(const char* name, PyObject* args, PyObject* kw)
    : argList(args), kwDict(kw), funcName(name), numArgs(args ? static_cast<int32_t>(PyTuple_GET_SIZE(args)) : 0) {
  helpText[0] = '\0';
}

PieHandle::~PieHandle() { release(); }

void PieHandle::check_help_request() {
  if (!argList || PyTuple_GET_SIZE(argList) < 1) return;
  PyObject* first = PyTuple_GET_ITEM(argList, 0);
  if (!PyUnicode_CheckExact(first)) return;
  Py_ssize_t len = 0;
  const char* text = PyUnicode_AsUTF8AndSize(first, &len);
  if (!text) {
    PyErr_Clear();
    return;
  }
  if (len == 1 && text[0] == '?') set_help_mode();
}

void PieHandle::set_help_mode() {
  argPos = 0;
  argList = nullptr;
  kwDict = nullptr;
}

void PieHandle::ref_result(PyObject* owner) {
  refResult = true;
  viewOwner = owner ? owner : selfObj;
}

void* PieHandle::_unwrap(PyObject* self, PyTypeObject* type, const char* className) {
  if (in_help_mode() || had_error() || !self || self == Py_None) return nullptr;
  if (type && Py_TYPE(self) == type) {
    void* native = pie_native(self);
    if (native) {
      selfObj = self;
      return native;
    }
  }
  PyErr_Format(PyExc_ValueError, "Invalid %s object", className);
  errArg = 0;
  return nullptr;
}

// ---- declarations ----

void PieHandle::_count(ArgKind kind, ValueKind value) {
  if (!PieArgCount::counting) return;
  if (kind == ARG_REQUIRED) ++PieArgCount::num_args;
  else if (kind == ARG_OPTIONAL) ++PieArgCount::num_opt_args;
  else ++PieArgCount::num_options;
  switch (value) {
    case V_INT:
    case V_BOOL:
    case V_ENUM: ++PieArgCount::num_int; break;
    case V_DOUBLE: ++PieArgCount::num_double; break;
    case V_STR: ++PieArgCount::num_str; break;
    case V_OBJECT:
    case V_TYPED: ++PieArgCount::num_object; break;
  }
}

PyObject* PieHandle::_next_item(ArgKind& kind, const char* name, bool& missing) {
  missing = false;
  if (kind != ARG_KEYWORD) {
    if (had_error()) {
      ++argPos;
      return nullptr;
    }
    if (argPos < numArgs) {
      PyObject* item = PyTuple_GET_ITEM(argList, argPos);
      ++argPos;
      if (kind == ARG_OPTIONAL && item == Py_None) return nullptr;
      return item;
    }
    if (kind == ARG_REQUIRED) {
      missing = true;
      missing_arg(name);
      return nullptr;
    }
    kind = ARG_KEYWORD;
  }
  if (had_error() || !kwDict) return nullptr;
  PyObject* item = PyDict_GetItemString(kwDict, name);
  if (!item || item == Py_None) return nullptr;
  return item;
}

void PieHandle::_fail_type(ArgKind kind, const char* expected, const char* name, int pos, PyObject* got) {
  if (got) {
    PyObject* typeName = pie_type_name(got);
    if (!typeName) {
      errArg = kind == ARG_KEYWORD ? argPos : pos;
      return;
    }
    if (kind == ARG_KEYWORD)
      PyErr_Format(PyExc_TypeError, "Expected %s for keyword argument '%s', got %U", expected, name, typeName);
    else
      PyErr_Format(PyExc_TypeError, "Expected %s for argument '%s' at position %d, got %U", expected, name, pos,
                   typeName);
    Py_DECREF(typeName);
  } else if (kind == ARG_KEYWORD) {
    PyErr_Format(PyExc_TypeError, "Expected %s for keyword argument '%s'", expected, name);
  } else {
    PyErr_Format(PyExc_TypeError, "Expected %s for argument '%s' at position %d", expected, name, pos);
  }
  errArg = kind == ARG_KEYWORD ? argPos : pos;
}

void PieHandle::_fail_raised(ArgKind kind, int pos) { errArg = kind == ARG_KEYWORD ? argPos : pos; }

namespace {

// Reads an int argument item: 64 bits, then refused beyond 32 bits.
bool read_int(PyObject* item, int& out) {
  long long v = PyLong_AsLongLong(item);
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < INT_ARG_MIN || v > INT_ARG_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
    return false;
  }
  out = static_cast<int>(static_cast<uint32_t>(v));
  return true;
}

const char* type_label(int valueKind, PieEnum* e) {
  switch (valueKind) {
    case 0: return "int";
    case 1: return "bool";
    case 2: return "double";
    case 3: return "str";
    case 4: return e && e->enumName ? e->enumName : "enum";
    default: return "Python object";
  }
}

}  // namespace

// The common walk of scalar declarations: the value read, or the default.
PieHandle::Value PieHandle::_scalar_arg(ArgKind kind, ValueKind value, const char* name, const char* comment,
                                        const Value& dflt, PieEnum* enumDef) {
  if (in_help_mode()) {
    _scalar_help(kind, value, name, comment, dflt, enumDef);
    return dflt;
  }
  bool missing = false;
  const ArgKind declared = kind;
  PyObject* item = _next_item(kind, name, missing);
  if (!item) return dflt;
  const int pos = argPos - 1;
  Value out = dflt;
  switch (value) {
    case V_INT:
      if (!PyLong_CheckExact(item)) {
        _fail_type(kind, "int", name, pos, nullptr);
        return dflt;
      }
      if (!read_int(item, out.i)) {
        _fail_raised(kind, pos);
        return dflt;
      }
      return out;
    case V_BOOL: {
      // An optional bool given by position takes only a bool.
      const bool intToo = declared != ARG_OPTIONAL || kind == ARG_KEYWORD;
      if (!PyBool_Check(item) && !(intToo && PyLong_CheckExact(item))) {
        _fail_type(kind, "bool", name, pos, nullptr);
        return dflt;
      }
      const int truth = PyObject_IsTrue(item);
      if (truth < 0) {
        _fail_raised(kind, pos);
        return dflt;
      }
      out.i = truth;
      return out;
    }
    case V_DOUBLE:
      if (PyFloat_CheckExact(item)) {
        out.d = PyFloat_AS_DOUBLE(item);
        return out;
      }
      if (!PyLong_CheckExact(item)) {
        _fail_type(kind, "number", name, pos, nullptr);
        return dflt;
      }
      out.d = PyLong_AsDouble(item);
      if (out.d == -1.0 && PyErr_Occurred()) {
        _fail_raised(kind, pos);
        return dflt;
      }
      return out;
    case V_STR: {
      if (!PyUnicode_CheckExact(item)) {
        _fail_type(kind, "str", name, pos, nullptr);
        return dflt;
      }
      Py_ssize_t len = 0;
      out.s = PyUnicode_AsUTF8AndSize(item, &len);
      if (!out.s) {
        _fail_raised(kind, pos);
        return dflt;
      }
      return out;
    }
    case V_ENUM: {
      bool ok = PyLong_CheckExact(item);
      if (!ok && enumDef && enumDef->pyType) {
        const int inst = PyObject_IsInstance(item, enumDef->pyType);
        if (inst < 0) {
          _fail_raised(kind, pos);
          return dflt;
        }
        ok = inst == 1;
      }
      if (!ok && !enumDef) ok = PyLong_Check(item);
      if (!ok) {
        _fail_type(kind, type_label(V_ENUM, enumDef), name, pos, item);
        return dflt;
      }
      if (!read_int(item, out.i)) {
        _fail_raised(kind, pos);
        return dflt;
      }
      return out;
    }
    default:
      out.o = item;
      return out;
  }
}

// The help line of a scalar declaration; counts it while counting.
void PieHandle::_scalar_help(ArgKind kind, ValueKind value, const char* name, const char* comment,
                             const Value& dflt, PieEnum* enumDef) {
  const char* typeName = type_label(value, enumDef);
  if (kind == ARG_REQUIRED) {
    _help_arg(typeName, name, comment);
  } else {
    char shown[64];
    switch (value) {
      case V_INT:
      case V_ENUM: snprintf(shown, sizeof shown, "%d", dflt.i); break;
      case V_BOOL:
        if (kind == ARG_OPTIONAL) snprintf(shown, sizeof shown, "%d", dflt.i ? 1 : 0);
        else snprintf(shown, sizeof shown, "%s", dflt.i ? "True" : "False");
        break;
      case V_DOUBLE: snprintf(shown, sizeof shown, "%g", dflt.d); break;
      case V_STR: snprintf(shown, sizeof shown, "%s", dflt.s ? dflt.s : "None"); break;
      default: {
        // The help walk after an argument error runs with its exception
        // pending; the repr must not disturb it.
        PyObject* pending = PyErr_GetRaisedException();
        PyObject* repr = dflt.o ? PyObject_Repr(dflt.o) : nullptr;
        const char* text = repr ? PyUnicode_AsUTF8(repr) : nullptr;
        snprintf(shown, sizeof shown, "%s", text ? text : "None");
        Py_XDECREF(repr);
        PyErr_Clear();
        PyErr_SetRaisedException(pending);
        break;
      }
    }
    if (kind == ARG_OPTIONAL) _help_opt(typeName, name, comment, "%s", shown);
    else _help_kw(typeName, name, comment, "%s", shown);
  }
  _count(kind, value);
  if (kind != ARG_KEYWORD) ++argPos;
}

template <>
int PieHandle::arg<int>(const char* name, const char* comment) {
  return _scalar_arg(ARG_REQUIRED, V_INT, name, comment, Value{}).i;
}

template <>
bool PieHandle::arg<bool>(const char* name, const char* comment) {
  return _scalar_arg(ARG_REQUIRED, V_BOOL, name, comment, Value{}).i != 0;
}

template <>
double PieHandle::arg<double>(const char* name, const char* comment) {
  return _scalar_arg(ARG_REQUIRED, V_DOUBLE, name, comment, Value{}).d;
}

template <>
const char* PieHandle::arg<const char*>(const char* name, const char* comment) {
  return _scalar_arg(ARG_REQUIRED, V_STR, name, comment, Value{}).s;
}

template <>
PyObject* PieHandle::arg<PyObject*>(const char* name, const char* comment) {
  return _scalar_arg(ARG_REQUIRED, V_OBJECT, name, comment, Value{}).o;
}

int PieHandle::arg(PieEnumTag tag, const char* name, const char* comment) {
  return _scalar_arg(ARG_REQUIRED, V_ENUM, name, comment, Value{}, tag.enumDef).i;
}

int PieHandle::opt_arg(int dflt, const char* name, const char* comment) {
  return _scalar_arg(ARG_OPTIONAL, V_INT, name, comment, Value{dflt}).i;
}

bool PieHandle::opt_arg(bool dflt, const char* name, const char* comment) {
  return _scalar_arg(ARG_OPTIONAL, V_BOOL, name, comment, Value{dflt ? 1 : 0}).i != 0;
}

double PieHandle::opt_arg(double dflt, const char* name, const char* comment) {
  return _scalar_arg(ARG_OPTIONAL, V_DOUBLE, name, comment, Value{0, dflt}).d;
}

const char* PieHandle::opt_arg(const char* dflt, const char* name, const char* comment) {
  return _scalar_arg(ARG_OPTIONAL, V_STR, name, comment, Value{0, 0.0, dflt}).s;
}

int PieHandle::opt_arg(PieEnumTag tag, const char* name, const char* comment) {
  return _scalar_arg(ARG_OPTIONAL, V_ENUM, name, comment, Value{tag.value}, tag.enumDef).i;
}

int PieHandle::kw_arg(int dflt, const char* name, const char* comment) {
  return _scalar_arg(ARG_KEYWORD, V_INT, name, comment, Value{dflt}).i;
}

bool PieHandle::kw_arg(bool dflt, const char* name, const char* comment) {
  return _scalar_arg(ARG_KEYWORD, V_BOOL, name, comment, Value{dflt ? 1 : 0}).i != 0;
}

double PieHandle::kw_arg(double dflt, const char* name, const char* comment) {
  return _scalar_arg(ARG_KEYWORD, V_DOUBLE, name, comment, Value{0, dflt}).d;
}

const char* PieHandle::kw_arg(const char* dflt, const char* name, const char* comment) {
  return _scalar_arg(ARG_KEYWORD, V_STR, name, comment, Value{0, 0.0, dflt}).s;
}

int PieHandle::kw_arg(PieEnumTag tag, const char* name, const char* comment) {
  return _scalar_arg(ARG_KEYWORD, V_ENUM, name, comment, Value{tag.value}, tag.enumDef).i;
}

// The help line shows the default object's repr.
PyObject* PieHandle::kw_arg(PyObject* dflt, const char* name, const char* comment) {
  return _scalar_arg(ARG_KEYWORD, V_OBJECT, name, comment, Value{0, 0.0, nullptr, dflt}).o;
}

int PieHandle::kw_flag(int bit, const char* name, const char* comment) {
  if (in_help_mode()) {
    _help_kw("bool", name, comment, "%s", "False");
    if (PieArgCount::counting) {
      ++PieArgCount::num_flags;
      ++PieArgCount::num_int;
    }
    return 0;
  }
  if (had_error() || !kwDict) return 0;
  PyObject* item = PyDict_GetItemString(kwDict, name);
  if (!item || item == Py_None) return 0;
  int truth = PyObject_IsTrue(item);
  if (truth < 0) {
    errArg = argPos;
    return 0;
  }
  return truth ? static_cast<int>(1u << (static_cast<unsigned>(bit) % 32u)) : 0;
}

void* PieHandle::_typed_arg(void* dflt, PyTypeObject* type, const char* typeName, const char* name,
                            const char* comment, ArgKind kind, bool unref) {
  if (in_help_mode()) {
    if (kind == ARG_REQUIRED) _help_arg(typeName, name, comment);
    else if (kind == ARG_OPTIONAL) _help_opt(typeName, name, comment, "%s", "None");
    else _help_kw(typeName, name, comment, "%s", "None");
    _count(kind, V_TYPED);
    if (kind != ARG_KEYWORD) ++argPos;
    return dflt;
  }
  bool missing = false;
  PyObject* item = _next_item(kind, name, missing);
  if (!item) return dflt;
  const int pos = argPos - 1;
  if (!type || Py_TYPE(item) != type) {
    _fail_type(kind, typeName, name, pos, item);
    return dflt;
  }
  void* native = pie_native(item);
  if (!native) {
    PyErr_Format(PyExc_ValueError, "Invalid %s object", typeName);
    _fail_raised(kind, pos);
    return dflt;
  }
  if (unref) {
    // Only an owner can hand its native object to the kernel.
    if (!pie_cast(item)->destrFunc) {
      PyErr_Format(PyExc_ValueError, "Cannot hand over a view of %s (argument '%s')", typeName, name);
      _fail_raised(kind, pos);
      return dflt;
    }
    if (numHandover == MAX_HANDOVER) {
      PyErr_Format(PyExc_RuntimeError, "Too many objects handed over in %s()", funcName);
      _fail_raised(kind, pos);
      return dflt;
    }
    handover[numHandover++] = item;
  }
  return native;
}

void PieHandle::handed_over() {
  for (int i = 0; i < numHandover; ++i) {
    PieObject* obj = pie_cast(handover[i]);
    obj->cPtr = nullptr;
    obj->destrFunc = nullptr;
    ++obj->gen;
  }
  numHandover = 0;
}

// ---- lists ----

void* PieHandle::_parse_array(PyObject* list, int* count, const char* name, int elementKind) {
  if (!PyList_CheckExact(list)) {
    PyErr_Format(PyExc_TypeError, elementKind == ELEM_STR ? "Expected list[str] for argument '%s'"
                                                          : "Expected list[int] for argument '%s'",
                 name);
    errArg = argPos;
    return nullptr;
  }
  Py_ssize_t n = PyList_GET_SIZE(list);
  if (n > INT32_MAX) {
    PyErr_Format(PyExc_OverflowError, "List argument '%s' is too long", name);
    errArg = argPos;
    return nullptr;
  }
  if (n == 0) {
    *count = 0;
    ++argPos;
    return nullptr;
  }
  if (elementKind == ELEM_STR) {
    const char** texts = static_cast<const char**>(alloc(sizeof(const char*) * static_cast<size_t>(n)));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyList_GET_ITEM(list, i);
      if (item == Py_None) {
        texts[i] = nullptr;
        continue;
      }
      if (!PyUnicode_CheckExact(item)) {
        PyErr_Format(PyExc_TypeError, "Expected str at index %d of argument '%s'", static_cast<int>(i), name);
        errArg = argPos;
        return nullptr;
      }
      texts[i] = PyUnicode_AsUTF8(item);
      if (!texts[i]) {
        errArg = argPos;
        return nullptr;
      }
    }
    *count = static_cast<int>(n);
    ++argPos;
    return texts;
  }
  int* values = static_cast<int*>(alloc(sizeof(int) * static_cast<size_t>(n)));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (!PyLong_CheckExact(item)) {
      PyErr_Format(PyExc_TypeError, "Expected int at index %d of argument '%s'", static_cast<int>(i), name);
      errArg = argPos;
      return nullptr;
    }
    if (!read_int(item, values[i])) {
      errArg = argPos;
      return nullptr;
    }
  }
  *count = static_cast<int>(n);
  ++argPos;
  return values;
}

template <class T>
static T* parse_list_arg(PieHandle& h, int* count, const char* name, const char* comment, int kind) {
  if (h.in_help_mode()) {
    h._array_help(name, comment, kind);
    ++h.argPos;
    return nullptr;
  }
  if (h.had_error()) {
    ++h.argPos;
    return nullptr;
  }
  if (h.argPos >= h.numArgs) {
    h.missing_arg(name);
    return nullptr;
  }
  return static_cast<T*>(h._parse_array(PyTuple_GET_ITEM(h.argList, h.argPos), count, name, kind));
}

template <>
const char** PieHandle::arg_array<const char*>(int* count, const char* name, const char* comment) {
  return parse_list_arg<const char*>(*this, count, name, comment, ELEM_STR);
}

template <>
int* PieHandle::arg_array<int>(int* count, const char* name, const char* comment) {
  return parse_list_arg<int>(*this, count, name, comment, ELEM_INT);
}

// ---- help ----

void PieHandle::help_start(const char* description) {
  if (in_help_mode() && description && *description) help_append("%s", description);
}

void PieHandle::_vhelp(const char* format, va_list ap) {
  int len = helpLen;
  if (len >= 1 && len <= 2045) helpText[len++] = '\n';
  if (len >= static_cast<int>(sizeof helpText) - 1) {
    helpText[sizeof helpText - 1] = '\0';
    helpLen = sizeof helpText - 1;
    return;
  }
  int n = vsnprintf(helpText + len, sizeof helpText - static_cast<size_t>(len), format, ap);
  if (n < 0) n = 0;
  len += n;
  if (len > static_cast<int>(sizeof helpText) - 1) len = sizeof helpText - 1;
  helpText[len] = '\0';
  helpLen = len;
}

void PieHandle::help_append(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  _vhelp(format, ap);
  va_end(ap);
}

void PieHandle::_help_arg(const char* typeName, const char* name, const char* comment) {
  if (comment && *comment) help_append("%d. %s (%s)  %s", argPos, name, typeName, comment);
  else help_append("%d. %s (%s)", argPos, name, typeName);
}

void PieHandle::_help_opt(const char* typeName, const char* name, const char* comment, const char* format, ...) {
  char dflt[64];
  va_list ap;
  va_start(ap, format);
  vsnprintf(dflt, sizeof dflt, format, ap);
  va_end(ap);
  if (comment && *comment) help_append("%d. %s (%s, default: %s)  %s", argPos, name, typeName, dflt, comment);
  else help_append("%d. %s (%s, default: %s)", argPos, name, typeName, dflt);
}

void PieHandle::_help_kw(const char* typeName, const char* name, const char* comment, const char* format, ...) {
  char dflt[64];
  va_list ap;
  va_start(ap, format);
  vsnprintf(dflt, sizeof dflt, format, ap);
  va_end(ap);
  if (comment && *comment) help_append("   %s= (%s, default: %s)  %s", name, typeName, dflt, comment);
  else help_append("   %s= (%s, default: %s)", name, typeName, dflt);
}

void PieHandle::_array_help(const char* name, const char* comment, int elementKind) {
  const char* typeName = elementKind == ELEM_STR ? "list[str]" : "list[int]";
  if (comment && *comment) help_append("%d. %s (%s)  %s", argPos, name, typeName, comment);
  else help_append("%d. %s (%s)", argPos, name, typeName);
  if (PieArgCount::counting) {
    ++PieArgCount::num_arrays;
    if (elementKind == ELEM_STR) ++PieArgCount::num_str;
    else ++PieArgCount::num_int;
  }
}

PyObject* PieHandle::help_to_return() {
  if (helpLen == 0) return PyUnicode_FromFormat("%s - No Arguments", funcName);
  return PyUnicode_FromFormat("%s\n%s", funcName, helpText);
}

PyObject* PieHandle::help_to_error() {
  if (helpLen == 0) {
    snprintf(helpText, sizeof helpText, "%s", "No Arguments");
    helpLen = static_cast<int>(strlen(helpText));
  }
  if (PyErr_Occurred()) return nullptr;
  PyErr_Format(PyExc_TypeError, "Usage: %s\n%s", funcName, helpText);
  return nullptr;
}

// ---- end of declarations ----

int PieHandle::check_too_many_args() {
  if (!in_help_mode() && !had_error() && argPos < numArgs) {
    PyErr_Format(PyExc_TypeError, "Too many arguments for %s(): at most %d expected, %d given", funcName, argPos,
                 numArgs);
    errArg = argPos;
    return -1;
  }
  return 0;
}

int PieHandle::missing_arg(const char* name) {
  PyErr_Format(PyExc_TypeError, "None not allowed for required argument '%s'", name);
  errArg = argPos;
  return 0;
}

bool PieHandle::end_of_args(bool construction) {
  if (!construction) check_too_many_args();
  return in_help_mode() || had_error();
}

bool PieHandle::walk_again() {
  if (had_error() && !in_help_mode()) {
    set_help_mode();
    return true;
  }
  return false;
}

int PieHandle::init_help_answer() {
  if (had_error()) {
    help_to_error();
    return -1;
  }
  PyObject* text = help_to_return();
  if (text) {
    PySys_FormatStdout("%U\n", text);
    Py_DECREF(text);
  }
  PyErr_SetString(PyExc_TypeError, "help requested");
  return -1;
}

// ---- results ----

PyObject* PieHandle::add_exception(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  PyObject* cause = PyErr_GetRaisedException();
  PyErr_SetString(PyExc_RuntimeError, text);
  if (cause) {
    PyObject* exc = PyErr_GetRaisedException();
    PyException_SetCause(exc, cause);
    PyErr_SetRaisedException(exc);
  }
  _add_reasons();
  return nullptr;
}

void PieHandle::_add_reasons() {
  const std::string reasons = ZodReasonScope::reasons();
  if (reasons.empty()) return;
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return;
  size_t start = 0;
  while (start < reasons.size()) {
    size_t end = reasons.find('\n', start);
    if (end == std::string::npos) end = reasons.size();
    size_t stop = end;
    if (stop > start && reasons[stop - 1] == '\r') --stop;
    if (stop > start) {
      const std::string line = reasons.substr(start, stop - start);
      PyObject* done = PyObject_CallMethod(exc, "add_note", "s", line.c_str());
      if (!done) PyErr_Clear();
      Py_XDECREF(done);
    }
    start = end + 1;
  }
  PyErr_SetRaisedException(exc);
}

PyObject* PieHandle::result(int value) {
  if (checkResult && value < 0) return add_exception("Function returned error code %d", value);
  return PyLong_FromLong(value);
}

PyObject* PieHandle::result(uint32_t value) {
  if (checkResult && value == UINT32_MAX) return add_exception("Function returned error code LARGE_MAX");
  return PyLong_FromUnsignedLong(value);
}

PyObject* PieHandle::result(int64_t value) {
  if (checkResult && value < 0) return add_exception("Function returned error code %ld", static_cast<long>(value));
  return PyLong_FromLongLong(value);
}

PyObject* PieHandle::result(bool value) { return PyBool_FromLong(value ? 1 : 0); }

PyObject* PieHandle::result(double value) {
  if (checkResult && value < 0) return add_exception("Function returned error code %.1f", value);
  return PyFloat_FromDouble(value);
}

PyObject* PieHandle::result(const char* text) {
  if (!text) return checkResult ? add_exception("Function returned no string") : Py_NewRef(Py_None);
  return PyUnicode_FromString(text);
}

PyObject* PieHandle::result(PyObject* object) {
  if (!object) return checkResult ? add_exception("Function returned no object") : Py_NewRef(Py_None);
  return object;
}

PyObject* PieHandle::result(int count, const int* values) {
  if (count < 0 || !values) return checkResult ? add_exception("Function returned no list") : Py_NewRef(Py_None);
  PyObject* list = PyList_New(count);
  if (!list) return nullptr;
  for (int i = 0; i < count; ++i) {
    PyObject* item = PyLong_FromLong(values[i]);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, i, item);
  }
  return list;
}

PyObject* PieHandle::result(int count, const char* const* texts) {
  if (count < 0 || !texts) return checkResult ? add_exception("Function returned no list") : Py_NewRef(Py_None);
  PyObject* list = PyList_New(count);
  if (!list) return nullptr;
  for (int i = 0; i < count; ++i) {
    PyObject* item = texts[i] ? PyUnicode_FromString(texts[i]) : Py_NewRef(Py_None);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, i, item);
  }
  return list;
}

PyObject* PieHandle::_typed_result(void* native, PyTypeObject* type, const char* rawName, PieDestructor destr) {
  if (!type) return add_exception("No PIE_MODULE registered for type '%s'", rawName);
  if (!native) return checkResult ? add_exception("Function returned no object") : Py_NewRef(Py_None);
  PyObject* obj = type->tp_alloc(type, 0);
  if (!obj) {
    if (destr) destr(native);
    return nullptr;
  }
  PieObject* pie = pie_cast(obj);
  pie->cPtr = native;
  pie->destrFunc = destr;
  if (!destr && viewOwner) {
    pie->ownerRef = Py_NewRef(viewOwner);
    pie->ownerGen = pie_cast(viewOwner)->gen;
  }
  return obj;
}

void PieHandle::_store(PyObject* self, void* native, PieDestructor destr) {
  PieObject* obj = pie_cast(self);
  void* oldNative = obj->cPtr;
  PieDestructor oldDestr = obj->destrFunc;
  PyObject* oldOwner = obj->ownerRef;
  obj->cPtr = native;
  obj->destrFunc = destr;
  obj->ownerRef = nullptr;
  ++obj->gen;
  if (oldDestr && oldNative) oldDestr(oldNative);
  Py_XDECREF(oldOwner);
}

PyObject* PieHandle::_map_exception() {
  try {
    throw;
  } catch (const ZodException& e) {
    char* text = nullptr;
    try {
      text = e.what(this);
    } catch (...) {
      text = nullptr;
    }
    PyErr_SetString(PyExc_RuntimeError, text ? text : "");
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "Unknown error");
  }
  _add_reasons();
  return nullptr;
}

PyObject* PieHandle::_finish(PyObject* res) {
  if (PyErr_Occurred()) {
    Py_XDECREF(res);
    return nullptr;
  }
  if (!res) return add_exception("Function returned no object");
  return res;
}
