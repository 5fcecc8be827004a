// DamoStorage: the process-wide store of named storages, each holding named
// variables with byte values. Extraction clears every value after each
// record, so within an extraction a variable carries a value from one step
// of a record's processing to the next; outside it, it holds what the
// caller wrote.
//
// Every misuse (empty or unknown storage, empty, undeclared or duplicate
// variable, duplicate storage) throws ZodException with no condition text and
// the message as its formatted text; nothing changes then.
//
// Ownership: variable records and the storage table live as long as the
// instance (`memAt`); values are owned by `varAt` and live until the next
// `reset_data`, so a value read stays valid until then.
// Threads: one thread at a time; the instance is shared by the process.
#ifndef DAMO_STORAGE_H
#define DAMO_STORAGE_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_types.h"

class DamoStorage {
public:
  struct Variable {
    Variable* next;  // next in varList
    VInt size;       // bytes of the value; -1: no value
    char* bytes;     // owned by varAt; null without a value
  };

  ZodAttach memAt;
  ZodAttach varAt;
  StrAvlTree<int>* storIndex;  // storage name to number; -1 when missing
  int numStorage;
  int arrLength;  // room of varIndex
  StrAvlTree<Variable*>** varIndex;  // per storage number: its variables
  Variable* varList;  // every variable, newest first

  // Room of varIndex at the start; it doubles when full.
  static constexpr int INITIAL_STORAGES = 10;

  DamoStorage();
  ~DamoStorage();
  DamoStorage(const DamoStorage&) = delete;
  DamoStorage& operator=(const DamoStorage&) = delete;

  // The process-wide instance, created empty on the first call.
  static DamoStorage* get_instance();

  int create_storage(const char* name);
  int declare_variable(const char* storage, const char* name);
  // The value as text; "" when the variable has no value.
  const char* read_variable(const char* storage, const char* name);
  // Stores `content` with its terminating zero; null removes the value.
  int write_variable(const char* storage, const char* name, const char* content);
  // Puts the value's address (null without one) into *bytes: its size, -1 without a value.
  VInt read_variable_raw(const char* storage, const char* name, const char** bytes);
  // Copies `size` bytes when size > 0 and bytes is not null; else removes the value.
  int write_variable_raw(const char* storage, const char* name, VInt size, const char* bytes);
  // Removes every value at once. 0.
  int reset_data();
  Variable* get_variable(const char* storage, const char* name);
};

#endif
