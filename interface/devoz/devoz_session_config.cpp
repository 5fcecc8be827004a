// Module `tie_session`: configuring a session from Tcl and reading its
// settings back: configuration text, assessment rules, the suggestion
// limits, the sort order, query and result transformations, two per-field
// flags, the script function, and the names the session reports (rule
// file, encoding, template).
//
// Ownership: a transformation made here is handed to the session field,
// which deletes it when it is replaced or when the session goes; one the
// session refuses is deleted here. The scratch weight array of
// `set_globals` belongs to the call.
//
// Failures: the limit setters answer the value they stored, -1 ("use the
// combination's value") included, so their answer is never a failure. A
// field name or transformation that the session lacks is refused before the
// session is touched.
//
// Threads: the interpreter's thread, like every command.
#include <tcl.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "kernel/dare/dare_session.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_object.h"
#include "interface/devoz/devoz_session.h"

extern TieModule tie_session;

namespace {

// A weight element read as strtol reads it: leading blanks and a sign, then
// digits up to the first other character; no number gives 0. Values beyond
// an int are held at its limits.
int weight_of(const char* text) {
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

int config_session_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static ZodReporter* rep = nullptr;
    static TypeOption<ZodReporter*> rep_opt(nullptr, &rep, "-rep", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_config_session", 0);
    TieHandle h(interp, objc, objv, "DastSession::config_session", options, cd);
    return h.run(timer, [&] {
        DastSession* session = h.arg<DastSession*>("obj", TieHandle::ARGUMENT);
        h.opt("-rep", &rep_opt);
        const char* text = h.arg("config_string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        // A reporter procedure of a running search must not free the fields
        // that search walks.
        return tie_session_using(h, session, [&] { return h.result(session->config_session(text, rep)); });
    });
}

int load_assess_logic_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Load assessment logic object from XML rule file.", options);
    static ZodReporter* rep = nullptr;
    static TypeOption<ZodReporter*> rep_opt(nullptr, &rep, "-rep", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_load_assess_logic", 0);
    TieHandle h(interp, objc, objv, "DastSession::load_assess_logic", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* session) {
        h.opt("-rep", &rep_opt);
        const char* rule_file = h.arg("rule_file", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(session->sesConfig.load_assess_logic(rule_file, rep));
    });
}

int set_globals_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sets the global parameters in the session\n"
                           "(combination)   Name of the combination to use, values will be overwritten\n"
                           "(field_weights) Array with field weights\n"
                           "(min_value)     Minimum value for suggestions\n"
                           "(max_dist)      Maximum distance between best and worst suggestion\n"
                           "(num_suggs)     Maximum number of suggestion to be allowed",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastSession_set_globals", 0);
    TieHandle h(interp, objc, objv, "DastSession::set_globals", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* session) {
        const char* combination = h.arg("combination", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        Tcl_Obj* weight_list = h.arg("field_weights", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        int min_value = h.arg("min_value", TieHandle::ARGUMENT, 0);
        int max_dist = h.arg("max_dist", TieHandle::ARGUMENT, 0);
        int num_suggs = h.arg("num_suggs", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        // A value that is no list counts as an empty one: no weights.
        const char** items = nullptr;
        int n = list2strings(interp, weight_list, &items, &h);
        int* weights = nullptr;
        if (n > 0) {
            if (n != session->get_num_fields())
                return h.result(-1);  // nothing switched, nothing stored
            weights = static_cast<int*>(h.alloc(sizeof(int) * static_cast<size_t>(n)));
            for (int i = 0; i < n; ++i)
                weights[i] = weight_of(items[i]);
        }
        return h.result(session->set_globals(combination, weights, min_value, max_dist, num_suggs));
    });
}

// The three limit setters: the value stored is the answer, a negative one
// (the combination's value applies) included.
template <class Set>
int limit_setter(TieHandle& h, ZodTimer* timer, HelpOption* help, Set set) {
    return tie_session_command(h, timer, help, [&](DastSession* session) {
        int value = h.arg("value", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        h.unset_return_check();
        return h.result(set(session, value));
    });
}

int set_num_suggs_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sets the maximum allowed number of suggestions", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_set_num_suggs", 0);
    TieHandle h(interp, objc, objv, "DastSession::set_num_suggs", options, cd);
    return limit_setter(h, timer, &help, [](DastSession* s, int v) { return s->set_num_suggs(v); });
}

int set_max_dist_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sets the maximum allowed distance between best and worst suggestions", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_set_max_dist", 0);
    TieHandle h(interp, objc, objv, "DastSession::set_max_dist", options, cd);
    return limit_setter(h, timer, &help, [](DastSession* s, int v) { return s->set_max_dist(v); });
}

int set_min_conf_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sets the minimum confidence necessary for suggestions", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_set_min_conf", 0);
    TieHandle h(interp, objc, objv, "DastSession::set_min_conf", options, cd);
    return limit_setter(h, timer, &help, [](DastSession* s, int v) { return s->set_min_conf(v); });
}

// The three limit getters: -1 only for a session without a combination,
// which has no value to give.
template <class Get>
int limit_getter(TieHandle& h, ZodTimer* timer, HelpOption* help, Get get) {
    return tie_session_command(h, timer, help, [&](DastSession* session) {
        if (!h.go())
            return h.rc();
        return h.result(get(session));
    });
}

int get_num_suggs_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the maximum allowed number of suggestions", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_get_num_suggs", 0);
    TieHandle h(interp, objc, objv, "DastSession::get_num_suggs", options, cd);
    return limit_getter(h, timer, &help, [](DastSession* s) { return s->get_num_suggs(); });
}

int get_max_dist_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the maximum distance between best and worst suggestions", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_get_max_dist", 0);
    TieHandle h(interp, objc, objv, "DastSession::get_max_dist", options, cd);
    return limit_getter(h, timer, &help, [](DastSession* s) { return s->get_max_dist(); });
}

int get_min_conf_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the minimum confidence necessary for suggestions", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_get_min_conf", 0);
    TieHandle h(interp, objc, objv, "DastSession::get_min_conf", options, cd);
    return limit_getter(h, timer, &help, [](DastSession* s) { return s->get_min_conf(); });
}

int set_sort_order_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sets the sort order of the suggestions, e.g.\n"
                           "\"fieldname:LEXICAL|other_fieldname:REVERSE\"\n"
                           "This sort order influences the multi-field evaluation but not get_row.\n"
                           "It has to be set before a multi-field search, else the sort order of the\n"
                           "session configuration is used.",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastSession_set_sort_order", 0);
    TieHandle h(interp, objc, objv, "DastSession::set_sort_order", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* session) {
        const char* order = h.arg("order", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        // -1 also for a text naming no usable field; the order is then kept.
        return h.result(session->set_sort_order(order));
    });
}

// Installs a transformation made from `description` on the field: an empty
// description removes the field's one. An unknown field or a description
// that no transformation kind accepts is refused with the field unchanged.
template <class Install>
int install_transform(TieHandle& h, DastSession* session, const char* field_name, const char* description,
                      Install install) {
    if (session->get_field(field_name) == nullptr)
        return h.result(-1);
    std::unique_ptr<TeraTransform> made;
    if (*description != '\0') {
        made.reset(TeraTransform::factory(description, nullptr));
        if (!made)
            return h.fail("UNKNOWN_TRANSFORM", "no transformation is described by \"%.200s\"", description);
    }
    int rc = install(session, field_name, made.get());
    if (rc >= 0)
        made.release();  // the field owns it now
    return h.result(rc);
}

int set_result_transform_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Add a transformation to apply the record results 'suggestions'.\n"
                           "(field_name) Name of the session field\n"
                           "(transform)  Name of the transformation function to be used",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastSession_set_result_transform", 0);
    TieHandle h(interp, objc, objv, "DastSession::set_result_transform", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* session) {
        const char* field_name = h.arg("field_name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* transform = h.arg("transform", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return install_transform(h, session, field_name, transform,
                                 [](DastSession* s, const char* name, TeraTransform* t) {
                                     return s->set_result_transform(name, t);
                                 });
    });
}

int set_query_transform_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sets a query transformation to the specified field.\n"
                           "(field_name) Name of the session field\n"
                           "(transform)  Name of the transformation function to be used",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastSession_set_query_transform", 0);
    TieHandle h(interp, objc, objv, "DastSession::set_query_transform", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* session) {
        const char* field_name = h.arg("field_name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* transform = h.arg("transform", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return install_transform(h, session, field_name, transform,
                                 [](DastSession* s, const char* name, TeraTransform* t) {
                                     return s->set_query_transform(name, t);
                                 });
    });
}

// The two flag commands: 1 once the flag is set or cleared, -1 for a name
// that is no session field.
template <class Set>
int field_flag(TieHandle& h, ZodTimer* timer, HelpOption* help, Set set) {
    return tie_session_command(h, timer, help, [&](DastSession* session) {
        const char* field_name = h.arg("field_name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        int value = h.arg("value", TieHandle::OPTIONAL_ARGUMENT, 1);
        if (!h.go())
            return h.rc();
        if (session->get_field(field_name) == nullptr)
            return h.result(-1);
        int rc = set(session->sesConfig, field_name, value);
        return h.result(rc < 0 ? rc : 1);
    });
}

int use_display_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Set the USE_DISPLAY flag for this field\n"
                           "(value)      1 for using the display function",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastSession_use_display", 0);
    TieHandle h(interp, objc, objv, "DastSession::use_display", options, cd);
    return field_flag(h, timer, &help, [](DareSessionConfig& c, const char* name, int v) {
        return c.use_display(name, v);
    });
}

int inhibit_select_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Set the inhibit select value for this field", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_inhibit_select", 0);
    TieHandle h(interp, objc, objv, "DastSession::inhibit_select", options, cd);
    return field_flag(h, timer, &help, [](DareSessionConfig& c, const char* name, int v) {
        return c.inhibit_select(name, v);
    });
}

int set_script_function_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sets the function to be used in script recall.\n"
                           "(function) Name of the scripting function",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastSession_set_script_function", 0);
    TieHandle h(interp, objc, objv, "DastSession::set_script_function", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* session) {
        const char* function = h.arg("function", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(session->sesConfig.set_script_function(function));
    });
}

// A string getter; `absent_is_empty` answers "" where the session has none.
template <class Get>
int string_getter(TieHandle& h, ZodTimer* timer, HelpOption* help, bool absent_is_empty, Get get) {
    if (absent_is_empty)
        h.unset_return_check();
    return tie_session_command(h, timer, help, [&](DastSession* session) {
        if (!h.go())
            return h.rc();
        return h.result(get(session));
    });
}

int get_script_function_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Get the name of the function to be used for script recall.", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_get_script_function", 0);
    TieHandle h(interp, objc, objv, "DastSession::get_script_function", options, cd);
    return string_getter(h, timer, &help, false, [](DastSession* s) { return s->get_script_function(); });
}

int get_rule_file_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Get the name of the XML file describing the assessment rules.", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_get_rule_file", 0);
    TieHandle h(interp, objc, objv, "DastSession::get_rule_file", options, cd);
    return string_getter(h, timer, &help, true, [](DastSession* s) { return s->get_rule_file(); });
}

int get_encoding_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Get the encoding of the database in this session.", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_get_encoding", 0);
    TieHandle h(interp, objc, objv, "DastSession::get_encoding", options, cd);
    return string_getter(h, timer, &help, false, [](DastSession* s) { return s->get_encoding(); });
}

int get_name_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Get the name of session template", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_get_name", 0);
    TieHandle h(interp, objc, objv, "DastSession::get_name", options, cd);
    return string_getter(h, timer, &help, false, [](DastSession* s) { return s->get_name(); });
}

}  // namespace

TIE_COMMAND(tie_session, inhibit_select_cmd, "DastSession::inhibit_select")
TIE_COMMAND(tie_session, use_display_cmd, "DastSession::use_display")
TIE_COMMAND(tie_session, set_query_transform_cmd, "DastSession::set_query_transform")
TIE_COMMAND(tie_session, set_result_transform_cmd, "DastSession::set_result_transform")
TIE_COMMAND(tie_session, set_sort_order_cmd, "DastSession::set_sort_order")
TIE_COMMAND(tie_session, get_name_cmd, "DastSession::get_name")
TIE_COMMAND(tie_session, get_encoding_cmd, "DastSession::get_encoding")
TIE_COMMAND(tie_session, get_script_function_cmd, "DastSession::get_script_function")
TIE_COMMAND(tie_session, get_rule_file_cmd, "DastSession::get_rule_file")
TIE_COMMAND(tie_session, set_script_function_cmd, "DastSession::set_script_function")
TIE_COMMAND(tie_session, get_min_conf_cmd, "DastSession::get_min_conf")
TIE_COMMAND(tie_session, get_max_dist_cmd, "DastSession::get_max_dist")
TIE_COMMAND(tie_session, get_num_suggs_cmd, "DastSession::get_num_suggs")
TIE_COMMAND(tie_session, set_min_conf_cmd, "DastSession::set_min_conf")
TIE_COMMAND(tie_session, set_max_dist_cmd, "DastSession::set_max_dist")
TIE_COMMAND(tie_session, set_num_suggs_cmd, "DastSession::set_num_suggs")
TIE_COMMAND(tie_session, set_globals_cmd, "DastSession::set_globals")
TIE_COMMAND(tie_session, config_session_cmd, "DastSession::config_session")
TIE_COMMAND(tie_session, load_assess_logic_cmd, "DastSession::load_assess_logic")
