// JMESPath expressions over DamoJsonValue documents: identifiers and
// sub-expressions, indexes and slices, wildcard, flatten and filter
// projections, comparisons with && || !, multi-select lists and hashes,
// pipes, JSON literals in backquotes, raw strings, the current node @ and
// the standard functions (abs avg ceil contains ends_with floor join keys
// length map max max_by merge min min_by not_null reverse sort sort_by
// starts_with sum to_array to_number to_string type values).
//
// An expression is compiled once (`compile`) and evaluated any number of
// times (`search`). Expressions come from users, so the compiler refuses
// what the evaluator could not walk safely: a syntax tree or a parse nested
// deeper than MAX_NESTING levels.
//
// Objects are sorted by key, so wildcards, `values` and `keys` walk members
// in key order.
//
// Threads: a compiled expression is immutable; any number of threads may
// search with it at once.
#ifndef DAMO_JMESPATH_H
#define DAMO_JMESPATH_H

#include <memory>
#include <string>
#include <string_view>

#include "kernel/damo/damo_json.h"

class DamoJmesPath {
public:
  // Deepest nesting of an expression's syntax tree and of its parse.
  static constexpr int MAX_NESTING = 256;

  // The compiled `expr`; null with the reason in *error (when given) for an
  // expression that is not valid (syntax, an unknown function, a wrong
  // number of arguments, a slice step of 0, too deep a nesting).
  static std::unique_ptr<DamoJmesPath> compile(std::string_view expr, std::string* error);
  ~DamoJmesPath();
  DamoJmesPath(const DamoJmesPath&) = delete;
  DamoJmesPath& operator=(const DamoJmesPath&) = delete;

  // Evaluates on `doc`: 0 with the result in *out (null when nothing is
  // selected), or -1 with the reason in *error (when given) for an
  // evaluation error (a function argument of the wrong type, an expression
  // reference outside a function) and for an evaluation that would cost
  // far more than the document's size warrants (a result weighing more than
  // 16 times the document, more steps than 64 times its values; each plus
  // a fixed allowance), as an expression that doubles its value at every
  // pipe would.
  int search(const DamoJsonValue& doc, DamoJsonValue* out, std::string* error) const;

  const std::string& text() const { return source; }

  struct Node;

private:
  DamoJmesPath(std::string text, std::unique_ptr<Node> tree);

  std::string source;
  std::unique_ptr<Node> root;
};

#endif
