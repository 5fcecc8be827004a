// The field type word of a record base and the limits of its model.
//
// Every field carries a 32-bit type word: the low 16 bits are configuration
// made from a storage-type string (`DastBase::gen_storage_type`), the higher
// bits state that the build adds. Constants only; no state, safe from any
// thread.
#ifndef DAST_BASE_TYPES_H
#define DAST_BASE_TYPES_H

#include "kernel/zod/zod_types.h"

enum DastFieldType : int {
  FIELD_OPTIMIZED = 0x000001,         // takes part in record intervals
  FIELD_NUMERIC = 0x000002,           // strings kept as numbers
  FIELD_INDEXED = 0x000004,           // has a method index; only these get a method built
  FIELD_IN_INDEX = 0x000008,          // strings stored inside the method index
  FIELD_PARTIAL = 0x000010,           // only values above the partial frequency indexed
  FIELD_NO_STRINGS = 0x000020,        // keeps no strings
  FIELD_ADVANCED = 0x000040,          // entry ids, aliases, partial index
  FIELD_BASIC = 0x000080,
  FIELD_ORIGINAL = 0x000100,          // original strings kept
  FIELD_ABSTRACTION = 0x000200,       // has record intervals, may join an abstraction
  FIELD_INDEX_EMPTY = 0x000400,       // empty values are indexed too
  FIELD_STRINGS_FILE = 0x010000,      // writes its strings file in the access directory
  FIELD_MULTI_VALUE = 0x020000,       // a record holds several values
  FIELD_LATELINK = 0x040000,
  FIELD_HAS_VALUES = 0x200000,        // at least one non-empty value entered
  FIELD_FOREIGN_INTERVAL = 0x400000,  // the info map came from outside the field
};

// The configuration part of a type word.
constexpr int FIELD_CONFIG_MASK = 0xffff;

// `optionFlags` of a base.
enum BaseFeatures : int {
  HAS_IMPLICIT_DELETE = 1,
};

// Field masks have 64 bits and a base keeps 64 detector places.
constexpr int DAST_MAX_FIELDS = 64;
constexpr int DAST_MAX_DETECTORS = 64;
constexpr int DAST_MAX_ABSTRACTIONS = 64;

#endif
