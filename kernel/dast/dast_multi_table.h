// The multi-table build of a base: master, relation and slave tables joined
// into one base whose records are the relation rows, grouped by master in
// the master table's order (dast_multi_table.cpp); the record order of the
// relation rows and the slave row of every record (dast_multi_table_order.cpp).
//
// Records of the reordering are byte offsets into the relation file, chained
// per master in buckets; the relation and slave files are loaded whole (or
// mapped) and each line is read from there when it is handed out, never
// copied into the reordering structures.
//
// Ownership: `JoinConfig` owns copies of its texts (`memAt`). Buckets,
// records, the slave offsets and the loaded files live in the iterator owner
// the build passes in; the iterators neither own that owner nor the file
// object they read, and the caller deletes them before releasing both.
// A line handed out belongs to the caller's `at`.
//
// Threads: one build on the caller's thread; an iterator serves one reader
// at a time (the build's chunk providers lock around it).
#ifndef DAST_MULTI_TABLE_H
#define DAST_MULTI_TABLE_H

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_record_iterator.h"
#include "kernel/tera/tera_sort_head.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_types.h"

class SortBucketIterator;
class SlaveTableIterator;

// The configuration of one multi-table build. Field indexes are those of the
// full base; the columns are those of the relation and slave files.
struct DastBase::JoinConfig {
  ZodAttach memAt;                    // owner of the copied texts
  char* tempDir = nullptr;            // where the builds keep their temporary files
  char* masterTera = nullptr;         // strings file of the master id field
  char* slaveTera = nullptr;          // strings file of the slave id field, or null
  char* relationFile = nullptr;
  char* slaveFile = nullptr;          // null without a slave table
  char* masterIDField = nullptr;
  char* slaveIDField = nullptr;       // null without a slave table
  DastBaseField* masterField = nullptr;
  DastBaseField* slaveField = nullptr;  // a relation field; null without a slave table
  int relationMasterIdx = 0;          // column of the master id in a relation line
  int relationSlaveIdx = 0;           // column of the slave id in a relation line
  int slaveSlaveIdx = 0;              // column of the slave id in a slave line
  int numRelation = 0;
  int numMaster = 0;
  int slaveOffset = 0;
};

// The relation rows of one master: records chained from `lastRec` (added
// first) along `prevRecord` up to `firstRec` (added last).
class SortBucket {
public:
  typedef StrAvlTree<SortBucket*> Tree;
  typedef SortBucketIterator Iterator;

  SortRecord* firstRec = nullptr;
  SortRecord* lastRec = nullptr;
  Large bucketSize = 0;
  SortBucket* nextBucket = nullptr;  // the next bucket in master order

  // Files `rec` under `master_id`: a new key gets a copy in the tree and a
  // new bucket (from `iter_at`), else the record is added last to its
  // bucket. The bucket.
  static SortBucket* add_to_bucket_tree(Tree* bucket_tree, SortRecord* rec, const char* master_id,
                                        ZodAttach* iter_at);
};

// Hands out the relation lines bucket by bucket in chain order.
class SortBucketIterator : public RecordIterator {
public:
  ZodFile* extrFile;
  SortBucket* curBucket;
  SortRecord* curRec = nullptr;  // the record handed out last in curBucket
  SortBucket* firstBuck;
  Large numRecords;              // relation rows handed out in one pass

  SortBucketIterator(ZodFile* file, SortBucket* first, Large num_records)
      : extrFile(file), curBucket(first), firstBuck(first), numRecords(num_records) {}
  char* get_next(ZodAttach* at) override;
  int rewind() override;
  VInt estimate_records() override { return (VInt)numRecords; }
};

// The byte offset of the slave line of every record id (-1: none).
class SlaveTableCollector {
public:
  typedef SlaveTableIterator Iterator;

  VInt* offsetArr = nullptr;  // numRecords entries, from the iterator owner
  Large numRecords = 0;
};

// Hands out, for record ids 1 to numRecords - 1, the slave line of each
// record; a record without one gets a line of empty values, so that the
// slave fields still see every record.
class SlaveTableIterator : public RecordIterator {
public:
  ZodFile* extrFile;
  SlaveTableCollector* slaveColl;
  Large offsetPos = 0;  // the last record id handed out
  int numColumns;       // columns of a slave line

  SlaveTableIterator(ZodFile* file, SlaveTableCollector* coll, int num_columns)
      : extrFile(file), slaveColl(coll), numColumns(num_columns) {}
  char* get_next(ZodAttach* at) override;
  int rewind() override;
  VInt estimate_records() override { return (VInt)slaveColl->numRecords; }
};

#endif
