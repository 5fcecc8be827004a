// Inside of DamoJmesPath: the syntax tree that the parser builds and the
// evaluator walks, and the table of functions both consult.
#ifndef DAMO_JMESPATH_IMPL_H
#define DAMO_JMESPATH_IMPL_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/damo/damo_jmespath.h"

struct DamoJmesPath::Node {
  enum Type {
    FIELD,              // member `name` of an object
    SUBEXPR,            // kids applied in turn; null ends the chain
    INDEX,              // element num[0] of an array (negative: from the end)
    SLICE,              // num[0..2] where has[i], as Python slices
    INDEX_EXPR,         // kids[1] applied to the result of kids[0]
    PROJECTION,         // kids[1] on every element of the array kids[0] gives
    VALUE_PROJECTION,   // kids[1] on every member value of the object kids[0] gives
    FILTER_PROJECTION,  // kids[1] on the elements of kids[0] for which kids[2] holds
    FLATTEN,            // the array kids[0] gives, nested arrays merged one level
    IDENTITY,           // the value itself (the right side of a bare projection)
    CURRENT,            // @
    LITERAL,            // `value`
    MULTI_LIST,         // [kids...]
    MULTI_HASH,         // {keys[i]: kids[i]...}
    OR,
    AND,
    NOT,
    COMPARE,            // kids[0] cmp kids[1]
    PIPE,               // kids[1] on the result of kids[0]
    FUNCTION,           // function `fn` with kids as arguments
    EXPREF,             // &kids[0], a function argument only
  };
  enum Cmp { EQ, NE, LT, LE, GT, GE };

  explicit Node(Type t) : type(t) {}

  Type type;
  int depth = 1;  // levels of the tree below and including this node
  std::string name;
  DamoJsonValue value;
  int64_t num[3] = {0, 0, 0};
  bool has[3] = {false, false, false};
  Cmp cmp = EQ;
  int fn = -1;
  std::vector<std::unique_ptr<Node>> kids;
  std::vector<std::string> keys;
};

namespace damo_jmes {

// An evaluation error; never leaves DamoJmesPath::search.
struct EvalError {
  std::string what;
};

// Index of function `name` in the table, or -1.
int find_function(std::string_view name);
// Whether function `fn` takes `count` arguments.
bool takes_arguments(int fn, size_t count);
// "name(types...)" of function `fn`, for messages.
std::string function_signature(int fn);

// The value of `node` on `cur`; throws EvalError.
DamoJsonValue evaluate(const DamoJmesPath::Node& node, const DamoJsonValue& cur);
// The value of the tree `root` on `doc`, within the costs that `doc` allows;
// throws EvalError.
DamoJsonValue search(const DamoJmesPath::Node& root, const DamoJsonValue& doc);

}  // namespace damo_jmes

#endif
