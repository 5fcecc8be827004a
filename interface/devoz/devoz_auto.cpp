// Module `tie_auto`: the automaton word index (`TeraAuto`) for Tcl scripts:
// create, build from a word list, save, load, inspect and delete an index,
// and look words up in it (error-tolerant recall, exact lookup, prefix
// interval and completion).
//
// Ownership: an index made by `TeraAuto` or `TeraAuto::factory` belongs to
// the script until `~TeraAuto`. The map handed out by
// `TeraAuto::get_tera_map` belongs to the index: its handle is recorded with
// the index as owner, so it is forgotten when the index is deleted. Results
// of the recall commands belong to the script (`~TeraResult`).
//
// Threads: the interpreter's thread, like every command.
#include <tcl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_object.h"
#include "support/tie/tie_reporter.h"
#include "support/tie/tie_snapshot.h"
#include "interface/devoz/devoz_result.h"
#include "interface/devoz/devoz_word_input.h"

TIE_MODULE(tie_auto, "interface/devoz/tie_auto")

namespace {

// One integer element per record id; without ids, the single element n.
Tcl_Obj* tcl_info_list(const Large* infos, int n) {
    if (infos == nullptr) {
        Tcl_Obj* count = Tcl_NewIntObj(n);
        return Tcl_NewListObj(1, &count);
    }
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < n; ++i)
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(infos[i])));
    return list;
}

// ---------------------------------------------------------------------------
// Objects

int auto_new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine produces a handle which can carry a compiled automaton\n", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_new", 0);
    TieHandle h(interp, objc, objv, "TeraAuto", options, cd);
    return h.run(timer, [&] {
        TeraMap* map = h.arg<TeraMap*>("cfg", TieHandle::ARGUMENT);
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
        return h.result(new TeraAuto(map, nullptr));
    });
}

int auto_factory_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Create a new TeraAuto object by loading it from file\n", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_factory", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::factory", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        // The factory keeps only an object of this class.
        auto* index = static_cast<TeraAuto*>(ZodWrap::factory(filename, tie_type_name<TeraAuto*>()));
        return h.result(index);
    });
}

int auto_get_tera_map_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns TeraMap in use.\nThe returned object should not be destroyed by the user.", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_get_tera_map", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::get_tera_map", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        if (!h.go())
            return h.rc();
        // The index's own map: forgotten with the index's handle.
        return h.result(const_cast<TeraMap*>(index->get_tera_map()), index);
    });
}

int auto_make_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine takes a file formated for use in TERA lib and compiles\nit into a binary "
                           "automaton structure.\n",
                           options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static TeraMap* cfg = nullptr;
    static TypeOption<TeraMap*> cfg_opt(nullptr, &cfg, "-cfg", options);
    static int base = 16;
    static TypeOption<int> base_opt(16, &base, "-base", options);
    static int reverse = 0, inword = 0, bidirect = 0, no_info = 0;
    static FlagOption reverse_opt(TeraAuto::BIT_REVERSE, &reverse, "-reverse", options);
    static FlagOption inword_opt(TeraAuto::BIT_INWORD, &inword, "-inword", options);
    static FlagOption bidirect_opt(TeraAuto::BIT_BIDIRECT, &bidirect, "-bidirect", options);
    static FlagOption no_info_opt(TeraAuto::BIT_NO_INFO, &no_info, "-no_info", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_make", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::make", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        h.opt("-report", &report_opt);
        h.opt("-cfg", &cfg_opt);
        h.opt("-base", &base_opt);
        h.opt("-reverse", &reverse_opt);
        h.opt("-inword", &inword_opt);
        h.opt("-bidirect", &bidirect_opt);
        h.opt("-no_info", &no_info_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        int build_options = reverse | inword | bidirect | no_info;
        if (tie_check_word_list(h, filename, base) != TCL_OK)
            return TCL_ERROR;
        // Opened before the build empties the index: a missing file throws
        // and leaves the index as it was.
        ZodFileInput input(filename, 100000, true, nullptr);
        TeraStandardReader reader(&input, base);
        return h.result(index->make(&reader, cfg, 100, build_options, report, nullptr, filename));
    });
}

int auto_dump_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routines produces a binary file of the automaton that can only be\nloaded into a "
                           "system with same byte ordering\n",
                           options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_dump", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::dump", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        h.opt("-report", &report_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(static_cast<int>(index->dump(filename, report)));
    });
}

int auto_load_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine loads a binary automaton into a prepared structure\nthat was written to "
                           "file using the dump method\n",
                           options);
    static int map = 0;
    static FlagOption map_opt(0, &map, "-map", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_load", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::load", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        h.opt("-map", &map_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(static_cast<int>(index->load(filename, map, nullptr)));
    });
}

int auto_print_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Print Infos about Automaton to stdout.", options);
    static const char* report = nullptr;
    static TypeOption<const char*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_print", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::print", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        h.opt("-report", &report_opt);
        if (!h.go())
            return h.rc();
        // Without a procedure the description goes to the default reporter
        // (standard output unless the host set another).
        TieReportTo rep(interp, report, ZodReporter::use_default());
        return h.result(index->print(rep.get()));
    });
}

// ---------------------------------------------------------------------------
// Inspection

int auto_get_infos_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine access the automaton returning a list of infos\nhit by the query\n",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_get_infos", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::get_infos", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        const char* string = h.arg("string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        int num = 0;
        const Large* infos = nullptr;
        // A string that is no entry, or an index without record ids, has no
        // ids: the empty list.
        if (index->get_infos(string, &num, &infos) <= 0 || infos == nullptr)
            return h.result(Tcl_NewListObj(0, nullptr));
        return h.result(tcl_info_list(infos, num));
    });
}

int auto_get_entry_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Get the mapped string associated with the given path index.\n", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_get_entry", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::get_entry", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        int ind = h.arg("ind", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        const char* entry = ind < 0 ? nullptr : index->get_entry(static_cast<unsigned>(ind), &h);
        return h.result(entry);
    });
}

int auto_get_string_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine extracts the string that corresponds to the given index\nDirectly from the "
                           "automaton by traversing the transitions again\n",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_get_string", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::get_string", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        int ind = h.arg("ind", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(index->get_string(static_cast<unsigned>(ind), &h));
    });
}

int auto_get_capacity_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the final capacity after generation in percent.", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_get_capacity", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::get_capacity", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        if (!h.go())
            return h.rc();
        return h.result(index->get_capacity());
    });
}

int auto_get_num_paths_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the total number of paths in the automaton.", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_get_num_paths", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::get_num_paths", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        if (!h.go())
            return h.rc();
        return h.result(static_cast<int>(index->main_auto().get_num_paths()));
    });
}

int auto_memory_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Converts a list of mem_points into a hierarchical tcl list.\n", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_memory", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::memory", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        const char* title = h.arg("title", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(mem_point_to_list(interp, index->memory_usage(title), 0, 0));
    });
}

// ---------------------------------------------------------------------------
// Recall

int auto_recall_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine accesses the automaton in edit (or fuzzy) mode.\nIt allows for up to "
                           "max_edit edit operations (insert, delete,\nsubstitute). You can limit the run time by "
                           "reducing max_iteration\nor max_edit of min_value or num_cand. The model is "
                           "intrinsically\ndefaulted to Jaccard-Coefficient that is union\n",
                           options);
    static int prefix = 15;
    static TypeOption<int> prefix_opt(15, &prefix, "-prefix", options);
    static int no_glob = 0, transpose = 0;
    static FlagOption no_glob_opt(TeraEval::BIT_NO_GLOB, &no_glob, "-no_glob", options);
    static FlagOption transpose_opt(TeraEval::BIT_TRANSPOSE, &transpose, "-transpose", options);
    static const char* mode_name = nullptr;
    static TypeOption<const char*> mode_opt(nullptr, &mode_name, "-mode", options);
    static const char* model_name = nullptr;
    static TypeOption<const char*> model_opt(nullptr, &model_name, "-model", options);
    static int min_value = 50;
    static TypeOption<int> min_value_opt(50, &min_value, "-min_value", options);
    static int num_cand = 250;
    static TypeOption<int> num_cand_opt(250, &num_cand, "-num_cand", options);
    static int max_dist = 100;
    static TypeOption<int> max_dist_opt(100, &max_dist, "-max_dist", options);
    static int max_edit = 2;
    static TypeOption<int> max_edit_opt(2, &max_edit, "-max_edit", options);
    static int penalty = 0;
    static TypeOption<int> penalty_opt(0, &penalty, "-penalty", options);
    static const char* report = nullptr;
    static TypeOption<const char*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_recall", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::recall", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        h.opt("-prefix", &prefix_opt);  // read and ignored
        h.opt("-no_glob", &no_glob_opt);
        h.opt("-transpose", &transpose_opt);
        h.opt("-mode", &mode_opt);
        h.opt("-model", &model_opt);
        h.opt("-min_value", &min_value_opt);
        h.opt("-num_cand", &num_cand_opt);
        h.opt("-max_dist", &max_dist_opt);
        h.opt("-max_edit", &max_edit_opt);
        h.opt("-penalty", &penalty_opt);
        h.opt("-report", &report_opt);
        const char* query = h.arg("query", TieHandle::OPTIONAL_ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        // An unknown name would recall in another mode than asked, or with
        // no score function at all.
        TeraEval::Mode mode = TeraEval::LEVENSHTEIN;
        TeraEval::Model model = TeraEval::UNION;
        if (tie_read_eval_names(h, mode_name, model_name, &mode, &model) != TCL_OK)
            return TCL_ERROR;
        // Without a procedure the recall's messages are dropped.
        TieReportTo rep(interp, report, ZodReporter::null());
        std::unique_ptr<TeraResult> result(new TeraResult(query, min_value, num_cand, max_dist, nullptr));
        if (index->recall(result.get(), mode, model, no_glob | transpose, max_edit, penalty, rep.get(), 50) < 0)
            result.reset();
        else
            tie_result_take_over(result.get());
        return h.result(result.release());
    });
}

int auto_exact_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine accesses the automaton and returns a TeraResult with\nat most 1 candidate "
                           "that is exactly hit by the query\n",
                           options);
    static int no_glob = 0;
    static FlagOption no_glob_opt(TeraEval::BIT_NO_GLOB, &no_glob, "-no_glob", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_exact", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::exact", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        h.opt("-no_glob", &no_glob_opt);
        const char* string = h.arg("string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        std::unique_ptr<TeraResult> result(new TeraResult(string, 255, 1, 255, nullptr));
        index->exact(result.get(), no_glob);
        tie_result_take_over(result.get());
        return h.result(result.release());
    });
}

int auto_interval_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine returns up to max candidates that have the query string\nas a prefix. The "
                           "strings itself are not returned, just the indeces\n",
                           options);
    static int no_glob = 0, strings = 0;
    static FlagOption no_glob_opt(TeraEval::BIT_NO_GLOB, &no_glob, "-no_glob", options);
    static FlagOption strings_opt(0, &strings, "-strings", options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_interval", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::interval", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        h.opt("-no_glob", &no_glob_opt);
        h.opt("-strings", &strings_opt);
        const char* string = h.arg("string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        int maxstrings = h.arg("maxstrings", TieHandle::OPTIONAL_ARGUMENT, 10);
        if (!h.go())
            return h.rc();
        std::unique_ptr<TeraResult> result(new TeraResult(string, 255, maxstrings, 1, nullptr));
        result->biggestGroup = maxstrings;
        index->interval(result.get(), no_glob, strings);
        tie_result_take_over(result.get());
        return h.result(result.release());
    });
}

// The completions of `string` as a list of at most `maxstrings` strings
// (clamped to 1..10,000); null when its scratch memory cannot be had.
Tcl_Obj* tie_auto_complete(TeraAuto* index, const char* string, int maxstrings) {
    int limit = maxstrings < 1 ? 1 : maxstrings > 10000 ? 10000 : maxstrings;
    ZodAttach at;
    auto** objv = static_cast<Tcl_Obj**>(at.alloc(sizeof(Tcl_Obj*) * (limit + 1)));
    if (objv == nullptr) {
        zod_error_msg("tie_auto", __LINE__, "at.malloc(objv,maxstrings+1)", -1);
        return nullptr;
    }
    auto** array = static_cast<char**>(at.calloc(sizeof(char*) * (limit + 1)));
    if (array == nullptr) {
        zod_error_msg("tie_auto", __LINE__, "at.malloc(array,maxstrings+1)", -1);
        return nullptr;
    }
    int n = index->complete(string, limit, array);
    if (n > limit)
        n = limit;
    int made = 0;
    for (int i = 0; i < n; ++i) {
        if (array[i] == nullptr)
            continue;
        objv[made++] = Tcl_NewStringObj(array[i], -1);
        free(array[i]);
    }
    return Tcl_NewListObj(made, objv);
}

int auto_complete_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine also completes the query string, but returns simply\na list of strings "
                           "directly read from the automaton\n",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraAuto_complete", 0);
    TieHandle h(interp, objc, objv, "TeraAuto::complete", options, cd);
    return tie_object_command<TeraAuto*>(h, timer, &help, [&](TeraAuto* index) {
        const char* string = h.arg("string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        int maxstrings = h.arg("maxstrings", TieHandle::OPTIONAL_ARGUMENT, 10);
        if (!h.go())
            return h.rc();
        return h.result(tie_auto_complete(index, string, maxstrings));
    });
}

}  // namespace

// Registration order; TeraAuto::decompose, ::scan and ::scan_list belong
// between these entries once written.
TIE_COMMAND(tie_auto, auto_new_cmd, "TeraAuto")
TIE_OBJECT_COMMANDS(tie_auto, TeraAuto)
TIE_COMMAND(tie_auto, auto_factory_cmd, "TeraAuto::factory")
TIE_COMMAND(tie_auto, auto_get_tera_map_cmd, "TeraAuto::get_tera_map")
TIE_COMMAND(tie_auto, auto_make_cmd, "TeraAuto::make")
TIE_COMMAND(tie_auto, auto_dump_cmd, "TeraAuto::dump")
TIE_COMMAND(tie_auto, auto_load_cmd, "TeraAuto::load")
TIE_COMMAND(tie_auto, auto_print_cmd, "TeraAuto::print")
TIE_COMMAND(tie_auto, auto_get_infos_cmd, "TeraAuto::get_infos")
TIE_COMMAND(tie_auto, auto_get_entry_cmd, "TeraAuto::get_entry")
TIE_COMMAND(tie_auto, auto_get_string_cmd, "TeraAuto::get_string")
TIE_COMMAND(tie_auto, auto_exact_cmd, "TeraAuto::exact")
TIE_COMMAND(tie_auto, auto_interval_cmd, "TeraAuto::interval")
TIE_COMMAND(tie_auto, auto_recall_cmd, "TeraAuto::recall")
TIE_COMMAND(tie_auto, auto_complete_cmd, "TeraAuto::complete")
TIE_COMMAND(tie_auto, auto_get_capacity_cmd, "TeraAuto::get_capacity")
TIE_COMMAND(tie_auto, auto_get_num_paths_cmd, "TeraAuto::get_num_paths")
TIE_COMMAND(tie_auto, auto_memory_cmd, "TeraAuto::memory")
