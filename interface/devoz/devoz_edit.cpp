// Module `tie_edit`: the edit-distance dictionary (`TeraEdit`) for Tcl
// scripts: create, build from a word list, save, load, inspect, write out and
// delete a dictionary, and recall words from it.
//
// Ownership: a dictionary made by `TeraEdit` or `TeraEdit::factory` belongs
// to the script until `~TeraEdit`. Its map (`TeraEdit::get_tera_map`) and
// hit lists (`TeraEdit::get_info_handle`) belong to it: their handles are
// recorded with the dictionary as owner and forgotten with it; the hit-list
// handle is also forgotten when `make` or `load` replaces the hit lists, so
// no handle names freed lists. Results of `TeraEdit::recall` belong to the
// script (`~TeraResult`).
//
// Threads: the interpreter's thread, like every command.
#include <tcl.h>

#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_object.h"
#include "support/tie/tie_reporter.h"
#include "support/tie/tie_snapshot.h"
#include "interface/devoz/devoz_result.h"
#include "interface/devoz/devoz_word_input.h"

TIE_MODULE(tie_edit, "interface/devoz/tie_edit")

namespace {

// Forgets the handle of the hit lists before something replaces them.
void forget_info_handle(const TeraEdit* edit) {
    if (edit->infoHandle)
        tie_erase(edit->infoHandle);
}

// Unresolved results hold entry numbers that only the dictionary that made
// them, as it was then, can turn into record ids. Each such result is noted
// with the dictionary and its build stamp; registry serials tell a result
// or dictionary from a later object at the same address.
struct ResultOrigin {
    const TeraEdit* edit;
    unsigned long editSerial;
    unsigned long stamp;
    unsigned long resultSerial;
};

struct EditStamp {
    unsigned long editSerial;
    unsigned long stamp;
};

std::mutex origins_lock;  // interpreters of several threads share these
std::unordered_map<const TeraResult*, ResultOrigin> origins;
std::unordered_map<const TeraEdit*, EditStamp> stamps;
unsigned long next_stamp = 0;
size_t next_sweep = 64;

// Requires: the lock is held.
unsigned long stamp_of(const TeraEdit* edit) {
    auto it = stamps.find(edit);
    return it != stamps.end() && it->second.editSerial == tie_serial(edit) ? it->second.stamp : 0;
}

// make or load gives the dictionary new entry numbers.
void tie_edit_rebuilt(const TeraEdit* edit) {
    std::lock_guard<std::mutex> guard(origins_lock);
    stamps[edit] = EditStamp{tie_serial(edit), ++next_stamp};
}

void tie_edit_made(const TeraEdit* edit, const TeraResult* result) {
    std::lock_guard<std::mutex> guard(origins_lock);
    if (origins.size() >= next_sweep) {
        // Results deleted since: their notes go.
        for (auto it = origins.begin(); it != origins.end();)
            it = it->second.resultSerial == tie_serial(it->first) ? std::next(it) : origins.erase(it);
        next_sweep = 2 * origins.size() + 64;
    }
    origins[result] = ResultOrigin{edit, tie_serial(edit), stamp_of(edit), tie_serial(result)};
}

bool tie_edit_made_it(const TeraEdit* edit, const TeraResult* result) {
    std::lock_guard<std::mutex> guard(origins_lock);
    auto it = origins.find(result);
    if (it == origins.end())
        return false;
    const ResultOrigin& o = it->second;
    return o.resultSerial == tie_serial(result) && o.edit == edit && o.editSerial == tie_serial(edit) &&
           o.stamp == stamp_of(edit);
}

// ---------------------------------------------------------------------------
// Objects

int edit_factory_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Create a new TeraEdit object by loading it from file\n", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_factory", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::factory", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        // The factory keeps only an object of this class.
        auto* edit = static_cast<TeraEdit*>(ZodWrap::factory(filename, tie_type_name<TeraEdit*>()));
        return h.result(edit);
    });
}

int edit_new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Creates an empty edit structure.", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_new", 0);
    TieHandle h(interp, objc, objv, "TeraEdit", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        TeraMap* map = h.arg<TeraMap*>("cfg", TieHandle::ARGUMENT);
        h.eval();
        TeraTransform* transform = h.arg<TeraTransform*>("transform", TieHandle::OPTIONAL_ARGUMENT);
        if (!h.go())
            return h.rc();
        std::unique_ptr<TeraEdit> edit(new TeraEdit());
        if (edit->init(map, transform) < 0)
            edit.reset();
        return h.result(edit.release());
    });
}

int edit_get_entry_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the string associated with an index entry.\nNote that the STRING flag must have "
                           "been set (explicitly or implicitly)\nin the build options to use this call.\nIf there "
                           "is a preCode structure then the REVERSE flag is also needed.",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_get_entry", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::get_entry", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        int entry = h.arg("entry", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(entry < 0 ? nullptr : edit->get_entry(static_cast<Large>(entry), &h));
    });
}

int edit_get_string_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine extracts the string that corresponds to the given index\ndirectly from the "
                           "automaton by traversing the transitions again.",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_get_string", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::get_string", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        int idx = h.arg("idx", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        // A record id is a 32-bit unsigned value.
        return h.result(edit->get_string(static_cast<Large>(static_cast<unsigned>(idx)), &h));
    });
}

int edit_get_tera_map_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the TeraMap in use.\nThe returned object should not be destroyed by the user.",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_get_tera_map", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::get_tera_map", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        if (!h.go())
            return h.rc();
        return h.result(&edit->mapConfig, edit);
    });
}

int edit_get_map_config_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Get the map_config.", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_get_map_config", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::get_map_config", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        TeraMap* map = h.arg<TeraMap*>("map", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        // Copying the map onto itself would free what it copies from.
        if (map == &edit->mapConfig)
            return h.result(0);
        return h.result(edit->get_map_config(map));
    });
}

int edit_make_options_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("function to collect all build flags in a single option", options);
    static int ns = 0, cp = 0, aa = 0, rv = 0;
    static FlagOption ns_opt(TeraEdit::BIT_NO_STRINGS, &ns, "-no_strings", options);
    static FlagOption cp_opt(TeraEdit::BIT_COMPACT, &cp, "-compact", options);
    static FlagOption aa_opt(TeraEdit::BIT_ALLOW_ALT, &aa, "-allow_alt", options);
    static FlagOption rv_opt(TeraEdit::BIT_REVERSE, &rv, "-reverse", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_make_options", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::make_options", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        h.opt("-no_strings", &ns_opt);
        h.opt("-compact", &cp_opt);
        h.opt("-allow_alt", &aa_opt);
        h.opt("-reverse", &rv_opt);
        if (!h.go())
            return h.rc();
        return h.result(ns | cp | aa | rv);
    });
}

int edit_make_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Builds a TeraEdit structure using input from a file.\n", options);
    static int filter = 0;
    static TypeOption<int> filter_opt(0, &filter, "-filter", options);
    static int refine = 0;
    static TypeOption<int> refine_opt(0, &refine, "-refine", options);
    static int base = 16;
    static TypeOption<int> base_opt(16, &base, "-base", options);
    static int max = 0;
    static TypeOption<int> max_opt(0, &max, "-max", options);
    static TeraMap* cfg = nullptr;
    static TypeOption<TeraMap*> cfg_opt(nullptr, &cfg, "-cfg", options);
    static ZodReporter* reporter = nullptr;
    static TypeOption<ZodReporter*> reporter_opt(nullptr, &reporter, "-reporter", options);
    static int ns = 0, cp = 0, aa = 0, rv = 0;
    static FlagOption ns_opt(TeraEdit::BIT_NO_STRINGS, &ns, "-no_strings", options);
    static FlagOption cp_opt(TeraEdit::BIT_COMPACT, &cp, "-compact", options);
    static FlagOption aa_opt(TeraEdit::BIT_ALLOW_ALT, &aa, "-allow_alt", options);
    static FlagOption rv_opt(TeraEdit::BIT_REVERSE, &rv, "-reverse", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_make", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::make", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        h.opt("-filter", &filter_opt);
        h.opt("-refine", &refine_opt);
        h.opt("-base", &base_opt);
        h.opt("-max", &max_opt);
        h.opt("-cfg", &cfg_opt);
        h.opt("-reporter", &reporter_opt);
        h.opt("-no_strings", &ns_opt);
        h.opt("-compact", &cp_opt);
        h.opt("-allow_alt", &aa_opt);
        h.opt("-reverse", &rv_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        if (tie_check_word_list(h, filename, base) != TCL_OK)
            return TCL_ERROR;
        // Opened before the build starts: a missing file throws and leaves
        // the dictionary as it was.
        ZodFileInput input(filename, 100000, true, nullptr);
        TeraStandardReader reader(&input, base);
        forget_info_handle(edit);
        tie_edit_rebuilt(edit);
        // Without -reporter the build reports nothing.
        return h.result(edit->make(&reader, cfg, filter, refine, ns | cp | aa | rv, max,
                                   reporter ? reporter : ZodReporter::null(), nullptr));
    });
}

int edit_dump_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Dumps a compiled structure onto disk for later use with load.\nWrites the current state "
                           "of a binary edit distance object can to file.\nWarning:\n- This binary is only valid for "
                           "systems with same endianess!\n- The configuration must be equivalent before dumping and "
                           "when loading.",
                           options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_dump", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::dump", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        h.opt("-report", &report_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(static_cast<long>(edit->dump(filename, report)));
    });
}

int edit_write_filter_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_write_filter", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::write_filter", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(edit->write_filter(filename));
    });
}

int edit_write_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static int mode = 0;
    static TypeOption<int> mode_opt(0, &mode, "-mode", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_write", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::write", options, cd);
    return h.run(timer, [&] {
        TeraEdit* edit = h.arg<TeraEdit*>("obj", TieHandle::ARGUMENT);
        h.opt("-mode", &mode_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        // A file that cannot be created makes the kernel answer -1 (reported).
        return h.result(edit->write(filename, mode));
    });
}

int edit_stats_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine tests a compiled TeraEdit by running\nthrough all strings in it by querying "
                           "it\nand searching for the correct string in theresult and returning some quality "
                           "measure\n",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_stats", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::stats", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        if (!h.go())
            return h.rc();
        return h.result(edit->stats(ZodReporter::use_default()));
    });
}

int edit_print_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Print out some stats to stdout.", options);
    static const char* report = nullptr;
    static TypeOption<const char*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_print", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::print", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        h.opt("-report", &report_opt);
        if (!h.go())
            return h.rc();
        // Without a procedure the description goes to the default reporter
        // (standard output unless the host set another).
        TieReportTo rep(interp, report, ZodReporter::use_default());
        return h.result(edit->print(rep.get()));
    });
}

int edit_load_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Loads a structure from disk which was dumped before with dump.\nWarning:\n- The system "
                           "from which the binary is loaded must have the same endianess\nas the sytem which "
                           "executed dump!",
                           options);
    static int map = 0;
    static FlagOption map_opt(0, &map, "-map", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_load", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::load", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        h.opt("-map", &map_opt);
        const char* filename = h.arg("filename", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        forget_info_handle(edit);
        tie_edit_rebuilt(edit);
        return h.result(static_cast<long>(edit->load(filename, map, ZodReporter::use_default())));
    });
}

int edit_get_max_length_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the length of the longest entry.", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_get_max_length", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::get_max_length", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        if (!h.go())
            return h.rc();
        return h.result(edit->get_max_length());
    });
}

int edit_get_info_handle_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets multiple infos.", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_get_info_handle", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::get_info_handle", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        if (!h.go())
            return h.rc();
        return h.result(edit->infoHandle, edit);
    });
}

int edit_get_num_entries_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Gets the number of entries.", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_get_num_entries", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::get_num_entries", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        if (!h.go())
            return h.rc();
        return h.result(static_cast<int>(edit->get_num_entries()));
    });
}

int edit_memory_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Converts a list of mem_points into a hierarchical tcl list.\n", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_memory", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::memory", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        const char* title = h.arg("title", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(mem_point_to_list(interp, edit->memory_usage(title), 0, 0));
    });
}

// ---------------------------------------------------------------------------
// Recall

int edit_recall_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("The actual query routine.\nThe recall method is the richest recall method and used for "
                           "most purposes.",
                           options);
    static const char* mode_name = "LEVENSHTEIN";
    static TypeOption<const char*> mode_opt("LEVENSHTEIN", &mode_name, "-mode", options);
    static const char* model_name = "UNION";
    static TypeOption<const char*> model_opt("UNION", &model_name, "-model", options);
    static int min_value = 50;
    static TypeOption<int> min_value_opt(50, &min_value, "-min_value", options);
    static int num_cand = 250;
    static TypeOption<int> num_cand_opt(250, &num_cand, "-num_cand", options);
    static int min_length = 0;
    static TypeOption<int> min_length_opt(0, &min_length, "-min_length", options);
    static int max_length = 0;
    static TypeOption<int> max_length_opt(0, &max_length, "-max_length", options);
    static int max_dist = 100;
    static TypeOption<int> max_dist_opt(100, &max_dist, "-max_dist", options);
    static int orig_weight = 50;
    static TypeOption<int> orig_weight_opt(50, &orig_weight, "-orig_weight", options);
    static const char* report = nullptr;
    static TypeOption<const char*> report_opt(nullptr, &report, "-report", options);
    static int no_glob = 0, transpose = 0, no_resolve = 0, segment = 0;
    static FlagOption no_glob_opt(TeraEval::BIT_NO_GLOB, &no_glob, "-no_glob", options);
    static FlagOption transpose_opt(TeraEval::BIT_TRANSPOSE, &transpose, "-transpose", options);
    static FlagOption no_resolve_opt(TeraEval::BIT_DONT_RESOLVE, &no_resolve, "-no_resolve", options);
    static FlagOption segment_opt(TeraEdit::BIT_USE_SEGMENT, &segment, "-segment", options);
    static int extra = 0;
    static TypeOption<int> extra_opt(0, &extra, "-options", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_recall", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::recall", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        h.opt("-mode", &mode_opt);
        h.opt("-model", &model_opt);
        h.opt("-min_value", &min_value_opt);
        h.opt("-num_cand", &num_cand_opt);
        h.opt("-min_length", &min_length_opt);
        h.opt("-max_length", &max_length_opt);
        h.opt("-max_dist", &max_dist_opt);
        h.opt("-orig_weight", &orig_weight_opt);
        h.opt("-report", &report_opt);
        h.opt("-no_glob", &no_glob_opt);
        h.opt("-transpose", &transpose_opt);
        h.opt("-no_resolve", &no_resolve_opt);
        h.opt("-segment", &segment_opt);
        h.opt("-options", &extra_opt);
        h.eval();
        const char* query = h.arg("query", TieHandle::OPTIONAL_ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        // An unknown name would recall in another mode than asked, or with
        // no score function at all.
        TeraEval::Mode mode = TeraEval::LEVENSHTEIN;
        TeraEval::Model model = TeraEval::UNION;
        if (tie_read_eval_names(h, mode_name, model_name, &mode, &model) != TCL_OK)
            return TCL_ERROR;
        // The kernel needs a query string: an omitted query is the empty
        // one, which recalls nothing.
        if (query == nullptr)
            query = "";
        // Without a procedure the recall's messages are dropped.
        TieReportTo rep(interp, report, ZodReporter::null());
        int recall_options = extra | transpose | segment | no_resolve | no_glob;
        std::unique_ptr<TeraResult> result(new TeraResult(query, min_value, num_cand, max_dist, nullptr));
        if (edit->recall(result.get(), mode, model, min_length, max_length, recall_options, orig_weight, rep.get()) <
            0) {
            result.reset();
        } else {
            tie_result_take_over(result.get());
        }
        TeraResult* made = result.get();
        int rc = h.result(result.release());
        // Entry numbers mean something only to this dictionary as it is now.
        if (made && rc == TCL_OK && !(made->stateFlags & TeraResult::IS_RESOLVED))
            tie_edit_made(edit, made);
        return rc;
    });
}

int edit_recall_options_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static int no_glob = 0, transpose = 0, no_resolve = 0, no_alias = 0, segment = 0;
    static FlagOption no_glob_opt(TeraEval::BIT_NO_GLOB, &no_glob, "-no_glob", options);
    static FlagOption transpose_opt(TeraEval::BIT_TRANSPOSE, &transpose, "-transpose", options);
    static FlagOption no_resolve_opt(TeraEval::BIT_DONT_RESOLVE, &no_resolve, "-no_resolve", options);
    static FlagOption no_alias_opt(TeraEval::BIT_NO_ALIAS, &no_alias, "-no_alias", options);
    static FlagOption segment_opt(TeraEdit::BIT_USE_SEGMENT, &segment, "-segment", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_recall_options", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::recall_options", options, cd);
    return h.run(timer, [&] {
        h.opt("-no_glob", &no_glob_opt);
        h.opt("-transpose", &transpose_opt);
        h.opt("-no_resolve", &no_resolve_opt);
        h.opt("-no_alias", &no_alias_opt);
        h.opt("-segment", &segment_opt);
        if (!h.go())
            return h.rc();
        return h.result(no_glob | transpose | no_resolve | no_alias | segment);
    });
}

int edit_resolve_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Resolve this result.", options);
    static ZodTimer* timer = ZodTimer::get("TeraEdit_resolve", 0);
    TieHandle h(interp, objc, objv, "TeraEdit::resolve", options, cd);
    return tie_object_command<TeraEdit*>(h, timer, &help, [&](TeraEdit* edit) {
        TeraResult* result = h.arg<TeraResult*>("result", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        // Another dictionary's entry numbers, or this one's before a rebuild,
        // would turn into the record ids of other words.
        if (edit->infoHandle && !(result->stateFlags & TeraResult::IS_RESOLVED) && !tie_edit_made_it(edit, result))
            return h.fail("FOREIGN_RESULT",
                          "the result was not recalled (with -no_resolve) from this dictionary as it is now");
        int rc = edit->resolve(result);
        // The ids now point into this dictionary's hit lists.
        if (rc >= 0)
            tie_result_take_over(result);
        return h.result(rc);
    });
}

}  // namespace

TIE_COMMAND(tie_edit, edit_factory_cmd, "TeraEdit::factory")
TIE_COMMAND(tie_edit, edit_new_cmd, "TeraEdit")
TIE_OBJECT_COMMANDS(tie_edit, TeraEdit)
TIE_COMMAND(tie_edit, edit_get_entry_cmd, "TeraEdit::get_entry")
TIE_COMMAND(tie_edit, edit_get_string_cmd, "TeraEdit::get_string")
TIE_COMMAND(tie_edit, edit_get_tera_map_cmd, "TeraEdit::get_tera_map")
TIE_COMMAND(tie_edit, edit_get_map_config_cmd, "TeraEdit::get_map_config")
TIE_COMMAND(tie_edit, edit_make_options_cmd, "TeraEdit::make_options")
TIE_COMMAND(tie_edit, edit_make_cmd, "TeraEdit::make")
TIE_COMMAND(tie_edit, edit_dump_cmd, "TeraEdit::dump")
TIE_COMMAND(tie_edit, edit_write_filter_cmd, "TeraEdit::write_filter")
TIE_COMMAND(tie_edit, edit_write_cmd, "TeraEdit::write")
TIE_COMMAND(tie_edit, edit_stats_cmd, "TeraEdit::stats")
TIE_COMMAND(tie_edit, edit_print_cmd, "TeraEdit::print")
TIE_COMMAND(tie_edit, edit_load_cmd, "TeraEdit::load")
TIE_COMMAND(tie_edit, edit_resolve_cmd, "TeraEdit::resolve")
TIE_COMMAND(tie_edit, edit_get_max_length_cmd, "TeraEdit::get_max_length")
TIE_COMMAND(tie_edit, edit_get_info_handle_cmd, "TeraEdit::get_info_handle")
TIE_COMMAND(tie_edit, edit_get_num_entries_cmd, "TeraEdit::get_num_entries")
TIE_COMMAND(tie_edit, edit_recall_options_cmd, "TeraEdit::recall_options")
TIE_COMMAND(tie_edit, edit_recall_cmd, "TeraEdit::recall")
TIE_COMMAND(tie_edit, edit_memory_cmd, "TeraEdit::memory")
