// DastDetector: one multi-field detector of a record base. It names the base
// fields it covers (its detector fields) and keeps an internal detector (a
// detecting field method or a pattern detector) that does the recognition.
// It builds that internal detector from the strings files of its fields and
// an optional extra file, numbers their entries in one id space, translates
// the internal detector's hits back into fields and base ids, saves itself
// as the section "DTCT1" and forwards the instant-update operations to its
// extension.
//
// The id space of an index detector: an extra line of detector field k has
// the id (k + 1) * 256 + penalty; the entries of field k the ids
// idOffset(k) + base id. With an extra file field 0 starts at
// (numFields + 2) * 256 + 1, without at 2; every later field one above the
// highest id its predecessors delivered. Every id below idOffset(0) is an
// extra id. A pattern detector's hits name detector fields directly.
//
// Ownership: the base owns its detectors; a detector owns its texts and
// field records (`memAt`), its internal detector, a prepared reader and its
// instant extension. Arrays answered through a `ZodAttach*` belong to it.
// Threads: configured, made and read by one thread; afterwards any number
// of threads may look up and translate ids (as the internal detector allows,
// `is_parallelizable`). While the base is served one writer adds instant
// entries; readers see them through snapshots.
#ifndef DAST_DETECTOR_H
#define DAST_DETECTOR_H

#include "kernel/dast/dast_method_ext.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"
#include "kernel/zod/zod_wrap.h"

class ZodFile;
class ZodReporter;
class TeraMap;
class TeraReader;
class TeraScanGraph;
class DastBaseField;
class DastDetectorInterface;
class DastInstantDetectExt;

// One detector field.
struct DetectorField {
  enum Options {
    USE_INITIALS = 1,  // single letters of this field are looked for
  };
  int baseFieldId;     // -1 when the base has no field of the name
  int optionFlags;
  Large idOffset;      // first id of the field's entries
  char* fieldName;
  char* teraName;      // the field's strings file, or null
  char* preFix;        // put before every string of the field, or null
  char* sufFix;        // put after every string, or null
};

class DastDetector : public ZodWrap, public DastExtensionInterface {
public:
  enum Options {
    NO_FIELD_DATA = 1,  // the internal detector is built without field strings
    IS_INDEX = 2,       // hits are ids of the id space, not detector fields
  };
  enum Features {
    INT_DETECTOR = 1,   // an internal detector is configured
    EXTRA_FILE = 2,     // an extra-file name is held
  };
  // States of the edges of a recall graph during resolution.
  enum SpecialOrigin {
    NEEDS_FIELD_RECALL = 1,        // look the text up in the field
    NEEDS_TRANSLATION_RECALL = 2,  // look the entry's own text up instead
    NEEDS_FIELD_EVAL = 4,          // evaluate with the field's query
  };
  // Field masks have 64 bits.
  static constexpr int MAX_FIELDS = 64;
  // Extra ids carry their penalty in the low byte.
  static constexpr int MAX_PENALTY = 255;

  ZodAttach memAt;             // the texts and the field records
  Mask fieldFlag;              // base fields covered
  Mask reevalFlag;             // base fields re-evaluated with their own query
  char* detectorName;
  char* extraFile;
  DetectorField* detectorFields;
  DastDetectorInterface* intDetector;
  int numFields;
  TeraReader* specialReader;   // taken over by the next `make`
  int detectorOptions;
  DastInstantDetectExt* instExt;
  bool instExtEnabled;
  int detectorFeatures;

  // An empty detector, filled by `read`.
  DastDetector();
  // Room for num_fields (0 .. 64; other counts give none) field records.
  // An extra-file name, even an empty one, sets EXTRA_FILE; only a
  // non-empty one is read.
  DastDetector(const char* name, int num_fields, Mask reeval_mask, const char* extra_file,
               int no_field_data);
  ~DastDetector() override;

  // ---- configuration ----
  // 0; -1 for an index outside the fields or a base field id outside
  // -1 .. 63.
  int assign_field(int index, int base_field_id, const char* field_name, const char* tera_name,
                   const char* prefix, const char* suffix, int initials);
  // Field i named fields[i] for base field bfield_ids[i] (-1: none), offset
  // i. 0; -1 for a count above the detector's fields or missing arrays.
  int assign_pattern(const char* const* fields, const int* bfield_ids, int num_fields);
  // Take `det` as the internal detector, deleting the previous one. 0.
  int configure(DastDetectorInterface* det);
  int configure_method(DastDetectorInterface* method);
  int configure_pattern(DastDetectorInterface* det);
  // -2 without other; -1 for internal detectors of different kinds; else
  // the internal detector's answer (0 without internal detectors).
  int reconfigure(DastDetector* other);
  // Takes over a reader for the next `make` (the previous one is deleted).
  void set_special_reader(TeraReader* reader);

  // ---- building ----
  // Builds the internal detector from the fields' strings files (opened
  // below `base_dir` only: relative names without "..", no symbolic links;
  // null means the working directory) and the extra file. Temporary files
  // of the build live in a private directory beside tmp_file_stem that is
  // removed afterwards. -1 without an internal detector or when a file is
  // refused or cannot be opened (reported); else the internal detector's
  // answer.
  int make(const char* tmp_file_stem, ZodReporter* rep, const char* base_dir = nullptr);
  // 1 when an internal detector was deleted, else 0.
  int delete_internal();
  int clean();

  // ---- detection ----
  // The internal detector's detection graph; null without one.
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep);

  // ---- the id space ----
  Large get_num_extra_infos() const;
  // The base field an extra id names; -1 when it names no field.
  int get_extra_origin(Large info) const;
  // The base ids of detector field `field` among an ascending id list, in a
  // new array of `at`; their number, -1 for a field outside the detector.
  int get_info_list(Large** new_list, int field, int num_infos, const Large* infos,
                    ZodAttach* at) const;
  // Position just after the ids of detector field `field`; -1 for a field
  // outside the detector.
  int get_end_position(const Large* infos, int num_infos, int field) const;
  // The detector field an id belongs to (0 when below every offset).
  int info_to_field(Large info) const;
  // The base id behind an id of detector field `field`; 0xFFFFFFFF for a
  // field outside the detector or an id below its offset.
  Large get_base_id(int field, Large info) const;

  // ---- query infixes ----
  // The part of the query between field `field`'s prefix and suffix, as the
  // query writes it; null when there is none.
  char* get_rep_infix(const char* query_rep, int field, ZodAttach* at) const;
  static char* extract_query_infix(const char* query, const char* det_prefix,
                                   const char* det_suffix, const TeraMap* tera_map,
                                   ZodAttach* at);

  // ---- initials ----
  // ORs the base fields of search_fields whose detector field wants
  // initials into *initial_fields; the detector-field mask of them. 0 for a
  // missing graph.
  Mask needs_initial_cands(const TeraScanGraph* graph, Mask search_fields,
                           Mask* initial_fields) const;
  Mask get_initials_fields() const;

  // ---- instant updates ----
  // The detect id of a value `base_field` received (found by its name);
  // -1 when the detector has no such field or no extension.
  VInt add_instant_item(const DastBaseField* base_field, Large base_id, const char* entry_str,
                        ZodReporter* rep);
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large unused) override;
  int instant_ext_create() override;
  int instant_ext_load() override;
  int set_instant_enabled(bool value) override;
  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  int set_from_limit(Large base_id) override;

  // ---- the saved section "DTCT1" ----
  VInt save(ZodFile* file) const override;
  // 0, or negative (reported) for a bad section.
  VInt read(ZodFile* file) override;

  // ---- small queries ----
  bool contains_field(int base_field) const {
    return base_field >= 0 && base_field < MAX_FIELDS && ((fieldFlag >> base_field) & 1);
  }
  bool needs_field_eval(int base_field) const {
    return base_field >= 0 && base_field < MAX_FIELDS && ((reevalFlag >> base_field) & 1);
  }
  // Null outside the fields.
  const DetectorField* get_field(int index) const {
    return index >= 0 && index < numFields ? &detectorFields[index] : nullptr;
  }
  ZodFile* get_map_file() const { return mapFile; }
  int get_num_fields() const { return numFields; }
  const char* get_name() const { return detectorName; }
  DastDetectorInterface* get_interface() const { return intDetector; }
  // The base field of detector field `index`; -1 outside the fields.
  int get_bfid(int index) const {
    return index >= 0 && index < numFields ? detectorFields[index].baseFieldId : -1;
  }
  bool is_index() const { return detectorOptions & IS_INDEX; }
  bool is_parallelizable() const;
  const TeraMap* get_map() const;
  Mask get_field_mask() const { return fieldFlag; }
  Mask get_reeval_fields() const { return reevalFlag; }
  void set_option(int option) { detectorOptions |= option; }
  void del_option(int option) { detectorOptions &= ~option; }

private:
  bool instant_in_force() const;
  int read_fields(ZodFile* file, int n);
  VInt read_section(ZodFile* file);
};

#endif
