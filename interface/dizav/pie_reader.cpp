#include "interface/dizav/pie_reader.h"

#include <climits>

// ---- PieTeraReader ----

PieTeraReader::PieTeraReader(const char* const* texts, int32_t count)
    : entryLines(texts), numEntries(texts != nullptr && count > 0 ? count : 0) {}

PieTeraReader::~PieTeraReader() = default;  // the texts belong to the call

int PieTeraReader::get_line(const char** string, Large* info, VInt* line_num) {
  if (currentIndex >= numEntries) return 0;
  int32_t index = currentIndex++;
  // A None item: the kernel skips a failed entry; the later items keep
  // their record ids.
  if (entryLines[index] == nullptr) return -1;
  *string = entryLines[index];
  *info = static_cast<Large>(index) + 1;
  if (line_num != nullptr) *line_num = index;
  return 1;
}

int PieTeraReader::rewind() {
  currentIndex = 0;
  return 0;
}

VInt PieTeraReader::get_estimate() { return numEntries; }

int PieTeraReader::refuse_none(const char* const* texts, int32_t count, const char* name) {
  for (int32_t i = 0; texts != nullptr && i < count; ++i) {
    if (texts[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "Expected str at index %d of argument '%s'", static_cast<int>(i), name);
      return -1;
    }
  }
  return 0;
}

// ---- PieAliasReader ----

PieAliasReader::PieAliasReader(PyObject* list) : pyEntries(nullptr), numEntries(0) {
  if (list == nullptr || list == Py_None) return;
  if (!PyList_Check(list)) {
    PyErr_Format(PyExc_TypeError, "Alias list must be a list, not %s", Py_TYPE(list)->tp_name);
    return;
  }
  Py_INCREF(list);
  pyEntries = list;
  Py_ssize_t n = PyList_Size(list);
  numEntries = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

PieAliasReader::~PieAliasReader() {
  for (PyObject* value : heldValues) Py_DECREF(value);
  Py_XDECREF(pyEntries);
}

const char* PieAliasReader::read_text(PyObject* item, const char* attr, int32_t index) {
  PyObject* value = PyObject_GetAttrString(item, attr);
  if (value == nullptr) return nullptr;  // AttributeError (or the getter's own)
  if (!PyUnicode_CheckExact(value)) {
    PyErr_Format(PyExc_TypeError, "Alias item %d: attribute '%s' must be str, not %s", static_cast<int>(index),
                 attr, Py_TYPE(value)->tp_name);
    Py_DECREF(value);
    return nullptr;
  }
  heldValues.push_back(value);  // the text lives in the str object
  return PyUnicode_AsUTF8AndSize(value, nullptr);
}

bool PieAliasReader::read_penalty(PyObject* item, int32_t index, int* value) {
  PyObject* obj = PyObject_GetAttrString(item, "penalty");
  if (obj == nullptr) return false;
  bool ok = false;
  if (!PyLong_CheckExact(obj)) {
    PyErr_Format(PyExc_TypeError, "Alias item %d: attribute 'penalty' must be int, not %s", static_cast<int>(index),
                 Py_TYPE(obj)->tp_name);
  } else {
    long long v = PyLong_AsLongLong(obj);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      v = LLONG_MAX;  // reported below as out of range
    }
    if (v < INT_MIN || v > INT_MAX) {
      PyErr_Format(PyExc_OverflowError, "Alias item %d: attribute 'penalty' out of range", static_cast<int>(index));
    } else {
      *value = static_cast<int>(v);
      ok = true;
    }
  }
  Py_DECREF(obj);
  return ok;
}

int PieAliasReader::read_entry(const char** to, const char** from, int* penalty, VInt* line_num) {
  if (currentIndex >= numEntries || currentIndex >= failedIndex) return 0;
  // The kernel rewinds and reads again after the failed item ended the
  // list: the first exception stays pending while the items before it are
  // read once more (the interpreter is not called with an error set).
  PyObject* earlier = PyErr_GetRaisedException();
  int rc = read_item(to, from, penalty, line_num);
  if (earlier != nullptr) {
    if (rc == 0) PyErr_Clear();  // the first error is the one reported
    PyErr_SetRaisedException(earlier);
  }
  return rc;
}

int PieAliasReader::read_item(const char** to, const char** from, int* penalty, VInt* line_num) {
  int32_t index = currentIndex;
  PyObject* item = PyList_GetItem(pyEntries, index);  // IndexError when the list shrank
  if (item == nullptr) return fail_at(index);
  Py_INCREF(item);  // an attribute getter may change the list
  const char* to_text = read_text(item, "to", index);
  const char* from_text = to_text != nullptr ? read_text(item, "alias", index) : nullptr;
  int pen = 0;
  bool ok = from_text != nullptr && (penalty == nullptr || read_penalty(item, index, &pen));
  Py_DECREF(item);
  if (!ok) return fail_at(index);
  *to = to_text;
  *from = from_text;
  if (penalty != nullptr) *penalty = pen;
  if (line_num != nullptr) *line_num = index;
  ++currentIndex;
  return 1;
}

int PieAliasReader::fail_at(int32_t index) {
  failedIndex = index;
  return 0;
}

int PieAliasReader::rewind() {
  currentIndex = 0;
  return 0;
}
