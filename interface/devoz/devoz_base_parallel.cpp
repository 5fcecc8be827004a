// Module `tie_base`: the process-wide parallelism settings of the kernel
// (`DastParallelResource`) for Tcl scripts: the build worker threads, the
// parallel parts of the multi-field and flexform evaluations and the two
// parallel switches. The commands take no handle; they read or set one
// static setting each.
//
// The two switches hold any int, negative ones included: their setters and
// getters answer the stored value as a value, never as a failure.
//
// Threads: the interpreter's thread, like every command; the settings are
// shared by every interpreter of the process.
#include <tcl.h>

#include "kernel/dast/dast_parallel.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"

extern TieModule tie_base;

namespace {

// A setter: one required int, the stored value as the answer.
template <class Body>
int parallel_setter(TieHandle& h, ZodTimer* timer, HelpOption* help, const char* arg_name, bool is_switch,
                    Body set) {
    return h.run(timer, [&] {
        h.opt("-help", help);
        int value = h.arg(arg_name, TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        if (is_switch)
            h.unset_return_check();  // a switch keeps negative values as given
        return h.result(set(value));
    });
}

// A getter: no argument, the setting as the answer.
template <class Body>
int parallel_getter(TieHandle& h, ZodTimer* timer, HelpOption* help, bool is_switch, Body get) {
    return h.run(timer, [&] {
        h.opt("-help", help);
        if (!h.go())
            return h.rc();
        if (is_switch)
            h.unset_return_check();
        return h.result(get());
    });
}

#define PARALLEL_SETTER(fn, arg_name, is_switch, help_text)                                               \
    int fn##_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {                     \
        static TieOptionSet options = tie_option_set();                                                    \
        static HelpOption help(help_text, options);                                                        \
        static ZodTimer* timer = ZodTimer::get("DastParallelResource_" #fn, 0);                            \
        TieHandle h(interp, objc, objv, "DastParallelResource::" #fn, options, cd);                        \
        return parallel_setter(h, timer, &help, arg_name, is_switch,                                       \
                               [](int v) { return DastParallelResource::fn(v); });                         \
    }

#define PARALLEL_GETTER(fn, is_switch, help_text)                                                          \
    int fn##_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {                     \
        static TieOptionSet options = tie_option_set();                                                    \
        static HelpOption help(help_text, options);                                                        \
        static ZodTimer* timer = ZodTimer::get("DastParallelResource_" #fn, 0);                            \
        TieHandle h(interp, objc, objv, "DastParallelResource::" #fn, options, cd);                        \
        return parallel_getter(h, timer, &help, is_switch, [] { return DastParallelResource::fn(); });     \
    }

PARALLEL_SETTER(set_build_worker_threads, "num", false, "Set the number of worker threads for the base build.")
PARALLEL_GETTER(get_build_worker_threads, false, "Get the current number of worker threads during the base build")
PARALLEL_SETTER(set_multifield_collect_parts, "num", false,
                "Sets the number of parallel parts for interval collection.")
PARALLEL_GETTER(get_multifield_collect_parts, false,
                "Get the current number of parallel parts for interval collection")
PARALLEL_SETTER(set_multifield_eval_parts, "num", false,
                "Sets the number of parallel parts for the multifield evaluation.")
PARALLEL_GETTER(get_multifield_eval_parts, false,
                "Get the current number of parallel parts during multifield evaluation")
PARALLEL_SETTER(set_flexform_collect_parts, "num", false,
                "Sets the number of parallel parts for the FlexForm interval collection")
PARALLEL_GETTER(get_flexform_collect_parts, false,
                "Get the number of parallel parts for the FlexForm interval collection")
PARALLEL_SETTER(set_flexform_eval_parts, "num", false, "Sets the number of parallel parts for the FlexForm evaluation.")
PARALLEL_GETTER(get_flexform_eval_parts, false, "Get the current number of parallel parts during FlexForm evaluation")
PARALLEL_SETTER(set_single_field_parallel, "state", true,
                "Activate/deactivate the parallel execution of single field queries")
PARALLEL_GETTER(get_single_field_parallel, true,
                "Tells whether the parallel exeuction of single field queries is currently active")
PARALLEL_SETTER(set_flex_region_parallel, "state", true,
                "Activate/deactivate the parallel evaluation of FED regions.\nShould not be used together with "
                "parallelization within the FlexForm evaluation")
PARALLEL_GETTER(get_flex_region_parallel, true, "Tells whether the parallel evaluation of FED regions is currently active")

}  // namespace

TIE_COMMAND(tie_base, set_build_worker_threads_cmd, "DastParallelResource::set_build_worker_threads")
TIE_COMMAND(tie_base, get_build_worker_threads_cmd, "DastParallelResource::get_build_worker_threads")
TIE_COMMAND(tie_base, set_multifield_collect_parts_cmd, "DastParallelResource::set_multifield_collect_parts")
TIE_COMMAND(tie_base, get_multifield_collect_parts_cmd, "DastParallelResource::get_multifield_collect_parts")
TIE_COMMAND(tie_base, set_multifield_eval_parts_cmd, "DastParallelResource::set_multifield_eval_parts")
TIE_COMMAND(tie_base, get_multifield_eval_parts_cmd, "DastParallelResource::get_multifield_eval_parts")
TIE_COMMAND(tie_base, set_flexform_collect_parts_cmd, "DastParallelResource::set_flexform_collect_parts")
TIE_COMMAND(tie_base, get_flexform_collect_parts_cmd, "DastParallelResource::get_flexform_collect_parts")
TIE_COMMAND(tie_base, set_flexform_eval_parts_cmd, "DastParallelResource::set_flexform_eval_parts")
TIE_COMMAND(tie_base, get_flexform_eval_parts_cmd, "DastParallelResource::get_flexform_eval_parts")
TIE_COMMAND(tie_base, set_single_field_parallel_cmd, "DastParallelResource::set_single_field_parallel")
TIE_COMMAND(tie_base, get_single_field_parallel_cmd, "DastParallelResource::get_single_field_parallel")
TIE_COMMAND(tie_base, set_flex_region_parallel_cmd, "DastParallelResource::set_flex_region_parallel")
TIE_COMMAND(tie_base, get_flex_region_parallel_cmd, "DastParallelResource::get_flex_region_parallel")
