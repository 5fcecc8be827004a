// DimeGeoDetector ("GEOMETRIC", section "GEODE"): finds coordinates inside
// a free query text and offers them as hypotheses of one scan graph, each
// with a coordinate text a coordinate field can take:
//  - written coordinates "x,y" found by a regular expression (candidate
//    text "<match>|<match>");
//  - place names found by an error-tolerant scan (up to 2 edits) of an
//    automaton built from a locations file that translates names into
//    coordinates (candidate text "<coordinate>|<place name>|<query part>",
//    e.g. "13,52|Berlin|Berlin").
// Every candidate has the record id 0.
//
// Locations file: text lines (empty ones skipped), each a '|' list of place
// names, a TAB and a '|' list of coordinate texts; every (name, coordinate)
// pair of a line becomes one entry, numbered from 1 in line order, names
// outer. A line without TAB, or with a coordinate without ',', is skipped
// with a warning naming its line number.
//
// Ownership: the detector owns its automaton, both string tables, the
// regular-expression detector and the copied file name (`memAt`). `lookup`
// answers a new graph the caller owns.
//
// Threads: `make`, `read`, `clean` and `reconfigure` run alone. A built
// detector is only read by `lookup`; it still answers `is_parallelizable`
// false, as the detector has always done, so the base runs its detections
// on one thread.
#ifndef DIME_GEO_DETECTOR_H
#define DIME_GEO_DETECTOR_H

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_regex_detector.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"

class TeraMap;
class TeraScanGraph;

// Normalises a coordinate text of the locations file: the parts before and
// after the first ',' (a second ',' ends the second part), each without one
// leading '+', joined by ','. "+13,+52" gives "13,52", "13,52,7" "13,52"; a
// text without ',' gives the empty text. Saves and reads nothing.
class GeoNormalize : public TeraTransform {
public:
  using TeraTransform::code;
  // The normalised text in `at`; null for a null text or without `at`.
  char* code(const char* text, ZodAttach* at) override;
  int read(ZodFile*) override { return 0; }
  int save(ZodFile*) const override { return 0; }
  int magic() const override;
  // A new normaliser for a null description only: it is never made from a
  // description.
  TeraTransform* make(const char* description, const char* encoding) const override;
  TeraTransform* copy() const override { return new GeoNormalize; }
};

// The place names of the two tables as a word list: entry i (from 1) with i
// as its info; entry 0 is never read.
class TranslationReader : public TeraReader {
public:
  ZodAttach memAt;                   // the string last returned
  const TeraIndex* transSource;      // not owned
  const TeraIndex* transTarget;      // not owned
  Large transInfo = 1;               // the next entry

  TranslationReader(const TeraIndex* sources, const TeraIndex* targets)
      : transSource(sources), transTarget(targets) {}

  // 1 with entry transInfo (a copy, valid until the next call), 0 once every
  // source entry was read.
  int get_line(const char** string, Large* info, VInt* line_num) override;
  int rewind() override;
  VInt get_estimate() override;
};

class DimeGeoDetector : public DastDetectorInterface {
public:
  static constexpr const char* COORDINATE_PATTERN = "([+-]?[0-9]+,[+-]?[0-9]+)";

  ZodAttach memAt;                  // owns the locations file name
  int detectorOptions = 0;          // saved; no bit is defined
  const char* regexString = COORDINATE_PATTERN;
  int regexpPenalty = 0;
  DimeRegexDetector regexDetector;  // the one pattern, no transformation
  const char* locationsFile = nullptr;
  TeraIndex translSources;          // entry i: a place name; entry 0 ""
  TeraIndex translStrings;          // entry i: its coordinate text; entry 0 ""
  GeoNormalize stringTransform;
  TeraAuto stringScanner;           // the place names, entry numbers as infos
  int minValue = 210;               // limits of the place-name scan graph
  int maxDist = 255;
  int numCands = 5;

  // `map` (null: the scanner's own identity map) is copied; so is the file
  // name (null: written coordinates only).
  DimeGeoDetector(const TeraMap* map, const char* locations_file);
  ~DimeGeoDetector() override;
  DimeGeoDetector(const DimeGeoDetector&) = delete;
  DimeGeoDetector& operator=(const DimeGeoDetector&) = delete;

  // ---- DastDetectorInterface
  // The hypotheses of both kinds in one graph (the caller's); null
  // (reported) for a failed scan, or for a null query.
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // Compiles the pattern and, when the locations file exists, builds the
  // tables and the scanner from it; the reader is not used. 0, or -1
  // (reported).
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  // Drops the tables, the scanner and the compiled pattern; 0.
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "GEOMETRIC"; }
  // Takes the scan graph's limits of another geometric detector; 0 or -1.
  int reconfigure(DastDetectorInterface* other) override;
  const TeraMap* get_map() const override { return stringScanner.get_tera_map(); }
  // 0, or -1 (reported; the detector left clean) for a short or damaged
  // section.
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return false; }

  // Every candidate of the place-name graph gets the text of
  // `resolve_translation` for its first record id and the record id 0.
  void resolve_translations(TeraScanGraph* graph);
  // "<normalised coordinate>|<place name>|<query_rep>" of entry `ind` in
  // `at`; `cand_rep` when the entry has no coordinate that normalises.
  const char* resolve_translation(const char* cand_rep, const char* query_rep, Large ind, ZodAttach* at);

private:
  // Entry 0 of both tables, then every pair of every usable line.
  int read_locations(ZodReporter* rep);
  // Appends the pairs of one line; false (nothing appended) for a line
  // without TAB or with a coordinate without ','.
  bool add_line(char* line, Large* next_entry);
  void drop_built();
  VInt read_section(ZodFile* file);
};

// Keeps the detector's registration in a static link; 1.
int DimeGeoDetector_init();

#endif
