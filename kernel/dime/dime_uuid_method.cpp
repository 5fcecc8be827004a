#include "kernel/dime/dime_uuid_method.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_progress.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_search.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_uuid_method";
constexpr int kKnownFlags =
    DimeUuidMethod::SORTED | DimeUuidMethod::SKIP_INVALID | DimeUuidMethod::HAS_DENSE;

int fail(int line, const char* statement, int code = -1) {
  return dime_fail(kFile, line, statement, code);
}

std::nullptr_t fail_null(int line, const char* statement, int code = -1) {
  return dime_fail_null(kFile, line, statement, code);
}

// A refused option string names the options there are.
void report_choices(const ZodOptionsParser* parser, const char* kind) {
  ZodAttach at;
  const char** lines = nullptr;
  const int n = parser->get_help_strings(&lines, &at);
  std::string text;
  for (int i = 0; i < n; ++i) text += std::string("\n  ") + lines[i];
  ZodReporter::ev_wprintf(ZodReporter::use_default(), "UUID %s options are:%s", kind, text.c_str());
}

int compare_positions(Large a, Large b, const Uuid* values) { return values[a].compare(values[b]); }

// Mixes both halves: time-based and hand-made identifiers are far from
// random in either half alone.
uint64_t slot_hash(const Uuid& value) {
  uint64_t x = value.valueArray[0] ^ (value.valueArray[1] * 0x9E3779B97F4A7C15ULL);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return x;
}

// The first slot of a hash among `size` slots (the high bits, scaled).
size_t slot_start(uint64_t h, size_t size) { return (size_t)(((unsigned __int128)h * size) >> 64); }

}  // namespace

// ---------------------------------------------------------------- recall options

ZodOptionsParser* DimeUuidRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    p->add_flag_option("capital", "Flag to display UUIDs with capital letters");
    p->add_flag_option("no_sep", "Flag to display UUIDs without separators");
    return p;
  }();
  return parser;
}

int DimeUuidRecallOptions::apply(const char* config_string) {
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, ZodReporter::use_default()) < 0) {
    report_choices(parser, "recall");
    return fail(__LINE__, "parser->parse(string, rep)");
  }
  capitalLetters = parser->get_bool_value("capital");
  noSeparators = parser->get_bool_value("no_sep");
  return 0;
}

int DimeUuidRecallOptions::configure(const DimeUuidRecallOptions* other) {
  if (other == nullptr) return -1;
  *this = *other;
  return 0;
}

int DimeUuidRecallOptions::save(ZodFile* file) const {
  file->put_magic("UUROP");
  file->put_bool(capitalLetters);
  file->put_bool(noSeparators);
  return 0;
}

int DimeUuidRecallOptions::read(ZodFile* file) {
  if (file->get_magic("UUROP") != 0) return fail(__LINE__, "version = file->get_magic(\"UUROP\")");
  const bool capital = file->get_bool();
  const bool no_sep = file->get_bool();
  if (file->has_failed()) return fail(__LINE__, "file->get_bool()");
  capitalLetters = capital;
  noSeparators = no_sep;
  return 0;
}

// ---------------------------------------------------------------- query

int UuidQuery::compare(const char* ref) { return repObj.equal(ref) ? 255 : 0; }

// ---------------------------------------------------------------- configuration

DimeUuidMethod::~DimeUuidMethod() { clean(); }

ZodOptionsParser* DimeUuidMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    p->add_flag_option("sorted", "Build a sorted array for fast search");
    p->add_flag_option("skip_invalid", "Skip invalid UUID entries during build");
    return p;
  }();
  return parser;
}

int DimeUuidMethod::parse_options(const char* config_string) {
  ZodOptionsParser* parser = get_build_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, ZodReporter::use_default()) < 0) {
    report_choices(parser, "build");
    return fail(__LINE__, "parser->parse(config_string, rep)");
  }
  if (parser->get_bool_value("sorted")) optionFlags |= SORTED;
  if (parser->get_bool_value("skip_invalid")) optionFlags |= SKIP_INVALID;
  return 0;
}

int DimeUuidMethod::configure_build_options(const char* config_string, TeraMap*) {
  return parse_options(config_string);
}

int DimeUuidMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string);
}

int DimeUuidMethod::reconfigure(DastBaseMethod* method) {
  const DimeUuidMethod* config_method = dynamic_cast<const DimeUuidMethod*>(method);
  if (config_method == nullptr)
    return fail(__LINE__, "config_method = dynamic_cast<const DimeUuidMethod*>(other)");
  if (recallOpts.configure(&config_method->recallOpts) < 0)
    return fail(__LINE__, "recallOpts.configure(&config_method->recallOpts)");
  uuidFeatures = config_method->uuidFeatures;
  optionFlags = config_method->optionFlags;
  return 0;
}

int DimeUuidMethod::set_instant_enabled(bool value) {
  if (value && instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Uuid method has no instant extension.\n");
    return -1;
  }
  instEnabled = value;
  return 0;
}

int DimeUuidMethod::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large) {
  if (mem == nullptr) return fail(__LINE__, "mem");
  set_extension(new DimeUuidMethodExt(mem, first_base_id, uuidNil));
  return 0;
}

// ---------------------------------------------------------------- build

void DimeUuidMethod::release_values() {
  if (!isMapped) zod_delete(valueArray);
  if (!sortMapped) zod_delete(sortArray);
  valueArray = nullptr;
  sortArray = nullptr;
  isMapped = 0;
  sortMapped = false;
  numEntries = 0;
  valueSlots.clear();
  valueSlots.shrink_to_fit();
  denseArray.clean();
}

int DimeUuidMethod::clean() {
  release_values();
  set_extension(nullptr);
  instEnabled = false;
  return 0;
}

int DimeUuidMethod::make(TeraReader* reader, int, ZodReporter* rep, const char*) {
  if (reader == nullptr) return fail(__LINE__, "reader");
  if (rep == nullptr) rep = ZodReporter::use_default();
  release_values();
  const char* text = nullptr;
  Large entry = 0;
  VInt line = 0;
  int rc;
  ZodReporter::pscale(rep, 100, "Making UUID Index");
  ZodReporter::psect(rep, 20, "Counting values");
  ZodReporter::pscale(rep, (Huge)reader->get_estimate(), "Counting values");
  {
    TeraLineProgress progress;
    while ((rc = reader->get_line(&text, &entry, &line)) == 1) {
      if (progress.due(line)) ZodReporter::pset(rep, (Huge)line, "Counting values");
      if (text == nullptr || text[0] == 0) continue;
      if (denseArray.in_order_count(entry) < 0) {
        release_values();
        return fail(__LINE__, "denseArray.in_order_count(info)");
      }
    }
  }
  ZodReporter::pstop(rep, "Counting values");
  if (rc < 0) {
    release_values();
    return fail(__LINE__, "reader->get_line(&string, &info, &line_num)", rc);
  }
  const VInt positions = denseArray.prepare();
  // Positions are answered as ints.
  if (positions < 0 || positions > (VInt)INT32_MAX) {
    release_values();
    return fail(__LINE__, "numEntries = denseArray.prepare()");
  }
  numEntries = (Large)positions;
  if (numEntries > 0) {
    valueArray = static_cast<Uuid*>(zod_alloc((size_t)numEntries * sizeof(Uuid)));
    for (Large i = 0; i < numEntries; ++i) valueArray[i] = uuidNil;
  }
  if (reader->rewind() < 0) {
    release_values();
    return fail(__LINE__, "reader->rewind()");
  }
  ZodReporter::psect(rep, 80, "Filling value array");
  ZodReporter::pscale(rep, (Huge)reader->get_estimate(), "Filling value array");
  {
    TeraLineProgress progress;
    while ((rc = reader->get_line(&text, &entry, &line)) == 1) {
      if (progress.due(line)) ZodReporter::pset(rep, (Huge)line, "Filling value array");
      if (text == nullptr || text[0] == 0) continue;
      const VInt pos = denseArray.in_order_insert(entry);
      if (pos < 0 || pos >= (VInt)numEntries) {
        release_values();
        return fail(__LINE__, "pos = denseArray.in_order_insert(info)");
      }
      Uuid value;
      if (value.init(text) < 0) {
        if (optionFlags & SKIP_INVALID) continue;
        release_values();
        return fail(__LINE__, "uuid.init(string)");
      }
      valueArray[pos] = value;
    }
  }
  ZodReporter::pstop(rep, "Filling value array");
  if (rc < 0) {
    release_values();
    return fail(__LINE__, "reader->get_line(&string, &info, &line_num)", rc);
  }
  denseArray.finish();
  if ((optionFlags & SORTED) && numEntries > 0) {
    ZodReporter::psect(rep, 100, "Creating sorted array");
    sortArray = static_cast<Large*>(zod_alloc((size_t)numEntries * sizeof(Large)));
    for (Large i = 0; i < numEntries; ++i) sortArray[i] = i;
    qsortta<Large, Uuid>(sortArray, numEntries, compare_positions, valueArray);
    make_slots();
    ZodReporter::pstop(rep, "Creating sorted array");
  }
  ZodReporter::pset(rep, 100, "Making UUID Index");
  return (int)numEntries;
}

// ---------------------------------------------------------------- storage

int DimeUuidMethod::magic() const {
  static const int code = magic_number("MUUID");
  return code;
}

VInt DimeUuidMethod::save(ZodFile* file) const {
  // The flags promise the sorted array exactly when it follows.
  const bool sorted = sortArray != nullptr && numEntries > 0;
  const int flags = sorted ? optionFlags | SORTED : optionFlags & ~SORTED;
  try {
    file->put_int(uuidFeatures);
    if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
    file->mem_info("Number of entries: %d", (int)numEntries);
    file->put_int(numEntries);
    file->put_int(flags);
    file->mem_point("Dense array");
    if (denseArray.save(file) < 0) return fail(__LINE__, "denseArray.save(file)");
    if (numEntries > 0) {
      file->mem_point("Value array");
      if (file->put_arr((VInt)numEntries, valueArray) < 0)
        return fail(__LINE__, "file->put_arr(numEntries, valueArray)");
    }
    if (sorted) {
      file->mem_point("Sorted array");
      if (file->put_arr((VInt)numEntries, sortArray) < 0)
        return fail(__LINE__, "file->put_arr(numEntries, sortArray)");
    }
  } catch (const ZodException&) {
    return fail(__LINE__, "file->write(...)");
  }
  return 0;
}

VInt DimeUuidMethod::read(ZodFile* file) {
  clean();
  try {
    const int features = file->get_int();
    if (file->has_failed()) return fail(__LINE__, "file->get_int()");
    DimeUuidRecallOptions options;
    if (options.read(file) < 0) return fail(__LINE__, "recallOpts.read(file)");
    const Large num_entries = file->get_large();
    const int flags = file->get_int();
    if (file->has_failed() || (flags & ~kKnownFlags) != 0 || num_entries > (Large)INT32_MAX)
      return fail(__LINE__, "optionFlags = file->get_int()");
    if (denseArray.read(file) < 0) return fail(__LINE__, "denseArray.read(file)");
    if (num_entries > 0) {
      int in_place = 0;
      valueArray = static_cast<Uuid*>(
          zod_take_array(file, (VUint)num_entries * sizeof(Uuid), alignof(Uuid), &in_place));
      isMapped = in_place;
      if (valueArray == nullptr) {
        release_values();
        return fail(__LINE__, "valueArray = file->read(numEntries * 16, 8)");
      }
    }
    numEntries = num_entries;
    if (num_entries > 0 && (flags & SORTED)) {
      int in_place = 0;
      sortArray = static_cast<Large*>(
          zod_take_array(file, (VUint)num_entries * sizeof(Large), alignof(Large), &in_place));
      sortMapped = in_place != 0;
      bool sound = sortArray != nullptr;
      // Every sorted index leads into the value array.
      for (Large i = 0; sound && i < num_entries; ++i) sound = sortArray[i] < num_entries;
      if (!sound) {
        release_values();
        return fail(__LINE__, "sortArray = file->read(numEntries * 4, 8)");
      }
    }
    make_slots();
    uuidFeatures = features;
    // As saved: SORTED only with its array (none without entries).
    optionFlags = sortArray != nullptr ? flags : flags & ~SORTED;
    recallOpts = options;
  } catch (const ZodException&) {
    release_values();
    return fail(__LINE__, "file->read(...)");
  }
  return 0;
}

// ---------------------------------------------------------------- recall

void DimeUuidMethod::make_slots() {
  valueSlots.clear();
  if (sortArray == nullptr || numEntries == 0) return;
  valueSlots.assign((size_t)numEntries + (size_t)numEntries / 3 + 1, Slot{EMPTY, {0, 0, 0, 0}});
  // Positions fit 31 bits (at most INT32_MAX entries), so RUN is free.
  for (Large pos = 0; pos < numEntries; ++pos) {
    Slot fresh{(uint32_t)pos, {}};
    memcpy(fresh.word, valueArray[pos].valueArray, sizeof fresh.word);
    const uint64_t h = slot_hash(valueArray[pos]);
    for (size_t k = slot_start(h, valueSlots.size());; k = k + 1 == valueSlots.size() ? 0 : k + 1) {
      Slot& slot = valueSlots[k];
      if (slot.at == EMPTY) {
        slot = fresh;
        break;
      }
      if (memcmp(slot.word, fresh.word, sizeof fresh.word) == 0) {
        slot.at |= RUN;
        break;
      }
    }
  }
}

const DimeUuidMethod::Slot* DimeUuidMethod::find_slot(const Uuid& value, size_t first) const {
  uint32_t word[4];
  memcpy(word, value.valueArray, sizeof word);
  for (size_t k = first;; k = k + 1 == valueSlots.size() ? 0 : k + 1) {
    const Slot& slot = valueSlots[k];
    if (slot.at == EMPTY) return nullptr;
    if (slot.word[0] == word[0] && slot.word[1] == word[1] && slot.word[2] == word[2] && slot.word[3] == word[3])
      return &slot;
  }
}

Large DimeUuidMethod::search_sorted(const Uuid& value) const {
  Large lo = 0;
  Large hi = numEntries;
  while (lo < hi) {
    const Large mid = lo + (hi - lo) / 2;
    const int c = value.compare(valueArray[sortArray[mid]]);
    if (c == 0) return mid;
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void DimeUuidMethod::add_position(Large pos, const char* text, TeraResult* result) const {
  const VInt entry = denseArray.get_orig((VInt)pos);
  if (entry < 0) return;
  result->add(255, new TeraCand((Large)entry, text));
}

TeraResult* DimeUuidMethod::scan(const char* query, DastOptions::Call) const {
  if (query == nullptr || query[0] == 0) return nullptr;
  Uuid value;
  const bool readable = value.init(query) == 0;
  // The value's slot is fetched while the result is made.
  size_t first_slot = 0;
  if (readable && !valueSlots.empty()) {
    first_slot = slot_start(slot_hash(value), valueSlots.size());
    zod_prefetch(&valueSlots[first_slot]);
  }
  auto result = std::make_unique<TeraResult>(query, 255, NUM_CANDS, 0, nullptr);
  if (!readable) return result.release();
  result->add_query(new UuidQuery(value), 1);
  const char* text = value.show(recallOpts.capitalLetters, recallOpts.noSeparators, result.get());
  if (sortArray != nullptr) {
    // A value held once needs no walk; the positions of a value held more
    // often are walked from where the binary search meets it, in its order.
    const Slot* slot = find_slot(value, first_slot);
    if (slot != nullptr && !(slot->at & RUN)) {
      add_position(slot->at, text, result.get());
    } else if (slot != nullptr) {
      const Large at = search_sorted(value);
      for (Large i = at; i > 0 && value.equal(valueArray[sortArray[i - 1]]); --i)
        add_position(sortArray[i - 1], text, result.get());
      for (Large i = at; i < numEntries && value.equal(valueArray[sortArray[i]]); ++i)
        add_position(sortArray[i], text, result.get());
    }
  } else {
    for (Large pos = 0; pos < numEntries; ++pos)
      if (value.equal(valueArray[pos])) add_position(pos, text, result.get());
  }
  if (instant_on()) instExt->scan(value, text, result.get());
  return result.release();
}

TeraScanGraph* DimeUuidMethod::lookup(const char* query, DastOptions::Call mode, ZodReporter*) {
  // Call modes come from texts: one outside the table recalls nothing.
  if (mode < 0 || mode >= DastOptions::NUM_CALLS) return fail_null(__LINE__, "mode", mode);
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) return nullptr;
  TeraResult* result = scan(query, mode);
  if (result == nullptr) return fail_null(__LINE__, "result = scan(query, mode)");
  return new TeraScanGraph(result, query, -1);
}

TeraQuery* DimeUuidMethod::eval(DastOptions::Call, const char* query, ZodReporter*) {
  Uuid value;
  if (value.init(query) < 0) return fail_null(__LINE__, "uuid.init(query)");
  return new UuidQuery(value);
}

// ---------------------------------------------------------------- values

char* DimeUuidMethod::show(Large base_id, ZodAttach* at) const {
  const bool capital = recallOpts.capitalLetters;
  const bool no_sep = recallOpts.noSeparators;
  if (instant_on() && base_id >= instExt->get_first_base_id())
    return instExt->show(base_id, capital, no_sep, at);
  const VInt pos = denseArray.get_key(base_id);
  if (pos < 0 || pos >= (VInt)numEntries) return nullptr;
  return valueArray[pos].show(capital, no_sep, at);
}

int DimeUuidMethod::get_items(Large, Large** method_ids, ZodAttach*) {
  if (method_ids != nullptr) *method_ids = nullptr;
  return -1;
}

Large DimeUuidMethod::add_instant_item(Large base_id, const char* entry_str, ZodReporter*) {
  Uuid value;
  if (value.init(entry_str) < 0) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Uuid entry string '%s' can not be inserted.",
                            entry_str != nullptr ? entry_str : "<EMPTY>");
    return (Large)-1;
  }
  if (instExt == nullptr) return (Large)fail(__LINE__, "instExt");
  if (instExt->append_item(base_id, value) == FM_NONE)
    return (Large)fail(__LINE__, "instExt->append_item(base_id, uuid)");
  return base_id;
}

// ---------------------------------------------------------------- registration

namespace {

MagicConstructor<DastBaseMethod> method_registration(&DimeUuidMethod::construct);
[[maybe_unused]] const bool build_parser_registered =
    dast_build_options_parser("UUID", DimeUuidMethod::get_build_parser()) != nullptr;
[[maybe_unused]] const bool recall_parser_registered =
    dast_recall_options_parser("UUID", DimeUuidRecallOptions::get_parser()) != nullptr;

}  // namespace

int DimeUuidMethod_init() { return 1; }
