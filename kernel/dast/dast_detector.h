// DastDetector: a multi-field detector of a record base, as far as the base
// model needs one: its name, its fields (a field detector names a strings
// file per field; a pattern detector names fields by name), its options, its
// saved section "DTCT1" and the implementation attached to it. Building and
// running detection come with the recall layer; until then `make` refuses.
//
// Ownership: the base owns its detectors; a detector owns its texts (in
// `memAt`) and its implementation.
// Threads: configured and read by one thread; read-only afterwards.
#ifndef DAST_DETECTOR_H
#define DAST_DETECTOR_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"
#include "kernel/zod/zod_wrap.h"

class ZodFile;
class ZodReporter;
class DastDetectorInterface;

class DastDetector : public ZodWrap {
public:
  enum Options {
    NO_FIELD_DATA = 1,
    IS_INDEX = 2,
  };
  enum Features {
    EXTRA_FILE = 2,
  };
  // Fields of one detector: field masks have 64 bits.
  static constexpr int MAX_FIELDS = 64;

  struct FieldSlot {
    int fieldIndex;  // -1 until assigned
    char* fieldName;
    char* path;    // the field's strings file
    char* prefix;
    char* suffix;
    int initials;
  };

  ZodAttach memAt;             // owner of every text and array
  char* detectorName;
  int numFields;
  Mask reevalMask;
  char* extraFile;
  int detectorOptions;
  int detectorFeatures;
  Mask fieldFlag;              // the fields the detector uses
  FieldSlot* fieldSlots;       // numFields slots of a field detector
  int numPattern;
  char** patternNames;         // pattern detector: the field names
  int* patternIndexes;         // their field indexes, -1 for unknown names
  DastDetectorInterface* implementation;

  // An empty detector, filled by `read`.
  DastDetector();
  DastDetector(const char* name, int num_fields, Mask reeval_mask, const char* extra_file,
               int no_field_data);
  ~DastDetector() override;

  // 0; -1 for a slot outside the detector's fields.
  int assign_field(int slot, int field_index, const char* field_name, const char* path,
                   const char* prefix, const char* suffix, int initials);
  // 0; -1 for a count outside 0 .. 64.
  int assign_pattern(const char* const* names, const int* indexes, int count);
  // Takes over `impl`, deleting the previous one. 0.
  int configure(DastDetectorInterface* impl);
  // The implementation takes over other's configuration; -1 when either
  // has none.
  int reconfigure(DastDetector* other);
  // Detection is built by the recall layer; -1 until then.
  int make(const char* filename, ZodReporter* rep);
  int delete_internal();
  int clean();

  VInt save(ZodFile* file) const override;
  // 0, or -1 (reported) for a bad section.
  VInt read(ZodFile* file) override;

private:
  void reset();
};

#endif
