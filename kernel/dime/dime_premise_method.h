// DimePremiseMethod: the field method "PREMISE" (magic "PREM1") for house
// numbers: a number, optionally with a letter or a letter range, an
// extension text, or a range of numbers on one side ("10-20", "%11-21") or
// both sides ("10*20") of a street. It keeps no index of the field's
// strings (`make` answers -2): a stored value is scored against a query by
// `DimePremiseQuery`, and house numbers inside a longer text are found by
// two regular expressions (`lookup` in FS_DETECT and FS_COMPLETE).
//
// Ownership: the field owns the method; the method owns its detector and
// options. Graphs and queries it answers belong to the caller; a query keeps
// a pointer to the method's options, so the method must outlive it.
//
// Threads: configuration, `make`, `read` and `clean` on one thread while no
// recall runs. `lookup` and `eval` only read (`is_parallelizable` is true);
// a query's `compare` and `display` keep no state, so several threads may
// share one query.
#ifndef DIME_PREMISE_METHOD_H
#define DIME_PREMISE_METHOD_H

#include <cstdint>
#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_recall_options_words.h"
#include "kernel/dime/dime_regex_detector.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_alloc.h"

// Bit pattern of a text for the longest common subsequence: per byte value
// one bit per position of the text, over as many 64-bit words as the text
// needs, so texts of any length get the true length.
class TeraLCS {
public:
  explicit TeraLCS(const char* text);
  // The length of the longest common subsequence of the text and `other`.
  int lcs(const char* other) const;
  int length() const { return textLen; }

private:
  int textLen;
  size_t numWords;
  std::vector<uint64_t> masks;  // 256 * numWords; byte b's words at b * numWords
};

// A house number taken apart (`primFrom` ... `extString` of the query).
struct DimePremiseValue {
  int primFrom = 0;    // leading number, 0 when the text starts with none
  int primTo = 0;      // last number of a range, 0 when no range end
  int primParity = 0;  // 1 odd, 2 even, 3 both, 0 none
  int secFrom = 0;     // letter 'A'..'Z' after the number, 0 when none
  int secTo = 0;       // last letter of a letter range, 0 when none
  const char* extString = nullptr;  // the rest (extension), null when none
  bool isRange = false;
  // A number beyond the int range: the value matches nothing.
  bool overflow = false;

  // Takes `text` apart; the text is cleaned in place (dots and blanks out,
  // letters upper-cased) and `extString` points into it.
  void parse(char* text);
};

class DimePremiseQuery : public TeraQuery {
public:
  ZodAttach memAt;                   // the copies
  const char* queryString = nullptr;  // copy of the query; null for none
  DimePremiseValue value;             // the query taken apart
  TeraLCS* lcsCmp = nullptr;          // owned; only with `useLcs`
  const DimePremiseRecallOptions* opt;  // not owned

  DimePremiseQuery(const char* query, const DimePremiseRecallOptions* options);
  ~DimePremiseQuery() override;

  using TeraQuery::compare;
  // 0..255; 0 for a null reference or query.
  int compare(const char* ref) override;
  // The query for a stored range it reaches `minDisplay` on (when the query
  // is no range itself), else the reference.
  const char* display(const char* ref, ZodAttach* at) override;

  // Penalties of the reference `r` against the query (255: no match). The
  // primary one adds configured penalties, which may be any int: in 64 bits.
  int64_t compare_primary(const DimePremiseValue& r) const;
  int compare_secondary(const DimePremiseValue& r) const;
  int compare_extension(const DimePremiseValue& r) const;
};

class DimePremiseMethod : public DastBaseMethod {
public:
  int premiseFeatures = 0;  // no option sets it; saved and read back
  DimePremiseRecallOptions recallOpts;
  static constexpr int NUM_PATTERNS = 2;
  int numRegexp = NUM_PATTERNS;
  const char* regexpStrings[NUM_PATTERNS];
  DimeRegexDetector patternDetector;

  DimePremiseMethod();
  ~DimePremiseMethod() override;
  DimePremiseMethod(const DimePremiseMethod&) = delete;
  DimePremiseMethod& operator=(const DimePremiseMethod&) = delete;

  // The two patterns into the detector (not yet compiled); 0 or -1.
  int init();

  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // Compiles the patterns: -2 (no strings kept) on success, -1 on failure.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override { return 0; }
  int magic() const override;
  const char* get_name() const override { return "PREMISE"; }
  const TeraMap* get_map() const override { return nullptr; }
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return true; }

  using DastBaseMethod::reconfigure;
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // Only a null or empty string is accepted; then `init`.
  int configure_build_options(const char* config_string, TeraMap* map) override;
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large, ZodAttach*) const override { return nullptr; }
  int get_items(Large, Large**, ZodAttach*) override { return -1; }
  int get_num_items() override { return -1; }
  int can_sort() const override { return 0; }
  char* get_item(Large, ZodAttach*) override { return nullptr; }

  // The process-wide options of EXACT queries: every penalty and the
  // display minimum 255, extensions in ranges penalised, no LCS.
  static const DimePremiseRecallOptions* exact_options();
};

// Keeps the method and its registration in a static link; 1.
int DimePremiseMethod_init();

#endif
