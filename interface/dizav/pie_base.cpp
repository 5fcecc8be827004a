// DastBase creation and configuration, DastBaseMethod and DastDetector, the
// type initialisers of the record-base types and the holds on bases.
//
// A method or detector handed to a base leaves its Python object whether the
// base takes it or not: the base owns what it takes, the binding deletes what
// it refuses (and a method whose options an existing method of the field
// took over).
#include "interface/dizav/pie_base.h"
#include "interface/dizav/dizav.h"
#include "interface/dizav/pie_base_methods.h"

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_auto_method.h"
#include "kernel/dime/dime_direct.h"
#include "kernel/dime/dime_double.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_words_method.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_wrap.h"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

PieEnum CallMode_enum = {"CallMode", "Session call mode (DastOptions::Call)", nullptr, nullptr};
PieEnum FeatureSet_enum = {"FeatureSet", "Field feature set (section 1 of field type)", nullptr, nullptr};
PieEnum IndexMode_enum = {"IndexMode", "Field indexing mode (section 3 of field type)", nullptr, nullptr};
PieEnum IntervalMode_enum = {"IntervalMode", "Field interval mode (section 2 of field type)", nullptr, nullptr};
PieEnum StorageMode_enum = {"StorageMode", "Field storage mode (section 4 of field type)", nullptr, nullptr};

PieModule DastBase_component;
PieModule DastBaseMethod_component;
PieModule DastDetector_component;

// ---------------------------------------------------------------- holds

namespace {

struct BaseHolds {
  std::unordered_map<const DastBase*, int> holds;
  std::unordered_set<const DastBase*> orphaned;  // object gone, holders left
};

BaseHolds& base_holds() {
  static BaseHolds* h = new BaseHolds;  // lives until the process ends
  return *h;
}

}  // namespace

template <>
void PieHandle::_typed_destructor<DastBase>(void* native) {
  if (!native) return;
  DastBase* base = static_cast<DastBase*>(native);
  BaseHolds& h = base_holds();
  auto it = h.holds.find(base);
  if (it != h.holds.end() && it->second > 0) {
    h.orphaned.insert(base);
    return;
  }
  delete base;
}

DastBase* pie_base_hold(PyObject* base_object) {
  PyTypeObject* type = PieModuleOf<DastBase>::type();
  DastBase* base = nullptr;
  if (base_object && type && Py_TYPE(base_object) == type) base = static_cast<DastBase*>(pie_native(base_object));
  if (!base) {
    PyErr_SetString(PyExc_ValueError, "Invalid DastBase object");
    return nullptr;
  }
  ++base_holds().holds[base];
  return base;
}

void pie_base_unhold(DastBase* base) {
  BaseHolds& h = base_holds();
  auto it = h.holds.find(base);
  if (it == h.holds.end()) return;
  if (--it->second > 0) return;
  h.holds.erase(it);
  if (h.orphaned.erase(base)) delete base;
}

int pie_base_holds(const DastBase* base) {
  auto it = base_holds().holds.find(base);
  return it == base_holds().holds.end() ? 0 : it->second;
}

bool pie_refuse_held(const DastBase* base, const char* func_name) {
  const int holders = pie_base_holds(base);
  if (holders <= 0) return false;
  PyErr_Format(PyExc_RuntimeError,
               "%s: the base is held by %d sessions or templates; it cannot be rebuilt, reloaded or "
               "reconfigured while they hold it",
               func_name, holders);
  return true;
}

// ---------------------------------------------------------------- helpers

void* pie_take_native(PyObject* obj) {
  PieObject* p = reinterpret_cast<PieObject*>(obj);
  void* native = p->cPtr;
  p->cPtr = nullptr;
  p->destrFunc = nullptr;
  ++p->gen;
  return native;
}

int pie_configure_field(DastBase* base, const char* fieldname, DastBaseMethod* method) {
  std::unique_ptr<DastBaseMethod> own(method);
  const int idx = base->get_field_index(fieldname);
  DastBaseMethod* before = idx >= 0 ? base->get_method(idx) : nullptr;
  const int rc = base->configure_field(fieldname, method);
  // Taken only when the field had no method: an existing method of the same
  // kind took over the options and the new one stays ours.
  if (rc >= 0 && !before && method && base->get_method(idx) == method) own.release();
  return rc;
}

namespace {

const char* kBase = "DastBase";

// ---------------------------------------------------------------- DastBase

int base_init(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Creates a new DastBase.");
    int num = 0;
    const char** names = h.arg_array<const char*>(&num, "names", "List of field names");
    const char* session = h.opt_arg(static_cast<const char*>(nullptr), "session",
                                    "Optional session configuration string");
    const char* filename = h.opt_arg(static_cast<const char*>(nullptr), "filename", "Optional output filename");
    const char* access_dir =
        h.opt_arg(static_cast<const char*>(nullptr), "access_dir", "Optional directory for access files");
    const char* encoding = h.opt_arg("utf-8", "encoding", "Character encoding");
    int presort = h.opt_arg(0, "presort", "Number of presort files");
    const char* sort = h.opt_arg("NONE", "sort", "Sort mode string");
    const char* version = h.opt_arg(static_cast<const char*>(nullptr), "version", "Optional version string");
    int num_abstracts = h.opt_arg(0, "num_abstracts", "Number of abstraction levels");
    int num_hierarchies = h.opt_arg(0, "num_hierarchies", "Number of hierarchies");
    PIE_INIT_ARGS_DONE(h);
    return h.construct<DastBase>(self, [&] {
      return new DastBase(num, names, session, filename, access_dir, encoding, presort,
                          DastBase::get_sort_level(sort), version, num_abstracts, num_hierarchies);
    });
  }
}

PyObject* base_delete(PyObject* self, PyObject* args, PyObject* kw) { return pie_delete(self, args, kw, kBase); }

PyObject* base_configure_field(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.configure_field", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Configures a field method.\nCan add a method to a field, or add a generic default method.\n"
                 "The default method must be a secondary method.");
    const char* fieldname = h.arg<const char*>("fieldname", "Name of the field to be configured");
    DastBaseMethod* method = h.arg<DastBaseMethod>(
        nullptr, "method", "The method to be configured on the field (will be detached from Python object)", true);
    PIE_ARGS_DONE(h);
    if (pie_refuse_held(base, h.funcName)) return nullptr;  // the method stays with its object
    h.handed_over();  // the object is emptied whether the base takes the method or not
    return h.call([&] { return pie_configure_field(base, fieldname, method); });
  }
}

// Configures a new method of a shortcut and hands it to the field; a failed
// step drops the method (the field then gets none and the kernel answers -1).
int shortcut(DastBase* base, const char* fieldname, DastBaseMethod* method, const char* build, TeraMap* map,
             const char* recall) {
  std::unique_ptr<DastBaseMethod> own(method);
  if (!build) {
    own.reset();
  } else {
    int rc = own->configure_build_options(build, map);
    if (rc < 0) {
      zod_error_msg("pie_base", __LINE__, "method->configure_build_options(buf, map)", rc);
      own.reset();
    }
  }
  if (own) {
    int rc = own->configure_recall_options(recall);
    if (rc < 0) {
      zod_error_msg("pie_base", __LINE__, "method->configure_recall_options(buf)", rc);
      own.reset();
    }
  }
  return pie_configure_field(base, fieldname, own.release());
}

bool has_brace_or_backslash(const char* s) { return s && s[std::strcspn(s, "{}\\")] != '\0'; }

PyObject* base_configure_phrase(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.configure_phrase", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Configures phrase matching (word-based) for the given field.");
    const char* fieldname = h.arg<const char*>("fieldname", "Name of the field to be configured");
    TeraMap* map = h.arg<TeraMap>(nullptr, "map", "Character mapping to use");
    const char* separators = h.arg<const char*>("separators", "Separator characters for word splitting");
    const char* alias_file = h.opt_arg(static_cast<const char*>(nullptr), "alias_file", "Alias file for word mapping");
    PIE_ARGS_DONE(h);
    if (pie_refuse_held(base, h.funcName)) return nullptr;
    // The texts go between braces of an option text: a brace or backslash
    // would end the value early or join the next option.
    if (has_brace_or_backslash(separators) || has_brace_or_backslash(alias_file)) {
      PyErr_Format(PyExc_ValueError, "Braces and backslashes are not allowed in argument '%s'",
                   has_brace_or_backslash(separators) ? "separators" : "alias_file");
      return nullptr;
    }
    return h.call([&] {
      char buf[300];
      int n = snprintf(buf, sizeof buf, "-skip 100 -add {%s} -single_alias_file {%s}", separators,
                       alias_file ? alias_file : "");
      return shortcut(base, fieldname, new DimeWordsMethod(), n >= 0 && n < 300 ? buf : nullptr, map,
                      "-min_value 171");
    });
  }
}

PyObject* base_configure_term(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.configure_term", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Configures term matching (edit-based) for the given field.");
    const char* fieldname = h.arg<const char*>("fieldname", "Name of the field to be configured");
    TeraMap* map = h.arg<TeraMap>(nullptr, "map", "Character mapping to use");
    PIE_ARGS_DONE(h);
    if (pie_refuse_held(base, h.funcName)) return nullptr;
    return h.call([&] { return shortcut(base, fieldname, new DimeEditMethod(), "", map, "-min_value 171"); });
  }
}

PyObject* base_configure_ident(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.configure_ident", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Configures identity matching (automaton-based) for the given field.");
    const char* fieldname = h.arg<const char*>("fieldname", "Name of the field to be configured");
    TeraMap* map = h.arg<TeraMap>(nullptr, "map", "Character mapping to use");
    int max_edit = h.opt_arg(2, "max_edit", "Maximum edit distance");
    PIE_ARGS_DONE(h);
    if (pie_refuse_held(base, h.funcName)) return nullptr;
    return h.call([&] {
      char buf[50];
      snprintf(buf, sizeof buf, "-min_value 171 -max_edit %d", max_edit);
      return shortcut(base, fieldname, new DimeAutoMethod(), "", map, buf);
    });
  }
}

PyObject* base_configure_integer(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.configure_integer", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Configures integer matching (direct method) for the given field.");
    const char* fieldname = h.arg<const char*>("fieldname", "Name of the field to be configured");
    PIE_ARGS_DONE(h);
    if (pie_refuse_held(base, h.funcName)) return nullptr;
    return h.call([&] { return shortcut(base, fieldname, new DimeDirectMethod(), "", nullptr, "-min_value 171"); });
  }
}

PyObject* base_configure_double(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.configure_double", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Configures double matching (floating point method) for the given field.");
    const char* fieldname = h.arg<const char*>("fieldname", "Name of the field to be configured");
    PIE_ARGS_DONE(h);
    if (pie_refuse_held(base, h.funcName)) return nullptr;
    return h.call([&] {
      char buf[64];
      snprintf(buf, sizeof buf, "-smallest %e", -DBL_MAX);
      return shortcut(base, fieldname, new DimeDoubleMethod(), buf, nullptr, "-min_value 171");
    });
  }
}

// Reads a detector argument: a DastDetector or a DastBaseMethod object that
// owns its native object; null with the argument's error set otherwise.
PyObject* detector_arg(PieHandle& h, const char* name, const char* comment, bool methods_only) {
  PyObject* obj = h.arg<PyObject*>(name, comment);
  if (!obj || h.had_error() || h.in_help_mode()) return nullptr;
  PyTypeObject* t = Py_TYPE(obj);
  const bool isMethod = t == PieModuleOf<DastBaseMethod>::type();
  const bool isDetector = !methods_only && t == PieModuleOf<DastDetectorInterface>::type();
  if (!isMethod && !isDetector) {
    PyObject* tn = pie_type_name(obj);
    PyErr_Format(PyExc_TypeError, "Expected %s for argument '%s' at position %d, got %U",
                 methods_only ? "DastBaseMethod" : "DastDetector", name, h.argPos - 1, tn);
    Py_XDECREF(tn);
    h.errArg = h.argPos - 1;
    return nullptr;
  }
  PieObject* p = reinterpret_cast<PieObject*>(obj);
  if (!p->cPtr || !p->destrFunc) {
    PyErr_Format(PyExc_ValueError, "Invalid %s object", isMethod ? "DastBaseMethod" : "DastDetector");
    h.errArg = h.argPos - 1;
    return nullptr;
  }
  return obj;
}

DastDetectorInterface* take_detector(PyObject* obj) {
  if (Py_TYPE(obj) == PieModuleOf<DastBaseMethod>::type())
    return static_cast<DastBaseMethod*>(pie_take_native(obj));
  return static_cast<DastDetectorInterface*>(pie_take_native(obj));
}

PyObject* configure_detector_common(PyObject* self, PyObject* args, PyObject* kw, const char* name,
                                    bool methods_only) {
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Configures a detector with its internal worker detector.");
    int idx = h.arg<int>("idx", "Index of the detector in the base");
    PyObject* obj = detector_arg(h, "detector",
                                 methods_only ? "Method object used for detection" : "Detector object used for detection",
                                 methods_only);
    PIE_ARGS_DONE(h);
    std::unique_ptr<DastDetectorInterface> det(take_detector(obj));
    return h.call([&] {
      int rc = idx >= 0 && idx < base->get_num_detectors() ? base->configure_detector(idx, det.get()) : -1;
      if (rc >= 0) det.release();
      return rc;
    });
  }
}

PyObject* base_configure_detector(PyObject* self, PyObject* args, PyObject* kw) {
  return configure_detector_common(self, args, kw, "DastBase.configure_detector", false);
}

PyObject* base_configure_meth_detector(PyObject* self, PyObject* args, PyObject* kw) {
  return configure_detector_common(self, args, kw, "DastBase.configure_meth_detector", true);
}

PyObject* base_set_index_fields(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.set_index_fields", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Sets the primary and secondary index fields.");
    int np = 0, ns = 0;
    int* primary = h.arg_array<int>(&np, "primary", "List of primary field ids");
    int* secondary = h.arg_array<int>(&ns, "secondary", "List of secondary field ids");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->set_index_fields(primary, np, secondary, ns); });
  }
}

PyObject* base_add_abstract(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.add_abstract", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Adds an abstraction level to the base.");
    int index = h.arg<int>("index", "Abstraction index");
    int hierarchy = h.arg<int>("hierarchy", "Hierarchy index");
    int n = 0;
    const char** fields = h.arg_array<const char*>(&n, "fields", "List of field names for this abstraction");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->add_abstract(index, hierarchy, n, fields); });
  }
}

PyObject* base_set_latelink_field(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.set_latelink_field", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Sets or unsets the late link flag for a given field.");
    const char* fieldname = h.arg<const char*>("fieldname", "Name of the field to be changed");
    int latelink = h.arg<int>("latelink", "1 to enable late linking, 0 to disable");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->set_latelink_field(base->get_field_index(fieldname), latelink); });
  }
}

PyObject* base_get_latelink_field(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_latelink_field", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Returns the late link flag for a given field.");
    const char* field = h.arg<const char*>("field", "Name of the field to look up");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->get_latelink_field(base->get_field_index(field)); });
  }
}

PyObject* base_set_session(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.set_session", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Replaces the configuration of a session.");
    const char* config = h.arg<const char*>("config", "The new session configuration string");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->set_session(config); });
  }
}

PyObject* base_get_session_config(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_session_config", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Returns the string that can be used to configure a session.");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.call([&] { return static_cast<const char*>(base->sessionConfig); });
  }
}

PyObject* base_set_base_name(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.set_base_name", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Sets the name of the base.");
    const char* name = h.arg<const char*>("name", "The new base name");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->set_base_name(name); });
  }
}

PyObject* base_set_implicit_delete(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.set_implicit_delete", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Sets or unsets the implicit delete flag for instant update.");
    int value = h.arg<int>("value", "0 or 1 to turn the option off/on");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->set_implicit_delete(value); });
  }
}

PyObject* base_has_implicit_delete(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.has_implicit_delete", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Returns the current value of the implicit delete flag.");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->optionFlags & 1; });
  }
}

PyObject* base_set_to_block_id(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.set_to_block_id", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Sets the block to which the data is covered (non-inclusive).");
    int block_id = h.arg<int>("block_id", "The new block id");
    PIE_ARGS_DONE(h);
    return h.call([&] {
      base->toBlockId = static_cast<Huge>(static_cast<int64_t>(block_id));
      return 0;
    });
  }
}

PyObject* base_get_to_block_id(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_to_block_id", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Returns the block to which the data is covered (non-inclusive).");
    PIE_ARGS_DONE(h);
    // A negative id set through set_to_block_id is a value, not a failure.
    h.no_result_check();
    return h.call([&] { return static_cast<int64_t>(base->get_to_block_id()); });
  }
}

// ---------------------------------------------------------------- DastBaseMethod

PyObject* method_create_base_method(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastBaseMethod.create_base_method", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Creates and returns a new DastBaseMethod.");
    const char* name = h.arg<const char*>("name", "Name of the method to create");
    PIE_ARGS_DONE(h);
    return h.call([&]() -> DastBaseMethod* {
      char* upper = static_cast<char*>(h.alloc(std::strlen(name) + 1));
      std::strcpy(upper, name);
      strtoupper(upper);
      for (auto* c = MagicConstructor<DastBaseMethod>::get_constructors(); c; c = c->nextConstructor)
        if (c->magicName && std::strcmp(c->magicName, upper) == 0) return c->constructFunc();
      return nullptr;
    });
  }
}

PyObject* method_configure_recall_options(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBaseMethod.configure_recall_options", args, kw);
  h.check_help_request();
  for (;;) {
    DastBaseMethod* method = h.unwrap<DastBaseMethod>(self, "DastBaseMethod");
    h.help_start("Reconfigures the recall options in the method.");
    const char* config = h.arg<const char*>("config_string", "Recall options config string for reconfiguration");
    PIE_ARGS_DONE(h);
    return h.call([&] { return method->configure_recall_options(config); });
  }
}

PieMethodList base_methods[] = {
    pie_entry("delete", base_delete),
    pie_entry("configure_field", base_configure_field),
    pie_entry("configure_phrase", base_configure_phrase),
    pie_entry("configure_term", base_configure_term),
    pie_entry("configure_ident", base_configure_ident),
    pie_entry("configure_integer", base_configure_integer),
    pie_entry("configure_double", base_configure_double),
    pie_entry("configure_detector", base_configure_detector),
    pie_entry("configure_meth_detector", base_configure_meth_detector),
    pie_entry("set_index_fields", base_set_index_fields),
    pie_entry("add_abstract", base_add_abstract),
    pie_entry("set_latelink_field", base_set_latelink_field),
    pie_entry("get_latelink_field", base_get_latelink_field),
    pie_entry("set_session", base_set_session),
    pie_entry("get_session_config", base_get_session_config),
    pie_entry("set_base_name", base_set_base_name),
    pie_entry("set_implicit_delete", base_set_implicit_delete),
    pie_entry("has_implicit_delete", base_has_implicit_delete),
    pie_entry("set_to_block_id", base_set_to_block_id),
    pie_entry("get_to_block_id", base_get_to_block_id),
};

PieMethodList method_methods[] = {
    pie_entry("create_base_method", method_create_base_method, PIE_STATIC),
    pie_entry("configure_recall_options", method_configure_recall_options),
};

// ---------------------------------------------------------------- enumerations

PieEnumEntry call_mode_entries[] = {
    {nullptr, "NOOP", -1, "no operation"},
    {nullptr, "EMPTY", 0, "treating strings as null-pointers"},
    {nullptr, "ARRAYOP", 1, "use array operations instead of method"},
    {nullptr, "EXACT", 2, "exact matching"},
    {nullptr, "COMPLETE", 3, "completion / prefix matching"},
    {nullptr, "APPROX", 4, "approximate matching"},
    {nullptr, "DETECT", 5, "detection mode"},
    {nullptr, "DETECT0", 6, "custom detect mode 0"},
    {nullptr, "DETECT1", 7, "custom detect mode 1"},
    {nullptr, "DETECT2", 8, "custom detect mode 2"},
    {nullptr, "DETECT3", 9, "custom detect mode 3"},
    {nullptr, "DETECT4", 10, "custom detect mode 4"},
    {nullptr, "DETECT5", 11, "custom detect mode 5"},
    {nullptr, "DETECT6", 12, "custom detect mode 6"},
    {nullptr, "DETECT7", 13, "custom detect mode 7"},
    {nullptr, "DETECT8", 14, "custom detect mode 8"},
    {nullptr, "DETECT9", 15, "custom detect mode 9"},
    {nullptr, "FS_DETECT", 16, "free search detection"},
    {nullptr, "FS_COMPLETE", 17, "free search completion"},
};
PieEnumEntry feature_set_entries[] = {{nullptr, "BASIC_FEATURES", 128, ""}, {nullptr, "ADVANCED_FEATURES", 64, ""}};
PieEnumEntry index_mode_entries[] = {
    {nullptr, "INDEX_NONE", 0, ""}, {nullptr, "FULL", 65540, ""}, {nullptr, "PARTIAL", 65556, ""}};
PieEnumEntry interval_mode_entries[] = {{nullptr, "CHANGING", 0, ""}, {nullptr, "OPTIMIZED", 513, ""}};
PieEnumEntry storage_mode_entries[] = {
    {nullptr, "INDEXED", 8, ""}, {nullptr, "ORIGINAL", 256, ""}, {nullptr, "NUMERIC", 2, ""}, {nullptr, "NOT_AT_ALL", 32, ""}};

template <size_t N>
constexpr int count_of(PieEnumEntry (&)[N]) {
  return static_cast<int>(N);
}

PieEnumEntry* define_call_mode() { return pie_link_entries(call_mode_entries, count_of(call_mode_entries)); }
PieEnumEntry* define_feature_set() { return pie_link_entries(feature_set_entries, count_of(feature_set_entries)); }
PieEnumEntry* define_index_mode() { return pie_link_entries(index_mode_entries, count_of(index_mode_entries)); }
PieEnumEntry* define_interval_mode() {
  return pie_link_entries(interval_mode_entries, count_of(interval_mode_entries));
}
PieEnumEntry* define_storage_mode() { return pie_link_entries(storage_mode_entries, count_of(storage_mode_entries)); }

const bool registered = [] {
  pie_register_type<DastBase>(&DastBase_component, "DastBase");
  DastBase_component.set_init(base_init);
  DastBase_component.link_methods(base_methods, static_cast<int>(sizeof base_methods / sizeof base_methods[0]));
  pie_register_type<DastBaseMethod>(&DastBaseMethod_component, "DastBaseMethod");
  DastBaseMethod_component.link_methods(method_methods,
                                        static_cast<int>(sizeof method_methods / sizeof method_methods[0]));
  pie_register_type<DastDetectorInterface>(&DastDetector_component, "DastDetector");
  CallMode_enum.define = define_call_mode;
  FeatureSet_enum.define = define_feature_set;
  IndexMode_enum.define = define_index_mode;
  IntervalMode_enum.define = define_interval_mode;
  StorageMode_enum.define = define_storage_mode;
  pie_num_enums += 5;
  return true;
}();

}  // namespace

PyObject* pie_init_DastBase(PyObject* module) { return DastBase_component.create_type(module, "DastBase", 0); }

PyObject* pie_init_DastBaseMethod(PyObject* module) {
  return DastBaseMethod_component.create_type(module, "DastBaseMethod", Py_TPFLAGS_DISALLOW_INSTANTIATION);
}

PyObject* pie_init_DastDetector(PyObject* module) {
  return DastDetector_component.create_type(module, "DastDetector", Py_TPFLAGS_DISALLOW_INSTANTIATION);
}
