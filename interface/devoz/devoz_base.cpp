// Module `tie_base`: record bases for Tcl scripts. This file holds the
// module itself, the handle commands of its classes, the constructor of a
// base and the commands that inspect a base or set its few changeable
// properties; the field, build, storage and parallel-resource commands of
// the module live in the other tie_base_*.cpp files.
//
// Ownership: a base made by `DastBase` holds one reference for the script;
// `~DastBase` drops it (the base goes with its last reference) and forgets
// the handle together with every handle recorded with the base as owner. A
// base handle recorded with an owner of its own is borrowed: `~DastBase`
// only forgets it. `DastBase::get_base_recall` answers the base's own handle.
// A main-plus-incremental view made by `DastMultiBase` holds one reference
// of each base and one for the script; `~DastMultiBase` drops the script's
// (the view goes with its last reference, and with it the view's
// references of the bases). `DastMultiBase::get_base_recall` answers the
// view's own handle, which the session commands take as a base.
//
// Not in this build: the detection resources (`DastResource`: only its
// handle commands, which no handle can pass). It keeps its handle type name.
//
// Threads: the interpreter's thread, like every command. Every command that
// reads or sets a base takes its read or change mark (tie_use.h), so a base
// that interpreters of several threads share is never read while a command
// of another thread reloads it.
#include <tcl.h>

#include <string>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_multi_base.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_object.h"
#include "support/tie/tie_use.h"

TIE_MODULE(tie_base, "interface/devoz/tie_base")

// Classes whose handles the module checks without an object of this build
// behind them: their type names only.
class DastResource;
class DastAliasGenResult;

namespace {

// ---------------------------------------------------------------------------
// Handle classes

// The script's reference on a base: the base lives on while a session or a
// view still holds one.
void release_base(void* object) {
    static_cast<DastBase*>(object)->destroy();
}

// The script's reference on a view: sessions that took the view keep it.
void release_multi_base(void* object) {
    static_cast<DastMultiBase*>(object)->destroy();
}

// The handle as it is recorded: declaring it again would cut it loose from
// a recorded owner.
Tcl_Obj* same_handle(const void* object) {
    return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(reinterpret_cast<intptr_t>(object)));
}


// ---------------------------------------------------------------------------
// Construction

int base_new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Create new dastbase.\n", options);
    static const char* session = nullptr;
    static TypeOption<const char*> session_opt(nullptr, &session, "-session", options);
    static const char* filename = nullptr;
    static TypeOption<const char*> filename_opt(nullptr, &filename, "-filename", options);
    static const char* access_dir = nullptr;
    static TypeOption<const char*> access_dir_opt(nullptr, &access_dir, "-access_dir", options);
    static const char* encoding = "utf-8";
    static TypeOption<const char*> encoding_opt("utf-8", &encoding, "-encoding", options);
    static int presort = 0;
    static TypeOption<int> presort_opt(0, &presort, "-presort", options);
    static const char* sort = "NONE";
    static TypeOption<const char*> sort_opt("NONE", &sort, "-sort", options);
    static const char* version = nullptr;
    static TypeOption<const char*> version_opt(nullptr, &version, "-version", options);
    static int num_abstracts = 0;
    static TypeOption<int> num_abstracts_opt(0, &num_abstracts, "-num_abstracts", options);
    static int num_hierarchies = 0;
    static TypeOption<int> num_hierarchies_opt(0, &num_hierarchies, "-num_hierarchies", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_new", 0);
    TieHandle h(interp, objc, objv, "DastBase", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        h.opt("-session", &session_opt);
        h.opt("-filename", &filename_opt);
        h.opt("-access_dir", &access_dir_opt);
        h.opt("-encoding", &encoding_opt);
        h.opt("-presort", &presort_opt);
        h.opt("-sort", &sort_opt);
        h.opt("-version", &version_opt);
        h.opt("-num_abstracts", &num_abstracts_opt);
        h.opt("-num_hierarchies", &num_hierarchies_opt);
        h.eval();
        Tcl_Obj* name_list = h.arg("name_list", TieHandle::OPTIONAL_ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        if (!h.go())
            return h.rc();
        // The kernel would cut longer lists to its limits: a base with fewer
        // fields or levels than the script named must not come out of it.
        const char** names = nullptr;
        int num_fields = h.strings_from_list(name_list, &names);
        if (num_fields > DAST_MAX_FIELDS)
            return h.fail("TOO_MANY_FIELDS", "%d field names given; a base holds at most %d fields", num_fields,
                          DAST_MAX_FIELDS);
        if (num_abstracts < 0 || num_abstracts > DAST_MAX_ABSTRACTIONS)
            return h.fail("BAD_OPTION", "bad value %d for -num_abstracts: a base holds 0 to %d abstraction levels",
                          num_abstracts, DAST_MAX_ABSTRACTIONS);
        auto* base = new DastBase(num_fields, names, session, filename, access_dir, encoding, presort,
                                  DastBase::get_sort_level(sort), version, num_abstracts, num_hierarchies);
        return h.result(base);
    });
}

int multi_base_new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Create new DastMultiBase.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastMultiBase_new", 0);
    TieHandle h(interp, objc, objv, "DastMultiBase", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        DastBase* main = h.arg<DastBase*>("main", TieHandle::ARGUMENT);
        DastBase* incr = h.arg<DastBase*>("incr", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        return tie_using(h, {{main, TieUseKind::READ}, {incr, TieUseKind::READ}}, [&] {
            ZodReasonScope reasons;
            DastMultiBase* view = DastMultiBase::create(main, incr);
            if (view == nullptr) {
                std::string why = ZodReasonScope::reasons();
                while (!why.empty() && why.back() == '\n')
                    why.pop_back();
                return h.fail("INCOMPATIBLE_BASES", "the bases cannot form one view: %s", why.c_str());
            }
            return h.result(view);
        });
    });
}

int multi_base_get_base_recall_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine returns the recall interface for this base.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastMultiBase_get_base_recall", 0);
    TieHandle h(interp, objc, objv, "DastMultiBase::get_base_recall", options, cd);
    return tie_read_command<DastMultiBase*>(h, timer, &help, [&](DastMultiBase* view) {
        if (!h.go())
            return h.rc();
        return h.result(same_handle(view));
    });
}

// ---------------------------------------------------------------------------
// Inspection

int base_get_base_recall_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine returns the recall interface for this base.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_base_recall", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_base_recall", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        if (!h.go())
            return h.rc();
        return h.result(same_handle(base));
    });
}

int base_set_base_name_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine sets the name of the base.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_set_base_name", 0);
    TieHandle h(interp, objc, objv, "DastBase::set_base_name", options, cd);
    return tie_change_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(base->set_base_name(name));
    });
}

int base_set_session_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine replaces the configuration of a session.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_set_session", 0);
    TieHandle h(interp, objc, objv, "DastBase::set_session", options, cd);
    return tie_change_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        const char* config = h.arg("config", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(base->set_session(config));
    });
}

int base_set_latelink_field_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine sets or unsets a the late link flag for a given field.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_set_latelink_field", 0);
    TieHandle h(interp, objc, objv, "DastBase::set_latelink_field", options, cd);
    return tie_change_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        const char* fieldname = h.arg("fieldname", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        int latelink = h.arg("latelink", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(base->set_latelink_field(base->get_field_index(fieldname), latelink));
    });
}

int base_get_encoding_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine returns a string containing the project encoding.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_encoding", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_encoding", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        if (!h.go())
            return h.rc();
        return h.result(base->get_encoding());
    });
}

int base_get_presort_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine returns the number of presort files.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_preSort", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_preSort", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        if (!h.go())
            return h.rc();
        return h.result(base->get_preSort());
    });
}

int base_get_sort_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine returns the sort level (0-100).\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_sort", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_sort", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        if (!h.go())
            return h.rc();
        return h.result(base->get_sort());
    });
}

int base_get_latelink_field_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine returns the late link flag for a given field.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_latelink_field", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_latelink_field", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        const char* field = h.arg("field", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(base->get_latelink_field(base->get_field_index(field)));
    });
}

int base_get_version_string_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine returns a string containing the current Zandrel version.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_version_string", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_version_string", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        if (!h.go())
            return h.rc();
        return h.result(base->get_version_string());
    });
}

int base_get_to_block_id_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the block to which the data is covered (non-inclusive)", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_to_block_id", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_to_block_id", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        if (!h.go())
            return h.rc();
        return h.result(static_cast<long>(base->get_to_block_id()));
    });
}

int base_set_to_block_id_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sets the block to which the data is covered (non-inclusive)", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_set_to_block_id", 0);
    TieHandle h(interp, objc, objv, "DastBase::set_to_block_id", options, cd);
    return tie_change_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        long block_id = h.arg("block_id", TieHandle::ARGUMENT, 0L);
        if (!h.go())
            return h.rc();
        base->toBlockId = static_cast<Huge>(block_id);
        return h.result(0);
    });
}

int base_get_field_index_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Get the index number from a fieldname.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_field_index", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_field_index", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        const char* fieldname = h.arg("fieldname", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(base->get_field_index(fieldname));
    });
}

int base_get_detector_index_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Converts a detector name into an index.\n(name) Name of the detector", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_detector_index", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_detector_index", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(base->get_detector_index(name));
    });
}

int base_get_session_config_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the string that can be used to configure a session", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_session_config", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_session_config", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        if (!h.go())
            return h.rc();
        return h.result(base->get_session_config());
    });
}

int base_get_num_fields_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the number of fields in base.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_num_fields", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_num_fields", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        if (!h.go())
            return h.rc();
        return h.result(base->get_num_fields());
    });
}

int base_get_field_type_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the field type for the specified field.\nTreat control fields as keyword,\nsince "
                           "they cannot be reevaluated properly.\n",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_field_type", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_field_type", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        int field = h.arg("field", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(base->get_field_type(field));
    });
}

int base_get_num_records_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the number of static records in the database.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_num_records", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_num_records", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        if (!h.go())
            return h.rc();
        // Record ids are unsigned 32-bit: a count from 2^31 on is no failure.
        return h.result(static_cast<long>(base->get_num_records()));
    });
}

int base_get_field_name_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the name of the specified field.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_field_name", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_field_name", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        int field = h.arg("field", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(base->get_field_name(field));
    });
}

int base_get_field_tera_name_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Prepares a string with the tera file name.\nThis is mostly for making it explicit. The "
                           "format is simply:\n[access_dir]/[fieldname].tera.\n",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_field_tera_name", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_field_tera_name", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        int field = h.arg("field", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(base->get_field_tera_name(field, &h));
    });
}

// The fields of record `id` as a list of {length value} pairs.
int record_list(TieHandle& h, const DastBase* base, Large id) {
    // A record id is unsigned 32-bit; ids start at 1. Outside the base
    // the lookup fills nothing, which would read as a record of empty
    // fields.
    Large num_records = base->get_num_records();
    if (num_records <= 1)
        return h.fail("BAD_RECORD_ID", "record id %u: the base holds no records", id);
    if (id == 0 || id >= num_records)
        return h.fail("BAD_RECORD_ID", "record id %u is not in the base (ids 1 to %u)", id, num_records - 1);
    int n = base->get_num_fields();
    ZodAttach owner;
    int* lengths = static_cast<int*>(owner.calloc(sizeof(int) * (n > 0 ? n : 1)));
    const char** values = static_cast<const char**>(owner.calloc(sizeof(const char*) * (n > 0 ? n : 1)));
    base->get_line(id, lengths, values, &owner);
    AppendArg list(h.tclInterp);
    for (int i = 0; i < n; ++i) {
        Tcl_Obj* pair[2] = {Tcl_NewIntObj(values[i] ? lengths[i] : 0),
                            values[i] ? Tcl_NewStringObj(values[i], lengths[i]) : Tcl_NewObj()};
        list.append(Tcl_NewListObj(2, pair));
    }
    return h.result(list.objList);
}

int base_get_record_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("DastBase_get_record", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_record", options, cd);
    return h.run(timer, [&] {
        DastBase* base = h.arg<DastBase*>("obj", TieHandle::ARGUMENT);
        int ind = h.arg("ind", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return tie_reading(h, base, [&] { return record_list(h, base, static_cast<Large>(ind)); });
    });
}

int options_get_call_mode_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Converts string representation to enum value for call mode.\nThe possible strings are "
                           "(use all upper or all lower case):\n'approx', 'complete', 'detect', 'exact'",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_call_mode", 0);
    TieHandle h(interp, objc, objv, "DastOptions::get_call_mode", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        const char* mode = h.arg("mode", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(DastOptions::get_call_mode(mode));
    });
}

int base_compare_collation_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine compares two strings according to the collation on the specified field.\n",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastBase_compare_collation", 0);
    TieHandle h(interp, objc, objv, "DastBase::compare_collation", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        int idx = h.arg("idx", TieHandle::ARGUMENT, 0);
        const char* string1 = h.arg("string1", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* string2 = h.arg("string2", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        // "Sorts before" is a negative answer, not a failure.
        h.unset_return_check();
        if (!h.go())
            return h.rc();
        // The kernel answers "equal" for a field it does not have: a typo in
        // the index must not read as a comparison.
        if (idx < 0 || idx >= base->get_num_fields())
            return h.fail("BAD_FIELD", "field index %d is outside the base's %d fields", idx,
                          base->get_num_fields());
        return h.result(base->compare_collation(idx, string1, string2));
    });
}

int base_set_implicit_delete_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Set/unsets the implicit delete flag for instant update.\n(value) 0 or 1 to turn the "
                           "option off/on.",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastBase_set_implicit_delete", 0);
    TieHandle h(interp, objc, objv, "DastBase::set_implicit_delete", options, cd);
    return tie_change_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        int value = h.arg("value", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(base->set_implicit_delete(value));
    });
}

int base_has_implicit_delete_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the current value of the implicit delete flag.", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_has_implicit_delete", 0);
    TieHandle h(interp, objc, objv, "DastBase::has_implicit_delete", options, cd);
    return tie_read_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        if (!h.go())
            return h.rc();
        return h.result(base->has_implicit_delete() ? 1 : 0);
    });
}

}  // namespace

// Handle classes
TIE_IDENT_COMMAND(tie_base, DastMultiBase)
TIE_DELETE_COMMAND_FN(tie_base, DastMultiBase, &release_multi_base)
TIE_IDENT_COMMAND(tie_base, DastBase)
TIE_DELETE_COMMAND_FN(tie_base, DastBase, &release_base)
TIE_PRIVATE_CONSTRUCTOR(tie_base, DastResource)
TIE_DELETE_COMMAND_FN(tie_base, DastResource, nullptr)
TIE_IDENT_COMMAND(tie_base, DastResource)
TIE_PRIVATE_CONSTRUCTOR(tie_base, DastParallelResource)
TIE_DELETE_COMMAND_FN(tie_base, DastParallelResource, nullptr)
TIE_IDENT_COMMAND(tie_base, DastParallelResource)
TIE_PRIVATE_CONSTRUCTOR(tie_base, DastAliasGenResult)
TIE_DELETE_COMMAND_FN(tie_base, DastAliasGenResult, nullptr)
TIE_IDENT_COMMAND(tie_base, DastAliasGenResult)

// Construction
TIE_COMMAND(tie_base, multi_base_new_cmd, "DastMultiBase")
TIE_COMMAND(tie_base, multi_base_get_base_recall_cmd, "DastMultiBase::get_base_recall")
TIE_COMMAND(tie_base, base_new_cmd, "DastBase")

// Inspection
TIE_COMMAND(tie_base, base_get_base_recall_cmd, "DastBase::get_base_recall")
TIE_COMMAND(tie_base, base_set_base_name_cmd, "DastBase::set_base_name")
TIE_COMMAND(tie_base, base_set_session_cmd, "DastBase::set_session")
TIE_COMMAND(tie_base, base_set_latelink_field_cmd, "DastBase::set_latelink_field")
TIE_COMMAND(tie_base, base_get_encoding_cmd, "DastBase::get_encoding")
TIE_COMMAND(tie_base, base_get_presort_cmd, "DastBase::get_preSort")
TIE_COMMAND(tie_base, base_get_sort_cmd, "DastBase::get_sort")
TIE_COMMAND(tie_base, base_get_latelink_field_cmd, "DastBase::get_latelink_field")
TIE_COMMAND(tie_base, base_get_version_string_cmd, "DastBase::get_version_string")
TIE_COMMAND(tie_base, base_get_to_block_id_cmd, "DastBase::get_to_block_id")
TIE_COMMAND(tie_base, base_set_to_block_id_cmd, "DastBase::set_to_block_id")
TIE_COMMAND(tie_base, base_get_field_index_cmd, "DastBase::get_field_index")
TIE_COMMAND(tie_base, base_get_detector_index_cmd, "DastBase::get_detector_index")
TIE_COMMAND(tie_base, base_get_session_config_cmd, "DastBase::get_session_config")
TIE_COMMAND(tie_base, base_get_num_fields_cmd, "DastBase::get_num_fields")
TIE_COMMAND(tie_base, base_get_field_type_cmd, "DastBase::get_field_type")
TIE_COMMAND(tie_base, base_get_num_records_cmd, "DastBase::get_num_records")
TIE_COMMAND(tie_base, base_get_field_name_cmd, "DastBase::get_field_name")
TIE_COMMAND(tie_base, base_get_field_tera_name_cmd, "DastBase::get_field_tera_name")
TIE_COMMAND(tie_base, base_get_record_cmd, "DastBase::get_record")
TIE_COMMAND(tie_base, options_get_call_mode_cmd, "DastOptions::get_call_mode")
TIE_COMMAND(tie_base, base_compare_collation_cmd, "DastBase::compare_collation")
TIE_COMMAND(tie_base, base_set_implicit_delete_cmd, "DastBase::set_implicit_delete")
TIE_COMMAND(tie_base, base_has_implicit_delete_cmd, "DastBase::has_implicit_delete")
