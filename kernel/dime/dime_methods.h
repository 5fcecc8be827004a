// The evaluation-only field methods REGEXP (magic "REXM") and CATEGORY
// (magic "CATM"). They build no index and recall nothing: `eval` makes a
// query that scores a stored string 255 when it matches and 0 otherwise.
//
// REGEXP: the query is a PCRE regular expression, anchored by the call mode
// (EXACT: the whole string; COMPLETE: a beginning; DETECT: an end; other
// modes: anywhere). The expression is wrapped as a group, "^(?:p)$", so an
// alternative in it stays inside the anchors. Every match runs under PCRE
// match and recursion limits; a string that reaches them scores 0.
//
// CATEGORY: the query is a list of category patterns in the `StringTrie`
// notation ('<' climbs a level, '?' matches any byte); by the call mode a
// string must equal a pattern (EXACT), begin with one (COMPLETE), be a
// beginning of one (DETECT) or either (APPROX). DETECT0 and DETECT1 take the
// query as a case-insensitive regular expression instead (DETECT1 in UTF-8).
//
// Ownership: the caller owns the queries `eval` answers (one reference);
// a query owns its pattern copy, compiled expression or trie and refers to
// nothing of its method, so it may outlive it. Texts of `display` belong to
// the `ZodAttach` given.
//
// Threads: configuration and `read` on one thread while nothing evaluates.
// A query only reads its compiled expression or trie: any number of threads
// may compare with one query at once.
#ifndef DIME_METHODS_H
#define DIME_METHODS_H

#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_alloc.h"

class StringTrie;
class ZodOptionsParser;
struct real_pcre;

// The recall options of REGEXP: whether case is ignored. Saved as "RXROP".
class DimeRegexpRecallOptions {
public:
  bool ignoreCase = false;

  // 0, or -1 (reported, unchanged) for a string the parser refuses.
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  int configure(const DimeRegexpRecallOptions* other);
  int save(ZodFile* file) const;
  // -1 (reported, unchanged) for another magic or a short block.
  int read(ZodFile* file);
  bool get_ignore_case() const { return ignoreCase; }

  static ZodOptionsParser* get_parser();
};

// Shared by both methods: no index, no recall, no items.
class DimeEvalOnlyMethod : public DastBaseMethod {
public:
  // Null: nothing is recalled.
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // -2: nothing is built.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override { return 0; }
  const TeraMap* get_map() const override { return nullptr; }
  bool is_parallelizable() const override { return true; }
  using DastBaseMethod::reconfigure;
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  int get_num_items() override { return -1; }
  int can_sort() const override { return 0; }
  char* get_item(Large method_id, ZodAttach* at) override;
};

class DimeRegexpMethod : public DimeEvalOnlyMethod {
public:
  int pcreFlags = 0;      // PCRE compile options; only PCRE_UTF8 is ever set
  int regexFeatures = 0;  // saved and copied; no bit is defined
  DimeRegexpRecallOptions recallOpts;

  int magic() const override;
  const char* get_name() const override { return "REGEXP"; }
  // -1 (reported, unchanged) for flags or features this method never sets,
  // or a damaged block.
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  // -1 (reported) for a method of another kind.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // Ignores the text; adds PCRE_UTF8. 0.
  int configure_build_options(const char* config_string, TeraMap* map) override;
  // A RegexpQuery anchored by `mode`; never null.
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;

  // The pattern of a query anchored by `mode`, in `at`: one leading '^' and
  // one trailing unescaped '$' dropped, the rest wrapped as a group.
  static char* anchored_pattern(const char* query, DastOptions::Call mode, ZodAttach* at);
};

class DimeCategoryMethod : public DimeEvalOnlyMethod {
public:
  int categoryFeatures = 0;  // saved; no bit is defined

  int magic() const override;
  const char* get_name() const override { return "CATEGORY"; }
  // -1 (reported) for features this method never sets or a short block.
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  // Accept anything and change nothing: 0.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  int configure_build_options(const char* config_string, TeraMap* map) override;
  // DETECT0/DETECT1: a caseless RegexpQuery matching anywhere; otherwise a
  // CategoryQuery. Never null.
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
};

// A compiled regular expression as a query.
class RegexpQuery : public TeraQuery {
public:
  // Ints of the match vector (whole match and captured groups, with PCRE's
  // work space).
  static constexpr int VECTOR_SIZE = 32;

  ZodAttach memAt;        // the pattern text
  char* origExp;          // the pattern as compiled
  real_pcre* compExp;     // null when the pattern did not compile
  int optionFlags;        // PCRE compile options

  // Copies and compiles `pattern`; a pattern that does not compile scores
  // every string 0.
  RegexpQuery(const char* pattern, int options);
  ~RegexpQuery() override;

  // pcre_exec over the whole string under the match and recursion limits:
  // its answer (negative: no match, an error or a limit reached).
  int exec(const char* ref, int* ovector, int size) const;

  using TeraQuery::compare;
  // 255 on a match, else 0 (also at a limit).
  int compare(const char* ref) override;
  // The whole match and the captured groups joined by '&' in `at`; null
  // without match; "" when they did not fit the vector; the string itself
  // without expression. Throws ZodException for an execution error.
  const char* display(const char* ref, ZodAttach* at) override;
};

// Category patterns in a trie, tested by the call mode.
class CategoryQuery : public TeraQuery {
public:
  StringTrie* prefixTrie;
  DastOptions::Call queryMode;

  CategoryQuery(const char* patterns, DastOptions::Call mode);
  ~CategoryQuery() override;

  using TeraQuery::compare;
  int compare(const char* ref) override;
  // The matched beginning of the string in `at`; "" without match; the
  // string itself in a mode without test.
  const char* display(const char* ref, ZodAttach* at) override;

private:
  // The length the mode's test matched; 0 for none, -1 for a mode without test.
  int test(const char* ref) const;
};

// Keep the methods and their registrations in a static link; 1.
int DimeRegexpMethod_init();
int DimeCategoryMethod_init();

#endif
