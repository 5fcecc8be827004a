// Alias and anti-alias bookkeeping of one advanced resolution.
#include "kernel/dast/dast_alias_collector.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_radix.h"

namespace {

constexpr Large kNone = 0xFFFFFFFFu;

}  // namespace

AliasCollector::AliasCollector(const DastBaseField* field, TeraResult* resolved,
                               DastBaseIdTree* tree, Large first_instant_id)
    : baseIdCache(tree),
      antiAliases(nullptr),
      antiAliasList(nullptr),
      lastGroup(255),
      baseField(field),
      resolvedResult(resolved),
      firstInstantId(first_instant_id),
      aliasOverlap(get_alias_overlap()),
      anyQueued(false) {
  for (AliasElement*& l : aliasList) l = nullptr;
}

// The elements live in memAt; the anti-alias tree frees its own nodes.
AliasCollector::~AliasCollector() {
  for (const Made& m : made) delete m.node;
}

namespace {

constexpr size_t kFirstSlots = 32;
// Below this many elements a comparison sort beats the radix passes.
constexpr size_t kRadixFrom = 256;

size_t slot_of(Large base_id, size_t mask) {
  return static_cast<size_t>((static_cast<uint64_t>(base_id) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

DastCacheElement& AliasCollector::element(Large base_id) {
  if (slots.empty()) slots.assign(kFirstSlots, 0);
  const size_t mask = slots.size() - 1;
  size_t i = slot_of(base_id, mask);
  for (; slots[i] != 0; i = (i + 1) & mask) {
    Staged& s = staged[slots[i] - 1];
    if (s.baseId == base_id) return s.value;
  }
  // New to this resolution: the tree may hold it from an earlier one.
  DastCacheElement value{0, 0};
  if (!baseIdCache->empty())
    if (const DastBaseIdTree::Node* n = baseIdCache->search((VInt)base_id)) value = n->avlValue;
  staged.push_back({base_id, value});
  slots[i] = static_cast<uint32_t>(staged.size());
  DastCacheElement& e = staged.back().value;
  if (2 * staged.size() > slots.size()) grow_slots();
  return e;
}

void AliasCollector::reserve(size_t n) {
  // Past this the table grows as it fills: a guess must not claim memory.
  constexpr size_t kMostReserved = size_t(1) << 19;
  n = std::min(n, kMostReserved);
  if (!staged.empty() || 2 * n <= std::max(slots.size(), kFirstSlots)) return;
  slots.assign(std::bit_ceil(2 * n + 1), 0);
}

void AliasCollector::grow_slots() {
  slots.assign(2 * slots.size(), 0);
  const size_t mask = slots.size() - 1;
  for (size_t k = 0; k < staged.size(); ++k) {
    size_t i = slot_of(staged[k].baseId, mask);
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<uint32_t>(k + 1);
  }
}

namespace {

template <class T, class Key>
void sort_by_base_id(std::vector<T>* v, Key key) {
  if (v->size() < kRadixFrom)
    std::sort(v->begin(), v->end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  else
    zod_radix_sort(v, key);
}

}  // namespace

void AliasCollector::take_staged(std::vector<Staged>* into) {
  // The table's slots point into `staged`: they go first.
  slots.clear();
  into->insert(into->end(), staged.begin(), staged.end());
  staged.clear();
}

void AliasCollector::append_nodes(const std::vector<Staged>& elements, std::vector<Made>* to) {
  to->reserve(to->size() + elements.size());
  for (const Staged& e : elements) {
    auto* node = new DastBaseIdTree::Node((VInt)e.baseId);
    node->avlValue = e.value;
    to->push_back({e.baseId, node});
  }
}

void AliasCollector::make_nodes() {
  std::vector<Staged> sorted;
  take_staged(&sorted);
  sort_by_base_id(&sorted, [](const Staged& e) { return e.baseId; });
  append_nodes(sorted, &made);
}

void AliasCollector::flush_to_cache(DastQualityCache* cache, Large offset, AliasCollector* const* others,
                                    size_t num_others) {
  for (size_t k = 0; k <= num_others; ++k) {
    AliasCollector* c = k == 0 ? this : others[k - 1];
    if (cache != nullptr) {
      for (const Staged& e : c->staged) cache->insert_element(offset + e.baseId, e.value);
      for (const Made& m : c->made) cache->insert_element(offset + m.baseId, m.node->avlValue);
    }
    for (const Made& m : c->made) delete m.node;
    c->made.clear();
    c->slots.clear();
    c->staged.clear();
  }
}

int AliasCollector::flush_apart_to_cache(DastQualityCache* cache, Large offset, int16_t* top) {
  if (cache == nullptr || cache->flat_size() == 0 || cache->is_concurrent()) return -1;
  int16_t mine = *top;  // stored once: the pieces' tops lie side by side
  for (const Staged& e : staged) cache->insert_element_apart(offset + e.baseId, e.value, &mine);
  for (const Made& m : made) {
    cache->insert_element_apart(offset + m.baseId, m.node->avlValue, &mine);
    delete m.node;
  }
  *top = mine;
  made.clear();
  slots.clear();
  staged.clear();
  return 0;
}

void AliasCollector::flush(AliasCollector* const* others, size_t num_others) {
  // Sorted as one array (a date two typos away stages thousands), each base
  // id staged once.
  size_t total = staged.size();
  for (size_t k = 0; k < num_others; ++k) total += others[k]->staged.size();
  std::vector<Staged> sorted;
  sorted.reserve(total);
  take_staged(&sorted);
  for (size_t k = 0; k < num_others; ++k) others[k]->take_staged(&sorted);
  // Nodes the pieces made join the others in one balanced build. Room for
  // all first: once taken over, nodes change hands without allocating.
  size_t num_made = made.size();
  for (size_t k = 0; k < num_others; ++k) num_made += others[k]->made.size();
  if (num_made > 0) {
    std::vector<Made> nodes;
    nodes.reserve(num_made + sorted.size());
    for (size_t k = 0; k <= num_others; ++k) {
      AliasCollector* c = k == 0 ? this : others[k - 1];
      nodes.insert(nodes.end(), c->made.begin(), c->made.end());
      c->made.clear();
    }
    // Until the tree owns them, the nodes are freed on any way out.
    struct Owned {
      std::vector<Made>* nodes;
      ~Owned() {
        for (const Made& m : *nodes) delete m.node;
      }
    } owned{&nodes};
    append_nodes(sorted, &nodes);
    sort_by_base_id(&nodes, [](const Made& m) { return m.baseId; });
    std::vector<DastBaseIdTree::Node*> linked(nodes.size());
    for (size_t k = 0; k < nodes.size(); ++k) linked[k] = nodes[k].node;
    if (baseIdCache->take_sorted(linked.data(), linked.size())) {
      nodes.clear();
      return;
    }
    for (const Made& m : nodes) baseIdCache->insert(m.baseId)->avlValue = m.node->avlValue;
    return;
  }
  sort_by_base_id(&sorted, [](const Staged& e) { return e.baseId; });
  auto key_of = [&](size_t k) { return (VInt)sorted[k].baseId; };
  auto value_of = [&](size_t k) { return sorted[k].value; };
  // Ascending keys into an empty tree: built at once.
  if (!baseIdCache->build_sorted(sorted.size(), key_of, value_of))
    for (size_t k = 0; k < sorted.size(); ++k) baseIdCache->insert(key_of(k))->avlValue = value_of(k);
}

AliasCollector::AntiAliasElement* AliasCollector::held_by(Large base_id, DastCacheElement** e) {
  // An anti-alias of limit 0 is registered too, though its mark -0 reads as
  // "never hit": the anti-alias tree is what tells.
  DastCacheElement& mine = element(base_id);
  if (e != nullptr) *e = &mine;
  if (mine.cachedQual > 0) return nullptr;
  return antiAliases((VInt)base_id);
}

bool AliasCollector::overlap_blocks(int qual, const char* rep) const {
  if (qual == 255 || aliasOverlap <= 0 || rep == nullptr) return false;
  if (!resolvedResult->has_literal_matches()) return false;
  const char* bar = strchr(rep, '|');
  if (bar == nullptr) return false;
  VInt entry_len = bar - rep;
  // An empty value cannot be longer than the query that completed it.
  if (entry_len == 0) return false;
  const char* last = strrchr(rep, '|');
  VInt tail_len = (VInt)strlen(last + 1);
  return tail_len * 100 / entry_len < aliasOverlap;
}

void AliasCollector::queue(Large alias_id, VInt penalty, Large from_id, int qual,
                           const char* rep) {
  VInt d = (VInt)qual - penalty;
  if (penalty < 0) {
    VInt limit = std::min<VInt>(255, std::max<VInt>(0, 510 - d));
    AntiAliasElement* anti = (AntiAliasElement*)memAt.alloc(sizeof(AntiAliasElement));
    *anti = AntiAliasElement{antiAliasList, nullptr, alias_id, (int16_t)limit, -1, 0};
    antiAliasList = anti;
    anyQueued = true;
    return;
  }
  if (d < 1 || element(alias_id).cachedQual >= d) return;
  AliasElement* a = (AliasElement*)memAt.alloc(sizeof(AliasElement));
  *a = AliasElement{aliasList[d], alias_id, from_id, rep};
  aliasList[d] = a;
  anyQueued = true;
}

void AliasCollector::expand(Large base_id, int qual, const char* rep, bool with_instant) {
  const DastInstantFieldExt* ext = baseField->instFieldExt;
  const bool instant = with_instant && baseField->instExtEnabled && ext != nullptr;
  // Without aliases of either kind a hit expands to nothing: a date's
  // thousands of hits need not each look for a bar in their text.
  if (baseField->aliasMap == nullptr && !instant) return;
  if (overlap_blocks(qual, rep)) return;
  if (baseField->aliasMap != nullptr) {
    TeraAliasList aliases = baseField->aliasMap->get_aliases(base_id);
    for (const TeraAlias& a : aliases) queue(a.ID, a.penalty, base_id, qual, rep);
  }
  if (!instant) return;
  if (base_id < ext->get_from_base_id_limit()) return;
  ZodAttach at;
  const Large* pairs = nullptr;
  Large n = ext->get_alias(base_id, &pairs, &at);
  if (pairs == nullptr || n == kNone) return;
  for (Large i = 0; i + 1 < n; i += 2)
    queue(pairs[i], (int16_t)(uint16_t)pairs[i + 1], base_id, qual, rep);
}

void AliasCollector::note_capped_hit(AntiAliasElement* anti, int qual, const char* rep,
                                     int alias_hit) {
  if (anti->maxVal >= qual) return;
  anti->aliasHit = alias_hit;
  anti->antiAliasString = rep;
  anti->maxVal = std::min<int>(anti->limitVal, qual);
}

int AliasCollector::finish_quality_group(int16_t qual) {
  for (AntiAliasElement* anti = antiAliasList; anti; anti = anti->nextAntiAlias) {
    DastCacheElement& e = element(anti->baseId);
    if (e.cachedQual != 0 || antiAliases.has((VInt)anti->baseId)) continue;
    antiAliases[(VInt)anti->baseId] = anti;
    e.cachedQual = (int16_t)-anti->limitVal;
  }
  antiAliasList = nullptr;

  ZodAttach at;
  while (lastGroup > qual) {
    AliasElement* list = aliasList[lastGroup];
    aliasList[lastGroup] = nullptr;
    for (AliasElement* a = list; a; a = a->nextAlias) {
      DastCacheElement* e = nullptr;
      AntiAliasElement* anti = held_by(a->aliasId, &e);
      if (anti != nullptr) {
        note_capped_hit(anti, lastGroup, a->origString, 1);
        continue;
      }
      if (e->cachedQual >= lastGroup) continue;
      e->cachedQual = lastGroup;
      const char* target = baseField->get_base_alias_string(a->aliasId, &at);
      std::string rep = target ? std::string(target) + '|' + TeraCand::shown(a->origString)
                               : std::string(TeraCand::shown(a->origString));
      const char* kept = resolvedResult->attach(rep.c_str(), (long)rep.size());
      at.release();
      if (baseField->resolve_base_id(resolvedResult, a->aliasId, lastGroup, firstInstantId, kept) <
          0)
        return -1;
    }
    --lastGroup;
    if (!resolvedResult->accept(lastGroup)) break;
  }
  return 0;
}

int AliasCollector::exec(AntiAliasElement* anti) {
  if (anti->maxVal < 1) return 0;
  const char* rep = TeraCand::shown(anti->antiAliasString);
  if (anti->aliasHit) {
    ZodAttach at;
    const char* own = baseField->get_string_by_baseid(anti->baseId, &at);
    if (own != nullptr) {
      std::string joined = std::string(rep) + '|' + own;
      rep = resolvedResult->attach(joined.c_str(), (long)joined.size());
    }
  }
  return baseField->resolve_base_id(resolvedResult, anti->baseId, anti->maxVal, firstInstantId,
                                    rep) < 0
             ? -1
             : 0;
}

int AliasCollector::resolve_aliases() {
  int rc = 0;
  antiAliases.for_each([this, &rc](VInt, AntiAliasElement* anti) {
    if (exec(anti) < 0) rc = -1;
    return 0;
  });
  return rc;
}
