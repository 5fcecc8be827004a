// Module `tie_session_result`: the results of search sessions (`DastResult`)
// and the handles of their parts (field statuses, candidates, suggestions):
// making an empty result, reading its properties, listing it whole, and the
// ident and delete commands of these classes.
//
// Ownership: a result made by `DastResult` or handed out by a session command
// belongs to the script until `~DastResult` or `DastResult::list` destroys
// it. A result recorded with an owner belongs to that object: `~DastResult`
// then only forgets its handle and `DastResult::list` refuses it. Handles of
// a result's parts (`DastResult::get_field_status`, `get_alt`,
// `get_alt_field`, `get_sugg`) point into the result's arrays and own
// nothing: they are recorded with the result as owner, so they are forgotten
// with its handle, and their delete commands only forget them. A command
// that rebuilds a result's arrays must forget those handles too.
//
// Threads: the interpreter's thread, like every command.
#include <tcl.h>

#include <vector>

#include "kernel/dare/dare_result.h"
#include "kernel/dast/dast_options.h"
#include "kernel/tera/tera_teaser.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_object.h"

TIE_MODULE(tie_session_result, "interface/devoz/tie_session_result")

// ---------------------------------------------------------------------------
// Conversions of a result's records and modes, shared with the commands of
// suggestions and statuses (devoz_session_result_parts.cpp declares them).

// The record's field strings, "" for an unset field.
Tcl_Obj* record_strings_to_list(const DastRecord* record) {
    int n = record ? record->get_num_strings() : 0;
    std::vector<Tcl_Obj*> items(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        items[static_cast<size_t>(i)] = tie_new_string((*record)[i]);
    return Tcl_NewListObj(n, items.data());
}

// The record's per-field qualities; an empty list when it keeps none.
Tcl_Obj* record_qualities_to_list(const DastRecord* record) {
    int n = record && record->has_qualities() ? record->get_num_strings() : 0;
    std::vector<Tcl_Obj*> items(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        items[static_cast<size_t>(i)] = Tcl_NewIntObj(record->singleQuality[i]);
    return Tcl_NewListObj(n, items.data());
}

// The one-character name of a query mode. The detect modes share "-": their
// digit is the mode code's.
const char* mode2string(int mode) {
    switch (mode) {
    case DastOptions::NOOP: return " ";
    case DastOptions::EMPTY: return "-";
    case DastOptions::ARRAYOP: return "#";
    case DastOptions::EXACT: return "!";
    case DastOptions::COMPLETE: return ">";
    case DastOptions::APPROX: return "?";
    case DastOptions::DETECT: return "<";
    case DastOptions::FS_DETECT: return "+";
    case DastOptions::FS_COMPLETE: return "*";
    default: return "-";
    }
}

namespace {

// The code table covers the modes 0..17; any other mode shows a blank.
Tcl_Obj* mode_code(int mode) {
    char code[2] = {' ', 0};
    if (mode >= DastOptions::EMPTY && mode <= DastOptions::FS_COMPLETE)
        code[0] = DastOptions::modeCode[mode];
    return Tcl_NewStringObj(code, 1);
}

// ---------------------------------------------------------------------------
// Listing

Tcl_Obj* candidate_entry(int field, const DastCandidate* c) {
    int context = c->candStatus == 4 ? 3 : c->candStatus == 2 ? 2 : 1;  // IN_CONTEXT, NO_CONTEXT
    Tcl_Obj* items[5] = {Tcl_NewIntObj(field), tie_new_string(c->repObj), Tcl_NewIntObj(c->compQuality),
                         Tcl_NewIntObj(context), Tcl_NewIntObj(c->numHits)};
    return Tcl_NewListObj(5, items);
}

Tcl_Obj* candidates_list(const DastResult* r) {
    int n = r->numFields;
    long total = 0;
    for (int f = 0; r->fieldCands && f < n; ++f)
        total += r->fieldCands[f] > 0 ? r->fieldCands[f] : 0;
    std::vector<Tcl_Obj*> items;
    items.reserve(static_cast<size_t>(total));
    for (int f = 0; r->fieldCands && f < n; ++f)
        for (int i = 0; i < r->fieldCands[f]; ++i) {
            const DastCandidate* c = r->get_alt(f, i);
            if (c != nullptr)
                items.push_back(candidate_entry(f, c));
        }
    return Tcl_NewListObj(static_cast<int>(items.size()), items.data());
}

Tcl_Obj* status_entry(const DastStatus* s) {
    int mode = static_cast<signed char>(s->queryMode);
    Tcl_Obj* items[8] = {tie_new_string(s->fieldName), tie_new_string(s->queryString), Tcl_NewIntObj(s->matchStatus),
                         Tcl_NewIntObj(s->numRecords), Tcl_NewStringObj(mode2string(mode), -1), mode_code(mode),
                         Tcl_NewIntObj(s->bestCand), Tcl_NewIntObj(s->combineWeight)};
    return Tcl_NewListObj(8, items);
}

Tcl_Obj* head_list(const DastResult* r) {
    int n = r->numFields;
    std::vector<Tcl_Obj*> statuses;
    if (n > 0 && r->inputStatus != nullptr) {
        statuses.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            statuses.push_back(status_entry(r->get_field_status(i)));
    }
    Tcl_Obj* items[9] = {Tcl_NewIntObj(r->sizeContext),
                         Tcl_NewListObj(static_cast<int>(statuses.size()), statuses.data()),
                         Tcl_NewIntObj(r->currentField),
                         Tcl_NewIntObj(r->canUndo),
                         Tcl_NewIntObj(r->canRedo),
                         Tcl_NewIntObj(static_cast<int>(r->resultCategory)),
                         tie_new_string(r->decisionRule),
                         tie_new_string(r->decisionReason),
                         Tcl_NewIntObj(r->maxRecords)};
    return Tcl_NewListObj(9, items);
}

Tcl_Obj* field_infos_list(const DastRecord* record) {
    int n = record && record->has_field_infos() ? record->get_num_strings() : 0;
    std::vector<Tcl_Obj*> items(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j)
        items[static_cast<size_t>(j)] = tie_new_string(record->get_field_info(j));
    return Tcl_NewListObj(n, items.data());
}

Tcl_Obj* suggestion_entry(const DastSuggestion* s) {
    const DastRecord* record = s->get_rep();
    // Record ids are unsigned 32-bit values, as DastSuggestion::get_record_id
    // answers them.
    Tcl_Obj* items[6] = {tie_new_int_obj(static_cast<long>(s->recordIndex)),
                         Tcl_NewIntObj(record ? record->get_quality() : 0),
                         tie_new_string(s->get_record_info()),
                         record_strings_to_list(record),
                         record_qualities_to_list(record),
                         field_infos_list(record)};
    return Tcl_NewListObj(6, items);
}

Tcl_Obj* suggestions_list(const DastResult* r) {
    int s = r->numRecords > 0 && r->currentSuggs ? r->numRecords : 0;
    std::vector<Tcl_Obj*> items(static_cast<size_t>(s));
    for (int i = 0; i < s; ++i)
        items[static_cast<size_t>(i)] = suggestion_entry(r->get_sugg(i));
    return Tcl_NewListObj(s, items.data());
}

int result_list_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Converts the whole result into a big list structure and destroys the binary result.\n"
                           "This can be used for fast printing of the whole result.",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastResult_list", 0);
    TieHandle h(interp, objc, objv, "DastResult::list", options, cd);
    return tie_object_command<DastResult*>(h, timer, &help, [&](DastResult* result) {
        if (!h.go())
            return h.rc();
        // The listing destroys the result: only one the script owns (another
        // object would delete it again), and not under a command still using it.
        if (tie_owner(result) != nullptr)
            return h.fail("NOT_OWNED", "the result belongs to another object and cannot be listed");
        // Forgotten first, in one step with the check: no handle may name
        // the result while it is destroyed. Everything is copied into Tcl
        // objects before the result goes.
        if (!h.erase_unused(result))
            return h.fail("IN_USE", "the result is in use by a running command and cannot be listed now");
        Tcl_Obj* parts[3] = {candidates_list(result), head_list(result), suggestions_list(result)};
        Tcl_Obj* list = Tcl_NewListObj(3, parts);
        delete result;
        return h.result(list);
    });
}

TIE_COMMAND(tie_session_result, result_list_cmd, "DastResult::list")

// ---------------------------------------------------------------------------
// Construction and queries

int result_new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "The DastResult is the kernel structure that holds all the memory.\n"
        "In order to access it, you have to get the status for each field,\n"
        "the candidates for the current field and the suggestion for the\n"
        "cross correlation results.All these reference structure do not hold\n"
        "any memory itself. It all belongs to the result that they came from.\n"
        "So you cannot use any of these functions after you deleted the Result.\n"
        "The constructor constructs an empty result, which can be used for with:\n"
        "DastResult::merge, DastResult::add_cands or DastResult::add_suggs\n"
        "(num_fields) Number of fields for the result, should be the same as in the session",
        options);
    static ZodTimer* timer = ZodTimer::get("DastResult_new", 0);
    TieHandle h(interp, objc, objv, "DastResult", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        int num_fields = h.arg("num_fields", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        // A result holds at most 255 fields; a larger count must not wrap
        // into a small one.
        if (num_fields < 0 || num_fields > 255)
            return h.fail("BAD_NUM_FIELDS", "number of fields %d is outside 0..255", num_fields);
        return h.result(new DastResult(static_cast<Tiny>(num_fields), 0, 255, 2147483647));
    });
}

TIE_COMMAND(tie_session_result, result_new_cmd, "DastResult")
TIE_OBJECT_COMMANDS(tie_session_result, DastResult)

// A command of a result: `obj`, `-help`, the command's own arguments, then
// its one kernel read. `body` declares the arguments and answers the result.
template <class Body>
int result_command(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name,
                   TieOptionSet options, HelpOption* help, ZodTimer* timer, Body body) {
    TieHandle h(interp, objc, objv, name, options, cd);
    return tie_object_command<DastResult*>(h, timer, help, [&](DastResult* result) { return body(h, result); });
}

// Declares one command of a result whose body is `BODY` (a lambda taking
// the handle and the result); its timer is `TIMER`.
#define RESULT_COMMAND(fn, NAME, TIMER, HELP, ...)                                                    \
    int fn(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {                      \
        static TieOptionSet options = tie_option_set();                                              \
        static HelpOption help(HELP, options);                                                       \
        static ZodTimer* timer = ZodTimer::get(TIMER, 0);                                            \
        return result_command(cd, interp, objc, objv, NAME, options, &help, timer, __VA_ARGS__);     \
    }                                                                                                \
    TIE_COMMAND(tie_session_result, fn, NAME)

// A scalar read: no arguments besides `obj`.
#define RESULT_GETTER(fn, NAME, TIMER, HELP, EXPR)                      \
    RESULT_COMMAND(fn, NAME, TIMER, HELP, [](TieHandle& h, DastResult* r) { \
        if (!h.go())                                                     \
            return h.rc();                                               \
        return h.result(EXPR);                                           \
    })

// The candidate count of a field; 0 outside the fields or without counts.
int num_alts(const DastResult* r, int field) {
    return r->fieldCands && field >= 0 && field < r->numFields ? r->fieldCands[field] : 0;
}

// The size of the context is -1 until a session sets it: a value, not a
// failure.
RESULT_COMMAND(result_get_size_context_cmd, "DastResult::get_size_context", "DastResult_get_size_context",
               "Gets the number of records remaining within the selected context.",
               [](TieHandle& h, DastResult* r) {
                   if (!h.go())
                       return h.rc();
                   h.unset_return_check();
                   return h.result(r->get_size_context());
               })

RESULT_COMMAND(result_set_size_context_cmd, "DastResult::set_size_context", "DastResult_set_size_context",
               "Sets the number of records remaining within the selected context.",
               [](TieHandle& h, DastResult* r) {
                   int size = h.arg("size", TieHandle::ARGUMENT, 0);
                   if (!h.go())
                       return h.rc();
                   r->set_size_context(size);
                   return h.result(0);
               })

RESULT_GETTER(result_get_num_fields_cmd, "DastResult::get_num_fields", "DastResult_get_num_fields",
              "Gets the number of fields. Must be the same as from the session.", r->get_num_fields())

RESULT_GETTER(result_get_num_alts_cmd, "DastResult::get_num_alts", "DastResult_get_num_alts",
              "Gets the actual number of candidates in this particular result.", num_alts(r, r->currentField))

RESULT_COMMAND(result_get_num_alts_field_cmd, "DastResult::get_num_alts_field", "DastResult_get_num_alts_field",
               "Gets the actual number of candidates on a given field in this particular result.\n"
               "(field) Field index to get the number of candidates from",
               [](TieHandle& h, DastResult* r) {
                   int field = h.arg("field", TieHandle::ARGUMENT, 0);
                   if (!h.go())
                       return h.rc();
                   return h.result(num_alts(r, field));
               })

RESULT_GETTER(result_get_num_suggs_cmd, "DastResult::get_num_suggs", "DastResult_get_num_suggs",
              "Gets the actual number of suggestions records,\nwhich come from cross correlating all fields.",
              r->get_num_suggs())

RESULT_COMMAND(result_get_curr_field_cmd, "DastResult::get_curr_field", "DastResult_get_curr_field",
               "Gets the index of the field that the candidates stem from in this result.\n"
               "Also indicates the next reasonable input field for interactive search.",
               [](TieHandle& h, DastResult* r) {
                   if (!h.go())
                       return h.rc();
                   h.unset_return_check();  // -1: no current field
                   return h.result(r->get_curr_field());
               })

RESULT_GETTER(result_can_undo_cmd, "DastResult::can_undo", "DastResult_can_undo",
              "Indicates as a boolean, whether there is a history item that can be undone.\n"
              "Only useful from client side to avoid extra traffic.",
              r->can_undo())

RESULT_GETTER(result_can_redo_cmd, "DastResult::can_redo", "DastResult_can_redo",
              "Indicates as a boolean, whether there was a previous undo that can be redone.\n"
              "Only useful from client side to avoid extra traffic.",
              r->can_redo())

RESULT_GETTER(result_get_category_cmd, "DastResult::get_category", "DastResult_get_category",
              "Gets the enum for how to deal with the result.", static_cast<int>(r->get_category()))

RESULT_COMMAND(result_get_rule_cmd, "DastResult::get_rule", "DastResult_get_rule",
               "Gets the assessment rule satisfied by this result.\n"
               "Return the rule id or the empty string, if no rule applies.",
               [](TieHandle& h, DastResult* r) {
                   if (!h.go())
                       return h.rc();
                   h.unset_return_check();
                   return h.result(r->get_rule() ? r->get_rule() : "");
               })

RESULT_GETTER(result_get_reason_cmd, "DastResult::get_reason", "DastResult_get_reason",
              "Gets the reason for the category.", r->get_reason())

// Part handles are recorded with their result as owner: forgotten with it.
RESULT_COMMAND(result_get_field_status_cmd, "DastResult::get_field_status", "DastResult_get_field_status",
               "Gets a DastStatus reference to a particular field that can be further inspected\n"
               "through the DastStatus methods.\n"
               "(field) Index of the field of which the status is to be returned",
               [](TieHandle& h, DastResult* r) {
                   int field = h.arg("field", TieHandle::ARGUMENT, 0);
                   if (!h.go())
                       return h.rc();
                   return h.result(r->get_field_status(field), r);
               })

RESULT_COMMAND(result_get_alt_cmd, "DastResult::get_alt", "DastResult_get_alt",
               "Gets a DastCandidate reference to the nth candidate of the currently focused field.\n"
               "(rank) Index of the alternative to be returned",
               [](TieHandle& h, DastResult* r) {
                   int rank = h.arg("rank", TieHandle::ARGUMENT, 0);
                   if (!h.go())
                       return h.rc();
                   return h.result(r->fieldCands ? r->get_alt(rank) : nullptr, r);
               })

RESULT_COMMAND(result_get_alt_field_cmd, "DastResult::get_alt_field", "DastResult_get_alt_field",
               "Gets a DastCandidate reference on a specified field.\n"
               "(field) Field index to get the candidate from\n"
               "(rank)  Index of the candidate to be returned",
               [](TieHandle& h, DastResult* r) {
                   int field = h.arg("field", TieHandle::ARGUMENT, 0);
                   int rank = h.arg("rank", TieHandle::ARGUMENT, 0);
                   if (!h.go())
                       return h.rc();
                   return h.result(r->fieldCands ? r->get_alt(field, rank) : nullptr, r);
               })

RESULT_COMMAND(result_get_sugg_cmd, "DastResult::get_sugg", "DastResult_get_sugg",
               "Gets a DastSuggestion reference to the nth record.\n"
               "(rank) Index of the suggestion to be returned",
               [](TieHandle& h, DastResult* r) {
                   int rank = h.arg("rank", TieHandle::ARGUMENT, 0);
                   if (!h.go())
                       return h.rc();
                   return h.result(r->currentSuggs ? r->get_sugg(rank) : nullptr, r);
               })

// ---------------------------------------------------------------------------
// Parts of a result: no script makes them, and deleting one only forgets
// its handle (the result owns the part).

#define PART_COMMANDS(C)                           \
    TIE_PRIVATE_CONSTRUCTOR(tie_session_result, C) \
    TIE_IDENT_COMMAND(tie_session_result, C)       \
    TIE_DELETE_COMMAND_FN(tie_session_result, C, nullptr)

PART_COMMANDS(DastCandidate)
PART_COMMANDS(DastSuggestion)
PART_COMMANDS(DastStatus)

// A teaser's handle carries the type name of the TeraTeaser behind it.
int teaser_ident_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static ZodTimer* timer = ZodTimer::get("DastTeaser_ident", 0);
    return tie_ident_command("DastTeaser::ident", tie_type_name<TeraTeaser*>(), timer, cd, interp, objc, objv);
}

int teaser_delete_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static ZodTimer* timer = ZodTimer::get("DastTeaser_del", 0);
    return tie_delete_command("~DastTeaser", tie_type_name<TeraTeaser*>(), timer, &tie_destroy<TeraTeaser>, cd,
                              interp, objc, objv);
}

TIE_COMMAND(tie_session_result, teaser_ident_cmd, "DastTeaser::ident")
TIE_COMMAND(tie_session_result, teaser_delete_cmd, "~DastTeaser")

}  // namespace
