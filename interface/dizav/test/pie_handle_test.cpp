// The call frame driven from C++ inside an embedded interpreter (Debian's
// libpython): declarations, help text, statistics, exceptions and typed
// results, plus importing dizav through both entries.
#include "interface/dizav/dizav.h"
#include "interface/dizav/pie_handle.h"
#include "interface/dizav/test/pie_test_ref.h"
#include "interface/dizav/test/probe/pie_probe.h"
#include "kernel/zod/zod_except.h"

#include <gtest/gtest.h>

#include <string>

// The embedded interpreter is never finalised (the face's types live until
// the process ends); what libpython itself still holds at exit is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3\n"; }

namespace {

class PythonEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    PyImport_AppendInittab("pie_probe", PyInit_pie_probe);
    PyImport_AppendInittab("dizav", PyInit_dizav);
    Py_Initialize();
    PyObject* probe = PyImport_ImportModule("pie_probe");
    ASSERT_NE(probe, nullptr);
    Py_DECREF(probe);
  }
};

const auto* const python_env = ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

std::string pending_text() {
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return "";
  Ref text(PyObject_Str(exc));
  std::string s = text.p ? PyUnicode_AsUTF8(text.p) : "?";
  Py_DECREF(exc);
  return s;
}

std::string pending_type() {
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return "";
  std::string s = Py_TYPE(exc)->tp_name;
  Py_DECREF(exc);
  return s;
}

std::string str_of(PyObject* s) { return s && PyUnicode_Check(s) ? PyUnicode_AsUTF8(s) : ""; }

}  // namespace

// The 3.12 names give the same values on 3.11.
static_assert(Py_T_OBJECT_EX == 16);
static_assert(Py_READONLY == 1);

TEST(PiePython, RaisedExceptionRoundTrip) {
  EXPECT_EQ(PyErr_GetRaisedException(), nullptr);
  Ref code(Py_CompileString("def f():\n    raise KeyError('k')\nf()\n", "<probe>", Py_file_input));
  ASSERT_NE(code.p, nullptr);
  Ref globals(PyDict_New());
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  EXPECT_EQ(PyEval_EvalCode(code, globals, globals), nullptr);
  PyObject* exc = PyErr_GetRaisedException();
  ASSERT_NE(exc, nullptr);
  EXPECT_FALSE(PyErr_Occurred());
  EXPECT_TRUE(PyObject_TypeCheck(exc, reinterpret_cast<PyTypeObject*>(PyExc_KeyError)));  // normalised
  Ref tb(PyException_GetTraceback(exc));
  EXPECT_NE(tb.p, nullptr);
  PyErr_SetRaisedException(exc);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));
  PyObject* again = PyErr_GetRaisedException();
  Ref tb2(PyException_GetTraceback(again));
  EXPECT_EQ(tb2.p, tb.p);
  Py_DECREF(again);
  PyErr_SetString(PyExc_ValueError, "x");
  PyErr_SetRaisedException(nullptr);  // clears
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(PieHandle, ConstructorAndModes) {
  Ref args(Py_BuildValue("(is)", 4, "x"));
  PieHandle h("t.f", args, nullptr);
  EXPECT_EQ(h.numArgs, 2);
  EXPECT_EQ(h.argPos, 0);
  EXPECT_TRUE(h.checkResult);
  EXPECT_FALSE(h.refResult);
  EXPECT_EQ(h.errArg, -1);
  EXPECT_STREQ(h.helpText, "");
  h.check_help_request();
  EXPECT_FALSE(h.in_help_mode());
  EXPECT_EQ(h.arg<int>("a", nullptr), 4);
  EXPECT_STREQ(h.arg<const char*>("b", nullptr), "x");
  EXPECT_EQ(h.argPos, 2);
  EXPECT_FALSE(h.end_of_args());

  PieHandle none("t.g", nullptr, nullptr);
  EXPECT_EQ(none.numArgs, 0);
}

TEST(PieHandle, HelpRequestOnlyForExactQuestionMark) {
  struct Case {
    const char* code;
    bool help;
  };
  const Case cases[] = {{"('?',)", true},       {"('?', 1, 2)", true}, {"('?' '?',)", false},
                        {"(1, '?')", false},     {"()", false},         {"(type('S', (str,), {})('?'),)", false}};
  for (const Case& c : cases) {
    Ref args(PyRun_String(c.code, Py_eval_input, PyEval_GetBuiltins(), PyEval_GetBuiltins()));
    ASSERT_NE(args.p, nullptr) << c.code;
    PieHandle h("t.f", args, nullptr);
    h.check_help_request();
    EXPECT_EQ(h.in_help_mode(), c.help) << c.code;
    if (c.help) {
      EXPECT_EQ(h.kwDict, nullptr);
      EXPECT_EQ(h.numArgs, static_cast<int>(PyTuple_GET_SIZE(args.p)));  // kept in help mode
    }
  }
}

TEST(PieHandle, SetHelpModeKeepsCountsAndError) {
  Ref args(Py_BuildValue("(s)", "x"));
  PieHandle h("t.f", args, nullptr);
  EXPECT_EQ(h.arg<int>("a", nullptr), 0);
  EXPECT_EQ(h.errArg, 0);
  h.help_append("%s", "kept");
  h.set_help_mode();
  EXPECT_TRUE(h.in_help_mode());
  EXPECT_EQ(h.numArgs, 1);
  EXPECT_EQ(h.errArg, 0);
  EXPECT_EQ(h.argPos, 0);
  EXPECT_STREQ(h.helpText, "kept");
  PyErr_Clear();
}

TEST(PieHandle, HelpLines) {
  Ref args(Py_BuildValue("(s)", "?"));
  PieHandle h("T.m", args, nullptr);
  h.check_help_request();
  h.help_start("Does it.");
  h.arg<int>("a", "first");
  h.arg<double>("d", "");
  h.opt_arg(true, "b", nullptr);
  h.opt_arg(0.25, "x", "ratio");
  h.kw_arg(false, "k", "switch");
  h.kw_arg("t", "s", nullptr);
  h.kw_flag(2, "f", "flag");
  int n = 0;
  h.arg_array<int>(&n, "ids", "numbers");
  EXPECT_EQ(h.argPos, 5);
  Ref text(h.help_to_return());
  EXPECT_EQ(str_of(text),
            "T.m\nDoes it.\n0. a (int)  first\n1. d (double)\n2. b (bool, default: 1)\n"
            "3. x (double, default: 0.25)  ratio\n   k= (bool, default: False)  switch\n"
            "   s= (str, default: t)\n   f= (bool, default: False)  flag\n4. ids (list[int])  numbers");
}

TEST(PieHandle, HelpTextCutAt2047) {
  PieHandle h("T.m", nullptr, nullptr);
  std::string line(300, 'y');
  for (int i = 0; i < 10; ++i) h.help_append("%s", line.c_str());
  EXPECT_EQ(strlen(h.helpText), 2047u);
  h.help_append("%s", "more");
  EXPECT_EQ(strlen(h.helpText), 2047u);
  EXPECT_EQ(h.helpText[300], '\n');
}

TEST(PieHandle, NoArgumentsTexts) {
  PieHandle h("T.m", nullptr, nullptr);
  Ref text(h.help_to_return());
  EXPECT_EQ(str_of(text), "T.m - No Arguments");
  EXPECT_EQ(h.help_to_error(), nullptr);
  EXPECT_EQ(pending_text(), "Usage: T.m\nNo Arguments");
}

TEST(PieHandle, HelpToErrorKeepsPendingException) {
  PieHandle h("T.m", nullptr, nullptr);
  PyErr_SetString(PyExc_KeyError, "first");
  EXPECT_EQ(h.help_to_error(), nullptr);
  EXPECT_EQ(pending_type(), "KeyError");
}

TEST(PieHandle, StatisticsCountOnlyWhileCounting) {
  struct Counts {
    int32_t v[9];
  };
  auto snap = [] {
    return Counts{{PieArgCount::num_args, PieArgCount::num_opt_args, PieArgCount::num_options,
                   PieArgCount::num_flags, PieArgCount::num_arrays, PieArgCount::num_int, PieArgCount::num_str,
                   PieArgCount::num_double, PieArgCount::num_object}};
  };
  auto walk = [] {
    Ref args(Py_BuildValue("(s)", "?"));
    PieHandle h("T.m", args, nullptr);
    h.check_help_request();
    h.arg<int>("a", nullptr);                     // args, int
    h.arg<bool>("b", nullptr);                    // args, int
    h.arg(PieEnumTag{nullptr, 0}, "e", nullptr);  // args, int
    h.arg<double>("d", nullptr);                  // args, double
    h.arg<const char*>("s", nullptr);             // args, str
    h.arg<PyObject*>("o", nullptr);               // args, object
    h.arg<ProbeBox>(nullptr, "t", nullptr);       // args, object
    h.opt_arg(1, "oi", nullptr);                  // optional, int
    h.opt_arg(1.0, "od", nullptr);                // optional, double
    h.opt_arg("x", "os", nullptr);                // optional, str
    h.opt_arg<ProbeBox>(nullptr, "ot", nullptr);  // optional, object
    h.kw_arg(1, "ki", nullptr);                   // keywords, int
    h.kw_arg(1.0, "kd", nullptr);                 // keywords, double
    h.kw_arg("x", "ks", nullptr);                 // keywords, str
    h.kw_arg(Py_None, "ko", nullptr);             // keywords, object
    h.kw_flag(1, "f", nullptr);                   // flags, int
    int n = 0;
    h.arg_array<const char*>(&n, "ls", nullptr);  // arrays, str
    h.arg_array<int>(&n, "li", nullptr);          // arrays, int
  };
  Counts before = snap();
  walk();
  Counts idle = snap();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(idle.v[i], before.v[i]) << i;
  PieArgCount::counting = true;
  walk();
  PieArgCount::counting = false;
  Counts after = snap();
  const int32_t expected[9] = {7, 4, 4, 1, 2, 7, 4, 3, 4};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(after.v[i] - before.v[i], expected[i]) << i;
}

TEST(PieHandle, ErrorPositions) {
  {
    Ref args(Py_BuildValue("(i)", 1));
    PieHandle h("t.f", args, nullptr);
    h.arg<int>("a", nullptr);
    h.arg<int>("b", nullptr);  // missing
    EXPECT_EQ(h.errArg, 1);
    EXPECT_EQ(h.argPos, 1);
    EXPECT_EQ(h.arg<int>("c", nullptr), 0);  // after a failure: default, position advances
    EXPECT_EQ(h.argPos, 2);
    EXPECT_EQ(pending_text(), "None not allowed for required argument 'b'");
  }
  {
    Ref args(Py_BuildValue("(i)", 1));
    Ref kw(Py_BuildValue("{s:s}", "k", "no"));
    PieHandle h("t.f", args, kw);
    h.arg<int>("a", nullptr);
    EXPECT_EQ(h.kw_arg(9, "k", nullptr), 9);
    EXPECT_EQ(h.errArg, 1);
    EXPECT_EQ(pending_text(), "Expected int for keyword argument 'k'");
  }
  {
    Ref args(Py_BuildValue("(ii)", 1, 2));
    PieHandle h("t.f", args, nullptr);
    h.arg<int>("a", nullptr);
    EXPECT_EQ(h.check_too_many_args(), -1);
    EXPECT_EQ(h.errArg, 1);
    EXPECT_EQ(pending_text(), "Too many arguments for t.f(): at most 1 expected, 2 given");
  }
  {
    Ref args(Py_BuildValue("(i)", 1));
    PieHandle h("t.f", args, nullptr);
    Ref self(PyLong_FromLong(3));
    EXPECT_EQ(h.unwrap<ProbeBox>(self, "PieBox"), nullptr);
    EXPECT_EQ(h.errArg, 0);
    EXPECT_EQ(pending_text(), "Invalid PieBox object");
  }
}

TEST(PieHandle, StaticSelfIsNotChecked) {
  PieHandle h("t.f", nullptr, nullptr);
  EXPECT_EQ(h.unwrap<ProbeBox>(nullptr, "PieBox"), nullptr);
  EXPECT_EQ(h.unwrap<ProbeBox>(Py_None, "PieBox"), nullptr);
  EXPECT_FALSE(h.had_error());
}

TEST(PieHandle, ListArguments) {
  Ref args(Py_BuildValue("([]O)", Py_None));
  PieHandle h("t.f", args, nullptr);
  int n = -1;
  EXPECT_EQ(h.arg_array<const char*>(&n, "a", nullptr), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(h.argPos, 1);
  int m = -1;
  EXPECT_EQ(h.arg_array<int>(&m, "b", nullptr), nullptr);
  EXPECT_EQ(m, -1);  // no count stored on error
  EXPECT_EQ(h.argPos, 1);
  EXPECT_EQ(h.errArg, 1);
  EXPECT_EQ(pending_text(), "Expected list[int] for argument 'b'");
}

TEST(PieHandle, FlagBitsModulo32) {
  Ref kw(Py_BuildValue("{s:i,s:i,s:O}", "a", 1, "b", 1, "c", Py_None));
  Ref args(PyTuple_New(0));
  PieHandle h("t.f", args, kw);
  EXPECT_EQ(h.kw_flag(3, "a", nullptr), 8);
  EXPECT_EQ(h.kw_flag(33, "b", nullptr), 2);
  EXPECT_EQ(h.kw_flag(4, "c", nullptr), 0);
  EXPECT_EQ(h.kw_flag(5, "missing", nullptr), 0);
}

TEST(PieHandle, AddExceptionChainsAndCuts) {
  PieHandle h("t.f", nullptr, nullptr);
  std::string longText(700, 'z');
  EXPECT_EQ(h.add_exception("%s", longText.c_str()), nullptr);
  EXPECT_EQ(pending_text().size(), 511u);
  PyErr_SetString(PyExc_KeyError, "inner");
  h.add_exception("outer %d", 3);
  PyObject* exc = PyErr_GetRaisedException();
  ASSERT_NE(exc, nullptr);
  EXPECT_EQ(reinterpret_cast<PyObject*>(Py_TYPE(exc)), PyExc_RuntimeError);
  Ref cause(PyException_GetCause(exc));
  ASSERT_NE(cause.p, nullptr);
  EXPECT_EQ(reinterpret_cast<PyObject*>(Py_TYPE(cause.p)), PyExc_KeyError);
  Py_DECREF(exc);
}

TEST(PieHandle, ResultChecksOnAndOff) {
  {
    PieHandle h("t.f", nullptr, nullptr);
    EXPECT_EQ(h.result(-1), nullptr);
    EXPECT_EQ(pending_text(), "Function returned error code -1");
    EXPECT_EQ(h.result(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(pending_text(), "Function returned no string");
    EXPECT_EQ(h.result(static_cast<int64_t>(-5)), nullptr);
    EXPECT_EQ(pending_text(), "Function returned error code -5");
  }
  {
    PieHandle h("t.f", nullptr, nullptr);
    h.no_result_check();
    Ref v(h.result(-1));
    EXPECT_EQ(PyLong_AsLong(v), -1);
    Ref s(h.result(static_cast<const char*>(nullptr)));
    EXPECT_EQ(s.p, Py_None);
    Ref o(h.result(static_cast<ProbeBox*>(nullptr)));
    EXPECT_EQ(o.p, Py_None);
  }
}

TEST(PieHandle, TypedResultsOwnOrView) {
  int before = ProbeBox::live;
  Ref owner(PyObject_CallFunction(reinterpret_cast<PyObject*>(PieModuleOf<ProbeBox>::type()), "i", 2));
  ASSERT_NE(owner.p, nullptr);
  Py_ssize_t refs = Py_REFCNT(owner.p);
  {
    Ref empty(PyTuple_New(0));
    PieHandle h("PieBox.item", empty, nullptr);
    ProbeBox* box = h.unwrap<ProbeBox>(owner, "PieBox");
    ASSERT_NE(box, nullptr);
    h.ref_result();
    Ref view(h.result(&box->items[1]));
    ASSERT_NE(view.p, nullptr);
    EXPECT_EQ(Py_REFCNT(owner.p), refs + 1);  // the view holds its owner
    auto* pie = reinterpret_cast<PieObject*>(view.p);
    EXPECT_EQ(pie->destrFunc, nullptr);
    EXPECT_EQ(pie->cPtr, &box->items[1]);
    EXPECT_EQ(pie_native(view), &box->items[1]);
    pie_bump_generation(owner);
    EXPECT_EQ(pie_native(view), nullptr);
  }
  EXPECT_EQ(Py_REFCNT(owner.p), refs);
  {
    PieHandle h("t.f", nullptr, nullptr);
    Ref made(h.result(new ProbeBox(1)));
    ASSERT_NE(made.p, nullptr);
    EXPECT_EQ(ProbeBox::live, before + 2);
  }
  EXPECT_EQ(ProbeBox::live, before + 1);
}

TEST(PieHandle, UnregisteredTypeFreesTheObject) {
  PieHandle h("t.f", nullptr, nullptr);
  int before = ProbeOrphan::live;
  EXPECT_EQ(h.result(new ProbeOrphan), nullptr);
  EXPECT_EQ(ProbeOrphan::live, before);
  EXPECT_EQ(pending_text().rfind("No PIE_MODULE registered for type '", 0), 0u);
}

TEST(PieHandle, GuardMapsExceptions) {
  PieHandle h("t.f", nullptr, nullptr);
  EXPECT_EQ(h.call([]() -> int { throw ZodException("Cond", "dyn %d", 1); }), nullptr);
  EXPECT_EQ(pending_text(), "Cond: dyn 1");
  EXPECT_EQ(h.call([]() -> int { throw 5; }), nullptr);
  EXPECT_EQ(pending_text(), "Unknown error");
  PyErr_SetString(PyExc_KeyError, "replaced");
  EXPECT_EQ(h.call([]() -> int { throw ZodException("Only"); }), nullptr);
  EXPECT_EQ(pending_text(), "Only");
}

TEST(PieModule, TypeMadeOnceAndReused) {
  PieModule* box = PieModuleOf<ProbeBox>::get();
  ASSERT_NE(box, nullptr);
  PyObject* type = box->typeObject;
  ASSERT_NE(type, nullptr);
  PyMethodDef* table = box->alive();
  EXPECT_EQ(box->alive(), table);
  EXPECT_STREQ(box->spec().name, "pie_probe.PieBox");
  Ref module(PyModule_New("other"));
  EXPECT_EQ(box->create_type(module, "PieBox", 0), type);
  Ref attr(PyObject_GetAttrString(module, "PieBox"));
  EXPECT_EQ(attr.p, type);
}

TEST(Dizav, ImportBothEntries) {
  Ref root(PyImport_ImportModule("dizav"));
  ASSERT_NE(root.p, nullptr);
  Ref tera(PyObject_GetAttrString(root, "tera"));
  Ref dast(PyObject_GetAttrString(root, "dast"));
  ASSERT_NE(tera.p, nullptr);
  ASSERT_NE(dast.p, nullptr);
  EXPECT_STREQ(PyModule_GetName(tera), "tera");
  EXPECT_STREQ(PyModule_GetName(dast), "dast");
  EXPECT_EQ(_py_symbols.s_none, Py_None);
  EXPECT_EQ(_py_symbols.s_true, Py_True);
  const int32_t options = PieArgCount::num_options;
  Ref again(pie_qelt_init());
  ASSERT_NE(again.p, nullptr);
  EXPECT_STREQ(PyModule_GetName(again), "dizav");
  EXPECT_EQ(PieArgCount::num_options, options);  // tables and docstrings are made once
}
