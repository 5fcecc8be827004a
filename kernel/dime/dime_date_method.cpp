// The DATE method's structure: configuration, build of the date index,
// storage, registration and the item getters.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_date.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_progress.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_btree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char* const kFile = "dime_date";

DastBaseMethod* construct_method() { return new DimeDateMethod; }
DastDetectorInterface* construct_detector() { return new DimeDateMethod; }

MagicConstructor<DastBaseMethod> date_method_constructor(construct_method);
MagicConstructor<DastDetectorInterface> date_detector_constructor(construct_detector);
ZodOptionsParser* const kBuildRegistered =
    dast_build_options_parser("DATE", DimeDateMethod::get_build_parser());

// The detector's patterns; "%s" stands for the month words.
const char* const kPatterns[4] = {
    "(?<![0-9])((?:[0-9]{2}){1,2}-[0-9]{1,2}-[0-9]{1,2})(?![0-9])",
    "(?<![0-9])([0-9]{1,2}[/.][0-9]{1,2}[/.](?:[0-9]{2}){1,2}|(?:(?:[0-9]{2}){1,2}(?![-/.])))(?![0-9])",
    "(?<![0-9])([0-9]{1,2}[^\\W\\d_]*[,.]? (?i:%s) (?:[0-9]{2}){1,2})(?![0-9])",
    "(?<![0-9])((?i:%s) [0-9]{1,2}[^\\W\\d_]*[,.]? (?:[0-9]{2}){1,2})(?![0-9])",
};

// The 33 words of the month index joined by '|'.
std::string month_alternatives() {
  std::string words;
  for (const char* p = DimeDateMethod::all_months; *p;) {
    const char* tab = strchr(p, '\t');
    const char* end = strchr(p, '\n');
    if (tab == nullptr || end == nullptr) break;
    if (!words.empty()) words += '|';
    words.append(tab + 1, end);
    p = end + 1;
  }
  return words;
}

// The pattern with every "%s" replaced by the month words.
std::string fill_pattern(const char* pattern, const std::string& words) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += words;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Whether `num` values of `size` bytes, after alignment to 8, fit the data.
bool fits(ZodFile* file, Huge num, Huge size) {
  const Huge total = file->get_size();
  const Huge pos = (file->get_pos() + 7) & ~(Huge)7;
  return pos <= total && num <= (total - pos) / size;
}

}  // namespace

int DimeDateMethod_init() { return 1; }

DimeDateMethod::DimeDateMethod() : datesAuto(nullptr, nullptr) {}

DimeDateMethod::~DimeDateMethod() {
  clean();
  delete dateTrafo;
}

DastBaseMethod* DimeDateMethod::construct() { return new DimeDateMethod; }

ZodOptionsParser* DimeDateMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    p->add_flag_option("no_string_recall", "Do not build the structures for string recall.");
    p->add_string_option("mode", "SIMPLE",
                         "Default display mode for the dates.(See documentation)");
    p->add_string_option("dates_file", "", "Type of phonetics used for extra comparison structure");
    return p;
  }();
  return parser;
}

// ---------------------------------------------------------------- configuration

int DimeDateMethod::parse_options(const char* config_string, TeraMap* map) {
  ZodOptionsParser* parser = get_build_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, ZodReporter::use_default()) < 0)
    return zod_error(kFile, __LINE__, "parser->parse(config_string, rep)", -1, 0, -1);
  // A misspelt format would build and print every date otherwise than asked.
  const int format = find_date_format(parser->get_string_value("mode"));
  if (format < 0)
    return zod_error(kFile, __LINE__,
                     "mode is one of SIMPLE, SHORT_EUR, SHORT_US, LONG_EUR, LONG_US, OFFICIAL_EUR, "
                     "OFFICIAL_US, SIMPLE_0, SHORT_EUR_0, SHORT_US_0, LONG_EUR_0, LONG_US_0, "
                     "OFFICIAL_EUR_0, OFFICIAL_US_0, SHORT_DE, LONG_DE, OFFICIAL_DE",
                     -1, 0, -1);
  dateFormat = (DateFormat)format;
  const char* dates_file = parser->get_string_value("dates_file");
  if (dates_file != nullptr && dates_file[0] != 0) {
    delete dateTrafo;
    dateTrafo = new DimeDateTransformation(map, dates_file);
  }
  if (parser->get_bool_value("no_string_recall")) dateFeatures |= NO_STRING_RECALL;
  return 0;
}

int DimeDateMethod::init() {
  try {
    TeraMapConfig config("utf-8");
    config.set_tokens("0-9A-Z ");
    config.map_upper();
    config.deaccentuate();
    config.set_map(" ", "./;'-");
    TeraMap fresh;
    config.compile_map(&fresh);
    prepareMap.copy(&fresh);
  } catch (const ZodException&) {
    return zod_error(kFile, __LINE__, "prepareMap config", -1, 0, -1);
  }
  const std::string words = month_alternatives();
  std::string filled[4];
  const char* patterns[4];
  int penalties[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    filled[i] = fill_pattern(kPatterns[i], words);
    patterns[i] = filled[i].c_str();
  }
  patternDetector.clean();
  if (patternDetector.init(4, patterns, penalties, nullptr) < 0)
    return zod_error(kFile, __LINE__, "patternDetector.init(4, patterns, penalties, 0)", -1, 0, -1);
  return 0;
}

int DimeDateMethod::configure_build_options(const char* config_string, TeraMap* map) {
  if (parse_options(config_string, map) < 0)
    return zod_error(kFile, __LINE__, "parse_options(config_string, map)", -1, 0, -1);
  if (init() < 0) return zod_error(kFile, __LINE__, "init()", -1, 0, -1);
  return 0;
}

int DimeDateMethod::configure_recall_options(const char* config_string) {
  if (recallOpts.apply(config_string, ZodReporter::use_default()) < 0)
    return zod_error(kFile, __LINE__, "recallOpts.apply(config_string)", -1, 0, -1);
  return 0;
}

int DimeDateMethod::reconfigure(DastBaseMethod* method) {
  const DimeDateMethod* config_method = dynamic_cast<const DimeDateMethod*>(method);
  if (config_method == nullptr)
    return zod_error(kFile, __LINE__,
                     "config_method = dynamic_cast<const DimeDateMethod*> (method)", -1, 0, -1);
  if (recallOpts.configure(&(config_method->recallOpts)) < 0)
    return zod_error(kFile, __LINE__, "recallOpts.configure(&(config_method->recallOpts))", -1, 0,
                     -1);
  return 0;
}

// ---------------------------------------------------------------- build

int DimeDateMethod::build_date_index(TeraReader* reader, int field_type, ZodReporter* rep) {
  ZodReporter::psect(rep, 50, "Building date index");
  VInt estimate = reader->get_estimate();
  if (estimate > 0) ZodReporter::pscale(rep, (Huge)estimate, "Building date index");
  ZodBulk bulk(1000000);
  BMap<ZodBulk::List*> dates;
  TeraLineProgress progress;
  VInt lines_read = 0;
  const char* text = nullptr;
  Large id = 0;
  VInt line = 0;
  int rc;
  while ((rc = reader->get_line(&text, &id, &line)) >= 0) {
    if (rc == 0) break;
    if (progress.due(++lines_read))
      ZodReporter::pset(rep, (Huge)(line > 0 ? line : 0), "Building date index");
    if (text == nullptr || text[0] == 0) continue;
    const int value = scan_time(text, dateFormat, &monthFinder, rep);
    if (value <= 0) continue;
    ZodBulk::List** list = dates.insert(value);
    if (bulk.inc(*list, id) == nullptr)
      return zod_error(kFile, __LINE__, "bulk.inc(list, id)", -1, 0, -1);
  }
  numEntry = dates.size();
  valueArray = numEntry > 0 ? new int[numEntry] : nullptr;
  std::vector<ZodBulk::List*> lists;
  lists.reserve((size_t)numEntry);
  dates.action([&](VInt value, ZodBulk::List** list) {
    valueArray[lists.size()] = (int)value;
    lists.push_back(*list);
    return 0L;
  });
  if (numEntry > 0) {
    infoHandle = new ZodIdMap;
    if (infoHandle->build((Large)numEntry, lists.data(), rep) < 0)
      return zod_error(kFile, __LINE__, "handle->make(numInserts, bulkLists, 0, repObj)", -1, 0,
                       -1);
    if ((field_type & FIELD_IN_INDEX) && infoHandle->build_reverse() < 0)
      return zod_error(kFile, __LINE__, "infoHandle->build_reverse()", -1, 0, -1);
  }
  ZodReporter::pstop(rep, "Building date index");
  return 0;
}

int DimeDateMethod::make(TeraReader* reader, int field_type, ZodReporter* rep,
                         const char* filename) {
  if (reader == nullptr) return zod_error(kFile, __LINE__, "reader", -1, 0, -1);
  if (clean() < 0) return zod_error(kFile, __LINE__, "clean()", -1, 0, -1);
  // A method made without configuration still gets its map and patterns.
  if (patternDetector.get_num_regex() == 0 && init() < 0)
    return zod_error(kFile, __LINE__, "init()", -1, 0, -1);

  ZodReporter::psect(rep, 10, "Building month index");
  if (build_month_finder(&monthFinder, rep) < 0)
    return zod_error(kFile, __LINE__, "build_month_finder(&monthFinder, rep)", -1, 0, -1);
  ZodReporter::pstop(rep, "Building month index");

  if (build_date_index(reader, field_type, rep) < 0)
    return zod_error(kFile, __LINE__, "build_date_index(reader, field_type, rep)", -1, 0, -1);

  if (!(dateFeatures & NO_STRING_RECALL)) {
    ZodReporter::psect(rep, 80, "Building string automaton");
    if (reader->rewind() < 0) return zod_error(kFile, __LINE__, "reader->rewind()", -1, 0, -1);
    const int options = (field_type & FIELD_IN_INDEX) ? TeraAuto::REVERSE : 0;
    if (datesAuto.make(reader, &prepareMap, 99, options, rep, nullptr, filename) < 0)
      return zod_error(kFile, __LINE__,
                       "datesAuto.make(reader, &prepareMap, 99, options, rep, 0, filename)", -1, 0,
                       -1);
    ZodReporter::pstop(rep, "Building string automaton");
  }
  if (dateTrafo != nullptr) {
    ZodReporter::psect(rep, 90, "Building string scanner");
    if (dateTrafo->make(rep) < 0)
      return zod_error(kFile, __LINE__, "dateTrafo->make(rep)", -1, 0, -1);
    ZodReporter::pstop(rep, "Building string scanner");
  }
  ZodReporter::psect(rep, 95, "Building detector");
  if (patternDetector.make(reader, field_type, rep, filename) < 0)
    return zod_error(kFile, __LINE__, "patternDetector.make(reader, field_type, rep, filename)", -1,
                     0, -1);
  ZodReporter::pstop(rep, "Building detector");
  return numEntry;
}

int DimeDateMethod::clean() {
  if (!fileMapped) delete[] valueArray;
  valueArray = nullptr;
  numEntry = 0;
  delete infoHandle;
  infoHandle = nullptr;
  monthFinder.clean();
  fileMapped = 0;
  set_extension(nullptr);
  instEnabled = false;
  if (datesAuto.clean() < 0) return zod_error(kFile, __LINE__, "datesAuto.clean()", -1, 0, -1);
  return 0;
}

int DimeDateMethod::magic() const { return magic_number("DATEM"); }

// ---------------------------------------------------------------- storage

VInt DimeDateMethod::save(ZodFile* file) const {
  VInt rc = 0;
  try {
    file->mem_open("Date Method");
    file->put_magic("DATE1");
    file->put_int(dateFeatures);
    file->put_int((int)dateFormat);
    if (prepareMap.save(file) < 0)
      return zod_error(kFile, __LINE__, "prepareMap.save(file)", -1, 0, -1);
    if (recallOpts.save(file) < 0)
      return zod_error(kFile, __LINE__, "recallOpts.save(file)", -1, 0, -1);
    file->put_int(numEntry);
    file->mem_point("Month Finder");
    if (monthFinder.save(file) < 0)
      return zod_error(kFile, __LINE__, "monthFinder.save(file)", -1, 0, -1);
    if (numEntry != 0) {
      file->mem_point("Info Handle");
      if (infoHandle == nullptr || infoHandle->save(file) < 0)
        return zod_error(kFile, __LINE__, "infoHandle->save(file)", -1, 0, -1);
      if (file->put_arr(numEntry, valueArray) < 0)
        return zod_error(kFile, __LINE__, "file->put_arr(numEntry,valueArray)", -1, 0, -1);
    }
    rc = datesAuto.save(file);
    if (rc < 0) return zod_error(kFile, __LINE__, "rc = int(datesAuto.save(file))", (int)rc, 0, -1);
    if (patternDetector.save(file) < 0)
      return zod_error(kFile, __LINE__, "patternDetector.save(file)", -1, 0, -1);
    file->put_int(dateTrafo != nullptr ? 1 : 0);
    if (dateTrafo != nullptr && dateTrafo->save(file) < 0)
      return zod_error(kFile, __LINE__, "dateTrafo->save(file)", -1, 0, -1);
    file->mem_close();
  } catch (const ZodException&) {
    return zod_error(kFile, __LINE__, "file->write(...)", -1, 0, -1);
  }
  return rc;
}

int DimeDateMethod::read_values(ZodFile* file) {
  if (!fits(file, (Huge)numEntry, sizeof(int))) return -1;
  if (file->is_mapped()) {
    int* arr = nullptr;
    if (file->get_arr(numEntry, &arr) < 0 || arr == nullptr) return -1;
    valueArray = arr;
    fileMapped = 1;
  } else {
    std::unique_ptr<int[]> arr(new int[numEntry]);
    const Huge bytes = (Huge)numEntry * (Huge)sizeof(int);
    if (file->copy(bytes, arr.get(), 8) != bytes) return -1;
    valueArray = arr.release();
  }
  // Binary search relies on distinct ascending values.
  for (int i = 1; i < numEntry; ++i)
    if (valueArray[i - 1] >= valueArray[i]) return -1;
  return 0;
}

int DimeDateMethod::read_items(ZodFile* file) {
  const int features = file->get_int();
  const int format = file->get_int();
  if (file->has_failed() || (features & ~NO_STRING_RECALL) != 0 || format < 0 ||
      format >= NUM_DATE_MODES)
    return zod_error(kFile, __LINE__, "dateFeatures, dateFormat in range", -1, 0, -1);
  dateFeatures = features;
  dateFormat = (DateFormat)format;
  if (prepareMap.read(file) < 0)
    return zod_error(kFile, __LINE__, "prepareMap.read(file)", -1, 0, -1);
  if (recallOpts.read(file) < 0)
    return zod_error(kFile, __LINE__, "recallOpts.read(file)", -1, 0, -1);
  const int num = file->get_int();
  if (file->has_failed() || num < 0 || !fits(file, (Huge)num, sizeof(int)))
    return zod_error(kFile, __LINE__, "numEntry = file->get_int()", -1, 0, -1);
  if (monthFinder.read(file) < 0)
    return zod_error(kFile, __LINE__, "monthFinder.read(file)", -1, 0, -1);
  if (num != 0) {
    infoHandle = new ZodIdMap;
    if (infoHandle->read(file) < 0 || infoHandle->numKeys != (Large)num)
      return zod_error(kFile, __LINE__, "infoHandle->read(file)", -1, 0, -1);
    numEntry = num;
    if (read_values(file) < 0) {
      numEntry = 0;
      return zod_error(kFile, __LINE__, "file->get_arr(numEntry, &valueArray)", -1, 0, -1);
    }
  }
  return 0;
}

VInt DimeDateMethod::read(ZodFile* file) {
  VInt rc = 0;
  try {
    int version = file->get_magic("DATE1");
    if (version != 0)
      return zod_error(kFile, __LINE__, "version = file->get_magic(\"DATE1\")", version, 0, -1);
    if (clean() < 0) return zod_error(kFile, __LINE__, "clean()", -1, 0, -1);
    if (read_items(file) < 0) {
      clean();
      return -1;
    }
    rc = datesAuto.read(file);
    if (rc < 0) {
      clean();
      return zod_error(kFile, __LINE__, "rc = int(datesAuto.read(file))", (int)rc, 0, -1);
    }
    if (patternDetector.read(file) < 0) {
      clean();
      return zod_error(kFile, __LINE__, "patternDetector.read(file)", -1, 0, -1);
    }
    const int has_trafo = file->get_int();
    if (file->has_failed() || (has_trafo != 0 && has_trafo != 1)) {
      clean();
      return zod_error(kFile, __LINE__, "file->get_int()", -1, 0, -1);
    }
    delete dateTrafo;
    dateTrafo = nullptr;
    if (has_trafo) {
      auto trafo = std::make_unique<DimeDateTransformation>(nullptr, nullptr);
      if (trafo->read(file) < 0) {
        clean();
        return zod_error(kFile, __LINE__, "dateTrafo->read(file)", -1, 0, -1);
      }
      dateTrafo = trafo.release();
    }
  } catch (const ZodException&) {
    clean();
    return zod_error(kFile, __LINE__, "file->read(...)", -1, 0, -1);
  }
  return rc;
}

// ---------------------------------------------------------------- entries and items

int DimeDateMethod::find_entry(int value) const {
  const int* begin = valueArray;
  const int* end = begin + numEntry;
  const int* p = std::lower_bound(begin, end, value);
  return p != end && *p == value ? (int)(p - valueArray) : -1;
}

int DimeDateMethod::lower_entry(long long value) const {
  const int* begin = valueArray;
  const int* end = begin + numEntry;
  const int* p =
      std::lower_bound(begin, end, value, [](int a, long long v) { return (long long)a < v; });
  return (int)(p - valueArray);
}

int DimeDateMethod::can_sort() const { return infoHandle != nullptr && !instEnabled ? 1 : 0; }

int DimeDateMethod::get_date(Large base_id) const {
  if (instant_on() && base_id >= instExt->get_first_base_id()) return instExt->get_date(base_id);
  if (infoHandle == nullptr || infoHandle->reverseInfo == nullptr) return -2;
  const Large entry = infoHandle->get_index(base_id);
  if (entry == ZodIdMap::NONE || entry >= (Large)numEntry) return -1;
  return valueArray[entry];
}

char* DimeDateMethod::show(Large base_id, ZodAttach* at) const {
  int value;
  if (instant_on() && base_id >= instExt->get_first_base_id()) {
    const volatile int* cell = instExt->show(base_id);
    if (cell == nullptr) return nullptr;
    value = *cell;
  } else {
    value = get_date(base_id);
    if (value < 0) return nullptr;
  }
  char buffer[PRINT_BUFFER];
  print_time(value, buffer, dateFormat);
  return at->attach(buffer);
}

char* DimeDateMethod::get_item(Large method_id, ZodAttach* at) {
  // Item ids travel as unsigned; the top bit marks a negative entry.
  if ((int)method_id < 0) return at->attach("");
  int value;
  if (method_id < (Large)numEntry) {
    value = valueArray[method_id];
  } else {
    const volatile int* cell = instant_on() ? instExt->get_item(method_id) : nullptr;
    if (cell == nullptr) return at->attach("");
    value = *cell;
  }
  char buffer[PRINT_BUFFER];
  print_time(value, buffer, dateFormat);
  return at->attach(buffer);
}

int DimeDateMethod::get_items(Large base_id, Large** method_ids, ZodAttach* at) {
  if (instant_on() && base_id >= instExt->get_first_base_id())
    return instExt->get_items(base_id, method_ids, at);
  if (infoHandle == nullptr || infoHandle->reverseInfo == nullptr) return 0;
  const Large entry = infoHandle->get_index(base_id);
  if (entry == ZodIdMap::NONE || entry >= (Large)numEntry) return 0;
  Large* ids = static_cast<Large*>(at->alloc(sizeof(Large)));
  ids[0] = entry;
  *method_ids = ids;
  return 1;
}

int DimeDateMethod::get_num_items() {
  Large n = (Large)numEntry;
  if (instant_on()) n += instExt->get_num_items();
  return (int)n;
}
