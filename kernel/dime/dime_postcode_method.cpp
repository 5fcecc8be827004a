#include "kernel/dime/dime_postcode_method.h"

#include <climits>
#include <cstring>
#include <string>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_auto_recall.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/tera_word.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_postcode_method";

// Graphs of the full-scan modes: collections and literal matches.
constexpr int kGraphOptions = TeraScanGraph::ALLOW_COLLECTIONS | TeraScanGraph::ADD_LITERAL_MATCH;
// Only the first positions of an edit sequence carry weights.
constexpr int kWeighted = DimePostCodeRecallOptions::MAX_WEIGHTS;

bool is_call_mode(int mode) { return mode >= 0 && mode < DastOptions::NUM_CALLS; }

DastBaseMethod* construct_method() { return new DimePostCodeMethod; }

MagicConstructor<DastBaseMethod> postcode_method_constructor(construct_method);

// One alias line per leading zero: the whole postcode is also found under
// the text without its first one, two, ... zeros.
int init_alias_reader(PostCodeAliasReader* aliases, TeraReader* reader) {
  const char* string = nullptr;
  Large info = 0;
  VInt line_num = 0;
  int rc;
  while ((rc = reader->get_line(&string, &info, &line_num)) != 0) {
    if (rc < 0 || string == nullptr) continue;
    for (size_t zeros = 1; string[zeros - 1] == '0' && string[zeros] != 0; ++zeros) {
      std::string line = std::string(string) + "\t0\t" + (string + zeros);
      aliases->add_line(line.c_str());
    }
  }
  aliases->rewind();
  if (reader->rewind() < 0) return dime_fail(kFile, __LINE__, "reader->rewind()");
  return 0;
}

}  // namespace

int DimePostCodeMethod_init() { return 1; }

// ---------------------------------------------------------------- alias lines

void PostCodeAliasReader::add_line(const char* line) {
  auto* item = static_cast<ReaderItem*>(memAt.alloc(sizeof(ReaderItem)));
  item->line = memAt.attach(line);
  item->next = nullptr;
  if (last == nullptr)
    start = item;
  else
    last->next = item;
  last = item;
}

VInt PostCodeAliasReader::read_line(const char** line, VInt* line_num) {
  if (act == nullptr) return -1;
  if (line_num != nullptr) *line_num = lineNum;
  *line = act->line;
  act = act->next;
  ++lineNum;
  return (VInt)std::strlen(*line);
}

int PostCodeAliasReader::rewind() {
  act = start;
  lineNum = 0;
  return 0;
}

// ---------------------------------------------------------------- query

PostCodeQuery::PostCodeQuery(const char* query, const TeraMap* map, bool completion,
                             const DimePostCodeRecallOptions* options)
    : autoMap(map),
      evalFunc(TeraEval::get_model_func(completion ? TeraEval::SHORT : TeraEval::MAXIMUM, 0)),
      doCompletion(completion),
      opt(options) {
  if (query == nullptr || map == nullptr) return;
  const bool no_glob = opt->no_glob();
  queryString = map->normalize(query, no_glob, &memAt);
  if (queryString == nullptr || queryString[0] == 0) return;
  queryWord = std::make_unique<TeraWord>(queryString, map, no_glob);
  const size_t len = std::strlen(queryString);
  if (len < (size_t)opt->get_expected_len()) {
    std::string padded = std::string("0") + queryString;
    paddedQuery = memAt.attach(padded.c_str());
    paddedWord = std::make_unique<TeraWord>(paddedQuery, map, no_glob);
  }
}

PostCodeQuery::~PostCodeQuery() = default;

int PostCodeQuery::leven_compare(const TeraWord* word, const char* ref) const {
  int flags = TeraTokenWord::EDIT_SEQ | TeraTokenWord::LONGEST;
  if (!opt->no_transpose()) flags |= TeraEval::TRANSPOSE;
  if (opt->no_glob()) flags |= TeraEval::NO_GLOB;
  if (doCompletion) flags |= TeraTokenWord::DELETE_SUFFIX;
  TeraWordResult located;
  if (word == nullptr || word->localize(ref, flags, &located) < 0) return 0;
  const char* seq = located.editSeq;
  if (seq == nullptr || seq[0] == 0) return 0;
  const int* w = opt->get_weights();
  int query_weight = 0, entry_weight = 0, matched = 0;
  int i = 0, n = 0;
  for (; n < kWeighted && seq[n] != 0; ++n) {
    switch (seq[n]) {
    case '=':
    case '<':
      query_weight += w[i];
      entry_weight += w[i];
      matched += w[i];
      ++i;
      break;
    case '>':
    case 'o':
    case 'x':
      query_weight += w[i];
      entry_weight += w[i];
      ++i;
      break;
    case '+':
      query_weight += w[i];
      break;
    default:
      ZodReporter::ev_wprintf(ZodReporter::use_default(),
                              "Postcode leven compare: Unknown edit sequence string character %c\n",
                              seq[n]);
      return 0;
    }
  }
  // A completed postcode still owes the expected positions it lacks.
  if (doCompletion && seq[n] == 0)
    for (int k = i; k < opt->get_expected_len(); ++k) entry_weight += w[k];
  return evalFunc(query_weight, matched, entry_weight);
}

int PostCodeQuery::compare(const char* ref) {
  if (ref == nullptr || ref[0] == 0 || queryString == nullptr || queryString[0] == 0) return 0;
  // The comparison keeps its texts to itself: several threads share a query.
  ZodAttach local;
  const char* r = autoMap->normalize(ref, true, &local);
  if (r == nullptr) return 0;
  const int len = autoMap->tok_len(r, true);
  int alt = 0;
  if (r[0] != 0 && len == opt->get_expected_len() && (size_t)len == std::strlen(queryString) + 1 &&
      queryString[0] != '0' && r[0] == '0' && paddedWord != nullptr)
    alt = leven_compare(paddedWord.get(), r) - opt->get_lead_zero_penalty();
  int main_value;
  if ((queryWord == nullptr || queryWord->length() <= 0) && r[0] == 0)
    main_value = 255;
  else
    main_value = leven_compare(queryWord.get(), r);
  return alt > main_value ? alt : main_value;
}

// ---------------------------------------------------------------- method

DimePostCodeMethod::DimePostCodeMethod() : autoStruct(std::make_unique<TeraAuto>(nullptr, nullptr)) {}

DimePostCodeMethod::~DimePostCodeMethod() { clean(); }

int DimePostCodeMethod::set_instant_enabled(bool value) {
  if (value && instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "PostCode method has no instant extension.\n");
    return -1;
  }
  instEnabled = value;
  return 0;
}

int DimePostCodeMethod::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large) {
  if (mem == nullptr) return dime_fail(kFile, __LINE__, "mem");
  const Large first_item = autoStruct->has_data() ? (Large)autoStruct->get_num_paths() : 0;
  const int options = autoStruct->has_back_auto() ? TeraAutoInstant::CREATE_INST_BACK_AUTO : 0;
  set_extension(
      new DimePostCodeExt(mem, first_item, first_base_id, autoStruct->get_tera_map(), options));
  return 0;
}

int DimePostCodeMethod::configure_build_options(const char* config_string, TeraMap* map) {
  if (config_string != nullptr && config_string[0] != 0) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "Unknown build option(s) '%s' for postcode method", config_string);
    return dime_fail(kFile, __LINE__, "parse_options(config_string)");
  }
  if (autoStruct->init(map, nullptr) < 0)
    return dime_fail(kFile, __LINE__, "autoStruct.init(map, nullptr)");
  return 0;
}

int DimePostCodeMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string, ZodReporter::use_default());
}

int DimePostCodeMethod::reconfigure(DastBaseMethod* method) {
  const auto* config_method = dynamic_cast<const DimePostCodeMethod*>(method);
  if (config_method == nullptr)
    return dime_fail(kFile, __LINE__,
                     "config_method = dynamic_cast<const DimePostCodeMethod*> (method)");
  if (recallOpts.configure(&(config_method->recallOpts)) < 0)
    return dime_fail(kFile, __LINE__, "recallOpts.configure(&(config_method->recallOpts))");
  postcodeFeatures = config_method->postcodeFeatures;
  return 0;
}

int DimePostCodeMethod::make(TeraReader* reader, int field_type, ZodReporter* rep,
                             const char* filename) {
  PostCodeAliasReader lines;
  if (reader == nullptr || init_alias_reader(&lines, reader) < 0)
    return dime_fail(kFile, __LINE__, "init_alias_reader(&ar, reader)");
  TeraAliasFileReader alias_reader(&lines, autoStruct->get_tera_map(), 0);
  const int type = (field_type & FIELD_IN_INDEX) ? TeraAuto::REVERSE : 0;
  int rc = autoStruct->make(reader, nullptr, 99, type, rep, &alias_reader, filename);
  if (rc < 0)
    return dime_fail(kFile, __LINE__,
                     "rc = autoStruct.make(reader, nullptr, 99, type, rep, &alias_reader, filename)",
                     rc);
  return rc;
}

int DimePostCodeMethod::clean() {
  set_extension(nullptr);
  instEnabled = false;
  autoStruct->clean();
  return 0;
}

int DimePostCodeMethod::magic() const { return magic_number("PCODE"); }

const TeraMap* DimePostCodeMethod::get_map() const { return autoStruct->get_tera_map(); }

VInt DimePostCodeMethod::save(ZodFile* file) const {
  VInt rc;
  try {
    file->put_int(postcodeFeatures);
    file->mem_point("Main Automaton Structure");
    rc = autoStruct->save(file);
    file->put_int(1);
    if (recallOpts.save(file) < 0) return dime_fail(kFile, __LINE__, "recallOpts.save(file)");
  } catch (const ZodException&) {
    return dime_fail(kFile, __LINE__, "file->write(...)");
  }
  return rc;
}

VInt DimePostCodeMethod::read(ZodFile* file) {
  clean();
  try {
    int features = file->get_int();
    if (file->has_failed()) return dime_fail(kFile, __LINE__, "file->get_int()");
    VInt rc = autoStruct->read(file);
    if (rc < 0) {
      autoStruct->clean();
      return dime_fail(kFile, __LINE__, "rc = autoStruct.read(file)", (int)rc);
    }
    if (file->get_int() != 1 || file->has_failed()) {
      autoStruct->clean();
      return -1;
    }
    if (recallOpts.read(file) < 0) {
      autoStruct->clean();
      return dime_fail(kFile, __LINE__, "recallOpts.read(file)");
    }
    postcodeFeatures = features;
  } catch (const ZodException&) {
    autoStruct->clean();
    return dime_fail(kFile, __LINE__, "file->read(...)");
  }
  return 0;
}

Large DimePostCodeMethod::add_instant_item(Large base_id, const char* entry_str, ZodReporter*) {
  if (instExt == nullptr || instExt->append_item(base_id, entry_str) < 0)
    return (Large)dime_fail(kFile, __LINE__, "instExt->append_item(base_id, entry_str)");
  return base_id;
}

// ---------------------------------------------------------------- recall

int DimePostCodeMethod::recall_options() const {
  int options = 0;
  if (!recallOpts.no_transpose()) options |= TeraEval::TRANSPOSE;
  if (recallOpts.no_glob()) options |= TeraEval::NO_GLOB;
  return options;
}

int DimePostCodeMethod::instant_resolve(TeraResult* result, TeraResult* inst_result) {
  ZodTimeSection section("POSTCODE_INST_RESOLVE");
  std::unique_ptr<TeraResult> resolved(instExt->resolve_auto_to_base(inst_result));
  return instExt->merge(result, resolved.get());
}

TeraResult* DimePostCodeMethod::exact(const char* query) {
  ZodTimeSection section("POSTCODE_EXACT");
  const DimePostCodeRecallOptions& o = recallOpts;
  const size_t len = std::strlen(query);
  if (!o.no_glob() && len > 0 && query[len - 1] == '*') {
    if (len < 3) return nullptr;
    std::string prefix(query, len - 1);
    auto result = std::make_unique<TeraResult>(prefix.c_str(), 255, o.get_num_cands(), 0, nullptr);
    if (autoStruct->interval(result.get(), 0, 1) < 0)
      return dime_fail_null(kFile, __LINE__, "autoStruct.interval(result, 0, 1)");
    // Postcodes added while served begin with the prefix as well.
    if (instant_on()) {
      TeraResult inst_result(prefix.c_str(), 255, o.get_num_cands(), 0, nullptr);
      if (instExt->instAuto.interval(&inst_result, 0, 1) < 0)
        return dime_fail_null(kFile, __LINE__, "instExt->instAuto.interval(&inst_result, 0, 1)");
      if (instant_resolve(result.get(), &inst_result) < 0)
        return dime_fail_null(kFile, __LINE__, "instant_resolve(result, &inst_result)");
    }
    return result.release();
  }
  const int options = o.no_glob() ? TeraEval::NO_GLOB : 0;
  auto result = std::make_unique<TeraResult>(query, 255, o.get_num_cands(), 255, nullptr);
  if (autoStruct->exact(result.get(), options) < 0)
    return dime_fail_null(kFile, __LINE__, "autoStruct.exact(result, no_glob ? TeraEval::NO_GLOB : 0)");
  if (instant_on()) {
    TeraResult inst_result(query, 255, o.get_num_cands(), 255, nullptr);
    if (instExt->instAuto.exact(&inst_result, options) < 0)
      return dime_fail_null(kFile, __LINE__,
                            "instExt->instAuto.exact(&inst_result, no_glob ? TeraEval::NO_GLOB : 0)");
    if (instant_resolve(result.get(), &inst_result) < 0)
      return dime_fail_null(kFile, __LINE__, "instant_resolve(result, &inst_result)");
  }
  result->set_next_value(0);
  return result.release();
}

TeraResult* DimePostCodeMethod::scan_recall(const char* query) {
  ZodTimeSection section("POSTCODE_SCAN_RECALL");
  const DimePostCodeRecallOptions& o = recallOpts;
  auto result = std::make_unique<TeraResult>(query, o.get_min_value(), o.get_num_cands(),
                                             o.get_max_dist(), nullptr);
  result->use_collection();
  if (autoStruct->recall_s(result.get(), TeraEval::MAXIMUM, recall_options(), o.get_auto_max_edit(),
                           100, nullptr, nullptr) < 0)
    return dime_fail_null(
        kFile, __LINE__,
        "autoStruct.recall_s(result, model, options, max_edit, 100, nullptr, nullptr)");
  if (instant_on()) {
    ZodTimeSection inst_section("POSTCODE_INST_DETECT");
    TeraResult inst_result(query, o.get_min_value(), o.get_num_cands(), o.get_max_dist(), nullptr);
    inst_result.use_collection();
    if (instExt->instAuto.recall_s(&inst_result, TeraEval::MAXIMUM, recall_options(),
                                   o.get_auto_max_edit(), 100, nullptr, nullptr) < 0)
      return dime_fail_null(kFile, __LINE__,
                            "instExt->instAuto.recall_s(&inst_result, model, options, max_edit, 100, "
                            "nullptr, nullptr)");
    if (instant_resolve(result.get(), &inst_result) < 0)
      return dime_fail_null(kFile, __LINE__, "instant_resolve(result, &inst_result)");
  }
  return result.release();
}

TeraResult* DimePostCodeMethod::reevaluate(TeraResult* result, DastOptions::Call mode,
                                           ZodReporter* rep) {
  std::unique_ptr<TeraQuery> query(eval(mode, result->queryString, rep));
  if (query == nullptr) return dime_fail_null(kFile, __LINE__, "pq = eval(mode, query, rep)");
  auto scored = std::make_unique<TeraResult>(result->queryString, recallOpts.get_min_value(),
                                             recallOpts.get_num_cands(),
                                             recallOpts.get_max_dist(), nullptr);
  // The candidates' strings and arrays live in the first result's memory.
  scored->merge(result);
  std::string text;
  for (TeraCandGroup* group = result->candGroups; group != nullptr; group = group->nextGroup) {
    TeraCand* next;
    for (TeraCand* cand = group->detach_cand_list(); cand != nullptr; cand = next) {
      next = cand->nextCand;
      cand->nextCand = nullptr;
      const Large* ids = nullptr;
      if (cand->get(&ids) <= 0) {
        delete cand;
        continue;
      }
      text = TeraCand::shown(cand->get_string());
      // An alias list is compared by its first spelling.
      size_t bar = text.find('|');
      if (bar != std::string::npos) text.resize(bar);
      scored->add(query->compare(text.c_str()), cand);
    }
    group->numCands = 0;
  }
  if (result->is_resolved()) scored->set_resolved();
  return scored.release();
}

TeraResult* DimePostCodeMethod::scan(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  const DimePostCodeRecallOptions& o = recallOpts;
  std::unique_ptr<TeraResult> result;
  if (mode == DastOptions::EXACT) {
    result.reset(exact(query));
    if (result == nullptr) return dime_fail_null(kFile, __LINE__, "result = exact(query)");
  } else if (mode == DastOptions::DETECT) {
    result.reset(scan_recall(query));
    if (result == nullptr) return dime_fail_null(kFile, __LINE__, "result = scan_recall(query)");
  } else {
    int algo = o.get_eval_mode();
    int model = TeraEval::MAXIMUM;
    int restrict_len = o.get_restricted_length();
    int max_edit = o.get_auto_max_edit();
    int complete = 0;
    int cands = o.get_num_cands();
    if (mode == DastOptions::COMPLETE) {
      algo = TeraEval::PREFIX;
      model = TeraEval::SHORT;
      restrict_len = 3;
      complete = 1;
      max_edit = 2;
    }
    adjust_edit_detect_options(mode, &algo, &model, nullptr, nullptr, &cands, nullptr, nullptr);
    const int options = recall_options();
    result = std::make_unique<TeraResult>(query, 128, cands, 255, nullptr);
    result->use_collection();
    if (restrict_len >= 1) {
      if (autoStruct->recall_r(result.get(), options, max_edit, restrict_len, complete, 0) < 0)
        return dime_fail_null(
            kFile, __LINE__,
            "autoStruct.recall_r(result, options, max_edit, restrict_len, complete,0)");
    } else if (autoStruct->recall(result.get(), (TeraEval::Mode)algo, (TeraEval::Model)model,
                                  options, max_edit, 0, rep, 50) < 0) {
      return dime_fail_null(kFile, __LINE__,
                            "autoStruct.recall(result, algo, model, options, max_edit, 0, rep)");
    }
    if (instant_on()) {
      const TeraAutoInstant& inst = instExt->instAuto;
      TeraResult inst_result(query, 128, cands, 255, nullptr);
      inst_result.use_collection();
      if (restrict_len >= 1) {
        if (inst.recall_r(&inst_result, options, max_edit, restrict_len, complete, 0) < 0)
          return dime_fail_null(kFile, __LINE__,
                                "instExt->instAuto.recall_r(&inst_result, options, max_edit, "
                                "restrict_len, complete,0)");
      } else if (inst.recall(&inst_result, (TeraEval::Mode)algo, (TeraEval::Model)model, options,
                             max_edit, 0, rep, 50) < 0) {
        return dime_fail_null(kFile, __LINE__,
                              "instExt->instAuto.recall(&inst_result, algo, model, options, "
                              "max_edit, 0, rep)");
      }
      if (instant_resolve(result.get(), &inst_result) < 0)
        return dime_fail_null(kFile, __LINE__, "instant_resolve(result, &inst_result)");
    }
  }
  // A prefix request keeps the whole query: its candidates are scored by it.
  if (mode == DastOptions::EXACT) result->queryString = result->attach(query);
  std::unique_ptr<TeraResult> final_res(reevaluate(result.get(), mode, rep));
  if (final_res == nullptr)
    return dime_fail_null(kFile, __LINE__, "final_res = reevaluate(result,mode,rep)");
  result.reset();
  TeraQuery* pq = eval(mode, query, rep);
  if (pq == nullptr) return dime_fail_null(kFile, __LINE__, "pq = eval(mode, query, rep)");
  final_res->add_query(pq, 1);
  return final_res.release();
}

TeraScanGraph* DimePostCodeMethod::detect(DastOptions::Call mode, const char* query) {
  ZodTimeSection section("POSTCODE_METHOD_DETECT");
  const DimePostCodeRecallOptions& o = recallOpts;
  auto auto_graph = std::make_unique<TeraScanGraph>(kGraphOptions, query, 128, o.get_num_cands(),
                                                    255, -1);
  int options = recall_options();
  if (mode == DastOptions::FS_COMPLETE) options |= TeraAutoRecall::COMPLETE_QUERY;
  if (autoStruct->scan(auto_graph.get(), TeraEval::REDUNDANT, options, o.get_auto_max_edit(), 50,
                       nullptr, nullptr) < 0)
    return (TeraScanGraph*)dime_fail_null(
        kFile, __LINE__,
        "autoStruct.scan(&auto_graph, eval_model, options, recallOpts.get_auto_max_edit())");
  if (instant_on()) {
    auto inst_graph = std::make_unique<TeraScanGraph>(kGraphOptions, query, 128,
                                                      o.get_num_cands(), 255, -1);
    if (instExt->instAuto.scan(inst_graph.get(), TeraEval::REDUNDANT, options,
                               o.get_auto_max_edit(), 50, nullptr, nullptr) < 0)
      return (TeraScanGraph*)dime_fail_null(
          kFile, __LINE__,
          "instExt->instAuto.scan(&inst_graph, eval_model, options, recallOpts.get_auto_max_edit())");
    instExt->resolve_auto_to_base(inst_graph.get());
    auto_graph->merge_edges(inst_graph.get());
  }
  auto graph = std::make_unique<TeraScanGraph>(kGraphOptions, query, o.get_min_value(),
                                               o.get_num_cands(), o.get_max_dist(), -1);
  graph->init_from_other(auto_graph.get());
  for (int from = 0; from < auto_graph->get_num_nodes(); ++from) {
    for (TeraScanGraph::Edge* edge = auto_graph->get_node(from)->get_first_edge(); edge != nullptr;
         edge = edge->get_next()) {
      if (edge->is_empty()) continue;
      TeraResult* scored = reevaluate(edge->get_result(), mode, nullptr);
      if (scored == nullptr) return nullptr;
      const int to = edge->get_target();
      TeraScanGraph::Edge* into = graph->get_edge(from, to, graph->get_default_origin_id(), 0, 0);
      if (into != nullptr) {
        into->merge_results(scored);
        // Moved candidates keep their strings in the scored result's memory.
        graph->merge(scored);
        delete scored;
        continue;
      }
      TeraScanGraph::Edge* made =
          graph->create_edge(from, to, edge->get_query(), edge->get_origin(), 0, 0);
      if (made == nullptr) {
        delete scored;
        continue;
      }
      made->replace_result(scored);
    }
  }
  graph->merge(auto_graph.get());
  return graph.release();
}

TeraScanGraph* DimePostCodeMethod::lookup(const char* query, DastOptions::Call mode,
                                          ZodReporter* rep) {
  if (query == nullptr) return nullptr;
  if (!is_call_mode(mode))
    return (TeraScanGraph*)dime_fail_null(kFile, __LINE__, "mode", (int)mode);
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
    TeraScanGraph* graph = detect(mode, query);
    if (graph == nullptr) return dime_fail_null(kFile, __LINE__, "graph = detect(mode, query)");
    return graph;
  }
  TeraResult* result = scan(mode, query, rep);
  if (result == nullptr) return dime_fail_null(kFile, __LINE__, "result = scan(mode, query, rep)");
  return new TeraScanGraph(result, query, -1);
}

TeraQuery* DimePostCodeMethod::eval(DastOptions::Call mode, const char* query, ZodReporter*) {
  if (query == nullptr) return nullptr;
  const TeraMap* map = autoStruct->get_tera_map();
  if (mode == DastOptions::EXACT)
    return new TeraStandardQuery(query, recallOpts.no_glob() ? TeraEval::EXACT : TeraEval::WILDCARD,
                                 TeraEval::MAXIMUM, map, 0);
  return new PostCodeQuery(query, map, mode == DastOptions::COMPLETE, &recallOpts);
}

// ---------------------------------------------------------------- values

char* DimePostCodeMethod::show(Large base_id, ZodAttach* at) const {
  if (instant_on() && base_id >= instExt->get_first_base_id()) {
    const Large auto_id = instExt->get_first_auto_id(base_id);
    if (auto_id == FM_NONE || auto_id > (Large)INT_MAX) return nullptr;
    return instExt->instAuto.get_string((int)auto_id, at);
  }
  return autoStruct->get_string(base_id, at);
}

int DimePostCodeMethod::get_items(Large base_id, Large** method_ids, ZodAttach* at) {
  if (method_ids == nullptr || at == nullptr) return -1;
  *method_ids = nullptr;
  unsigned key = FM_NONE;
  if (instant_on() && base_id >= instExt->get_first_base_id()) {
    const Large auto_id = instExt->get_first_auto_id(base_id);
    if (auto_id == FM_NONE || auto_id > (Large)INT_MAX) return -1;
    key = instExt->instAuto.get_sort_key((int)auto_id);
  }
  if ((int)key < 0) key = autoStruct->get_sort_key(base_id);
  if ((int)key < 0) return -1;
  auto* ids = static_cast<Large*>(at->alloc(sizeof(Large)));
  ids[0] = key;
  *method_ids = ids;
  return 1;
}

int DimePostCodeMethod::get_num_items() {
  Large n = autoStruct->has_data() ? (Large)autoStruct->get_num_paths() : 0;
  if (instant_on()) {
    const Large extra = instExt->get_num_items();
    if (extra != FM_NONE) n += extra;
  }
  return (int)n;
}

int DimePostCodeMethod::can_sort() const { return autoStruct->can_sort() && !instEnabled; }

char* DimePostCodeMethod::get_item(Large method_id, ZodAttach* at) {
  if (at == nullptr) return nullptr;
  if (method_id == 0) return at->attach("");
  const Large paths = autoStruct->has_data() ? (Large)autoStruct->get_num_paths() : 0;
  if (instant_on() && method_id >= paths) return instExt->get_item_string(method_id, at);
  return autoStruct->get_string(method_id, at);
}
