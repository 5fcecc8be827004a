// The field extension's read side: instant records, entries and base ids
// translated into each other, their strings, the scan of the instant strings
// for a query, limits over them and their sort keys. An id becomes an array
// index by subtracting the first id of its kind (unsigned, so an id below it
// falls outside every array); unwritten elements read 0xFFFFFFFF.
#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_field_limits.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_field_ext.h"
#include "kernel/dast/dast_instant_index.h"
#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_collation.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_instant_info.h"

namespace {

constexpr Large kNone = FM_NONE;

// Limits compare by bytes where the index gives no collation.
const TeraAscii& ascii_collation() {
  static const TeraAscii ascii;
  return ascii;
}

// An empty limit word: nothing to add for it.
bool is_empty_word(const char* word) {
  return word == nullptr || word[0] == 0 || strcmp(word, "<LV_EMPTY>") == 0 ||
         strcmp(word, "-BLANK-") == 0;
}

// One limit of a single base id in the container; false when it cannot grow.
bool add_limit(LimitsContainer* limits, const LimitStruct* main, Large base_id) {
  LimitStruct* l = limits->append();
  if (l == nullptr) return false;
  l->limitWord = main->limitWord;
  l->fromWord = main->fromWord;
  l->toWord = main->toWord;
  l->fromBaseID = base_id;
  l->toBaseID = base_id + 1;
  return true;
}

// An id read from the map names nothing unless it lies in [first, end): a
// damaged map must not lead a reader beyond the field's own counts.
Large checked_id(Large id, Large first, Large end) {
  return id >= first && id < end ? id : kNone;
}

// The same for every id of a list; out-of-range ones become kNone, so the
// positions of the others stay.
void check_ids(Large* ids, Large n, Large first, Large end) {
  for (Large i = 0; i < n; ++i) ids[i] = checked_id(ids[i], first, end);
}

bool all_in_range(const Large* ids, Large n, Large first, Large end) {
  for (Large i = 0; i < n; ++i)
    if (checked_id(ids[i], first, end) == kNone) return false;
  return true;
}

}  // namespace

// ---- id mappings ----

Large _DastInstantFieldExt::get_base_id(const char* text) const {
  return stringIndex ? stringIndex->get_id(text) : kNone;
}

Large _DastInstantFieldExt::get_entry_ids_size(Large base_id) const {
  return baseToEntry ? baseToEntry->get_size(base_id, nullptr) : kNone;
}

Large _DastInstantFieldExt::get_entry_ids(Large base_id, Large* buffer, Large max,
                                          bool* is_artificial) const {
  if (baseToEntry == nullptr || base_id == kNone) return kNone;
  if (buffer == nullptr || max == 0) return 0;
  return baseToEntry->copy_forward(base_id, buffer, max, is_artificial);
}

Large _DastInstantFieldExt::get_entry_ids(Large base_id, const Large** ids, ZodAttach* at) const {
  if (baseToEntry == nullptr || at == nullptr) return kNone;
  return baseToEntry->get_forward(base_id, ids, at);
}

Large _DastInstantFieldExt::get_entry_by_base_id(Large base_id) const {
  if (aliasToEntry == nullptr) return kNone;
  return checked_id(aliasToEntry->get(base_id - firstBaseId), firstEntryId, get_num_entry_ids());
}

Large _DastInstantFieldExt::get_entry_by_record_id(Large record_id) const {
  if (recordToEntry == nullptr) return kNone;
  return checked_id(recordToEntry->get(record_id - firstRecordId), firstEntryId,
                    get_num_entry_ids());
}

// Records are clamped to the view: those below the from limit are hidden,
// those at or beyond the active snapshot's record limit not yet visible.
Large _DastInstantFieldExt::get_start_record_id(Large entry) const {
  if (entry < firstEntryId || entry == kNone) return kNone;
  Large start = entryToRecord ? entryToRecord->get(entry - firstEntryId) : entry;
  if (start == kNone) return kNone;
  return std::min(std::max(start, fromRecordId), get_num_record_ids());
}

Large _DastInstantFieldExt::get_end_record_id(Large entry) const {
  if (entry < firstEntryId || entry >= kNone - 1) return kNone;
  Large end = entryToRecord ? entryToRecord->get(entry - firstEntryId + 1) : entry + 1;
  if (end == kNone) return kNone;
  return std::min(std::max(end, fromRecordId), get_num_record_ids());
}

Large _DastInstantFieldExt::get_entry_id_ext(Large record_id, Large* from, Large* to,
                                             const DastInfoMap* info_map) const {
  if (record_id >= firstRecordId && record_id != kNone) {
    if (recordToEntry == nullptr) return record_id;
    Large e = checked_id(recordToEntry->get(record_id - firstRecordId), firstEntryId,
                         get_num_entry_ids());
    if (e == kNone || from == nullptr || to == nullptr) return e;
    Large start = entryToRecord->get(e - firstEntryId);
    Large end = entryToRecord->get(e - firstEntryId + 1);
    *from = std::max(start, fromRecordId);
    *to = std::min(end, get_num_record_ids());
    return e;
  }
  if (info_map == nullptr) return record_id;
  Large entry = kNone;
  if (info_map->get_range(record_id, &entry, from, to) < 0) return kNone;
  return entry;
}

Large _DastInstantFieldExt::get_first_base_id(Large entry) const {
  if (entryToBase)
    return entry == kNone ? kNone : checked_id(entryToBase->get_first(entry), 0, get_num_base_ids());
  return checked_id(entryToAlias->get(entry - firstEntryId), firstBaseId, get_num_base_ids());
}

// ---- base ids of an entry ----

namespace {

// The base ids [*from, *to) of a BASIC entry; false when it has none.
bool basic_run(const InstLargeArray* entry_to_alias, const InstLargeArray* alias_to_entry,
               Large first_entry, Large first_base, Large num_base_ids, Large entry, Large* from,
               Large* to) {
  if (entry == kNone || entry < first_entry) return false;
  *from = entry_to_alias->get(entry - first_entry);
  if (*from == kNone) return false;
  Large end = entry_to_alias->get(entry - first_entry + 1);
  // The last entry runs to the last base id that has an entry; a length
  // read from the map never exceeds the base ids the map holds.
  Large held = first_base + alias_to_entry->get_num_backed(alias_to_entry->get_num_items());
  if (end == kNone || end > held) end = held;
  *to = std::max(*from, std::min(end, num_base_ids));
  return true;
}

}  // namespace

Large _DastInstantFieldExt::get_base_ids(Large entry, const Large** ids, ZodAttach* at,
                                         Large* usable, Large num_usable,
                                         bool no_artificial) const {
  bool buffer = usable != nullptr && num_usable > 0;
  if (entryToBase) {
    if (entry == kNone) return 0;
    bool with_aliases = !no_artificial && artificialAlias != nullptr;
    if (buffer) {
      *ids = usable;
      Large n = entryToBase->copy_forward(entry, usable, num_usable, nullptr);
      if (with_aliases && n < num_usable)
        n += artificialAlias->copy_forward(entry, usable + n, num_usable - n, nullptr);
      check_ids(usable, n, 0, get_num_base_ids());
      return n;
    }
    if (at == nullptr) return 0;
    const Large* own = nullptr;
    Large n = entryToBase->get_forward(entry, &own, at);
    if (n == kNone) return 0;
    const Large* art = nullptr;
    Large k = with_aliases ? artificialAlias->get_forward(entry, &art, at) : 0;
    if (k == kNone) k = 0;
    const Large num_base_ids = get_num_base_ids();
    if (k == 0 && all_in_range(own, n, 0, num_base_ids)) {
      *ids = own;
      return n;
    }
    Large* both = static_cast<Large*>(at->alloc(sizeof(Large) * ((size_t)n + k)));
    if (both == nullptr) return ZOD_ERROR("at->alloc(base ids and aliases)", -1, kNone);
    std::copy(own, own + n, both);
    if (k != 0) std::copy(art, art + k, both + n);
    check_ids(both, n + k, 0, num_base_ids);
    *ids = both;
    return n + k;
  }
  Large from = 0, to = 0;
  if (!basic_run(entryToAlias, aliasToEntry, firstEntryId, firstBaseId, get_num_base_ids(), entry,
                 &from, &to))
    return 0;
  Large n = to - from;
  Large* out = usable;
  if (buffer) {
    n = std::min(n, num_usable);
  } else {
    if (at == nullptr) return 0;
    out = static_cast<Large*>(at->alloc(sizeof(Large) * ((size_t)n + 1)));
    if (out == nullptr) return ZOD_ERROR("at->alloc(base ids)", -1, kNone);
  }
  for (Large i = 0; i < n; ++i) out[i] = from + i;
  *ids = out;
  return n;
}

Large _DastInstantFieldExt::get_base_ids_size(Large entry, bool no_artificial) const {
  if (entryToBase) {
    if (entry == kNone) return 0;
    Large n = entryToBase->get_size(entry, nullptr);
    if (!no_artificial && artificialAlias) n += artificialAlias->get_size(entry, nullptr);
    return n;
  }
  Large from = 0, to = 0;
  if (!basic_run(entryToAlias, aliasToEntry, firstEntryId, firstBaseId, get_num_base_ids(), entry,
                 &from, &to))
    return 0;
  return to - from;
}

Large _DastInstantFieldExt::get_alias(Large base_id, const Large** ids, ZodAttach* at) const {
  *ids = nullptr;
  if (aliasArray == nullptr || at == nullptr || base_id == kNone) return 0;
  Large n = aliasArray->get_forward(base_id, ids, at);
  return n == kNone ? 0 : n;
}

// ---- strings ----

const char* _DastInstantFieldExt::get_string(Large base_id, ZodAttach* at) const {
  // Base ids not handed out (as of the snapshot) have no string yet.
  if (base_id >= get_num_base_ids()) return nullptr;
  if (stringIndex) return stringIndex->get_string(base_id, at);
  DastBaseMethod* method = baseField->baseMethod;
  return method ? method->show(base_id, at) : nullptr;
}

const char* _DastInstantFieldExt::get_entry_string(Large entry, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  const Large* ids = nullptr;
  Large n = get_base_ids(entry, &ids, at, nullptr, 0, true);
  if (n == kNone) return nullptr;
  // Built values (and their aliases) through the field, instant ones here:
  // the writer needs its own strings also while instant reading is off.
  auto string_of = [&](Large b) {
    return b < firstBaseId ? baseField->get_base_alias_string(b, at) : get_string(b, at);
  };
  if (n == 1) return string_of(ids[0]);
  std::string joined;
  for (Large i = 0; i < n; ++i) {
    const char* s = string_of(ids[i]);
    if (s == nullptr) return nullptr;
    if (i) joined += '|';
    joined += s;
  }
  return at->attach(joined.c_str(), (long)joined.size());
}

// ---- search support ----

int _DastInstantFieldExt::scan(TeraScanGraph* graph) const {
  if (graph == nullptr || stringIndex == nullptr) return 0;
  Large end = firstBaseId + stringIndex->get_size();
  ZodAttach lat;
  for (int i = 0; i < graph->get_num_nodes(); ++i) {
    const TeraScanGraph::Node* node = graph->get_node(i);
    for (TeraScanGraph::Edge* e = node->get_first_edge(); e != nullptr; e = e->get_next()) {
      TeraResult* result = e->get_result();
      if (result == nullptr) continue;
      TeraQuery* query = result->get_query();
      // A result without its query cannot be scored: the scan ends here.
      if (query == nullptr) return 0;
      for (Large b = fromBaseId; b < end; ++b) {
        lat.release();
        const char* s = stringIndex->get_string(b, &lat);
        if (s == nullptr) continue;
        int score = query->compare(s);
        if (score != 0 && result->accept(score))
          result->add(score, new TeraCand(b, result->attach(s)));
      }
    }
  }
  return 0;
}

VInt _DastInstantFieldExt::limit_query_string(LimitsContainer* limits, const LimitStruct* main) {
  if (limits == nullptr || main == nullptr || stringIndex == nullptr) return 0;
  if (main->fromWord == main->toWord && is_empty_word(main->fromWord)) return 0;
  const TeraCollation* coll = stringIndex->get_collation();
  if (coll == nullptr) coll = &ascii_collation();
  Large end = firstBaseId + stringIndex->get_size();
  VInt added = 0;
  ZodAttach lat;
  for (Large b = fromBaseId; b < end; ++b) {
    lat.release();
    const char* s = stringIndex->get_string(b, &lat);
    if (s == nullptr) continue;
    if (main->fromWord && coll->compare_sort(main->fromWord, s, 0) > 0) continue;
    if (main->toWord && coll->compare_sort(main->toWord, s, 1) <= 0) continue;
    if (!add_limit(limits, main, b)) return ZOD_ERROR("limits->append()", -1, -1);
    ++added;
  }
  return added;
}

VInt _DastInstantFieldExt::limit_query_method(LimitsContainer* limits, const LimitStruct* main) {
  if (limits == nullptr || main == nullptr) return 0;
  DastBaseMethod* mtd = baseField->baseMethod;
  if (mtd == nullptr) return ZOD_ERROR("mtd = baseField->baseMethod", -1, -1);
  Large end = get_num_base_ids();
  VInt added = 0;
  ZodAttach lat;
  for (Large b = fromBaseId; b < end; ++b) {
    lat.release();
    const char* s = mtd->show(b, &lat);
    if (s == nullptr) return ZOD_ERROR("base_str = mtd->show(base_id, &lat)", -1, -1);
    if (main->fromWord && strcmp(main->fromWord, s) > 0) continue;
    if (main->toWord && ascii_collation().compare_sort(main->toWord, s, 1) <= 0) continue;
    if (!add_limit(limits, main, b)) return ZOD_ERROR("limits->append()", -1, -1);
    ++added;
  }
  return added;
}

// ---- sort order ----

Huge _DastInstantFieldExt::get_sort_key_from_main_bid(Large base_id) const {
  return static_cast<Huge>(base_id) * SORT_KEY_BUCKET;
}

Huge _DastInstantFieldExt::get_lexicographic_sort_key(Large base_id) const {
  return stringIndex ? stringIndex->get_lexicographic_sort_key(base_id) : kNone;
}

Large _DastInstantFieldExt::get_main_index_pos(Large base_id) const {
  return stringIndex ? stringIndex->get_main_index_pos(base_id) : kNone;
}

VInt _DastInstantFieldExt::get_first_base_id_ext(Large* pos) const {
  if (stringIndex == nullptr) return -1;
  Large b = stringIndex->get_first_index_ext(pos);
  return b == kNone ? VInt{-1} : VInt{b};
}

VInt _DastInstantFieldExt::get_next_base_id_ext(Large* pos) const {
  if (stringIndex == nullptr) return -1;
  Large b = stringIndex->get_next_index_ext(pos);
  return b == kNone ? VInt{-1} : VInt{b};
}
