#include "kernel/dime/dime_double.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_method_common.h"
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

const char kFile[] = "dime_double";

int fail(int line, const char* statement, int code = -1) { return zod_error(kFile, line, statement, code, 0, -1); }

DastBaseMethod* construct_method() { return new DimeDoubleMethod; }

MagicConstructor<DastBaseMethod> double_method_constructor(construct_method);
ZodOptionsParser* const kBuildRegistered = dast_build_options_parser("DOUBLE", DimeDoubleMethod::get_build_parser());

// A build value: the trimmed text as a double. Anything after the number,
// no number at all or NaN warn and read as 0; an empty text reads as 0.
double read_build_value(const char* text, ZodReporter* rep) {
  const char* start = text;
  while (isspace((unsigned char)*start)) ++start;
  if (*start == 0) return 0.0;
  char* end = nullptr;
  double value = strtod(start, &end);
  while (isspace((unsigned char)*end)) ++end;
  if (end == start || *end != 0 || std::isnan(value)) {
    ZodReporter::ev_wprintf(rep, "'%s' not double, using key %lf \n", text, 0.0);
    return 0.0;
  }
  return value;
}

}  // namespace

int DimeDoubleMethod_init() { return 1; }

DimeDoubleMethod::~DimeDoubleMethod() { clean(); }

ZodOptionsParser* DimeDoubleMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    p->add_flag_option("secondary", "Use as a secondary method; primary index will be disabled");
    p->add_double_option("smallest", 0.0, "The smallest value in the index");
    return p;
  }();
  return parser;
}

// ---------------------------------------------------------------- configuration

int DimeDoubleMethod::parse_options(const char* config_string) {
  ZodOptionsParser* parser = get_build_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, ZodReporter::use_default()) < 0)
    return fail(__LINE__, "parser->parse(config_string, rep)");
  const double smallest = parser->get_double_value("smallest");
  // Every build value must lie above it: NaN would refuse them all silently.
  if (std::isnan(smallest)) return fail(__LINE__, "smallest is a number");
  if (parser->get_bool_value("secondary"))
    doubleFeatures &= ~IS_PRIMARY;
  else
    doubleFeatures |= IS_PRIMARY;
  logLow = smallest;
  return 0;
}

int DimeDoubleMethod::configure_build_options(const char* config_string, TeraMap*) {
  if (parse_options(config_string) < 0) return fail(__LINE__, "parse_options(config_string)");
  if ((doubleFeatures & IS_PRIMARY) && infoHandle == nullptr) infoHandle = new ZodIdMap();
  return 0;
}

int DimeDoubleMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string, ZodReporter::use_default());
}

int DimeDoubleMethod::reconfigure(DastBaseMethod* method) {
  const DimeDoubleMethod* config_method = dynamic_cast<const DimeDoubleMethod*>(method);
  if (config_method == nullptr)
    return fail(__LINE__, "config_method = dynamic_cast<const DimeDoubleMethod*> (method)");
  doubleFeatures = config_method->doubleFeatures;
  if (recallOpts.configure(&(config_method->recallOpts)) < 0)
    return fail(__LINE__, "recallOpts.configure(&(config_method->recallOpts))");
  return 0;
}

int DimeDoubleMethod::set_instant_enabled(bool value) {
  if (value && instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Double method has no instant extension.\n");
    return -1;
  }
  instEnabled = value;
  return 0;
}

int DimeDoubleMethod::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) {
  if (mem == nullptr) return fail(__LINE__, "mem");
  const bool primary = (field_type & FIELD_INDEXED) != 0;
  set_extension(new DimeDoubleMethodExt(mem, primary ? (Large)numKeys : 0, primary ? first_base_id : 0,
                                        primary && (field_type & FIELD_IN_INDEX) != 0));
  return 0;
}

// ---------------------------------------------------------------- build

int DimeDoubleMethod::make(TeraReader* reader, int field_type, ZodReporter* rep, const char*) {
  if (!(doubleFeatures & IS_PRIMARY)) return -2;
  if (reader == nullptr) return fail(__LINE__, "reader");
  if (rep == nullptr) rep = ZodReporter::use_default();
  ZodReporter::pscale(rep, 100, "");
  ZodReporter::psect(rep, 50, "Reading File");
  ZodReporter::pscale(rep, (Huge)-1000000, "");
  std::function<int(double, double)> order = [](double a, double b) { return a > b ? 1 : (a < b ? -1 : 0); };
  BTree<double, ZodBulk::List*> tree(&order, -std::numeric_limits<double>::infinity());
  ZodBulk pool(100000);
  const char* text = nullptr;
  Large id = 0;
  VInt line = 0;
  for (int rc; (rc = reader->get_line(&text, &id, &line)) != 0;) {
    if (rc < 0) continue;  // a failed entry is passed over
    const double value = read_build_value(text != nullptr ? text : "", rep);
    if (!(value > logLow)) {
      ZodReporter::ev_wprintf(rep, "Key %lf is smaller than or equal the minimal value %lf", value, logLow);
      return fail(__LINE__, "key > logLow");
    }
    ZodBulk::List** slot = tree.insert(value);
    pool.inc(*slot, id);
    if (ZodReporter::ppset(rep, (Huge)line, "") < 0) return fail(__LINE__, "rep->ppset(line)");
  }
  ZodReporter::pstop(rep, "");
  std::vector<double> keys;
  std::vector<ZodBulk::List*> lists;
  tree.action([&](double key, ZodBulk::List** list) {
    // The tree's minimum entry holds no ids.
    if (*list != nullptr) {
      keys.push_back(key);
      lists.push_back(*list);
    }
    return 1L;
  });
  if (keys.size() > (size_t)std::numeric_limits<int>::max() / 2) return fail(__LINE__, "numKeys in range");
  const int num_keys = (int)keys.size();
  ZodReporter::pset(rep, 70, "Filled Blocks");
  ZodReporter::psect(rep, 80, "Make Info");
  auto map = std::make_unique<ZodIdMap>();
  if (num_keys > 0 && map->build((Large)num_keys, lists.data(), rep) < 0)
    return fail(__LINE__, "infoHandle->build(numKeys, lists, rep)");
  ZodReporter::pstop(rep, "Made Info");
  if (field_type & FIELD_IN_INDEX) {
    // A record under two values has no single value to show.
    if (num_keys > 0 && map->build_reverse() < 0) return fail(__LINE__, "infoHandle->build_reverse()");
    ZodReporter::pset(rep, 80, "Reversed Info");
  }
  auto* array = new double[num_keys > 0 ? (size_t)num_keys : 1];
  std::copy(keys.begin(), keys.end(), array);
  if (!isMapped) delete[] keyArray;
  keyArray = array;
  isMapped = 0;
  numKeys = num_keys;
  delete infoHandle;
  infoHandle = map.release();
  ZodReporter::pset(rep, 100, "Finished");
  return numKeys;
}

int DimeDoubleMethod::clean() {
  if (!isMapped) delete[] keyArray;
  keyArray = nullptr;
  isMapped = 0;
  numKeys = 0;
  if (infoHandle != nullptr) {
    infoHandle->clean();
    delete infoHandle;
    infoHandle = nullptr;
  }
  set_extension(nullptr);
  instEnabled = false;
  return 0;
}

int DimeDoubleMethod::magic() const { return magic_number("DOUBL"); }

// ---------------------------------------------------------------- storage

VInt DimeDoubleMethod::save(ZodFile* file) const {
  try {
    file->mem_open("Double Method");
    file->put_int(doubleFeatures);
    if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
    file->put_double(logLow);
    file->put_int(numKeys);
    file->mem_point("Key Array");
    if (numKeys > 0) file->put_arr((VInt)numKeys, keyArray);
    file->mem_point("Hit Lists");
    if (doubleFeatures & IS_PRIMARY) {
      // A method configured but never built saves an empty map.
      ZodIdMap empty;
      const ZodIdMap* map = infoHandle != nullptr ? infoHandle : &empty;
      if (map->save(file) < 0) return fail(__LINE__, "infoHandle->save(file)");
    }
    file->mem_close();
  } catch (const ZodException&) {
    return fail(__LINE__, "file->write(...)");
  }
  return 0;
}

int DimeDoubleMethod::read_keys(ZodFile* file, int num_keys) {
  // The array starts at the next multiple of 8 and must fit what is left.
  const Huge bytes = (Huge)num_keys * (Huge)sizeof(double);
  const Huge pos = (file->get_pos() + 7) & ~(Huge)7;
  const Huge size = file->get_size();
  if (pos > size || size - pos < bytes) return -1;
  const double* keys = nullptr;
  double* copy = nullptr;
  if (file->is_mapped()) {
    keys = reinterpret_cast<const double*>(file->read((VInt)bytes, 8));
  } else {
    copy = new double[(size_t)num_keys];
    if (file->copy(bytes, copy, 8) != bytes) {
      delete[] copy;
      return -1;
    }
    keys = copy;
  }
  // A search needs ascending numbers: anything else is no array we wrote.
  for (int k = 0; keys != nullptr && k < num_keys; ++k)
    if (!(k == 0 ? !std::isnan(keys[0]) : keys[k - 1] < keys[k])) keys = nullptr;
  if (keys == nullptr) {
    delete[] copy;
    return -1;
  }
  keyArray = keys;
  isMapped = copy == nullptr;
  numKeys = num_keys;
  return 0;
}

VInt DimeDoubleMethod::read(ZodFile* file) {
  clean();
  try {
    const int features = file->get_int();
    if (file->has_failed() || (features & ~IS_PRIMARY) != 0) return fail(__LINE__, "doubleFeatures = file->get_int()");
    if (recallOpts.read(file) < 0) return fail(__LINE__, "recallOpts.read(file)");
    const double low = file->get_double();
    const int num_keys = file->get_int();
    if (file->has_failed() || num_keys < 0 || std::isnan(low)) return fail(__LINE__, "numKeys = file->get_int()");
    if (num_keys > 0 && read_keys(file, num_keys) < 0) return fail(__LINE__, "file->get_arr(numKeys, &keyArray)");
    if (features & IS_PRIMARY) {
      infoHandle = new ZodIdMap();
      if (infoHandle->read(file) < 0) {
        clean();
        return fail(__LINE__, "infoHandle->read(file)");
      }
    }
    doubleFeatures = features;
    logLow = low;
  } catch (const ZodException&) {
    clean();
    return fail(__LINE__, "file->read(...)");
  }
  return 0;
}

// ---------------------------------------------------------------- values

Large DimeDoubleMethod::add_instant_item(Large base_id, const char* entry_str, ZodReporter*) {
  if (instExt == nullptr || entry_str == nullptr) return (Large)fail(__LINE__, "instExt && entry_str");
  double value = strtod(entry_str, nullptr);
  if (std::isnan(value)) value = 0.0;
  const Large item = instExt->append_item(value);
  if (item == FM_NONE) return (Large)fail(__LINE__, "instExt->append_item(value)");
  if (instExt->add_hit(base_id, item) < 0) return (Large)fail(__LINE__, "instExt->add_hit(base_id, item)");
  return base_id;
}

char* DimeDoubleMethod::show(Large base_id, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  if (instant_on() && base_id >= instExt->firstBaseId) return instExt->show(base_id, *this, at);
  if (infoHandle == nullptr) return nullptr;
  const Large key = infoHandle->get_index(base_id);
  if (key == ZodIdMap::NONE || key >= (Large)numKeys) return nullptr;
  return print(keyArray[key], at);
}

int DimeDoubleMethod::get_items(Large base_id, Large** method_ids, ZodAttach* at) {
  if (method_ids == nullptr || at == nullptr) return -1;
  *method_ids = nullptr;
  if (instant_on() && base_id >= instExt->firstBaseId) return instExt->get_items(base_id, method_ids, at);
  if (infoHandle == nullptr) return 0;
  const Large key = infoHandle->get_index(base_id);
  if (key == ZodIdMap::NONE || key >= (Large)numKeys) return 0;
  auto* ids = static_cast<Large*>(at->alloc(sizeof(Large)));
  ids[0] = key;
  *method_ids = ids;
  return 1;
}

int DimeDoubleMethod::get_num_items() {
  Large n = (Large)numKeys;
  if (instant_on()) n += instExt->get_num_items();
  return (int)n;
}

int DimeDoubleMethod::can_sort() const { return infoHandle != nullptr && !instEnabled; }

char* DimeDoubleMethod::get_item(Large method_id, ZodAttach* at) {
  if (at == nullptr) return nullptr;
  if ((int)method_id < 0) return at->attach("");
  if (method_id < (Large)numKeys) return print(keyArray[method_id], at);
  double value = 0.0;
  if (instant_on() && instExt->get_value(method_id, &value)) return print(value, at);
  return nullptr;
}
