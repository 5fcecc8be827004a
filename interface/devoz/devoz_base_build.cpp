// Commands of module `tie_base` that build a record base from record files,
// prepare those files (sort, split, deletion sets), build, save and load the
// base's field methods and detectors, save and load the whole base, and
// write its records back as a TAB-separated text file (`__lv_base_dump`).
//
// Ownership: every command works on a base the script holds (a `DastBase`
// handle); none hands out a new handle. File names are passed to the kernel
// as given: scripts are trusted callers.
//
// A base that something else holds a reference to (a session, a view, a
// manager) is never rebuilt or reloaded: those holders keep pointers into
// its fields and methods. Nor is a base rebuilt or reloaded while another
// running command was given it (a reporter procedure's call, or another
// thread's), and the commands here do not read it while one of them
// rebuilds it (BUSY).
//
// Field and detector indexes out of range fail with the kernel's -1, also
// where nothing would be saved or loaded: a script must not take a file
// that was never written for a saved method.
//
// Instant updates (`DastBase::load_instant_extension`,
// `DastBase::apply_instant_diff_snapshotted`) change the base's instant
// state only, which sessions holding the base follow through snapshots: they
// run while sessions hold the base, but not beside another command on it.
//
// Threads: the interpreter's thread; a base shared by the interpreters of
// several threads is guarded by the read and change marks of tie_use.h.
#include <sys/stat.h>
#include <tcl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_text_dump.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_wrap.h"
#include "interface/devoz/devoz_word_input.h"
#include "support/tie/tie.h"
#include "support/tie/tie_object.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_snapshot.h"
#include "support/tie/tie_use.h"

extern TieModule tie_base;

namespace {

// The reporter a kernel call gets: the script's, else one that drops
// everything (a null one would make the kernel print to the default).
ZodReporter* reporter_or_null(ZodReporter* rep) { return rep ? rep : ZodReporter::null(); }

// The load modes of ZodWrap::load that a script may choose.
int check_map(TieHandle& h, int map) {
    if (map < ZodWrap::FROM_FILE || map > ZodWrap::FROM_TOUCHED_MAP)
        return h.fail("BAD_MAP", "-map %d is no load mode: 0 reads the file, 1 maps it, 2 maps it locked, 3 maps "
                                 "it touching every page",
                      map);
    return TCL_OK;
}

const char* const kMakeHelp = "Make a dastbase.\nThis routine takes a note of the filename in the fileName parameter\n";

// ---------------------------------------------------------------------------
// Building

int compile_delset_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Reads the textual deletion set and dumps the compiled deletion set as a binary file.",
                           options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_compile_delset", 0);
    TieHandle h(interp, objc, objv, "DastBase::compile_delset", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        Tcl_Obj* id_list = h.arg("id_fields", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        Tcl_Obj* sec_list = h.arg("sec_id_fields", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        if (!h.go())
            return h.rc();
        ZodAttach lists;
        const char** ids = nullptr;
        const char** secs = nullptr;
        int num_ids = list2strings(interp, id_list, &ids, &lists);
        int num_secs = list2strings(interp, sec_list, &secs, &lists);
        return tie_reading(h, base, [&] {
            // The kernel tells missing and unknown field names by its codes;
            // with every name known, an unreadable file gets its own error.
            bool names_known = num_ids > 0;
            for (int i = 0; names_known && i < num_ids; ++i)
                names_known = base->get_field_index(ids[i]) >= 0;
            for (int i = 0; names_known && i < num_secs; ++i)
                names_known = base->get_field_index(secs[i]) >= 0;
            if (names_known && tie_check_input_file(h, "record file", filename) != TCL_OK)
                return TCL_ERROR;
            return h.result(base->compile_delset(filename, num_ids, ids, num_secs, secs, reporter_or_null(report)));
        });
    });
}

int make_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(kMakeHelp, options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static const char* sort = "NONE";
    static TypeOption<const char*> sort_opt("NONE", &sort, "-sort", options);
    static const char* copyfile = nullptr;
    static TypeOption<const char*> copyfile_opt(nullptr, &copyfile, "-copyfile", options);
    static const char* outfiles = nullptr;
    static TypeOption<const char*> outfiles_opt(nullptr, &outfiles, "-outfiles", options);
    static const char* cache_dir = nullptr;
    static TypeOption<const char*> cache_dir_opt(nullptr, &cache_dir, "-cache_dir", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_make", 0);
    TieHandle h(interp, objc, objv, "DastBase::make", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        h.opt("-sort", &sort_opt);
        h.opt("-copyfile", &copyfile_opt);
        h.opt("-outfiles", &outfiles_opt);
        h.opt("-cache_dir", &cache_dir_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_changing_base(h, base, [&] {
            if (tie_check_input_file(h, "record file", filename) != TCL_OK)
                return TCL_ERROR;
            return h.result(base->make(filename, sort, copyfile, outfiles, cache_dir, reporter_or_null(report)));
        });
    });
}

int sort_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sort a dastbase.\n", options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static const char* sort = "NONE";
    static TypeOption<const char*> sort_opt("NONE", &sort, "-sort", options);
    static const char* copyfile = nullptr;
    static TypeOption<const char*> copyfile_opt(nullptr, &copyfile, "-copyfile", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_sort", 0);
    TieHandle h(interp, objc, objv, "DastBase::sort", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        h.opt("-sort", &sort_opt);
        h.opt("-copyfile", &copyfile_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_changing_base(h, base, [&] {
            if (tie_check_input_file(h, "record file", filename) != TCL_OK)
                return TCL_ERROR;
            // Sorting a file only prepares a later build: the kernel's sort
            // leaves its record count and sort level in the base, which would
            // no longer describe the records the base holds.
            const Large num_records = base->numRecords;
            const int sort_level = base->sortLevel;
            int rc = base->sort(filename, sort, copyfile, reporter_or_null(report));
            base->numRecords = num_records;
            base->sortLevel = sort_level;
            return h.result(rc);
        });
    });
}

int make_multi_table_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help(kMakeHelp, options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static const char* sort = "NONE";
    static TypeOption<const char*> sort_opt("NONE", &sort, "-sort", options);
    static const char* outfiles = nullptr;
    static TypeOption<const char*> outfiles_opt(nullptr, &outfiles, "-outfiles", options);
    static const char* cache_dir = nullptr;
    static TypeOption<const char*> cache_dir_opt(nullptr, &cache_dir, "-cache_dir", options);
    static const char* master_id_field = nullptr;
    static TypeOption<const char*> master_id_field_opt(nullptr, &master_id_field, "-master_id_field", options);
    static int num_master = 0;
    static TypeOption<int> num_master_opt(0, &num_master, "-num_master", options);
    static const char* relation_file = nullptr;
    static TypeOption<const char*> relation_file_opt(nullptr, &relation_file, "-relation_file", options);
    static int num_relation = 2;
    static TypeOption<int> num_relation_opt(2, &num_relation, "-num_relation", options);
    static const char* slave_id_field = nullptr;
    static TypeOption<const char*> slave_id_field_opt(nullptr, &slave_id_field, "-slave_id_field", options);
    static const char* slave_file = nullptr;
    static TypeOption<const char*> slave_file_opt(nullptr, &slave_file, "-slave_file", options);
    static int slave_offset = 0;
    static TypeOption<int> slave_offset_opt(0, &slave_offset, "-slave_offset", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_make_multi_table", 0);
    TieHandle h(interp, objc, objv, "DastBase::make_multi_table", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        h.opt("-sort", &sort_opt);
        h.opt("-outfiles", &outfiles_opt);
        h.opt("-cache_dir", &cache_dir_opt);
        h.opt("-master_id_field", &master_id_field_opt);
        h.opt("-num_master", &num_master_opt);
        h.opt("-relation_file", &relation_file_opt);
        h.opt("-num_relation", &num_relation_opt);
        h.opt("-slave_id_field", &slave_id_field_opt);
        h.opt("-slave_file", &slave_file_opt);
        h.opt("-slave_offset", &slave_offset_opt);
        const char* master_filename = h.arg("master_filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_changing_base(h, base, [&] {
            // Without a relation file the kernel refuses the call itself.
            if (tie_check_input_file(h, "master file", master_filename) != TCL_OK ||
                (relation_file != nullptr && tie_check_input_file(h, "relation file", relation_file) != TCL_OK))
                return TCL_ERROR;
            // An empty slave file name means no slave table, as the kernel reads it.
            if (slave_file != nullptr && slave_file[0] != '\0' &&
                tie_check_input_file(h, "slave file", slave_file) != TCL_OK)
                return TCL_ERROR;
            return h.result(base->make_multi_table(master_id_field, num_master, relation_file, num_relation,
                                                   slave_id_field, slave_file, slave_offset, master_filename, sort,
                                                   outfiles, cache_dir, reporter_or_null(report)));
        });
    });
}

int make_sorted_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Make a dastbase from a presorted data file.\n", options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static const char* outfiles = nullptr;
    static TypeOption<const char*> outfiles_opt(nullptr, &outfiles, "-outfiles", options);
    static const char* cache_dir = nullptr;
    static TypeOption<const char*> cache_dir_opt(nullptr, &cache_dir, "-cache_dir", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_make_sorted", 0);
    TieHandle h(interp, objc, objv, "DastBase::make_sorted", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        h.opt("-outfiles", &outfiles_opt);
        h.opt("-cache_dir", &cache_dir_opt);
        Tcl_Obj* list = h.arg("list_of_filenames", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        if (!h.go())
            return h.rc();
        const char** names = nullptr;
        int n = list2strings(interp, list, &names, &h);
        // The build names the base after its first file: it needs one.
        if (n <= 0)
            return h.fail("NO_FILES", "the list of record files is empty or no list");
        return tie_changing_base(h, base, [&] {
            for (int i = 0; i < n; ++i)
                if (tie_check_input_file(h, "record file", names[i]) != TCL_OK)
                    return TCL_ERROR;
            return h.result(base->make_sorted(names, n, outfiles, cache_dir, reporter_or_null(report)));
        });
    });
}

int split_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Do a sort producing multiple smaller files.\nIf the sorting cannot be done in one step "
                           "there is the possibility\nto do a one-level presort into smaller files and combine them "
                           "using\nthe make on each file separately, but then writing to one big file again.\n"
                           "Finally you can call the make without sorting!",
                           options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_split", 0);
    TieHandle h(interp, objc, objv, "DastBase::split", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        int splits = h.arg("splits", TieHandle::ARGUMENT, 0);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* split_stem = h.arg("split_stem", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_reading(h, base, [&] {
            if (tie_check_input_file(h, "record file", filename) != TCL_OK)
                return TCL_ERROR;
            return h.result(base->split(filename, split_stem, splits, reporter_or_null(report)));
        });
    });
}

// ---------------------------------------------------------------------------
// Storage and field methods

int lv_base_dump_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("__lv_base_dump", 0);
    TieHandle h(interp, objc, objv, "__lv_base_dump", options, cd);
    return tie_object_command<DastBase*>(h, timer, nullptr, [&](DastBase* base) {
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_reading(h, base, [&] {
            DastTextDumpRefusal where;
            int rc = dast_text_dump(base, name, &where);
            if (rc == -2) {
                const char* field = base->get_field_name(where.field);
                if (where.record == 0)
                    return h.fail("BAD_VALUE",
                                  "the name of field %d holds a TAB or a line end; nothing was written to '%.500s'",
                                  where.field, name);
                return h.fail("BAD_VALUE",
                              "record %lu, field '%.200s' holds a TAB or a line end; nothing was written to '%.500s'",
                              static_cast<unsigned long>(where.record), field ? field : "", name);
            }
            return h.result(rc);
        });
    });
}

int dump_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine serializes this object.\n", options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_dump", 0);
    TieHandle h(interp, objc, objv, "DastBase::dump", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_reading(h, base, [&] {
            const ZodWrap* wrap = base;
            return h.result(static_cast<long>(wrap->dump(filename, report)));
        });
    });
}

int make_all_access_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Makes the indexes for all fields and detectors.\nThe output filename stem comes from the "
                           "filename\nspecified in the DastBase::make routine.\n",
                           options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_make_all_access", 0);
    TieHandle h(interp, objc, objv, "DastBase::make_all_access", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        if (!h.go())
            return h.rc();
        return tie_changing_base(h, base, [&] {
            return h.result(base->make_all_access(reporter_or_null(report)));
        });
    });
}

int make_access_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Makes the index for the specified field.\nThe output filename stem comes from the "
                           "filename\nspecified in the DastBase::make routine.\n",
                           options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_make_access", 0);
    TieHandle h(interp, objc, objv, "DastBase::make_access", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        int field = h.arg("field", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return tie_changing_base(h, base, [&] {
            return h.result(base->make_access(field, reporter_or_null(report)));
        });
    });
}

int dump_access_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Serialize the index for the specified field.\nThe output filename stem comes from the "
                           "filename\nspecified in the DastBase::make routine.\n",
                           options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_dump_access", 0);
    TieHandle h(interp, objc, objv, "DastBase::dump_access", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        int field = h.arg("field", TieHandle::ARGUMENT, 0);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        // An index out of range is an error (the kernel's -1): answering 0
        // would tell the script a method was saved that was not.
        return tie_reading(h, base, [&] {
            return h.result(static_cast<long>(base->dump_access(field, filename, reporter_or_null(report))));
        });
    });
}

int print_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Prints out some basic information about this object.", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_print", 0);
    TieHandle h(interp, objc, objv, "DastBase::print", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        ZodReporter* report = h.arg<ZodReporter*>("report", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        return tie_reading(h, base, [&] { return h.result(base->print(report)); });
    });
}

int memory_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Converts a list of mem_points into a hierarchical tcl list.\n", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_memory", 0);
    TieHandle h(interp, objc, objv, "DastBase::memory", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        const char* title = h.arg("title", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_reading(h, base, [&] {
            const ZodWrap* wrap = base;
            return h.result(mem_point_to_list(interp, wrap->memory_usage(title), 0, 0));
        });
    });
}

int load_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Loads serialized object.\n", options);
    static int map = 0;
    static TypeOption<int> map_opt(0, &map, "-map", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_load", 0);
    TieHandle h(interp, objc, objv, "DastBase::load", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-map", &map_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        if (check_map(h, map) != TCL_OK)
            return TCL_ERROR;
        return tie_changing_base(h, base, [&] {
            ZodWrap* wrap = base;
            return h.result(static_cast<long>(wrap->load(filename, map, ZodReporter::use_default())));
        });
    });
}

int load_instant_extension_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Loads the instant extension.\n", options);
    static int dels_only = 0;
    static FlagOption dels_only_opt(0, &dels_only, "-dels_only", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_load_instant_extension", 0);
    TieHandle h(interp, objc, objv, "DastBase::load_instant_extension", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-dels_only", &dels_only_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_changing(h, base, [&] {
            return h.result(base->load_instant_extension(filename, dels_only != 0));
        });
    });
}

int apply_instant_diff_snapshotted_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_apply_instant_diff_snapshotted", 0);
    TieHandle h(interp, objc, objv, "DastBase::apply_instant_diff_snapshotted", options, cd);
    return tie_object_command<DastBase*>(h, timer, nullptr, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        Tcl_Obj* list = h.arg("field_strings", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        int block_id = h.arg("block_id", TieHandle::OPTIONAL_ARGUMENT, 1);
        if (!h.go())
            return h.rc();
        if (block_id < 0)
            return h.fail("BAD_BLOCK_ID", "block id %d is negative", block_id);
        ZodAttach owner;
        const char** given = nullptr;
        int n = list2strings(interp, list, &given, &owner);
        int num_fields = base->get_num_fields();
        // More values than fields would be dropped unseen; missing ones are
        // fields without value.
        if (n > num_fields)
            return h.fail("BAD_FIELDS", "%d field strings for a base of %d fields", n, num_fields);
        const char** strs = (const char**)owner.alloc(sizeof(const char*) * (num_fields + 1));
        for (int i = 0; i < num_fields; ++i)
            strs[i] = i < n ? given[i] : "";
        strs[num_fields] = nullptr;
        return tie_changing(h, base, [&] {
            return h.result(base->apply_instant_diff_snapshotted(strs, static_cast<Huge>(block_id),
                                                                 reporter_or_null(report)));
        });
    });
}

int get_detector_bin_name_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Prepares a string with the detector file name.\nThis is mostly for making it explicit. "
                           "The format is simply:\n[access_dir]/[detectorname].det.bin.\n",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastBase_get_detector_bin_name", 0);
    TieHandle h(interp, objc, objv, "DastBase::get_detector_bin_name", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        int det = h.arg("det", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return tie_reading(h, base, [&] {
            ZodAttach at;
            return h.result(base->get_detector_bin_name(det, &at));
        });
    });
}

int make_detector_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Builds a detector index from the tera files of its configured fields.\n", options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_make_detector", 0);
    TieHandle h(interp, objc, objv, "DastBase::make_detector", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        int idx = h.arg("idx", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return tie_changing_base(h, base, [&] {
            return h.result(base->make_detector(idx, reporter_or_null(report)));
        });
    });
}

int dump_detector_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine serializes a detector method and dumps it to file.\n", options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_dump_detector", 0);
    TieHandle h(interp, objc, objv, "DastBase::dump_detector", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-report", &report_opt);
        int idx = h.arg("idx", TieHandle::ARGUMENT, 0);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        // An index out of range fails (the kernel's -1) rather than
        // answering as if a detector had been saved.
        return tie_reading(h, base, [&] {
            return h.result(static_cast<long>(base->dump_detector(idx, filename, reporter_or_null(report))));
        });
    });
}

int load_detector_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Load the index for the specified method.", options);
    static int map = 0;
    static TypeOption<int> map_opt(0, &map, "-map", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_load_detector", 0);
    TieHandle h(interp, objc, objv, "DastBase::load_detector", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-map", &map_opt);
        int idx = h.arg("idx", TieHandle::ARGUMENT, 0);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        if (check_map(h, map) != TCL_OK)
            return TCL_ERROR;
        return tie_changing_base(h, base, [&] {
            return h.result(static_cast<long>(base->load_detector(idx, filename, map, ZodReporter::use_default())));
        });
    });
}

int load_field_access_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Load the index for the specified field.", options);
    static int map = 0;
    static TypeOption<int> map_opt(0, &map, "-map", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_load_field_access", 0);
    TieHandle h(interp, objc, objv, "DastBase::load_field_access", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-map", &map_opt);
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        if (check_map(h, map) != TCL_OK)
            return TCL_ERROR;
        return tie_changing_base(h, base, [&] {
            return h.result(
                static_cast<long>(base->load_field_access(name, filename, map, ZodReporter::use_default())));
        });
    });
}

int load_detector_access_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Load the index for the specified detector.", options);
    static int map = 0;
    static TypeOption<int> map_opt(0, &map, "-map", options);
    static ZodTimer* timer = ZodTimer::get("DastBase_load_detector_access", 0);
    TieHandle h(interp, objc, objv, "DastBase::load_detector_access", options, cd);
    return tie_object_command<DastBase*>(h, timer, &help, [&](DastBase* base) {
        h.opt("-map", &map_opt);
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        if (check_map(h, map) != TCL_OK)
            return TCL_ERROR;
        return tie_changing_base(h, base, [&] {
            return h.result(
                static_cast<long>(base->load_detector_access(name, filename, map, ZodReporter::use_default())));
        });
    });
}

}  // namespace

TIE_COMMAND(tie_base, compile_delset_cmd, "DastBase::compile_delset")
TIE_COMMAND(tie_base, make_cmd, "DastBase::make")
TIE_COMMAND(tie_base, sort_cmd, "DastBase::sort")
TIE_COMMAND(tie_base, make_multi_table_cmd, "DastBase::make_multi_table")
TIE_COMMAND(tie_base, make_sorted_cmd, "DastBase::make_sorted")
TIE_COMMAND(tie_base, split_cmd, "DastBase::split")
TIE_COMMAND(tie_base, lv_base_dump_cmd, "__lv_base_dump")
TIE_COMMAND(tie_base, dump_cmd, "DastBase::dump")
TIE_COMMAND(tie_base, make_all_access_cmd, "DastBase::make_all_access")
TIE_COMMAND(tie_base, make_access_cmd, "DastBase::make_access")
TIE_COMMAND(tie_base, dump_access_cmd, "DastBase::dump_access")
TIE_COMMAND(tie_base, print_cmd, "DastBase::print")
TIE_COMMAND(tie_base, memory_cmd, "DastBase::memory")
TIE_COMMAND(tie_base, load_cmd, "DastBase::load")
TIE_COMMAND(tie_base, load_instant_extension_cmd, "DastBase::load_instant_extension")
TIE_COMMAND(tie_base, apply_instant_diff_snapshotted_cmd, "DastBase::apply_instant_diff_snapshotted")
TIE_COMMAND(tie_base, get_detector_bin_name_cmd, "DastBase::get_detector_bin_name")
TIE_COMMAND(tie_base, make_detector_cmd, "DastBase::make_detector")
TIE_COMMAND(tie_base, dump_detector_cmd, "DastBase::dump_detector")
TIE_COMMAND(tie_base, load_detector_cmd, "DastBase::load_detector")
TIE_COMMAND(tie_base, load_field_access_cmd, "DastBase::load_field_access")
TIE_COMMAND(tie_base, load_detector_access_cmd, "DastBase::load_detector_access")
