// DimeEditMethod: the field method EDIT. It keeps the strings of one base
// field in an edit-distance dictionary (TeraEdit) and answers a field query
// with the dictionary's error-tolerant recall, wrapped as a scan graph of one
// edge over the whole query; the full-scan modes instead scan the query word
// by word into a graph of one edge per detected stretch. It also builds the
// re-evaluation query of the field and saves itself inside the base file
// (the dictionary, its build settings and the "EDROP" recall options).
// While a base is served, records added to it reach recall, detection and
// `show` through the instant extension (DimeEditDictMethod) once instant
// recall is enabled.
//
// Re-created from its magic code "MEDIT" or its name "EDIT" through the
// field-method and the detector constructor lists; its build and recall
// option parsers are registered under "EDIT" at library load.
//
// Ownership: the field owns the method. Graphs and queries answered by
// `lookup` and `eval` belong to the caller; texts to the `ZodAttach` given.
// A method read from a mapping points into it; the mapping must outlive it.
//
// Threads: configuration, `make`, `read` and `clean` need the method to
// themselves. Once built or read, `lookup`, `eval` and `show` may run on
// several threads at once when `is_parallelizable` says so (always, unless a
// phonetic transformation forbids it).
#ifndef DIME_EDIT_H
#define DIME_EDIT_H

#include <string>

#include "kernel/dime/dime_edit_dict_method.h"
#include "kernel/dime/dime_edit_recall_options.h"

class TeraResult;

class DimeEditMethod : public DimeEditDictMethod {
public:
  // Feature bits of `editFeatures`.
  enum EditFeatures {
    IS_PRIMARY = 1,  // the build option "secondary" was absent
    ALLOW_GLOB = 2,  // never set
  };

  int editFeatures = 0;               // kept and saved; no operation reads it
  DimeEditRecallOptions recallOpts;
  int filterLog = TeraEdit::DEFAULT_FILTER;  // 0: no pre-filter
  int makeOpts = 0;                   // TeraEdit::COMPACT, TeraEdit::ALLOW_ALT
  int filterRefine = 1000;            // effort of the filter optimisation
  std::string aliasFile;              // global aliases with weights; empty for none
  std::string phoneTrafo;             // phonetic transformation (build time only)

  DimeEditMethod() = default;
  DimeEditMethod(const DimeEditMethod&) = delete;
  DimeEditMethod& operator=(const DimeEditMethod&) = delete;

  // Longest value (bytes) a build enters; longer ones are left out with a
  // warning. The dictionary needs some kilobytes per byte of the longest
  // entry of each length, so this also bounds a build whose values take
  // every length up to it (about 1 GB).
  static constexpr size_t MAX_VALUE_LEN = 1024;

  static DastBaseMethod* construct() { return new DimeEditMethod(); }
  static DastDetectorInterface* construct_detector() { return new DimeEditMethod(); }
  // The process-wide build-option parser, built on first use from a default method.
  static ZodOptionsParser* get_build_parser();

  // ---- DastDetectorInterface
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  using DastBaseMethod::make;
  // Values longer than MAX_VALUE_LEN bytes are not entered (a warning each).
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  int magic() const override;
  const char* get_name() const override { return "EDIT"; }
  using DastBaseMethod::reconfigure;
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override;

  // ---- DastBaseMethod
  // Takes over all recall options of another EDIT method; -1 otherwise.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // Parses the build options, then prepares the dictionary over `map`.
  int configure_build_options(const char* config_string, TeraMap* map) override;
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;

  // The field recall proper: a result (the caller's) resolved to the ids the
  // dictionary was built with; null for an empty dictionary, mode EMPTY or a
  // null query (silently) and for a failed recall (reported).
  TeraResult* scan(DastOptions::Call mode, const char* query, ZodReporter* rep) const;
  // The query split into words and each stretch recalled: a graph (the
  // caller's), empty when the query holds at most one node; null for a null
  // query or a failed scan.
  TeraScanGraph* detect(DastOptions::Call mode, const char* query, ZodReporter* rep) const;

private:
  int parse_options(const char* config_string);
  int init(const TeraMap* map);
};

// Keeps the method and its registration in a static link; 1.
int DimeEditMethod_init();

#endif
