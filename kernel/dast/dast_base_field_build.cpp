// The build road of one base field: value entry, statistics compilation with
// frequent values, termination into the id maps, and the strings file of an
// advanced field.
//
// Every id taken from the entry state (entry ids, base ids, alias ids) is
// checked against the size of the array it indexes: the state's arrays are
// sized from the statistics, and a caller that enters more than they counted
// gets a reported -1, never a write past an array.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/dast/dast_alias_cache.h"
#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_deferred_reports.h"
#include "kernel/dast/dast_field_writer.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_progress.h"
#include "kernel/dast/dast_string_slots.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_btree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr const char* kSource = "dast_base_field";

// Memory bound of the set of too frequent values of a partial index.
constexpr Huge kPartialsMemory = 10485760;
// Id-list pool of an entry state made here when the state came without one.
constexpr VInt kBulkWords = 100000;
// Temporary strings of the strings-file dump are released this often.
constexpr Large kDumpRelease = 1000;

using List = ZodBulk::List;

int fail(int line, const char* expression, int code) {
  return zod_error(kSource, line, expression, code, 0, -1);
}

DastInfoMap::Speedup speedup_setting() {
  static int value = ZodTracer::announce("BUILD_INTERVAL_SPEEDUP", &value, __FILE__, __LINE__);
  return value >= DastInfoMap::SPEEDUP_AUTOMATIC && value <= DastInfoMap::SPEEDUP_NEVER
             ? (DastInfoMap::Speedup)value
             : DastInfoMap::SPEEDUP_AUTOMATIC;
}

bool alias_cache_disabled() {
  static int value = ZodTracer::announce("ALIAS_GEN_CACHE_DISABLED", &value, __FILE__, __LINE__);
  return value != 0;
}

// A list holding the frequent mark: it starts with entry 0.
bool is_frequent(const List* list) { return list != nullptr && list->num > 0 && list->array[0] == 0; }

ZodBulk* bulk_of(DastBaseEntryStats::Field* field) {
  if (field->bulkMem == nullptr) field->bulkMem = new ZodBulk(kBulkWords);
  return field->bulkMem;
}

// Empties the list and leaves the frequent mark in it. 0, or -1 when the
// pool cannot give a list.
int set_frequent(ZodBulk* bulk, List*& list) {
  bulk->put(list);
  return bulk->inc(list, 0) == nullptr ? -1 : 0;
}

// Whether n further values still fit the state's alias arrays.
bool alias_room(const DastBaseEntryStats::Field* field, VInt n) {
  return field->numAliasIds <= field->aliasHeapSize &&
         (VUint)n <= (VUint)(field->aliasHeapSize - field->numAliasIds) &&
         (n == 0 || (field->aliasHeap != nullptr && field->aliasEntries != nullptr));
}

// Calls fn(key, count) for every text of a counted set, in set order.
template <class F>
int for_each_value(ZodBSInterface* set, F fn) {
  std::unique_ptr<ZodReader> reader(set->create_reader());
  if (!reader) return -1;
  const char* key = nullptr;
  VInt count = 0;
  while (reader->read_line(&key, &count) != 0 && key != nullptr)
    if (fn(key, count) < 0) return -1;
  return 0;
}

// The values of a text split in place at '|': a small array on the stack,
// a larger one on the heap.
class ValueSplit {
public:
  explicit ValueSplit(char* text) {
    num = 1;
    for (const char* p = text; *p; ++p)
      if (*p == '|') ++num;
    if (num > kLocal) {
      heap.reset(new char*[num]);
      values = heap.get();
    }
    int i = 0;
    values[i++] = text;
    for (char* p = text; *p; ++p)
      if (*p == '|') {
        *p = 0;
        values[i++] = p + 1;
      }
  }
  static constexpr int kLocal = 32;
  int num;
  char* local[kLocal];
  char** values = local;
  std::unique_ptr<char*[]> heap;
};

// ---- the steps of terminate_advanced ----

// Entries that the state's entry-to-base lists cover.
Large entry_bound(const DastBaseField* f, const DastBaseEntryStats::Field* field) {
  return f->numEntryIDs < field->numEntryToBase ? f->numEntryIDs : field->numEntryToBase;
}

int fill_entry_to_base(DastBaseField* f, DastBaseEntryStats::Field* field, ZodReporter* rep) {
  delete f->entryToBase;
  f->entryToBase = nullptr;
  // A field that keeps no strings used its lists only to fill baseToEntry.
  if (field->entryToBase == nullptr || (f->fieldType & FIELD_NO_STRINGS)) return 0;
  f->entryToBase = new ZodIdMap();
  if (f->entryToBase->build(entry_bound(f, field), field->entryToBase, rep) < 0)
    return fail(__LINE__, "entryToBase->build(numEntryIDs, entryToBase, rep)", -1);
  return 0;
}

// Every entry under each of its values and under the aliases generated from
// them, once per entry and id; frequent values keep their mark.
int collect_entries(DastBaseField* f, DastBaseEntryStats::Field* field) {
  ZodBulk* bulk = bulk_of(field);
  List** lists = field->baseToEntry;
  const Large num_lists = field->numBaseToEntry;
  // The entry that last handled each id.
  std::vector<Large> handled(num_lists, 0);
  auto add = [&](Large id, Large entry) {
    if (id >= num_lists) return fail(__LINE__, "base_id < numBaseToEntry", -1);
    if (handled[id] == entry) return 0;
    handled[id] = entry;
    if (is_frequent(lists[id])) return 0;
    return bulk->inc(lists[id], entry) ? 0 : fail(__LINE__, "bulkMem->inc(baseToEntry[base_id], e)", -1);
  };
  const Large num_entries = entry_bound(f, field);
  for (Large e = 1; e < num_entries; ++e) {
    const List* bases = field->entryToBase[e];
    if (bases == nullptr) continue;
    for (Large b : *bases) {
      if (b < num_lists && handled[b] == e) continue;
      if (add(b, e) < 0) return -1;
      if (field->aliasLists == nullptr || b >= field->numAliasLists || field->aliasLists[b] == nullptr) continue;
      for (Large a : *field->aliasLists[b])
        if (add(a, e) < 0) return -1;
    }
  }
  if (!(f->fieldType & FIELD_INDEX_EMPTY) && num_lists > 0 && lists[0] != nullptr)
    if (set_frequent(bulk, lists[0]) < 0) return fail(__LINE__, "bulkMem->inc(baseToEntry[0], 0)", -1);
  if (f->partialFreq > 0)
    for (Large a = f->numBaseIDs; a < f->allBaseIDs && a < num_lists; ++a)
      if (lists[a] != nullptr && lists[a]->num > (Large)f->partialFreq)
        if (set_frequent(bulk, lists[a]) < 0) return fail(__LINE__, "bulkMem->inc(baseToEntry[a], 0)", -1);
  return 0;
}

int fill_base_to_entry(DastBaseField* f, DastBaseEntryStats::Field* field, ZodReporter* rep) {
  delete f->baseToEntry;
  f->baseToEntry = nullptr;
  if (field->baseToEntry == nullptr) return 0;
  if (field->entryToBase != nullptr && collect_entries(f, field) < 0) return -1;
  f->baseToEntry = new ZodIdMap();
  Large keys = f->allBaseIDs < field->numBaseToEntry ? f->allBaseIDs : field->numBaseToEntry;
  if (f->baseToEntry->build(keys, field->baseToEntry, rep) < 0)
    return fail(__LINE__, "baseToEntry->build(allBaseIDs, baseToEntry, rep)", -1);
  VInt k = f->baseToEntry->numKeys;
  if (!(f->fieldType & FIELD_ABSTRACTION) && k > 10 && f->baseToEntry->totalValues * 90 < k * 100)
    ZodReporter::print_conf_opt(rep,
                                "Field %s: Due to the number of unique strings it could be more efficient to use "
                                "the BASIC feature set if dedup, sorting, counting or global aliases are not used.",
                                f->fieldName ? f->fieldName : "");
  return 0;
}

int make_artificial_aliases(DastBaseField* f, DastBaseEntryStats::Field* field, ZodReporter* rep) {
  delete f->artificialAlias;
  f->artificialAlias = nullptr;
  if (field->aliasLists == nullptr) return 0;
  f->artificialAlias = new ZodIdMap();
  Large keys = f->numBaseIDs < field->numAliasLists ? f->numBaseIDs : field->numAliasLists;
  if (f->artificialAlias->build(keys, field->aliasLists, rep) < 0)
    return fail(__LINE__, "artificialAlias->build(numBaseIDs, aliasLists, rep)", -1);
  return 0;
}

int fill_aliases(DastBaseField* f, DastBaseEntryStats::Field* field, ZodReporter* rep) {
  delete f->aliasMap;
  f->aliasMap = nullptr;
  delete f->reverseAliasMap;
  f->reverseAliasMap = nullptr;
  if (field->aliasArray == nullptr || field->aliasArray->size() == 0) return 0;
  f->aliasMap = new TeraAliasMap();
  if (f->aliasMap->build(field->aliasArray, rep) < 0) return fail(__LINE__, "aliasMap->build(aliasArray, rep)", -1);
  ZodBulk* bulk = bulk_of(field);
  BMap<List*> reverse;
  int status = 0;
  field->aliasArray->action([&](VInt key, List** pairs) -> long {
    if (*pairs == nullptr) return 0;
    for (Large j = 0; j + 1 < (*pairs)->num; j += 2) {
      List*& target = *reverse.insert((VInt)(*pairs)->array[j]);
      if (!bulk->inc(target, (Large)key) || !bulk->inc(target, (*pairs)->array[j + 1])) status = -1;
    }
    return 0;
  });
  if (status < 0) return fail(__LINE__, "bulkMem->inc(reverse[alias], key)", -1);
  if (reverse.size() == 0) return 0;
  f->reverseAliasMap = new TeraAliasMap();
  if (f->reverseAliasMap->build(&reverse, rep) < 0) return fail(__LINE__, "reverseAliasMap->build(reverse, rep)", -1);
  return 0;
}

}  // namespace

// ---- value entry ----

int DastBaseField::enter(EntryField* field, char* text, Large record_id, FieldWriter* writer,
                         int force) {
  if (field == nullptr || text == nullptr) return fail(__LINE__, "field && text", -1);
  Large entry_id = record_id;
  DastInterval* intervals = field->intervalArray;
  if (intervals != nullptr) {
    // Runs are told apart by the writer's last text.
    if (writer == nullptr) return fail(__LINE__, "writer", -1);
    if (writer->update_string(text) == 0 && force == 0) return 0;
    // Run 0 is the reserved entry of record 0.
    if (intervals->numInts == 0 && intervals->add(0) < 0) return fail(__LINE__, "intervalArray->add(0)", -1);
    // Borders ascend: a record entered twice or out of order would break
    // every run after it.
    if (record_id <= intervals->get_num_records() || intervals->isMapped)
      return fail(__LINE__, "record_id > intervalArray->get_num_records()", -1);
    entry_id = intervals->numInts;
  }
  ValueSplit split(text);
  bool basic = (fieldType & FIELD_BASIC) != 0;
  // Checked before anything is recorded, so a refused record leaves the
  // state as it was.
  if (basic && !alias_room(field, split.num - 1))
    return fail(__LINE__, "numAliasIds + num_aliases - 1 <= aliasHeapSize", -1);
  if (!basic && field->entryToBase != nullptr && entry_id >= field->numEntryToBase)
    return fail(__LINE__, "entry_id < numEntryToBase", -1);
  if (intervals != nullptr && intervals->add(record_id, 1) < 0)
    return fail(__LINE__, "intervalArray->add(record_id)", -1);
  if (basic) {
    int rc = enter_basic(entry_id, split.num, split.values, field, writer);
    if (rc < 0) return fail(__LINE__, "enter_basic (entry_id, num_aliases, aliases, field, writer)", rc);
  } else {
    int rc = enter_advanced(entry_id, split.num, split.values, field);
    if (rc < 0) return fail(__LINE__, "enter_advanced(entry_id, num_aliases, aliases, field)", rc);
  }
  return 1;
}

void DastBaseField::ready_entries(EntryField* field, Large first_id, Large num) const {
  if (field == nullptr || field->entryToBase == nullptr) return;
  // The next entry of a field of runs is its next run; each record makes
  // one run at most.
  const DastInterval* runs = field->intervalArray;
  const Large from = runs != nullptr ? std::max<Large>(runs->numInts, 1) : first_id;
  const Large to = std::min(field->numEntryToBase, from + num);
  if (from < to) memset(static_cast<void*>(field->entryToBase + from), 0, sizeof(List*) * size_t(to - from));
}

int DastBaseField::enter_basic(Large entry_id, int n, char** values, EntryField* field,
                               FieldWriter* writer) {
  if (n <= 0) return 0;
  if (field == nullptr || values == nullptr) return fail(__LINE__, "field && values", -1);
  if (!alias_room(field, n - 1))
    return fail(__LINE__, "numAliasIds + num_aliases - 1 <= aliasHeapSize", -1);
  const char* main_str = values[0];
  if (main_str[0] != 0) fieldType |= FIELD_HAS_VALUES;
  ZodAttach at;
  if (stringStorage != nullptr) {
    int rc = stringStorage->add_entry(entry_id, main_str);
    if (rc < 0) return fail(__LINE__, "stringStorage->add_entry(entry_id, main_str)", rc);
    // The strings file then holds the number as the storage renders it.
    if (stringStorage->type == DastStringStorage::NUMERIC && main_str[0] != 0) {
      const char* shown = stringStorage->get_string(entry_id, &at);
      if (shown != nullptr) main_str = shown;
    }
  }
  if (writer != nullptr && writer->write(main_str, entry_id) < 0)
    return fail(__LINE__, "writer->write(main_str, entry_id)", -1);
  for (int i = 1; i < n; ++i) {
    if (values[i][0] != 0) fieldType |= FIELD_HAS_VALUES;
    field->aliasHeap[field->numAliasIds] = field->attach(values[i]);
    field->aliasEntries[field->numAliasIds] = entry_id;
    ++field->numAliasIds;
  }
  return 0;
}

int DastBaseField::enter_advanced(Large entry_id, int n, char** values, EntryField* field) {
  if (n <= 0) return 0;
  if (field == nullptr || values == nullptr) return fail(__LINE__, "field && values", -1);
  if (field->entryToBase != nullptr && entry_id >= field->numEntryToBase)
    return fail(__LINE__, "entry_id < numEntryToBase", -1);
  for (int i = 0; i < n; ++i) {
    const char* value = values[i];
    if (value[0] != 0) fieldType |= FIELD_HAS_VALUES;
    if (i > 0) fieldType |= FIELD_MULTI_VALUE;
    if (stringStorage == nullptr) continue;
    const uint64_t hash = dast_text_hash(value);
    VInt base_id = field->valueIds.find(value, hash);
    if (base_id == -2) {
      base_id = stringStorage->get_id(value, 0, 0);
      field->valueIds.keep(value, hash, base_id);
    }
    if (base_id < 0) continue;
    if (field->entryToBase != nullptr &&
        bulk_of(field)->inc(field->entryToBase[entry_id], (Large)base_id) == nullptr)
      return fail(__LINE__, "bulkMem->inc(entryToBase[entry_id], base_id)", -1);
  }
  return 0;
}

int DastBaseField::add_contrib_abstr(EntryField* field, DastInterval* interval) {
  if (field == nullptr || interval == nullptr) return -1;
  if (field->numContribAbstracts >= field->contribAbstractsSize) {
    int size = field->contribAbstractsSize == 0 ? 8 : field->contribAbstractsSize + 1;
    auto grown = (DastInterval**)field->calloc(sizeof(DastInterval*) * (size_t)size);
    if (field->numContribAbstracts > 0)
      memcpy(grown, field->contribAbstracts, sizeof(DastInterval*) * (size_t)field->numContribAbstracts);
    field->contribAbstracts = grown;
    field->contribAbstractsSize = size;
  }
  field->contribAbstracts[field->numContribAbstracts] = interval;
  return field->numContribAbstracts++;
}

int DastBaseField::prepare_interval(EntryField* field) {
  if (field == nullptr) return -1;
  if (field->intervalArray == nullptr) {
    field->intervalArray = new DastInterval();
    field->intervalArray->add(0);
  }
  return 0;
}

// ---- statistics compilation ----

int DastBaseField::compile_stats(EntryField* field, StatsField* stats, Large num_records,
                                 const char* base_name, const char* cache_dir, ZodReporter* rep) {
  if (field == nullptr || stats == nullptr) return fail(__LINE__, "field && stats", -1);
  ZodTimeSection section(fieldName ? fieldName : "");
  const int type = fieldType;
  const bool advanced = (type & FIELD_ADVANCED) != 0;
  int status = 0;

  // The partials set spills next to the build's other temporary files; the
  // field name becomes part of that path only when it is a plain file name.
  std::unique_ptr<ZodBoundedSet> partials;
  if (advanced && (type & FIELD_PARTIAL)) {
    if (base_name == nullptr || !dast_path_component_ok(fieldName))
      return fail(__LINE__, "dast_path_component_ok(fieldName)", -1);
    ZodAttach at;
    size_t len = strlen(base_name) + strlen(fieldName) + sizeof(".partials") + 1;
    char* prefix = (char*)at.alloc(len);
    snprintf(prefix, len, "%s.%s.partials", base_name, fieldName);
    partials.reset(new ZodBoundedSet(prefix, kPartialsMemory));
    if (prepare_partials(stats->aliasStrings, partials.get()) < 0)
      status = fail(__LINE__, "prepare_partials(stats->aliasStrings, partials)", -1);
  }

  if (advanced) {
    if (aliasGenerator != nullptr) {
      DastAliasGenerator* generator = DastAliasGenerator::factory(aliasGenerator, rep);
      if (generator != nullptr) {
        // Without a directory there is no cache to read or grow.
        if (!alias_cache_disabled() && cache_dir != nullptr)
          generator->activate_cache(cache_dir, fieldName);
        delete field->aliasGenerator;
        field->aliasGenerator = generator;
        delete field->generatedAliases;
        field->generatedAliases = nullptr;
        if (stats->aliasStrings != nullptr) {
          field->generatedAliases = generate_aliases(stats->aliasStrings, generator, rep);
          if (field->generatedAliases == nullptr)
            status = fail(__LINE__, "generate_aliases(stats->aliasStrings, generator, rep)", -1);
        }
      }
    }
    if (globalAlias != nullptr) DastBaseStats::prepare_alias_file(stats, globalAlias);
    if (antiAlias != nullptr) DastBaseStats::prepare_alias_file(stats, antiAlias);
    prepare_advanced_features(field, stats, num_records);
  }

  if ((type & FIELD_BASIC) && stats->numLocalAliases > 0) {
    fieldType |= FIELD_MULTI_VALUE;
    Large n = stats->numLocalAliases;
    field->aliasHeap = (char**)field->calloc(sizeof(char*) * (size_t)n);
    field->aliasEntries = (Large*)field->calloc(sizeof(Large) * (size_t)n);
    field->aliasHeapSize = n;
    field->numAliasIds = 0;
  }

  if ((type & FIELD_ORIGINAL) || (advanced && !(type & FIELD_NUMERIC)))
    if (prepare_string_storage(stats) < 0) status = -1;

  if (field->generatedAliases != nullptr) {
    if (stringStorage == nullptr) {
      status = fail(__LINE__, "stringStorage", -1);
    } else {
      if (field->generatedArray == nullptr) field->generatedArray = new BMap<List*>();
      field->aliasLists = field->generatedAliases->create_mapping(numBaseIDs, stringStorage,
                                                                  bulk_of(field), field->generatedArray);
      field->numAliasLists = field->aliasLists ? field->generatedAliases->numEntries : 0;
      if (field->aliasLists == nullptr)
        status = fail(__LINE__, "aliasLists = generated->create_mapping(numBaseIDs, ...)", -1);
    }
  }

  if (type & FIELD_NUMERIC)
    if (prepare_numeric_storage(stats->aliasStrings, num_records + stats->numLocalAliases,
                                stats->maxNumeric) < 0)
      status = -1;

  if (partials) {
    if (disable_partials(field, partials.get()) < 0)
      status = fail(__LINE__, "disable_partials(field, partials)", -1);
    partials.reset();
  }

  if (type & FIELD_ABSTRACTION) prepare_interval(field);

  delete stats->aliasStrings;
  stats->aliasStrings = nullptr;
  return status;
}

int DastBaseField::prepare_advanced_features(EntryField* field, StatsField* stats, Large num_records) {
  if (field == nullptr) return fail(__LINE__, "field", -1);
  // Without a value set only the empty value (base id 0) exists.
  ZodBSInterface* values = stats ? stats->aliasStrings : nullptr;
  int distinct = values ? values->exact_size() : 1;
  numBaseIDs = distinct > 0 ? (Large)distinct : 1;
  Large generated = field->generatedAliases ? (Large)field->generatedAliases->num_elements() : 0;
  allBaseIDs = numBaseIDs + generated;
  ZodBulk* bulk = bulk_of(field);
  if (fieldType & FIELD_STRINGS_FILE) {
    field->baseToEntry = (List**)bulk->calloc(sizeof(List*) * (size_t)allBaseIDs);
    field->numBaseToEntry = allBaseIDs;
  }
  // A field that keeps no strings still needs its entries' values to give
  // its values their entries at termination; it keeps no entry map itself.
  if (!(fieldType & FIELD_NO_STRINGS) || field->baseToEntry != nullptr) {
    field->entryToBase = (List**)bulk->calloc(sizeof(List*) * (size_t)(num_records > 0 ? num_records : 1));
    field->numEntryToBase = num_records;
  }
  return 0;
}

int DastBaseField::prepare_string_storage(StatsField* stats) {
  TeraIndex* table = nullptr;
  int status = 0;
  if (fieldType & FIELD_ADVANCED) {
    if (stats != nullptr && stats->entryHeap != nullptr) {
      table = stats->entryHeap;
      stats->entryHeap = nullptr;
    } else if (stats != nullptr && stats->aliasStrings != nullptr) {
      table = new TeraIndex(0, 0);
      table->set_make(stats->aliasStrings);
    }
    if (table == nullptr || table->numEntry == 0) {
      delete table;
      table = new TeraIndex(0, 0);
      table->update(0, "");
    }
    if (collationName != nullptr && table->resort(collationName) < 0)
      status = fail(__LINE__, "stringArray->resort(collationName)", -1);
  } else {
    table = new TeraIndex(0, 0);
    table->update(0, "");
  }
  delete stringStorage;
  stringStorage = new DastStringStorage(table);
  return status;
}

int DastBaseField::prepare_numeric_storage(ZodBSInterface* values, Large num_entries, Huge max_numeric) {
  delete stringStorage;
  stringStorage = nullptr;
  if (fieldType & FIELD_ADVANCED) {
    ZodBits* numbers = new ZodBits();
    int rc = values ? numbers->set_make(values, 1) : -1;
    stringStorage = new DastStringStorage(numbers);
    if (rc < 0) return fail(__LINE__, "numericArray->set_make(values, 1)", rc);
  } else {
    stringStorage = DastStringStorage::create_numeric_storage(max_numeric > 0 ? (VUint)max_numeric : 0,
                                                              num_entries);
  }
  return 0;
}

int DastBaseField::prepare_partials(ZodBSInterface* values, ZodBSInterface* partials) {
  if (partialFreq < 1 || values == nullptr || partials == nullptr) return 0;
  return for_each_value(values, [&](const char* key, VInt count) {
    return count > partialFreq ? (partials->update(key, (VUint)count) < 0 ? -1 : 0) : 0;
  });
}

int DastBaseField::disable_partials(EntryField* field, ZodBSInterface* partials) {
  if (field == nullptr || partials == nullptr || field->baseToEntry == nullptr || stringStorage == nullptr)
    return 0;
  ZodBulk* bulk = bulk_of(field);
  return for_each_value(partials, [&](const char* key, VInt) {
    VInt base_id = stringStorage->get_id(key, 0, 0);
    if (base_id < 0) return 0;
    if ((VUint)base_id >= field->numBaseToEntry) return fail(__LINE__, "base_id < numBaseToEntry", -1);
    List*& list = field->baseToEntry[base_id];
    // Texts equal under the collation share a base id: mark it once.
    if (is_frequent(list) && list->num == 1) return 0;
    return set_frequent(bulk, list);
  });
}

int DastBaseField::make_frequent_entry(EntryField* field, const char* value, int force, ZodReporter* rep) {
  if (!(fieldType & FIELD_ADVANCED)) return 0;
  if (field == nullptr || value == nullptr) return fail(__LINE__, "field && value", -1);
  Large base_id = get_base_id(value, nullptr, rep);
  if (base_id == 0xFFFFFFFFu) return fail(__LINE__, "base_id", -1);
  if (field->baseToEntry == nullptr) return 0;
  if (base_id >= field->numBaseToEntry) return fail(__LINE__, "base_id < numBaseToEntry", -1);
  List*& list = field->baseToEntry[base_id];
  if (list == nullptr || list->num == 0 || force)
    if (set_frequent(bulk_of(field), list) < 0) return fail(__LINE__, "bulkMem->inc(list, 0)", -1);
  return 0;
}

// ---- termination ----

int DastBaseField::terminate(EntryField* field, Large num_records, FieldWriter* writer, ZodReporter* rep) {
  if (field == nullptr) return 0;
  // The maps are made anew, some in place of freed ones.
  drop_record_ids();
  if (!(fieldType & FIELD_ORIGINAL) && stringStorage != nullptr &&
      stringStorage->type == DastStringStorage::ARRAY) {
    delete stringStorage;
    stringStorage = nullptr;
  }

  numEntryIDs = num_records;
  if (field->intervalArray != nullptr) {
    DastInterval* intervals = field->intervalArray;
    numEntryIDs = intervals->numInts;
    if (num_records <= intervals->get_num_records() || intervals->add(num_records) < 0)
      return fail(__LINE__, "field->intervalArray->add(num_records)", -1);
    DastInfoMap* map = DastInfoMap::make_map(intervals, nullptr, speedup_setting(), DastInfoMap::COARSER);
    if (map == nullptr) return fail(__LINE__, "DastInfoMap::make_map(intervalArray, ...)", -1);
    if (infoMap != nullptr) infoMap->unref();
    infoMap = map;
  }

  if ((fieldType & FIELD_ADVANCED) && terminate_advanced(field, rep) < 0)
    return fail(__LINE__, "terminate_advanced(field, rep)", -1);

  if (fieldType & FIELD_BASIC) {
    numBaseIDs = allBaseIDs = numEntryIDs;
    Large n = field->numAliasIds;
    if (n > field->aliasHeapSize) return fail(__LINE__, "numAliasIds <= aliasHeapSize", -1);
    if (n > 0) {
      delete aliasBits;
      aliasBits = new ZodFlags();
      aliasBits->init((VInt)numEntryIDs);
      delete compAliasArray;
      compAliasArray = new ZodBits(ZodBits::num_bits(numEntryIDs), (VInt)n);
      for (Large i = 0; i < n; ++i) {
        Large entry = field->aliasEntries[i];
        if (entry >= numEntryIDs) return fail(__LINE__, "aliasEntries[i] < numEntryIDs", -1);
        const char* alias = field->aliasHeap[i] ? field->aliasHeap[i] : "";
        Large base_id = numEntryIDs + i;
        if (stringStorage != nullptr) {
          int rc = stringStorage->add_entry(base_id, alias);
          if (rc < 0) return fail(__LINE__, "stringStorage->add_entry(numEntryIDs + i, alias)", rc);
        }
        if (writer != nullptr && writer->write(alias, base_id) < 0)
          return fail(__LINE__, "writer->write(alias, numEntryIDs + i)", -1);
        aliasBits->set(entry);
        compAliasArray->set(i, entry);
      }
      allBaseIDs += n;
    }
  }

  if (fieldType & FIELD_IN_INDEX) {
    delete stringStorage;
    stringStorage = new DastStringStorage(baseMethod, allBaseIDs);
  }
  return 0;
}

int DastBaseField::terminate_advanced(EntryField* field, ZodReporter* rep) {
  if (field == nullptr) return fail(__LINE__, "field", -1);
  ZodReporter::pscale(rep, 100, "Terminating Advanced Fields");
  // The two maps read the entry state and write only their own arrays (the
  // entries gathered per base id are lists apart from those read): where the
  // caller allows a second thread they are made side by side, and what each
  // reports is passed on inside its section, as one thread would report it.
  const bool apart = zod_task_budget() > 1 && field->entryToBase != nullptr && field->baseToEntry != nullptr;
  DastDeferredReports held[2];
  int rc[2] = {0, 0};
  if (apart)
    ZodTaskPool::get().run(2, 2, [&](size_t k) {
      ZodReporter* r = rep != nullptr ? &held[k] : nullptr;
      rc[k] = k == 0 ? fill_entry_to_base(this, field, r) : fill_base_to_entry(this, field, r);
    });
  {
    DastProgressSection section(rep, 25, "Filling entryToBase");
    if (apart)
      held[0].pass_on(rep);
    else
      rc[0] = fill_entry_to_base(this, field, rep);
    if (rc[0] < 0) return -1;
  }
  {
    DastProgressSection section(rep, 50, "Filling baseToEntry");
    if (apart)
      held[1].pass_on(rep);
    else
      rc[1] = fill_base_to_entry(this, field, rep);
    if (rc[1] < 0) return -1;
  }
  {
    DastProgressSection section(rep, 75, "Making artificial aliases");
    if (make_artificial_aliases(this, field, rep) < 0) return -1;
  }
  DastProgressSection section(rep, 99, "Filling aliases");
  return fill_aliases(this, field, rep);
}

int DastBaseField::terminate_order(const DastBaseField* other) const {
  bool basic = (fieldType & FIELD_BASIC) != 0;
  bool other_basic = (other->fieldType & FIELD_BASIC) != 0;
  if (basic) return other_basic ? 0 : -1;
  if (other_basic) return 1;
  auto entry_only = [](const DastBaseField* f) { return f->entryToBase != nullptr && f->baseToEntry == nullptr; };
  auto largest = [](const DastBaseField* f) { return (double)f->entryToBase->maxValue; };
  bool mine = entry_only(this);
  bool theirs = entry_only(other);
  if (mine && theirs) {
    if (largest(this) > 1.2 * largest(other)) return -1;
    if (largest(other) > 1.2 * largest(this)) return 1;
  } else if (mine) {
    if (entryToBase->maxValue != 0) return -1;
  } else if (theirs) {
    if (other->entryToBase->maxValue > 0) return 1;
  }
  auto strings = [](const DastBaseField* f) -> Large {
    return (f->fieldType & FIELD_ORIGINAL) || f->stringStorage == nullptr ? 0 : f->stringStorage->numEntries;
  };
  Large s = strings(this);
  Large t = strings(other);
  return s > t ? -1 : (s < t ? 1 : 0);
}

// ---- strings file of an advanced field ----

int DastBaseField::dump_tera_file(FieldWriter* writer) {
  if ((fieldType & (FIELD_STRINGS_FILE | FIELD_ADVANCED)) != (FIELD_STRINGS_FILE | FIELD_ADVANCED) ||
      stringStorage == nullptr || writer == nullptr)
    return 0;
  ZodAttach at;
  for (Large id = 1; id < stringStorage->numEntries; ++id) {
    if (id % kDumpRelease == 0) at.release();
    const char* s = stringStorage->get_string(id, &at);
    if (s == nullptr || s[0] == 0) continue;
    if (writer->write(s, id) < 0) return fail(__LINE__, "writer->write(string, base_id)", -1);
  }
  return 0;
}
