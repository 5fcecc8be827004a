#include "kernel/dime/dime_fulltext_method.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_fulltext_method";

// Build bits the options can set; a saved word with others is not ours.
constexpr int kMakeBits = DimeFulltext::STORE_TEXT | DimeFulltext::ENABLE_SUFFIX;

std::mutex& build_parser_lock() {
  static std::mutex lock;
  return lock;
}

bool is_detect_row(DastOptions::Call mode) {
  return mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9;
}

DastBaseMethod* construct_method() { return new DimeFulltextMethod; }

MagicConstructor<DastBaseMethod> fulltext_method_constructor(construct_method);
ZodOptionsParser* const kBuildRegistered =
    dast_build_options_parser("FULLTEXT", DimeFulltextMethod::get_build_parser());

}  // namespace

int DimeFulltextMethod_init() { return 1; }

DimeFulltextMethod::~DimeFulltextMethod() { clean(); }

ZodOptionsParser* DimeFulltextMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    p->add_flag_option("store_text", "Trigger storage of plain text in extra structure");
    p->add_flag_option("enable_suffix",
                       "Trigger build of extra structure to allow suffix recall of single words");
    p->add_int_option("skip", 30,
                      "Percentage of entries containing a given word to treat is as skip word");
    p->add_int_option("max_stored", -1,
                      "Maximum size of stored text in KB, will be trimmed automatically");
    p->add_int_option("add_len", 2,
                      "Limits generation of extra access keys, if additional separators present");
    p->add_int_option("exact_result", DimeFulltext::TEXT_WITHOUT_NEWLINES,
                      "Defines how the result of an exact query is returned: ");
    p->add_string_option("alias_file", nullptr, "File with Alias Definitions");
    p->add_string_option("file_loc", ".", "Directory path to location of fulltext data base");
    p->add_string_option("skip_words", nullptr,
                         "File that holds a list of words that shall be treated as skip words");
    p->add_string_option("no_skip_words", nullptr,
                         "File that holds a list of words that shall *NOT* be treated as skip "
                         "words\n even if they are detected automatically or were listed in skip "
                         "words file");
    p->add_string_option("skip_words_export", nullptr,
                         "File, Skip words are being exported to this file");
    p->add_string_option("src_transform", nullptr,
                         "Transformation for getting the full text for one ID string");
    p->add_string_option("phonetics", nullptr, "Sub-Index Transformation");
    p->add_string_option("add_sep", "", "List of additional separators");
    p->add_string_option("ignore", nullptr, "File Extensions to Ignore");
    return p;
  }();
  return parser;
}

// ---------------------------------------------------------------- configuration

int DimeFulltextMethod::init(const char* config_string, const TeraMap* map) {
  ZodOptionsParser* p = get_build_parser();
  // One parser serves every FULLTEXT method of the process.
  std::lock_guard<std::mutex> hold(build_parser_lock());
  if (p->parse(config_string, ZodReporter::use_default()) < 0)
    return dime_fail(kFile, __LINE__, "parser->parse(config_string, rep)");
  if (p->get_bool_value("store_text")) makeOpts |= DimeFulltext::STORE_TEXT;
  if (p->get_bool_value("enable_suffix")) makeOpts |= DimeFulltext::ENABLE_SUFFIX;
  const char* alias = p->get_string_value("alias_file");
  aliasFile = alias != nullptr && *alias != 0 ? memAt.attach(alias) : nullptr;
  if (fulltextStruct.init(map, p->get_string_value("file_loc"), p->get_string_value("phonetics"),
                          p->get_string_value("skip_words"), p->get_string_value("no_skip_words"),
                          p->get_string_value("skip_words_export"), p->get_string_value("ignore"),
                          p->get_int_value("skip"), p->get_int_value("exact_result"),
                          p->get_string_value("src_transform"), p->get_int_value("max_stored"),
                          p->get_string_value("add_sep"), p->get_int_value("add_len")) < 0)
    return dime_fail(kFile, __LINE__,
                     "fulltextStruct.init(map, file_loc, phonetics, skip_words, no_skip_words, "
                     "skip_words_export, ignore, skip, exact_result, src_transform, max_stored, "
                     "add_sep, add_len)");
  return 0;
}

int DimeFulltextMethod::configure_build_options(const char* config_string, TeraMap* map) {
  if (init(config_string, map) < 0) return dime_fail(kFile, __LINE__, "init(config_string, map)");
  return 0;
}

int DimeFulltextMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string, ZodReporter::use_default());
}

int DimeFulltextMethod::reconfigure(DastBaseMethod* method) {
  const auto* config_method = dynamic_cast<const DimeFulltextMethod*>(method);
  if (config_method == nullptr)
    return dime_fail(kFile, __LINE__,
                     "config_method = dynamic_cast<const DimeFulltextMethod*> (method)");
  fulltextFeatures = config_method->fulltextFeatures;
  if (recallOpts.configure(&config_method->recallOpts) < 0)
    return dime_fail(kFile, __LINE__, "recallOpts. configure(&config_method->recallOpts)");
  if (fulltextStruct.configure(&config_method->fulltextStruct) < 0)
    return dime_fail(kFile, __LINE__, "fulltextStruct.configure(&config_method->fulltextStruct)");
  return 0;
}

// ---------------------------------------------------------------- build and storage

int DimeFulltextMethod::make(TeraReader* reader, int, ZodReporter* rep, const char*) {
  int rc;
  if (aliasFile != nullptr) {
    std::unique_ptr<TeraAliasFileReader> areader;
    try {
      areader = std::make_unique<TeraAliasFileReader>(aliasFile);
    } catch (const ZodException& e) {
      e.print(rep ? rep : ZodReporter::use_default());
      return dime_fail(kFile, __LINE__, "TeraAliasFileReader(aliasFile)");
    }
    rc = fulltextStruct.make(reader, makeOpts, areader.get(), rep);
    if (rc < 0)
      return dime_fail(kFile, __LINE__, "fulltextStruct.make(treader, makeOpts, &areader, rep)",
                       rc);
  } else {
    rc = fulltextStruct.make(reader, makeOpts, nullptr, rep);
    if (rc < 0)
      return dime_fail(kFile, __LINE__, "fulltextStruct.make(treader, makeOpts, nullptr, rep)", rc);
  }
  // The identifier automaton counts one entry more than there are documents.
  return rc > 0 ? rc - 1 : 0;
}

int DimeFulltextMethod::clean() { return fulltextStruct.clean(); }

int DimeFulltextMethod::magic() const { return magic_number("FULL2"); }

const TeraMap* DimeFulltextMethod::get_map() const {
  return fulltextStruct.singleIndex.get_tera_map();
}

VInt DimeFulltextMethod::save(ZodFile* file) const {
  try {
    file->put_int(fulltextFeatures);
    if (fulltextStruct.save(file) < 0)
      return dime_fail(kFile, __LINE__, "fulltextStruct.save(file)");
    if (recallOpts.save(file) < 0) return dime_fail(kFile, __LINE__, "recallOpts.save(file)");
    file->put_int(makeOpts);
    file->put_string(aliasFile);
  } catch (const ZodException&) {
    return dime_fail(kFile, __LINE__, "file->write(...)");
  }
  return 0;
}

VInt DimeFulltextMethod::read(ZodFile* file) {
  VInt num_entry = -1;
  try {
    int features = file->get_int();
    if (file->has_failed()) return dime_fail(kFile, __LINE__, "file->get_int()");
    num_entry = fulltextStruct.read(file);
    if (num_entry < 0) {
      fulltextStruct.clean();
      return dime_fail(kFile, __LINE__, "num_entry = fulltextStruct.read( file )", (int)num_entry);
    }
    // The options are read into a copy so that a bad tail leaves them as
    // they were.
    DimeFulltextRecallOptions opts;
    if (opts.read(file) < 0) {
      fulltextStruct.clean();
      return dime_fail(kFile, __LINE__, "recallOpts.read(file)");
    }
    int make_opts = file->get_int();
    // A mapped file hands out a pointer into the mapping: keep a copy.
    ZodAttach texts;
    const char* alias = file->get_string(&texts);
    if (file->has_failed() || (make_opts & ~kMakeBits) != 0) {
      fulltextStruct.clean();
      return dime_fail(kFile, __LINE__, "makeOpts = file->get_int()");
    }
    recallOpts.configure(&opts);
    fulltextFeatures = features;
    makeOpts = make_opts;
    aliasFile = alias ? memAt.attach(alias) : nullptr;
  } catch (const ZodException&) {
    fulltextStruct.clean();
    return dime_fail(kFile, __LINE__, "file->read(...)");
  }
  return num_entry;
}

// ---------------------------------------------------------------- recall

TeraResult* DimeFulltextMethod::scan(DastOptions::Call mode, const char* query) {
  if (query == nullptr || *query == 0) return nullptr;
  const DimeFulltextRecallOptions& o = recallOpts;
  auto result = std::make_unique<TeraResult>(query, o.get_min_value(mode), o.get_num_cands(mode),
                                             o.get_max_dist(mode), nullptr);
  switch (mode) {
    case DastOptions::EXACT:
      if (fulltextStruct.recall_id_string(result.get()) < 0)
        return (TeraResult*)zod_error(kFile, __LINE__, "fulltextStruct.recall_id_string(result)",
                                      -1, 0, (void*)nullptr);
      break;
    case DastOptions::COMPLETE:
    case DastOptions::APPROX:
      if (fulltextStruct.recall(result.get(), mode, &recallOpts) < 0)
        return (TeraResult*)zod_error(kFile, __LINE__,
                                      "fulltextStruct.recall(result, mode, &recallOpts)", -1, 0,
                                      (void*)nullptr);
      break;
    case DastOptions::DETECT:
      if (fulltextStruct.scan_single(result.get(), mode, &recallOpts) < 0)
        return (TeraResult*)zod_error(kFile, __LINE__,
                                      "fulltextStruct.scan_single(result, mode, &recallOpts)", -1,
                                      0, (void*)nullptr);
      break;
    default:
      if (!is_detect_row(mode)) return nullptr;
      if (fulltextStruct.recall_single(result.get(), mode, &recallOpts) < 0)
        return (TeraResult*)zod_error(kFile, __LINE__,
                                      "fulltextStruct.recall_single(result, mode, &recallOpts)", -1,
                                      0, (void*)nullptr);
      break;
  }
  return result.release();
}

TeraScanGraph* DimeFulltextMethod::lookup(const char* query, DastOptions::Call mode, ZodReporter*) {
  TeraResult* result = scan(mode, query);
  if (result == nullptr)
    return (TeraScanGraph*)zod_error(kFile, __LINE__, "result = scan(mode, query)", -1, 0,
                                     (void*)nullptr);
  return new TeraScanGraph(result, query, -1);
}

TeraQuery* DimeFulltextMethod::eval(DastOptions::Call, const char*, ZodReporter*) {
  return nullptr;
}

// ---------------------------------------------------------------- values

char* DimeFulltextMethod::show(Large base_id, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  // The identifier automaton keeps the record ids it was built with
  // reversibly: the record's own identifier, not an entry number's.
  return fulltextStruct.idIndex.get_string((unsigned)base_id, at);
}

int DimeFulltextMethod::get_items(Large base_id, Large** method_ids, ZodAttach* at) {
  if (method_ids == nullptr || at == nullptr) return -1;
  *method_ids = nullptr;
  const Large* items = nullptr;
  int n = fulltextStruct.get_items(base_id, &items);
  if (n <= 0 || items == nullptr) return n;
  auto* copy = static_cast<Large*>(at->alloc(sizeof(Large) * (size_t)n));
  memcpy(copy, items, sizeof(Large) * (size_t)n);
  *method_ids = copy;
  return n;
}

char* DimeFulltextMethod::get_item(Large method_id, ZodAttach* at) {
  if (at == nullptr) return nullptr;
  return fulltextStruct.get_item(method_id, at);
}
