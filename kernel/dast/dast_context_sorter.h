// Context sorters: the one sort key of a record taken from a field whose
// records may hold several values, or from a logical record of an
// abstraction view that groups several base records. A key is a base id, so
// keys order records by the field's sorted values; 0xFFFFFFFF means the
// record has no key (no value, or none the limits admit).
//
// A sorter is made per sort request (`DastBaseField::get_context_sorter` for
// the abstraction modes), handed the field's maps and method (`init`),
// optionally a context list and limits, and then asked record by record.
//
// Ownership: a sorter owns its abstraction mapping and its limit container
// and deletes them with itself; the info map, entry-to-base map, method and
// context list stay their owners' and must outlive the sorter.
// Threads: one caller at a time (a mapping keeps a cursor).
#ifndef DAST_CONTEXT_SORTER_H
#define DAST_CONTEXT_SORTER_H

#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodIdMap;
class DastBaseMethod;
class DastContextMap;
class DastInfoList;
class DastInfoMap;
class LimitsContainer;

// The sort modes that make a context sorter.
enum AbstractionSortMode {
  SORT_ABSTR_FIRST = 2,  // the first value of the first base record that has one
  SORT_ABSTR_MIN = 4,    // the smallest value over the base records
  SORT_ABSTR_MAX = 8,    // the largest value over the base records
};

// The base records of one logical record, through a context map's `reverse`.
class AbstractionsMapping {
public:
  DastContextMap* abstractionMap;  // not owned
  Large recordId;                  // the logical record last mapped
  int entryIdx;                    // cursor into entryIds
  int numEntryIds;
  Large* entryIds;  // in the owner given to get_entry_ids

  explicit AbstractionsMapping(DastContextMap* map)
      : abstractionMap(map), recordId(0), entryIdx(0), numEntryIds(0), entryIds(nullptr) {}
  AbstractionsMapping(const AbstractionsMapping&) = delete;
  AbstractionsMapping& operator=(const AbstractionsMapping&) = delete;

  // Maps {logic_id} through the map's reverse; the ids found (memory from
  // `at`), the cursor reset. Their number, or -1 when the map gives nothing.
  int get_entry_ids(Large logic_id, ZodAttach* at);
  // The next id, 0xFFFFFFFF after the last.
  Large get_next_entry_id();
};

class ContextSorter {
public:
  static constexpr Large NO_KEY = 0xFFFFFFFFU;

  DastInfoMap* infoMap = nullptr;                 // the field's record-to-entry map
  AbstractionsMapping* abstractionMap = nullptr;  // owned
  ZodIdMap* entryToBase = nullptr;
  DastBaseMethod* baseMethod = nullptr;    // items of an entry without entryToBase
  DastInfoList* contextList = nullptr;     // only ids in it get a key
  LimitsContainer* limitStruct = nullptr;  // owned; only admitted base ids are keys

  ContextSorter() = default;
  ContextSorter(const ContextSorter&) = delete;
  ContextSorter& operator=(const ContextSorter&) = delete;
  virtual ~ContextSorter();

  // A base id, or NO_KEY.
  virtual Large get_key(Large record) = 0;

  // Takes `abstraction_map` over (deleting one held before).
  void init(DastInfoMap* info_map, AbstractionsMapping* abstraction_map, ZodIdMap* entry_to_base,
            DastBaseMethod* base_method);
  void set_context(DastInfoList* list) { contextList = list; }
  // Takes `container` over; call clear_limits before setting another.
  void set_limit(LimitsContainer* container) { limitStruct = container; }
  void clear_limits();

protected:
  // The items (base ids) of an entry: entryToBase's list, else the method's
  // items with memory from `at`. Their number.
  int get_items(Large entry, const Large** items, ZodAttach* at) const;
  // Every base id without limits; else one some limit admits.
  bool is_admitted(Large base_id) const;
  // The first admitted item of `entry`, NO_KEY when none.
  Large first_admitted(Large entry) const;
};

// The first admitted value of a record's entry (the record mapped up by the
// info map when there is one).
class LimitSorter : public ContextSorter {
public:
  Large get_key(Large record) override;
};

// The sorters of the abstraction modes: a logical record's key from the
// entries of its base records.
class AbstractionSorter : public ContextSorter {
public:
  enum Pick { FIRST, MIN, MAX };
  explicit AbstractionSorter(Pick pick) : pickMode(pick) {}
  Large get_key(Large logic_id) override;

private:
  Pick pickMode;
};

class FirstAbstractionSorter : public AbstractionSorter {
public:
  FirstAbstractionSorter() : AbstractionSorter(FIRST) {}
};

class MinAbstractionSorter : public AbstractionSorter {
public:
  MinAbstractionSorter() : AbstractionSorter(MIN) {}
};

class MaxAbstractionSorter : public AbstractionSorter {
public:
  MaxAbstractionSorter() : AbstractionSorter(MAX) {}
};

// A new sorter for SORT_ABSTR_FIRST, SORT_ABSTR_MIN or SORT_ABSTR_MAX (all
// parts empty); null for any other mode. The caller deletes it.
ContextSorter* dast_make_context_sorter(int mode);

#endif
