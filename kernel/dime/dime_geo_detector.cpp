#include "kernel/dime/dime_geo_detector.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_geo_detector";

// Read buffer of the locations file.
constexpr int kLineBuffer = 10000;
// Scanner build: capacity and options.
constexpr int kScanCapacity = 100;
// Place-name scan: edits allowed and the weight of the original spelling.
constexpr int kMaxEdits = 2;
constexpr int kOrigWeight = 50;

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

void mark(const char* message) { time_analysis_message(message, 0, 0, 0, 0, 0); }

DastDetectorInterface* construct_detector() { return new DimeGeoDetector(nullptr, nullptr); }

MagicConstructor<DastDetectorInterface> geo_detector_constructor(construct_detector);

GeoNormalize geo_normalize_prototype;
TeraTransform::Factory geo_normalize_record(&geo_normalize_prototype, TeraTransform::BUILTIN_PRIORITY,
                                            TeraTransform::RANK_GEO);

// The parts of `text` between `sep`s.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string_view without_plus(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  return part;
}

}  // namespace

int DimeGeoDetector_init() { return 1; }

// ---------------------------------------------------------------- GeoNormalize

char* GeoNormalize::code(const char* text, ZodAttach* at) {
  if (text == nullptr || at == nullptr) return nullptr;
  const std::string_view whole(text);
  const size_t comma = whole.find(',');
  // Without a second part there is no coordinate to give.
  if (comma == std::string_view::npos) return at->attach("");
  std::string_view second = whole.substr(comma + 1);
  second = second.substr(0, second.find(','));
  std::string out(without_plus(whole.substr(0, comma)));
  out += ',';
  out += without_plus(second);
  return at->attach(out.c_str(), (long)out.size());
}

int GeoNormalize::magic() const { return magic_number("GDNRM"); }

TeraTransform* GeoNormalize::make(const char* description, const char*) const {
  return description == nullptr ? new GeoNormalize : nullptr;
}

// ---------------------------------------------------------------- TranslationReader

int TranslationReader::get_line(const char** string, Large* info, VInt* line_num) {
  if (transInfo >= transSource->numEntry) return 0;
  memAt.release();
  const char* source = transSource->get_line(transInfo, &memAt);
  *string = memAt.attach(source != nullptr ? source : "");
  *info = transInfo;
  *line_num = (VInt)transInfo;
  ++transInfo;
  return 1;
}

int TranslationReader::rewind() {
  transInfo = 1;
  return 0;
}

VInt TranslationReader::get_estimate() { return (VInt)transTarget->numEntry; }

// ---------------------------------------------------------------- detector

DimeGeoDetector::DimeGeoDetector(const TeraMap* map, const char* locations_file)
    : regexDetector(1, &regexString, &regexpPenalty, nullptr), stringScanner(map, nullptr) {
  if (locations_file != nullptr) locationsFile = memAt.attach(locations_file);
}

DimeGeoDetector::~DimeGeoDetector() {
  drop_built();
  memAt.release();
}

int DimeGeoDetector::magic() const { return magic_number("GEODE"); }

void DimeGeoDetector::drop_built() {
  stringScanner.clean();
  translSources.clean();
  translStrings.clean();
}

int DimeGeoDetector::clean() {
  drop_built();
  // The pattern stays, uncompiled until the next make or read.
  regexDetector.init(1, &regexString, &regexpPenalty, nullptr);
  return 0;
}

int DimeGeoDetector::reconfigure(DastDetectorInterface* other) {
  const DimeGeoDetector* det = dynamic_cast<const DimeGeoDetector*>(other);
  if (det == nullptr) return fail(__LINE__, "det = dynamic_cast<const DimeGeoDetector *>(other)");
  minValue = det->minValue;
  maxDist = det->maxDist;
  numCands = det->numCands;
  return 0;
}

// ---------------------------------------------------------------- build

bool DimeGeoDetector::add_line(char* line, Large* next_entry) {
  const std::string_view text(line);
  const size_t tab = text.find('\t');
  if (tab == std::string_view::npos) return false;
  std::string_view target_list = text.substr(tab + 1);
  target_list = target_list.substr(0, target_list.find('\t'));
  const std::vector<std::string_view> sources = split(text.substr(0, tab), '|');
  const std::vector<std::string_view> targets = split(target_list, '|');
  for (std::string_view t : targets)
    if (t.find(',') == std::string_view::npos) return false;
  for (std::string_view s : sources)
    for (std::string_view t : targets) {
      const std::string source(s);
      const std::string target(t);
      translSources.update(*next_entry, source.c_str(), (VInt)source.size());
      translStrings.update(*next_entry, target.c_str(), (VInt)target.size());
      ++*next_entry;
    }
  return true;
}

int DimeGeoDetector::read_locations(ZodReporter* rep) {
  translSources.clean();
  translStrings.clean();
  translSources.update(0, "", 0);
  translStrings.update(0, "", 0);
  try {
    ZodFileInput input(locationsFile, kLineBuffer, true);
    Large next_entry = 1;
    char* line = nullptr;
    VInt line_num = 0;
    while (input.read_line(&line, &line_num) >= 0) {
      if (line == nullptr || line[0] == 0) continue;
      if (!add_line(line, &next_entry))
        ZodReporter::ev_wprintf(rep,
                                "Locations file '%s', line %ld skipped ('%s'): expected place names, a TAB "
                                "and coordinates \"x,y\", each list separated by '|'",
                                locationsFile, (long)line_num, line);
    }
  } catch (const ZodException&) {
    return fail(__LINE__, "input(locationsFile, 10000, true)");
  }
  return 0;
}

int DimeGeoDetector::make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) {
  if (rep == nullptr) rep = ZodReporter::use_default();
  ZodReporter::pscale(rep, 100, "");
  ZodReporter::psect(rep, 25, "Compiling the regular expressions");
  if (regexDetector.make(reader, field_type, rep, filename) < 0)
    return fail(__LINE__, "regexDetector.make(reader, field_type, rep, filename)");
  ZodReporter::pstop(rep, "Compiling the regular expressions");
  drop_built();
  if (locationsFile == nullptr || !ZodFile::exists(locationsFile)) return 0;
  ZodReporter::psect(rep, 100, "Building the string scanner");
  if (read_locations(rep) < 0) {
    drop_built();
    return fail(__LINE__, "read_locations(rep)");
  }
  translSources.optimize(rep);
  translStrings.optimize(rep);
  TranslationReader strings_reader(&translSources, &translStrings);
  const int num_paths = stringScanner.make(&strings_reader, nullptr, kScanCapacity, TeraAuto::BIDIRECT, rep,
                                           nullptr, nullptr);
  if (num_paths < 0)
    return fail(__LINE__,
                "num_paths = stringScanner.make(&strings_reader, nullptr, 100, auto_options, rep, nullptr, nullptr)");
  ZodReporter::pstop(rep, "Building the string scanner");
  return 0;
}

// ---------------------------------------------------------------- detection

const char* DimeGeoDetector::resolve_translation(const char* cand_rep, const char* query_rep, Large ind,
                                                 ZodAttach* at) {
  const char* target = translStrings.get_line(ind, at);
  const char* normal = stringTransform.code(target, at);
  if (normal == nullptr || normal[0] == 0) return cand_rep;
  const char* source = translSources.get_line(ind, at);
  std::string text(normal);
  text += '|';
  text += source != nullptr ? source : "";
  text += '|';
  text += query_rep != nullptr ? query_rep : "";
  return at->attach(text.c_str(), (long)text.size());
}

void DimeGeoDetector::resolve_translations(TeraScanGraph* graph) {
  for (int n = 0; n < graph->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next()) {
      TeraResult* result = e->get_result();
      if (result == nullptr) continue;
      const char* query_rep = result->get_string();
      for (TeraCandGroup* group = result->get_first_group(); group != nullptr; group = group->nextGroup)
        for (TeraCand* cand = group->candList; cand != nullptr; cand = cand->nextCand) {
          const Large* ids = nullptr;
          if (!cand->has_values() || cand->get(&ids) <= 0) continue;
          const char* text = resolve_translation(TeraCand::shown(cand->repString), query_rep, ids[0], result);
          cand->set((Large)0, text);
        }
    }
}

TeraScanGraph* DimeGeoDetector::lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (query == nullptr) return nullptr;
  ZodTimeSection section("TRANSLATION_DETECTOR");
  mark("Regex scan");
  TeraScanGraph* regex_graph = regexDetector.lookup(query, mode, rep);
  if (regex_graph == nullptr) {
    zod_error_msg(kFile, __LINE__, "regex_graph = regexDetector.lookup(query, mode, rep)", -1);
    return nullptr;
  }
  auto* string_graph = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS | TeraScanGraph::ADD_LITERAL_MATCH, query,
                                         minValue, numCands, maxDist, -1);
  mark("String scan");
  if (stringScanner.scan(string_graph, TeraEval::REDUNDANT, TeraEval::TRANSPOSE | TeraEval::NO_GLOB, kMaxEdits,
                         kOrigWeight, nullptr, nullptr) < 0) {
    regex_graph->unref();
    string_graph->unref();
    zod_error_msg(kFile, __LINE__,
                  "stringScanner.scan(&string_graph, TeraEval::REDUNDANT, TeraEval::TRANSPOSE | TeraEval::NO_GLOB, 2)",
                  -1);
    return nullptr;
  }
  resolve_translations(string_graph);
  mark("Merge graphs");
  // merge_nodes gives the string graph back.
  regex_graph->merge_nodes(string_graph);
  return regex_graph;
}

// ---------------------------------------------------------------- storage

VInt DimeGeoDetector::save(ZodFile* file) const {
  try {
    file->mem_open("Geo Detector");
    file->put_int(detectorOptions);
    file->put_int(minValue);
    file->put_int(maxDist);
    file->put_int(numCands);
    file->mem_point("String Scanner");
    file->put_string(locationsFile);
    if (stringScanner.save(file) < 0) return fail(__LINE__, "stringScanner.save(file)");
    file->mem_point("String Transforms");
    if (translSources.save(file) < 0) return fail(__LINE__, "translSources.save(file)");
    if (translStrings.save(file) < 0) return fail(__LINE__, "translStrings.save(file)");
    file->mem_point("Regex Detector");
    if (regexDetector.save(file) < 0) return fail(__LINE__, "regexDetector.save(file)");
    file->mem_close();
  } catch (const ZodException&) {
    return fail(__LINE__, "file->put_int(detectorOptions)");
  }
  return 0;
}

VInt DimeGeoDetector::read_section(ZodFile* file) {
  const int options = file->get_int();
  const int min_value = file->get_int();
  const int max_dist = file->get_int();
  const int num_cands = file->get_int();
  // No option bit is defined; the limits are those a scan graph takes.
  if (file->has_failed() || options != 0 || min_value < 0 || min_value > 255 || max_dist < 0 || max_dist > 255 ||
      num_cands < 0)
    return fail(__LINE__, "detectorOptions = file->get_int()");
  ZodAttach name_at;
  const char* name = file->get_string(&name_at);
  if (file->has_failed()) return fail(__LINE__, "locationsFile = file->get_string()");
  if (stringScanner.read(file) < 0) return fail(__LINE__, "stringScanner.read(file)");
  if (translSources.read(file) < 0) return fail(__LINE__, "translSources.read(file)");
  if (translStrings.read(file) < 0) return fail(__LINE__, "translStrings.read(file)");
  // Entry i names the place of coordinate i: the tables go in step.
  if (translSources.numEntry != translStrings.numEntry) return fail(__LINE__, "translSources.numEntry");
  if (regexDetector.read(file) < 0) return fail(__LINE__, "regexDetector.read(file)");
  detectorOptions = options;
  minValue = min_value;
  maxDist = max_dist;
  numCands = num_cands;
  locationsFile = name != nullptr ? memAt.attach(name) : nullptr;
  return 0;
}

VInt DimeGeoDetector::read(ZodFile* file) {
  if (clean() < 0) return fail(__LINE__, "clean()");
  VInt rc = -1;
  try {
    rc = read_section(file);
  } catch (const ZodException&) {
    rc = fail(__LINE__, "file->get_int()");
  }
  if (rc < 0) clean();
  return rc < 0 ? -1 : 0;
}
