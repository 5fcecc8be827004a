#include "kernel/dime/dime_words_method.h"

#include <memory>
#include <mutex>
#include <string>

#include "kernel/dast/dast_base_types.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/tera/tera_words_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char* const kFile = "dime_words_method";

// The quality the index's build trims its word lists with.
constexpr int kBuildQuality = 190;

constexpr int kGraphOptions = TeraScanGraph::CHAR_POSITIONS | TeraScanGraph::ALLOW_COLLECTIONS |
                              TeraScanGraph::ADD_LITERAL_MATCH;

std::mutex& build_parser_lock() {
  static std::mutex lock;
  return lock;
}

bool is_empty_option(const char* text) {
  return text == nullptr || text[0] == 0 || (text[0] == '{' && text[1] == '}' && text[2] == 0);
}

bool is_detect_row(DastOptions::Call mode) {
  return mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9;
}

DastBaseMethod* construct_method() { return new DimeWordsMethod; }
DastDetectorInterface* construct_detector() { return new DimeWordsMethod; }

MagicConstructor<DastBaseMethod> words_method_constructor(construct_method);
MagicConstructor<DastDetectorInterface> words_detector_constructor(construct_detector);
ZodOptionsParser* const kBuildRegistered =
    dast_build_options_parser("WORDS", DimeWordsMethod::get_build_parser());

}  // namespace

int DimeWordsMethod_init() { return 1; }

DimeWordsMethod::~DimeWordsMethod() { clean(); }

ZodOptionsParser* DimeWordsMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    const DimeWordsMethod defaults;
    auto* p = new ZodOptionsParser();
    p->add_flag_option("unique",
                       "Build flag, set to true to avoid double occurrences of complete entries\n"
                       "Requires more memory at build time if set.\n"
                       "Note: Skipword frequency will be calculated based on number of unique "
                       "entries.");
    p->add_flag_option("unbound_recall", "Use the boundary free recall in approx mode");
    p->add_flag_option("single_hits", "Allows quick lookup for single word hits");
    p->add_flag_option("use_auto", "Use a TeraAuto instead of TeraEdit as single word index");
    p->add_flag_option("merge_entries",
                       "Create decomposition aliases during index build by merging adjacent "
                       "entry words");
    p->add_int_option("add_len", defaults.addLen,
                      "Minimum length of additional single word keys after splitting using "
                      "add_sep");
    p->add_int_option("sort", defaults.sortPercent,
                      "Percentage of sortable items to be considered (default 80)\n"
                      "for reducing memory requirement during build put it down to 60");
    p->add_int_option("skip", defaults.skipPercent,
                      "Percentage of entries containing a given word to treat is as skip word");
    p->add_int_option("filter", defaults.editFilter,
                      "Triggers generation of finer filters with specified granularity\n"
                      " in the inner edit structure");
    p->add_int_option("refine", defaults.refineEdit,
                      "Determines whether filter optimisation is used");
    p->add_char_option("sep", defaults.sepChar, "Word separator character (e.g. space)");
    p->add_string_option("add", "", "Additional word separator (e.g. hyphen)");
    p->add_string_option("phonetics", "", "Type of phonetics used for extra comparison structure");
    p->add_string_option("single_alias_file", "", "A file that keeps aliases for single words");
    p->add_string_option("skip_export_file", "",
                         "A file in that that used skipwords will be written");
    p->add_string_option("skip_file", "",
                         "File that holds a list of words that shall be treated as skip words");
    return p;
  }();
  return parser;
}

// ---------------------------------------------------------------- configuration

int DimeWordsMethod::parse_options(const char* config_string) {
  ZodOptionsParser* parser = get_build_parser();
  std::lock_guard<std::mutex> hold(build_parser_lock());
  if (parser->parse(config_string, ZodReporter::use_default()) < 0)
    return zod_error(kFile, __LINE__, "parser->parse(config_string, rep)", -1, 0, -1);
  doUnique = parser->get_bool_value("unique");
  unboundRecall = parser->get_bool_value("unbound_recall");
  useAuto = parser->get_bool_value("use_auto");
  wordsFeatures = 0;
  if (parser->get_bool_value("single_hits")) wordsFeatures |= HAS_DIRECT_HIT;
  if (parser->get_bool_value("merge_entries")) wordsFeatures |= MERGE_ENTRIES;
  addLen = parser->get_int_value("add_len");
  sortPercent = parser->get_int_value("sort");
  skipPercent = parser->get_int_value("skip");
  editFilter = parser->get_int_value("filter");
  refineEdit = parser->get_int_value("refine");
  sepChar = parser->get_char_value("sep");
  auto text = [this, parser](const char* name) -> const char* {
    const char* value = parser->get_string_value(name);
    return is_empty_option(value) ? nullptr : memAt.attach(value);
  };
  addSep = text("add");
  phoneTrafo = text("phonetics");
  singleAlias = text("single_alias_file");
  skipExport = text("skip_export_file");
  skipFile = text("skip_file");
  return 0;
}

int DimeWordsMethod::configure_build_options(const char* config_string, TeraMap* map) {
  if (parse_options(config_string) < 0)
    return zod_error(kFile, __LINE__, "parse_options(config_string)", -1, 0, -1);
  std::unique_ptr<TeraTransform> trafo;
  if (phoneTrafo != nullptr) trafo.reset(TeraTransform::factory(phoneTrafo, nullptr));
  // An empty map has no tokens, so no word would ever be found: without a
  // map of its own the field's words are compared byte by byte.
  const TeraMap* words_map = map != nullptr ? map : TeraMap::get_nospace_map();
  if (multiStruct.init(words_map, sepChar, trafo.get(), useAuto) < 0)
    return zod_error(kFile, __LINE__, "multiStruct.init(map, sepChar, trafo, useAuto)", -1, 0,
                     -1);
  return 0;
}

int DimeWordsMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string, ZodReporter::use_default());
}

int DimeWordsMethod::reconfigure(DastBaseMethod* method) {
  const DimeWordsMethod* config_method = dynamic_cast<const DimeWordsMethod*>(method);
  if (config_method == nullptr)
    return zod_error(kFile, __LINE__,
                     "config_method = dynamic_cast <const DimeWordsMethod*> (method)", -1, 0, -1);
  if (recallOpts.configure(&(config_method->recallOpts)) < 0)
    return zod_error(kFile, __LINE__, "recallOpts.configure(&(config_method->recallOpts))", -1,
                     0, -1);
  return 0;
}

// ---------------------------------------------------------------- build and storage

int DimeWordsMethod::build_bits(int field_type) const {
  int bits = TeraMulti::MAKE_INFO | TeraMulti::MULTIPLE | TeraMulti::OPTIMIZE_HITS;
  if (doUnique) bits |= TeraMulti::UNIQUIFY;
  if (field_type & FIELD_IN_INDEX) bits |= TeraMulti::REVERSE_INFO;
  if (wordsFeatures & HAS_DIRECT_HIT) bits |= TeraMulti::FAST_SINGLE;
  if (wordsFeatures & MERGE_ENTRIES) bits |= TeraMulti::MERGE_ENTRIES;
  return bits;
}

int DimeWordsMethod::build(WordsReader* reader, int field_type, ZodReporter* rep) {
  std::unique_ptr<TeraAliasFileReader> aliases;
  if (singleAlias != nullptr) {
    try {
      aliases = std::make_unique<TeraAliasFileReader>(singleAlias);
    } catch (const ZodException& e) {
      e.print(rep ? rep : ZodReporter::use_default());
      return zod_error(kFile, __LINE__, "TeraAliasFileReader(singleAlias)", -1, 0, -1);
    }
  }
  int rc = multiStruct.make_reader(reader, nullptr, sepChar, editFilter, refineEdit,
                                   build_bits(field_type), addSep, addLen, sortPercent,
                                   skipPercent, aliases.get(), skipFile, skipExport, rep,
                                   kBuildQuality);
  if (rc < 0)
    return zod_error(kFile, __LINE__, "multiStruct.make_reader(reader, ...)", rc, 0, -1);
  return rc;
}

int DimeWordsMethod::make(TeraReader* reader, int field_type, ZodReporter* rep,
                          const char* filename) {
  if (reader == nullptr || filename == nullptr || filename[0] == 0)
    return zod_error(kFile, __LINE__, "filename", -1, 0, -1);
  // The spill file sits beside the field's strings file; the words reader
  // makes it exclusively (never through a link) and removes it again.
  std::string chunk = std::string(filename) + "." + "chunk";
  ReaderWordsReader words(reader, chunk.c_str());
  return build(&words, field_type, rep);
}

int DimeWordsMethod::make(const char* filename, int field_type, ZodReporter* rep) {
  if (filename == nullptr || filename[0] == 0)
    return zod_error(kFile, __LINE__, "filename", -1, 0, -1);
  FileWordsReader words(filename);
  if (!words.is_open()) return zod_error(kFile, __LINE__, "FileWordsReader(filename)", -1, 0, -1);
  return build(&words, field_type, rep);
}

int DimeWordsMethod::clean() {
  multiStruct.set_instant_enabled(false);
  multiStruct.clean();
  return 0;
}

int DimeWordsMethod::magic() const { return magic_number("WORDS"); }

const TeraMap* DimeWordsMethod::get_map() const { return multiStruct.get_tera_map(); }

VInt DimeWordsMethod::save(ZodFile* file) const {
  VInt rc = 0;
  try {
    file->mem_point("Main Multi Word Structure");
    rc = multiStruct.save(file);
    if (rc < 0) return zod_error(kFile, __LINE__, "rc = multiStruct.save(file)", (int)rc, 0, -1);
    file->put_int(wordsFeatures);
    if (recallOpts.save(file) < 0)
      return zod_error(kFile, __LINE__, "recallOpts.save(file)", -1, 0, -1);
    file->put_bool(doUnique);
    file->put_bool(useAuto);
    file->put_bool(unboundRecall);
    file->put_char(sepChar);
    for (int v : {sortPercent, skipPercent, addLen, refineEdit, editFilter}) file->put_int(v);
    for (const char* s : {addSep, singleAlias, skipExport, skipFile, phoneTrafo})
      file->put_string(s);
  } catch (const ZodException&) {
    return zod_error(kFile, __LINE__, "file->write(...)", -1, 0, -1);
  }
  return rc;
}

VInt DimeWordsMethod::read(ZodFile* file) {
  clean();
  VInt rc = 0;
  try {
    rc = multiStruct.read(file);
    if (rc < 0) return zod_error(kFile, __LINE__, "rc = multiStruct.read(file)", (int)rc, 0, -1);
    int features = file->get_int();
    if (file->has_failed() || (features & ~(HAS_DIRECT_HIT | MERGE_ENTRIES)) != 0) {
      multiStruct.clean();
      return zod_error(kFile, __LINE__, "wordsFeatures = file->get_int()", -1, 0, -1);
    }
    if (recallOpts.read(file) < 0) {
      multiStruct.clean();
      return zod_error(kFile, __LINE__, "recallOpts.read(file)", -1, 0, -1);
    }
    bool unique = file->get_bool();
    bool use_auto = file->get_bool();
    bool unbound = file->get_bool();
    char sep = file->get_char();
    int ints[5];
    for (int& v : ints) v = file->get_int();
    // A mapped file hands out pointers into the mapping: keep copies.
    ZodAttach texts;
    const char* strings[5];
    for (const char*& s : strings) s = file->get_string(&texts);
    if (file->has_failed()) {
      multiStruct.clean();
      return zod_error(kFile, __LINE__, "file->get_string(...)", -1, 0, -1);
    }
    wordsFeatures = features;
    doUnique = unique;
    useAuto = use_auto;
    unboundRecall = unbound;
    sepChar = sep;
    sortPercent = ints[0];
    skipPercent = ints[1];
    addLen = ints[2];
    refineEdit = ints[3];
    editFilter = ints[4];
    auto keep = [this](const char* s) -> const char* { return s ? memAt.attach(s) : nullptr; };
    addSep = keep(strings[0]);
    singleAlias = keep(strings[1]);
    skipExport = keep(strings[2]);
    skipFile = keep(strings[3]);
    phoneTrafo = keep(strings[4]);
  } catch (const ZodException&) {
    multiStruct.clean();
    return zod_error(kFile, __LINE__, "file->read(...)", -1, 0, -1);
  }
  return 0;
}

int DimeWordsMethod::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large) {
  return multiStruct.instant_extend(mem, first_base_id);
}

Large DimeWordsMethod::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
  return multiStruct.add_instant_item(base_id, entry_str, rep);
}

// ---------------------------------------------------------------- recall

int DimeWordsMethod::recall_bits(DastOptions::Call mode) const {
  int options = 0;
  if (recallOpts.do_transpose(mode)) options |= TeraEval::TRANSPOSE;
  if (recallOpts.doReeval) options |= TeraMulti::REEVALUATE;
  if (recallOpts.noTeaser) options |= TeraMulti::NO_TEASER;
  if (recallOpts.splitAtUnmapped) options |= TeraEval::SPLIT_AT_UNMAPPED;
  if (recallOpts.doDecompose) options |= TeraMulti::DECOMPOSE;
  return options;
}

TeraResult* DimeWordsMethod::scan(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  if (query == nullptr) return nullptr;
  const DimeWordsRecallOptions& o = recallOpts;
  int options = recall_bits(mode);
  TeraEval::Model model = o.get_eval_model(mode);
  switch (mode) {
    case DastOptions::EXACT:
      return multiStruct.exact(query, options, rep);
    case DastOptions::COMPLETE:
      options |= TeraMulti::COMPLETE;
      model = TeraEval::SHORT;
      break;
    case DastOptions::APPROX:
      break;
    case DastOptions::DETECT:
      options &= ~TeraMulti::REEVALUATE;
      model = TeraEval::LONG;
      break;
    default:
      if (!is_detect_row(mode)) return nullptr;
      break;
  }
  auto result = std::make_unique<TeraResult>(query, o.get_min_value(mode), o.get_num_cands(mode),
                                             o.get_max_dist(mode), nullptr);
  if (is_detect_row(mode)) {
    int single = o.do_transpose(mode) ? TeraEval::TRANSPOSE : 0;
    if (multiStruct.single_recall(result.get(), single, o.get_eval_mode(mode), model,
                                  o.singleMaxEdit, o.origWeight, rep) < 0)
      return (TeraResult*)zod_error(kFile, __LINE__,
                                    "multiStruct.single_recall(result, options, eval_mode, "
                                    "eval_model, single_max_edit, orig_weight, rep)",
                                    -1, 0, (void*)nullptr);
    return result.release();
  }
  if (multiStruct.recall(result.get(), options, model, nullptr, o.singleMinQual, o.singleMaxEdit,
                         o.origWeight, o.completeMarkers) < 0)
    return (TeraResult*)zod_error(kFile, __LINE__,
                                  "multiStruct.recall(result, options, eval_model, nullptr, "
                                  "single_min_qual, single_max_edit, orig_weight, comp_markers)",
                                  -1, 0, (void*)nullptr);
  return result.release();
}

TeraScanGraph* DimeWordsMethod::detect(DastOptions::Call mode, const char* query) {
  ZodTimeSection section("WORDS_METHOD_DETECT");
  const DimeWordsRecallOptions& o = recallOpts;
  int options = TeraEval::TRANSPOSE;
  options |= TeraMulti::NO_TEASER;
  if (o.splitAtUnmapped) options |= TeraEval::SPLIT_AT_UNMAPPED;
  if (mode == DastOptions::FS_COMPLETE) options |= TeraMulti::COMPLETE;
  if (o.doDecompose) options |= TeraMulti::DECOMPOSE;
  TeraEval::Model model = mode == DastOptions::FS_COMPLETE ? TeraEval::SHORT : o.detModel;
  auto graph = std::make_unique<TeraScanGraph>(kGraphOptions, query, o.get_min_value(mode),
                                               o.get_num_cands(mode), o.get_max_dist(mode), -1);
  if (multiStruct.multi_detect(graph.get(), options, model, ZodReporter::use_default(),
                               o.singleMinQual, o.singleMaxEdit, o.origWeight,
                               o.completeMarkers) < 0) {
    graph.release()->unref();
    return (TeraScanGraph*)zod_error(
        kFile, __LINE__,
        "multiStruct.multi_detect(graph, options, det_model, ZodReporter::use_default(), "
        "single_min_qual, single_max_edit, orig_weight, comp_markers)",
        -1, 0, (void*)nullptr);
  }
  return graph.release();
}

TeraScanGraph* DimeWordsMethod::lookup(const char* query, DastOptions::Call mode,
                                       ZodReporter* rep) {
  if (query == nullptr) return nullptr;
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
    TeraScanGraph* graph = detect(mode, query);
    if (graph == nullptr)
      return (TeraScanGraph*)zod_error(kFile, __LINE__, "graph = detect(mode, query)", -1, 0,
                                       (void*)nullptr);
    return graph;
  }
  TeraResult* result = scan(mode, query, rep);
  if (result == nullptr) return nullptr;
  return new TeraScanGraph(result, query, -1);
}

TeraScanGraph* DimeWordsMethod::detect_single(const char* query, DastOptions::Call mode,
                                              ZodReporter*) {
  ZodTimeSection section("SINGLE_WORD_DETECT");
  if (!(wordsFeatures & HAS_DIRECT_HIT)) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "ERROR! Cannot detect single words without direct hit lists\n");
    return nullptr;
  }
  if (query == nullptr) return nullptr;
  const DimeWordsRecallOptions& o = recallOpts;
  int options = TeraEval::TRANSPOSE;
  options |= TeraMulti::NO_TEASER;
  if (mode == DastOptions::FS_COMPLETE) options |= TeraMulti::COMPLETE;
  if (o.doDecompose) options |= TeraMulti::DECOMPOSE;
  auto graph = std::make_unique<TeraScanGraph>(kGraphOptions | TeraScanGraph::ARTIFICIAL_CANDS,
                                               query, o.get_min_value(mode),
                                               o.get_num_cands(mode), o.get_max_dist(mode), -1);
  if (multiStruct.single_detect(graph.get(), options, o.singleMaxEdit, o.origWeight,
                                o.completeMarkers, ZodReporter::use_default()) < 0) {
    graph.release()->unref();
    return nullptr;
  }
  return graph.release();
}

TeraQuery* DimeWordsMethod::eval(DastOptions::Call mode, const char* query, ZodReporter*) {
  if (query == nullptr) return nullptr;
  const DimeWordsRecallOptions& o = recallOpts;
  TeraEval::Model model = o.get_eval_model(mode);
  const TeraMap* map = multiStruct.get_tera_map();
  const int options = TeraEval::TRANSPOSE;
  TeraQuery* tq = nullptr;
  switch (mode) {
    case DastOptions::EXACT:
      tq = multiStruct.eval(query, map, sepChar, options | TeraMulti::EXACT, model);
      if (tq == nullptr)
        return (TeraQuery*)zod_error(
            kFile, __LINE__,
            "tq = multiStruct.eval(query, map, sepChar, options | TeraMulti::EXACT, eval_model)",
            -1, 0, (void*)nullptr);
      return tq;
    case DastOptions::COMPLETE:
      tq = multiStruct.eval(query, map, sepChar, options | TeraMulti::COMPLETE, TeraEval::SHORT);
      break;
    case DastOptions::APPROX:
      tq = multiStruct.eval(query, map, sepChar, options, model);
      break;
    case DastOptions::DETECT:
      tq = multiStruct.eval(query, map, sepChar, options, TeraEval::LONG);
      break;
    default: {
      if (!is_detect_row(mode)) return nullptr;
      int single = o.do_transpose(mode) ? TeraEval::TRANSPOSE : 0;
      tq = multiStruct.seval(query, single, o.get_eval_mode(mode), model);
      if (tq == nullptr)
        return (TeraQuery*)zod_error(
            kFile, __LINE__, "tq = multiStruct.seval(query, options, eval_mode, eval_model)", -1,
            0, (void*)nullptr);
      return tq;
    }
  }
  if (tq == nullptr)
    return (TeraQuery*)zod_error(kFile, __LINE__,
                                 "tq = multiStruct.eval(query, map, sepChar, options, eval_model)",
                                 -1, 0, (void*)nullptr);
  return tq;
}

// ---------------------------------------------------------------- values

char* DimeWordsMethod::show(Large base_id, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  const char* text = multiStruct.show(base_id, at);
  return text ? const_cast<char*>(text) : nullptr;
}

TeraAmortizedQuery* DimeWordsMethod::create_amortized_query(DastOptions::Call,
                                                             TeraScanGraph* graph) const {
  if (graph == nullptr || graph->get_num_nodes() < 2 || multiStruct.get_tera_map() == nullptr)
    return nullptr;
  return new WordsAmortizedQuery(graph, &multiStruct, recallOpts.get_det_model());
}

// ---------------------------------------------------------------- amortised quality

WordsAmortizedQuery::WordsAmortizedQuery(const TeraScanGraph* graph, const TeraMulti* multi,
                                         TeraEval::Model model)
    : evalFunc(TeraEval::fine_model_func(TeraEval::get_model_func(model, 0))),
      multiStruct(multi),
      numWords(graph->get_num_nodes() - 1) {
  wordWeights = (int*)memAt.calloc(sizeof(int) * numWords);
  TeraScan scan(multi->get_tera_map(), graph->get_orig_query(), false);
  Token token = scan.get_next_token(0);
  for (int i = 0; i < numWords; ++i) {
    int end = graph->get_node(i + 1)->get_char_position();
    int count = 0;
    while (token != 0 && scan.get_current_off() <= end) {
      ++count;
      token = scan.get_next_token(0);
    }
    wordWeights[i] = count;
  }
}

int WordsAmortizedQuery::get_quality(const int* hit_quals, unsigned base_id, int weight) const {
  if (hit_quals == nullptr) return 0;
  return dime_words_amortized_quality(evalFunc, wordWeights, hit_quals, numWords,
                                      multiStruct->get_token_length(base_id), weight);
}

int dime_words_amortized_quality(TeraEval::Eval* fine_func, const int* word_weights,
                                 const int* hit_quals, int num_words, int entry_tokens,
                                 int weight) {
  if (fine_func == nullptr || weight <= 0 || entry_tokens < 0) return 0;
  int query_weight = 0;
  int match_weight = 0;
  for (int i = 0; i < num_words; ++i) {
    if (hit_quals[i] <= 0) continue;
    query_weight += word_weights[i] * 255;
    match_weight += hit_quals[i] * word_weights[i] / weight;
  }
  int quality = fine_func(query_weight, match_weight, entry_tokens * 255);
  // The index's qualities stop at 254 for anything short of an exact hit.
  return quality >= 256 ? 254 : quality;
}
