// DastContext: the records a session still has in play. One record list per
// node of the active combination's logic tree; narrowing a field's node
// recomputes the nodes above it, and the root's list, slot 0, is the
// context. A default context (records the session is confined to) is
// intersected into slot 0 on top of the logic. The context moves between
// abstraction levels of the base and caches slot 0 translated through info
// maps and split into main and incremental parts.
//
// Ownership: the context is the owner (ZodAttach) of every list built for
// its slots, of the record-level copy kept while the abstraction changes and
// of the per-map translations; `defAt` owns the default-context lists. Lists
// handed out (slot 0, `get_current`) live until the next change of the
// context. Releasing the context's owner through any ZodAttach operation
// also drops every restriction, so that no slot points into freed memory.
// Without a logic tree (a flexform combination) the context has one slot,
// slot 0, and no node restrictions.
//
// Threads: `get_current` fills and reads the per-map cache under `cacheLock`
// and may be called from several threads at once. Every other operation runs
// on the thread that drives the session, between commands, without a lock.
#ifndef DAST_CONTEXT_H
#define DAST_CONTEXT_H

#include "kernel/dare/dare_grand_mask.h"
#include "kernel/dare/dare_logic.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_types.h"

class DastContextMap;
class DastInfoMap;

// Slot 0 translated through info maps, keyed by the map's address.
class InfoListCache : public AVLTree<const DastInfoMap*, DastInfoList*> {
public:
  static int cmp_imap(const DastInfoMap* a, const DastInfoMap* b);
  InfoListCache() : AVLTree(cmp_imap, nullptr) {}
};

class DastContext : public ZodAttach {
public:
  ZodAttach defAt;               // owner of the default-context lists
  int numRestrict = 0;           // set pattern bits, + 1 with a default context; 0: everything in context
  GrandMask restrictPattern;     // logic ids that carry a restriction
  int numSlots = 0;              // nodes of the logic tree (0 without one)
  DastInfoList* infoSlots;       // max(numSlots, 1) lists; slot 0 is the context
  DastInfoList* defaultContext = nullptr;  // at the current abstraction level, or null
  DastInfoList* origContext = nullptr;     // record-level context kept while the level changes
  DastInfoList* origDefContext = nullptr;  // the default context as set (record level), or null
  DastInfoListCache* contextCache = nullptr;  // main/incremental split of slot 0
  DareLogicConfig logicConfig;   // the context's own copy of the tree
  Large maxRecord;               // highest record id of the base
  ZodLock cacheLock;             // guards cachedContext
  InfoListCache* cachedContext;  // slot 0 through info maps, one list per map
  int cachedSize = -1;           // size of slot 0; -1 when unknown

  // `max_record`: the base's record count - 1.
  explicit DastContext(Large max_record);
  // The logic, `maxRecord` and the default context of `orig`, none of its
  // node restrictions; caches start empty.
  DastContext(const DastContext& orig);
  DastContext& operator=(const DastContext&) = delete;
  ~DastContext() override;

  // Takes a copy of `logic` (null: no tree, one slot) with empty slots and
  // applies the default context. 0, or -1 (reported; the context then has
  // no tree) for a tree with more nodes than a mask tells apart.
  int add_logic(const DareLogicConfig* logic);

  // Copies `list` (null refused with -1) and confines the context to it.
  int set_default_context(const DastInfoList* list);
  // Intersects the default context with `list`; without one as
  // set_default_context.
  int refine_default_context(const DastInfoList* list);
  int clear_default_context();
  // Drops every node restriction and cache; the default context stays.
  int clear();
  int clear_cache();

  // Field node `lid` takes a copy of `list`; the nodes above it and slot 0
  // are recomputed. The new `numRestrict`, or -1 (reported, nothing changed)
  // when `lid` is no field node of the tree or `list` is null or unset.
  int narrow(int lid, const DastInfoList* list);
  // Node `lid` loses its restriction (nothing when it has none); the new
  // `numRestrict`, or -1 (reported) for an id outside the tree.
  int release(int lid);
  // Several nodes at once: preselect each, then select. Both are refused
  // (-1) once the context carries a restriction besides the default
  // context; preselect also for an id outside the tree or a null or unset
  // list, select also without a preselected node. preselect keeps a copy of
  // `list`.
  int preselect(int lid, const DastInfoList* list);
  int select();

  int has(Large record_id) const;
  int has_intersection(const DastInfoList* list) const;
  // Records in context; -1 without restriction.
  int get_size();
  // The ids in context, ascending, into `*array` (owned by `at`); their
  // number. Without restriction 1 .. max_len (limit not applied); with one,
  // 0 and nothing built when `limit` > 0 and more records are in context.
  // -1 (reported) for a negative `max_len` or null arguments.
  int get_full_list(Large** array, int max_len, ZodAttach* at, int limit);
  // Slot 0 translated through `imap` (computed once per map and context
  // state), or slot 0 itself without a map or restriction. Null (reported)
  // when the map cannot translate it.
  const DastInfoList* get_current(const DastInfoMap* imap);

  // Moves the context from the level of `old_abstr` (null: records) to that
  // of `new_abstr` (null: records). 0, or -1 (reported, nothing changed)
  // when a map cannot translate the context.
  int transform(DastContextMap* old_abstr, DastContextMap* new_abstr);
  int transform_to(DastContextMap* new_abstr) { return transform(nullptr, new_abstr); }

  // Releasing blocks of the context's owner drops what points into them.
  int release_between(ZodMark* last, ZodMark* first) override;

protected:
  void list_taken() override;

private:
  DastInfoList** slotPtrs;  // one pointer per slot, as the logic takes them

  int num_slot_entries() const { return numSlots > 0 ? numSlots : 1; }
  // New empty slots for the current tree, the old ones dropped.
  void make_slots();
  void reset_slots();
  void apply_default_context();
  void make_slot0_own();
  // A field node of the tree.
  bool is_field(int lid) const;
  bool is_restricted_beyond_default() const;
  void free_cached_lists();
  // Slots, pattern and caches emptied after the owner let go of its lists.
  void forget_lists();
};

#endif
