// The records of a base as a TAB-separated text file, as the faces' dump
// commands write it.
#ifndef DAST_TEXT_DUMP_H
#define DAST_TEXT_DUMP_H

#include "kernel/zod/zod_types.h"

class DastBase;

// Where dast_text_dump refused a value: record 0 is the header of field
// names.
struct DastTextDumpRefusal {
    Large record = 0;
    int field = -1;
};

// Writes the base's records as text: a header line of the field names, then
// one line per record id from 1 on, the field values joined by TAB (a field
// without value gives an empty text), every line ended by a line feed.
// A TAB, line feed or carriage return inside a field name or value would
// make the text unreadable as records, so such a base is refused before the
// file is created (an existing file stays as it was): -2, the place in
// *refused. 0 on success; -1 when the file cannot be created, a record
// cannot be read, or a write or the close fails (a full disk): the file may
// then be incomplete.
int dast_text_dump(const DastBase* obj, const char* filename, DastTextDumpRefusal* refused = nullptr);

#endif
