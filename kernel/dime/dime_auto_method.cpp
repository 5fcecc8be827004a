#include "kernel/dime/dime_auto_method.h"

#include <climits>
#include <mutex>

#include "kernel/dast/dast_base_types.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char* const kFile = "dime_auto";

// Build bits the options can set; a saved word with others is not ours.
constexpr int kMakeBits = TeraAuto::BIDIRECT | TeraAuto::ALLOW_WILD | TeraAuto::PATH_COMPRESS;
// Scan graphs of the full-scan modes: node offsets, collections, literal
// matches; the phonetic automaton also needs the original edges.
constexpr int kGraphOptions = TeraScanGraph::CHAR_POSITIONS | TeraScanGraph::ALLOW_COLLECTIONS |
                              TeraScanGraph::ADD_LITERAL_MATCH;

std::mutex& build_parser_lock() {
  static std::mutex lock;
  return lock;
}

bool is_empty_option(const char* text) {
  return text == nullptr || text[0] == 0 || (text[0] == '{' && text[1] == '}' && text[2] == 0);
}

bool is_call_mode(int mode) { return mode >= 0 && mode < DastOptions::NUM_CALLS; }

DastBaseMethod* construct_method() { return new DimeAutoMethod; }
DastDetectorInterface* construct_detector() { return new DimeAutoMethod; }

MagicConstructor<DastBaseMethod> auto_method_constructor(construct_method);
MagicConstructor<DastDetectorInterface> auto_detector_constructor(construct_detector);
ZodOptionsParser* const kBuildRegistered =
    dast_build_options_parser("AUTO", DimeAutoMethod::get_build_parser());

}  // namespace

int DimeAutoMethod_init() { return 1; }

DimeAutoMethod::DimeAutoMethod() : autoStruct(std::make_unique<TeraAuto>(nullptr, nullptr)) {}

DimeAutoMethod::~DimeAutoMethod() { clean(); }

ZodOptionsParser* DimeAutoMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    p->add_flag_option("fast", "Compiles speed optimised version of structure");
    p->add_flag_option("allow_wild", "Automaton may contain wild card characters (*?)");
    p->add_flag_option("path_compress", "Optimize automaton using path compression");
    p->add_string_option("alias", "", "File that has aliases with weights");
    p->add_string_option("phonetics", "", "Phonetic transformation of index");
    return p;
  }();
  return parser;
}

// ---------------------------------------------------------------- configuration

int DimeAutoMethod::parse_options(const char* config_string) {
  ZodOptionsParser* parser = get_build_parser();
  std::lock_guard<std::mutex> hold(build_parser_lock());
  if (parser->parse(config_string, ZodReporter::use_default()) < 0)
    return zod_error(kFile, __LINE__, "parser->parse(config_string, rep)", -1, 0, -1);
  // Bits are only added; an empty name keeps an earlier one.
  if (parser->get_bool_value("fast")) makeOpt |= TeraAuto::BIDIRECT;
  if (parser->get_bool_value("allow_wild")) makeOpt |= TeraAuto::ALLOW_WILD;
  if (parser->get_bool_value("path_compress")) makeOpt |= TeraAuto::PATH_COMPRESS;
  const char* alias = parser->get_string_value("alias");
  if (!is_empty_option(alias)) aliasFile = memAt.attach(alias);
  const char* phonetics = parser->get_string_value("phonetics");
  if (!is_empty_option(phonetics)) phoneTrafo = memAt.attach(phonetics);
  return 0;
}

int DimeAutoMethod::init(const TeraMap* map) {
  std::unique_ptr<TeraTransform> trafo;
  if (phoneTrafo != nullptr) trafo.reset(TeraTransform::factory(phoneTrafo, nullptr));
  if (autoStruct->init(map, trafo.get()) < 0)
    return zod_error(kFile, __LINE__, "autoStruct.init(map, trafo)", -1, 0, -1);
  return 0;
}

int DimeAutoMethod::configure_build_options(const char* config_string, TeraMap* map) {
  if (parse_options(config_string) < 0)
    return zod_error(kFile, __LINE__, "parse_options(config_string)", -1, 0, -1);
  if (init(map) < 0) return zod_error(kFile, __LINE__, "init(map)", -1, 0, -1);
  return 0;
}

int DimeAutoMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string, ZodReporter::use_default());
}

int DimeAutoMethod::reconfigure(DastBaseMethod* method) {
  const DimeAutoMethod* config_method = dynamic_cast<const DimeAutoMethod*>(method);
  if (config_method == nullptr)
    return zod_error(kFile, __LINE__,
                     "config_method = dynamic_cast<const DimeAutoMethod*> (method)", -1, 0, -1);
  autoFeatures = config_method->autoFeatures;
  if (recallOpts.configure(&(config_method->recallOpts)) < 0)
    return zod_error(kFile, __LINE__, "recallOpts.configure(&(config_method->recallOpts))", -1,
                     0, -1);
  return 0;
}

int DimeAutoMethod::set_instant_enabled(bool value) {
  if (value && instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Auto method has no instant extension.\n");
    return -1;
  }
  instEnabled = value;
  return 0;
}

int DimeAutoMethod::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) {
  if (mem == nullptr) return zod_error(kFile, __LINE__, "mem", -1, 0, -1);
  const Large first_item = autoStruct->has_data() ? (Large)autoStruct->get_num_paths() : 0;
  const int options = autoStruct->has_back_auto() ? TeraAutoInstant::CREATE_INST_BACK_AUTO : 0;
  set_extension(new DimeAutoMethodExt(mem, first_item, first_base_id,
                                      (field_type & FIELD_IN_INDEX) != 0, autoStruct->get_tera_map(),
                                      options, autoStruct->get_phonetic()));
  return 0;
}

// ---------------------------------------------------------------- build and storage

int DimeAutoMethod::make(TeraReader* reader, int field_type, ZodReporter* rep,
                         const char* filename) {
  int bits = makeOpt;
  if (field_type & FIELD_IN_INDEX) bits |= TeraAuto::REVERSE;
  std::unique_ptr<TeraAliasFileReader> aliases;
  if (aliasFile != nullptr) {
    try {
      aliases = std::make_unique<TeraAliasFileReader>(aliasFile);
    } catch (const ZodException& e) {
      e.print(rep ? rep : ZodReporter::use_default());
      return zod_error(kFile, __LINE__, "TeraAliasFileReader(aliasFile)", -1, 0, -1);
    }
  }
  int rc = autoStruct->make(reader, nullptr, 99, bits, rep, aliases.get(), filename);
  if (rc < 0)
    return zod_error(kFile, __LINE__, "autoStruct.make(reader, 0, 99, options, rep, aliases, filename)",
                     rc, 0, -1);
  return rc;
}

int DimeAutoMethod::clean() {
  set_extension(nullptr);
  instEnabled = false;
  autoStruct->clean();
  return 0;
}

int DimeAutoMethod::magic() const { return magic_number("MAUTO"); }

const TeraMap* DimeAutoMethod::get_map() const { return autoStruct->get_tera_map(); }

VInt DimeAutoMethod::save(ZodFile* file) const {
  try {
    file->put_int(autoFeatures);
    file->mem_point("Main Automaton Structure");
    VInt rc = autoStruct->save(file);
    if (rc < 0) return zod_error(kFile, __LINE__, "rc = autoStruct.save(file)", (int)rc, 0, -1);
    file->put_int(makeOpt);
    file->put_string(aliasFile);
    if (recallOpts.save(file) < 0)
      return zod_error(kFile, __LINE__, "rc = recallOpts.save(file)", -1, 0, -1);
  } catch (const ZodException&) {
    return zod_error(kFile, __LINE__, "file->write(...)", -1, 0, -1);
  }
  return 0;
}

VInt DimeAutoMethod::read(ZodFile* file) {
  clean();
  aliasFile = nullptr;
  try {
    int features = file->get_int();
    if (file->has_failed()) return zod_error(kFile, __LINE__, "file->get_int()", -1, 0, -1);
    if (autoStruct->read(file) < 0) {
      autoStruct->clean();
      return zod_error(kFile, __LINE__, "autoStruct.read(file)", -1, 0, -1);
    }
    int make_opt = file->get_int();
    // A mapped file hands out a pointer into the mapping: keep a copy.
    ZodAttach texts;
    const char* alias = file->get_string(&texts);
    if (file->has_failed() || (make_opt & ~kMakeBits) != 0) {
      autoStruct->clean();
      return zod_error(kFile, __LINE__, "makeOpt = file->get_int()", -1, 0, -1);
    }
    if (recallOpts.read(file) < 0) {
      autoStruct->clean();
      return zod_error(kFile, __LINE__, "recallOpts.read(file)", -1, 0, -1);
    }
    autoFeatures = features;
    makeOpt = make_opt;
    aliasFile = alias ? memAt.attach(alias) : nullptr;
  } catch (const ZodException&) {
    autoStruct->clean();
    return zod_error(kFile, __LINE__, "file->read(...)", -1, 0, -1);
  }
  return 0;
}

bool DimeAutoMethod::is_parallelizable() const {
  const TeraTransform* trafo = autoStruct->get_phonetic();
  return trafo == nullptr || trafo->is_parallelizable();
}

Large DimeAutoMethod::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
  if (instExt == nullptr || entry_str == nullptr)
    return (Large)zod_error(kFile, __LINE__, "instExt && entry_str", -1, 0, -1);
  // A string of the static automaton keeps its path as item.
  TeraResult probe(entry_str, 255, 1, 255, nullptr);
  const int probe_options = TeraEval::NO_GLOB | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE;
  if (autoStruct->has_data() &&
      autoStruct->recall(&probe, TeraEval::EXACT, TeraEval::QUERY, probe_options, 0, 0, rep, 100) < 0)
    return (Large)zod_error(kFile, __LINE__, "autoStruct.recall(probe, EXACT, QUERY, 13, 0, 0, rep, 100)",
                            -1, 0, -1);
  // The empty value is path 0 of every automaton.
  Large item = entry_str[0] == 0 ? 0 : FM_NONE;
  probe.high_first();
  const TeraCand* first = probe.candGroups ? probe.candGroups->candList : nullptr;
  if (first != nullptr) {
    const VInt entry = first->single_entry();
    if (entry >= 0) item = (Large)entry;
  }
  if (item == FM_NONE) {
    item = instExt->append_item(entry_str);
    if (item == FM_NONE)
      return (Large)zod_error(kFile, __LINE__, "instExt->append_item(entry_str)", -1, 0, -1);
  }
  if (instExt->add_hit(base_id, item) < 0)
    return (Large)zod_error(kFile, __LINE__, "instExt->add_hit(base_id, item)", -1, 0, -1);
  return base_id;
}

// ---------------------------------------------------------------- recall

TeraResult* DimeAutoMethod::new_result(const char* query, DastOptions::Call mode) const {
  const DimeAutoRecallOptions& o = recallOpts;
  auto* result = new TeraResult(query, o.get_min_value(mode), o.get_num_cands(mode),
                                o.get_max_dist(mode), nullptr);
  // Exact lookups keep every candidate apart.
  if (mode != DastOptions::EXACT) result->use_collection();
  return result;
}

TeraResult* DimeAutoMethod::recall_result(const char* query, DastOptions::Call mode, int options,
                                          ZodReporter* rep) {
  const DimeAutoRecallOptions& o = recallOpts;
  std::unique_ptr<TeraResult> result(new_result(query, mode));
  if (mode == DastOptions::EXACT) {
    if (autoStruct->exact(result.get(), options) < 0)
      return (TeraResult*)zod_error(kFile, __LINE__, "autoStruct.exact(result, options)", -1, 0,
                                    (void*)nullptr);
    return result.release();
  }
  if (mode == DastOptions::DETECT) {
    if (autoStruct->recall_s(result.get(), o.get_eval_model(mode), options, o.maxEdit,
                             o.origWeight, o.addSeparators, o.completeMarkers) < 0)
      return (TeraResult*)zod_error(
          kFile, __LINE__,
          "autoStruct.recall_s(result,eval_model,options,max_edit,orig_weight,add_seps,comp_markers)",
          -1, 0, (void*)nullptr);
    return result.release();
  }
  if (autoStruct->recall(result.get(), o.get_eval_mode(mode), o.get_eval_model(mode), options,
                         o.maxEdit, 0, rep, o.origWeight) < 0)
    return (TeraResult*)zod_error(
        kFile, __LINE__,
        "autoStruct.recall(result, eval_mode, eval_model, options, max_edit, 0, rep, orig_weight)",
        -1, 0, (void*)nullptr);
  return result.release();
}

TeraResult* DimeAutoMethod::recall_instant(const char* query, DastOptions::Call mode, int options,
                                           ZodReporter* rep) {
  const DimeAutoRecallOptions& o = recallOpts;
  const TeraAutoInstant& inst = instExt->instAuto;
  std::unique_ptr<TeraResult> result(new_result(query, mode));
  // A failed exact or scanning recall only misses its hits.
  if (mode == DastOptions::EXACT) {
    ZodTimeSection section("AMS_INST_EXACT");
    inst.exact(result.get(), options);
  } else if (mode == DastOptions::DETECT) {
    inst.recall_s(result.get(), o.get_eval_model(mode), options, o.maxEdit, o.origWeight,
                  o.addSeparators, o.completeMarkers);
  } else if (inst.recall(result.get(), o.get_eval_mode(mode), o.get_eval_model(mode), options,
                         o.maxEdit, 0, rep, o.origWeight) < 0) {
    return (TeraResult*)zod_error(kFile, __LINE__,
                                  "instExt->instAuto.recall(inst_result, eval_mode, eval_model, "
                                  "inst_options, max_edit, 0, rep, orig_weight)",
                                  -1, 0, (void*)nullptr);
  }
  return result.release();
}

TeraScanGraph* DimeAutoMethod::detect(const char* query, DastOptions::Call mode, int options,
                                      int inst_options) {
  ZodTimeSection section("AUTO_METHOD_DETECT");
  const DimeAutoRecallOptions& o = recallOpts;
  if (mode == DastOptions::FS_COMPLETE) {
    options |= TeraAutoRecall::COMPLETE_QUERY;
    inst_options |= TeraAutoRecall::COMPLETE_QUERY;
  }
  int graph_options = kGraphOptions;
  if (autoStruct->has_phonetics()) graph_options |= TeraScanGraph::ORIGINAL_EDGES;
  auto new_graph = [&] {
    return std::unique_ptr<TeraScanGraph, void (*)(TeraScanGraph*)>(
        new TeraScanGraph(graph_options, query, o.get_min_value(mode), o.get_num_cands(mode),
                          o.get_max_dist(mode), -1),
        [](TeraScanGraph* g) { g->unref(); });
  };
  auto graph = new_graph();
  if (autoStruct->scan(graph.get(), TeraEval::REDUNDANT, options, o.maxEdit, o.origWeight,
                       o.addSeparators, o.completeMarkers) < 0)
    return (TeraScanGraph*)zod_error(
        kFile, __LINE__,
        "autoStruct.scan(graph,TeraEval::REDUNDANT,options,max_edit, orig_weight, add_seps, "
        "comp_markers)",
        -1, 0, (void*)nullptr);
  if (!instant_on()) return graph.release();
  ZodTimeSection inst_section("AUTO_METHOD_INST_DETECT");
  auto inst_graph = new_graph();
  // A failed instant scan only misses its hits.
  instExt->instAuto.scan(inst_graph.get(), TeraEval::REDUNDANT, inst_options, o.maxEdit,
                         o.origWeight, o.addSeparators, o.completeMarkers);
  // Item ids join the static path indexes: both resolve at once below.
  inst_graph->clear_resolved();
  graph->clear_resolved();
  graph->merge_edges(inst_graph.get());
  graph->resolve_ext(autoStruct->get_info_handle(), instExt->get_info_handle());
  return graph.release();
}

TeraScanGraph* DimeAutoMethod::lookup(const char* query, DastOptions::Call mode,
                                      ZodReporter* rep) {
  if (query == nullptr) return nullptr;
  if (!is_call_mode(mode))
    return (TeraScanGraph*)zod_error(kFile, __LINE__, "mode", (int)mode, 0, (void*)nullptr);
  int options = recallOpts.get_options();
  if (makeOpt & TeraAuto::ALLOW_WILD) options |= TeraAutoRecallBasic::CHECK_WILD;
  const int inst_options = options;
  const bool instant = instant_on();
  // The static hits stay unresolved until the instant ones have joined them.
  if (instant) options |= TeraEval::DONT_RESOLVE;
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE)
    return detect(query, mode, options, inst_options);
  std::unique_ptr<TeraResult> result(recall_result(query, mode, options, rep));
  if (result == nullptr) return nullptr;
  if (mode == DastOptions::EXACT) result->set_next_value(0);
  if (instant) {
    std::unique_ptr<TeraResult> inst(recall_instant(query, mode, inst_options, rep));
    if (inst == nullptr) return nullptr;
    inst->clear_resolved();
    result->add_cands_from(inst.get());
    result->resolve_ext(autoStruct->get_info_handle(), instExt->get_info_handle());
  }
  return new TeraScanGraph(result.release(), query, -1);
}

TeraQuery* DimeAutoMethod::eval(DastOptions::Call mode, const char* query, ZodReporter*) {
  if (query == nullptr) return nullptr;
  int options = 0;
  if (recallOpts.noGlob) options |= TeraEval::NO_GLOB;
  if (!recallOpts.noTranspose) options |= TeraEval::TRANSPOSE;
  TeraEval::Model model = recallOpts.get_eval_model(mode);
  const TeraMap* map = autoStruct->get_tera_map();
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE)
    return new TeraScanQuery(map, model, query, options);
  return new TeraStandardQuery(query, recallOpts.get_eval_mode(mode), model, map, options);
}

// ---------------------------------------------------------------- values

char* DimeAutoMethod::show(Large base_id, ZodAttach* at) const {
  if (instant_on() && base_id >= instExt->get_first_base_id()) {
    if (!instExt->has_reverse()) return nullptr;
    const Large item = instExt->get_item_of(base_id);
    if (item < instExt->firstItemId) return autoStruct->get_entry(item, at);
    return instExt->get_item_string(item, at);
  }
  return autoStruct->get_string(base_id, at);
}

int DimeAutoMethod::get_items(Large base_id, Large** method_ids, ZodAttach* at) {
  if (method_ids == nullptr || at == nullptr) return -1;
  *method_ids = nullptr;
  unsigned key = FM_NONE;
  if (instant_on() && base_id >= instExt->get_first_base_id()) {
    // A record's item comes from the record-to-item array: a static path is
    // its own rank, an instant item is ranked by the instant automaton.
    const Large item = instExt->get_item_of(base_id);
    if (item < instExt->firstItemId)
      key = item;
    else if (item <= (Large)INT_MAX)
      key = instExt->instAuto.get_sort_key((int)item);
  }
  if ((int)key < 0) key = autoStruct->get_sort_key(base_id);
  if ((int)key < 0) return -1;
  auto* ids = static_cast<Large*>(at->alloc(sizeof(Large)));
  ids[0] = key;
  *method_ids = ids;
  return 1;
}

int DimeAutoMethod::get_num_items() {
  Large n = autoStruct->has_data() ? (Large)autoStruct->get_num_paths() : 0;
  if (instant_on()) {
    const Large extra = instExt->get_num_items();
    if (extra != FM_NONE) n += extra;
  }
  return (int)n;
}

int DimeAutoMethod::can_sort() const { return autoStruct->can_sort() && !instEnabled; }

char* DimeAutoMethod::get_item(Large method_id, ZodAttach* at) {
  if (at == nullptr) return nullptr;
  if (method_id == 0) return at->attach("");
  const Large paths = autoStruct->has_data() ? (Large)autoStruct->get_num_paths() : 0;
  if (instant_on() && method_id >= paths) return instExt->get_item_string(method_id, at);
  return autoStruct->get_string(method_id, at);
}
