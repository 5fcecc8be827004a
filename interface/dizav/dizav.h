// Entry and set-up of the extension module "dizav" (libzandrel.so itself)
// with its submodules "tera" and "dast", the enumerations (IntEnum classes)
// and the record types (`PieClass`: small read-only types whose instances
// carry a fixed list of named values).
//
// Importing runs `PyInit_dizav` once on the importing thread with the
// interpreter lock held: the cached None and True, the root module with its
// functions, the submodules with their types, record types and
// enumerations, the root types, and the three "dizav: " statistics lines on
// the interpreter's standard output. Descriptors and counters are filled by
// the static initialisers of the binding files at library load; nothing
// here takes a lock.
#ifndef DIZAV_H
#define DIZAV_H

#include "interface/dizav/pie_handle.h"

#include <cstdint>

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

PyMODINIT_FUNC PyInit_dizav(void);

// ---- types ----

// Creates the type `name` of `component` in `module` before its methods
// land: with `construct` Python may call it, else it is only handed out.
PyObject* pie_stub_type(PieModule& component, PyObject* module, const char* name, bool construct);

// ---- enumerations ----

// Links `n` static members so that the list runs from the last to the
// first; answers the head (for the `define` function of a PieEnum).
PieEnumEntry* pie_link_entries(PieEnumEntry* entries, int n);
// Creates the enumeration as an IntEnum of `module` (members in definition
// order, docstrings set) and keeps it in `e->pyType`; the class (the
// descriptor's reference) or null with an error set.
PyObject* pie_make_enum(PyObject* module, PieEnum* e);

// ---- record types ----

enum PieMemberType { PIE_T_ANY = 0, PIE_T_INT = 1, PIE_T_DOUBLE = 2, PIE_T_BOOL = 3, PIE_T_STR = 4 };

struct PieMemberList {
  PieMemberList* next;
  PyMemberDef def;  // name, Py_T_OBJECT_EX, offset (set at set-up), read-only, doc
  PieMemberType check;
};

// One read-only member of a record type.
inline PieMemberList pie_member(const char* name, PieMemberType kind, const char* doc) {
  return PieMemberList{nullptr, {name, Py_T_OBJECT_EX, 0, Py_READONLY, doc}, kind};
}
// As pie_link_entries, for members.
PieMemberList* pie_link_members(PieMemberList* members, int n);

class PieClass {
public:
  const char* className;  // short name at load, "<module>.<name>" after set-up
  const char* classDoc;
  PieMemberList* (*defineFn)();
  int numMembers = 0;
  PieMemberType* checkFns = nullptr;
  PyObject* typeObject = nullptr;  // one reference

  // Registers the record type at load (static objects only).
  PieClass(const char* name, const char* doc, PieMemberList* (*define)());
  PieClass(const PieClass&) = delete;
  PieClass& operator=(const PieClass&) = delete;

  // Creates the type within `module` and adds it under its short name; the
  // type (the descriptor's reference) or null with an error set.
  PyObject* make_type(PyObject* module);

  // A new record of one native value per member, in member order: a text
  // becomes a str (null: None), an integer an int, a double a float, a bool
  // a bool; a PyObject* (borrowed; null: None) suits a member of any kind.
  // Null with TypeError for a wrong count, null without an error for a value
  // that does not fit its member.
  template <class... V>
  PyObject* create(V... values) {
    constexpr int n = static_cast<int>(sizeof...(V));
    if (!typeObject) return _no_type();
    if (n != numMembers) return _wrong_count(n);
    PyObject* items[n + 1] = {};
    int i = 0;
    bool ok = true;
    ((ok = ok && (items[i] = _convert(i, values)) != nullptr, ++i), ...);
    return _make(items, ok);
  }

  static PyObject* _repr(PyObject* self);
  static void _dealloc(PyObject* self);
  static int _traverse(PyObject* self, visitproc visit, void* arg);

private:
  PyObject* _no_type();
  PyObject* _wrong_count(int given);
  PyObject* _convert(int i, const char* value);
  PyObject* _convert(int i, char* value) { return _convert(i, static_cast<const char*>(value)); }
  PyObject* _convert(int i, int value) { return _convert_int(i, value); }
  PyObject* _convert(int i, long value) { return _convert_int(i, value); }
  PyObject* _convert(int i, long long value) { return _convert_int(i, value); }
  PyObject* _convert(int i, unsigned value) { return _convert_int(i, value); }
  PyObject* _convert_int(int i, int64_t value);
  PyObject* _convert(int i, double value);
  PyObject* _convert(int i, bool value);
  PyObject* _convert(int i, PyObject* value);
  // Takes the converted items; releases them when !ok.
  PyObject* _make(PyObject** items, bool ok);
};

#endif
