// DastStringStorage: the distinct strings of a record-base field by base id.
//
// Three forms: a string table (`ARRAY`, original strings), a packed array of
// numbers (`NUMERIC`), or no store of its own (`INDEX`: the field's method
// renders the strings). `EMPTY` holds nothing.
//
// Ownership: the storage owns its string table and numeric array; the
// method of an `INDEX` storage stays with the field. Strings answered by
// `get_string` point into the table or belong to the caller's `ZodAttach`.
// It holds one reference of the shared "ascii" collation.
//
// Threads: `add_entry` runs on the one thread that fills the storage; once it
// is complete, `get_string`, `get_id` and `compare` may run on any number of
// threads at once.
#ifndef DAST_STRING_STORAGE_H
#define DAST_STRING_STORAGE_H

#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodBits;
class ZodFile;
class TeraIndex;
class TeraCollation;
class DastBaseMethod;

class DastStringStorage {
public:
  enum Type {
    EMPTY = 0,
    ARRAY = 1,
    NUMERIC = 2,
    INDEX = 3,
  };

  TeraIndex* stringArray;       // ARRAY: the strings, owned
  ZodBits* numericArray;        // NUMERIC: the values, owned
  DastBaseMethod* indexMethod;  // INDEX: renders the strings, not owned
  Type type;
  Large numEntries;             // highest id entered, or the size given
  TeraCollation* defCollation;  // "ascii", for storages without a collated table

  // An EMPTY storage (the form a field creates before reading one).
  DastStringStorage();
  // Each takes over what it is given (the table and array become owned).
  explicit DastStringStorage(TeraIndex* string_array);
  explicit DastStringStorage(ZodBits* numeric_array);
  DastStringStorage(DastBaseMethod* method, Large num_base_ids);
  ~DastStringStorage();
  DastStringStorage(const DastStringStorage&) = delete;
  DastStringStorage& operator=(const DastStringStorage&) = delete;

  // A new empty table sorted by `collation`; null when the collation cannot
  // be made.
  static DastStringStorage* create_array_storage(const char* collation);
  // num_records + 1 values, each wide enough for max_value.
  static DastStringStorage* create_numeric_storage(VUint max_value, Large num_records);

  // 0; -1 for forms that hold no strings and for an id the storage cannot hold.
  int add_entry(Large id, const char* entry);
  // Null for an id outside the storage.
  const char* get_string(Large id, ZodAttach* at) const;
  char* get_string_copy(Large id, ZodAttach* at) const;
  // 0 for a null or empty string; -1 when not found or not searchable.
  VInt get_id(const char* string, int round, int prefix) const;
  // Negative, 0 or positive; null strings sort last.
  int compare(const char* s1, const char* s2, int prefix) const;
  TeraCollation* get_collation() const;
  // The number stored at `id` of a NUMERIC storage; -1 otherwise.
  VInt get_count_weight(Large id) const;

  int save(ZodFile* file) const;
  // 0; -1 (reported) for a bad image. `method` renders an INDEX storage.
  int read(ZodFile* file, DastBaseMethod* method);

private:
  void drop_contents();
};

#endif
