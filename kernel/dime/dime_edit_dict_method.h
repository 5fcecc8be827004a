// DimeEditDictMethod: the part the field methods EDIT and NUMBER have in
// common, a field kept in an edit-distance dictionary (TeraEdit): its map,
// cleaning, the text of a value, no sort items, and the instant-update
// extension (DimeEditMethodExt) that both share. The derived method builds,
// saves and recalls the dictionary its own way; while instant recall is
// enabled it recalls unresolved and joins the extension's hits through
// `join_instant_hits` / `join_instant_edges` before resolution.
//
// Ownership: the method owns the dictionary and the extension; a dictionary
// read from a mapping points into it. Texts answered by `show` belong to the
// `ZodAttach` given.
//
// Threads: `clean`, `instant_extend`, `set_instant_enabled` and the snapshot
// operations need the method to themselves; `add_instant_item` runs in the
// one writer; `show` and `get_map` may run on several threads at once once
// the dictionary is built or read and the snapshot stays fixed.
#ifndef DIME_EDIT_DICT_METHOD_H
#define DIME_EDIT_DICT_METHOD_H

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_edit_method_extension.h"
#include "kernel/tera/tera_edit.h"

class TeraResult;
class TeraScanGraph;

class DimeEditDictMethod : public DastExtensionForwardMethod<DimeEditMethodExt> {
public:
  TeraEdit editStruct;
  bool instEnabled = false;  // recall, detection and show include the extension

  // The pre-filter's hit threshold never falls back for longer entries:
  // a filtered dictionary may leave out values that reach the minimum.
  bool recalls_every_value() const override { return editStruct.filterLog == 0; }

  ~DimeEditDictMethod() override;
  DimeEditDictMethod(const DimeEditDictMethod&) = delete;
  DimeEditDictMethod& operator=(const DimeEditDictMethod&) = delete;

  // ---- DastDetectorInterface
  int clean() override;
  const TeraMap* get_map() const override { return editStruct.get_tera_map(); }
  // Switching on needs an extension (-1 and a warning otherwise); 0.
  int set_instant_enabled(bool value) override;
  // The extension over `mem`: instant entries numbered from the dictionary's
  // entry count, records from `first_base_id`, a record-to-entry array when
  // `field_type` keeps the strings in the index. Its items are created or
  // attached by `instant_ext_create` / `instant_ext_load`. 0, or -1 without
  // a map.
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;
  // Notes the value of a new record (writer only): under its static entry
  // when the dictionary holds the string, else under an instant entry.
  // `base_id`; also for a value without a token, which no dictionary keeps;
  // FM_NONE (reported) without an extension or when the map is exhausted.
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- DastBaseMethod
  // With instant recall on, ids from the extension's first record id on are
  // read through the extension; null for one it never noted.
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large, Large**, ZodAttach*) override { return -1; }
  int get_num_items() override { return -1; }
  int can_sort() const override { return 0; }
  char* get_item(Large, ZodAttach*) override { return nullptr; }

protected:
  DimeEditDictMethod() = default;

  // Whether recalls include the extension.
  bool instant_on() const { return instEnabled && instExt != nullptr; }
  // The string the dictionary keeps for a field value; NUMBER pads it.
  virtual const char* stored_string(const char* value, ZodAttach*) const { return value; }

  // The extension's recall of `result`'s query into a second result of the
  // same settings, its candidates moved into `result`, which is then
  // resolved through the dictionary's hit lists and the extension's lists
  // at once. Requires: instant_on() and `result` recalled unresolved. 0, or
  // the extension's negative code (`result` then holds the static hits only,
  // unresolved).
  int join_instant_hits(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options,
                        int orig_weight, ZodReporter* rep) const;
  // The same for a detection graph scanned unresolved from `split`.
  int join_instant_edges(TeraScanGraph* graph, TeraSplitResult* split, int options,
                         int orig_weight) const;

private:
  // Candidates the static recall left without a string get their entry's
  // text, as the dictionary's own resolution does.
  void add_static_strings(TeraResult* result) const;
};

#endif
