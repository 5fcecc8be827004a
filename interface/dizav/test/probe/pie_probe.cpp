// Test-only module "pie_probe": two types over small native classes (an
// owning box and views of its items) and module functions that run every
// declaration kind and result conversion of the call frame. Never part of
// libzandrel: built as the extension module pie_probe<EXT_SUFFIX> for the
// pytest files and compiled into dizav_test for the embedded frame tests.
#include "interface/dizav/test/probe/pie_probe.h"

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "interface/dizav/pie_tera.h"
#include "kernel/tera/tera_map.h"
#include "kernel/dare/dare_result.h"

#include <cmath>
#include <string>
#include <memory>
#include <stdexcept>
#include <vector>

int ProbeBox::live = 0;
int ProbeOrphan::live = 0;

ProbeBox::ProbeBox(int size) {
  for (int i = 0; i < size; ++i) items.push_back(ProbeItem{i * 10});
  ++live;
}

ProbeBox::~ProbeBox() { --live; }

int ProbeBox::take(ProbeBox* other) {
  if (!other || other->items.empty()) return -1;  // refused: the caller keeps it
  adopted.emplace_back(other);
  return static_cast<int>(adopted.size());
}

namespace {

PieEnum probe_color = {"Color", "Test colours", nullptr, nullptr};

PyModuleDef probe_def = {PyModuleDef_HEAD_INIT, "pie_probe", "Test-only module of the call frame", -1,
                         nullptr, nullptr, nullptr, nullptr, nullptr};
PieModule probe_component(&probe_def);
PieModule PieBox_component;
PieModule PieItem_component;

// ---- PieBox ----

int box_init(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("PieBox", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("A box of items.");
    int size = h.opt_arg(0, "size", "number of items");
    const char* label = h.kw_arg(static_cast<const char*>(nullptr), "label", "unused label");
    PIE_INIT_ARGS_DONE(h);
    (void)label;
    return h.construct<ProbeBox>(self, [&] {
      if (size < 0) throw ZodException("Box size", "negative: %d", size);
      return new ProbeBox(size);
    });
  }
}

PyObject* box_size(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("PieBox.size", args, kw);
  h.check_help_request();
  for (;;) {
    ProbeBox* box = h.unwrap<ProbeBox>(self, "PieBox");
    h.help_start("Number of items.");
    PIE_ARGS_DONE(h);
    return h.call([&] { return static_cast<int>(box->items.size()); });
  }
}

PyObject* box_item(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("PieBox.item", args, kw);
  h.check_help_request();
  for (;;) {
    ProbeBox* box = h.unwrap<ProbeBox>(self, "PieBox");
    h.help_start("A view of one item.");
    int i = h.arg<int>("index", "item index");
    PIE_ARGS_DONE(h);
    h.ref_result();
    return h.call([&]() -> ProbeItem* {
      return i >= 0 && i < static_cast<int>(box->items.size()) ? &box->items[i] : nullptr;
    });
  }
}

PyObject* box_clone(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("PieBox.clone", args, kw);
  h.check_help_request();
  for (;;) {
    ProbeBox* box = h.unwrap<ProbeBox>(self, "PieBox");
    h.help_start("An owning copy.");
    PIE_ARGS_DONE(h);
    return h.call([&] { return new ProbeBox(static_cast<int>(box->items.size())); });
  }
}

PyObject* box_reset(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("PieBox.reset", args, kw);
  h.check_help_request();
  for (;;) {
    ProbeBox* box = h.unwrap<ProbeBox>(self, "PieBox");
    h.help_start("Replaces the items; earlier item views refuse use.");
    int size = h.arg<int>("size", nullptr);
    PIE_ARGS_DONE(h);
    return h.call([&] {
      std::vector<ProbeItem> fresh;
      for (int i = 0; i < size; ++i) fresh.push_back(ProbeItem{i});
      box->items.swap(fresh);
      pie_bump_generation(self);
      return size;
    });
  }
}

PyObject* box_take(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("PieBox.take", args, kw);
  h.check_help_request();
  for (;;) {
    ProbeBox* box = h.unwrap<ProbeBox>(self, "PieBox");
    h.help_start("Takes another box over unless it is empty.");
    ProbeBox* other = h.arg<ProbeBox>(nullptr, "other", "box to adopt", true);
    PIE_ARGS_DONE(h);
    return h.call([&] {
      int n = box->take(other);
      if (n >= 0) h.handed_over();
      return n;
    });
  }
}

PyObject* box_same(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("PieBox.same", args, kw);
  h.check_help_request();
  for (;;) {
    ProbeBox* box = h.unwrap<ProbeBox>(self, "PieBox");
    h.help_start("Whether the other box is this one.");
    ProbeBox* other = h.arg<ProbeBox>(nullptr, "other", nullptr);
    ProbeBox* maybe = h.opt_arg<ProbeBox>(nullptr, "maybe", "optional box");
    ProbeBox* third = h.kw_arg<ProbeBox>(nullptr, "third", "keyword box");
    PIE_ARGS_DONE(h);
    return h.call([&] { return PyTuple_Pack(3, box == other ? Py_True : Py_False, maybe ? Py_True : Py_False,
                                            third ? Py_True : Py_False); });
  }
}

PyObject* box_view(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("PieBox.view", args, kw);
  h.check_help_request();
  for (;;) {
    ProbeBox* box = h.unwrap<ProbeBox>(self, "PieBox");
    h.help_start("A view of this box.");
    PIE_ARGS_DONE(h);
    h.ref_result();
    return h.call([&] { return box; });
  }
}

PyObject* box_delete(PyObject* self, PyObject* args, PyObject* kw) { return pie_delete(self, args, kw, "PieBox"); }

PieMethodList box_methods[] = {
    pie_entry("size", box_size),   pie_entry("item", box_item), pie_entry("clone", box_clone),
    pie_entry("reset", box_reset), pie_entry("take", box_take), pie_entry("same", box_same),
    pie_entry("view", box_view),   pie_entry("delete", box_delete),
};

// ---- PieItem ----

PyObject* item_value(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("PieItem.value", args, kw);
  h.check_help_request();
  for (;;) {
    ProbeItem* item = h.unwrap<ProbeItem>(self, "PieItem");
    h.help_start("The item's value.");
    PIE_ARGS_DONE(h);
    return h.call([&] { return item->value; });
  }
}

PyObject* item_delete(PyObject* self, PyObject* args, PyObject* kw) {
  return pie_delete(self, args, kw, "PieItem");
}

PieMethodList item_methods[] = {pie_entry("value", item_value), pie_entry("delete", item_delete)};

// ---- module functions ----

PyObject* fn_ints(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.ints", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Echoes int arguments.");
    int a = h.arg<int>("a", "required");
    int b = h.opt_arg(7, "b", "optional");
    int c = h.kw_arg(5, "c", "keyword");
    PIE_ARGS_DONE(h);
    return h.call([&] { return Py_BuildValue("(iii)", a, b, c); });
  }
}

PyObject* fn_bools(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.bools", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Echoes bool arguments.");
    bool a = h.arg<bool>("a", "required");
    bool b = h.opt_arg(false, "b", "optional");
    bool c = h.kw_arg(true, "c", "keyword");
    PIE_ARGS_DONE(h);
    return h.call([&] { return Py_BuildValue("(NNN)", PyBool_FromLong(a), PyBool_FromLong(b), PyBool_FromLong(c)); });
  }
}

PyObject* fn_doubles(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.doubles", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Echoes double arguments.");
    double a = h.arg<double>("a", "required");
    double b = h.opt_arg(2.5, "b", "optional");
    double c = h.kw_arg(-1.0, "c", "keyword");
    PIE_ARGS_DONE(h);
    return h.call([&] { return Py_BuildValue("(ddd)", a, b, c); });
  }
}

PyObject* fn_strs(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.strs", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Echoes str arguments.");
    const char* a = h.arg<const char*>("a", "required");
    const char* b = h.opt_arg(static_cast<const char*>(nullptr), "b", "optional");
    const char* c = h.kw_arg("x", "c", "keyword");
    PIE_ARGS_DONE(h);
    return h.call([&] { return Py_BuildValue("(sss)", a, b, c); });
  }
}

PyObject* fn_enums(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.enums", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Echoes enumeration arguments.");
    int a = h.arg(PieEnumTag{&probe_color, 0}, "a", "required");
    int b = h.opt_arg(PieEnumTag{&probe_color, 1}, "b", "optional");
    int c = h.kw_arg(PieEnumTag{nullptr, 0}, "c", "untyped keyword");
    PIE_ARGS_DONE(h);
    return h.call([&] { return Py_BuildValue("(iii)", a, b, c); });
  }
}

PyObject* fn_objects(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.objects", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Echoes object arguments.");
    PyObject* a = h.arg<PyObject*>("a", "required");
    PyObject* b = h.kw_arg(_py_symbols.s_none, "b", "keyword");
    PyObject* c = h.kw_arg(_py_symbols.s_true, "c", nullptr);
    PIE_ARGS_DONE(h);
    return h.call([&] { return Py_BuildValue("(OOO)", a, b, c); });
  }
}

PyObject* fn_flags(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.flags", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("ORs flags.");
    int flags = h.kw_flag(0, "f0", "bit 0");
    flags |= h.kw_flag(3, "f3", "bit 3");
    flags |= h.kw_flag(35, "f35", nullptr);
    PIE_ARGS_DONE(h);
    return h.call([&] { return flags; });
  }
}

PyObject* fn_lists(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.lists", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Echoes lists.");
    int ns = -1;
    int ni = -1;
    const char** names = h.arg_array<const char*>(&ns, "names", "texts");
    int* nums = h.arg_array<int>(&ni, "nums", nullptr);
    PIE_ARGS_DONE(h);
    return h.guard([&] {
      PyObject* first = h.result(ns, names ? names : static_cast<const char**>(h.alloc(1)));
      PyObject* second = first ? h.result(ni, nums ? nums : static_cast<int*>(h.alloc(1))) : nullptr;
      if (!second) {
        Py_XDECREF(first);
        return static_cast<PyObject*>(nullptr);
      }
      return Py_BuildValue("(NN)", first, second);
    });
  }
}

PyObject* fn_nothing(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.nothing", args, kw);
  h.check_help_request();
  for (;;) {
    PIE_ARGS_DONE(h);
    return h.call([] { return 0; });
  }
}

PyObject* fn_one(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.one", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("One argument.");
    int a = h.arg<int>("a", nullptr);
    PIE_ARGS_DONE(h);
    return h.call([&] { return a; });
  }
}

// Results: `kind` selects the conversion, `check` the result check.
PyObject* fn_ret(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.ret", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Converts a value as a kernel answer.");
    const char* kind = h.arg<const char*>("kind", "int, u32, i64, double, str, obj, ints, strs");
    double v = h.arg<double>("value", nullptr);
    bool check = h.kw_arg(true, "check", "result check");
    PIE_ARGS_DONE(h);
    if (!check) h.no_result_check();
    return h.guard([&]() -> PyObject* {
      std::string k(kind);
      if (k == "int") return h.result(static_cast<int>(v));
      if (k == "u32") return h.result(v < 0 ? UINT32_MAX : static_cast<uint32_t>(v));
      if (k == "i64") return h.result(static_cast<int64_t>(v));
      if (k == "double") return h.result(v);
      if (k == "nan") return h.result(std::nan(""));
      if (k == "bool") return h.result(v != 0);
      if (k == "str") return h.result(v < 0 ? static_cast<const char*>(nullptr) : "text");
      if (k == "obj") return h.result(v < 0 ? static_cast<PyObject*>(nullptr) : PyLong_FromLong(42));
      if (k == "ints") {
        static const int values[] = {1, 2, 3};
        return h.result(static_cast<int>(v), v < 0 ? nullptr : values);
      }
      if (k == "strs") {
        static const char* const texts[] = {"a", nullptr, "c"};
        return h.result(static_cast<int>(v), v < 0 ? nullptr : texts);
      }
      if (k == "box") return h.result(v < 0 ? static_cast<ProbeBox*>(nullptr) : new ProbeBox(static_cast<int>(v)));
      if (k == "orphan") return h.result(new ProbeOrphan);
      if (k == "zod") throw ZodException("Probe failure", "code %d", static_cast<int>(v));
      if (k == "zodfixed") throw ZodException("Probe failure");
      if (k == "other") throw std::runtime_error("not a kernel exception");
      if (k == "reason") {
        zod_error(__FILE__, __LINE__, "probe_step()", -3, 0, -1);
        zod_reason(-1, "Unknown field '%s'", "zz");
        return h.result(-1);
      }
      if (k == "reasonthrow") {
        zod_reason(-1, "Bad configuration line %d", static_cast<int>(v));
        throw ZodException("No session configuration given");
      }
      if (k == "chain") {
        PyErr_SetString(PyExc_ValueError, "inner");
        return h.result(-1);
      }
      if (k == "pending") {
        PyErr_SetString(PyExc_ValueError, "pending after the call");
        return h.result(5);
      }
      return h.result(-2);
    });
  }
}

PyObject* fn_longhelp(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.longhelp", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Many arguments.");
    static const char* names[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9",
                                  "b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9",
                                  "c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};
    for (const char* name : names)
      h.kw_arg(0, name, "a comment long enough to make thirty lines pass two thousand characters in all");
    PIE_ARGS_DONE(h);
    return h.call([] { return 0; });
  }
}

PyObject* fn_live(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.live", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Live native boxes and orphans.");
    PIE_ARGS_DONE(h);
    return h.call([] { return Py_BuildValue("(ii)", ProbeBox::live, ProbeOrphan::live); });
  }
}


// Kernel threads printing through the default reporter: the calling thread
// prints "before", `threads` workers print `lines` lines each ("worker %d
// line %d"), and after the join the calling thread prints "after".
PyObject* fn_worker_messages(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.worker_messages", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Workers printing through the default reporter.");
    int threads = h.arg<int>("threads", "number of worker threads");
    int lines = h.arg<int>("lines", "lines per worker");
    PIE_ARGS_DONE(h);
    return h.call([&] {
      ZodReporter::print(ZodReporter::use_default(), "before");
      std::vector<pthread_t> handles(static_cast<size_t>(threads));
      int started = 0;
      for (int t = 0; t < threads; ++t) {
        auto work = [t, lines] {
          for (int i = 0; i < lines; ++i) ZodReporter::printf(ZodReporter::use_default(), "worker %d line %d", t, i);
        };
        if (zod_create_thread(&handles[static_cast<size_t>(started)], work, 0, &h) == 0) ++started;
      }
      zod_join_threads(started, handles.data());
      ZodReporter::print(ZodReporter::use_default(), "after");
      return started;
    });
  }
}

// Records of the record types of "tera", made by PieClass::create.
PyObject* fn_record(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.record", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Makes a record.");
    const char* kind = h.arg<const char*>("kind", "split, split_null, too_few, bad_kind, words");
    PIE_ARGS_DONE(h);
    std::string k = kind;
    // A refused count leaves its TypeError; a value of the wrong kind leaves
    // no error, which the result check reports.
    auto pass = [&](PyObject* r) { return r || PyErr_Occurred() ? r : h.result(r); };
    return h.guard([&]() -> PyObject* {
      if (k == "split") return pass(TeraSplitResult_class.create("abc", 3));
      if (k == "split_null") return pass(TeraSplitResult_class.create(static_cast<const char*>(nullptr), 7));
      if (k == "too_few") return pass(TeraSplitResult_class.create("abc"));
      if (k == "bad_kind") return pass(TeraSplitResult_class.create(3, "abc"));
      PyObject* values = Py_BuildValue("[iii]", 1, 2, 3);
      PyObject* rec = values ? WordsResult_class.create(5, 1, values) : nullptr;
      Py_XDECREF(values);
      return pass(rec);
    });
  }
}

// An owning TeraMap object over the identity map (the record-base tests
// need a map before maps can be made from Python).
PyObject* fn_identity_map(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.identity_map", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("An identity TeraMap.");
    bool no_space = h.opt_arg(false, "no_space", "unmap the blank");
    PIE_ARGS_DONE(h);
    return h.call([&] { return new TeraMap(no_space); });
  }
}

// Fills or edits a DastResult object given from Python through the kernel's
// own operations (the editing methods come later). An operation that
// replaces an array ends the object's views, as the editing methods will.
PyObject* fn_result_edit(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("pie_probe.result_edit", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Edits a DastResult.");
    PyObject* obj = h.arg<PyObject*>("result", "a DastResult");
    const char* op = h.arg<const char*>("op", "add_suggs, add_cands, cur_field, record_id, mode, cut, swap, "
                                              "drop_record, cand_rep, field_name, query");
    int a = h.opt_arg(0, "a", "first number");
    int b = h.opt_arg(0, "b", "second number");
    const char* text = h.opt_arg("", "text", "a text");
    PIE_ARGS_DONE(h);
    DastResult* res = Py_TYPE(obj) == PieModuleOf<DastResult>::type()
                          ? static_cast<DastResult*>(pie_native(obj)) : nullptr;
    if (!res) {
      PyErr_SetString(PyExc_ValueError, "Invalid DastResult object");
      return nullptr;
    }
    h.no_result_check();
    const std::string k = op;
    return h.call([&]() -> int {
      if (k == "add_suggs" || k == "add_cands") {
        pie_bump_generation(obj);
        return k == "add_suggs" ? res->add_suggs(a, b) : res->add_cands(a, b);
      }
      if (k == "cur_field") return res->set_cur_field(a);
      if (k == "cut") return res->cut(a);
      if (k == "swap") return res->swap_suggs(a, b);
      if (k == "cand_rep") return res->set_rep(a, b, text);
      if (k == "query") return res->set_status_string(a, text) ? 0 : -1;
      DastStatus* status = res->get_field_status(a);
      if (k == "mode" && status) status->queryMode = static_cast<char>(b);
      if (k == "field_name" && status) status->fieldName = res->attach(text);
      if (k == "mode" || k == "field_name") return status ? 0 : -1;
      DastSuggestion* sugg = res->get_sugg(a);
      if (!sugg) return -1;
      if (k == "record_id") sugg->set_record_id(static_cast<Large>(static_cast<uint32_t>(b)));
      else if (k == "drop_record") sugg->delete_rep();
      else return -2;
      return 0;
    });
  }
}

PieMethodList probe_functions[] = {
    pie_entry("ints", fn_ints),       pie_entry("bools", fn_bools),     pie_entry("doubles", fn_doubles),
    pie_entry("strs", fn_strs),       pie_entry("enums", fn_enums),     pie_entry("objects", fn_objects),
    pie_entry("flags", fn_flags),     pie_entry("lists", fn_lists),     pie_entry("nothing", fn_nothing),
    pie_entry("one", fn_one),         pie_entry("ret", fn_ret),         pie_entry("longhelp", fn_longhelp),
    pie_entry("live", fn_live), pie_entry("worker_messages", fn_worker_messages),
    pie_entry("record", fn_record), pie_entry("identity_map", fn_identity_map),
    pie_entry("result_edit", fn_result_edit),
};

template <size_t N>
constexpr int count_of(PieMethodList (&)[N]) {
  return static_cast<int>(N);
}

const bool registered = [] {
  pie_register_type<ProbeBox>(&PieBox_component, "PieBox");
  PieBox_component.set_init(box_init);
  PieBox_component.link_methods(box_methods, count_of(box_methods));
  pie_register_type<ProbeItem>(&PieItem_component, "PieItem");
  PieItem_component.link_methods(item_methods, count_of(item_methods));
  probe_component.link_methods(probe_functions, count_of(probe_functions));
  return true;
}();

// The enumeration Color (RED 1, GREEN 2, BLUE 3) as an IntEnum.
PyObject* make_color(PyObject* module) {
  PyObject* enumModule = PyImport_ImportModule("enum");
  if (!enumModule) return nullptr;
  PyObject* intEnum = PyObject_GetAttrString(enumModule, "IntEnum");
  Py_DECREF(enumModule);
  if (!intEnum) return nullptr;
  PyObject* members = Py_BuildValue("{s:i,s:i,s:i}", "RED", 1, "GREEN", 2, "BLUE", 3);
  PyObject* type = members ? PyObject_CallFunction(intEnum, "sO", "Color", members) : nullptr;
  Py_XDECREF(members);
  Py_DECREF(intEnum);
  if (!type) return nullptr;
  PyObject* moduleName = PyUnicode_FromString("pie_probe");
  int rc = moduleName ? PyObject_SetAttrString(type, "__module__", moduleName) : -1;
  Py_XDECREF(moduleName);
  if (rc < 0 || PyModule_AddObjectRef(module, "Color", type) < 0) {
    Py_DECREF(type);
    return nullptr;
  }
  probe_color.pyType = type;
  return type;
}

}  // namespace

PyMODINIT_FUNC PyInit_pie_probe(void) {
  (void)registered;
  if (!pie_load_symbols()) return nullptr;
  probe_def.m_methods = probe_component.alive();
  PyObject* module = PyModule_Create2(&probe_def, 3);
  if (!module) return nullptr;
  probe_component.instancePtr = module;
  if (!make_color(module) || !PieBox_component.create_type(module, "PieBox", 0) ||
      !PieItem_component.create_type(module, "PieItem", Py_TPFLAGS_DISALLOW_INSTANTIATION)) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
