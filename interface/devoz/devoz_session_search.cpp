// Commands of module `tie_session` that drive a session's searches and state:
// search, assessment, selection of the record context, field updates,
// suggestions, the cached result, record rows, result type, history, field
// clearing and copying, delayed transformations, teasers and the query
// summary.
//
// Ownership: every `DastResult` these commands answer belongs to the script,
// which deletes it with "~DastResult" or gives it to "DastSession::cache".
// The session's cached result is never registered while the session holds
// it: "DastSession::view" over the whole range and
// "DastSession::get_cached_result" take it out of the session before it is
// handed out, so no handle ever names a result the session may still drop.
// "DastSession::cache" takes a result over from the script: its handle (and
// the handles of its parts) is forgotten once every check has passed. A
// teaser given to "DastSession::fill_teaser" stays the script's.
//
// Threads: the interpreter's thread, like every command.
#include <tcl.h>

#include <cstring>

#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dast/dast_options.h"
#include "kernel/tera/tera_teaser.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_object.h"
#include "interface/devoz/devoz_session.h"

extern TieModule tie_session;

namespace {

const char* string_arg(TieHandle& h, const char* name) {
    return h.arg(name, TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
}

Tcl_Obj* object_arg(TieHandle& h, const char* name) {
    return h.arg(name, TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
}

DastOptions::Call call_mode(const char* mode) {
    return static_cast<DastOptions::Call>(DastOptions::get_call_mode(mode));
}

// One query and one mode per session field; false (nothing set) when the
// lists do not fit the session.
bool fill_query(TieHandle& h, DareMultiQuery* query, Tcl_Obj* queries, Tcl_Obj* modes) {
    return populate_multi_query(h.tclInterp, query, queries, modes) == 0;
}

// ---------------------------------------------------------------------------
// Search, assessment and selection

int search_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Standard multi field correlation function returning a DastResult.\n"
        "With -delay_transform the result transformations and display functions of the\n"
        "fields are not applied to the strings of the result; DastSession::transform_res\n"
        "applies them later, or the result-display server Tamsel does before it sends the\n"
        "result to its client.\n"
        "(delay_transform) Don't apply result transformations and display functions now\n"
        "(field_queries)   Queries of the fields\n"
        "(field_modes)     Modes of the fields",
        options);
    static int delay = 0;
    static FlagOption delay_opt(0, &delay, "-delay_transform", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_search", 0);
    TieHandle h(interp, objc, objv, "DastSession::search", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        h.opt("-delay_transform", &delay_opt);
        Tcl_Obj* queries = object_arg(h, "field_queries");
        Tcl_Obj* modes = object_arg(h, "field_modes");
        if (!h.go())
            return h.rc();
        DareMultiQuery query(s->get_num_fields());
        // Lists that do not fit leave the session untouched.
        DastResult* res = fill_query(h, &query, queries, modes) ? s->search(&query, delay) : nullptr;
        return h.result(res);
    });
}

int assess_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Perform a recall using the rule engine and return a DastResult\n"
        "carrying an assessment of the result category and the name of the deciding rule.\n"
        "A session without assessment rules answers a result holding only the field statuses.\n"
        "(field_queries)   Queries of the fields\n"
        "(field_modes)     Modes of the fields",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_assess", 0);
    TieHandle h(interp, objc, objv, "DastSession::assess", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        Tcl_Obj* queries = object_arg(h, "field_queries");
        Tcl_Obj* modes = object_arg(h, "field_modes");
        if (!h.go())
            return h.rc();
        DareMultiQuery query(s->get_num_fields());
        DastResult* res = fill_query(h, &query, queries, modes) ? s->assess(&query) : nullptr;
        return h.result(res);
    });
}

int select_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Narrows the context.\n"
        "Suggestions then come only from the context, and candidates count as hits\n"
        "(\"green\") only where they hit the context.\n"
        "(field)        Field name to select",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_select", 0);
    TieHandle h(interp, objc, objv, "DastSession::select", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        const char* field = string_arg(h, "field");
        if (!h.go())
            return h.rc();
        return h.result(s->select(field));
    });
}

int multi_select_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Does a select on each field with the given strings and modes.\n"
        "(strings)      Query strings, one per session field\n"
        "(modes)        Modes, one per session field",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_multi_select", 0);
    TieHandle h(interp, objc, objv, "DastSession::multi_select", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        Tcl_Obj* strings = object_arg(h, "strings");
        Tcl_Obj* modes = object_arg(h, "modes");
        if (!h.go())
            return h.rc();
        DareMultiQuery query(s->get_num_fields());
        return h.result(fill_query(h, &query, strings, modes) ? s->multi_select(&query) : -1);
    });
}

int deselect_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Taking all fields in list out of context without changing any query or mode.\n"
        "(fields)       List of session field names",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_deselect", 0);
    TieHandle h(interp, objc, objv, "DastSession::deselect", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        Tcl_Obj* fields = object_arg(h, "fields");
        if (!h.go())
            return h.rc();
        const char** names = nullptr;
        int n = h.strings_from_list(fields, &names);
        return h.result(s->deselect(n, names));
    });
}

int update_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Sets the query string and mode on the given field.\n"
        "An update on a control field is volatile: its results are local, except in EXACT\n"
        "mode, which is always global.\n"
        "(force)     Force update if query and mode remain constant\n"
        "(field)     Session field to update\n"
        "(query)     Query string\n"
        "(mode)      Call mode (token or name)",
        options);
    static int force = 0;
    static FlagOption force_opt(0, &force, "-force", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_update", 0);
    TieHandle h(interp, objc, objv, "DastSession::update", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        h.opt("-force", &force_opt);
        const char* field = string_arg(h, "field");
        const char* query = string_arg(h, "query");
        const char* mode = string_arg(h, "mode");
        if (!h.go())
            return h.rc();
        return h.result(s->update(field, query, call_mode(mode), force));
    });
}

int suggest_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Produces a result from the cross-correlation of all the values currently stored\n"
        "in the session: a copy of the cached result when there is one, else an evaluation\n"
        "of the active combination (or of the given logic) on the session's queries.\n"
        "(delay_transform) Don't apply result transformations and display functions now\n"
        "(logic)           Alternative logic to be used for this recall.",
        options);
    static int delay = 0;
    static FlagOption delay_opt(0, &delay, "-delay_transform", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_suggest", 0);
    TieHandle h(interp, objc, objv, "DastSession::suggest", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        h.opt("-delay_transform", &delay_opt);
        const char* logic = h.arg("logic", TieHandle::OPTIONAL_ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(s->suggest(delay, logic, 0, -1));
    });
}

// ---------------------------------------------------------------------------
// The cached result

int view_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Gets a view on the currently cached result.\n"
        "Over the whole range the session hands its cached result over and no longer\n"
        "caches it; otherwise the answer is a new result holding the window.\n"
        "The returned result must be deleted by the user.\n"
        "(fromval) Index of the first included suggestion\n"
        "(toval)   Index of the first not included suggestion",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_view", 0);
    TieHandle h(interp, objc, objv, "DastSession::view", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        int from = h.arg("fromval", TieHandle::OPTIONAL_ARGUMENT, -1);
        int to = h.arg("toval", TieHandle::OPTIONAL_ARGUMENT, -1);
        if (!h.go())
            return h.rc();
        return h.result(s->view(from, to));
    });
}

int cache_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Caches a result replacing a potential older cached result.\n"
        "The result is then managed and should not be deleted by the user.\n"
        "Without a result the session drops its cached result.\n"
        "(result)  Result to cache (optional)",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_cache", 0);
    TieHandle h(interp, objc, objv, "DastSession::cache", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        DastResult* result = h.arg<DastResult*>("result", TieHandle::OPTIONAL_ARGUMENT);
        // The handle is given up only after every check: a refused call
        // leaves the result registered and the script's.
        if (!h.go())
            return h.rc();
        if (result != nullptr) {
            // A result that another object owns would be deleted twice.
            if (tie_owner(result) != nullptr)
                return h.fail("NOT_OWNED", "the result belongs to another object and cannot be cached");
            // A running command (the caller of a reporter procedure, another
            // thread's command) works on the result; the session could
            // delete it under that command.
            if (!h.erase_unused(result))
                return h.fail("IN_USE", "the result is in use by a running command and cannot be cached now");
        }
        return h.result(s->cache(result));
    });
}

int get_cached_result_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Returns last computed result.\n"
        "The session hands the result over and holds no cached result afterwards; the\n"
        "result must be deleted by the user or given back with DastSession::cache.",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_get_cached_result", 0);
    TieHandle h(interp, objc, objv, "DastSession::get_cached_result", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        if (!h.go())
            return h.rc();
        return h.result(s->get_cached_result());
    });
}

int result_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Produces an empty result with the status information of the session.", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_result", 0);
    TieHandle h(interp, objc, objv, "DastSession::result", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        if (!h.go())
            return h.rc();
        return h.result(s->result());
    });
}

int get_row_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Retrieves records by their base index, or sorts the records of the current context.\n"
        "No quality is evaluated: every quality of the answer is 255.\n"
        "Record ids and ranges are joined by '|', as \"1|3|5\", \"10-20\" or \"10-17|53-77\"; an\n"
        "empty list takes every record of the current context.\n"
        "The order of records in a base may change when the base is rebuilt.\n"
        "Only fields marked IS_SORTABLE can be sorted; the sort is stable.\n"
        "For abstracted records, -sort_abstr chooses which record id of a folded group is\n"
        "used for sorting: MIN for the minimum, MAX for the maximum (with -reverse and no\n"
        "-sort_abstr the maximum is used).\n"
        "When a record has several local aliases, an ARRAYOP query on the sort field decides\n"
        "which alias is used for sorting (the first alias that matches).\n"
        "(record_list) String containing the record ids to be obtained (see description above)\n"
        "(reverse)     Flag that indicates the direction of the presented sorted results\n"
        "(sort_field)  Fieldname of field to sort by, can be multiple separated by space.\n"
        "(from)        Start record index for a range of records (inclusive)\n"
        "(to)          End record index for a range of records (exclusive)\n"
        "(sort_abstr)  Determines how to aggregate records within an abstraction (MIN or MAX).",
        options);
    static int reverse = 0;
    static FlagOption reverse_opt(0, &reverse, "-reverse", options);
    static const char* sort_field = nullptr;
    static TypeOption<const char*> sort_field_opt(nullptr, &sort_field, "-sort_field", options);
    static int from = 0;
    static TypeOption<int> from_opt(0, &from, "-from", options);
    static int to = -1;
    static TypeOption<int> to_opt(-1, &to, "-to", options);
    static const char* sort_abstr = "DEFAULT";
    static TypeOption<const char*> sort_abstr_opt("DEFAULT", &sort_abstr, "-sort_abstr", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_get_row", 0);
    TieHandle h(interp, objc, objv, "DastSession::get_row", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        h.opt("-reverse", &reverse_opt);
        h.opt("-sort_field", &sort_field_opt);
        h.opt("-from", &from_opt);
        h.opt("-to", &to_opt);
        h.opt("-sort_abstr", &sort_abstr_opt);
        const char* record_list = string_arg(h, "record_list");
        if (!h.go())
            return h.rc();
        AbstractionSortMode mode = get_sort_mode(sort_abstr);
        // A reversed listing sorts a folded group by its largest id, unless
        // the script chose the id itself.
        if (reverse && sort_abstr != nullptr && strcmp(sort_abstr, "DEFAULT") == 0)
            mode = SORT_ABSTR_MAX;
        return h.result(s->get_row(record_list, sort_field, static_cast<unsigned>(from), static_cast<unsigned>(to),
                                   reverse, mode));
    });
}

// ---------------------------------------------------------------------------
// Result type and history

int get_result_type_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Answers the result type of the session as a bit mask.\n"
        "A result can contain strings (1), qualities (2) and candidates (4) for the single\n"
        "fields; by default only strings are contained.",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_get_result_type", 0);
    TieHandle h(interp, objc, objv, "DastSession::get_result_type", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        if (!h.go())
            return h.rc();
        return h.result(s->get_result_type());
    });
}

int set_result_type_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Sets the result type of the session.\n"
        "Strings are triggered by the flag 1, qualities by 2, candidates by 4.\n"
        "A result value of 1 is default and only returns strings, 3 returns both.\n"
        "(strings) Flag for strings (1)\n"
        "(quality) Flag for qualities (2)\n"
        "(type)    OR'ed combination of 1 for strings and 2 for qualites (optional)",
        options);
    static int strings = 0;
    static FlagOption strings_opt(0, &strings, "-strings", options);
    static int quality = 0;
    static FlagOption quality_opt(1, &quality, "-quality", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_set_result_type", 0);
    TieHandle h(interp, objc, objv, "DastSession::set_result_type", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        h.opt("-strings", &strings_opt);
        h.opt("-quality", &quality_opt);
        int type = h.arg("type", TieHandle::OPTIONAL_ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(s->set_result_type(strings | quality | type));
    });
}

// undo and redo: one step through the history, then a new result.
template <bool Back>
int history_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(Back ? "Undoes the last operation and returns a result.\n"
                                  "(suggest) Flag to indicate whether to add suggestions"
                                : "Redoes the last undone operation and returns a result.\n"
                                  "(suggest) Flag to indicate whether to add suggestions",
                           options);
    static ZodTimer* timer = ZodTimer::get(Back ? "DastSession_undo" : "DastSession_redo", 0);
    TieHandle h(interp, objc, objv, Back ? "DastSession::undo" : "DastSession::redo", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        int suggest = h.arg("suggest", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(Back ? s->undo(suggest) : s->redo(suggest));
    });
}

// ---------------------------------------------------------------------------
// Fields

int clear_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "clears a single fields completely setting back mode and query string.\n"
        "(reeval_volatile) Reevaluates the volatile selections done by ARRAYOP after clearing the field\n"
        "(field)           Field to clear",
        options);
    static int reeval = 0;
    static FlagOption reeval_opt(0, &reeval, "-reeval_volatile", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_clear", 0);
    TieHandle h(interp, objc, objv, "DastSession::clear", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        h.opt("-reeval_volatile", &reeval_opt);
        const char* field = string_arg(h, "field");
        if (!h.go())
            return h.rc();
        return h.result(s->clear(field, reeval));
    });
}

int clear_all_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Clears all fields, deletes the cached result and releases all context restrictions.", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_clear_all", 0);
    TieHandle h(interp, objc, objv, "DastSession::clear_all", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        if (!h.go())
            return h.rc();
        return h.result(s->clear_all());
    });
}

int sync_session_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Synchronizes all session fields with a set of strings and modes\n"
        "without running any query.\n"
        "(field_queries)   List of query strings, one per session field\n"
        "(field_modes)     List of mode strings, one per session field",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_sync_session", 0);
    TieHandle h(interp, objc, objv, "DastSession::sync_session", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        Tcl_Obj* queries = object_arg(h, "field_queries");
        Tcl_Obj* modes = object_arg(h, "field_modes");
        if (!h.go())
            return h.rc();
        DareMultiQuery query(s->get_num_fields());
        if (!fill_query(h, &query, queries, modes))
            return h.result(-1);
        s->synchronize_fields(&query);
        return h.result(0);
    });
}

int update_result_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Sets the query string and mode and returns candidates on the specified field.\n"
        "An update on a control field is volatile: its results are local, except in EXACT\n"
        "mode, which is always global. With mode EMPTY the answer is a sample of records.\n"
        "(field)     Session field to update\n"
        "(query)     Query string\n"
        "(mode)      Call mode (token or name)",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_update_result", 0);
    TieHandle h(interp, objc, objv, "DastSession::update_result", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        const char* field = string_arg(h, "field");
        const char* query = string_arg(h, "query");
        const char* mode = string_arg(h, "mode");
        if (!h.go())
            return h.rc();
        return h.result(s->update_result(field, query, call_mode(mode)));
    });
}

int copy_result_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Copies the result from one field to another.\n"
        "(field_from) Source field for the query and mode\n"
        "(field_to)   Target field which should be set",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_copy_result", 0);
    TieHandle h(interp, objc, objv, "DastSession::copy_result", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        const char* from = string_arg(h, "field_from");
        const char* to = string_arg(h, "field_to");
        if (!h.go())
            return h.rc();
        return h.result(s->copy_result(from, to));
    });
}

int persist_result_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Treats a volatile result on the specified field as persistent.\n"
        "A local result, made within a restricted context, is volatile and is normally\n"
        "cleared when the context changes.\n"
        "(field)     Session field",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_persist_result", 0);
    TieHandle h(interp, objc, objv, "DastSession::persist_result", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        const char* field = string_arg(h, "field");
        if (!h.go())
            return h.rc();
        return h.result(s->persist_result(field));
    });
}

int transform_res_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Apply result transformations and display functions to the result\n"
        "(result) Result on which the transformations should be applied",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_transform_res", 0);
    TieHandle h(interp, objc, objv, "DastSession::transform_res", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        DastResult* res = h.arg<DastResult*>("result", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        return h.result(s->transform_res(res));
    });
}

int fill_teaser_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Add the candidate strings from one field to a teaser configuration\n"
        "(with_alias) Also add aliases, not just the matched string\n"
        "(min_value)  Minimum value to add candidates\n"
        "(teaser)     Teaser config to add the strings to\n"
        "(field)      Fieldname to take the candidates from",
        options);
    static int with_alias = 0;
    static FlagOption with_alias_opt(0, &with_alias, "-with_alias", options);
    static int min_value = 0;
    static TypeOption<int> min_value_opt(0, &min_value, "-min_value", options);
    static ZodTimer* timer = ZodTimer::get("DastSession_fill_teaser", 0);
    TieHandle h(interp, objc, objv, "DastSession::fill_teaser", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        h.opt("-with_alias", &with_alias_opt);
        h.opt("-min_value", &min_value_opt);
        TeraTeaser* teaser = h.arg<TeraTeaser*>("teaser", TieHandle::ARGUMENT);
        const char* field = string_arg(h, "field");
        if (!h.go())
            return h.rc();
        // The session counts the matches it added; the command answers only
        // success or the teaser's refusal.
        int rc = s->fill_teaser(teaser, field, with_alias, min_value);
        return h.result(rc < 0 ? rc : 0);
    });
}

int get_summary_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Creates a string containing summary.\n"
        "Per session field the token of its call mode and its query, joined by '.'.",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSession_get_summary", 0);
    TieHandle h(interp, objc, objv, "DastSession::get_summary", options, cd);
    return tie_session_command(h, timer, &help, [&](DastSession* s) {
        if (!h.go())
            return h.rc();
        ZodAttach scratch;
        return h.result(s->sesConfig.get_summary(&scratch));
    });
}

}  // namespace

TIE_COMMAND(tie_session, update_cmd, "DastSession::update")
TIE_COMMAND(tie_session, select_cmd, "DastSession::select")
TIE_COMMAND(tie_session, suggest_cmd, "DastSession::suggest")
TIE_COMMAND(tie_session, cache_cmd, "DastSession::cache")
TIE_COMMAND(tie_session, view_cmd, "DastSession::view")
TIE_COMMAND(tie_session, search_cmd, "DastSession::search")
TIE_COMMAND(tie_session, assess_cmd, "DastSession::assess")
TIE_COMMAND(tie_session, multi_select_cmd, "DastSession::multi_select")
TIE_COMMAND(tie_session, get_row_cmd, "DastSession::get_row")
TIE_COMMAND(tie_session, deselect_cmd, "DastSession::deselect")
TIE_COMMAND(tie_session, get_cached_result_cmd, "DastSession::get_cached_result")
TIE_COMMAND(tie_session, get_summary_cmd, "DastSession::get_summary")
TIE_COMMAND(tie_session, set_result_type_cmd, "DastSession::set_result_type")
TIE_COMMAND(tie_session, history_cmd<true>, "DastSession::undo")
TIE_COMMAND(tie_session, history_cmd<false>, "DastSession::redo")
TIE_COMMAND(tie_session, update_result_cmd, "DastSession::update_result")
TIE_COMMAND(tie_session, sync_session_cmd, "DastSession::sync_session")
TIE_COMMAND(tie_session, persist_result_cmd, "DastSession::persist_result")
TIE_COMMAND(tie_session, clear_cmd, "DastSession::clear")
TIE_COMMAND(tie_session, clear_all_cmd, "DastSession::clear_all")
TIE_COMMAND(tie_session, get_result_type_cmd, "DastSession::get_result_type")
TIE_COMMAND(tie_session, result_cmd, "DastSession::result")
TIE_COMMAND(tie_session, copy_result_cmd, "DastSession::copy_result")
TIE_COMMAND(tie_session, fill_teaser_cmd, "DastSession::fill_teaser")
TIE_COMMAND(tie_session, transform_res_cmd, "DastSession::transform_res")
