// The strings of a string table's entries, fetched a table block at a time.
//
// An edit scan places the same slots again for every end node of a query:
// it keeps every block it fetched. An edit recall asks for ascending
// stretches: it keeps only the latest block, and the decoded texts of
// earlier ones go as its stretches move on.
// Threads: one object per scan or recall.
#ifndef TERA_TABLE_STRINGS_H
#define TERA_TABLE_STRINGS_H

#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class TeraIndex;

class TeraTableStrings {
public:
    enum Keep { ALL_BLOCKS, LATEST_BLOCK };

    TeraTableStrings(const TeraIndex* table, Keep keep);
    TeraTableStrings(const TeraTableStrings&) = delete;
    TeraTableStrings& operator=(const TeraTableStrings&) = delete;

    // The strings of entries base .. base + count - 1 into out, null from
    // the table's end on. With LATEST_BLOCK they are valid until the next
    // call, with ALL_BLOCKS as long as the object.
    void get(Large base, Large count, const char** out);

private:
    // The strings of table block `b` (its first entry b * blockSize).
    const char* const* block(Large b);
    void fetch(Large b, const char** buf);

    const TeraIndex* table_;
    const Keep keep_;
    const Large blockSize_;
    std::vector<long> first_;  // ALL_BLOCKS: per table block, its first string in pool_, or -1
    std::vector<const char*> pool_;  // ALL_BLOCKS: every block fetched; LATEST_BLOCK: one block
    Large have_;                     // LATEST_BLOCK: the block in pool_, none yet
    ZodAttach texts_;                // decoded texts of a compressed table
};

#endif
