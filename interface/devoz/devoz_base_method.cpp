// Module `tie_base`, field methods and field configuration: making field
// methods by kind name and setting their build and recall options (the build
// options with a character map made from a mapping configuration list),
// giving fields their types and methods, adding detectors, abstraction
// levels and index fields, and the names of the call modes.
//
// Ownership: a method made by `create_base_method` belongs to the script.
// `DastBase::configure_field` on a field without a method, and
// `DastBase::configure_meth_detector` / `DastBase::configure_detector`, hand
// it to the base: its handle is then recorded with the base as owner, so it
// is forgotten with the base's handle, and a detector's worker that a new one
// replaces (and the kernel deletes) is forgotten at once. A method another
// field or detector holds already is refused, never shared. A handle whose
// method its base no longer holds (a load or a dropped field index deleted
// it) is forgotten and refused when next used.
//
// A base's fields, methods and detectors are not reconfigured while
// sessions, views or managers hold the base (IN_USE), nor while another
// running command reads or changes the base or the method (BUSY); recall
// options alone may be retuned under holders.
//
// Threads: the interpreter's thread, like every command.
#include <errno.h>
#include <sys/stat.h>
#include <tcl.h>

#include <cstdio>
#include <cstring>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_options.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_wrap.h"
#include "interface/devoz/devoz_word_input.h"
#include "support/tie/tie.h"
#include "support/tie/tie_object.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_use.h"

extern TieModule tie_base;

namespace {

const char kFile[] = "tie_base_method";

// ---------------------------------------------------------------------------
// Ownership of methods and detector workers

// Whether `base` still holds `worker` as a field method or detector worker.
// Compares addresses only: `worker` may be gone.
bool base_holds(const DastBase* base, const void* worker) {
    for (int i = 0; i < base->numFields; ++i)
        if (static_cast<const void*>(base->get_method(i)) == worker)
            return true;
    for (int j = 0; j < base->numDetectors; ++j) {
        const DastDetector* d = base->get_detector(j);
        if (d && static_cast<const void*>(d->intDetector) == worker)
            return true;
    }
    return false;
}

// A method or worker handle names a live object: one the script owns, or
// one its recorded base still holds. A handle its base dropped is forgotten.
int check_worker(TieHandle& h, const void* worker) {
    const void* owner = tie_owner(worker);
    if (owner == nullptr)
        return TCL_OK;
    const char* type = tie_type(static_cast<long>(reinterpret_cast<intptr_t>(owner)));
    if (type && strcmp(type, tie_type_name<DastBase*>()) == 0 &&
        base_holds(static_cast<const DastBase*>(owner), worker))
        return TCL_OK;
    tie_erase(worker);
    return h.fail("STALE_HANDLE", "the method no longer exists: the base that held it dropped it");
}

// The base that holds a method or worker (its recorded owner, checked by
// check_worker); null for one the script owns.
const DastBase* holding_base(const void* worker) {
    const void* owner = tie_owner(worker);
    return owner ? static_cast<const DastBase*>(owner) : nullptr;
}

// A worker handed to the base: its handle goes with the base from now on.
void hand_to_base(const char* type, const void* worker, const DastBase* base) { tie_declare(type, worker, base); }

// ---------------------------------------------------------------------------
// Files named by scripts

// The words of a Tcl list value without touching the interpreter's result;
// false for a value that is no well-formed list.
bool list_words(Tcl_Obj* list, int* count, Tcl_Obj*** words) {
    *count = 0;
    *words = nullptr;
    return list != nullptr && Tcl_ListObjGetElements(nullptr, list, count, words) == TCL_OK;
}

// Checks the map files of a mapping configuration list before any of it is
// applied; elements of another shape are left to configure_mapping_options.
int check_map_files(TieHandle& h, Tcl_Obj* mapping_config) {
    int n = 0;
    Tcl_Obj** elements = nullptr;
    if (!list_words(mapping_config, &n, &elements))
        return TCL_OK;
    ZodAttach scratch;
    for (int i = 0; i < n; ++i) {
        int words = 0;
        Tcl_Obj** word = nullptr;
        if (!list_words(elements[i], &words, &word) || words != 2)
            continue;
        char* key = strtolower(scratch.attach(Tcl_GetString(word[0])));
        if (strcmp(key, "-map_file") == 0 && tie_check_input_file(h, "map file", Tcl_GetString(word[1])) != TCL_OK)
            return TCL_ERROR;
    }
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Mapping configuration and build options

// One element of a mapping configuration applied to `cfg`; 0, negative on
// failure (reported). 1 for an unknown key (warned and skipped).
int configure_mapping(TeraMapConfig* cfg, const char* key, const char* lower_key, const char* value) {
    ZodReporter* rep = ZodReporter::use_default();
    bool needs_value = strcmp(lower_key, "-tokens") == 0 || strcmp(lower_key, "-complex_flags") == 0 ||
                       strcmp(lower_key, "-map_file") == 0;
    if (needs_value && value == nullptr)
        return zod_error(kFile, __LINE__, "value_str != nullptr", -1, 0, -1);
    const char* statement = nullptr;  // the operation under way, for a failure thrown out of it
    try {
        int rc = 0;
        if (strcmp(lower_key, "-map_glob_chars") == 0) {
            statement = "map_cfg->map_glob_chars(1)";
            rc = cfg->map_glob_chars(1);
        } else if (strcmp(lower_key, "-tokens") == 0) {
            statement = "map_cfg->set_tokens(value_str)";
            rc = cfg->set_tokens(value);
        } else if (strcmp(lower_key, "-complex_flags") == 0) {
            statement = "map_cfg->set_complex_flags(value_str, rep)";
            rc = cfg->set_complex_flags(value, rep);
        } else if (strcmp(lower_key, "-map_file") == 0) {
            statement = "map_cfg->parse_map_file(value_str, rep)";
            rc = cfg->parse_map_file(value, rep);
        } else {
            ZodReporter::ev_wprintf(rep, "Invalid keyword '%s' for mapping configuration", key);
            return 1;
        }
        if (rc < 0)
            return zod_error(kFile, __LINE__, statement, rc, 0, -1);
    } catch (const ZodException& e) {
        // A token set or mapping the configuration cannot take.
        e.print(rep);
        return zod_error(kFile, __LINE__, statement, -1, 0, -1);
    }
    return 0;
}

// Fills `map` from a mapping configuration list: elements of one or two
// words (key, value), applied in order to an empty "utf-8" configuration.
// 0, or -1 at the first element that is malformed or fails.
int configure_mapping_options(Tcl_Interp*, TeraMap* map, Tcl_Obj* mapping_config) {
    TeraMapConfig tmc("utf-8");
    ZodAttach lat;  // lower-cased key copies
    int n = 0;
    Tcl_Obj** elements = nullptr;
    list_words(mapping_config, &n, &elements);  // no list: nothing to apply
    for (int i = 0; i < n; ++i) {
        int words = 0;
        Tcl_Obj** word = nullptr;
        if (!list_words(elements[i], &words, &word) || words < 1 || words > 2)
            return -1;
        const char* key = Tcl_GetString(word[0]);
        const char* val = words == 2 ? Tcl_GetString(word[1]) : nullptr;
        char* lower_key = strtolower(lat.attach(key));
        if (configure_mapping(&tmc, key, lower_key, val) < 0)
            return zod_error(kFile, __LINE__, "configure_mapping(&tmc, key, val, &lat)", -1, 0, -1);
    }
    try {
        tmc.compile_map(map);
    } catch (const ZodException& e) {
        e.print(ZodReporter::use_default());
        return zod_error(kFile, __LINE__, "tmc.compile_map(map)", -1, 0, -1);
    }
    return 0;
}

// Sets the method's build options and initialises it with the map of the
// mapping configuration; 0, or -1 (reported). The map lives for this call
// only: the method keeps its own copy of what it needs.
int configure_build_options(Tcl_Interp* interp, DastBaseMethod* method, const char* build_options,
                            Tcl_Obj* mapping_config) {
    TeraMap map;
    if (mapping_config) {
        int rc = configure_mapping_options(interp, &map, mapping_config);
        if (rc < 0)
            return zod_error(kFile, __LINE__, "configure_mapping_options(interp, &map, mapping_config)", rc, 0, -1);
    }
    int rc = method->configure_build_options(build_options, &map);
    if (rc < 0)
        return zod_error(kFile, __LINE__, "method->configure_build_options(build_options, &map)", rc, 0, -1);
    return 0;
}

// ---------------------------------------------------------------------------
// Methods

int create_base_method_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine returns the recall interface for this base.\n", options);
    static ZodTimer* timer = ZodTimer::get("create_base_method", 0);
    TieHandle h(interp, objc, objv, "create_base_method", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        // The registry compares upper-case names; the last kind registered wins.
        return h.result(MagicConstructor<DastBaseMethod>::create(name));
    });
}

int method_build_options_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Configures the build options of a method.\n(build_options)  Config string to configure the "
                           "build options\n(mapping_config) Tcl list to configure the mapping for this method\n",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastBaseMethod_configure_build_options", 0);
    TieHandle h(interp, objc, objv, "DastBaseMethod::configure_build_options", options, cd);
    return tie_object_command<DastBaseMethod*>(h, timer, &help, [&](DastBaseMethod* method) {
        const char* build_options = h.arg("build_options", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        Tcl_Obj* mapping_config = h.arg("mapping_config", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        if (!h.go())
            return h.rc();
        if (check_worker(h, method) != TCL_OK)
            return TCL_ERROR;
        // A method a built base holds changes that base's later answers.
        const DastBase* base = holding_base(method);
        return tie_changing_all(h, {method, base}, base, [&] {
            if (check_map_files(h, mapping_config) != TCL_OK)
                return TCL_ERROR;
            return h.result(configure_build_options(interp, method, build_options, mapping_config));
        });
    });
}

int method_recall_options_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Reconfigures the recall options in the method\n(config_string) Recall Options config "
                           "string, to be used for reconfiguration of the method",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastBaseMethod_configure_recall_options", 0);
    TieHandle h(interp, objc, objv, "DastBaseMethod::configure_recall_options", options, cd);
    return tie_object_command<DastBaseMethod*>(h, timer, &help, [&](DastBaseMethod* method) {
        const char* config = h.arg("config_string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        if (check_worker(h, method) != TCL_OK)
            return TCL_ERROR;
        // Recall options may be retuned while sessions hold the base, but
        // not under a running search.
        return tie_changing_all(h, {method, holding_base(method)}, nullptr,
                                [&] { return h.result(method->configure_recall_options(config)); });
    });
}

int get_available_modes_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine returns the recall interface for this base.\n", options);
    static ZodTimer* timer = ZodTimer::get("get_available_modes", 0);
    TieHandle h(interp, objc, objv, "get_available_modes", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
        AppendArg list(interp);
        {
            ZodAttach scratch;
            const char** names = nullptr;
            int n = DastOptions::get_available_modes(&names, &scratch);
            for (int i = 0; i < n; ++i)
                list.append(tie_new_string(names[i]));
        }
        return h.result(list.objList);
    });
}

// ---------------------------------------------------------------------------
// Base configuration

int base_assign_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "This routine assigns the type to a field.\n(fieldname)      The field name\n(type)           The field type "
        "string in the form\n                   <featureset>|<interval>|<indexing>|<storage>\n                 "
        "where\n                   <featureset> is BASIC or ADVANCED\n                   <interval> is CHANGING or "
        "OPTIMIZED\n                   <indexing> is FULL, PARTIAL or NONE\n                   <storage> is INDEXED, "
        "ORIGINAL, NUMERIC or NOT_AT_ALL\n(report)         The reporter object\n(partial_freq)   The threshold for "
        "partial indexing\n(collation)      The string collation\n(global_alias)   Filename of global alias "
        "file\n(anti_alias)     Filename of global anti-alias file\n(abstraction)    The abstraction this field "
        "belongs to\n(do_index_empty) Whether the empty string should be indexed\n\nParameters for alias "
        "generation:\n(alias_generator_type)          Type (native or scripting)\n(alias_generator_name)          "
        "Name for native generators\n(alias_generator_options)       Options string for "
        "configuration\n(alias_generator_configure_cmd) Script command for configuration\n"
        "(alias_generator_generate_cmd)  Script command for alias generation\n",
        options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static int partial_freq = -1;
    static TypeOption<int> partial_freq_opt(-1, &partial_freq, "-partial_freq", options);
    static const char* collation = nullptr;
    static TypeOption<const char*> collation_opt(nullptr, &collation, "-collation", options);
    static const char* global_alias = nullptr;
    static TypeOption<const char*> global_alias_opt(nullptr, &global_alias, "-global_alias", options);
    static const char* anti_alias = nullptr;
    static TypeOption<const char*> anti_alias_opt(nullptr, &anti_alias, "-anti_alias", options);
    static const char* gen_type = nullptr;
    static TypeOption<const char*> gen_type_opt(nullptr, &gen_type, "-alias_generator_type", options);
    static const char* gen_name = nullptr;
    static TypeOption<const char*> gen_name_opt(nullptr, &gen_name, "-alias_generator_name", options);
    static const char* gen_options = nullptr;
    static TypeOption<const char*> gen_options_opt(nullptr, &gen_options, "-alias_generator_options", options);
    static const char* gen_configure = nullptr;
    static TypeOption<const char*> gen_configure_opt(nullptr, &gen_configure, "-alias_generator_configure_cmd",
                                                     options);
    static const char* gen_generate = nullptr;
    static TypeOption<const char*> gen_generate_opt(nullptr, &gen_generate, "-alias_generator_generate_cmd", options);
    static int abstraction = -1;
    static TypeOption<int> abstraction_opt(-1, &abstraction, "-abstraction", options);
    static int do_index_empty = 0;
    static TypeOption<int> do_index_empty_opt(0, &do_index_empty, "-do_index_empty", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_assign", 0);
    TieHandle h(interp, objc, objv, "DastBase::assign", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        h.opt("-partial_freq", &partial_freq_opt);
        h.opt("-collation", &collation_opt);
        h.opt("-global_alias", &global_alias_opt);
        h.opt("-anti_alias", &anti_alias_opt);
        h.opt("-alias_generator_type", &gen_type_opt);
        h.opt("-alias_generator_name", &gen_name_opt);
        h.opt("-alias_generator_options", &gen_options_opt);
        h.opt("-alias_generator_configure_cmd", &gen_configure_opt);
        h.opt("-alias_generator_generate_cmd", &gen_generate_opt);
        h.opt("-abstraction", &abstraction_opt);
        h.opt("-do_index_empty", &do_index_empty_opt);
        const char* fieldname = h.arg("fieldname", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* type = h.arg("type", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_changing_base(h, base, [&] {
            if (global_alias && global_alias[0] && tie_check_input_file(h, "alias file", global_alias) != TCL_OK)
                return TCL_ERROR;
            if (anti_alias && anti_alias[0] && tie_check_input_file(h, "anti-alias file", anti_alias) != TCL_OK)
                return TCL_ERROR;
            // Without -report the kernel's refusal is dropped, as the reporter
            // conventions of the Tcl face have it.
            return h.result(base->assign(fieldname, type, partial_freq, collation, global_alias, anti_alias,
                                         gen_type, gen_name, gen_options, gen_configure, gen_generate, abstraction,
                                         report ? report : ZodReporter::null(), do_index_empty));
        });
    });
}

// An entry list of a detector holds one entry per field, or none (the
// caller then gives `n` defaults). TCL_OK, or a failure for a short list.
int detector_list(TieHandle& h, const char* what, int count, int n) {
    if (count != 0 && count < n)
        return h.fail("BAD_LIST", "%s has %d entries for %d detector fields", what, count, n);
    return TCL_OK;
}

int base_assign_detector_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(
        "This routine assigns a detector.\n(name)           String containing the detector name\n(type)           "
        "int value from the DetectorType enum, INDEX (1), REGEXP (2), GEO (3)\n(extra)          File name of extra "
        "string file\n(fieldnames)     List containing the detector fields\n(reeval_obj)     Fields with 'Evaluate "
        "on Field' set\n(pref_list)      List of prefixes per detector field\n(suf_list)       List of suffixes per "
        "detector field\n(no_field_data)  True if the detector has no field data\n(initials_list)  List of fields "
        "with initials\n",
        options);
    static ZodTimer* timer = ZodTimer::get("DastBase_assign_detector", 0);
    TieHandle h(interp, objc, objv, "DastBase::assign_detector", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        int type = h.arg("type", TieHandle::ARGUMENT, 0);
        const char* extra = h.arg("extra", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        Tcl_Obj* fieldnames = h.arg("fieldnames", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        Tcl_Obj* reeval_obj = h.arg("reeval_obj", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        Tcl_Obj* pref_obj = h.arg("pref_list", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        Tcl_Obj* suf_obj = h.arg("suf_list", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        int no_field_data = h.arg("no_field_data", TieHandle::ARGUMENT, 0);
        Tcl_Obj* initials_obj = h.arg("initials_list", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_changing_base(h, base, [&] {
            // The mask first: reading it must not take the list form from an
            // object whose elements the arrays below point into.
            Tcl_WideInt probe = 0;
            if (Tcl_GetWideIntFromObj(nullptr, reeval_obj, &probe) != TCL_OK)
                return h.fail("BAD_MASK", "'%.100s' is no 64-bit field mask", Tcl_GetString(reeval_obj));
            Mask reeval_mask = static_cast<Mask>(probe);
            const char** fields = nullptr;
            int n = list2strings(interp, fieldnames, &fields, &h);
            const char** prefix = nullptr;
            int num_prefix = list2strings(interp, pref_obj, &prefix, &h);
            const char** suffix = nullptr;
            int num_suffix = list2strings(interp, suf_obj, &suffix, &h);
            int* initials = nullptr;
            int num_initials = list2intarray(interp, initials_obj, &initials, &h);
            if (detector_list(h, "pref_list", num_prefix, n) != TCL_OK ||
                detector_list(h, "suf_list", num_suffix, n) != TCL_OK ||
                detector_list(h, "initials_list", num_initials, n) != TCL_OK)
                return TCL_ERROR;
            if (base->numDetectors >= DAST_MAX_DETECTORS)
                return h.fail("TOO_MANY_DETECTORS", "the base holds %d detectors already", base->numDetectors);
            if (type == DastBase::INDEX)
                for (int j = 0; j < n; ++j)
                    if (base->get_field_index(fields[j]) < 0)
                        return h.fail("UNKNOWN_FIELD", "the base has no field '%.200s'", fields[j]);
            if (n > 0) {
                if (num_prefix == 0)
                    prefix = static_cast<const char**>(h.calloc(sizeof(const char*) * static_cast<size_t>(n)));
                if (num_suffix == 0)
                    suffix = static_cast<const char**>(h.calloc(sizeof(const char*) * static_cast<size_t>(n)));
                if (num_initials == 0)
                    initials = static_cast<int*>(h.calloc(sizeof(int) * static_cast<size_t>(n)));
            }
            return h.result(base->assign_detector(name, type, extra, n, fields, reeval_mask, prefix, suffix,
                                                  no_field_data, initials));
        });
    });
}

int base_add_abstract_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("DastBase_add_abstract", 0);
    TieHandle h(interp, objc, objv, "DastBase::add_abstract", options, cd);
    return tie_object_command<DastBase*>(h, timer, nullptr, [&](DastBase* base) {
        int index = h.arg("index", TieHandle::ARGUMENT, 0);
        int hierarchy = h.arg("hierarchy", TieHandle::ARGUMENT, 0);
        Tcl_Obj* fieldnames = h.arg("fieldnames", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_changing_base(h, base, [&] {
            const char** names = nullptr;
            int n = list2strings(interp, fieldnames, &names, &h);
            return h.result(base->add_abstract(index, hierarchy, n, names));
        });
    });
}

int base_configure_field_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine configures a field method.\nThis call can be used to add a method to a "
                           "field,\nor to add a generic default method.\nThe default method is used whenever a "
                           "specific field method can not be found.\nThe default method must be a secondary "
                           "method.\n(fieldname) Name of the field to be configured\n(method)    The method to be "
                           "configured on the field.",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastBase_configure_field", 0);
    TieHandle h(interp, objc, objv, "DastBase::configure_field", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        const char* fieldname = h.arg("fieldname", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        DastBaseMethod* method = h.arg<DastBaseMethod*>("method", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        if (check_worker(h, method) != TCL_OK)
            return TCL_ERROR;
        return tie_changing_all(h, {base, method}, base, [&] {
            int field = base->get_field_index(fieldname);
            const DastBaseField* f = base->get_base_field(field);
            if (f == nullptr)  // the kernel refuses it and says why
                return h.result(base->configure_field(fieldname, method));
            DastBaseMethod* own = f->get_method();
            // Its own method: nothing to copy.
            if (own == method)
                return h.result(field);
            // A field without a method takes this one over; one that another
            // field or detector holds would then have two owners.
            if (own == nullptr && tie_owner(method) != nullptr)
                return h.fail("OWNED", "the method belongs to another field or detector already");
            int rc = base->configure_field(fieldname, method);
            if (rc >= 0 && own == nullptr)
                hand_to_base(tie_type_name<DastBaseMethod*>(), method, base);
            return h.result(rc);
        });
    });
}

// Gives detector `idx` of `base` the worker `worker` (recorded under `type`):
// the base owns it from then on; the worker it replaces is deleted by the
// kernel, and its handle forgotten.
int configure_detector_overload(TieHandle& h, DastBase* base, int idx, DastDetectorInterface* worker,
                                const char* type) {
    if (check_worker(h, worker) != TCL_OK)
        return TCL_ERROR;
    return tie_changing_all(h, {base, worker}, base, [&] {
        DastDetector* detector = base->get_detector(idx);
        if (detector == nullptr)
            return h.result(-1);
        DastDetectorInterface* before = detector->intDetector;
        if (before != worker && tie_owner(worker) != nullptr)
            return h.fail("OWNED", "the worker belongs to another field or detector already");
        int rc = base->configure_detector(idx, worker);
        if (rc >= 0) {
            if (before && before != worker)
                tie_erase(before);
            hand_to_base(type, worker, base);
        }
        return h.result(rc);
    });
}

int base_configure_meth_detector_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine configures a detector with its internal worker detector.\n(idx)      Index "
                           "of the detector in the base\n(detector) Method object used for detection",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastBase_configure_meth_detector", 0);
    TieHandle h(interp, objc, objv, "DastBase::configure_meth_detector", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        int idx = h.arg("idx", TieHandle::ARGUMENT, 0);
        DastBaseMethod* method = h.arg<DastBaseMethod*>("detector", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        return configure_detector_overload(h, base, idx, method, tie_type_name<DastBaseMethod*>());
    });
}

int base_configure_detector_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine configures a detector with its internal worker detector.\n(idx)      Index "
                           "of the detector in the base\n(detector) Detector object used for detection",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastBase_configure_detector", 0);
    TieHandle h(interp, objc, objv, "DastBase::configure_detector", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        int idx = h.arg("idx", TieHandle::ARGUMENT, 0);
        DastDetectorInterface* worker = h.arg<DastDetectorInterface*>("detector", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        return configure_detector_overload(h, base, idx, worker, tie_type_name<DastDetectorInterface*>());
    });
}

int base_set_index_fields_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Set the primary and secondary index fields.\n(primaryids)   list of primary field "
                           "ids\n(secondaryids) list of secondary field ids",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastBase_set_index_fields", 0);
    TieHandle h(interp, objc, objv, "DastBase::set_index_fields", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        Tcl_Obj* primary_obj = h.arg("primary_ids", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        Tcl_Obj* secondary_obj = h.arg("secondary_ids", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_changing_base(h, base, [&] {
            int* primary = nullptr;
            int num_primary = list2intarray(interp, primary_obj, &primary, &h);
            int* secondary = nullptr;
            int num_secondary = list2intarray(interp, secondary_obj, &secondary, &h);
            return h.result(base->set_index_fields(primary, num_primary, secondary, num_secondary));
        });
    });
}

}  // namespace

// Registration, in the module's command order.
TIE_COMMAND(tie_base, create_base_method_cmd, "create_base_method")
TIE_COMMAND(tie_base, method_build_options_cmd, "DastBaseMethod::configure_build_options")
TIE_COMMAND(tie_base, get_available_modes_cmd, "get_available_modes")
TIE_COMMAND(tie_base, base_assign_cmd, "DastBase::assign")
TIE_COMMAND(tie_base, base_assign_detector_cmd, "DastBase::assign_detector")
TIE_COMMAND(tie_base, base_add_abstract_cmd, "DastBase::add_abstract")
TIE_COMMAND(tie_base, base_configure_field_cmd, "DastBase::configure_field")
TIE_COMMAND(tie_base, base_configure_meth_detector_cmd, "DastBase::configure_meth_detector")
TIE_COMMAND(tie_base, base_configure_detector_cmd, "DastBase::configure_detector")
TIE_COMMAND(tie_base, base_set_index_fields_cmd, "DastBase::set_index_fields")
TIE_COMMAND(tie_base, method_recall_options_cmd, "DastBaseMethod::configure_recall_options")
