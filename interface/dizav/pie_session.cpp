// The session types (multi-queries, the session manager, sessions) and the
// session enumerations. Combinations have no methods yet.
//
// Lifetimes: a session keeps pointers into its base, so a session made from
// Python holds its base (pie_base_hold) until the native session goes; a
// manager holds the bases of its templates until it goes. Sessions the
// manager hands out are views whose owner chain runs through one anchor per
// live session id up to the manager's object: destroying that session (or
// the manager) empties the anchor, so its views refuse use instead of
// reaching freed memory.
#include "interface/dizav/pie_session.h"

#include "interface/dizav/dizav.h"
#include "interface/dizav/pie_base.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_manager.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_report.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace {

PieEnumEntry* AliasDisplay_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "UNKNOWN", 0, "undefined / error"},
      {nullptr, "ALL", 1, "display all local aliases"},
      {nullptr, "FIRST", 2, "display only first alias"},
      {nullptr, "BEST", 3, "display only best alias"},
      {nullptr, "NONE", 4, "display no strings"},
      {nullptr, "EVERYTHING", 5, "display global aliases as local aliases"},
      {nullptr, "HIT", 6, "display only aliases that produced a hit"},
  };
  return pie_link_entries(entries, 7);
}

PieEnumEntry* ResultDisplay_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "RESULT_STRINGS", 1, "display strings of field results"},
      {nullptr, "RESULT_QUALITIES", 2, "display qualities of field results"},
      {nullptr, "RESULT_CANDS", 4, "display candidates of field results"},
  };
  return pie_link_entries(entries, 3);
}

PieModule DareMultiQuery_component;
PieModule DastSession_component;
PieModule DastSessionManager_component;
PieModule DastCombination_component;
PieModule SessionAnchor_component;  // hidden type of the anchors

const char* kMulti = "DareMultiQuery";
const char* kSession = "DastSession";
const char* kManager = "DastSessionManager";

// ---------------------------------------------------------------- holds

// Sessions made from Python -> the base they hold.
std::unordered_map<const DastSession*, DastBase*>& session_bases() {
  static auto* m = new std::unordered_map<const DastSession*, DastBase*>;  // lives until the process ends
  return *m;
}

// What the face keeps for a manager: the holds of its templates' bases and
// the anchors of the sessions handed out (borrowed: an anchor unlinks itself
// when it goes).
struct ManagerState {
  std::vector<DastBase*> holds;
  std::unordered_map<int, PyObject*> anchors;
};

std::unordered_map<const DastSessionManager*, ManagerState>& manager_states() {
  static auto* m = new std::unordered_map<const DastSessionManager*, ManagerState>;
  return *m;
}

struct AnchorSlot {
  const DastSessionManager* manager;
  int id;
  PyObject* anchor;
};

// The anchor's destructor (its object goes): unlinks it.
void anchor_release(void* native) {
  AnchorSlot* slot = static_cast<AnchorSlot*>(native);
  auto& states = manager_states();
  auto st = states.find(slot->manager);
  if (st != states.end()) {
    auto it = st->second.anchors.find(slot->id);
    if (it != st->second.anchors.end() && it->second == slot->anchor) st->second.anchors.erase(it);
  }
  delete slot;
}

// The session behind the anchor is gone: its views refuse use from now on.
void anchor_empty(PyObject* anchor) {
  PieObject* obj = reinterpret_cast<PieObject*>(anchor);
  delete static_cast<AnchorSlot*>(obj->cPtr);
  obj->cPtr = nullptr;
  obj->destrFunc = nullptr;
  pie_bump_generation(anchor);
}

// The anchor of live session `id` of the manager object `owner` (a new
// reference), made when there is none; null with an exception set.
PyObject* anchor_for(PyObject* owner, const DastSessionManager* manager, int id) {
  ManagerState& st = manager_states()[manager];
  auto it = st.anchors.find(id);
  if (it != st.anchors.end()) return Py_NewRef(it->second);
  PyTypeObject* type = SessionAnchor_component.type();
  if (!type) {
    PyErr_SetString(PyExc_RuntimeError, "Session anchors are not set up");
    return nullptr;
  }
  PyObject* anchor = type->tp_alloc(type, 0);
  if (!anchor) return nullptr;
  PieObject* obj = reinterpret_cast<PieObject*>(anchor);
  obj->cPtr = new AnchorSlot{manager, id, anchor};
  obj->destrFunc = &anchor_release;
  obj->ownerRef = Py_NewRef(owner);
  obj->ownerGen = reinterpret_cast<PieObject*>(owner)->gen;
  st.anchors[id] = anchor;
  return anchor;
}

// The object given as required positional argument `pos` (borrowed).
PyObject* positional(PyObject* args, int pos) {
  return args && PyTuple_GET_SIZE(args) > pos ? PyTuple_GET_ITEM(args, pos) : nullptr;
}

}  // namespace

template <>
void PieHandle::_typed_destructor<DastSession>(void* native) {
  if (!native) return;
  DastSession* session = static_cast<DastSession*>(native);
  DastBase* held = nullptr;
  auto& bases = session_bases();
  auto it = bases.find(session);
  if (it != bases.end()) {
    held = it->second;
    bases.erase(it);
  }
  delete session;  // before the base it points into
  if (held) pie_base_unhold(held);
}

template <>
void PieHandle::_typed_destructor<DastSessionManager>(void* native) {
  if (!native) return;
  DastSessionManager* manager = static_cast<DastSessionManager*>(native);
  ManagerState st;
  auto& states = manager_states();
  auto it = states.find(manager);
  if (it != states.end()) {
    st = std::move(it->second);
    states.erase(it);
  }
  for (auto& entry : st.anchors) anchor_empty(entry.second);
  delete manager;  // its sessions before the bases they point into
  for (DastBase* base : st.holds) pie_base_unhold(base);
}

namespace {

// ---------------------------------------------------------------- DareMultiQuery

int multi_init(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h(kMulti, args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Create a multi-field query container.");
    int num = h.arg<int>("num_fields", "number of session fields");
    PIE_INIT_ARGS_DONE(h);
    if (num < 0) {
      PyErr_Format(PyExc_ValueError, "Number of fields must not be negative, got %d", num);
      return -1;
    }
    return h.construct<DareMultiQuery>(self, [&] { return new DareMultiQuery(num); });
  }
}

PyObject* multi_delete(PyObject* self, PyObject* args, PyObject* kw) { return pie_delete(self, args, kw, kMulti); }

PyObject* multi_get_num_fields(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DareMultiQuery.get_num_fields", args, kw);
  h.check_help_request();
  for (;;) {
    DareMultiQuery* mq = h.unwrap<DareMultiQuery>(self, kMulti);
    h.help_start("Get number of fields in this query object.");
    PIE_ARGS_DONE(h);
    return h.call([&] { return mq->get_num_fields(); });
  }
}

PyObject* multi_get_query(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DareMultiQuery.get_query", args, kw);
  h.check_help_request();
  for (;;) {
    DareMultiQuery* mq = h.unwrap<DareMultiQuery>(self, kMulti);
    h.help_start("Get query string for a field index.");
    int field = h.arg<int>("field_num", "field index");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.call([&] { return mq->get_query(field); });
  }
}

PyObject* multi_get_mode(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DareMultiQuery.get_mode", args, kw);
  h.check_help_request();
  for (;;) {
    DareMultiQuery* mq = h.unwrap<DareMultiQuery>(self, kMulti);
    h.help_start("Get call mode for a field index.");
    int field = h.arg<int>("field_num", "field index");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.call([&] { return static_cast<int>(mq->get_mode(field)); });
  }
}

PyObject* multi_set_query(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DareMultiQuery.set_query", args, kw);
  h.check_help_request();
  for (;;) {
    DareMultiQuery* mq = h.unwrap<DareMultiQuery>(self, kMulti);
    h.help_start("Set query string for a field index.");
    int field = h.arg<int>("field_num", "field index");
    const char* query = h.arg<const char*>("query", "query string");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.call([&] { return mq->set_query(field, query); });
  }
}

PyObject* multi_set_mode(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DareMultiQuery.set_mode", args, kw);
  h.check_help_request();
  for (;;) {
    DareMultiQuery* mq = h.unwrap<DareMultiQuery>(self, kMulti);
    h.help_start("Set call mode for a field index.");
    int field = h.arg<int>("field_num", "field index");
    int mode = h.arg(PieEnumTag{&CallMode_enum, 0}, "mode", "call mode enum value");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.call([&] { return mq->set_mode(field, static_cast<DastOptions::Call>(mode)); });
  }
}

// ---------------------------------------------------------------- DastSessionManager

int manager_init(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h(kManager, args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Create a session manager for managing session templates and live sessions.");
    int timeout = h.opt_arg(0, "timeout", "session timeout in seconds (0 = no timeout)");
    PIE_INIT_ARGS_DONE(h);
    return h.construct<DastSessionManager>(
        self, [&] { return new DastSessionManager(timeout, ZodReporter::use_default()); });
  }
}

PyObject* manager_delete(PyObject* self, PyObject* args, PyObject* kw) {
  return pie_delete(self, args, kw, kManager);
}

PyObject* manager_configure_template(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSessionManager.configure_template", args, kw);
  h.check_help_request();
  for (;;) {
    DastSessionManager* mgr = h.unwrap<DastSessionManager>(self, kManager);
    h.help_start("Create or update a template from a base and optional config string.");
    DastBase* base = h.arg<DastBase>(nullptr, "base", "base recall object");
    const char* name = h.arg<const char*>("name", "template name");
    const char* config =
        h.opt_arg(static_cast<const char*>(nullptr), "config", "optional session config string");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "rep", "optional reporter");
    int force = h.kw_flag(0, "force", nullptr);
    PIE_ARGS_DONE(h);
    (void)base;
    // The template points into the base: the manager holds it.
    DastBase* held = pie_base_hold(positional(args, 0));
    if (!held) return nullptr;
    PyObject* res = h.guard([&] {
      int rc = mgr->configure_template(held, name, config, rep, force != 0);
      if (rc >= 0) {
        manager_states()[mgr].holds.push_back(held);
        held = nullptr;
      }
      return h.result(rc);
    });
    if (held) pie_base_unhold(held);
    return res;
  }
}

PyObject* manager_clean_all_templates(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSessionManager.clean_all_templates", args, kw);
  h.check_help_request();
  for (;;) {
    DastSessionManager* mgr = h.unwrap<DastSessionManager>(self, kManager);
    h.help_start("Remove all registered session templates.");
    PIE_ARGS_DONE(h);
    return h.call([&] { return mgr->clean_all_templates(); });
  }
}

PyObject* manager_get_template_names(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSessionManager.get_template_names", args, kw);
  h.check_help_request();
  for (;;) {
    DastSessionManager* mgr = h.unwrap<DastSessionManager>(self, kManager);
    h.help_start("Get list of all template names.");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.guard([&] {
      char** names = nullptr;
      int n = mgr->get_template_names(&names);
      return n > 0 ? h.result(n, names) : PyList_New(0);
    });
  }
}

PyObject* manager_destroy_session(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSessionManager.destroy_session", args, kw);
  h.check_help_request();
  for (;;) {
    DastSessionManager* mgr = h.unwrap<DastSessionManager>(self, kManager);
    h.help_start("Destroy managed session by id.");
    int id = h.arg<int>("session_id", "session id");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.call([&] {
      int rc = mgr->destroy_session(id);
      if (rc == 0) {
        auto st = manager_states().find(mgr);
        if (st != manager_states().end()) {
          auto it = st->second.anchors.find(id);
          if (it != st->second.anchors.end()) {
            PyObject* anchor = it->second;
            st->second.anchors.erase(it);
            anchor_empty(anchor);
          }
        }
      }
      return rc;
    });
  }
}

PyObject* manager_get_session(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSessionManager.get_session", args, kw);
  h.check_help_request();
  for (;;) {
    DastSessionManager* mgr = h.unwrap<DastSessionManager>(self, kManager);
    h.help_start("Get managed session by id.");
    int id = h.arg<int>("session_id", "session id");
    PIE_ARGS_DONE(h);
    PyObject* anchor = nullptr;
    PyObject* res = h.guard([&]() -> PyObject* {
      DastSession* session = mgr->get_session(id, ZodReporter::use_default());
      if (!session) return h.result(session);
      anchor = anchor_for(self, mgr, id);
      if (!anchor) return nullptr;
      h.ref_result(anchor);
      return h.result(session);
    });
    Py_XDECREF(anchor);
    return res;
  }
}

PyObject* manager_create_session(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSessionManager.create_session", args, kw);
  h.check_help_request();
  for (;;) {
    DastSessionManager* mgr = h.unwrap<DastSessionManager>(self, kManager);
    h.help_start(
        "Create a managed session from template. Returns session id\nor a negative number in case of an error.");
    const char* name = h.arg<const char*>("type_name", "template name");
    int mark_auto = h.arg<int>("mark_auto", "whether to mark session as auto");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.call([&] { return mgr->create_session(name, mark_auto != 0, ZodReporter::use_default()); });
  }
}

PyObject* manager_get_base(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSessionManager.get_base", args, kw);
  h.check_help_request();
  for (;;) {
    DastSessionManager* mgr = h.unwrap<DastSessionManager>(self, kManager);
    h.help_start("Get base object of a template.");
    const char* name = h.arg<const char*>("type_name", "template name");
    PIE_ARGS_DONE(h);
    h.ref_result(self);
    return h.call([&] { return mgr->get_base(name); });
  }
}

PyObject* manager_add_template(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSessionManager.add_template", args, kw);
  h.check_help_request();
  for (;;) {
    DastSessionManager* mgr = h.unwrap<DastSessionManager>(self, kManager);
    h.help_start("Register an existing session as template.");
    const char* name = h.arg<const char*>("name", "template name");
    DastSession* session = h.arg<DastSession>(nullptr, "session", "session object to store as template", true);
    int force = h.kw_flag(0, "force", nullptr);
    PIE_ARGS_DONE(h);
    return h.call([&] {
      int rc = mgr->add_template(name, session, force != 0);
      if (rc >= 0) {
        h.handed_over();
        // The session's hold on its base moves to the manager.
        auto& bases = session_bases();
        auto it = bases.find(session);
        if (it != bases.end()) {
          manager_states()[mgr].holds.push_back(it->second);
          bases.erase(it);
        }
      }
      return rc;
    });
  }
}

// ---------------------------------------------------------------- DastSession

int session_init(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h(kSession, args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start(
        "Create a search session for managing stateful queries across multiple indexed fields.\n"
        "Sessions maintain query context, field selections, and history for interactive search applications.");
    DastBase* base = h.arg<DastBase>(nullptr, "base", "base recall structure with indexed data");
    bool instant = h.opt_arg(false, "instant", "enable instant updates");
    PIE_INIT_ARGS_DONE(h);
    (void)base;
    DastBase* held = pie_base_hold(positional(args, 0));
    if (!held) return -1;
    DastSession* made = nullptr;
    int rc = h.construct<DastSession>(self, [&] {
      made = new DastSession(held, instant);
      session_bases()[made] = held;
      return made;
    });
    if (rc < 0) {
      if (made) session_bases().erase(made);  // construct deleted it
      pie_base_unhold(held);
    }
    return rc;
  }
}

PyObject* session_delete(PyObject* self, PyObject* args, PyObject* kw) { return pie_delete(self, args, kw, kSession); }

// Field i's mode from item i of `modes`: a CallMode member, nothing else
// (TypeError set otherwise). False with an exception set; NOOP is -1, so
// the answer cannot double as the failure.
bool search_mode(PyObject* item, int i, int* mode) {
  PyObject* type = CallMode_enum.pyType;
  int is = type ? PyObject_IsInstance(item, type) : 0;
  if (is < 0) return false;
  if (is == 0) {
    PyObject* got = pie_type_name(item);
    if (got) {
      PyErr_Format(PyExc_TypeError, "Expected CallMode for argument 'modes' at position %d, got %U", i, got);
      Py_DECREF(got);
    }
    return false;
  }
  long value = PyLong_AsLong(item);
  if (value == -1 && PyErr_Occurred()) return false;
  *mode = static_cast<int>(value);
  return true;
}

PyObject* session_search(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSession.search", args, kw);
  h.check_help_request();
  for (;;) {
    DastSession* ses = h.unwrap<DastSession>(self, kSession);
    h.help_start("Update all fields from a multi-query and build combined result suggestions.");
    int num_strings = 0;
    const char** strings = h.arg_array<const char*>(&num_strings, "strings", "query strings");
    PyObject* modes = h.arg<PyObject*>("modes", "query modes");
    int delay = h.kw_flag(0, "delay_transform", nullptr);
    PIE_ARGS_DONE(h);
    return h.guard([&]() -> PyObject* {
      const int n = ses->get_num_fields();
      DareMultiQuery mq(n);  // released on every path
      if (num_strings != n || !PyList_Check(modes) || PyList_GET_SIZE(modes) != n)
        return h.add_exception("Function returned no object");
      for (int i = 0; i < n; ++i) {
        int mode = 0;
        if (!search_mode(PyList_GET_ITEM(modes, i), i, &mode)) return h.add_exception("Function returned no object");
        mq.set_mode(i, static_cast<DastOptions::Call>(mode));
        mq.set_query(i, mode != 0 ? strings[i] : nullptr);
      }
      return h.result(ses->search(&mq, delay));
    });
  }
}

PyObject* session_assess(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSession.assess", args, kw);
  h.check_help_request();
  for (;;) {
    DastSession* ses = h.unwrap<DastSession>(self, kSession);
    h.help_start("Run rule-engine assessment on the multi-field query and return assessed records.");
    DareMultiQuery* mq = h.arg<DareMultiQuery>(nullptr, "mquery", "multi-field query");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ses->assess(mq); });
  }
}

PyObject* session_count(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSession.count", args, kw);
  h.check_help_request();
  for (;;) {
    DastSession* ses = h.unwrap<DastSession>(self, kSession);
    h.help_start(
        "Count entries in context on a field.\nSupports relation (SUM/MIN/MAX/DEDUP), grouping, and optional "
        "limits.");
    const char* field = h.arg<const char*>("field", "field name");
    const char* query = h.arg<const char*>("query", "query string");
    int mode = h.arg(PieEnumTag{&CallMode_enum, 0}, "mode", "CallMode enum value");
    int freq_sort = h.kw_flag(0, "freq_sort", nullptr);
    int reverse = h.kw_flag(0, "reverse", nullptr);
    int group = h.kw_flag(0, "group", nullptr);
    int disable_blank = h.kw_flag(0, "disable_blank", nullptr);
    int collapse = h.kw_flag(0, "collapse", nullptr);
    const char* relation = h.kw_arg("SUM", "relation", "SUM | MIN | MAX | DEDUP");
    const char* rel_field = h.kw_arg(static_cast<const char*>(nullptr), "rel_field", "related field name");
    int dedup_aliases = h.kw_arg(0, "dedup_aliases", "count record once across local aliases");
    int group_equidistant = h.kw_arg(0, "group_equidistant", "enable equidistant grouping");
    int min_value = h.kw_arg(-1, "min_value", "override minimum quality");
    int max_alt = h.kw_arg(-1, "max_alt", "override max alternatives");
    int max_dist = h.kw_arg(-1, "max_dist", "override max quality spread");
    int enforce_groups = h.kw_arg(-1, "enforce_groups", "try to enforce number of groups");
    int remove_empty = h.kw_arg(1, "remove_empty", "remove empty groups");
    PIE_ARGS_DONE(h);
    return h.call([&] {
      return ses->count(field, query, static_cast<DastOptions::Call>(mode), freq_sort, reverse, group, relation,
                        rel_field, disable_blank, dedup_aliases, group_equidistant, collapse, enforce_groups,
                        remove_empty, min_value, max_alt, max_dist);
    });
  }
}

PyObject* session_cross_count(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSession.cross_count", args, kw);
  h.check_help_request();
  for (;;) {
    DastSession* ses = h.unwrap<DastSession>(self, kSession);
    h.help_start(
        "Perform cross-field counting (faceted search) across multiple fields.\n"
        "Returns counts of combinations for multi-dimensional analysis.");
    DareMultiQuery* mq = h.arg<DareMultiQuery>(nullptr, "mquery", "multi-field query");
    int num_freq = 0;
    int num_rev = 0;
    int* freq_sort = h.arg_array<int>(&num_freq, "freq_sort", "frequency sort flags per field");
    int* reverse = h.arg_array<int>(&num_rev, "reverse", "reverse sort flags per field");
    int max_alt = h.opt_arg(-1, "max_alt", "maximum alternatives per field");
    int no_blank = h.opt_arg(0, "no_blank", "exclude blank values");
    PIE_ARGS_DONE(h);
    // The kernel reads one flag per session field.
    const int n = ses->get_num_fields();
    const char* shortList = num_freq < n ? "freq_sort" : num_rev < n ? "reverse" : nullptr;
    if (shortList) {
      PyErr_Format(PyExc_ValueError, "List '%s' has %d items, the session has %d fields", shortList,
                   shortList[0] == 'f' ? num_freq : num_rev, n);
      return nullptr;
    }
    return h.call([&] { return ses->cross_count(mq, freq_sort, reverse, max_alt, no_blank); });
  }
}

PyObject* session_multi_select(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSession.multi_select", args, kw);
  h.check_help_request();
  for (;;) {
    DastSession* ses = h.unwrap<DastSession>(self, kSession);
    h.help_start("Select a record via multi-field input (effectively multiple context_set operations).");
    DareMultiQuery* mq = h.arg<DareMultiQuery>(nullptr, "mquery", "multi-field record data");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ses->multi_select(mq); });
  }
}

PyObject* session_suggest(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSession.suggest", args, kw);
  h.check_help_request();
  for (;;) {
    DastSession* ses = h.unwrap<DastSession>(self, kSession);
    h.help_start(
        "Generate suggestions based on current context across all fields.\n"
        "Returns ranked record suggestions that match the current selection.");
    int delay = h.kw_flag(0, "delay_transform", nullptr);
    const char* logic = h.kw_arg(static_cast<const char*>(nullptr), "logic", "optional logic override");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ses->suggest(delay, logic, 0, -1); });
  }
}

PyObject* session_view(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSession.view", args, kw);
  h.check_help_request();
  for (;;) {
    DastSession* ses = h.unwrap<DastSession>(self, kSession);
    h.help_start(
        "Gets a view on the currently cached result.\nif both from and to are -1, returns the full result,\n"
        "which is then not cached any more.\nThe returned result must be deleted by the user.");
    int from = h.opt_arg(-1, "fromval", "Index of the first included suggestion");
    int to = h.opt_arg(-1, "toval", "Index of the first not included suggestion");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ses->view(from, to); });
  }
}

PyObject* session_result(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSession.result", args, kw);
  h.check_help_request();
  for (;;) {
    DastSession* ses = h.unwrap<DastSession>(self, kSession);
    h.help_start("Produces an empty result with the status information of the session");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ses->result(); });
  }
}

PyObject* session_get_cached_result(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSession.get_cached_result", args, kw);
  h.check_help_request();
  for (;;) {
    DastSession* ses = h.unwrap<DastSession>(self, kSession);
    h.help_start("Returns last computed result. The returned object should not be destroyed by the user.");
    PIE_ARGS_DONE(h);
    // The session forgets the result it hands out: the object owns it.
    return h.call([&] { return ses->get_cached_result(); });
  }
}

PyObject* session_undo(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSession.undo", args, kw);
  h.check_help_request();
  for (;;) {
    DastSession* ses = h.unwrap<DastSession>(self, kSession);
    h.help_start("Undoes the last operation and returns a result.");
    int suggest = h.arg<int>("suggest", "(suggest) Flag to indicate whether to add suggestions");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ses->undo(suggest); });
  }
}

PyObject* session_redo(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSession.redo", args, kw);
  h.check_help_request();
  for (;;) {
    DastSession* ses = h.unwrap<DastSession>(self, kSession);
    h.help_start("Redoes the last undone operation and returns a result.");
    int suggest = h.arg<int>("suggest", "Flag to indicate whether to add suggestions");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ses->redo(suggest); });
  }
}

// ---------------------------------------------------------------- tables

PieMethodList multi_methods[] = {
    pie_entry("delete", multi_delete),
    pie_entry("get_num_fields", multi_get_num_fields),
    pie_entry("get_query", multi_get_query),
    pie_entry("get_mode", multi_get_mode),
    pie_entry("set_query", multi_set_query),
    pie_entry("set_mode", multi_set_mode),
};

PieMethodList manager_methods[] = {
    pie_entry("delete", manager_delete),
    pie_entry("configure_template", manager_configure_template),
    pie_entry("clean_all_templates", manager_clean_all_templates),
    pie_entry("get_template_names", manager_get_template_names),
    pie_entry("destroy_session", manager_destroy_session),
    pie_entry("get_session", manager_get_session),
    pie_entry("create_session", manager_create_session),
    pie_entry("get_base", manager_get_base),
    pie_entry("add_template", manager_add_template),
};

PieMethodList session_methods[] = {
    pie_entry("delete", session_delete),
    pie_entry("search", session_search),
    pie_entry("assess", session_assess),
    pie_entry("count", session_count),
    pie_entry("cross_count", session_cross_count),
    pie_entry("multi_select", session_multi_select),
    pie_entry("suggest", session_suggest),
    pie_entry("view", session_view),
    pie_entry("result", session_result),
    pie_entry("get_cached_result", session_get_cached_result),
    pie_entry("undo", session_undo),
    pie_entry("redo", session_redo),
};

template <size_t N>
constexpr int count_of(PieMethodList (&)[N]) {
  return static_cast<int>(N);
}

[[maybe_unused]] const bool registered = [] {
  pie_register_type<DareMultiQuery>(&DareMultiQuery_component, kMulti);
  DareMultiQuery_component.set_init(multi_init);
  DareMultiQuery_component.link_methods(multi_methods, count_of(multi_methods));
  pie_register_type<DastSessionManager>(&DastSessionManager_component, kManager);
  DastSessionManager_component.set_init(manager_init);
  DastSessionManager_component.link_methods(manager_methods, count_of(manager_methods));
  pie_register_type<DastSession>(&DastSession_component, kSession);
  DastSession_component.set_init(session_init);
  DastSession_component.link_methods(session_methods, count_of(session_methods));
  ++pie_num_modules;  // DastCombination, still without methods
  pie_num_enums += 2;
  return true;
}();

}  // namespace

PieEnum AliasDisplay_enum = {"AliasDisplay", "Alias display mode", AliasDisplay_enum_define, nullptr};
PieEnum ResultDisplay_enum = {"ResultDisplay", "Result display mode", ResultDisplay_enum_define, nullptr};

PyObject* pie_init_DareMultiQuery(PyObject* module) { return DareMultiQuery_component.create_type(module, kMulti, 0); }
PyObject* pie_init_DastCombination(PyObject* module) {
  return pie_stub_type(DastCombination_component, module, "DastCombination", false);
}
PyObject* pie_init_DastSession(PyObject* module) { return DastSession_component.create_type(module, kSession, 0); }

PyObject* pie_init_DastSessionManager(PyObject* module) {
  // The anchors' type: not in the module, made once per process.
  if (!SessionAnchor_component.typeObject) {
    static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&PieObject_dealloc)}, {0, nullptr}};
    PyObject* type =
        SessionAnchor_component.init_type(module, "DastSessionAnchor", Py_TPFLAGS_DISALLOW_INSTANTIATION, slots);
    if (!type) return nullptr;
    SessionAnchor_component.typeObject = type;
  }
  return DastSessionManager_component.create_type(module, kManager, 0);
}
