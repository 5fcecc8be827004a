// DastResource and DastParallelResource (process-wide settings and helpers
// of the record-base layer, no objects) and the module function
// `field_type`.
//
// Detectors made here are handed out as owning DastDetector objects, which a
// base takes with `configure_detector`. `get_prune_strategy` takes the two
// methods out of their objects: the strategy owns them.
#include "interface/dizav/dizav.h"
#include "interface/dizav/pie_base_methods.h"
#include "interface/dizav/pie_tera.h"

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_logic.h"
#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dime/dime_date.h"
#include "kernel/dime/dime_geo.h"
#include "kernel/dime/dime_geo_detector.h"
#include "kernel/dime/dime_prune_strategy.h"
#include "kernel/dime/dime_regex_detector.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_crypto.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_trace.h"

#include <cstdio>

namespace {

PieModule DastResource_component;
PieModule DastParallelResource_component;

// ---------------------------------------------------------------- DastParallelResource

// A getter or setter of one parallelism setting; `checked` false for the two
// switches, which store and answer negative states as given.
PyObject* parallel_get(const char* name, const char* description, int (*get)(), bool checked, PyObject* args,
                       PyObject* kw) {
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start(description);
    PIE_ARGS_DONE(h);
    if (!checked) h.no_result_check();
    return h.call([&] { return get(); });
  }
}

PyObject* parallel_set(const char* name, const char* description, const char* arg, const char* comment,
                       int (*set)(int), bool checked, PyObject* args, PyObject* kw) {
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start(description);
    int value = h.arg<int>(arg, comment);
    PIE_ARGS_DONE(h);
    if (!checked) h.no_result_check();
    return h.call([&] { return set(value); });
  }
}

#define PIE_PARALLEL_GET(fn, checked, text)                                                                \
  PyObject* par_##fn(PyObject*, PyObject* args, PyObject* kw) {                                            \
    return parallel_get("DastParallelResource." #fn, text, &DastParallelResource::fn, checked, args, kw);  \
  }
#define PIE_PARALLEL_SET(fn, arg, comment, checked, text)                                                     \
  PyObject* par_##fn(PyObject*, PyObject* args, PyObject* kw) {                                               \
    return parallel_set("DastParallelResource." #fn, text, arg, comment, &DastParallelResource::fn, checked, \
                        args, kw);                                                                            \
  }

PIE_PARALLEL_GET(get_build_worker_threads, true, "Gets the current number of worker threads during the base build.")
PIE_PARALLEL_SET(set_build_worker_threads, "num", "Number of worker threads", true,
                 "Sets the number of worker threads for the base build.")
PIE_PARALLEL_GET(get_multifield_collect_parts, true, "Gets the current number of parallel parts for interval collection.")
PIE_PARALLEL_SET(set_multifield_collect_parts, "num", "Number of parallel parts", true,
                 "Sets the number of parallel parts for interval collection.")
PIE_PARALLEL_GET(get_multifield_eval_parts, true, "Gets the current number of parallel parts during multifield evaluation.")
PIE_PARALLEL_SET(set_multifield_eval_parts, "num", "Number of parallel parts", true,
                 "Sets the number of parallel parts for the multifield evaluation.")
PIE_PARALLEL_GET(get_flexform_collect_parts, true, "Gets the number of parallel parts for the FlexForm interval collection.")
PIE_PARALLEL_SET(set_flexform_collect_parts, "num", "Number of parallel parts", true,
                 "Sets the number of parallel parts for the FlexForm interval collection.")
PIE_PARALLEL_GET(get_flexform_eval_parts, true, "Gets the current number of parallel parts during FlexForm evaluation.")
PIE_PARALLEL_SET(set_flexform_eval_parts, "num", "Number of parallel parts", true,
                 "Sets the number of parallel parts for the FlexForm evaluation.")
PIE_PARALLEL_GET(get_single_field_parallel, false,
                 "Returns whether parallel execution of single field queries is currently active.")
PIE_PARALLEL_SET(set_single_field_parallel, "state", "1 to activate, 0 to deactivate", false,
                 "Activates or deactivates parallel execution of single field queries.")
PIE_PARALLEL_GET(get_flex_region_parallel, false, "Returns whether parallel evaluation of FED regions is currently active.")
PIE_PARALLEL_SET(set_flex_region_parallel, "state", "1 to activate, 0 to deactivate", false,
                 "Activates or deactivates parallel evaluation of FED regions.")

PieMethodList parallel_methods[] = {
    pie_entry("get_build_worker_threads", par_get_build_worker_threads, PIE_CLASS),
    pie_entry("set_build_worker_threads", par_set_build_worker_threads, PIE_CLASS),
    pie_entry("get_multifield_collect_parts", par_get_multifield_collect_parts, PIE_CLASS),
    pie_entry("set_multifield_collect_parts", par_set_multifield_collect_parts, PIE_CLASS),
    pie_entry("get_multifield_eval_parts", par_get_multifield_eval_parts, PIE_CLASS),
    pie_entry("set_multifield_eval_parts", par_set_multifield_eval_parts, PIE_CLASS),
    pie_entry("get_flexform_collect_parts", par_get_flexform_collect_parts, PIE_CLASS),
    pie_entry("set_flexform_collect_parts", par_set_flexform_collect_parts, PIE_CLASS),
    pie_entry("get_flexform_eval_parts", par_get_flexform_eval_parts, PIE_CLASS),
    pie_entry("set_flexform_eval_parts", par_set_flexform_eval_parts, PIE_CLASS),
    pie_entry("get_single_field_parallel", par_get_single_field_parallel, PIE_CLASS),
    pie_entry("set_single_field_parallel", par_set_single_field_parallel, PIE_CLASS),
    pie_entry("get_flex_region_parallel", par_get_flex_region_parallel, PIE_CLASS),
    pie_entry("set_flex_region_parallel", par_set_flex_region_parallel, PIE_CLASS),
};

// ---------------------------------------------------------------- DastResource

const char* kIndexHelp = "Setting index (0-9)";

// A detector as an owning DastDetector object.
PyObject* detector_result(PieHandle& h, DastDetectorInterface* det) { return h.result(det); }

PyObject* res_get_regex_detector(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.get_regex_detector", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Creates a regular expression detector.");
    int ne = 0, np = 0, nt = 0;
    const char** exprs = h.arg_array<const char*>(&ne, "expressions", "List of regular expressions per field");
    if (!h.in_help_mode() && !h.had_error()) {
      for (int i = 0; i < ne; ++i) {
        if (!exprs[i]) {
          PyErr_Format(PyExc_TypeError, "Expected str at index %d of argument '%s'", i, "expressions");
          h.errArg = h.argPos - 1;
          break;
        }
      }
    }
    int* penalties = h.arg_array<int>(&np, "penalties", "List of penalties per field");
    const char** trans = h.arg_array<const char*>(&nt, "transformations", "List of transformations per field");
    if (!h.in_help_mode() && !h.had_error() && (np != ne || nt != ne)) {
      PyErr_Format(PyExc_ValueError,
                   "Lists of equal length expected: %d expressions, %d penalties, %d transformations", ne, np, nt);
      h.errArg = h.argPos - 1;
    }
    PIE_ARGS_DONE(h);
    return h.guard([&] {
      return detector_result(h, new DimeRegexDetector(ne, exprs, penalties, trans));
    });
  }
}

PyObject* options_help(const char* name, const char* description, bool build, PyObject* args, PyObject* kw) {
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start(description);
    const char* method = h.arg<const char*>("method", "Name of the method");
    PIE_ARGS_DONE(h);
    return h.guard([&]() -> PyObject* {
      ZodOptionsParser* parser =
          build ? dast_build_options_parser(method, nullptr) : dast_recall_options_parser(method, nullptr);
      if (!parser) return Py_NewRef(_py_symbols.s_none);
      const char** strings = nullptr;
      int n = parser->get_help_strings(&strings, &h);
      return h.result(n, strings);
    });
  }
}

PyObject* res_get_build_options_help_strings(PyObject*, PyObject* args, PyObject* kw) {
  return options_help("DastResource.get_build_options_help_strings",
                      "Returns the help strings for the build options of a method.", true, args, kw);
}

PyObject* res_get_recall_options_help_strings(PyObject*, PyObject* args, PyObject* kw) {
  return options_help("DastResource.get_recall_options_help_strings",
                      "Returns the help strings for the recall options of a method.", false, args, kw);
}

PyObject* res_get_available_modes(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.get_available_modes", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Returns a list of all available recall mode strings.");
    PIE_ARGS_DONE(h);
    return h.guard([&] {
      const char** modes = nullptr;
      int n = DastOptions::get_available_modes(&modes, &h);
      return h.result(n, modes);
    });
  }
}

PyObject* res_getMD5hash(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.getMD5hash", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Calculates the MD5 checksum of a string.");
    const char* data = h.arg<const char*>("data_string", "The input string to hash");
    PIE_ARGS_DONE(h);
    return h.call([&] { return ZandrelEncrypt::getMD5hash(data, &h); });
  }
}

PyObject* res_get_prune_strategy(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.get_prune_strategy", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Configures a filter strategy over one field.");
    DastBaseMethod* filter = h.arg<DastBaseMethod>(nullptr, "filter", "Method used for primary lookup", true);
    DastBaseMethod* evaluation =
        h.arg<DastBaseMethod>(nullptr, "evaluation", "Method used for evaluating the candidates", true);
    if (!h.in_help_mode() && !h.had_error() && filter == evaluation) {
      PyErr_SetString(PyExc_ValueError, "filter and evaluation must be different method objects");
      h.errArg = h.argPos - 1;
    }
    int storage = h.opt_arg(0, "storage", "Whether the candidates are stored (1) or not (0)");
    const char* transform = h.opt_arg("", "filter_transform", "Transformation for the primary method");
    PIE_ARGS_DONE(h);
    return h.guard([&] {
      DastBaseMethod* strategy = new DimePruneStrategy(filter, evaluation, storage, transform);
      h.handed_over();  // the strategy owns both methods now
      return h.result(strategy);
    });
  }
}

PyObject* res_get_geo_detector(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.get_geo_detector", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Creates a geo detector with the given mapping.");
    TeraMap* map = h.arg<TeraMap>(nullptr, "map", "Map for the internal automaton");
    const char* file = h.arg<const char*>("locations_file", "File containing location strings and their coordinates");
    PIE_ARGS_DONE(h);
    return h.guard([&] { return detector_result(h, new DimeGeoDetector(map, file)); });
  }
}

PyObject* res_detect_regexp(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.detect_regexp", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Detects a string using a regular expression.");
    const char* re = h.arg<const char*>("reg_exp", "Regular expression to be tested");
    const char* input = h.arg<const char*>("input_string", "The string on which the regular expression will be detected");
    PIE_ARGS_DONE(h);
    return h.call([&] { return DimeRegexDetector::detect_string(re, input, &h); });
  }
}

PyObject* res_set_default_biggest_group(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.set_default_biggest_group", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Sets the default value for the biggest group parameter in TeraResult.");
    int value = h.arg<int>("value", "Value to be set");
    PIE_ARGS_DONE(h);
    h.no_result_check();  // a negative value is stored and answered as given
    return h.call([&] {
      ZodTracer::set("BIGGEST_GROUP", value);
      return value;
    });
  }
}

PyObject* res_set_field_pessimism(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.set_field_pessimism", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Sets the pessimism for a base field identified by its base ID.");
    int base_id = h.arg<int>("base_id", "The base ID of the field");
    int percentage = h.arg<int>("percentage", "The pessimism as a percentage value");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base_id < 0 || base_id > 63 ? -1 : DareField::set_field_pessimism(base_id, percentage); });
  }
}

PyObject* res_default_model(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.default_model", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Returns the default model name for the given algorithm.");
    const char* algorithm = h.arg<const char*>("algorithm", "Algorithm name to look up the default model for");
    PIE_ARGS_DONE(h);
    return h.call([&] {
      TeraEval::Model model = TeraEval::MAXIMUM;
      TeraEval::get_mode(algorithm, &model);
      return TeraEval::get_model_name(model);
    });
  }
}

PyObject* res_get_var_model(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.get_var_model", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Returns the name of the internal model used by the VAR model.");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.call([&] { return TeraEval::get_var_model(); });
  }
}

// One setter taking a str.
PyObject* str_setter(const char* name, const char* description, const char* arg, const char* comment,
                     int (*set)(const char*), PyObject* args, PyObject* kw) {
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start(description);
    const char* value = h.arg<const char*>(arg, comment);
    PIE_ARGS_DONE(h);
    return h.call([&] { return set(value); });
  }
}

PyObject* res_set_var_model(PyObject*, PyObject* args, PyObject* kw) {
  return str_setter("DastResource.set_var_model", "Sets the model internally used by the VAR model.", "model",
                    "Evaluation model name", &TeraEval::set_var_model, args, kw);
}

PyObject* res_set_logic_plus_weight(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.set_logic_plus_weight", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Sets the weight of the OR part for the plus group.");
    int weight = h.arg<int>("weight", "Weight between 0 and 100");
    PIE_ARGS_DONE(h);
    return h.call([&] { return DareLogicConfig::set_plus_weight(weight); });
  }
}

PyObject* res_set_ref_date(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.set_ref_date", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Sets the reference date used by the date detector.\nPass the empty string to use the query time.");
    const char* date = h.arg<const char*>("date", "Reference date in the format YYYY-MM-DD");
    PIE_ARGS_DONE(h);
    return h.call([&] { return DimeDateMethod::set_ref_date(date, nullptr); });
  }
}

PyObject* res_get_length_bias(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.get_length_bias", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Returns the bias at the given length.");
    int length = h.arg<int>("length", "Length value to query");
    PIE_ARGS_DONE(h);
    // A stored bias may be negative (-100..255): a value, not a failure; a
    // negative length is the failure.
    if (length >= 0) h.no_result_check();
    return h.call([&] { return TeraEval::get_length_bias(length); });
  }
}

PyObject* res_set_length_bias(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.set_length_bias", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Sets the length_bias in the range from 'from' to 'to'.");
    int from = h.arg<int>("from", "Start of the length range");
    int to = h.arg<int>("to", "End of the length range");
    int value = h.arg<int>("value", "Bias value to set");
    PIE_ARGS_DONE(h);
    // The answer is the value set, -100..255; -1 only refuses outside.
    if (value >= -100 && value <= 255) h.no_result_check();
    return h.call([&] { return TeraEval::set_length_bias(from, to, value); });
  }
}

PyObject* res_get_bias_base_model(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.get_bias_base_model", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Returns a string containing the name of the active bias_base_model.");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.call([&] { return TeraEval::get_model_name(TeraEval::get_bias_base_model()); });
  }
}

PyObject* res_set_bias_base_model(PyObject*, PyObject* args, PyObject* kw) {
  return str_setter("DastResource.set_bias_base_model", "Sets the active bias_base_model.", "model",
                    "Name of the model to set as bias base model", &TeraEval::set_bias_base_model, args, kw);
}

// One setter of a numbered setting row: (n, value).
PyObject* row_setter(const char* name, const char* description, const char* arg, const char* comment,
                     int (*set)(int, int), PyObject* args, PyObject* kw) {
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start(description);
    int n = h.arg<int>("n", kIndexHelp);
    int value = h.arg<int>(arg, comment);
    PIE_ARGS_DONE(h);
    return h.call([&] { return set(n, value); });
  }
}

PyObject* res_set_geo_detect_hit_circle(PyObject*, PyObject* args, PyObject* kw) {
  return row_setter("DastResource.set_geo_detect_hit_circle", "Sets the geo_detect_hit_circle for setting n.", "units",
                    "Hit circle radius in units", &set_geo_detect_hit_circle, args, kw);
}

PyObject* res_set_geo_detect_half_dist(PyObject*, PyObject* args, PyObject* kw) {
  return row_setter("DastResource.set_geo_detect_half_dist", "Sets the geo_detect_half_dist for setting n.", "units",
                    "Half distance value in units", &set_geo_detect_half_dist, args, kw);
}

PyObject* res_get_alias_generator_defaults(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.get_alias_generator_defaults", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Returns the defaults for an alias generator.");
    const char* generator = h.arg<const char*>("generator", "Name of the alias generator");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.call([&] { return DastAliasGenerator::get_defaults(generator); });
  }
}

PyObject* defaults_of(const char* name, const char* description, const char* (*get)(const char*), PyObject* args,
                      PyObject* kw) {
  PieHandle h(name, args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start(description);
    const char* method = h.arg<const char*>("method", "Name of the method");
    PIE_ARGS_DONE(h);
    return h.call([&] { return get(method); });
  }
}

PyObject* res_get_build_options_defaults(PyObject*, PyObject* args, PyObject* kw) {
  return defaults_of("DastResource.get_build_options_defaults", "Returns the defaults for the build options of a method.",
                     &get_build_options_defaults, args, kw);
}

PyObject* res_get_recall_options_defaults(PyObject*, PyObject* args, PyObject* kw) {
  return defaults_of("DastResource.get_recall_options_defaults",
                     "Returns the defaults for the recall options of a method.", &get_recall_options_defaults, args, kw);
}

PyObject* res_set_edit_detect_option_transpose(PyObject*, PyObject* args, PyObject* kw) {
  return row_setter("DastResource.set_edit_detect_option_transpose", "Sets the edit detection transpose option.",
                    "value", "Transpose flag value", &set_edit_detect_option_transpose, args, kw);
}

PyObject* res_set_edit_detect_option_phonetics(PyObject*, PyObject* args, PyObject* kw) {
  return row_setter("DastResource.set_edit_detect_option_phonetics", "Sets the phonetics option.", "value",
                    "Phonetics flag value", &set_edit_detect_option_phonetics, args, kw);
}

PyObject* res_set_edit_detect_cands(PyObject*, PyObject* args, PyObject* kw) {
  return row_setter("DastResource.set_edit_detect_cands", "Sets the number of candidates.", "value",
                    "Number of candidates", &set_edit_detect_cands, args, kw);
}

PyObject* res_set_edit_detect_dist(PyObject*, PyObject* args, PyObject* kw) {
  return row_setter("DastResource.set_edit_detect_dist", "Sets the max edit distance.", "value",
                    "Maximum edit distance", &set_edit_detect_dist, args, kw);
}

PyObject* res_set_edit_detect_min(PyObject*, PyObject* args, PyObject* kw) {
  return row_setter("DastResource.set_edit_detect_min", "Sets the min value of candidates.", "value",
                    "Minimum confidence value", &set_edit_detect_min, args, kw);
}

PyObject* res_set_edit_detect_algorithm_enum(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.set_edit_detect_algorithm_enum", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Sets the algorithm for detection using Algorithm and EvalModel enum values.");
    int n = h.arg<int>("n", kIndexHelp);
    int algo = h.arg(PieEnumTag{&Algorithm_enum, 0}, "algo", "Algorithm enum value");
    int model = h.arg(PieEnumTag{&EvalModel_enum, 0}, "model", "Evaluation model enum value");
    PIE_ARGS_DONE(h);
    return h.call([&] { return set_edit_detect_algorithm_enum(n, algo, model); });
  }
}

PyObject* res_set_edit_detect_algorithm(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("DastResource.set_edit_detect_algorithm", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Sets the algorithm for detection corresponding to the given algorithm or model.");
    int n = h.arg<int>("n", kIndexHelp);
    const char* algo = h.arg<const char*>("algo", "Algorithm name string");
    const char* model = h.opt_arg(static_cast<const char*>(nullptr), "model", "Optional model string");
    PIE_ARGS_DONE(h);
    return h.call([&] { return set_edit_detect_algorithm(n, algo, model); });
  }
}

PieMethodList resource_methods[] = {
    pie_entry("get_regex_detector", res_get_regex_detector, PIE_STATIC),
    pie_entry("get_build_options_help_strings", res_get_build_options_help_strings, PIE_STATIC),
    pie_entry("get_recall_options_help_strings", res_get_recall_options_help_strings, PIE_STATIC),
    pie_entry("get_available_modes", res_get_available_modes, PIE_STATIC),
    pie_entry("getMD5hash", res_getMD5hash, PIE_STATIC),
    pie_entry("get_prune_strategy", res_get_prune_strategy, PIE_STATIC),
    pie_entry("get_geo_detector", res_get_geo_detector, PIE_STATIC),
    pie_entry("detect_regexp", res_detect_regexp, PIE_STATIC),
    pie_entry("set_default_biggest_group", res_set_default_biggest_group, PIE_STATIC),
    pie_entry("set_field_pessimism", res_set_field_pessimism, PIE_STATIC),
    pie_entry("default_model", res_default_model, PIE_STATIC),
    pie_entry("get_var_model", res_get_var_model, PIE_STATIC),
    pie_entry("set_var_model", res_set_var_model, PIE_STATIC),
    pie_entry("set_logic_plus_weight", res_set_logic_plus_weight, PIE_STATIC),
    pie_entry("set_ref_date", res_set_ref_date, PIE_STATIC),
    pie_entry("get_length_bias", res_get_length_bias, PIE_STATIC),
    pie_entry("set_length_bias", res_set_length_bias, PIE_STATIC),
    pie_entry("get_bias_base_model", res_get_bias_base_model, PIE_STATIC),
    pie_entry("set_bias_base_model", res_set_bias_base_model, PIE_STATIC),
    pie_entry("set_geo_detect_hit_circle", res_set_geo_detect_hit_circle, PIE_STATIC),
    pie_entry("set_geo_detect_half_dist", res_set_geo_detect_half_dist, PIE_STATIC),
    pie_entry("get_alias_generator_defaults", res_get_alias_generator_defaults, PIE_STATIC),
    pie_entry("get_build_options_defaults", res_get_build_options_defaults, PIE_STATIC),
    pie_entry("get_recall_options_defaults", res_get_recall_options_defaults, PIE_STATIC),
    pie_entry("set_edit_detect_option_transpose", res_set_edit_detect_option_transpose, PIE_STATIC),
    pie_entry("set_edit_detect_option_phonetics", res_set_edit_detect_option_phonetics, PIE_STATIC),
    pie_entry("set_edit_detect_cands", res_set_edit_detect_cands, PIE_STATIC),
    pie_entry("set_edit_detect_dist", res_set_edit_detect_dist, PIE_STATIC),
    pie_entry("set_edit_detect_min", res_set_edit_detect_min, PIE_STATIC),
    pie_entry("set_edit_detect_algorithm_enum", res_set_edit_detect_algorithm_enum, PIE_STATIC),
    pie_entry("set_edit_detect_algorithm", res_set_edit_detect_algorithm, PIE_STATIC),
};

// ---------------------------------------------------------------- field_type

PyObject* fn_field_type(PyObject*, PyObject* args, PyObject* kw) {
  PieHandle h("dizav.field_type", args, kw);
  h.check_help_request();
  for (;;) {
    h.help_start("Composes a field type string from enum values.\nReturns a string like "
                 "'ADVANCED|OPTIMIZED|FULL|ORIGINAL'\nsuitable for DastBase.assign(type=...).\n"
                 "Values: FeatureSet, IntervalMode, IndexMode, StorageMode.");
    int features = h.arg(PieEnumTag{&FeatureSet_enum, 0}, "features",
                         "FeatureSet enum value (BASIC_FEATURES or ADVANCED_FEATURES)");
    int interval = h.arg(PieEnumTag{&IntervalMode_enum, 0}, "interval", "IntervalMode enum value (CHANGING or OPTIMIZED)");
    int indexing = h.arg(PieEnumTag{&IndexMode_enum, 0}, "indexing",
                         "IndexMode enum value (INDEX_NONE, FULL, or PARTIAL)");
    int storage = h.arg(PieEnumTag{&StorageMode_enum, 0}, "storage",
                        "StorageMode enum value (INDEXED, ORIGINAL, NUMERIC, or NOT_AT_ALL)");
    PIE_ARGS_DONE(h);
    return h.call([&] {
      char* buf = static_cast<char*>(h.alloc(64));
      snprintf(buf, 64, "%s|%s|%s|%s", features == 128 ? "BASIC" : "ADVANCED", interval == 0 ? "CHANGING" : "OPTIMIZED",
               indexing == 0 ? "NONE" : (indexing & 0x10) ? "PARTIAL" : "FULL",
               storage == 256 ? "ORIGINAL" : storage == 2 ? "NUMERIC" : storage == 32 ? "NOT_AT_ALL" : "INDEXED");
      return static_cast<const char*>(buf);
    });
  }
}

PieMethodList module_functions[] = {pie_entry("field_type", fn_field_type)};

const bool registered = [] {
  DastResource_component.link_methods(resource_methods,
                                      static_cast<int>(sizeof resource_methods / sizeof resource_methods[0]));
  DastParallelResource_component.link_methods(parallel_methods,
                                              static_cast<int>(sizeof parallel_methods / sizeof parallel_methods[0]));
  dizav_component.link_methods(module_functions, 1);
  ++pie_num_modules;  // DastResource
  ++pie_num_modules;  // DastParallelResource
  return true;
}();

}  // namespace

PyObject* pie_init_DastResource(PyObject* module) {
  return DastResource_component.create_type(module, "DastResource", Py_TPFLAGS_DISALLOW_INSTANTIATION);
}

PyObject* pie_init_DastParallelResource(PyObject* module) {
  return DastParallelResource_component.create_type(module, "DastParallelResource", Py_TPFLAGS_DISALLOW_INSTANTIATION);
}
