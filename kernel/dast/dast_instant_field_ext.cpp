// The field extension's lifecycle, snapshots, limits and the writer's side:
// creating and attaching the shared items, taking a record's value apart
// into entries and base ids, and handing new strings to the method, the
// detectors and the alias set.
#include "kernel/dast/dast_instant_field_ext.h"

#include <cstring>
#include <string>
#include <vector>

#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_instant_alias_set.h"
#include "kernel/dast/dast_instant_index.h"
#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr Large kNone = FM_NONE;

bool verbose_on() {
  static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
  return verbose != 0;
}

ZodReporter* reporter(ZodReporter* rep) { return rep ? rep : ZodReporter::use_default(); }

// Whether the field keeps its instant strings in the extension: stored
// strings of its own, or an index whose method keeps no instant extension.
bool wants_string_index(const DastBaseField* field) {
  int type = field->get_type();
  if (type & (FIELD_ORIGINAL | FIELD_NUMERIC)) return true;
  return (type & FIELD_INDEXED) && field->baseMethod != nullptr &&
         !field->baseMethod->is_extendable();
}

// The method that takes new strings: the field's, when the field indexes.
DastBaseMethod* indexing_method(const DastBaseField* field) {
  return (field->get_type() & FIELD_INDEXED) ? field->baseMethod : nullptr;
}

// The '|'-separated values of a text; an empty piece is a value too.
std::vector<std::string> split_values(const char* text) {
  std::vector<std::string> values;
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == '|' || *p == 0) {
      values.emplace_back(start, (size_t)(p - start));
      if (*p == 0) break;
      start = p + 1;
    }
  }
  return values;
}

const bool makerRegistered = (DastInstantFieldExt::set_maker(&_DastInstantFieldExt::make), true);

}  // namespace

Large BaseIdCountShare::magic() {
  static const Large code = static_cast<Large>(magic_number("BIDCN"));
  return code;
}

Large HasDataLoadedShare::magic() {
  static const Large code = static_cast<Large>(magic_number("HDLSS"));
  return code;
}

// ---- construction ----

_DastInstantFieldExt::_DastInstantFieldExt(ZodFileMapMem* mem, DastBaseField* field,
                                           Large num_records, Large num_entries,
                                           Large num_base_ids, const TeraCollation* collation,
                                           const AliasGenConfig* alias_config)
    : baseField(field),
      firstRecordId(num_records),
      firstEntryId(num_entries),
      firstBaseId(num_base_ids),
      fromRecordId(0),
      fromEntryId(num_entries),
      fromBaseId(num_base_ids),
      toRecordId(kNone),
      numBaseIds(kNone),
      hasDataLoaded(false),
      mapMem(mem),
      stringIndex(nullptr),
      baseToEntry(nullptr),
      entryToBase(nullptr),
      entryToAlias(nullptr),
      aliasToEntry(nullptr),
      recordToEntry(nullptr),
      entryToRecord(nullptr),
      sharedItem(nullptr),
      sharedDataLoad(nullptr),
      detectArr(nullptr),
      numDetects(0),
      aliasGenerator(nullptr),
      aliasSet(nullptr),
      aliasArray(nullptr),
      artificialAlias(nullptr),
      collationRef(collation),
      usable(false) {
  int type = field->get_type();
  if (type & FIELD_ABSTRACTION) {
    recordToEntry = new InstLargeArray(mem, ARRAY_BLOCK, kNone);
    entryToRecord = new InstLargeArray(mem, ARRAY_BLOCK, kNone);
  }
  if (type & FIELD_ADVANCED) {
    entryToBase = new ZodInstMultiInfo(mem, firstEntryId);
    baseToEntry = new ZodInstMultiInfo(mem, 0);
  } else {
    entryToAlias = new InstLargeArray(mem, ARRAY_BLOCK, kNone);
    aliasToEntry = new InstLargeArray(mem, ARRAY_BLOCK, kNone);
  }
  if (wants_string_index(field))
    stringIndex = new DastInstantIndex(mem, firstBaseId, SORT_KEY_BUCKET, collation);
  if (alias_config != nullptr) {
    aliasGenerator = DastAliasGenerator::factory(alias_config, ZodReporter::use_default());
    aliasSet = new InstantAliasSet(mem);
    aliasArray = new ZodInstMultiInfo(mem, firstBaseId);
    artificialAlias = new ZodInstMultiInfo(mem, firstEntryId);
  }
}

_DastInstantFieldExt::~_DastInstantFieldExt() {
  delete stringIndex;
  delete baseToEntry;
  delete entryToBase;
  delete entryToAlias;
  delete aliasToEntry;
  delete recordToEntry;
  delete entryToRecord;
  delete[] detectArr;
  delete aliasGenerator;
  delete aliasSet;
  delete aliasArray;
  delete artificialAlias;
}

DastInstantFieldExt* _DastInstantFieldExt::make(ZodFileMapMem* mem, DastBaseField* field,
                                                Large num_records, Large first_entry_id,
                                                Large first_base_id, TeraCollation* collation,
                                                const AliasGenConfig* alias_config) {
  if (mem == nullptr || field == nullptr) return nullptr;
  if (alias_config != nullptr) {
    // Generated aliases are stored as strings of the extension: without its
    // string index there is nowhere to keep them.
    if (!wants_string_index(field)) {
      ZodReporter::use_default()->ev_wprintf(
          "Field %s: generated aliases need the instant string index, which this field does "
          "not keep; the field cannot be extended.",
          field->get_name() ? field->get_name() : "");
      return nullptr;
    }
  }
  auto* ext = new _DastInstantFieldExt(mem, field, num_records, first_entry_id, first_base_id,
                                       collation, alias_config);
  if (alias_config != nullptr && ext->aliasGenerator == nullptr) {
    ZodReporter::use_default()->ev_wprintf(
        "Field %s: the alias generator cannot be made; the field cannot be extended.",
        field->get_name() ? field->get_name() : "");
    delete ext;
    return nullptr;
  }
  return ext;
}

// ---- shared items ----

int _DastInstantFieldExt::create() {
  usable = false;
  if (stringIndex && stringIndex->create() < 0) return ZOD_ERROR("stringIndex->create()", -1, -1);
  if (baseToEntry && baseToEntry->create() < 0) return ZOD_ERROR("baseToEntry->create()", -1, -1);
  if (entryToBase && entryToBase->create() < 0) return ZOD_ERROR("entryToBase->create()", -1, -1);
  if (entryToAlias && entryToAlias->create() < 0)
    return ZOD_ERROR("entryToAlias->create()", -1, -1);
  if (aliasToEntry && aliasToEntry->create() < 0)
    return ZOD_ERROR("aliasToEntry->create()", -1, -1);
  if (recordToEntry && recordToEntry->create() < 0)
    return ZOD_ERROR("recordToEntry->create()", -1, -1);
  if (entryToRecord) {
    if (entryToRecord->create() < 0) return ZOD_ERROR("entryToRecord->create()", -1, -1);
    if (entryToRecord->set(0, firstRecordId) < 0)
      return ZOD_ERROR("entryToRecord->set(0, firstRecordId)", -1, -1);
  }
  volatile BaseIdCountShare* counter = mapMem->create_item<BaseIdCountShare>();
  if (counter == nullptr)
    return ZOD_ERROR("sharedItem = mapMem->create_item<BaseIdCountShare>()", -1, -1);
  counter->init(BaseIdCountShare::magic(), sizeof(BaseIdCountShare));
  shared_store_release(&counter->maxBaseId, firstBaseId - 1);
  sharedItem = counter;
  volatile HasDataLoadedShare* flag = mapMem->create_item<HasDataLoadedShare>();
  if (flag == nullptr)
    return ZOD_ERROR("sharedDataLoad = mapMem->create_item<HasDataLoadedShare>()", -1, -1);
  flag->init(HasDataLoadedShare::magic(), sizeof(HasDataLoadedShare));
  sharedDataLoad = flag;
  if (aliasSet && aliasSet->create() < 0) return ZOD_ERROR("aliasSet->create()", -1, -1);
  if (aliasArray && aliasArray->create() < 0) return ZOD_ERROR("aliasArray->create()", -1, -1);
  if (artificialAlias && artificialAlias->create() < 0)
    return ZOD_ERROR("artificialAlias->create()", -1, -1);
  usable = true;
  return 0;
}

int _DastInstantFieldExt::load() {
  usable = false;
  if (stringIndex && stringIndex->load() < 0) return ZOD_ERROR("stringIndex->load()", -1, -1);
  if (baseToEntry && baseToEntry->load() < 0) return ZOD_ERROR("baseToEntry->load()", -1, -1);
  if (entryToBase && entryToBase->load() < 0) return ZOD_ERROR("entryToBase->load()", -1, -1);
  if (entryToAlias && entryToAlias->load() < 0) return ZOD_ERROR("entryToAlias->load()", -1, -1);
  if (aliasToEntry && aliasToEntry->load() < 0) return ZOD_ERROR("aliasToEntry->load()", -1, -1);
  if (recordToEntry && recordToEntry->load() < 0)
    return ZOD_ERROR("recordToEntry->load()", -1, -1);
  if (entryToRecord && entryToRecord->load() < 0)
    return ZOD_ERROR("entryToRecord->load()", -1, -1);
  sharedItem = mapMem->attach_item<BaseIdCountShare>();
  if (sharedItem == nullptr)
    return ZOD_ERROR("sharedItem = mapMem->attach_item<BaseIdCountShare>()", -1, -1);
  sharedDataLoad = mapMem->attach_item<HasDataLoadedShare>();
  if (sharedDataLoad == nullptr)
    return ZOD_ERROR("sharedDataLoad = mapMem->attach_item<HasDataLoadedShare>()", -1, -1);
  if (aliasSet && aliasSet->load() < 0) return ZOD_ERROR("aliasSet->load()", -1, -1);
  if (aliasArray && aliasArray->load() < 0) return ZOD_ERROR("aliasArray->load()", -1, -1);
  if (artificialAlias && artificialAlias->load() < 0)
    return ZOD_ERROR("artificialAlias->load()", -1, -1);
  usable = true;
  return 0;
}

// ---- counts ----

Large _DastInstantFieldExt::live_record_limit() const {
  if (recordToEntry) return firstRecordId + recordToEntry->get_num_items();
  if (entryToBase) return firstRecordId + entryToBase->get_num_items(true);
  return firstRecordId + (entryToAlias ? entryToAlias->get_num_items() : 0);
}

Large _DastInstantFieldExt::get_to_record_id() const { return live_record_limit(); }

Large _DastInstantFieldExt::get_num_record_ids() const {
  return toRecordId != kNone ? toRecordId : live_record_limit();
}

Large _DastInstantFieldExt::get_num_base_ids() const {
  if (numBaseIds != kNone) return numBaseIds;
  return sharedItem ? shared_load_acquire(&sharedItem->maxBaseId) + 1 : firstBaseId;
}

Large _DastInstantFieldExt::get_num_entry_ids() const {
  if (entryToRecord) {
    Large n = entryToRecord->get_num_items();
    return firstEntryId + (n > 0 ? n - 1 : 0);
  }
  if (entryToBase) return firstEntryId + entryToBase->get_num_items(false);
  return firstEntryId + entryToAlias->get_num_items();
}

// ---- snapshots ----

void _DastInstantFieldExt::trace(const char* operation) const {
  if (!verbose_on()) return;
  ZodReporter* rep = ZodReporter::use_default();
  rep->printf("[IU_VERBOSE] %s DastInstantFieldExt::hasDataLoaded = %u", operation,
              hasDataLoaded ? 1u : 0u);
  rep->printf("[IU_VERBOSE] %s DastInstantFieldExt::toRecordId = %u", operation, toRecordId);
  rep->printf("[IU_VERBOSE] %s DastInstantFieldExt::numBaseIds = %u", operation, numBaseIds);
}

int _DastInstantFieldExt::snapshot_len() const {
  int n = 3;
  if (baseToEntry) n += baseToEntry->snapshot_len();
  if (entryToBase) n += entryToBase->snapshot_len();
  if (stringIndex) n += stringIndex->snapshot_len();
  if (aliasArray) n += aliasArray->snapshot_len();
  if (artificialAlias) n += artificialAlias->snapshot_len();
  return n;
}

int _DastInstantFieldExt::create_snapshot(SnapshotIter* iter) const {
  Large loaded = sharedDataLoad ? __atomic_load_n(&sharedDataLoad->hasDataLoaded, __ATOMIC_ACQUIRE) : 0;
  Large records = live_record_limit();
  Large base_ids = sharedItem ? shared_load_acquire(&sharedItem->maxBaseId) + 1 : firstBaseId;
  iter->append(loaded ? 1 : 0);
  iter->append(records);
  iter->append(base_ids);
  if (verbose_on()) {
    ZodReporter* rep = ZodReporter::use_default();
    rep->printf("[IU_VERBOSE] Create DastInstantFieldExt::hasDataLoaded = %u", loaded ? 1u : 0u);
    rep->printf("[IU_VERBOSE] Create DastInstantFieldExt::toRecordId = %u", records);
    rep->printf("[IU_VERBOSE] Create DastInstantFieldExt::numBaseIds = %u", base_ids);
  }
  int n = 3;
  if (baseToEntry) n += baseToEntry->create_snapshot(iter);
  if (entryToBase) n += entryToBase->create_snapshot(iter);
  if (stringIndex) n += stringIndex->create_snapshot(iter);
  if (aliasArray) n += aliasArray->create_snapshot(iter);
  if (artificialAlias) n += artificialAlias->create_snapshot(iter);
  return n;
}

int _DastInstantFieldExt::activate_snapshot(SnapshotIter* iter) {
  hasDataLoaded = iter->fetch() != 0;
  toRecordId = iter->fetch();
  numBaseIds = iter->fetch();
  trace("Activate");
  int n = 3;
  if (baseToEntry) n += baseToEntry->activate_snapshot(iter);
  if (entryToBase) n += entryToBase->activate_snapshot(iter);
  if (stringIndex) n += stringIndex->activate_snapshot(iter);
  if (aliasArray) n += aliasArray->activate_snapshot(iter);
  if (artificialAlias) n += artificialAlias->activate_snapshot(iter);
  return n;
}

int _DastInstantFieldExt::clean_snapshot(SnapshotIter* iter) {
  for (int i = 0; i < 3; ++i) iter->fetch();
  trace("Clean");
  int n = 3;
  if (baseToEntry) n += baseToEntry->clean_snapshot(iter);
  if (entryToBase) n += entryToBase->clean_snapshot(iter);
  if (stringIndex) n += stringIndex->clean_snapshot(iter);
  if (aliasArray) n += aliasArray->clean_snapshot(iter);
  if (artificialAlias) n += artificialAlias->clean_snapshot(iter);
  return n;
}

int _DastInstantFieldExt::release_snapshot() {
  toRecordId = kNone;
  numBaseIds = kNone;
  hasDataLoaded = false;
  trace("Release");
  if (baseToEntry && baseToEntry->release_snapshot() < 0)
    return ZOD_ERROR("baseToEntry->release_snapshot()", -1, -1);
  if (entryToBase && entryToBase->release_snapshot() < 0)
    return ZOD_ERROR("entryToBase->release_snapshot()", -1, -1);
  if (stringIndex && stringIndex->release_snapshot() < 0)
    return ZOD_ERROR("stringIndex->release_snapshot()", -1, -1);
  if (aliasArray && aliasArray->release_snapshot() < 0)
    return ZOD_ERROR("aliasArray->release_snapshot()", -1, -1);
  if (artificialAlias && artificialAlias->release_snapshot() < 0)
    return ZOD_ERROR("artificialAlias->release_snapshot()", -1, -1);
  return 0;
}

// ---- limits and detectors ----

int _DastInstantFieldExt::set_from_limit(Large record_id) {
  fromRecordId = record_id;
  if (recordToEntry && record_id != kNone) {
    if (record_id < firstRecordId || recordToEntry->get_num_items() == 0)
      fromEntryId = firstEntryId;
    else
      fromEntryId = recordToEntry->get(record_id - firstRecordId);
  } else {
    fromEntryId = record_id;
  }
  if (verbose_on()) {
    ZodReporter* rep = ZodReporter::use_default();
    rep->printf("[IU_VERBOSE] Blend DastInstantFieldExt::fromRecordId = %u", fromRecordId);
    rep->printf("[IU_VERBOSE] Blend DastInstantFieldExt::fromEntryId = %u", fromEntryId);
  }
  if (aliasToEntry == nullptr) {
    if (baseToEntry) baseToEntry->set_from_limit(fromEntryId);
    return 0;
  }
  // A limit below the first instant entry hides no instant base id.
  if (fromEntryId == kNone)
    fromBaseId = kNone;
  else if (entryToAlias->get_num_items() == 0 || fromEntryId < firstEntryId)
    fromBaseId = firstBaseId;
  else
    fromBaseId = entryToAlias->get(fromEntryId - firstEntryId);
  if (verbose_on())
    ZodReporter::use_default()->printf("[IU_VERBOSE] Blend DastInstantFieldExt::fromBaseId = %u",
                                       fromBaseId);
  return 0;
}

int _DastInstantFieldExt::add_detector(DastDetector* detector) {
  DastDetector** grown = new (std::nothrow) DastDetector*[(size_t)numDetects + 1];
  if (grown == nullptr) return ZOD_ERROR("new DastDetector*[numDetects + 1]", -1, -1);
  for (int i = 0; i < numDetects; ++i) grown[i] = detectArr[i];
  grown[numDetects] = detector;
  delete[] detectArr;
  detectArr = grown;
  return ++numDetects;
}

// ---- the writer ----

const char* _DastInstantFieldExt::field_name() const {
  const char* name = baseField->get_name();
  return name ? name : "";
}

Large _DastInstantFieldExt::get_next_base_id() {
  if (sharedItem == nullptr) return kNone;
  Large seen = shared_load_acquire(&sharedItem->maxBaseId);
  // Several writers may reserve ids; each takes the one its swap raised to.
  while (!__atomic_compare_exchange_n(&sharedItem->maxBaseId, &seen, seen + 1, false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  return seen + 1;
}

Large _DastInstantFieldExt::store_string(const char* text, Large main_pos) {
  // The string goes in first: base id firstBaseId + i must name string i,
  // so an id is reserved only for a string the index took.
  Large id = stringIndex->append_string(text, main_pos);
  if (id == kNone) return ZOD_ERROR("stringIndex->append_string(str, main_pos)", -1, kNone);
  Large b = get_next_base_id();
  if (b != id) return ZOD_ERROR("get_next_base_id() == stringIndex->append_string()", -1, kNone);
  return b;
}

Large _DastInstantFieldExt::insert_new_entry(const char* text) {
  if (!usable || text == nullptr) return kNone;
  if (stringIndex == nullptr) return get_next_base_id();
  Large p = baseField->get_limit_item(text, -1, 0);
  return store_string(text, p == kNone ? 0 : p);
}

void _DastInstantFieldExt::notify_method(Large base_id, const char* value, const char* kind,
                                         ZodReporter* rep) {
  DastBaseMethod* method = indexing_method(baseField);
  if (method && method->add_instant_item(base_id, value, rep) == kNone)
    reporter(rep)->ev_wprintf("Field %s: %s string '%s' couldn't be inserted to method.",
                              field_name(), kind, value);
}

void _DastInstantFieldExt::notify_detectors(Large base_id, const char* value, ZodReporter* rep) {
  if (numDetects <= 0) return;
  time_analysis_message("Append detectors entry", 0, 0, 0, 1, 0);
  for (int i = 0; i < numDetects; ++i)
    if (detectArr[i]->add_instant_item(baseField, base_id, value, rep) == -1)
      reporter(rep)->ev_wprintf("Field %s: Entry string %s couldn't be inserted to detector %d.",
                                field_name(), value, i);
}

int _DastInstantFieldExt::insert_basic(Large entry, const char* value, bool first_value,
                                       Large* first_base, ZodReporter* rep) {
  Large b = stringIndex ? store_string(value, 0) : get_next_base_id();
  if (b == kNone) return -1;
  if (value[0] != 0) {
    notify_method(b, value, "Entry", rep);
    notify_detectors(b, value, rep);
  }
  // The entry's first base id goes in before the value's entry, so that the
  // entry before never seems to own this value.
  if (first_value && entryToAlias->set(entry - firstEntryId, b) < 0)
    return ZOD_ERROR("entryToAlias->set(entry, base_id)", -1, -1);
  if (aliasToEntry->set(b - firstBaseId, entry) < 0)
    return ZOD_ERROR("aliasToEntry->set(base_id, entry)", -1, -1);
  if (first_value) *first_base = b;
  return 0;
}

int _DastInstantFieldExt::insert_advanced(Large entry, const char* value, ZodReporter* rep) {
  int type = baseField->get_type();
  Large b = baseField->get_base_id(value, nullptr, rep);
  // The field answers from its instant values only while instant reading is
  // on; the writer finds its own strings either way.
  if (b == kNone && stringIndex) b = stringIndex->get_id(value);
  bool is_new = b == kNone;
  if (is_new) {
    b = insert_new_entry(value);
    if (b == kNone) return ZOD_ERROR("insert_new_entry(entry_str)", -1, -1);
    notify_method(b, value, "Entry", rep);
    notify_detectors(b, value, rep);
  }
  bool built = b < firstBaseId;
  bool skip_index = false;
  if (built && b == 0) {
    skip_index = !(type & FIELD_INDEX_EMPTY);
  } else if (built && (type & FIELD_PARTIAL)) {
    const Large* entries = nullptr;
    VInt n = baseField->get_entry_ids(b, &entries, nullptr);
    skip_index = n == 1 && entries && entries[0] == 0;
  }
  if (!skip_index && baseToEntry->append(b, entry) < 0)
    return ZOD_ERROR("baseToEntry->append(base_id, entry)", -1, -1);
  if (entryToBase->append(entry, b) < 0)
    return ZOD_ERROR("entryToBase->append(entry, base_id)", -1, -1);
  if (built) {
    const Large* aliases = nullptr;
    VInt n = baseField->get_artificial_aliases(b, &aliases);
    for (VInt i = 0; i < n; ++i) {
      if (baseToEntry->append(aliases[i], entry) < 0)
        return ZOD_ERROR("baseToEntry->append(alias, entry)", -1, -1);
      if (entryToBase->append(entry, aliases[i]) < 0)
        return ZOD_ERROR("entryToBase->append(entry, alias)", -1, -1);
    }
    return 0;
  }
  return aliasGenerator ? add_generated_aliases(entry, value, rep) : 0;
}

int _DastInstantFieldExt::add_generated_aliases(Large entry, const char* value, ZodReporter* rep) {
  DastAliasGenResult result(aliasGenerator);
  aliasGenerator->generate_aliases(value, &result, rep);
  // The list holds the newest first; take them in the order they were made.
  std::vector<const GeneratedAlias*> made;
  for (const GeneratedAlias* a = result.get_aliases(); a != nullptr; a = a->next) made.push_back(a);
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    const GeneratedAlias* a = *it;
    if (a->aliasString == nullptr) continue;
    if (add_alias(entry, a->aliasString, a->aliasPenalty, rep) < 0)
      return ZOD_ERROR("add_alias(entry, alias, penalty, rep)", -1, -1);
    Large k = baseField->get_base_id(a->aliasString, nullptr, rep);
    if (k == kNone || k >= firstBaseId) continue;
    Large offset = 0;
    TeraAliasList globals = baseField->get_global_aliases(k, &offset);
    for (const TeraAlias& g : globals) {
      ZodAttach lat;
      const char* s = baseField->get_string_by_baseid(g.ID, &lat);
      if (s == nullptr) continue;
      if (add_alias(entry, s, a->aliasPenalty + g.penalty, rep) < 0)
        return ZOD_ERROR("add_alias(entry, global alias, penalty, rep)", -1, -1);
    }
  }
  return 0;
}

int _DastInstantFieldExt::add_alias(Large entry, const char* alias, int penalty,
                                    ZodReporter* rep) {
  if (!usable || alias == nullptr || stringIndex == nullptr || aliasSet == nullptr) return -1;
  Large raw = stringIndex->get_id(alias);
  if (raw == kNone) {
    raw = insert_new_entry(alias);
    if (raw == kNone) return ZOD_ERROR("raw = insert_new_entry(alias_str)", -1, -1);
  }
  Large a = aliasSet->getID(alias, penalty);
  if (a == kNone) {
    a = insert_new_entry(alias);
    if (a == kNone) return ZOD_ERROR("a = insert_new_entry(alias_str)", -1, -1);
    if (aliasSet->addAlias(alias, penalty, a) < 0)
      return ZOD_ERROR("aliasSet->addAlias(alias_str, alias_penalty, a)", -1, -1);
  }
  notify_method(raw, alias, "Alias", rep);
  if (baseToEntry->append(a, entry) < 0) return ZOD_ERROR("baseToEntry->append(a, entry)", -1, -1);
  if (artificialAlias->append(entry, a) < 0)
    return ZOD_ERROR("artificialAlias->append(entry, a)", -1, -1);
  if (aliasArray->append(raw, a) < 0) return ZOD_ERROR("aliasArray->append(raw, a)", -1, -1);
  if (aliasArray->append(raw, (Large)penalty) < 0)
    return ZOD_ERROR("aliasArray->append(raw, penalty)", -1, -1);
  return 0;
}

int _DastInstantFieldExt::append_entry(Large record_id, const char* text, ZodReporter* rep) {
  time_analysis_message(field_name(), 1, 0, 0, 1, 0);
  if (text == nullptr) {
    reporter(rep)->ev_wprintf("No valid entry string passed to the field extension.");
    return -1;
  }
  if (!usable) return ZOD_ERROR("usable (create() or load())", -1, -1);
  if (text[0] != 0 && sharedDataLoad != nullptr)
    __atomic_store_n(&sharedDataLoad->hasDataLoaded, (unsigned char)1, __ATOMIC_RELEASE);

  Large entry = record_id;
  if (entryToRecord) {
    time_analysis_message("Extend interval", 0, 0, 0, 1, 0);
    Large n = entryToRecord->get_num_items();
    if (n == 0) return ZOD_ERROR("entryToRecord->get_num_items()", -1, -1);
    entry = firstEntryId + n - 1;
    if (n >= 2) {
      ZodAttach lat;
      const char* before = get_entry_string(entry - 1, &lat);
      if (before == nullptr) {
        reporter(rep)->ev_wprintf("No valid previous entry string for interval check.");
      } else if (strcmp(before, text) == 0) {
        // The entry's end moves first; the record's count is raised last.
        if (entryToRecord->set(n - 1, record_id + 1) < 0)
          return ZOD_ERROR("entryToRecord->set(entry, record_id + 1)", -1, -1);
        if (recordToEntry->set(record_id - firstRecordId, entry - 1) < 0)
          return ZOD_ERROR("recordToEntry->set(record_id, entry - 1)", -1, -1);
        return 0;
      }
    }
  }

  std::vector<std::string> values = split_values(text);
  if (entryToBase) {
    ZodTimeSection section("INST_INSERT_ADVANCED");
    for (const std::string& v : values)
      if (insert_advanced(entry, v.c_str(), rep) < 0) return -1;
  } else {
    ZodTimeSection section("INST_INSERT_BASIC");
    Large first = kNone;
    for (size_t i = 0; i < values.size(); ++i)
      if (insert_basic(entry, values[i].c_str(), i == 0, &first, rep) < 0) return -1;
  }

  // The record becomes visible (its count raised) only once its entry holds
  // every value and its end.
  if (recordToEntry) {
    if (entryToRecord->set(entry - firstEntryId + 1, record_id + 1) < 0)
      return ZOD_ERROR("entryToRecord->set(entry + 1, record_id + 1)", -1, -1);
    if (recordToEntry->set(record_id - firstRecordId, entry) < 0)
      return ZOD_ERROR("recordToEntry->set(record_id, entry)", -1, -1);
  }
  return 1;
}
