// The call frame and the Python types of the Python face.
//
// Every function Python can call (methods, construction functions, module
// functions) runs one `PieHandle` on its stack: it walks the function's
// argument declarations (converting in call mode, writing the help text in
// help mode), guards the kernel call and converts its answer. The frame owns
// the call's scratch memory (it is a `ZodAttach`); everything allocated
// through it is freed when the call returns, after the answer became Python
// objects. It also keeps the kernel's reasons (failure and warning lines
// printed on this thread during the call, which still reach the default
// reporter): a RuntimeError raised after the kernel call carries them as
// notes (`add_note`), one per line.
//
// Every Python object of the face is a `PieObject`. An owner frees its native
// object once (release or `delete`); a view holds a reference to its owner, so
// the owner's native object lives as long as the view. After `delete` of the
// owner a view refuses use ("Invalid %s object").
//
// Threads: every call runs with the interpreter lock held, on the caller's
// thread; static registration runs at library load, before any interpreter
// call. Nothing here takes a lock of its own.
//
// Skeleton of a method (the loop runs twice only after an argument error, to
// build the help text for the usage error):
//
//   PieHandle h("Box.size", args, kw);
//   h.check_help_request();
//   for (;;) {
//     Box* box = h.unwrap<Box>(self, "Box");
//     h.help_start("Number of items.");
//     int from = h.opt_arg(0, "from", "first index");
//     PIE_ARGS_DONE(h);
//     return h.call([&] { return box->size(from); });
//   }
#ifndef PIE_HANDLE_H
#define PIE_HANDLE_H

#include "interface/dizav/pie_python.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"

#include <cstdint>
#include <typeinfo>

// Frees a native object that a Python object owns.
typedef void (*PieDestructor)(void* native);

// Instance layout of every type of the face.
struct PieObject {
  PyObject_HEAD
  void* cPtr;              // native object; null after delete
  PieDestructor destrFunc; // null for a view
  PyObject* ownerRef;      // a view's owner (one reference), else null
  uint64_t gen;            // bumped whenever cPtr is replaced or dropped
  uint64_t ownerGen;       // a view: the owner's gen when the view was made
};

// Marks the native object of `obj` as replaced: its views refuse use.
inline void pie_bump_generation(PyObject* obj) { ++reinterpret_cast<PieObject*>(obj)->gen; }

// One member of an enumeration: `next` runs from the last member defined to
// the first.
struct PieEnumEntry {
  PieEnumEntry* next;
  const char* name;
  int64_t value;
  const char* doc;  // empty: no docstring
};

// An enumeration: created as an IntEnum at module set-up.
struct PieEnum {
  const char* enumName;
  const char* enumDoc;
  PieEnumEntry* (*define)();
  PyObject* pyType;  // the created class (one reference), null before
};

// Declares an enumeration argument: its enumeration (null: any int) and the
// default of optional and keyword forms.
struct PieEnumTag {
  PieEnum* enumDef;
  int value;
};

// Argument statistics, counted only while docstrings are built.
struct PieArgCount {
  static bool counting;
  static int32_t num_args;
  static int32_t num_opt_args;
  static int32_t num_options;
  static int32_t num_flags;
  static int32_t num_arrays;
  static int32_t num_int;
  static int32_t num_str;
  static int32_t num_double;
  static int32_t num_object;
};

// Registry counters of types, methods, record types and enumerations.
extern int32_t pie_num_modules;
extern int32_t pie_num_methods;
extern int32_t pie_num_classes;
extern int32_t pie_num_enums;

// The module's own references to None and True, made by pie_load_symbols.
struct PySymbols {
  PyObject* s_none;
  PyObject* s_true;
};
extern PySymbols _py_symbols;

// Makes the references of `_py_symbols`; true when no exception is pending.
bool pie_load_symbols();

// The release slot of every type: frees an owned native object once and drops
// a view's owner.
extern "C" void PieObject_dealloc(PyObject* self);

// One entry of a type's (or module's) method list; a static object of the
// source file that defines the method.
struct PieMethodList {
  PieMethodList* next;
  PyMethodDef method;
};

// Calling flags of method entries.
constexpr int PIE_METHOD = METH_VARARGS | METH_KEYWORDS;
constexpr int PIE_STATIC = METH_VARARGS | METH_KEYWORDS | METH_STATIC;
constexpr int PIE_CLASS = METH_VARARGS | METH_KEYWORDS | METH_CLASS;

typedef PyObject* (*PieFunction)(PyObject* self, PyObject* args, PyObject* kw);

// A method entry of a function taking (self, tuple, dictionary).
inline PieMethodList pie_entry(const char* name, PieFunction fn, int flags = PIE_METHOD) {
  return PieMethodList{nullptr, {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
                                 flags, nullptr}};
}

// A Python module or a Python type under construction; one static object per
// module or type, living until the process ends.
class PieModule {
public:
  PyModuleDef* moduleDef = nullptr;
  PyObject* instancePtr = nullptr;
  PieMethodList* methodList = nullptr;
  int32_t numMethods = 0;
  PyType_Spec typeSpec{};
  PyObject* typeObject = nullptr;
  const char* typeName = nullptr;  // the Python type's short name
  PyMethodDef* methodTable = nullptr;  // made once by alive()
  newfunc newFunc = nullptr;  // creation slot, null: left to the interpreter
  initproc initFunc = nullptr;

  constexpr PieModule() = default;
  constexpr explicit PieModule(PyModuleDef* def) : moduleDef(def) {}
  PieModule(const PieModule&) = delete;
  PieModule& operator=(const PieModule&) = delete;
  ~PieModule() {}

  // Links an entry in front of the list.
  void add_method(PieMethodList* entry);
  // Links `n` entries in this order (the table lists them reversed) and
  // counts them in `pie_num_methods`.
  void link_methods(PieMethodList* entries, int n);
  // Makes the type constructible through `init`; counted as a method.
  void set_init(initproc init);
  // The method table (list order, zero entry last) with generated
  // docstrings; made once, lives until the process ends.
  PyMethodDef* alive();
  // Fills missing docstrings by running each function in help mode.
  static void auto_doc(PyMethodDef* table);
  // A type "<module name>.<name>" of PieObject layout; a new reference or
  // null with the interpreter's exception.
  PyObject* init_type(PyObject* module, const char* name, int flags, PyType_Slot* slots);
  // Builds the table, creates the type and adds it to `module` under
  // `name`; the type (the descriptor's reference) or null. A type made
  // before (a second set-up in the process) is added again, not remade, so
  // objects made earlier keep passing the self check.
  PyObject* create_type(PyObject* module, const char* name, int flags);

  PyTypeObject* type() const { return reinterpret_cast<PyTypeObject*>(typeObject); }
  const PyType_Spec& spec() const { return typeSpec; }
};

// Run by every frame right after its kernel call (null: nothing); the
// reporter of the base runtime delivers its queued messages there.
extern void (*pie_call_end_hook)();

// Native class T -> the descriptor of its Python type.
template <class T>
struct PieModuleOf {
  static inline PieModule* instancePtr = nullptr;
  static PieModule* get() { return instancePtr; }
  static PyTypeObject* type() { return instancePtr ? instancePtr->type() : nullptr; }
};

// Registers `module` as the Python type `name` of T and counts it (static
// initialisers only). Argument texts use the name even before the type is
// created (docstrings are made first).
template <class T>
void pie_register_type(PieModule* module, const char* name) {
  module->typeName = name;
  PieModuleOf<T>::instancePtr = module;
  ++pie_num_modules;
}

// The Python name of T's type for texts: the registered name, else the
// native class's run-time type name.
template <class T>
const char* pie_type_label() {
  PieModule* m = PieModuleOf<T>::get();
  return m && m->typeName ? m->typeName : typeid(T).name();
}

// The native object of a Python object of the face, null when it has none or
// when an owner up its chain was deleted.
void* pie_native(PyObject* obj);

// Answers `delete` for a type named `typeName` (the whole method).
PyObject* pie_delete(PyObject* self, PyObject* args, PyObject* kw, const char* typeName);

// The fully qualified name of an object's type, as "%T" of 3.13 writes it.
PyObject* pie_type_name(PyObject* obj);

class PieHandle : public ZodAttach {
  ZodReasonScope reasonScope;  // opened first, closed last

public:
  PyObject* argList;      // borrowed; null in help mode
  PyObject* kwDict;       // borrowed; null without keywords and in help mode
  const char* funcName;
  int32_t numArgs;
  int32_t argPos = 0;
  bool refResult = false;
  bool checkResult = true;
  int32_t errArg = -1;
  char helpText[2048];

  PieHandle(const char* name, PyObject* args, PyObject* kw);
  ~PieHandle() override;

  // ---- modes ----
  void check_help_request();
  void set_help_mode();
  bool in_help_mode() const { return argList == nullptr; }
  bool had_error() const { return errArg >= 0; }
  // Typed results become views of `owner` (null: self of the call).
  void ref_result(PyObject* owner = nullptr);
  void no_result_check() { checkResult = false; }

  // ---- self check ----
  template <class T>
  T* unwrap(PyObject* self, const char* className) {
    return static_cast<T*>(_unwrap(self, PieModuleOf<T>::type(), className));
  }

  // ---- declarations: required positional ----
  // V: int, bool, double, const char* (UTF-8, valid for the call) or
  // PyObject* (borrowed). Ints (and enumeration values, list items) must fit
  // 32 bits, signed or unsigned; beyond that OverflowError, never a cut value.
  template <class V>
  V arg(const char* name, const char* comment);
  int arg(PieEnumTag tag, const char* name, const char* comment);
  // A native object of exactly T's Python type; a deleted object or a dead
  // view is refused (ValueError). With `unref` the object must own its native
  // object and keeps it until the function calls `handed_over()` after the
  // kernel took it; a refusal leaves it with its Python owner.
  template <class T>
  T* arg(T* dflt, const char* name, const char* comment, bool unref = false) {
    return static_cast<T*>(_typed_arg(dflt, PieModuleOf<T>::type(), pie_type_label<T>(), name, comment,
                                      ARG_REQUIRED, unref));
  }

  // ---- optional positional (or keyword once the positional ones ran out) ----
  int opt_arg(int dflt, const char* name, const char* comment);
  bool opt_arg(bool dflt, const char* name, const char* comment);
  double opt_arg(double dflt, const char* name, const char* comment);
  const char* opt_arg(const char* dflt, const char* name, const char* comment);
  int opt_arg(PieEnumTag tag, const char* name, const char* comment);
  template <class T>
  T* opt_arg(T* dflt, const char* name, const char* comment) {
    return static_cast<T*>(_typed_arg(dflt, PieModuleOf<T>::type(), pie_type_label<T>(), name, comment,
                                      ARG_OPTIONAL, false));
  }

  // ---- keyword only ----
  int kw_arg(int dflt, const char* name, const char* comment);
  bool kw_arg(bool dflt, const char* name, const char* comment);
  double kw_arg(double dflt, const char* name, const char* comment);
  const char* kw_arg(const char* dflt, const char* name, const char* comment);
  int kw_arg(PieEnumTag tag, const char* name, const char* comment);
  PyObject* kw_arg(PyObject* dflt, const char* name, const char* comment);
  template <class T>
  T* kw_arg(T* dflt, const char* name, const char* comment) {
    return static_cast<T*>(_typed_arg(dflt, PieModuleOf<T>::type(), pie_type_label<T>(), name, comment,
                                      ARG_KEYWORD, false));
  }
  // 1 << (bit % 32) when the keyword's value is true, else 0.
  int kw_flag(int bit, const char* name, const char* comment);

  // ---- lists (T: const char* or int), in the frame's scratch memory ----
  template <class T>
  T* arg_array(int* count, const char* name, const char* comment);

  // ---- help ----
  void help_start(const char* description);
  void help_append(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void _help_arg(const char* typeName, const char* name, const char* comment);
  void _help_opt(const char* typeName, const char* name, const char* comment, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  void _help_kw(const char* typeName, const char* name, const char* comment, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  void _array_help(const char* name, const char* comment, int elementKind);
  PyObject* help_to_return();
  PyObject* help_to_error();

  // ---- end of declarations ----
  int check_too_many_args();
  int missing_arg(const char* name);
  // True when the function must not reach its kernel call (help mode or an
  // argument error); checks unread positional arguments first.
  bool end_of_args(bool construction = false);
  // After an argument error in call mode: switches to help mode, true.
  bool walk_again();
  // The answer of a method that ends in help mode.
  PyObject* help_answer() { return had_error() ? help_to_error() : help_to_return(); }
  // The answer of a construction function that ends in help mode: prints
  // the help and fails with TypeError "help requested".
  int init_help_answer();

  // ---- results: a new reference, or null with an exception set ----
  PyObject* result(int value);
  PyObject* result(uint32_t value);
  PyObject* result(int64_t value);
  PyObject* result(long long value) { return result(static_cast<int64_t>(value)); }
  PyObject* result(bool value);
  PyObject* result(double value);
  PyObject* result(const char* text);
  PyObject* result(char* text) { return result(static_cast<const char*>(text)); }
  PyObject* result(PyObject* object);  // takes over a new reference
  PyObject* result(int count, const int* values);
  PyObject* result(int count, const char* const* texts);
  PyObject* result(int count, char** texts) { return result(count, const_cast<const char* const*>(texts)); }
  template <class T>
  PyObject* result(T* native) {
    PyTypeObject* type = PieModuleOf<T>::type();
    PieDestructor destr = get_destructor<T>();
    if (!type && native && destr) destr(native);  // nothing would own it
    return _typed_result(native, type, typeid(T).name(), destr);
  }
  template <class T>
  PieDestructor get_destructor() const {
    return refResult ? nullptr : &PieHandle::_typed_destructor<T>;
  }
  template <class T>
  static void _typed_destructor(void* native) {
    delete static_cast<T*>(native);
  }
  // RuntimeError with a formatted text (at most 511 characters), whose cause
  // is the exception pending before, with the kernel's reasons as notes;
  // returns null.
  PyObject* add_exception(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // ---- kernel call ----
  // Runs `f` (which returns a Python object or null) inside the exception
  // handler; a pending exception afterwards fails the call.
  template <class F>
  PyObject* guard(F f) {
    PyObject* res = nullptr;
    try {
      res = f();
    } catch (...) {
      Py_XDECREF(res);
      _map_exception();
      _end_call();
      return nullptr;
    }
    _end_call();
    return _finish(res);
  }
  // Calls `f` and converts its answer with `result`.
  template <class F>
  PyObject* call(F f) {
    return guard([&] { return result(f()); });
  }
  // Objects given to `arg<T>` with `unref`: the kernel took them. Clears
  // them; until then they keep owning their native objects.
  void handed_over();
  // Construction: stores the native object made by `f` in `self` (freeing
  // an earlier one); 0, or -1 with an exception set.
  template <class T, class F>
  int construct(PyObject* self, F f) {
    T* native = nullptr;
    try {
      native = f();
    } catch (...) {
      _map_exception();
      _end_call();
      return -1;
    }
    _end_call();
    if (!native) {
      if (!PyErr_Occurred()) add_exception("Function returned no object");
      return -1;
    }
    if (PyErr_Occurred()) {
      delete native;
      return -1;
    }
    _store(self, native, &PieHandle::_typed_destructor<T>);
    return 0;
  }

  // Element kinds of lists.
  enum { ELEM_STR = 0, ELEM_INT = 1 };
  // Converts a list item by item into the frame's scratch memory.
  void* _parse_array(PyObject* list, int* count, const char* name, int elementKind);

  static void _end_call() {
    if (pie_call_end_hook) pie_call_end_hook();
  }

private:
  enum ArgKind { ARG_REQUIRED, ARG_OPTIONAL, ARG_KEYWORD };
  enum ValueKind { V_INT, V_BOOL, V_DOUBLE, V_STR, V_ENUM, V_OBJECT, V_TYPED };

  PyObject* selfObj = nullptr;    // self of a checked call
  PyObject* viewOwner = nullptr;  // owner of views made by typed results
  int helpLen = 0;
  static constexpr int MAX_HANDOVER = 4;
  PyObject* handover[MAX_HANDOVER] = {};
  int numHandover = 0;

  // The item to convert for a declaration, or null (default): handles
  // earlier failures, missing arguments and the fall-back to the keyword.
  PyObject* _next_item(ArgKind& kind, const char* name, bool& missing);
  void _count(ArgKind kind, ValueKind value);
  void _fail_type(ArgKind kind, const char* expected, const char* name, int pos, PyObject* got);
  void _fail_raised(ArgKind kind, int pos);
  // One scalar value of a declaration: its default, or what was read.
  struct Value {
    int i = 0;
    double d = 0.0;
    const char* s = nullptr;
    PyObject* o = nullptr;
  };
  Value _scalar_arg(ArgKind kind, ValueKind value, const char* name, const char* comment, const Value& dflt,
                    PieEnum* enumDef = nullptr);
  void _scalar_help(ArgKind kind, ValueKind value, const char* name, const char* comment, const Value& dflt,
                    PieEnum* enumDef);
  void* _unwrap(PyObject* self, PyTypeObject* type, const char* className);
  void* _typed_arg(void* dflt, PyTypeObject* type, const char* typeName, const char* name,
                   const char* comment, ArgKind kind, bool unref);
  PyObject* _typed_result(void* native, PyTypeObject* type, const char* rawName, PieDestructor destr);
  void _store(PyObject* self, void* native, PieDestructor destr);
  PyObject* _map_exception();
  void _add_reasons();
  PyObject* _finish(PyObject* res);
  void _vhelp(const char* format, va_list ap);
};

template <>
int PieHandle::arg<int>(const char* name, const char* comment);
template <>
bool PieHandle::arg<bool>(const char* name, const char* comment);
template <>
double PieHandle::arg<double>(const char* name, const char* comment);
template <>
const char* PieHandle::arg<const char*>(const char* name, const char* comment);
template <>
PyObject* PieHandle::arg<PyObject*>(const char* name, const char* comment);
template <>
const char** PieHandle::arg_array<const char*>(int* count, const char* name, const char* comment);
template <>
int* PieHandle::arg_array<int>(int* count, const char* name, const char* comment);

// End of the declarations of a method (see the skeleton above).
#define PIE_ARGS_DONE(h)                 \
  if ((h).end_of_args()) {               \
    if ((h).walk_again()) continue;      \
    return (h).help_answer();            \
  }

// End of the declarations of a construction function.
#define PIE_INIT_ARGS_DONE(h)            \
  if ((h).end_of_args(true)) {           \
    if ((h).walk_again()) continue;      \
    return (h).init_help_answer();       \
  }

#endif
