// Module `tie_session_result`, the commands on the parts of a result: a
// suggestion (one suggested record), a candidate (one value of one field)
// and a field status. Each reads or changes its element in place inside the
// result, so every later command on that result sees the change.
//
// Ownership: a part handle never owns its element; the result does, and
// the handle is recorded with the result as owner, so deleting the result
// forgets it. A part is checked against its result before it is read: a
// suggestion the result no longer counts (cut away, or its array replaced)
// is treated as one without record and its slot is never read; a candidate
// or status that is no longer in its result is refused with the error code
// {TIE <command> NOT_IN_RESULT}.
//
// Threads: the interpreter's thread, like every command.
#include <tcl.h>

#include <cstdint>
#include <cstring>

#include "kernel/dare/dare_result.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_object.h"

extern TieModule tie_session_result;

// The list builders and mode names of the result listing
// (devoz_session_result.cpp).
Tcl_Obj* record_strings_to_list(const DastRecord* record);
Tcl_Obj* record_qualities_to_list(const DastRecord* record);
const char* mode2string(int mode);

namespace {

// ---------------------------------------------------------------------------
// Parts checked against their result

// The result that owns `part`, null when the registry names no result as
// its owner (a part recorded without owner is taken as it is).
const DastResult* owning_result(const void* part) {
    const void* owner = tie_owner(part);
    if (owner == nullptr)
        return nullptr;
    const char* type = tie_type(static_cast<long>(reinterpret_cast<intptr_t>(owner)));
    if (type == nullptr || strcmp(type, tie_type_name<DastResult*>()) != 0)
        return nullptr;
    return static_cast<const DastResult*>(owner);
}

// Whether `p` is one of the `n` elements from `first`; compares addresses
// only, so a pointer into freed memory is never followed.
template <class T>
bool is_element(const T* p, const T* first, int n) {
    if (first == nullptr || n <= 0)
        return false;
    uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(first);
    if (a < b)
        return false;
    uintptr_t off = a - b;
    return off % sizeof(T) == 0 && off / sizeof(T) < static_cast<uintptr_t>(n);
}

// Whether the suggestion is one its result still counts. Beyond the count
// (a cut, a removal) or outside the result's array (replaced by an
// addition or a merge) the slot holds no record of its own, or is freed.
bool sugg_in_result(const DastSuggestion* s) {
    const DastResult* r = owning_result(s);
    return r == nullptr || is_element(s, r->currentSuggs, r->numRecords);
}

// The suggestion's record; null without one, or when the suggestion is no
// longer counted by its result.
DastRecord* record_of(const DastSuggestion* s) {
    return sugg_in_result(s) ? s->repObj : nullptr;
}

bool cand_in_result(const DastCandidate* c) {
    const DastResult* r = owning_result(c);
    if (r == nullptr)
        return true;
    for (int f = 0; r->fieldAlts != nullptr && r->fieldCands != nullptr && f < r->numFields; ++f)
        if (is_element(c, r->fieldAlts[f], r->fieldCands[f]))
            return true;
    return false;
}

bool status_in_result(const DastStatus* s) {
    const DastResult* r = owning_result(s);
    return r == nullptr || is_element(s, r->inputStatus, r->numFields);
}

int not_in_result(TieHandle& h, const char* what) {
    return h.fail("NOT_IN_RESULT", "the %s is no longer part of its result", what);
}

int int_arg(TieHandle& h, const char* name) {
    return h.arg(name, TieHandle::ARGUMENT, 0);
}

const char* string_arg(TieHandle& h, const char* name) {
    return h.arg(name, TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
}

// ---------------------------------------------------------------------------
// DastCandidate

int cand_get_rep_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the representations of all single fields a list.", options);
    static ZodTimer* timer = ZodTimer::get("DastCandidate_get_rep", 0);
    TieHandle h(interp, objc, objv, "DastCandidate::get_rep", options, cd);
    return tie_object_command<DastCandidate*>(h, timer, &help, [&](DastCandidate* c) {
        if (!h.go())
            return h.rc();
        if (!cand_in_result(c))
            return not_in_result(h, "candidate");
        return h.result(c->get_rep());
    });
}

int cand_get_quality_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the confidence or quality of the candidate (0-255)", options);
    static ZodTimer* timer = ZodTimer::get("DastCandidate_get_quality", 0);
    TieHandle h(interp, objc, objv, "DastCandidate::get_quality", options, cd);
    return tie_object_command<DastCandidate*>(h, timer, &help, [&](DastCandidate* c) {
        if (!h.go())
            return h.rc();
        if (!cand_in_result(c))
            return not_in_result(h, "candidate");
        return h.result(c->get_quality());
    });
}

int cand_get_status_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "This is a status of a single candidate that has 3 possible values\n"
        "given as enums as the field status. The only possible values are:\n"
        "green  (4) for being present in the current context\n"
        "yellow (3) (or Orange) for being present only outside the context\n"
        "grey   (2) undetermined state, for example if field is purely secondary\n"
        "and context not yet small enough.\n"
        "The cross correlation records are fetched by DastResult::get_sugg.",
        options);
    static ZodTimer* timer = ZodTimer::get("DastCandidate_get_status", 0);
    TieHandle h(interp, objc, objv, "DastCandidate::get_status", options, cd);
    return tie_object_command<DastCandidate*>(h, timer, &help, [&](DastCandidate* c) {
        if (!h.go())
            return h.rc();
        if (!cand_in_result(c))
            return not_in_result(h, "candidate");
        return h.result(c->get_status());
    });
}

int cand_get_num_hits_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the number of hits behind this candidate.", options);
    static ZodTimer* timer = ZodTimer::get("DastCandidate_get_num_hits", 0);
    TieHandle h(interp, objc, objv, "DastCandidate::get_num_hits", options, cd);
    return tie_object_command<DastCandidate*>(h, timer, &help, [&](DastCandidate* c) {
        if (!h.go())
            return h.rc();
        if (!cand_in_result(c))
            return not_in_result(h, "candidate");
        // -1 is the kernel's "unknown" count: a value, not a failure.
        h.unset_return_check();
        return h.result(c->get_num_hits());
    });
}

int cand_set_num_hits_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sets the number of hits behind this candidate.\n(n) Number of hits for the candidate",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastCandidate_set_num_hits", 0);
    TieHandle h(interp, objc, objv, "DastCandidate::set_num_hits", options, cd);
    return tie_object_command<DastCandidate*>(h, timer, &help, [&](DastCandidate* c) {
        int n = int_arg(h, "n");
        if (!h.go())
            return h.rc();
        if (!cand_in_result(c))
            return not_in_result(h, "candidate");
        c->set_num_hits(n);
        // A negative count (-1: unknown) is stored as asked; echoing it is
        // no failure.
        h.unset_return_check();
        return h.result(n);
    });
}

int cand_set_status_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sets the status of this candidate.\n(stat) New candidate status", options);
    static ZodTimer* timer = ZodTimer::get("DastCandidate_set_status", 0);
    TieHandle h(interp, objc, objv, "DastCandidate::set_status", options, cd);
    return tie_object_command<DastCandidate*>(h, timer, &help, [&](DastCandidate* c) {
        int stat = int_arg(h, "stat");
        if (!h.go())
            return h.rc();
        if (!cand_in_result(c))
            return not_in_result(h, "candidate");
        c->set_status(stat);
        return h.result(stat);
    });
}

// ---------------------------------------------------------------------------
// DastSuggestion

int sugg_get_rep_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Gets the string that represents best this candidate.\n"
        "Usually this is the original string, but in some instances\n"
        "it represents a standard display string of that candidate.\n"
        "(e.g if it is you use the date method or the automaton method\n"
        "and store the values in_field.)",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_get_rep", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::get_rep", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        if (!h.go())
            return h.rc();
        DastRecord* record = record_of(s);
        return h.result(record ? record_strings_to_list(record) : static_cast<Tcl_Obj*>(nullptr));
    });
}

int sugg_get_field_rep_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the string at the specified field.\n(field) Field to get the string from",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_get_field_rep", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::get_field_rep", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        int field = int_arg(h, "field");
        if (!h.go())
            return h.rc();
        DastRecord* record = record_of(s);
        const char* rep = record ? (*record)[field] : nullptr;
        return h.result(rep ? rep : "");
    });
}

int sugg_get_record_info_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Receives the record meta info for a given suggestion.", options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_get_record_info", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::get_record_info", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        if (!h.go())
            return h.rc();
        DastRecord* record = record_of(s);
        if (record == nullptr)
            return h.result(static_cast<const char*>(nullptr));
        return h.result(record->recordInfo ? record->recordInfo : "");
    });
}

int sugg_set_record_info_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sets the record meta info for a given suggestion.\n(info) The record meta info to be set",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_set_record_info", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::set_record_info", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        const char* info = string_arg(h, "info");
        if (!h.go())
            return h.rc();
        DastRecord* record = record_of(s);
        return h.result(record ? record->set_record_info(info) : -1);
    });
}

int sugg_append_record_info_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Appends a string to the record meta info.\n"
        "If a record meta info already exists,\n"
        "a blank and the new info string will be appended.\n"
        "(info) String to be appended to the record meta info",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_append_record_info", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::append_record_info", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        const char* info = string_arg(h, "info");
        if (!h.go())
            return h.rc();
        DastRecord* record = record_of(s);
        return h.result(record ? record->append_record_info(info) : -1);
    });
}

int sugg_get_field_info_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Receives the field meta info for a given suggestion.\n"
        "(field_idx) Index of the field for which the meta info should be obtained",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_get_field_info", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::get_field_info", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        int field_idx = int_arg(h, "field_idx");
        if (!h.go())
            return h.rc();
        DastRecord* record = record_of(s);
        return h.result(record ? record->get_field_info(field_idx) : nullptr);
    });
}

int sugg_set_field_info_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Sets the field meta info for a given suggestion.\n"
        "(field_idx) Index of the field for which the meta info should be set\n"
        "(info)      The field meta info to be set",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_set_field_info", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::set_field_info", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        int field_idx = int_arg(h, "field_idx");
        const char* info = string_arg(h, "info");
        if (!h.go())
            return h.rc();
        DastRecord* record = record_of(s);
        return h.result(record ? record->set_field_info(field_idx, info) : -1);
    });
}

int sugg_get_field_quality_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Get the quality for a given field.\n"
        "(field) Index of the field for which the quality should be obtained",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_get_field_quality", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::get_field_quality", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        int field = int_arg(h, "field");
        if (!h.go())
            return h.rc();
        // The record checks the index against its own field count.
        DastRecord* record = record_of(s);
        return h.result(record ? record->get_quality(field) : -1);
    });
}

int sugg_get_qualities_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets all single field qualities of the record as a list.", options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_get_qualities", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::get_qualities", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        if (!h.go())
            return h.rc();
        DastRecord* record = record_of(s);
        return h.result(record ? record_qualities_to_list(record) : static_cast<Tcl_Obj*>(nullptr));
    });
}

int sugg_get_quality_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the overall confidence of the record.", options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_get_quality", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::get_quality", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        if (!h.go())
            return h.rc();
        DastRecord* record = record_of(s);
        return h.result(record ? record->get_quality() : -1);
    });
}

int sugg_get_record_id_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Gets the internal id of the record that can be used\n"
        "to fetch the full record by DastSession::get_row.\n"
        "This is helpful, if for efficiency not all fields\n"
        "were given back in a first filter recall for example.",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_get_record_id", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::get_record_id", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        if (!h.go())
            return h.rc();
        // A suggestion its result no longer counts names no record: the
        // invalid id.
        Large id = sugg_in_result(s) ? s->get_record_id() : static_cast<Large>(0xFFFFFFFFu);
        return h.result(static_cast<unsigned int>(id));
    });
}

int sugg_copy_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Copies the content from source suggestion to this,\n"
        "if both have equal number of fields\n"
        "(source) Suggestion to copy content from",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_copy", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::copy", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        DastSuggestion* source = h.arg<DastSuggestion*>("source", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        // A record given to a slot beyond the result's count would never be
        // freed, and the slot may lie in a freed array: no copy into it.
        if (!sugg_in_result(s) || record_of(source) == nullptr)
            return h.result(-1);
        return h.result(s->copy(source));
    });
}

// ---------------------------------------------------------------------------
// DastStatus

int status_best_cand_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the quality of the best candidate on that field.", options);
    static ZodTimer* timer = ZodTimer::get("DastStatus_best_cand", 0);
    TieHandle h(interp, objc, objv, "DastStatus::best_cand", options, cd);
    return tie_object_command<DastStatus*>(h, timer, &help, [&](DastStatus* st) {
        if (!h.go())
            return h.rc();
        if (!status_in_result(st))
            return not_in_result(h, "field status");
        return h.result(static_cast<int>(st->best_cand()));
    });
}

int status_get_string_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the current query string on that field", options);
    static ZodTimer* timer = ZodTimer::get("DastStatus_get_string", 0);
    TieHandle h(interp, objc, objv, "DastStatus::get_string", options, cd);
    return tie_object_command<DastStatus*>(h, timer, &help, [&](DastStatus* st) {
        if (!h.go())
            return h.rc();
        if (!status_in_result(st))
            return not_in_result(h, "field status");
        return h.result(st->get_string());
    });
}

int status_get_status_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Gets the relation to the context of this field. The numbers can be translated\n"
        "into colors:\n"
        "Green  (4)     - Field has a good match within the context.\n"
        "Orange (3)     - Field has a good match, but not in the context.\n"
        "Red  (1)       - Field has no good match at all\n"
        "Grey (2)       - Field can not determine the status\n"
        "Black (5)      - Field defines the context.\n"
        "Empty (0)      - Field is empty",
        options);
    static ZodTimer* timer = ZodTimer::get("DastStatus_get_status", 0);
    TieHandle h(interp, objc, objv, "DastStatus::get_status", options, cd);
    return tie_object_command<DastStatus*>(h, timer, &help, [&](DastStatus* st) {
        if (!h.go())
            return h.rc();
        if (!status_in_result(st))
            return not_in_result(h, "field status");
        return h.result(st->get_status());
    });
}

int status_get_mode_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Gets a character for the current mode that this field was queried in last time.\n"
        "EMPTY: '-'\n"
        "EXACT:  '!'\n"
        "COMPLETE: '>'\n"
        "DETECT: '<'\n"
        "APPROX: '?'\n"
        "ARRAYOP: '#'\n"
        "NOOP: ' '\n",
        options);
    static ZodTimer* timer = ZodTimer::get("DastStatus_get_mode", 0);
    TieHandle h(interp, objc, objv, "DastStatus::get_mode", options, cd);
    return tie_object_command<DastStatus*>(h, timer, &help, [&](DastStatus* st) {
        if (!h.go())
            return h.rc();
        if (!status_in_result(st))
            return not_in_result(h, "field status");
        // The mode is a signed 8-bit value whatever the sign of plain char.
        return h.result(mode2string(static_cast<signed char>(st->get_mode())));
    });
}

int status_num_records_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Gets an upper estimate of how many different values\n"
        "are to be expected within the context on this field.\n"
        "For the current field (gotten by DastResult::get_curr_field)\n"
        "one gets the DastCandidates with DastResult::get_cand.",
        options);
    static ZodTimer* timer = ZodTimer::get("DastStatus_num_records", 0);
    TieHandle h(interp, objc, objv, "DastStatus::num_records", options, cd);
    return tie_object_command<DastStatus*>(h, timer, &help, [&](DastStatus* st) {
        if (!h.go())
            return h.rc();
        if (!status_in_result(st))
            return not_in_result(h, "field status");
        return h.result(st->num_records());
    });
}

// ---------------------------------------------------------------------------
// DastSuggestion setters

int sugg_set_rep_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Set the string for a single field in the given suggestion.\n"
        "(field)   Index of  the field to be modified\n"
        "(new_rep) New string representation for the specified field",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_set_rep", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::set_rep", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        int field = int_arg(h, "field");
        const char* new_rep = string_arg(h, "new_rep");
        if (!h.go())
            return h.rc();
        return h.result(record_of(s) ? s->set_rep(field, new_rep) : -1);
    });
}

int sugg_set_quality_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Set the overall quality of this suggestion to a value between 0 and 255.\n"
        "(qual) New overall quality for the suggestion",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_set_quality", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::set_quality", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        int qual = int_arg(h, "qual");
        if (!h.go())
            return h.rc();
        return h.result(record_of(s) ? s->set_quality(qual) : -1);
    });
}

int sugg_set_field_quality_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "Set the quality for a given field to a value between 0 and 255.\n"
        "(field) Index of the field for which the quality should be changed\n"
        "(qual)  New single field quality",
        options);
    static ZodTimer* timer = ZodTimer::get("DastSuggestion_set_field_quality", 0);
    TieHandle h(interp, objc, objv, "DastSuggestion::set_field_quality", options, cd);
    return tie_object_command<DastSuggestion*>(h, timer, &help, [&](DastSuggestion* s) {
        int field = int_arg(h, "field");
        int qual = int_arg(h, "qual");
        if (!h.go())
            return h.rc();
        return h.result(record_of(s) ? s->set_field_quality(field, qual) : -1);
    });
}

}  // namespace

TIE_COMMAND(tie_session_result, cand_get_rep_cmd, "DastCandidate::get_rep")
TIE_COMMAND(tie_session_result, cand_get_quality_cmd, "DastCandidate::get_quality")
TIE_COMMAND(tie_session_result, cand_get_status_cmd, "DastCandidate::get_status")
TIE_COMMAND(tie_session_result, cand_get_num_hits_cmd, "DastCandidate::get_num_hits")
TIE_COMMAND(tie_session_result, cand_set_num_hits_cmd, "DastCandidate::set_num_hits")
TIE_COMMAND(tie_session_result, cand_set_status_cmd, "DastCandidate::set_status")
TIE_COMMAND(tie_session_result, sugg_get_rep_cmd, "DastSuggestion::get_rep")
TIE_COMMAND(tie_session_result, sugg_get_field_rep_cmd, "DastSuggestion::get_field_rep")
TIE_COMMAND(tie_session_result, sugg_get_record_info_cmd, "DastSuggestion::get_record_info")
TIE_COMMAND(tie_session_result, sugg_set_record_info_cmd, "DastSuggestion::set_record_info")
TIE_COMMAND(tie_session_result, sugg_append_record_info_cmd, "DastSuggestion::append_record_info")
TIE_COMMAND(tie_session_result, sugg_get_field_info_cmd, "DastSuggestion::get_field_info")
TIE_COMMAND(tie_session_result, sugg_set_field_info_cmd, "DastSuggestion::set_field_info")
TIE_COMMAND(tie_session_result, sugg_get_field_quality_cmd, "DastSuggestion::get_field_quality")
TIE_COMMAND(tie_session_result, sugg_get_qualities_cmd, "DastSuggestion::get_qualities")
TIE_COMMAND(tie_session_result, sugg_get_quality_cmd, "DastSuggestion::get_quality")
TIE_COMMAND(tie_session_result, sugg_get_record_id_cmd, "DastSuggestion::get_record_id")
TIE_COMMAND(tie_session_result, sugg_copy_cmd, "DastSuggestion::copy")
TIE_COMMAND(tie_session_result, status_best_cand_cmd, "DastStatus::best_cand")
TIE_COMMAND(tie_session_result, status_get_string_cmd, "DastStatus::get_string")
TIE_COMMAND(tie_session_result, status_get_status_cmd, "DastStatus::get_status")
TIE_COMMAND(tie_session_result, status_get_mode_cmd, "DastStatus::get_mode")
TIE_COMMAND(tie_session_result, status_num_records_cmd, "DastStatus::num_records")
TIE_COMMAND(tie_session_result, sugg_set_rep_cmd, "DastSuggestion::set_rep")
TIE_COMMAND(tie_session_result, sugg_set_quality_cmd, "DastSuggestion::set_quality")
TIE_COMMAND(tie_session_result, sugg_set_field_quality_cmd, "DastSuggestion::set_field_quality")
