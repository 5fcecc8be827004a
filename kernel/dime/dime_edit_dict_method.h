// DimeEditDictMethod: the part the field methods EDIT and NUMBER have in
// common, a field kept in an edit-distance dictionary (TeraEdit): its map,
// cleaning, the text of a value, no instant extension and no sort items.
// The derived method builds, saves and recalls the dictionary its own way.
//
// Ownership: the method owns the dictionary; a dictionary read from a
// mapping points into it. Texts answered by `show` belong to the `ZodAttach`
// given.
//
// Threads: `clean` needs the method to itself; `show` and `get_map` may run
// on several threads at once once the dictionary is built or read.
#ifndef DIME_EDIT_DICT_METHOD_H
#define DIME_EDIT_DICT_METHOD_H

#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_edit.h"

class DimeEditDictMethod : public DastBaseMethod {
public:
  TeraEdit editStruct;

  ~DimeEditDictMethod() override;
  DimeEditDictMethod(const DimeEditDictMethod&) = delete;
  DimeEditDictMethod& operator=(const DimeEditDictMethod&) = delete;

  // ---- DastDetectorInterface
  int clean() override;
  const TeraMap* get_map() const override { return editStruct.get_tera_map(); }
  // Without an instant extension only switching off succeeds.
  int set_instant_enabled(bool value) override;

  // ---- DastBaseMethod
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large, Large**, ZodAttach*) override { return -1; }
  int get_num_items() override { return -1; }
  int can_sort() const override { return 0; }
  char* get_item(Large, ZodAttach*) override { return nullptr; }

protected:
  DimeEditDictMethod() = default;
};

#endif
