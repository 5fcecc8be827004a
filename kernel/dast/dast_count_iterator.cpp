// Count iterators of cross counts, and the count sizes of a field.
#include "kernel/dast/dast_count_iterator.h"

#include <algorithm>
#include <cstring>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_field_limits.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_id_map.h"

namespace {
constexpr Large NO_ID = 0xFFFFFFFFU;
constexpr int MAX_VALUES = 256;  // values of one record rated by a query
}  // namespace

// ------------------------------------------------------------- the field

Large DastBaseField::get_count_size() const {
  if (instExtEnabled && instFieldExt)
    return instFieldExt->get_num_base_ids();
  if (entryToBase == nullptr || entryToBase->numKeys == 0)
    return 0;
  return entryToBase->maxValue + 1;
}

VInt DastBaseField::get_count_aliases(Large entry_id, const Large** aliases, ZodAttach* at) const {
  *aliases = nullptr;
  if (entryToBase == nullptr)
    return 0;
  if (entry_id >= entryToBase->numKeys) {
    if (!(instExtEnabled && instFieldExt))
      return 0;
    Large n = instFieldExt->get_base_ids(entry_id, aliases, at, nullptr, 0, false);
    if (n == NO_ID || *aliases == nullptr) {
      *aliases = nullptr;
      return 0;
    }
    return n;
  }
  return entryToBase->get_array(entry_id, aliases);
}

CountIterator* DastBaseField::create_iterator(const char* limit_query, TeraResult* result) const {
  Large size = get_count_size();
  if (limit_query != nullptr && *limit_query == '\0')
    limit_query = nullptr;
  ZodAttach at;
  LimitsContainer limits(&at);
  bool query = result != nullptr && result->get_query() != nullptr;
  // A single query and limits are never combined: the query wins.
  if (!query && limit_query != nullptr)
    get_limits(&limits, limit_query, &at);
  const LimitsContainer* lim = limits.numLimits > 0 ? &limits : nullptr;
  CountIterator* it;
  if (infoMap != nullptr)
    it = new IntervalCountIterator(this, size, lim);
  else
    it = new SingleCountIterator(this, size, lim);
  if (query)
    it = new QueryCountIterator(it, result, this);
  return it;
}

// ------------------------------------------------------ BasicCountIterator

BasicCountIterator::BasicCountIterator(const DastBaseField* field, Large size,
                                       const LimitsContainer* limits)
    : countSize(size), countField(field) {
  if (size == 0)
    return;
  countArr = static_cast<int*>(arrMem.alloc((size_t)size * sizeof(int)));
  hitArr = static_cast<int*>(arrMem.alloc((size_t)size * sizeof(int)));
  if (limits == nullptr) {
    std::fill(hitArr, hitArr + size, 0);
  } else {
    std::fill(hitArr, hitArr + size, -1);
    for (int i = 0; i < limits->numLimits; ++i) {
      const LimitStruct& l = limits->limitList[i];
      Large to = std::min(l.toBaseID, size);
      if (l.fromBaseID < to)
        std::fill(hitArr + l.fromBaseID, hitArr + to, 0);
    }
  }
  std::memcpy(countArr, hitArr, (size_t)size * sizeof(int));
}

void BasicCountIterator::fetch(Large entry) {
  if (memCount >= RELEASE_EVERY) {
    aliasMem.release();
    memCount = 0;
  }
  VInt n = countField->get_count_aliases(entry, &curAliases, &aliasMem);
  numAliases = curAliases != nullptr && n > 0 ? (int)std::min<VInt>(n, INT32_MAX) : 0;
}

int BasicCountIterator::passes() const {
  if (hitArr == nullptr)
    return 0;  // no values at all
  for (int i = 0; i < numAliases; ++i) {
    Large b = curAliases[i];
    if (b < countSize && hitArr[b] == 0)
      return 1;
  }
  return 0;
}

int BasicCountIterator::increment() {
  for (int i = 0; i < numAliases; ++i) {
    Large b = curAliases[i];
    if (b >= countSize)
      continue;
    int& c = countArr[b];
    c = c < 0 ? 1 : c + 1;  // an excluded value counts from 1 when a record passes it in
  }
  return 0;
}

int BasicCountIterator::get_count_array(int** out) {
  *out = countArr;
  return (int)std::min<Large>(countSize, INT32_MAX);
}

int SingleCountIterator::set_position(Large record) {
  ++memCount;
  fetch(record);
  return passes();
}

IntervalCountIterator::IntervalCountIterator(const DastBaseField* field, Large size,
                                             const LimitsContainer* limits)
    : BasicCountIterator(field, size, limits) {
  set_position(0);
}

int IntervalCountIterator::set_position(Large record) {
  ++memCount;
  if (record >= rangeFrom && record < rangeTo)
    return isHit;
  Large entry = NO_ID, from = record, to = record + 1;
  const DastInfoMap* map = countField->get_info_map();
  if (countField->instExtEnabled && countField->instFieldExt)
    entry = countField->instFieldExt->get_entry_id_ext(record, &from, &to, map);
  else if (map == nullptr || map->get_range(record, &entry, &from, &to) < 0)
    entry = NO_ID;
  if (entry == NO_ID || from > record || to <= record) {
    // A record the field cannot place: no values, and only itself in the run.
    from = record;
    to = record + 1;
    curAliases = nullptr;
    numAliases = 0;
  } else {
    fetch(entry);
  }
  rangeFrom = from;
  rangeTo = to;
  isHit = passes();
  return isHit;
}

// ------------------------------------------------------ QueryCountIterator

QueryCountIterator::QueryCountIterator(CountIterator* inner, TeraResult* result,
                                       const DastBaseField* field)
    : delegateIt(inner), countQuery(result->get_query()), countResult(result),
      countField(field) {}

QueryCountIterator::~QueryCountIterator() { delete delegateIt; }

int QueryCountIterator::set_position(Large record) {
  if (delegateIt->set_position(record) == 0)
    return 0;
  if (++memCount >= BasicCountIterator::RELEASE_EVERY) {
    aliasMem.release();
    memCount = 0;
  }
  Large usable[MAX_VALUES];
  Large* ids = nullptr;
  VInt n = countField->get_base_ids(record, &ids, &aliasMem, usable, MAX_VALUES, nullptr, nullptr,
                                    0);
  if (ids == nullptr)
    return 0;
  n = std::min<VInt>(n, MAX_VALUES);
  for (VInt i = 0; i < n; ++i) {
    int q = countQuery->compare(ids[i]);
    if (q < 0) {
      const char* s = countField->get_string_by_baseid(ids[i], &aliasMem);
      q = s != nullptr ? countQuery->compare(s) : -1;
    }
    if (q >= 0 && countResult->accept(q))
      return 1;
  }
  return 0;
}
