// DimeNumberMethod: the field method NUMBER, for identifiers made of digits
// and the letters A to F (customer or account numbers). Every field string
// and every query is padded on the left with a leading character up to a
// fixed length, so numbers are compared digit position by digit position;
// the padded strings live in an edit-distance dictionary over a fixed map of
// sixteen tokens. It follows the recall road of EDIT with its own settings:
// weight 100, no phonetics, no alias file, no detection of its own, and a
// re-evaluation query (`LeadingQuery`) that pads every compared string.
// Records added to a served base reach the recall through the extension it
// shares with EDIT (DimeEditDictMethod), their values padded the same way.
//
// Re-created from its magic code "MNUMB" or its name "NUMBER" through the
// field-method constructor list (not a detector); its build and recall option
// parsers are registered under "NUMBER" at library load.
//
// Ownership: the field owns the method. Graphs and queries answered by
// `lookup` and `eval` belong to the caller; texts to the `ZodAttach` given. A
// `LeadingQuery` refers to its method, which must outlive it.
//
// Threads: configuration, `make`, `read` and `clean` need the method to
// themselves; once built or read, `lookup`, `eval` and `show` may run on
// several threads at once (padding uses per-call owners).
#ifndef DIME_NUMBER_METHOD_H
#define DIME_NUMBER_METHOD_H

#include "kernel/dime/dime_edit_dict_method.h"
#include "kernel/dime/dime_number_recall_options.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_reader.h"

class DimeNumberMethod : public DimeEditDictMethod {
public:
  // Longest padding accepted: a query is padded on every recall, so the
  // length read from options or a file must stay small.
  static constexpr int MAX_DIGITS = 1024;

  // `editStruct` holds the padded strings.
  int numberFeatures = 0;  // never set by an option; copied, saved and read
  int numDigits = 10;      // length to which strings are padded
  char leadingChar = '0';
  DimeNumberRecallOptions recallOpts;

  DimeNumberMethod() = default;
  DimeNumberMethod(const DimeNumberMethod&) = delete;
  DimeNumberMethod& operator=(const DimeNumberMethod&) = delete;

  static DastBaseMethod* construct() { return new DimeNumberMethod(); }
  // The process-wide build-option parser, built on first use from a default method.
  static ZodOptionsParser* get_build_parser();

  // `str` when it has numDigits or more bytes (or is null); otherwise a new
  // string of exactly numDigits bytes owned by `at`: leading characters, then `str`.
  const char* add_leading(const char* str, ZodAttach* at) const;

  // ---- DastDetectorInterface
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  using DastBaseMethod::make;
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  int magic() const override;
  const char* get_name() const override { return "NUMBER"; }
  using DastBaseMethod::reconfigure;
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return true; }

  // ---- DastBaseMethod
  // Takes over `numberFeatures` and all recall options of another NUMBER
  // method (not the padding); -1 otherwise.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // Parses the build options; `map` is not used (the method makes its own).
  int configure_build_options(const char* config_string, TeraMap* map) override;
  // A LeadingQuery (the caller's) built from the method's own options.
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;

protected:
  // Instant values are padded as the build pads the field's strings.
  const char* stored_string(const char* value, ZodAttach* at) const override {
    return add_leading(value, at);
  }

private:
  int parse_options(const char* config_string);
};

// A word-list reader that pads every string it passes on.
class LeadingReader : public TeraReader {
public:
  ZodAttach memAt;                       // owns the current padded line
  const DimeNumberMethod* refConfig;     // the padding
  TeraReader* origReader;                // not owned

  LeadingReader(const DimeNumberMethod* method, TeraReader* reader)
      : refConfig(method), origReader(reader) {}
  int get_line(const char** string, Large* info, VInt* line_num) override;
  int rewind() override { return origReader->rewind(); }
  VInt get_estimate() override { return origReader->get_estimate(); }
};

// The standard query over padded references: every compared or displayed
// string is padded as the method pads its strings.
class LeadingQuery : public TeraStandardQuery {
public:
  const DimeNumberMethod* refConfig;  // not owned; outlives the query

  LeadingQuery(const char* query, TeraEval::Mode mode, TeraEval::Model model, const TeraMap* map,
               int options, const DimeNumberMethod* method)
      : TeraStandardQuery(query, mode, model, map, options), refConfig(method) {}
  using TeraStandardQuery::compare;
  int compare(const char* ref) override;
  const char* display(const char* ref, ZodAttach* at) override;
};

// Keeps the method and its registration in a static link; 1.
int DimeNumberMethod_init();

#endif
