// The result types of a session: DastResult and the views it hands out
// (DastSuggestion, DastCandidate, DastStatus).
//
// Views: `get_sugg`, `get_alt`, `get_alt_field` and `get_field_status` make
// views owned by the result object (the frame's owner chain), so a view keeps
// the native result alive and refuses use once the result object was deleted
// or given a new result. A view designates a position of its array: edits
// through one view are seen by every other view of the same position.
//
// Threads: the interpreter's thread, with the interpreter lock held.
#include "interface/dizav/pie_session.h"

#include "interface/dizav/dizav.h"
#include "kernel/dare/dare_result.h"

namespace {

PieModule DastResult_component;
PieModule DastSuggestion_component;
PieModule DastCandidate_component;
PieModule DastStatus_component;

const char* kResult = "DastResult";
const char* kSugg = "DastSuggestion";
const char* kCand = "DastCandidate";
const char* kStatus = "DastStatus";

// ---------------------------------------------------------------- DastResult

int result_init(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastResult", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Creates a new search result structure for multi-field queries.");
    int num_fields = h.arg<int>("num_fields", "Number of query fields");
    PIE_INIT_ARGS_DONE(h);
    // The native count is one byte: refuse rather than wrap.
    if (num_fields < 0 || num_fields > 255) {
      PyErr_Format(PyExc_ValueError, "Number of fields must be 0 to 255, got %d", num_fields);
      return -1;
    }
    return h.construct<DastResult>(self, [&] {
      return new DastResult(static_cast<Tiny>(num_fields), 0, 255, 2147483647);
    });
  }
}

PyObject* result_delete(PyObject* self, PyObject* args, PyObject* kw) {
  return pie_delete(self, args, kw, kResult);
}

// A method without arguments answering `get(result)`; `checked` false
// passes -1 and None through.
template <class G>
PyObject* result_getter(const char* name, const char* help, PyObject* self, PyObject* args, PyObject* kw,
                        bool checked, G get) {
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    DastResult* res = h.unwrap<DastResult>(self, kResult);
    h.help_start(help);
    PIE_ARGS_DONE(h);
    if (!checked) h.no_result_check();
    return h.call([&] { return get(res); });
  }
}

PyObject* result_get_num_suggs(PyObject* self, PyObject* args, PyObject* kw) {
  return result_getter("DastResult.get_num_suggs", "Returns the number of suggestions (complete records).", self,
                       args, kw, true, [](DastResult* r) { return r->get_num_suggs(); });
}

PyObject* result_get_max_suggs(PyObject* self, PyObject* args, PyObject* kw) {
  return result_getter("DastResult.get_max_suggs", "Returns the maximum number of suggestions allowed.", self, args,
                       kw, true, [](DastResult* r) { return r->get_max_suggs(); });
}

PyObject* result_can_undo(PyObject* self, PyObject* args, PyObject* kw) {
  return result_getter("DastResult.can_undo", "Returns whether undo is available.", self, args, kw, true,
                       [](DastResult* r) { return r->can_undo(); });
}

PyObject* result_can_redo(PyObject* self, PyObject* args, PyObject* kw) {
  return result_getter("DastResult.can_redo", "Returns whether redo is available.", self, args, kw, true,
                       [](DastResult* r) { return r->can_redo(); });
}

PyObject* result_get_category(PyObject* self, PyObject* args, PyObject* kw) {
  return result_getter("DastResult.get_category", "Returns the result category (e.g., match quality classification).",
                       self, args, kw, true, [](DastResult* r) { return static_cast<int>(r->get_category()); });
}

PyObject* result_get_num_fields(PyObject* self, PyObject* args, PyObject* kw) {
  return result_getter("DastResult.get_num_fields", "Returns the number of fields in the query.", self, args, kw,
                       true, [](DastResult* r) { return r->get_num_fields(); });
}

PyObject* result_get_reason(PyObject* self, PyObject* args, PyObject* kw) {
  return result_getter("DastResult.get_reason", "Returns the reason or explanation for the result.", self, args, kw,
                       true, [](DastResult* r) { return r->get_reason(); });
}

PyObject* result_get_rule(PyObject* self, PyObject* args, PyObject* kw) {
  return result_getter("DastResult.get_rule", "Returns the name of the rule that was applied.", self, args, kw,
                       false, [](DastResult* r) { return r->get_rule(); });
}

PyObject* result_get_curr_field(PyObject* self, PyObject* args, PyObject* kw) {
  return result_getter("DastResult.get_curr_field", "Returns the index of the current focus field.", self, args, kw,
                       false, [](DastResult* r) { return r->get_curr_field(); });
}

PyObject* result_get_size_context(PyObject* self, PyObject* args, PyObject* kw) {
  return result_getter("DastResult.get_size_context", "Returns the size of the context for suggestions.", self, args,
                       kw, false, [](DastResult* r) { return r->get_size_context(); });
}

// The candidate count of `field`; 0 outside the fields or without counts.
int num_alts(const DastResult* r, int field) {
  if (!r->fieldCands || field < 0 || field >= r->numFields) return 0;
  return r->fieldCands[field];
}

PyObject* result_get_num_alts(PyObject* self, PyObject* args, PyObject* kw) {
  return result_getter("DastResult.get_num_alts",
                       "Returns the total number of alternatives (candidates) across all fields.", self, args, kw,
                       true, [](DastResult* r) { return num_alts(r, r->currentField); });
}

PyObject* result_set_category(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastResult.set_category", args, kw);
  h.check_help_request();
  for (;;) {
    DastResult* res = h.unwrap<DastResult>(self, kResult);
    h.help_start("Sets the result category.");
    int category = h.arg<int>("category", "Category value");
    PIE_ARGS_DONE(h);
    return h.call([&] { return res->set_category(static_cast<DastResult::Category>(category)); });
  }
}

PyObject* result_set_reason(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastResult.set_reason", args, kw);
  h.check_help_request();
  for (;;) {
    DastResult* res = h.unwrap<DastResult>(self, kResult);
    h.help_start("Sets the reason or explanation for the result.");
    const char* reason = h.arg<const char*>("reason", "Reason text");
    PIE_ARGS_DONE(h);
    return h.call([&] { return res->set_reason(reason); });
  }
}

PyObject* result_set_rule(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastResult.set_rule", args, kw);
  h.check_help_request();
  for (;;) {
    DastResult* res = h.unwrap<DastResult>(self, kResult);
    h.help_start("Sets the name of the rule that produced this result.");
    const char* rule = h.arg<const char*>("rule", "Rule name");
    PIE_ARGS_DONE(h);
    return h.call([&] { return res->set_rule(rule); });
  }
}

PyObject* result_set_size_context(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastResult.set_size_context", args, kw);
  h.check_help_request();
  for (;;) {
    DastResult* res = h.unwrap<DastResult>(self, kResult);
    h.help_start("Sets the size of the context for suggestions.");
    int size = h.arg<int>("size", "Context size");
    PIE_ARGS_DONE(h);
    return h.call([&] {
      res->set_size_context(size);
      return 0;
    });
  }
}

PyObject* result_get_num_alts_field(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastResult.get_num_alts_field", args, kw);
  h.check_help_request();
  for (;;) {
    DastResult* res = h.unwrap<DastResult>(self, kResult);
    h.help_start("Returns the number of alternatives for a specific field.");
    int field = h.arg<int>("field", "Field index");
    PIE_ARGS_DONE(h);
    return h.call([&] { return num_alts(res, field); });
  }
}

PyObject* result_sum_alt_hits(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastResult.sum_alt_hits", args, kw);
  h.check_help_request();
  for (;;) {
    DastResult* res = h.unwrap<DastResult>(self, kResult);
    h.help_start("Sums up the hit counts of all alternatives for a field.");
    int field = h.arg<int>("field", "Field index");
    PIE_ARGS_DONE(h);
    return h.call([&] { return res->sum_alt_hits(field); });
  }
}

PyObject* result_get_sugg(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastResult.get_sugg", args, kw);
  h.check_help_request();
  for (;;) {
    DastResult* res = h.unwrap<DastResult>(self, kResult);
    h.help_start("Returns the suggestion at the specified rank.");
    int rank = h.arg<int>("rank", "Zero-based rank position");
    PIE_ARGS_DONE(h);
    h.ref_result();
    h.no_result_check();
    return h.call([&] { return res->get_sugg(rank); });
  }
}

PyObject* result_get_alt(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastResult.get_alt", args, kw);
  h.check_help_request();
  for (;;) {
    DastResult* res = h.unwrap<DastResult>(self, kResult);
    h.help_start("Returns the alternative candidate at the specified rank for the focus field.");
    int rank = h.arg<int>("rank", "Zero-based rank position");
    PIE_ARGS_DONE(h);
    h.ref_result();
    h.no_result_check();
    return h.call([&] { return res->get_alt(rank); });
  }
}

PyObject* result_get_alt_field(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastResult.get_alt_field", args, kw);
  h.check_help_request();
  for (;;) {
    DastResult* res = h.unwrap<DastResult>(self, kResult);
    h.help_start("Returns the alternative candidate at the specified rank for a specific field.");
    int field = h.arg<int>("field", "Field index");
    int rank = h.arg<int>("rank", "Zero-based rank position");
    PIE_ARGS_DONE(h);
    h.ref_result();
    return h.call([&] { return res->get_alt(field, rank); });
  }
}

PyObject* result_get_field_status(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastResult.get_field_status", args, kw);
  h.check_help_request();
  for (;;) {
    DastResult* res = h.unwrap<DastResult>(self, kResult);
    h.help_start("Returns the status object for a specific field.");
    int field = h.arg<int>("field", "Field index");
    PIE_ARGS_DONE(h);
    h.ref_result();
    return h.call([&] { return res->get_field_status(field); });
  }
}

// Listed in reverse: the type's table runs from the last entry to the first.
PieMethodList result_methods[] = {
    pie_entry("delete", result_delete),
    pie_entry("get_size_context", result_get_size_context),
    pie_entry("set_size_context", result_set_size_context),
    pie_entry("get_num_fields", result_get_num_fields),
    pie_entry("get_num_alts", result_get_num_alts),
    pie_entry("get_num_alts_field", result_get_num_alts_field),
    pie_entry("get_num_suggs", result_get_num_suggs),
    pie_entry("get_max_suggs", result_get_max_suggs),
    pie_entry("get_curr_field", result_get_curr_field),
    pie_entry("can_undo", result_can_undo),
    pie_entry("can_redo", result_can_redo),
    pie_entry("get_category", result_get_category),
    pie_entry("get_rule", result_get_rule),
    pie_entry("get_reason", result_get_reason),
    pie_entry("get_field_status", result_get_field_status),
    pie_entry("get_alt", result_get_alt),
    pie_entry("get_alt_field", result_get_alt_field),
    pie_entry("get_sugg", result_get_sugg),
    pie_entry("sum_alt_hits", result_sum_alt_hits),
    pie_entry("set_category", result_set_category),
    pie_entry("set_reason", result_set_reason),
    pie_entry("set_rule", result_set_rule),
};

// ---------------------------------------------------------------- DastSuggestion

// A method of a view type without arguments answering `get(view)`.
template <class T, class G>
PyObject* view_getter(const char* name, const char* typeName, const char* help, PyObject* self, PyObject* args,
                      PyObject* kw, bool checked, G get) {
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    T* view = h.unwrap<T>(self, typeName);
    h.help_start(help);
    PIE_ARGS_DONE(h);
    if (!checked) h.no_result_check();
    return h.call([&] { return get(view); });
  }
}

// A method of a view type with one int argument answering `get(view, n)`.
template <class T, class G>
PyObject* view_int_method(const char* name, const char* typeName, const char* help, const char* argName,
                          const char* argHelp, PyObject* self, PyObject* args, PyObject* kw, bool checked, G get) {
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    T* view = h.unwrap<T>(self, typeName);
    h.help_start(help);
    int n = h.arg<int>(argName, argHelp);
    PIE_ARGS_DONE(h);
    if (!checked) h.no_result_check();
    return h.call([&] { return get(view, n); });
  }
}

PyObject* sugg_copy(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastSuggestion.copy", args, kw);
  h.check_help_request();
  for (;;) {
    DastSuggestion* sugg = h.unwrap<DastSuggestion>(self, kSugg);
    h.help_start("Copies the content from another suggestion.");
    DastSuggestion* source = h.arg<DastSuggestion>(nullptr, "source", "Source suggestion to copy from");
    PIE_ARGS_DONE(h);
    // The same position stays unchanged.
    return h.call([&] { return source == sugg ? 0 : sugg->copy(source); });
  }
}

PyObject* sugg_get_record_id(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastSuggestion>("DastSuggestion.get_record_id", kSugg, "Returns the unique record identifier.",
                                     self, args, kw, true,
                                     [](DastSuggestion* s) { return static_cast<uint32_t>(s->get_record_id()); });
}

PyObject* sugg_get_quality(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastSuggestion>("DastSuggestion.get_quality", kSugg,
                                     "Returns the overall quality value of the suggestion.", self, args, kw, true,
                                     [](DastSuggestion* s) { return s->get_quality(); });
}

PyObject* sugg_get_record_info(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastSuggestion>(
      "DastSuggestion.get_record_info", kSugg, "Returns the record-level information string.", self, args, kw, true,
      [](DastSuggestion* s) { return s->get_rep() ? s->get_record_info() : static_cast<const char*>(nullptr); });
}

PyObject* sugg_set_quality(PyObject* self, PyObject* args, PyObject* kw) {
  return view_int_method<DastSuggestion>("DastSuggestion.set_quality", kSugg,
                                         "Sets the overall quality value of the suggestion.", "qual",
                                         "Quality value (0-255)", self, args, kw, true,
                                         [](DastSuggestion* s, int q) { return s->set_quality(q); });
}

PyObject* sugg_get_field_info(PyObject* self, PyObject* args, PyObject* kw) {
  return view_int_method<DastSuggestion>("DastSuggestion.get_field_info", kSugg,
                                         "Returns the field-level information string.", "field_idx", "Field index",
                                         self, args, kw, true,
                                         [](DastSuggestion* s, int i) { return s->get_field_info(i); });
}

PyObject* sugg_get_field_rep(PyObject* self, PyObject* args, PyObject* kw) {
  return view_int_method<DastSuggestion>("DastSuggestion.get_field_rep", kSugg,
                                         "Returns the string representation for a specific field.", "field",
                                         "Field index", self, args, kw, true, [](DastSuggestion* s, int i) {
                                           const char* rep = s->get_field(i);
                                           return rep ? rep : "";
                                         });
}

PyObject* sugg_get_field_quality(PyObject* self, PyObject* args, PyObject* kw) {
  return view_int_method<DastSuggestion>("DastSuggestion.get_field_quality", kSugg,
                                         "Returns the quality value for a specific field.", "field_idx",
                                         "Field index", self, args, kw, false,
                                         [](DastSuggestion* s, int i) { return s->get_field_quality(i); });
}

// A suggestion method taking one str argument answering `set(view, text)`.
template <class G>
PyObject* sugg_text_method(const char* name, const char* help, const char* argName, const char* argHelp,
                           PyObject* self, PyObject* args, PyObject* kw, G set) {
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    DastSuggestion* sugg = h.unwrap<DastSuggestion>(self, kSugg);
    h.help_start(help);
    const char* text = h.arg<const char*>(argName, argHelp);
    PIE_ARGS_DONE(h);
    return h.call([&] { return set(sugg, text); });
  }
}

PyObject* sugg_set_record_info(PyObject* self, PyObject* args, PyObject* kw) {
  return sugg_text_method("DastSuggestion.set_record_info", "Sets the record-level information string.", "info",
                          "Information string", self, args, kw,
                          [](DastSuggestion* s, const char* t) { return s->set_record_info(t); });
}

PyObject* sugg_append_record_info(PyObject* self, PyObject* args, PyObject* kw) {
  return sugg_text_method("DastSuggestion.append_record_info", "Appends to the record-level information string.",
                          "info", "Information string to append", self, args, kw,
                          [](DastSuggestion* s, const char* t) { return s->append_record_info(t); });
}

// A suggestion method taking a field index and a second argument of kind V.
template <class V, class G>
PyObject* sugg_field_method(const char* name, const char* help, const char* fieldName, const char* argName,
                            const char* argHelp, PyObject* self, PyObject* args, PyObject* kw, G set) {
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    DastSuggestion* sugg = h.unwrap<DastSuggestion>(self, kSugg);
    h.help_start(help);
    int field = h.arg<int>(fieldName, "Field index");
    V value = h.arg<V>(argName, argHelp);
    PIE_ARGS_DONE(h);
    return h.call([&] { return set(sugg, field, value); });
  }
}

PyObject* sugg_set_field_quality(PyObject* self, PyObject* args, PyObject* kw) {
  return sugg_field_method<int>("DastSuggestion.set_field_quality", "Sets the quality value for a specific field.",
                                "field", "qual", "Quality value (0-255)", self, args, kw,
                                [](DastSuggestion* s, int f, int q) { return s->set_field_quality(f, q); });
}

PyObject* sugg_set_rep(PyObject* self, PyObject* args, PyObject* kw) {
  return sugg_field_method<const char*>(
      "DastSuggestion.set_rep", "Sets the string representation for a specific field.", "field", "new_rep",
      "New string representation", self, args, kw,
      [](DastSuggestion* s, int f, const char* t) { return s->set_rep(f, t); });
}

PyObject* sugg_set_field_info(PyObject* self, PyObject* args, PyObject* kw) {
  return sugg_field_method<const char*>(
      "DastSuggestion.set_field_info", "Sets the field-level information string.", "field_idx", "info",
      "Information string", self, args, kw,
      [](DastSuggestion* s, int f, const char* t) { return s->set_field_info(f, t); });
}

PieMethodList sugg_methods[] = {
    pie_entry("get_field_rep", sugg_get_field_rep),
    pie_entry("get_record_info", sugg_get_record_info),
    pie_entry("set_record_info", sugg_set_record_info),
    pie_entry("append_record_info", sugg_append_record_info),
    pie_entry("get_field_info", sugg_get_field_info),
    pie_entry("set_field_info", sugg_set_field_info),
    pie_entry("get_field_quality", sugg_get_field_quality),
    pie_entry("get_quality", sugg_get_quality),
    pie_entry("get_record_id", sugg_get_record_id),
    pie_entry("set_rep", sugg_set_rep),
    pie_entry("set_quality", sugg_set_quality),
    pie_entry("set_field_quality", sugg_set_field_quality),
    pie_entry("copy", sugg_copy),
};

// ---------------------------------------------------------------- DastCandidate

PyObject* cand_get_rep(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastCandidate>("DastCandidate.get_rep", kCand, "Returns the string representation of the candidate.",
                                    self, args, kw, true, [](DastCandidate* c) { return c->get_rep(); });
}

PyObject* cand_get_quality(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastCandidate>("DastCandidate.get_quality", kCand,
                                    "Returns the quality value of the candidate (0-255).", self, args, kw, true,
                                    [](DastCandidate* c) { return c->get_quality(); });
}

PyObject* cand_get_status(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastCandidate>("DastCandidate.get_status", kCand, "Returns the status flags of the candidate.",
                                    self, args, kw, true, [](DastCandidate* c) { return c->get_status(); });
}

PyObject* cand_get_num_hits(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastCandidate>("DastCandidate.get_num_hits", kCand,
                                    "Returns the number of hits/occurrences for this candidate.", self, args, kw,
                                    true, [](DastCandidate* c) { return c->get_num_hits(); });
}

PyObject* cand_set_num_hits(PyObject* self, PyObject* args, PyObject* kw) {
  return view_int_method<DastCandidate>("DastCandidate.set_num_hits", kCand,
                                        "Sets the number of hits/occurrences for this candidate.", "n",
                                        "Number of hits", self, args, kw, true, [](DastCandidate* c, int n) {
                                          c->set_num_hits(n);
                                          return n;
                                        });
}

PyObject* cand_set_status(PyObject* self, PyObject* args, PyObject* kw) {
  return view_int_method<DastCandidate>("DastCandidate.set_status", kCand, "Sets the status flags of the candidate.",
                                        "stat", "Status flags", self, args, kw, true, [](DastCandidate* c, int s) {
                                          c->set_status(s);
                                          return s;
                                        });
}

PieMethodList cand_methods[] = {
    pie_entry("get_rep", cand_get_rep),         pie_entry("get_quality", cand_get_quality),
    pie_entry("get_status", cand_get_status),   pie_entry("get_num_hits", cand_get_num_hits),
    pie_entry("set_num_hits", cand_set_num_hits), pie_entry("set_status", cand_set_status),
};

// ---------------------------------------------------------------- DastStatus

PyObject* status_get_field_name(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastStatus>("DastStatus.get_field_name", kStatus, "Returns the name of this field.", self, args,
                                 kw, false, [](DastStatus* s) { return s->get_field_name(); });
}

PyObject* status_get_weight(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastStatus>("DastStatus.get_weight", kStatus, "Returns the weight/importance of this field.",
                                 self, args, kw, true, [](DastStatus* s) { return s->get_weight(); });
}

PyObject* status_num_records(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastStatus>("DastStatus.num_records", kStatus, "Returns the number of matching records.", self,
                                 args, kw, true, [](DastStatus* s) { return s->num_records(); });
}

// One character per call mode NOOP (-1) to FS_COMPLETE (17); the detection
// modes DETECT0 to DETECT9 show as "-".
const char* mode_char(char mode) {
  static const char* const chars[] = {" ", "-", "#", "!", ">", "?", "<", "-", "-", "-", "-",
                                      "-", "-", "-", "-", "-", "-", "+", "*"};
  const unsigned idx = (static_cast<unsigned char>(mode) + 1u) & 0xFFu;
  return idx < sizeof chars / sizeof chars[0] ? chars[idx] : "-";
}

PyObject* status_get_mode(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastStatus>("DastStatus.get_mode", kStatus,
                                 "Returns the search mode as a single-character string.", self, args, kw, true,
                                 [](DastStatus* s) { return mode_char(s->get_mode()); });
}

PyObject* status_get_status(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastStatus>("DastStatus.get_status", kStatus, "Returns the status flags.", self, args, kw, true,
                                 [](DastStatus* s) { return s->get_status(); });
}

PyObject* status_get_string(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastStatus>("DastStatus.get_string", kStatus, "Returns the query string for this field.", self,
                                 args, kw, false, [](DastStatus* s) { return s->get_string(); });
}

PyObject* status_best_cand(PyObject* self, PyObject* args, PyObject* kw) {
  return view_getter<DastStatus>("DastStatus.best_cand", kStatus, "Returns the best (highest quality) candidate.",
                                 self, args, kw, true, [](DastStatus* s) { return static_cast<int>(s->best_cand()); });
}

PieMethodList status_methods[] = {
    pie_entry("best_cand", status_best_cand),   pie_entry("get_string", status_get_string),
    pie_entry("get_status", status_get_status), pie_entry("get_mode", status_get_mode),
    pie_entry("num_records", status_num_records), pie_entry("get_weight", status_get_weight),
    pie_entry("get_field_name", status_get_field_name),
};

template <size_t N>
constexpr int count_of(PieMethodList (&)[N]) {
  return static_cast<int>(N);
}

[[maybe_unused]] const bool registered = [] {
  pie_register_type<DastResult>(&DastResult_component, "DastResult");
  DastResult_component.set_init(result_init);
  DastResult_component.link_methods(result_methods, count_of(result_methods));
  pie_register_type<DastSuggestion>(&DastSuggestion_component, "DastSuggestion");
  DastSuggestion_component.link_methods(sugg_methods, count_of(sugg_methods));
  pie_register_type<DastCandidate>(&DastCandidate_component, "DastCandidate");
  DastCandidate_component.link_methods(cand_methods, count_of(cand_methods));
  pie_register_type<DastStatus>(&DastStatus_component, "DastStatus");
  DastStatus_component.link_methods(status_methods, count_of(status_methods));
  return true;
}();

}  // namespace

PyObject* pie_init_DastResult(PyObject* module) { return DastResult_component.create_type(module, "DastResult", 0); }
PyObject* pie_init_DastSuggestion(PyObject* module) {
  return DastSuggestion_component.create_type(module, "DastSuggestion", Py_TPFLAGS_DISALLOW_INSTANTIATION);
}
PyObject* pie_init_DastCandidate(PyObject* module) {
  return DastCandidate_component.create_type(module, "DastCandidate", Py_TPFLAGS_DISALLOW_INSTANTIATION);
}
PyObject* pie_init_DastStatus(PyObject* module) {
  return DastStatus_component.create_type(module, "DastStatus", Py_TPFLAGS_DISALLOW_INSTANTIATION);
}
