// Id mappings of a field (record, entry, base and alias ids), the strings
// that stand for them, and range limits over the field's sorted values.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_id_tokens.h"
#include "kernel/dast/dast_info_iterator.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_record_base_ids.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/tera/tera_collation.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

constexpr Large kNone = 0xFFFFFFFFu;
// Base ids gathered for one record or entry at most.
constexpr int kMaxGathered = 256;
// Pieces of one limit word at most.
constexpr int kMaxLimitPieces = 256;

bool is_empty_word(const char* w) {
  return w != nullptr && (w[0] == 0 || strcmp(w, "<LV_EMPTY>") == 0 ||
                          strcmp(w, TeraCand::BLANK_STRING) == 0);
}

Large* copy_ids(const Large* ids, VInt n, ZodAttach* at) {
  Large* out = (Large*)at->alloc(sizeof(Large) * (size_t)std::max<VInt>(n, 1));
  if (n > 0) memcpy(out, ids, sizeof(Large) * (size_t)n);
  return out;
}

// Removes every escaping '\' in place.
void drop_escapes(char* s) {
  char* w = s;
  for (char* r = s; *r; ++r) {
    if (*r == '\\' && r[1]) ++r;
    *w++ = *r;
  }
  *w = 0;
}

}  // namespace

// ---- limit containers ----

int LimitsContainer::reserve(int n) {
  if (extAt == nullptr || n < 0) return -1;
  if (n <= limitsSize) return 0;
  // Zeroed memory is a row of empty limits.
  LimitStruct* list = (LimitStruct*)extAt->calloc(sizeof(LimitStruct) * (size_t)n);
  for (int i = 0; i < numLimits; ++i) list[i] = limitList[i];
  limitList = list;
  limitsSize = n;
  return 0;
}

LimitStruct* LimitsContainer::append() {
  if (numLimits == limitsSize && reserve(limitsSize == 0 ? 2 : limitsSize * 2) < 0) return nullptr;
  LimitStruct* l = &limitList[numLimits++];
  *l = LimitStruct();
  return l;
}

bool LimitsContainer::is_allowed(Large base_id) const {
  for (int i = 0; i < numLimits; ++i)
    if (limitList[i].is_allowed(base_id)) return true;
  return false;
}

// ---- strings ----

const char* DastBaseField::get_string_by_baseid(Large base_id, ZodAttach* at) const {
  if (base_id == 0) return "";
  // The extension keeps its own strings, also for a field without storage.
  if (instExtEnabled && instFieldExt && base_id >= instFieldExt->get_first_base_id())
    return instFieldExt->get_string(base_id, at);
  if (stringStorage == nullptr) return nullptr;
  if ((fieldType & FIELD_ADVANCED) && base_id > numBaseIDs) return nullptr;
  return stringStorage->get_string(base_id, at);
}

namespace {

// The strings of `ids` joined by '|' (base id 0 gives ""; ids without a
// string are skipped); null when none is left.
const char* join_strings(const DastBaseField* f, const Large* ids, VInt n, ZodAttach* at) {
  std::string joined;
  int parts = 0;
  for (VInt i = 0; i < n; ++i) {
    const char* s = f->get_string_by_baseid(ids[i], at);
    if (s == nullptr) continue;
    if (parts++) joined += '|';
    joined += s;
  }
  if (parts == 0) return nullptr;
  return at->attach(joined.c_str(), (long)joined.size());
}

}  // namespace

const char* DastBaseField::get_string_by_entry_id(Large entry_id, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  Large buf[kMaxGathered];
  Large* ids = nullptr;
  VInt n = get_base_ids_by_entry_id(entry_id, &ids, at, buf, kMaxGathered, 0);
  if (n <= 0 || ids == nullptr) return nullptr;
  if (n == 1) return get_string_by_baseid(ids[0], at);
  return join_strings(this, ids, n, at);
}

const char* DastBaseField::get_string_by_recordid(Large record_id, Large* from, Large* to,
                                                  ZodAttach* at, AliasDisplay display) const {
  if (display == ALIAS_DISPLAY_NONE) {
    if (from && to) {
      *from = 0;
      *to = kNone;
    }
    return "";
  }
  if (at == nullptr) return nullptr;
  Large buf[kMaxGathered];
  Large* ids = nullptr;
  VInt n = get_base_ids(record_id, &ids, at, buf, kMaxGathered, from, to,
                        display == ALIAS_DISPLAY_EVERYTHING ? 0 : 1);
  if (n <= 0 || ids == nullptr) return nullptr;
  if (n == 1 || display == ALIAS_DISPLAY_FIRST) return get_string_by_baseid(ids[0], at);
  std::vector<Large> all(ids, ids + n);
  if (display == ALIAS_DISPLAY_EVERYTHING && reverseAliasMap != nullptr) {
    VInt gathered = 0;
    for (VInt i = 0; i < n && gathered < kMaxGathered; ++i) {
      Large offset = 0;
      TeraAliasList aliases = get_global_aliases(ids[i], &offset);
      for (int k = 0; k < aliases.numAliases && gathered < kMaxGathered; ++k, ++gathered)
        all.push_back(aliases.aliasList[k].ID + offset);
    }
  }
  return join_strings(this, all.data(), (VInt)all.size(), at);
}

const char* DastBaseField::get_content(Large record_id, ZodAttach* at) const {
  return get_string_by_recordid(record_id, nullptr, nullptr, at, ALIAS_DISPLAY_ALL);
}

const char* DastBaseField::get_alias_string(Large alias_base_id, Large main_base_id,
                                            ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  const char* main = get_string_by_baseid(main_base_id, at);
  if (main == nullptr) return nullptr;
  const char* alias = get_string_by_baseid(alias_base_id, at);
  if (alias == nullptr) return main;
  std::string joined = std::string(main) + '|' + alias;
  return at->attach(joined.c_str(), (long)joined.size());
}

const char* DastBaseField::get_base_alias_string(Large alias_id, ZodAttach* at) const {
  if (is_alias_cand(alias_id)) {
    Large offset = 0;
    TeraAliasList aliases = get_global_aliases(alias_id, &offset);
    if (aliases.numAliases > 0) return get_string_by_baseid(aliases.aliasList[0].ID + offset, at);
  }
  return get_string_by_baseid(alias_id, at);
}

int DastBaseField::get_total_count(const char* entry_string, ZodReporter* rep) const {
  if (baseToEntry == nullptr || stringStorage == nullptr) {
    ZodReporter::ev_wprintf(rep,
                            "Function get_total_count is only supported for advanced feature set "
                            "with primary index and string storage");
    return -1;
  }
  VInt base_id = stringStorage->get_id(entry_string, 0, 0);
  if (base_id < 0) return 0;
  const Large* entries = nullptr;
  Large n = baseToEntry->get_array((Large)base_id, &entries);
  if (n == 0) return 0;
  if (!has_intervals() || infoMap == nullptr) return (int)n;
  ZodAttach at;
  DastInfoList list((int)n, entries, nullptr);
  DastInfoList* records = infoMap->entry2abstraction(&list, &at);
  VInt size = records ? records->get_size() : 0;
  return size < 0 ? 0 : (int)std::min<VInt>(size, INT32_MAX);
}

// ---- id mappings ----

Large DastBaseField::get_entry_id_by_rec_id(Large record_id) const {
  if (infoMap == nullptr) return record_id;
  if (instExtEnabled && instFieldExt)
    return instFieldExt->get_entry_id_ext(record_id, nullptr, nullptr, infoMap);
  Large entry = kNone;
  if (infoMap->range(record_id, &entry, nullptr, nullptr) < 0) return kNone;
  return entry;
}

struct DastBaseField::RecordIds {
  // What the table was made of.
  const DastInfoMap* map;
  const DastInterval* runs;
  const Large* borders;
  Large numBorders;
  const ZodIdMap* entryToBase;
  const ZodIdMap* artificialAlias;
  const ZodFlags* aliasBits;
  const ZodBits* compAliasArray;
  int fieldType;
  Large numEntryIDs;
  std::unique_ptr<DastRecordBaseIds> table;  // null: none pays
  RecordIds* older;

  bool made_of(const DastBaseField* f) const {
    return map == f->infoMap && entryToBase == f->entryToBase && artificialAlias == f->artificialAlias &&
           aliasBits == f->aliasBits && compAliasArray == f->compAliasArray && fieldType == f->fieldType &&
           numEntryIDs == f->numEntryIDs &&
           (runs == nullptr || (runs->get_array() == borders && runs->numInts == numBorders));
  }
};

struct DastBaseField::IdTokens {
  // What the texts were read from.
  const DastStringStorage* storage;
  int fieldType;
  Large numBaseIDs;
  Large numEntryIDs;
  std::unique_ptr<DastBaseIdTokens> table;
  IdTokens* older;

  bool made_of(const DastBaseField* f) const {
    return storage == f->stringStorage && fieldType == f->fieldType && numBaseIDs == f->numBaseIDs &&
           numEntryIDs == f->numEntryIDs;
  }
};

namespace {

std::mutex g_record_ids_mutex;  // makes tables; a field makes one at most a few times

}  // namespace

const DastRecordBaseIds* DastBaseField::record_ids() const {
  const RecordIds* t = recordIds.load(std::memory_order_acquire);
  if (t != nullptr && t->made_of(this)) return t->table.get();
  return make_record_ids();
}

const DastRecordBaseIds* DastBaseField::make_record_ids() const {
  std::lock_guard<std::mutex> hold(g_record_ids_mutex);
  RecordIds* seen = recordIds.load(std::memory_order_acquire);
  if (seen != nullptr && seen->made_of(this)) return seen->table.get();
  const DastInterval* runs =
      infoMap != nullptr && infoMap->get_level() == DastInfoMap::COARSER ? infoMap->get_intervals() : nullptr;
  auto made = std::make_unique<RecordIds>(RecordIds{infoMap, runs, runs ? runs->get_array() : nullptr,
                                                    runs ? runs->numInts : 0, entryToBase, artificialAlias,
                                                    aliasBits, compAliasArray, fieldType, numEntryIDs, nullptr,
                                                    seen});
  // What get_base_ids_by_entry_id answers without extension, when that is
  // one base id.
  const DastRecordBaseIds::EntryBaseId base_id_of = [this](Large e) -> Large {
    constexpr Large ask = DastRecordBaseIds::ASK;
    if (fieldType & FIELD_ADVANCED) {
      const Large* ids = nullptr;
      if (entryToBase == nullptr || entryToBase->get_array(e, &ids) != 1 || ids == nullptr) return ask;
      const Large* generated = nullptr;
      if (artificialAlias != nullptr && artificialAlias->get_array(ids[0], &generated) > 0) return ask;
      return ids[0];
    }
    if (fieldType & FIELD_BASIC) {
      if (aliasBits && compAliasArray && e < (Large)aliasBits->get_num_ind() && aliasBits->get(e))
        return ask;
      return e < numEntryIDs ? e : ask;
    }
    return ask;
  };
  if (infoMap == nullptr) {
    // Each record is its own entry. Only an id map's answer pays a table:
    // a basic field's is one bit of its alias marks away, and its entry
    // count, which nothing saved per entry bounds, must not size one.
    if ((fieldType & FIELD_ADVANCED) && entryToBase != nullptr)
      made->table = std::make_unique<DastRecordBaseIds>(entryToBase->numKeys, base_id_of);
  } else if (DastRecordBaseIds::pays(runs)) {
    made->table = std::make_unique<DastRecordBaseIds>(runs, base_id_of);
  }
  recordIds.store(made.get(), std::memory_order_release);
  return made.release()->table.get();
}

void DastBaseField::drop_record_ids() {
  for (RecordIds* t = recordIds.exchange(nullptr); t != nullptr;) {
    RecordIds* older = t->older;
    delete t;
    t = older;
  }
  for (IdTokens* t = idTokens.exchange(nullptr); t != nullptr;) {
    IdTokens* older = t->older;
    delete t;
    t = older;
  }
}

DastBaseIdTokens* DastBaseField::base_id_tokens(const TeraMap* map) const {
  if (map == nullptr || stringStorage == nullptr || (instExtEnabled && instFieldExt)) return nullptr;
  IdTokens* t = idTokens.load(std::memory_order_acquire);
  if (t == nullptr || !t->made_of(this)) {
    std::lock_guard<std::mutex> hold(g_record_ids_mutex);
    IdTokens* seen = idTokens.load(std::memory_order_acquire);
    t = seen;
    if (t == nullptr || !t->made_of(this)) {
      // The ids get_string_by_baseid answers from the storage.
      const Large ids = (fieldType & FIELD_ADVANCED) ? numBaseIDs + 1 : numEntryIDs;
      try {
        auto table = std::make_unique<DastBaseIdTokens>(ids, map);
        t = new IdTokens{stringStorage, fieldType, numBaseIDs, numEntryIDs, std::move(table), seen};
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
      idTokens.store(t, std::memory_order_release);
    }
  }
  // Made for the first map asked; another one reads the texts.
  return t->table->get_map() == map ? t->table.get() : nullptr;
}

VInt DastBaseField::get_base_ids(Large record_id, Large** base_ids, ZodAttach* at, Large* usable,
                                 int num_usable, Large* from, Large* to,
                                 int no_artificial) const {
  *base_ids = nullptr;
  if (!(instExtEnabled && instFieldExt) && (at != nullptr || (usable != nullptr && num_usable > 0))) {
    // One read where the maps take several, for the records of one base id.
    if (const DastRecordBaseIds* table = record_ids()) {
      const Large b = table->base_id(record_id);
      if (b != DastRecordBaseIds::ASK) {
        if (from && to) table->run(record_id, from, to);
        if (usable != nullptr && num_usable > 0) {
          usable[0] = b;
          *base_ids = usable;
        } else {
          *base_ids = copy_ids(&b, 1, at);
        }
        return 1;
      }
    }
  }
  Large entry = record_id;
  if (infoMap == nullptr && from && to) {
    *from = record_id;
    *to = record_id + 1;
  }
  if (instExtEnabled && instFieldExt)
    entry = instFieldExt->get_entry_id_ext(record_id, from, to, infoMap);
  else if (infoMap && infoMap->get_range(record_id, &entry, from, to) < 0)
    entry = kNone;
  if (entry == kNone) return 0;
  return get_base_ids_by_entry_id(entry, base_ids, at, usable, num_usable, no_artificial);
}

namespace {

// The positions [first, last) of `entry` in the sorted alias array.
void alias_run(const ZodBits* arr, Large entry, VInt* first, VInt* last) {
  VInt lo = 0, hi = arr->numIndices;
  while (lo < hi) {
    VInt mid = lo + (hi - lo) / 2;
    if (arr->get(mid) < entry)
      lo = mid + 1;
    else
      hi = mid;
  }
  *first = lo;
  while (hi < arr->numIndices && arr->get(hi) == entry) ++hi;
  *last = std::max(lo, hi);
}

}  // namespace

VInt DastBaseField::get_base_ids_by_entry_basic(Large entry_id, Large** base_ids,
                                                ZodAttach* at) const {
  *base_ids = nullptr;
  if (compAliasArray == nullptr || at == nullptr) return -1;
  VInt first, last;
  alias_run(compAliasArray, entry_id, &first, &last);
  if (first == last) return -1;
  Large* out = (Large*)at->alloc(sizeof(Large) * (size_t)(last - first + 1));
  out[0] = entry_id;
  for (VInt k = first; k < last; ++k) out[k - first + 1] = numEntryIDs + (Large)k;
  *base_ids = out;
  return last - first + 1;
}

int DastBaseField::get_base_ids_arr_basic(Large entry_id, int num_usable, Large* usable) const {
  if (compAliasArray == nullptr || usable == nullptr || num_usable <= 0) return -1;
  VInt first, last;
  alias_run(compAliasArray, entry_id, &first, &last);
  if (first == last) return -1;
  int n = 0;
  usable[n++] = entry_id;
  for (VInt k = first; k < last && n < num_usable; ++k) usable[n++] = numEntryIDs + (Large)k;
  return n;
}

int DastBaseField::get_base_ids_arr_int(Large entry_id, int num_usable, Large* usable) const {
  if (usable == nullptr || num_usable <= 0) return 0;
  if (entryToBase) {
    const Large* ids = nullptr;
    Large n = entryToBase->get_array(entry_id, &ids);
    n = std::min<Large>(n, (Large)num_usable);
    if (n > 0) memcpy(usable, ids, sizeof(Large) * n);
    return (int)n;
  }
  int n = get_base_ids_arr_basic(entry_id, num_usable, usable);
  if (n >= 0) return n;
  // A basic entry without further values holds its own base id only.
  if (!(fieldType & FIELD_BASIC) || entry_id >= numEntryIDs) return 0;
  usable[0] = entry_id;
  return 1;
}

VInt DastBaseField::get_base_ids_by_entry_id(Large entry_id, Large** base_ids, ZodAttach* at,
                                             Large* usable, int num_usable,
                                             int no_artificial) const {
  *base_ids = nullptr;
  bool ext = instExtEnabled && instFieldExt;
  auto from_ext = [&]() -> VInt {
    const Large* ids = nullptr;
    Large n = instFieldExt->get_base_ids(entry_id, &ids, at, usable, (Large)std::max(num_usable, 0),
                                         no_artificial != 0);
    if (n == kNone || ids == nullptr) return n == kNone ? -1 : 0;
    *base_ids = const_cast<Large*>(ids);
    return n;
  };
  // The answer in the caller's buffer when it fits, else in `at`, else in
  // place (read-only) when nothing had to be added.
  auto place = [&](const Large* ids, VInt n, bool in_place_ok) -> VInt {
    if (n <= 0) return 0;
    if (usable != nullptr && n <= num_usable) {
      if (ids != usable) memmove(usable, ids, sizeof(Large) * (size_t)n);
      *base_ids = usable;
    } else if (at != nullptr) {
      *base_ids = copy_ids(ids, n, at);
    } else if (in_place_ok) {
      *base_ids = const_cast<Large*>(ids);
    } else {
      return 0;
    }
    return n;
  };

  if (fieldType & FIELD_ADVANCED) {
    if (entryToBase == nullptr) return -1;
    if (ext && entry_id >= entryToBase->numKeys) return from_ext();
    const Large* found = nullptr;
    Large n = entryToBase->get_array(entry_id, &found);
    if (no_artificial || artificialAlias == nullptr || n == 0) return place(found, n, true);
    std::vector<Large> all(found, found + n);
    for (Large i = 0; i < n && all.size() < (size_t)kMaxGathered; ++i) {
      const Large* art = nullptr;
      Large k = artificialAlias->get_array(found[i], &art);
      for (Large j = 0; j < k && all.size() < (size_t)kMaxGathered; ++j) all.push_back(art[j]);
    }
    if (all.size() == n) return place(found, n, true);
    if (at == nullptr && (usable == nullptr || (VInt)all.size() > num_usable)) {
      // Without an owner only what fits the caller's buffer is answered.
      if (usable == nullptr || num_usable < (int)n) return place(found, n, true);
      all.resize((size_t)num_usable);
    }
    return place(all.data(), (VInt)all.size(), false);
  }
  if (fieldType & FIELD_BASIC) {
    if (aliasBits && compAliasArray) {
      if (entry_id < (Large)aliasBits->get_num_ind()) {
        if (aliasBits->get(entry_id)) {
          Large* ids = nullptr;
          ZodAttach tmp;
          VInt n = get_base_ids_by_entry_basic(entry_id, &ids, at ? at : &tmp);
          if (n <= 0) return n;
          if (at == nullptr) n = std::min<VInt>(n, num_usable);
          return place(ids, n, false);
        }
      } else if (ext) {
        return from_ext();
      }
    } else if (ext && entry_id >= numEntryIDs) {
      return from_ext();
    }
    if (entry_id >= numEntryIDs) return 0;
    return place(&entry_id, 1, false);
  }
  return -1;
}

VInt DastBaseField::get_entry_ids(Large base_id, const Large** entry_ids, ZodAttach* at) const {
  *entry_ids = nullptr;
  if (baseToEntry) return (VInt)baseToEntry->get_array(base_id, entry_ids);
  Large entry = base_id;
  if (base_id >= numEntryIDs && compAliasArray != nullptr) {
    VInt pos = (VInt)(base_id - numEntryIDs);
    if (pos >= compAliasArray->numIndices) return 0;
    entry = (Large)compAliasArray->get(pos);
  }
  if (at == nullptr) return -1;
  *entry_ids = copy_ids(&entry, 1, at);
  return 1;
}

VInt DastBaseField::get_artificial_aliases(Large base_id, const Large** ids) const {
  *ids = nullptr;
  return artificialAlias ? (VInt)artificialAlias->get_array(base_id, ids) : 0;
}

int DastBaseField::is_empty_string_by_entry_id(Large entry_id) const {
  if (stringStorage == nullptr) return 0;
  bool ext = instExtEnabled && instFieldExt;
  if (fieldType & FIELD_ADVANCED) {
    if (entryToBase == nullptr) return 0;
    if (ext && entry_id >= entryToBase->numKeys) {
      ZodAttach at;
      const Large* ids = nullptr;
      Large n = instFieldExt->get_base_ids(entry_id, &ids, &at, nullptr, 0, true);
      return n == 1 && ids && ids[0] == 0 ? 1 : 0;
    }
    const Large* ids = nullptr;
    Large n = entryToBase->get_array(entry_id, &ids);
    return n == 1 && ids[0] == 0 ? 1 : 0;
  }
  ZodAttach at;
  if (ext && entry_id >= numEntryIDs) {
    const Large* ids = nullptr;
    Large n = instFieldExt->get_base_ids(entry_id, &ids, &at, nullptr, 0, false);
    if (n == kNone || n > 1) return 0;
    if (n == 0 || ids == nullptr) return 1;
    const char* s = get_string_by_baseid(ids[0], &at);
    return s != nullptr && s[0] == 0 ? 1 : 0;
  }
  if (aliasBits && entry_id < (Large)aliasBits->get_num_ind() && aliasBits->get(entry_id)) return 0;
  const char* s = get_string_by_baseid(entry_id, &at);
  return s == nullptr || s[0] == 0 ? 1 : 0;
}

int DastBaseField::is_empty_string(Large record_id) const {
  Large entry = get_entry_id_by_rec_id(record_id);
  return entry == kNone ? 0 : is_empty_string_by_entry_id(entry);
}

DastInfoList* DastBaseField::get_info_list(const TeraCand* cand, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  const Large* ids = nullptr;
  Large single = 0;
  int n = 0;
  if (cand != nullptr) {
    if (cand->is_inline()) {
      single = cand->infoValue;
      ids = &single;
      n = 1;
    } else if (cand->infoArray != nullptr) {
      ids = cand->infoArray;
      n = cand->entryNumber;
    } else if (cand->entryNumber > 0) {
      single = (Large)cand->entryNumber;
      ids = &single;
      n = 1;
    }
  }
  if (n <= 0) return DastInfoList::create(at, DastInfoList(0, copy_ids(nullptr, 0, at), nullptr));
  if (ids == &single) ids = copy_ids(&single, 1, at);
  if (n >= 3 && ids[0] == 0) return DastInfoList::create(at, DastInfoList(n - 1, ids + 1, true));
  if (infoMap == nullptr) return DastInfoList::create(at, DastInfoList(n, ids, nullptr));
  if (instExtEnabled && instFieldExt) {
    const Large first_instant = numEntryIDs;
    int k = (int)(std::lower_bound(ids, ids + n, first_instant) - ids);
    if (k < n) {
      if (infoMap->get_level() == DastInfoMap::COARSER) {
        const DastInterval* runs = infoMap->get_intervals();
        Large* pairs = (Large*)at->alloc(sizeof(Large) * 2 * (size_t)n);
        int len = 0;
        for (int i = 0; i < n; ++i) {
          Large from = kNone, to = kNone;
          if (ids[i] >= first_instant) {
            from = instFieldExt->get_start_record_id(ids[i]);
            to = instFieldExt->get_end_record_id(ids[i]);
          } else if (runs == nullptr || !runs->get_range(ids[i], &from, &to)) {
            continue;
          }
          if (from == kNone || to == kNone || from >= to) continue;
          if (len > 0 && pairs[len - 1] == from) {
            pairs[len - 1] = to;
          } else {
            pairs[len++] = from;
            pairs[len++] = to;
          }
        }
        return DastInfoList::create(at, DastInfoList(len, pairs, true));
      }
      n = k;
      if (n == 0) return DastInfoList::create(at, DastInfoList(0, ids, nullptr));
    }
  }
  DastInfoList entries(n, ids, nullptr);
  return infoMap->entry2abstraction(&entries, at);
}

DastInfoIterator* DastBaseField::create_info_iterator(const TeraCand* cand, ZodAttach* at) const {
  DastInfoList* list = get_info_list(cand, at);
  return list ? list->create_iterator() : nullptr;
}

// ---- limits ----

// Narrows [limit->fromBaseID, limit->toBaseID) by the method's strings, which
// an INDEXED field keeps in sort order; 0, or -1 when a string is missing.
static int limit_interval(const DastBaseField* f, LimitStruct* limit, Large all_base_ids) {
  const DastBaseMethod* m = f->baseMethod;
  if (m == nullptr) return -1;
  ZodAttach lat;
  bool failed = false;
  // The first base id in [1, all) for which `after` holds (the predicate
  // turns true once and stays so over the sorted strings).
  auto first_where = [&](auto after) -> Large {
    Large lo = 1, hi = all_base_ids;
    while (lo < hi && !failed) {
      Large mid = lo + (hi - lo) / 2;
      lat.release();
      const char* s = m->show(mid, &lat);
      if (s == nullptr) {
        failed = true;
        ZOD_ERROR("base_str = method->show(base_id, &lat)", -1, -1);
        break;
      }
      if (after(s))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  limit->fromBaseID = 0;
  limit->toBaseID = all_base_ids;
  TeraCollation* ascii = f->stringStorage ? f->stringStorage->defCollation : nullptr;
  if (limit->fromWord)
    limit->fromBaseID =
        first_where([&](const char* s) { return strcmp(s, limit->fromWord) >= 0; });
  if (limit->toWord && !failed)
    limit->toBaseID = first_where([&](const char* s) {
      int c = ascii ? ascii->compare_sort(limit->toWord, s, 1) : strncmp(limit->toWord, s, strlen(limit->toWord));
      return c < 0;
    });
  return failed ? -1 : 0;
}

namespace {

// The first base id in [1, end) whose stored string passes `reached` (which
// turns true once and stays so: the ids of a string table follow the sort
// order of its strings); `end` when none does. A missing string counts as
// reached.
template <class Reached>
Large first_stored(const DastStringStorage* st, Large end, Reached reached) {
  ZodAttach at;
  Large lo = 1, hi = end;
  while (lo < hi) {
    Large mid = lo + (hi - lo) / 2;
    at.release();
    const char* s = st->get_string(mid, &at);
    if (s == nullptr || reached(s))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// The first base id whose stored string sorts after `word` (with `prefix`, a
// string that begins with the word does not).
Large first_after(const DastStringStorage* st, const char* word, int prefix, Large end) {
  return first_stored(st, end, [&](const char* s) { return st->compare(word, s, prefix) < 0; });
}

// The first base id whose stored string is not below `word`.
Large first_not_below(const DastStringStorage* st, const char* word, Large end) {
  return first_stored(st, end, [&](const char* s) { return st->compare(word, s, 0) <= 0; });
}

// One past the highest base id of a string storage.
Large storage_end(const DastBaseField* f) {
  return std::max<Large>(f->numBaseIDs, f->stringStorage->numEntries + 1);
}

}  // namespace

int DastBaseField::limit_query(LimitStruct* limit) const {
  if (!(fieldType & FIELD_ADVANCED)) return 0;
  const char* from = limit->fromWord;
  const char* to = limit->toWord;
  if (from && to && (from == to || strcmp(from, to) == 0) && is_empty_word(from)) {
    limit->fromBaseID = 0;
    limit->toBaseID = (fieldType & FIELD_INDEX_EMPTY) ? 1 : 0;
    return 0;
  }
  bool in_index = (fieldType & FIELD_IN_INDEX) != 0;
  if (stringStorage && !in_index) {
    // From the first value not below `from` up to the last value below or
    // beginning with `to`.
    Large end = storage_end(this);
    limit->fromBaseID = from ? first_not_below(stringStorage, from, end) : 0;
    limit->toBaseID = to ? first_after(stringStorage, to, 1, end) : end;
    return 0;
  }
  if (!in_index) {
    limit->fromBaseID = limit->toBaseID = 0;
    if (baseToEntry == nullptr) return 0;
    Large keys = baseToEntry->numKeys;
    limit->fromBaseID = from ? strtolarge(from, 0) : 0;
    // A to-bound without digits is open, not the empty range 0xFFFFFFFF + 1.
    Large to_id = to ? strtolarge(to, kNone) : kNone;
    limit->toBaseID = to_id == kNone ? keys : to_id + 1;
    limit->fromBaseID = std::min(limit->fromBaseID, keys);
    limit->toBaseID = std::min(limit->toBaseID, keys);
    return 0;
  }
  return limit_interval(this, limit, allBaseIDs);
}

int DastBaseField::limit_query(const char* query, Large* from, Large* to) const {
  LimitStruct limit;
  std::string copy = query ? query : "";
  if (query == nullptr || is_empty_word(query)) {
    *from = 0;
    *to = (fieldType & FIELD_INDEX_EMPTY) ? 1 : 0;
    return 0;
  }
  std::string lo, hi;
  limit.limitWord = query;
  if (copy[0] == '<') {
    hi = copy.substr(1);
    limit.toWord = hi.c_str();
  } else if (copy[0] == '>') {
    lo = copy.substr(1);
    limit.fromWord = lo.c_str();
  } else {
    size_t dash = copy.find('-');
    lo = copy.substr(0, dash);
    limit.fromWord = lo.c_str();
    if (dash == std::string::npos) {
      limit.toWord = limit.fromWord;
    } else {
      hi = copy.substr(dash + 1);
      limit.toWord = hi.c_str();
    }
  }
  limit.toBaseID = 0;
  int rc = limit_query(&limit);
  *from = limit.fromBaseID;
  *to = limit.toBaseID;
  return rc < 0 ? rc : 0;
}

int DastBaseField::get_limits(LimitsContainer* limits, const char* limit_str,
                              ZodAttach* at) const {
  if (limits == nullptr || limits->extAt == nullptr) return 0;
  if (at == nullptr) at = limits->extAt;
  bool index_empty = (fieldType & FIELD_INDEX_EMPTY) != 0;
  if (limit_str == nullptr) {
    if (!index_empty) return 0;
    limit_str = "";
  }
  if (limit_str[0] == 0 && !index_empty) return 0;
  char* words_text = at->attach(limit_str);
  int num_words = strcount(words_text, '|') + 1;
  std::vector<char*> words((size_t)num_words);
  num_words = strsplit(words_text, '|', words.data(), num_words);
  if (limits->numLimits == 0 && limits->reserve(num_words) < 0) return 0;
  int added = 0;
  for (int w = 0; w < num_words; ++w) {
    LimitStruct* limit = limits->append();
    if (limit == nullptr) break;
    int index = limits->numLimits - 1;
    limit->limitWord = at->attach(words[w]);
    if (strcmp(words[w], TeraCand::BLANK_STRING) == 0 || strcmp(words[w], "<LV_EMPTY>") == 0) {
      limit->fromWord = limit->toWord = TeraCand::BLANK_STRING;
    } else {
      char* pieces_text = at->attach(words[w]);
      std::vector<char*> pieces(kMaxLimitPieces);
      int n = strsplit_escaped(pieces_text, '-', pieces.data(), kMaxLimitPieces, nullptr, '\\');
      for (int i = 0; i < n; ++i) drop_escapes(pieces[i]);
      if (n <= 1) {
        limit->fromWord = limit->toWord = pieces[0];
      } else {
        // An empty side of a range leaves the range open there.
        limit->fromWord = pieces[0][0] ? pieces[0] : nullptr;
        limit->toWord = pieces[n - 1][0] ? pieces[n - 1] : nullptr;
      }
    }
    limit_query(limit);
    ++added;
    if (instExtEnabled && instFieldExt) {
      LimitStruct main = limits->limitList[index];
      VInt more = instFieldExt->has_string_index() ? instFieldExt->limit_query_string(limits, &main)
                                                   : instFieldExt->limit_query_method(limits, &main);
      if (more > 0) added += (int)more;
    }
  }
  return added;
}

Large DastBaseField::get_limit_item(const char* ref, int round, int prefix) const {
  if (stringStorage == nullptr || ref == nullptr) return kNone;
  if (stringStorage->type != DastStringStorage::INDEX) {
    VInt id = stringStorage->get_id(ref, 0, prefix);
    if (id >= 0) return (Large)id;
    if (round == 0) return kNone;
    Large end = storage_end(this);
    Large after = first_after(stringStorage, ref, prefix, end);
    if (round < 0) return after - 1;
    return after < end ? after : kNone;
  }
  if (baseMethod == nullptr) return kNone;
  ZodAttach lat;
  Large lo = 1, hi = allBaseIDs;
  while (lo < hi) {
    Large mid = lo + (hi - lo) / 2;
    lat.release();
    const char* s = baseMethod->show(mid, &lat);
    if (s == nullptr) return kNone;
    int c = stringStorage->compare(ref, s, prefix);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  if (round < 0) return lo - 1;
  if (round > 0) return lo < allBaseIDs ? lo : kNone;
  return kNone;
}

int DastBaseField::get_initial_range(const char* initial, Large* from, Large* to) const {
  if (!(fieldType & FIELD_ADVANCED) || initial == nullptr) return -1;
  if (!(fieldType & FIELD_IN_INDEX)) {
    if (stringStorage == nullptr) return 0;
    Large end = storage_end(this);
    *from = first_not_below(stringStorage, initial, end);
    *to = first_after(stringStorage, initial, 1, end);
    return 1;
  }
  LimitStruct limit;
  limit.limitWord = limit.fromWord = limit.toWord = initial;
  if (limit_interval(this, &limit, allBaseIDs) < 0)
    return ZOD_ERROR("limit_interval(&limit, allBaseIDs, baseMethod)", -1, -1);
  *from = limit.fromBaseID;
  *to = limit.toBaseID;
  return 1;
}

int DastBaseField::get_initial_ranges(const char* initial, Large** from, Large** to,
                                      ZodAttach* at) const {
  if (at == nullptr) return -1;
  Large lo = 0, hi = 0;
  int rc = get_initial_range(initial, &lo, &hi);
  if (rc <= 0) return rc;
  *from = copy_ids(&lo, 1, at);
  *to = copy_ids(&hi, 1, at);
  return rc;
}

TeraCand* DastBaseField::limit_cand(DastInfoListCache* context, const LimitStruct* limit,
                                    ZodAttach* at) const {
  if (!(fieldType & FIELD_ADVANCED) || context == nullptr || limit == nullptr || at == nullptr)
    return nullptr;
  const DastInfoList* list = context->get_full_list();
  if (list == nullptr || list->is_empty()) return nullptr;
  Large num_entries = get_num_entry_ids();
  VInt size = list->get_size();
  VInt room = size < 0 ? (VInt)num_entries : std::min<VInt>(size, (VInt)num_entries);
  std::vector<Large> found;
  found.reserve((size_t)std::max<VInt>(room, 0));
  Large buf[kMaxGathered];
  ZodAttach lat;
  auto add_hit = [&](Large entry) {
    if ((VInt)found.size() >= room) return;
    lat.release();
    Large* ids = nullptr;
    VInt n = get_base_ids_by_entry_id(entry, &ids, &lat, buf, kMaxGathered, 0);
    for (VInt i = 0; i < n; ++i)
      if (limit->is_allowed(ids[i])) {
        found.push_back(entry);
        return;
      }
  };
  auto entry_of = [&](Large rec, Large* from, Large* to) -> Large {
    if (infoMap == nullptr) return rec;
    if (instExtEnabled && instFieldExt) return instFieldExt->get_entry_id_ext(rec, from, to, infoMap);
    Large e = kNone;
    if (infoMap->get_range(rec, &e, from, to) < 0) return kNone;
    return e;
  };
  const Large* arr = nullptr;
  int len = list->get(&arr);
  if (list->get_type() == DastInfoList::NOT_USED || len < 0) {
    for (Large e = 1; e < num_entries; ++e) add_hit(e);
  } else if (list->get_type() == DastInfoList::SINGLE) {
    Large cur_from = 0, cur_to = 0;
    for (int i = 0; i < len; ++i) {
      if (arr[i] >= cur_from && arr[i] < cur_to) continue;
      Large f = arr[i], t = arr[i] + 1;
      Large e = entry_of(arr[i], &f, &t);
      cur_from = f;
      cur_to = t;
      if (e != kNone) add_hit(e);
    }
  } else {
    ZodAttach conv;
    DastInfoList ranges(*list);
    if (ranges.ensure_no_reference(&conv) < 0) return nullptr;
    len = ranges.get(&arr);
    for (int i = 0; i + 1 < len; i += 2) {
      for (Large r = arr[i]; r < arr[i + 1];) {
        Large f = r, t = r + 1;
        Large e = entry_of(r, &f, &t);
        if (e != kNone) add_hit(e);
        r = t > r ? t : r + 1;
      }
    }
  }
  const char* word = limit->limitWord ? at->attach(limit->limitWord) : nullptr;
  Large* ids = copy_ids(found.data(), (VInt)found.size(), at);
  return new TeraCand((int)found.size(), ids, word);
}
