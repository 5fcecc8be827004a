// DimeRegexDetector ("REGEXP", section "REGXD"): finds the parts of a query
// that match any of a list of regular expressions and offers each match as
// a scan-graph edge from the match's start to its end. The edge's candidate
// has the expression's position as id, quality 255 minus the expression's
// penalty and the string "<transformed match>|<match>". Other methods keep
// one as a component to find dates, house numbers or coordinates in text.
// It needs no index: `make` only compiles the expressions (PCRE, options 0:
// no UTF-8 mode, case-sensitive, so a character is a byte).
//
// Every search runs under PCRE match and recursion limits, so a pattern that
// backtracks without end on a long query gives up on that query instead of
// hanging or running out of stack.
//
// Ownership: the detector owns its entries, their compiled expressions and
// transformations; texts are copies in `memAt`. `lookup` answers a new graph
// the caller owns; `detect_string` and `prepare_detect` answer memory of the
// caller's `ZodAttach`.
// Threads: `make`, `read`, `init` and `clean` run alone; afterwards any
// number of threads may `lookup` at once (as the transformations allow).
#ifndef DIME_REGEX_DETECTOR_H
#define DIME_REGEX_DETECTOR_H

#include "kernel/dast/dast_method.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_types.h"

class TeraScanGraph;
class TeraTransform;
class ZodFile;
class ZodReporter;
struct real_pcre;

class DimeRegexDetector : public DastDetectorInterface {
public:
  // One expression.
  class RegexpStruct {
  public:
    // One match: bytes [cFrom, cTo) of the query.
    struct RegexpResult {
      int cFrom;
      int cTo;
      Large hitInfo;
    };

    char* regexString;         // a copy, owned by the detector's memAt
    char* trafoString;         // null or empty: no transformation
    TeraTransform* trafoObj;   // made from trafoString; owned
    int detectPenalty;         // quality of a match is 255 minus this
    real_pcre* regEx;          // compiled expression or null; owned
    Large hitInfo;             // candidate id: position in the list

    RegexpStruct(char* regex, char* trafo, int penalty, Large hit_info);
    ~RegexpStruct();
    RegexpStruct(const RegexpStruct&) = delete;
    RegexpStruct& operator=(const RegexpStruct&) = delete;

    // Compiles the expression and makes the transformation; 0, or -1
    // (reported).
    int make(ZodReporter* rep);
    // Queues the matches of this expression in `query` (qlen bytes) and
    // marks their boundaries in node_hit (qlen + 1 entries).
    void lookup(const char* query, int qlen, unsigned char* node_hit,
                DynQueue<RegexpResult>* result_cache) const;
  };

  ZodAttach memAt;               // the entry array and the copied texts
  RegexpStruct** regexpStructs;  // numRegex entries, owned
  int numRegex;
  int compileOptions;            // saved and read; always 0
  int detectorOptions;           // saved and read; always 0

  // Backtracking steps one PCRE search may take.
  static constexpr unsigned long MATCH_LIMIT = 1000000;
  // Nesting of PCRE's recursive matcher (about 500 bytes of stack a level).
  static constexpr unsigned long RECURSION_LIMIT = 2000;
  // Matching steps all searches of one pattern in one text may take.
  static constexpr unsigned long WORK_LIMIT = 50000000;

  // An empty detector, as the registry makes it before `read`.
  DimeRegexDetector();
  // Entry i: a copy of regexp_strings[i], of transformations[i] (none when
  // `transformations` is null), penalty penalties[i], id i. Nothing is
  // compiled yet.
  DimeRegexDetector(int num_regexp, const char* const* regexp_strings, const int* penalties,
                    const char* const* transformations);
  ~DimeRegexDetector() override;
  DimeRegexDetector(const DimeRegexDetector&) = delete;
  DimeRegexDetector& operator=(const DimeRegexDetector&) = delete;

  // The constructor's work on an empty detector; 0, or -1 (reported) for a
  // negative count, missing arrays or a null expression.
  int init(int num_regex, const char* const* regexp_strings, const int* penalties,
           const char* const* transformations);

  // ---- DastDetectorInterface
  // The matches of the query as a graph (nodes at every match boundary); a
  // graph without edges when nothing matched; null for a null query.
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // Compiles every entry; the reader and the other arguments are not used.
  // 0, or -1 after the first failure (reported).
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  // Deletes every entry; 0.
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "REGEXP"; }
  int reconfigure(DastDetectorInterface* /*other*/) override { return 0; }
  const TeraMap* get_map() const override { return nullptr; }
  // 0, or -1 (reported) for a damaged section, an unreadable transformation
  // or an expression that does not compile; the detector is then empty.
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return true; }

  int get_num_regex() const { return numRegex; }

  // ---- static helpers
  // All matches of `regexp` in `input_string` joined by '|', owned by `at`;
  // null when the expression does not compile or nothing matches.
  static char* detect_string(const char* regexp, const char* input_string, ZodAttach* at);
  // The expression compiled with `compile_options`; null (warned) when it
  // does not compile or has more than one capturing group. Free it with
  // `pcre_free`.
  static real_pcre* compile_regex(const char* regex, int compile_options, ZodReporter* rep);
  // Splits `query` at blanks into `*nwords` words in place, gives `graph`
  // *nwords + 1 nodes (with option bit 1, one edge per word holding it) and
  // answers the word index of every byte position (qlen + 1 ints in `at`; a
  // blank maps to the next word, the end to *nwords). Null for missing
  // arguments or a graph that has nodes already.
  static int* prepare_detect(TeraScanGraph* graph, int* nwords, char* query, int qlen,
                             ZodAttach* at);

private:
  int add_entries(int num, const char* const* regexp_strings, const int* penalties,
                  const char* const* transformations);
  VInt read_section(ZodFile* file);
  VInt read_entries(ZodFile* file, int num);
};

// Pulls the detector's registration into a program; answers 1.
int DimeRegexDetector_init();

#endif
