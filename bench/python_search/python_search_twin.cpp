// The C++ twin of the Python search benchmark, a bench-only extension module
// "python_search_twin" (never in libzandrel): a kernel DastSession on the
// kernel base behind the Python program's DastBase object, configured from
// the same session text, runs the same queries. What is timed is what the
// Python `DastSession.search` call does for its caller, done natively:
// building the multi-query from the field values, the search, and deleting
// the result; reading the answer is not timed, as on the Python side.
//
//   open(base, config, queries) -> twin     queries: lists of 7 str ("" none)
//   search(twin, q) -> (nanoseconds, number of suggestions, first record id)
#include <Python.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/session_persons.h"
#include "interface/dizav/pie_handle.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_report.h"

namespace {

const char* const kCapsule = "python_search_twin.Twin";

struct Twin {
  std::unique_ptr<DastSession> session;
  std::vector<std::vector<std::string>> queries;
  PyObject* base = nullptr;  // kept alive while the session reads it
};

void twin_free(PyObject* capsule) {
  Twin* twin = static_cast<Twin*>(PyCapsule_GetPointer(capsule, kCapsule));
  if (twin == nullptr) return;
  twin->session.reset();
  Py_XDECREF(twin->base);
  delete twin;
}

// A list of lists of seven str as the twin's queries; false (an exception
// set) for anything else.
bool read_queries(PyObject* list, std::vector<std::vector<std::string>>* out) {
  if (!PyList_Check(list)) {
    PyErr_SetString(PyExc_TypeError, "queries must be a list of lists of str");
    return false;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* q = PyList_GET_ITEM(list, i);
    if (!PyList_Check(q) || PyList_GET_SIZE(q) != session_persons::kNumBaseFields) {
      PyErr_Format(PyExc_ValueError, "query %zd is not a list of %d str", i, session_persons::kNumBaseFields);
      return false;
    }
    std::vector<std::string> fields;
    for (Py_ssize_t f = 0; f < PyList_GET_SIZE(q); ++f) {
      Py_ssize_t len = 0;
      const char* s = PyUnicode_AsUTF8AndSize(PyList_GET_ITEM(q, f), &len);
      if (s == nullptr) return false;
      fields.emplace_back(s, (size_t)len);
    }
    out->push_back(std::move(fields));
  }
  return true;
}

PyObject* twin_open(PyObject*, PyObject* args) {
  PyObject* base_obj = nullptr;
  PyObject* queries = nullptr;
  const char* config = nullptr;
  if (!PyArg_ParseTuple(args, "OsO:open", &base_obj, &config, &queries)) return nullptr;
  const char* type = Py_TYPE(base_obj)->tp_name;
  const char* dot = std::strrchr(type, '.');
  if (std::strcmp(dot ? dot + 1 : type, "DastBase") != 0) {
    PyErr_Format(PyExc_TypeError, "open needs a DastBase, got %s", type);
    return nullptr;
  }
  DastBase* base = static_cast<DastBase*>(pie_native(base_obj));
  if (base == nullptr) {
    PyErr_SetString(PyExc_ValueError, "the DastBase object holds no base");
    return nullptr;
  }
  std::unique_ptr<Twin> twin(new Twin);
  if (!read_queries(queries, &twin->queries)) return nullptr;
  twin->session.reset(new DastSession(base, false));
  if (twin->session->config_session(config, ZodReporter::use_default()) != 0) {
    PyErr_SetString(PyExc_RuntimeError, "the session configuration was refused");
    return nullptr;
  }
  twin->base = base_obj;
  Py_INCREF(base_obj);
  PyObject* capsule = PyCapsule_New(twin.get(), kCapsule, twin_free);
  if (capsule == nullptr) {
    Py_DECREF(base_obj);
    return nullptr;
  }
  twin.release();
  return capsule;
}

PyObject* twin_search(PyObject*, PyObject* args) {
  PyObject* capsule = nullptr;
  Py_ssize_t q = 0;
  if (!PyArg_ParseTuple(args, "On:search", &capsule, &q)) return nullptr;
  Twin* twin = static_cast<Twin*>(PyCapsule_GetPointer(capsule, kCapsule));
  if (twin == nullptr) return nullptr;
  if (q < 0 || (size_t)q >= twin->queries.size()) {
    PyErr_Format(PyExc_IndexError, "query %zd out of range", q);
    return nullptr;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();
  std::unique_ptr<DareMultiQuery> m = session_persons::multi_query(twin->queries[(size_t)q]);
  std::unique_ptr<DastResult> res(twin->session->search(m.get(), 0));
  m.reset();
  const Clock::time_point t1 = Clock::now();
  long num_suggs = -1, first_id = -1;
  if (res != nullptr) {
    num_suggs = res->get_num_suggs();
    if (num_suggs > 0) first_id = (long)res->get_sugg(0)->get_record_id();
  }
  const Clock::time_point t2 = Clock::now();
  res.reset();
  const Clock::time_point t3 = Clock::now();
  const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>((t1 - t0) + (t3 - t2)).count();
  return Py_BuildValue("(Lll)", ns, num_suggs, first_id);
}

PyMethodDef twin_methods[] = {
    {"open", twin_open, METH_VARARGS, "open(base, config, queries): a C++ session on base's kernel base"},
    {"search", twin_search, METH_VARARGS, "search(twin, q): (nanoseconds, suggestions, first record id)"},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef twin_def = {PyModuleDef_HEAD_INIT, "python_search_twin",
                        "C++ twin of the Python search benchmark (bench only)", -1, twin_methods,
                        nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_python_search_twin(void) { return PyModule_Create(&twin_def); }
