// Abstraction views of a record base and the context maps between levels.
//
// A view (`DastAbstractBase`) is a base over abstract records: the runs of
// records that agree in a set of fields (a field mask) or the entries of a
// given info map. It has the fields of the base it views, each answering
// through an info map that reaches the view's records
// (`DastAbstractBaseField`), and shares that base's detectors. A context
// (a record-id list) moves into a view with `up` on the view's context map
// and back with `down`.
//
// Ownership: a base keeps the views it made in its cache, one reference
// each, until it is cleaned or destroyed. A view owns its intervals, its
// context map and its field views, and holds one reference of its own info
// map; its fields share every other part with the viewed base's fields,
// which must outlive the view. Context maps answer lists owned by the
// `ZodAttach` given.
//
// Threads: views are made on the thread that asks for them while no other
// thread uses the same base's cache; a finished view is read-only.
#ifndef DAST_ABSTRACT_BASE_H
#define DAST_ABSTRACT_BASE_H

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"

class DastInfoList;

class DastContextMap {
public:
  virtual ~DastContextMap() = default;
  virtual DastInfoList* forward(DastInfoList* list, ZodAttach* at) = 0;
  virtual DastInfoList* reverse(DastInfoList* list, ZodAttach* at) = 0;
  // Into the view and back; by default forward and reverse.
  virtual DastInfoList* up(DastInfoList* list, ZodAttach* at) { return forward(list, at); }
  virtual DastInfoList* down(DastInfoList* list, ZodAttach* at) { return reverse(list, at); }
};

// Moves contexts through a base's own abstraction operations.
class DastBaseRecallContextMap : public DastContextMap {
public:
  DastBaseRecall* recallBase;  // not owned

  explicit DastBaseRecallContextMap(DastBaseRecall* base) : recallBase(base) {}
  DastInfoList* forward(DastInfoList* list, ZodAttach* at) override {
    return recallBase->abstract_context(list, at);
  }
  DastInfoList* reverse(DastInfoList* list, ZodAttach* at) override {
    return recallBase->unabstract_context(list, at);
  }
};

class DastAbstractBaseField : public DastBaseField {
public:
  // A view of `orig` over the runs `abstraction`; fields without an info map
  // take `single_map`, the view's own map.
  DastAbstractBaseField(const DastBaseField* orig, const DastInterval* abstraction,
                        DastInfoMap* single_map);
  // A view of `orig` through `single_map` (chained with the field's own map).
  DastAbstractBaseField(const DastBaseField* orig, DastInfoMap* single_map);

  VInt get_base_ids(Large record_id, Large** base_ids, ZodAttach* at, Large* usable,
                    int num_usable, Large* from, Large* to, int no_artificial) const override;
  // The base ids of a view record into the caller's array of `num_usable`
  // places; the number written.
  int get_base_ids_arr_int(Large entry_id, int num_usable, Large* usable) const override;
};

class DastAbstractBase : public DastBase {
public:
  int numAbstrRecords;
  DastInterval* ownAbstraction;  // owned, or null
  Mask ownPattern;
  DastInfoMap* ownAbstrMap;      // one reference held, or null
  DastContextMap* contextMap;    // owned, or null

  DastAbstractBase(const DastBase* orig, Mask pattern);
  DastAbstractBase(const DastBase* orig, DastInfoMap* single_map);
  ~DastAbstractBase() override;

  Mask get_abstraction() const override { return ownPattern; }
  DastContextMap* get_context_map() const override { return contextMap; }
  Large get_num_records() const override { return (Large)numAbstrRecords; }
  // Field i's map; the view's own map for an index outside the fields.
  DastInfoMap* get_info_map(int i) const override;

private:
  void share_detectors(const DastBase* orig);
};

#endif
