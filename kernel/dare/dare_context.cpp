#include "kernel/dare/dare_context.h"

#include <bit>
#include <mutex>

#include "kernel/dast/dast_abstract_base.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_time.h"

int InfoListCache::cmp_imap(const DastInfoMap* a, const DastInfoMap* b) {
  return avl_cmp_ptr(const_cast<DastInfoMap*>(a), const_cast<DastInfoMap*>(b));
}

DastContext::DastContext(Large max_record)
    : infoSlots(nullptr), maxRecord(max_record), cachedContext(new InfoListCache()), slotPtrs(nullptr) {
  make_slots();
  contextCache = new DastInfoListCache(&infoSlots[0]);
}

DastContext::DastContext(const DastContext& orig)
    : ZodAttach(), infoSlots(nullptr), maxRecord(orig.maxRecord), cachedContext(new InfoListCache()),
      slotPtrs(nullptr) {
  ZodTimeSection ts("CONTEXT_CLONE");
  logicConfig.copy(&orig.logicConfig);
  numSlots = orig.numSlots;
  // The clone starts at record level.
  const DastInfoList* def = orig.origDefContext ? orig.origDefContext : orig.defaultContext;
  if (def) defaultContext = origDefContext = DastInfoList::create(&defAt, DastInfoList(*def, &defAt));
  make_slots();
  apply_default_context();
  contextCache = new DastInfoListCache(&infoSlots[0]);
}

DastContext::~DastContext() {
  if (contextCache) contextCache->invalidate();
  delete contextCache;
  delete cachedContext;
  delete[] infoSlots;
  delete[] slotPtrs;
}

// ---------------------------------------------------------------- slots

void DastContext::make_slots() {
  delete[] infoSlots;
  delete[] slotPtrs;
  int n = num_slot_entries();
  infoSlots = new DastInfoList[n];
  slotPtrs = new DastInfoList*[n];
  for (int i = 0; i < n; ++i) slotPtrs[i] = &infoSlots[i];
}

void DastContext::reset_slots() {
  for (int i = 0; i < num_slot_entries(); ++i) infoSlots[i].reset();
}

void DastContext::make_slot0_own() {
  if (infoSlots[0].ensure_no_reference(this) < 0)
    zod_error_msg(__FILE__, __LINE__, "infoSlots[0].ensure_no_reference(this)", -1);
}

void DastContext::apply_default_context() {
  numRestrict = std::popcount(restrictPattern.lower) + std::popcount(restrictPattern.upper);
  if (defaultContext == nullptr) return;
  DastInfoList& s0 = infoSlots[0];
  if (s0.get_type() != DastInfoList::NOT_USED) {
    if (s0.intersect_with(defaultContext, this) < 0)
      zod_error_msg(__FILE__, __LINE__, "infoSlots[0].intersect_with(defaultContext)", -1);
  } else {
    s0 = DastInfoList(*defaultContext, this);
  }
  make_slot0_own();
  ++numRestrict;
}

bool DastContext::is_field(int lid) const {
  if (lid < 0 || lid >= numSlots || logicConfig.rootNode == nullptr) return false;
  DareLogicConfig::NodeIterator it(logicConfig.rootNode);
  while (it.has_next()) {
    const DareLogicConfig::Node* n = it.get_next();
    if (n->logicId == lid) return n->nodeType == DareLogicConfig::FIELD;
  }
  return false;
}

bool DastContext::is_restricted_beyond_default() const {
  return numRestrict > (defaultContext ? 1 : 0);
}

void DastContext::free_cached_lists() {
  std::lock_guard<ZodLock> guard(cacheLock);
  cachedContext->remove();
}

void DastContext::forget_lists() {
  reset_slots();
  restrictPattern.clear();
  origContext = nullptr;
  free_cached_lists();
  cachedSize = -1;
  if (contextCache) contextCache->invalidate();
  apply_default_context();
}

int DastContext::release_between(ZodMark* last, ZodMark* first) {
  int rc = ZodAttach::release_between(last, first);
  forget_lists();
  return rc;
}

void DastContext::list_taken() { forget_lists(); }

// ---------------------------------------------------------------- setup

int DastContext::add_logic(const DareLogicConfig* logic) {
  int rc = 0;
  if (logic && logic->numNodes > DareLogicConfig::MAX_MASK_NODES) {
    rc = ZOD_ERROR("logic->numNodes <= MAX_MASK_NODES", logic->numNodes, -1);
    logic = nullptr;
  }
  if (logic == &logicConfig) {
    // Already the context's own tree.
  } else if (logic) {
    logicConfig.copy(logic);
  } else
    logicConfig.clear();
  numSlots = logicConfig.rootNode ? logicConfig.numNodes : 0;
  delete contextCache;
  contextCache = nullptr;
  make_slots();
  restrictPattern.clear();
  clear_cache();
  apply_default_context();
  contextCache = new DastInfoListCache(&infoSlots[0]);
  return rc;
}

int DastContext::set_default_context(const DastInfoList* list) {
  if (list == nullptr || list->get_type() == DastInfoList::NOT_USED)
    return ZOD_ERROR("list && list->get_type() != NOT_USED", -1, -1);
  bool had_default = defaultContext != nullptr;
  // Copied before the old default goes: `list` may be part of it.
  ZodMark* old_lists = defAt.mark();
  DastInfoList* copy = DastInfoList::create(&defAt, DastInfoList(*list, &defAt));
  // The copy must not depend on an info map's borders.
  copy->ensure_no_reference(&defAt);
  defAt.release_before(old_lists);
  defaultContext = origDefContext = copy;
  if (had_default) {
    // Slot 0 still carries the old default: take it from the logic again.
    if (!is_restricted_beyond_default()) {
      infoSlots[0].reset();
    } else if (logicConfig.rootNode && restrictPattern.is_set(0)) {
      bool intact = true;
      for (int i = 1; i < numSlots && intact; ++i)
        if (restrictPattern.is_set(i) && infoSlots[i].get_type() == DastInfoList::NOT_USED) intact = false;
      if (intact) restrictPattern = logicConfig.select(slotPtrs, restrictPattern, maxRecord, this);
    }
  }
  clear_cache();
  apply_default_context();
  return 0;
}

int DastContext::refine_default_context(const DastInfoList* list) {
  if (defaultContext == nullptr) return set_default_context(list);
  if (list == nullptr) return ZOD_ERROR("list", -1, -1);
  if (defaultContext->intersect_with(list, &defAt) < 0 || defaultContext->ensure_no_reference(&defAt) < 0)
    return ZOD_ERROR("defaultContext->intersect_with(list)", -1, -1);
  clear_cache();
  apply_default_context();
  return 0;
}

int DastContext::clear_default_context() {
  if (defaultContext || origDefContext) defAt.release();
  defaultContext = origDefContext = nullptr;
  return clear();
}

int DastContext::clear() {
  // The override drops the slots, the pattern and the caches.
  ZodAttach::release();
  return 0;
}

int DastContext::clear_cache() {
  origContext = nullptr;
  free_cached_lists();
  cachedSize = -1;
  if (contextCache) contextCache->invalidate();
  return 0;
}

// ---------------------------------------------------------------- restricting

int DastContext::narrow(int lid, const DastInfoList* list) {
  // The logic answers an empty pattern for an id it cannot narrow, which
  // would silently drop every restriction.
  if (!is_field(lid)) return ZOD_ERROR("is_field(lid)", lid, -1);
  if (list == nullptr || list->get_type() == DastInfoList::NOT_USED)
    return ZOD_ERROR("list && list->get_type() != NOT_USED", -1, -1);
  clear_cache();
  restrictPattern = logicConfig.narrow(slotPtrs, restrictPattern, lid, list, maxRecord, this);
  make_slot0_own();
  apply_default_context();
  return numRestrict;
}

int DastContext::release(int lid) {
  if (lid < 0 || lid >= numSlots) return ZOD_ERROR("0 <= lid < numSlots", lid, -1);
  clear_cache();
  restrictPattern = logicConfig.release(slotPtrs, restrictPattern, lid, maxRecord, this);
  make_slot0_own();
  apply_default_context();
  return numRestrict;
}

int DastContext::preselect(int lid, const DastInfoList* list) {
  if (is_restricted_beyond_default() || lid < 0 || lid >= numSlots || list == nullptr ||
      list->get_type() == DastInfoList::NOT_USED)
    return -1;
  // A copy: the slot is read again by every later narrow and release.
  infoSlots[lid] = DastInfoList(*list, this);
  infoSlots[lid].ensure_no_reference(this);
  restrictPattern.set(lid);
  return 0;
}

int DastContext::select() {
  if (is_restricted_beyond_default() || restrictPattern.is_empty()) return -1;
  clear_cache();
  restrictPattern = logicConfig.select(slotPtrs, restrictPattern, maxRecord, this);
  make_slot0_own();
  apply_default_context();
  return numRestrict;
}

// ---------------------------------------------------------------- reading

int DastContext::has(Large record_id) const {
  if (numRestrict == 0) return 1;
  return infoSlots[0].has(record_id);
}

int DastContext::has_intersection(const DastInfoList* list) const {
  if (numRestrict == 0) return 1;
  return infoSlots[0].has_intersection(list);
}

int DastContext::get_size() {
  if (numRestrict == 0) return -1;
  if (cachedSize < 0) cachedSize = (int)infoSlots[0].get_size();
  return cachedSize;
}

int DastContext::get_full_list(Large** array, int max_len, ZodAttach* at, int limit) {
  if (array == nullptr || at == nullptr || max_len < 0) return ZOD_ERROR("array && at && max_len >= 0", max_len, -1);
  *array = nullptr;
  if (numRestrict > 0) {
    if (limit > 0 && get_size() > limit) return 0;
    VInt n = infoSlots[0].get_single(array, at);
    return n > 0 ? (int)n : 0;
  }
  Large* ids = static_cast<Large*>(at->alloc(sizeof(Large) * (size_t)(max_len > 0 ? max_len : 1)));
  for (int i = 0; i < max_len; ++i) ids[i] = (Large)i + 1;
  *array = ids;
  return max_len;
}

const DastInfoList* DastContext::get_current(const DastInfoMap* imap) {
  if (imap == nullptr || infoSlots[0].get_type() == DastInfoList::NOT_USED) return &infoSlots[0];
  std::lock_guard<ZodLock> guard(cacheLock);
  DastInfoList* found = (*cachedContext)(imap);
  if (found == nullptr) {
    found = imap->reverse(&infoSlots[0], this);
    if (found == nullptr) return (const DastInfoList*)ZOD_ERROR("imap->reverse(context)", -1, (void*)nullptr);
    cachedContext->insert(imap)->avlValue = found;
  }
  return found;
}

// ---------------------------------------------------------------- abstraction

int DastContext::transform(DastContextMap* old_abstr, DastContextMap* new_abstr) {
  if ((old_abstr == nullptr && new_abstr == nullptr) || infoSlots[0].get_type() == DastInfoList::NOT_USED)
    return 0;
  if (origContext == nullptr) {
    DastInfoList* orig = old_abstr ? old_abstr->down(&infoSlots[0], this)
                                   : DastInfoList::create(this, DastInfoList(infoSlots[0], this));
    if (orig == nullptr) return ZOD_ERROR("old_abstr->down(context)", -1, -1);
    origContext = orig;
  }
  DastInfoList* next = new_abstr ? new_abstr->up(origContext, this) : origContext;
  if (next == nullptr) next = origContext;
  // Node restrictions do not survive a change of level.
  if (numSlots >= 2)
    for (int i = 1; i < numSlots; ++i) infoSlots[i].reset();
  infoSlots[0] = *next;
  make_slot0_own();
  free_cached_lists();
  cachedSize = -1;
  // The split parts belong to the old slot 0.
  if (contextCache) contextCache->invalidate();
  if (origDefContext == nullptr) {
    defaultContext = nullptr;
  } else {
    DastInfoList* def = new_abstr ? new_abstr->up(origDefContext, &defAt) : origDefContext;
    defaultContext = def ? def : origDefContext;
    apply_default_context();
  }
  return 0;
}
