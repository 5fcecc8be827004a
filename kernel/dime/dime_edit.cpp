#include "kernel/dime/dime_edit.h"

#include <cstring>
#include <memory>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_edit";

int fail(int line, const char* statement, int code = -1) {
  return dime_fail(kFile, line, statement, code);
}

std::nullptr_t fail_null(int line, const char* statement, int code = -1) {
  return dime_fail_null(kFile, line, statement, code);
}

// Hands on the entries of another reader, leaving out values longer than
// DimeEditMethod::MAX_VALUE_LEN bytes with a warning each: the dictionary's
// memory grows with the longest entry of every length, by some kilobytes
// per byte.
class ValueLengthReader : public TeraReader {
public:
  ValueLengthReader(TeraReader* inner, ZodReporter* rep) : inner_(inner), rep_(rep) {}

  int get_line(const char** string, Large* info, VInt* line_num) override {
    for (;;) {
      int rc = inner_->get_line(string, info, line_num);
      if (rc <= 0 || *string == nullptr ||
          strnlen(*string, DimeEditMethod::MAX_VALUE_LEN + 1) <= DimeEditMethod::MAX_VALUE_LEN)
        return rc;
      ZodReporter::ev_wprintf(rep_,
                              "EDIT value of line %ld refused: it is longer than %d bytes, the "
                              "limit of an EDIT value.\n",
                              (long)*line_num, (int)DimeEditMethod::MAX_VALUE_LEN);
    }
  }
  int rewind() override { return inner_->rewind(); }
  VInt get_estimate() override { return inner_->get_estimate(); }

private:
  TeraReader* inner_;
  ZodReporter* rep_;
};

// A string option's value, or empty for none ("{}" is how the parser shows
// an empty default).
std::string string_option(const ZodOptionsParser* parser, const char* name) {
  const char* value = parser->get_string_value(name);
  if (value == nullptr || *value == 0 || strcmp(value, "{}") == 0) return std::string();
  return value;
}

}  // namespace

ZodOptionsParser* DimeEditMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    DimeEditMethod defaults;
    ZodOptionsParser* p = new ZodOptionsParser();
    p->add_flag_option("allow_glob", "Allow character alternatives in data, only if filter=0");
    p->add_flag_option("compact", "Don't align entries with equal length, only if filter=0");
    p->add_flag_option("secondary", "Do not build an index and use the edit purely secondary");
    p->add_int_option("filter", defaults.filterLog, "Set logarithm of filter size, 0 is no filter");
    p->add_int_option("refine", defaults.filterRefine,
                      "Controls the filter optimization effort to improve recall times.");
    p->add_string_option("alias", nullptr, "File that has global aliases with weights");
    p->add_string_option("phonetics", nullptr,
                         "Type of phonetics used for extra comparison structure");
    return p;
  }();
  return parser;
}

// ---------------------------------------------------------------- options

int DimeEditMethod::parse_options(const char* config_string) {
  ZodOptionsParser* parser = get_build_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, ZodReporter::use_default()) < 0)
    return fail(__LINE__, "parser->parse(config_string, rep)");
  if (parser->get_bool_value("allow_glob")) makeOpts |= TeraEdit::ALLOW_ALT;
  if (parser->get_bool_value("compact")) makeOpts |= TeraEdit::COMPACT;
  if (!parser->get_bool_value("secondary")) editFeatures |= IS_PRIMARY;
  filterLog = parser->get_int_value("filter");
  filterRefine = parser->get_int_value("refine");
  aliasFile = string_option(parser, "alias");
  phoneTrafo = string_option(parser, "phonetics");
  return 0;
}

int DimeEditMethod::init(const TeraMap* map) {
  TeraTransform* trafo = nullptr;
  if (!phoneTrafo.empty()) {
    trafo = TeraTransform::factory(phoneTrafo.c_str(), nullptr);
    if (trafo == nullptr)
      ZodReporter::ev_wprintf(ZodReporter::use_default(), "Unknown phonetics '%s': none used.\n",
                              phoneTrafo.c_str());
  }
  // A transformation of an earlier configuration must not outlive it.
  if (trafo == nullptr) editStruct.clean_phone();
  int rc = editStruct.init(map, trafo);
  delete trafo;
  if (rc < 0) return fail(__LINE__, "editStruct.init(map, trafo)", rc);
  return 0;
}

int DimeEditMethod::configure_build_options(const char* config_string, TeraMap* map) {
  if (parse_options(config_string) < 0) return fail(__LINE__, "parse_options(config_string)");
  if (init(map) < 0) return fail(__LINE__, "init(map)");
  return 0;
}

int DimeEditMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string);
}

int DimeEditMethod::reconfigure(DastBaseMethod* method) {
  const DimeEditMethod* config_method = dynamic_cast<const DimeEditMethod*>(method);
  if (config_method == nullptr)
    return fail(__LINE__, "config_method = dynamic_cast<const DimeEditMethod*> (method)");
  if (recallOpts.configure(&(config_method->recallOpts)) < 0)
    return fail(__LINE__, "recallOpts.configure(&(config_method->recallOpts))");
  return 0;
}

// ---------------------------------------------------------------- build

int DimeEditMethod::make(TeraReader* input, int field_type, ZodReporter* rep, const char*) {
  int bits = makeOpts | ((field_type & FIELD_IN_INDEX) ? TeraEdit::REVERSE : 0);
  ValueLengthReader limited(input, rep);
  TeraReader* reader = &limited;
  if (aliasFile.empty())
    return editStruct.make(reader, nullptr, filterLog, filterRefine, bits, 0, rep, nullptr);
  std::unique_ptr<TeraAliasFileReader> aliases;
  try {
    aliases = std::make_unique<TeraAliasFileReader>(aliasFile.c_str());
  } catch (const ZodException& e) {
    e.print(rep ? rep : ZodReporter::use_default());
    return fail(__LINE__, "new TeraAliasFileReader(aliasFile)");
  }
  return editStruct.make(reader, nullptr, filterLog, filterRefine, bits, 0, rep, aliases.get());
}

int DimeEditMethod::magic() const {
  static const int code = magic_number("MEDIT");
  return code;
}

bool DimeEditMethod::is_parallelizable() const {
  const TeraTransform* trafo = editStruct.get_phonetics();
  return trafo == nullptr || trafo->is_parallelizable();
}

// ---------------------------------------------------------------- file

VInt DimeEditMethod::save(ZodFile* file) const {
  file->mem_point("Main Structure");
  VInt rc = editStruct.save(file);
  if (rc < 0) return fail(__LINE__, "rc = editStruct.save(file)", (int)rc);
  file->put_int(editFeatures);
  file->put_int(makeOpts);
  file->put_int(filterLog);
  file->put_int(filterRefine);
  file->put_string(aliasFile.empty() ? nullptr : aliasFile.c_str());
  if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
  return 0;
}

VInt DimeEditMethod::read(ZodFile* file) {
  VInt rc = editStruct.read(file);
  if (rc < 0) return fail(__LINE__, "rc = editStruct.read(file)", (int)rc);
  editFeatures = file->get_int();
  makeOpts = file->get_int();
  filterLog = file->get_int();
  filterRefine = file->get_int();
  ZodAttach at;
  const char* alias = file->get_string(&at);
  if (file->has_failed()) {
    editStruct.clean();
    return fail(__LINE__, "file->get_string(&at)");
  }
  aliasFile = alias ? alias : "";
  // The dictionary brought its transformation along; the description is build-time only.
  phoneTrafo.clear();
  if (recallOpts.read(file) < 0) {
    editStruct.clean();
    return fail(__LINE__, "recallOpts.read(file)");
  }
  return 0;
}

// ---------------------------------------------------------------- recall

TeraResult* DimeEditMethod::scan(DastOptions::Call mode, const char* query, ZodReporter* rep) const {
  if (editStruct.get_num_entries() == 0 || mode == DastOptions::EMPTY || query == nullptr)
    return nullptr;
  // Call modes come from texts: one outside the table recalls nothing.
  if (mode < 0 || mode >= DastOptions::NUM_CALLS) return nullptr;
  int options = (recallOpts.noGlob ? TeraEval::NO_GLOB : 0) |
                (recallOpts.get_no_transpose(mode) ? 0 : TeraEval::TRANSPOSE) |
                (instant_on() ? TeraEval::DONT_RESOLVE : 0);
  TeraEval::Mode eval_type = recallOpts.get_eval_algorithm(mode);
  TeraEval::Model eval_model = recallOpts.get_eval_model(mode);
  int orig_weight = recallOpts.get_orig_weight();
  TeraResult* result = new TeraResult(query, recallOpts.get_min_value(mode),
                                      recallOpts.get_num_cands(mode), recallOpts.get_max_dist(mode),
                                      nullptr);
  result->stateFlags |= TeraResult::USE_COLLECTION;
  int rc = editStruct.recall(result, eval_type, eval_model, 0, 0, options, orig_weight, rep);
  if (rc < 0) {
    delete result;
    return fail_null(
        __LINE__, "editStruct.recall(result, eval_type, eval_model, 0, 0, options, orig_weight, rep)",
        rc);
  }
  if (!instant_on()) return result;
  rc = join_instant_hits(result, eval_type, eval_model, options, orig_weight, rep);
  if (rc < 0) {
    delete result;
    return fail_null(
        __LINE__, "instExt->recall(&inst_result, eval_type, eval_model, options, orig_weight, rep)",
        rc);
  }
  return result;
}

TeraScanGraph* DimeEditMethod::detect(DastOptions::Call mode, const char* query,
                                      ZodReporter* rep) const {
  ZodTimeSection section("EDIT_METHOD_DETECT");
  if (query == nullptr) return nullptr;
  int graph_options = TeraScanGraph::CHAR_POSITIONS | TeraScanGraph::ALLOW_COLLECTIONS |
                      TeraScanGraph::ADD_LITERAL_MATCH |
                      (editStruct.get_phonetics() ? TeraScanGraph::ORIGINAL_EDGES : 0);
  TeraScanGraph* graph = new TeraScanGraph(graph_options, query, recallOpts.get_min_value(mode),
                                           recallOpts.get_num_cands(mode),
                                           recallOpts.get_max_dist(mode), -1);
  // The graph outlives the caller's query text: it keeps its own copy.
  graph->origQuery = graph->attach(query);
  int options = (recallOpts.noGlob ? TeraEval::NO_GLOB : 0) |
                (recallOpts.get_no_transpose(mode) ? 0 : TeraEval::TRANSPOSE);
  TeraSplitResult split(query, options, editStruct.get_tera_map(), nullptr, nullptr);
  if (split.numNodes <= 1) return graph;
  graph->init(&split, TeraScanGraph::NO_ORIGIN, 0);
  const int scan_options = options | (instant_on() ? TeraEval::DONT_RESOLVE : 0);
  const int orig_weight = recallOpts.get_orig_weight();
  int rc = editStruct.scan(graph, TeraEval::REDUNDANT, scan_options, &split, orig_weight, rep);
  if (rc < 0) {
    graph->unref();
    return fail_null(
        __LINE__, "editStruct.scan(graph, TeraEval::REDUNDANT, options, &split, orig_weight)", rc);
  }
  if (!instant_on()) return graph;
  ZodTimeSection inst_section("EDIT_METHOD_INST_DETECT");
  rc = join_instant_edges(graph, &split, scan_options, orig_weight);
  if (rc < 0) {
    graph->unref();
    return fail_null(
        __LINE__, "instExt->scan(&inst_graph, TeraEval::REDUNDANT, options, &split, orig_weight)",
        rc);
  }
  return graph;
}

TeraScanGraph* DimeEditMethod::lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
    TeraScanGraph* graph = detect(mode, query, rep);
    if (graph == nullptr) return fail_null(__LINE__, "graph = detect(mode, query)");
    return graph;
  }
  TeraResult* result = scan(mode, query, rep);
  if (result == nullptr) return fail_null(__LINE__, "result = scan(mode, query, rep)");
  return new TeraScanGraph(result, query, -1);
}

TeraQuery* DimeEditMethod::eval(DastOptions::Call mode, const char* query, ZodReporter*) {
  if (query == nullptr) return nullptr;
  TeraEval::Mode algorithm = recallOpts.get_eval_algorithm(mode);
  TeraEval::Model model = recallOpts.get_eval_model(mode);
  int weight = recallOpts.get_orig_weight();
  int options = 0;
  if (!recallOpts.allowWildcards) {
    options = (recallOpts.noGlob ? TeraEval::NO_GLOB : 0) |
              (recallOpts.get_no_transpose(mode) ? 0 : TeraEval::TRANSPOSE);
  } else if (recallOpts.noGlob) {
    options = TeraEval::NO_GLOB;
  } else if (strchr(query, '*') != nullptr) {
    TeraQuery* wild = editStruct.get_query(query, TeraEval::WILDCARD, TeraEval::QUERY, 0, weight);
    if (wild != nullptr) return wild;
  }
  return editStruct.get_query(query, algorithm, model, options, weight);
}

// ---------------------------------------------------------------- registration

namespace {

MagicConstructor<DastBaseMethod> method_registration(&DimeEditMethod::construct);
MagicConstructor<DastDetectorInterface> detector_registration(&DimeEditMethod::construct_detector);
[[maybe_unused]] const bool build_parser_registered =
    dast_build_options_parser("EDIT", DimeEditMethod::get_build_parser()) != nullptr;

}  // namespace

int DimeEditMethod_init() { return 1; }
