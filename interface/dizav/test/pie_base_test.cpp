// Holds on a DastBase object's base (what sessions and templates take): the
// object's `delete` and release leave a held base alive; the last hold
// frees it. Runs in the interpreter the frame tests start.
#include "interface/dizav/dizav.h"
#include "interface/dizav/pie_base.h"
#include "kernel/dast/dast_base.h"

#include <gtest/gtest.h>

namespace {

// A new DastBase object with the fields a and b (a new reference).
PyObject* new_base_object() {
  PyObject* dizav = PyImport_ImportModule("dizav");
  if (!dizav) return nullptr;
  PyObject* dast = PyObject_GetAttrString(dizav, "dast");
  Py_DECREF(dizav);
  if (!dast) return nullptr;
  PyObject* type = PyObject_GetAttrString(dast, "DastBase");
  Py_DECREF(dast);
  if (!type) return nullptr;
  PyObject* base = PyObject_CallFunction(type, "([ss])", "a", "b");
  Py_DECREF(type);
  return base;
}

int call_int(PyObject* obj, const char* method) {
  PyObject* r = PyObject_CallMethod(obj, method, nullptr);
  if (!r) {
    PyErr_Clear();
    return -1000;
  }
  int v = PyLong_Check(r) ? static_cast<int>(PyLong_AsLong(r)) : -2000;
  Py_DECREF(r);
  return v;
}

}  // namespace

TEST(PieBaseHold, DeleteKeepsHeldBase) {
  PyObject* obj = new_base_object();
  ASSERT_NE(obj, nullptr);
  DastBase* base = pie_base_hold(obj);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(pie_base_holds(base), 1);
  EXPECT_EQ(call_int(obj, "delete"), -2000);  // answers None
  EXPECT_EQ(call_int(obj, "get_num_fields"), -1000);  // the object refuses use
  EXPECT_EQ(base->get_num_fields(), 2);  // the holder still reads the base
  EXPECT_STREQ(base->get_field_name(1), "b");
  pie_base_unhold(base);  // the last hold frees it (ASan would see a leak or a double free)
  EXPECT_EQ(pie_base_holds(base), 0);
  Py_DECREF(obj);
}

TEST(PieBaseHold, ReleaseKeepsHeldBaseAndUnheldBaseGoesAtDelete) {
  PyObject* obj = new_base_object();
  ASSERT_NE(obj, nullptr);
  DastBase* base = pie_base_hold(obj);
  ASSERT_NE(base, nullptr);
  DastBase* again = pie_base_hold(obj);
  EXPECT_EQ(again, base);
  EXPECT_EQ(pie_base_holds(base), 2);
  Py_DECREF(obj);  // object released, two holds left
  EXPECT_EQ(base->get_num_fields(), 2);
  pie_base_unhold(base);
  EXPECT_EQ(base->get_num_fields(), 2);
  pie_base_unhold(base);
  EXPECT_EQ(pie_base_holds(base), 0);

  PyObject* plain = new_base_object();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(call_int(plain, "delete"), -2000);
  EXPECT_EQ(call_int(plain, "get_num_fields"), -1000);
  Py_DECREF(plain);
}

TEST(PieBaseHold, RefusesOtherObjects) {
  EXPECT_EQ(pie_base_hold(Py_None), nullptr);
  ASSERT_TRUE(PyErr_Occurred());
  PyErr_Clear();
  PyObject* obj = new_base_object();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(call_int(obj, "delete"), -2000);
  EXPECT_EQ(pie_base_hold(obj), nullptr);  // deleted: nothing to hold
  PyErr_Clear();
  Py_DECREF(obj);
}
