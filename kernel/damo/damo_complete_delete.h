// DeletionHelper: the context of one deletion step of an incremental table
// completion. For a key named by a deletion file it enters again the main
// base's relations that use the key, so that the run writes them anew (with
// the key's new line, its stored line, or an artificial partner), and for
// the key of a deleted relation line it first takes the key's dimension
// line from the base into the completer's tree.
//
// Ownership: nothing is owned; entries go into the completer's `conMem`.
// Threads: one caller drives the completer; nothing is locked.
#ifndef DAMO_COMPLETE_DELETE_H
#define DAMO_COMPLETE_DELETE_H

#include "kernel/damo/damo_complete.h"
#include "kernel/zod/zod_types.h"

class DastBase;
class ZodReporter;

class DeletionHelper {
public:
  const char* fileName;  // the deletion file; entries made here point at it
  int idIndex;           // key column in the dimension table
  int idOffset;          // first base field of the dimension table
  int numFields;         // columns of the dimension table
  DastBase* mainBase;
  ZodBigTree<DamoTableCompleter::TableEntry*>* targetTree;
  AvlIntSet* targetDelSet;
  DamoTableCompleter* tableCompleter;
  ZodContainer* conMem;

  // For the key of a deleted relation line: its stored dimension line (one
  // not deleted) into `targetTree`, then its other relations entered again.
  // 1.
  int process_relation(const char* key, VInt line_num, ZodReporter* rep);
  // For a deleted dimension key: its relations entered again. 1.
  int process_dimension(const char* key, VInt line_num, ZodReporter* rep);
};

#endif
