// Evaluation of JMESPath syntax trees and the standard functions.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "kernel/damo/damo_jmespath_impl.h"

using Node = DamoJmesPath::Node;
using Value = DamoJsonValue;

namespace damo_jmes {

namespace {

// ------------------------------------------------------------ value helpers

bool truthy(const Value& v) {
  switch (v.kind()) {
    case Value::NUL:
      return false;
    case Value::BOOLEAN:
      return v.as_bool();
    case Value::STRING:
      return !v.as_string().empty();
    case Value::ARRAY:
    case Value::OBJECT:
      return v.size() > 0;
    case Value::NUMBER:
      return true;
  }
  return false;
}

const char* type_name(const Value& v) {
  switch (v.kind()) {
    case Value::NUL: return "null";
    case Value::BOOLEAN: return "boolean";
    case Value::NUMBER: return "number";
    case Value::STRING: return "string";
    case Value::ARRAY: return "array";
    case Value::OBJECT: return "object";
  }
  return "null";
}

// Requires: both numbers.
int compare_numbers(const Value& a, const Value& b) {
  if (a.num_form() == Value::INTEGER && b.num_form() == Value::INTEGER)
    return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
  double x = a.as_double(), y = b.as_double();
  return x < y ? -1 : x > y ? 1 : 0;
}

// Numbers with numbers, strings with strings (by code point, which UTF-8
// byte order keeps). Requires: same kind, number or string.
int compare_ordered(const Value& a, const Value& b) {
  if (a.is_number()) return compare_numbers(a, b);
  int c = a.as_string().compare(b.as_string());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// An integral double as an integer when it fits, else as a real.
Value whole_number(double d) {
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return Value::integer((int64_t)d);
  return Value::real(d);
}

size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

[[noreturn]] void fail(std::string what) { throw EvalError{std::move(what)}; }

// What one search may spend. A short expression can double a value at every
// pipe ([@, @] | [@, @] | ...), and the copies share their parts, so the
// bounds are on the steps taken and on the weight of every result.
struct Budget {
  uint64_t stepsLeft = 0;
  uint64_t maxWeight = 0;
};
thread_local Budget budget;

void step(uint64_t n = 1) {
  if (budget.stepsLeft < n) fail("evaluation too costly");
  budget.stepsLeft -= n;
}

void check_weight(uint64_t w) {
  if (w > budget.maxWeight) fail("result too large");
}

// ------------------------------------------------------------ functions

// Argument types, as bits.
enum : unsigned {
  T_NULL = 1,
  T_BOOL = 2,
  T_NUMBER = 4,
  T_STRING = 8,
  T_ARRAY = 16,
  T_OBJECT = 32,
  T_EXPREF = 64,
  T_ARRAY_NUMBER = 128,
  T_ARRAY_STRING = 256,
  T_ANY = T_NULL | T_BOOL | T_NUMBER | T_STRING | T_ARRAY | T_OBJECT,
};

struct Arg {
  Value value;
  const Node* expref = nullptr;  // the expression of &expr
};
using Args = std::vector<Arg>;
using Impl = Value (*)(const Args&);

struct Function {
  const char* name;
  int numArgs;    // fixed count, or the least count when variadic
  bool variadic;  // more arguments of the last type
  unsigned types[2];
  Impl impl;
};

Value eval_expref(const Arg& a, const Value& v) { return evaluate(*a.expref, v); }

Value fn_abs(const Args& a) {
  const Value& v = a[0].value;
  if (v.num_form() == Value::INTEGER && v.as_int() != INT64_MIN) return Value::integer(v.as_int() < 0 ? -v.as_int() : v.as_int());
  if (v.num_form() == Value::DIGITS)
    return v.as_string()[0] == '-' ? Value::digits(v.as_string().substr(1)) : v;
  return Value::real(std::fabs(v.as_double()));
}

Value fn_avg(const Args& a) {
  const Value::Array& arr = a[0].value.as_array();
  if (arr.empty()) return Value();
  double sum = 0;
  for (const Value& v : arr) sum += v.as_double();
  return Value::real(sum / (double)arr.size());
}

Value fn_ceil(const Args& a) {
  const Value& v = a[0].value;
  return v.num_form() == Value::REAL ? whole_number(std::ceil(v.as_double())) : v;
}

Value fn_floor(const Args& a) {
  const Value& v = a[0].value;
  return v.num_form() == Value::REAL ? whole_number(std::floor(v.as_double())) : v;
}

Value fn_contains(const Args& a) {
  const Value& subject = a[0].value;
  const Value& search = a[1].value;
  if (subject.is_string())
    return Value::boolean(search.is_string() && subject.as_string().find(search.as_string()) != std::string::npos);
  for (const Value& v : subject.as_array())
    if (v == search) return Value::boolean(true);
  return Value::boolean(false);
}

Value fn_ends_with(const Args& a) {
  const std::string& s = a[0].value.as_string();
  const std::string& t = a[1].value.as_string();
  return Value::boolean(s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0);
}

Value fn_starts_with(const Args& a) {
  const std::string& s = a[0].value.as_string();
  const std::string& t = a[1].value.as_string();
  return Value::boolean(s.compare(0, t.size(), t) == 0);
}

Value fn_join(const Args& a) {
  const std::string& glue = a[0].value.as_string();
  std::string out;
  bool first = true;
  for (const Value& v : a[1].value.as_array()) {
    if (!first) out += glue;
    first = false;
    out += v.as_string();
  }
  return Value::string(std::move(out));
}

Value fn_keys(const Args& a) {
  Value::Array out;
  for (const DamoJsonMember& m : a[0].value.as_object()) out.push_back(Value::string(m.key));
  return Value::array(std::move(out));
}

Value fn_values(const Args& a) {
  Value::Array out;
  for (const DamoJsonMember& m : a[0].value.as_object()) out.push_back(m.value);
  return Value::array(std::move(out));
}

Value fn_length(const Args& a) {
  const Value& v = a[0].value;
  return Value::integer((int64_t)(v.is_string() ? code_points(v.as_string()) : v.size()));
}

Value fn_map(const Args& a) {
  Value::Array out;
  for (const Value& v : a[1].value.as_array()) out.push_back(eval_expref(a[0], v));
  return Value::array(std::move(out));
}

// The first greatest (sign 1) or least (sign -1) element.
Value extreme(const Value::Array& arr, int sign) {
  if (arr.empty()) return Value();
  size_t best = 0;
  for (size_t i = 1; i < arr.size(); ++i)
    if (compare_ordered(arr[i], arr[best]) * sign > 0) best = i;
  return arr[best];
}

Value fn_max(const Args& a) { return extreme(a[0].value.as_array(), 1); }
Value fn_min(const Args& a) { return extreme(a[0].value.as_array(), -1); }

// The keys of expref a[1] on the elements of array a[0]: all numbers or all strings.
std::vector<Value> sort_keys(const Args& a, const char* name) {
  std::vector<Value> keys;
  for (const Value& v : a[0].value.as_array()) {
    Value k = eval_expref(a[1], v);
    if (!(k.is_number() || k.is_string()) || (!keys.empty() && k.kind() != keys[0].kind()))
      fail(std::string("invalid type for ") + name + ": the expression gave " + type_name(k) +
           (keys.empty() ? "" : std::string(" after ") + type_name(keys[0])));
    keys.push_back(std::move(k));
  }
  return keys;
}

Value extreme_by(const Args& a, int sign, const char* name) {
  const Value::Array& arr = a[0].value.as_array();
  std::vector<Value> keys = sort_keys(a, name);
  if (arr.empty()) return Value();
  size_t best = 0;
  for (size_t i = 1; i < arr.size(); ++i)
    if (compare_ordered(keys[i], keys[best]) * sign > 0) best = i;
  return arr[best];
}

Value fn_max_by(const Args& a) { return extreme_by(a, 1, "max_by"); }
Value fn_min_by(const Args& a) { return extreme_by(a, -1, "min_by"); }

Value fn_merge(const Args& a) {
  Value::Object all;
  for (const Arg& arg : a)
    for (const DamoJsonMember& m : arg.value.as_object()) all.push_back(m);
  return Value::object(std::move(all));
}

Value fn_not_null(const Args& a) {
  for (const Arg& arg : a)
    if (!arg.value.is_null()) return arg.value;
  return Value();
}

Value fn_reverse(const Args& a) {
  const Value& v = a[0].value;
  if (v.is_array()) {
    Value::Array out(v.as_array().rbegin(), v.as_array().rend());
    return Value::array(std::move(out));
  }
  // Whole UTF-8 sequences keep their byte order.
  const std::string& s = v.as_string();
  std::string out;
  out.reserve(s.size());
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && ((unsigned char)s[start] & 0xC0) == 0x80) --start;
    out.append(s, start, end - start);
    end = start;
  }
  return Value::string(std::move(out));
}

Value fn_sort(const Args& a) {
  Value::Array out = a[0].value.as_array();
  std::stable_sort(out.begin(), out.end(), [](const Value& x, const Value& y) { return compare_ordered(x, y) < 0; });
  return Value::array(std::move(out));
}

Value fn_sort_by(const Args& a) {
  const Value::Array& arr = a[0].value.as_array();
  std::vector<Value> keys = sort_keys(a, "sort_by");
  std::vector<size_t> order(arr.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&keys](size_t x, size_t y) { return compare_ordered(keys[x], keys[y]) < 0; });
  Value::Array out;
  out.reserve(arr.size());
  for (size_t i : order) out.push_back(arr[i]);
  return Value::array(std::move(out));
}

Value fn_sum(const Args& a) {
  int64_t isum = 0;
  bool exact = true;
  double dsum = 0;
  for (const Value& v : a[0].value.as_array()) {
    dsum += v.as_double();
    if (exact && (v.num_form() != Value::INTEGER || __builtin_add_overflow(isum, v.as_int(), &isum))) exact = false;
  }
  return exact ? Value::integer(isum) : Value::real(dsum);
}

Value fn_to_array(const Args& a) {
  if (a[0].value.is_array()) return a[0].value;
  return Value::array(Value::Array{a[0].value});
}

// A string that is a JSON number as that number, else null.
Value number_from_text(const std::string& s) {
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n || !isdigit((unsigned char)s[i]) || (s[i] == '0' && i + 1 < n && isdigit((unsigned char)s[i + 1])))
    return Value();
  while (i < n && isdigit((unsigned char)s[i])) ++i;
  bool real = false;
  if (i < n && s[i] == '.') {
    real = true;
    if (++i >= n || !isdigit((unsigned char)s[i])) return Value();
    while (i < n && isdigit((unsigned char)s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    real = true;
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !isdigit((unsigned char)s[i])) return Value();
    while (i < n && isdigit((unsigned char)s[i])) ++i;
  }
  if (i != n) return Value();
  if (real) {
    double d = strtod(s.c_str(), nullptr);
    return std::isfinite(d) ? Value::real(d) : Value();
  }
  int64_t v = 0;
  std::from_chars_result r = std::from_chars(s.data(), s.data() + n, v);
  if (r.ec == std::errc() && r.ptr == s.data() + n) return Value::integer(v);
  return Value::digits(s);
}

Value fn_to_number(const Args& a) {
  const Value& v = a[0].value;
  if (v.is_number()) return v;
  if (v.is_string()) return number_from_text(v.as_string());
  return Value();
}

Value fn_to_string(const Args& a) {
  const Value& v = a[0].value;
  return v.is_string() ? v : Value::string(v.to_json());
}

Value fn_type(const Args& a) { return Value::string(type_name(a[0].value)); }

const Function FUNCTIONS[] = {
    {"abs", 1, false, {T_NUMBER, 0}, fn_abs},
    {"avg", 1, false, {T_ARRAY_NUMBER, 0}, fn_avg},
    {"ceil", 1, false, {T_NUMBER, 0}, fn_ceil},
    {"contains", 2, false, {T_ARRAY | T_STRING, T_ANY}, fn_contains},
    {"ends_with", 2, false, {T_STRING, T_STRING}, fn_ends_with},
    {"floor", 1, false, {T_NUMBER, 0}, fn_floor},
    {"join", 2, false, {T_STRING, T_ARRAY_STRING}, fn_join},
    {"keys", 1, false, {T_OBJECT, 0}, fn_keys},
    {"length", 1, false, {T_STRING | T_ARRAY | T_OBJECT, 0}, fn_length},
    {"map", 2, false, {T_EXPREF, T_ARRAY}, fn_map},
    {"max", 1, false, {T_ARRAY_NUMBER | T_ARRAY_STRING, 0}, fn_max},
    {"max_by", 2, false, {T_ARRAY, T_EXPREF}, fn_max_by},
    {"merge", 1, true, {T_OBJECT, 0}, fn_merge},
    {"min", 1, false, {T_ARRAY_NUMBER | T_ARRAY_STRING, 0}, fn_min},
    {"min_by", 2, false, {T_ARRAY, T_EXPREF}, fn_min_by},
    {"not_null", 1, true, {T_ANY, 0}, fn_not_null},
    {"reverse", 1, false, {T_STRING | T_ARRAY, 0}, fn_reverse},
    {"sort", 1, false, {T_ARRAY_NUMBER | T_ARRAY_STRING, 0}, fn_sort},
    {"sort_by", 2, false, {T_ARRAY, T_EXPREF}, fn_sort_by},
    {"starts_with", 2, false, {T_STRING, T_STRING}, fn_starts_with},
    {"sum", 1, false, {T_ARRAY_NUMBER, 0}, fn_sum},
    {"to_array", 1, false, {T_ANY, 0}, fn_to_array},
    {"to_number", 1, false, {T_ANY, 0}, fn_to_number},
    {"to_string", 1, false, {T_ANY, 0}, fn_to_string},
    {"type", 1, false, {T_ANY, 0}, fn_type},
    {"values", 1, false, {T_OBJECT, 0}, fn_values},
};
constexpr int NUM_FUNCTIONS = (int)(sizeof FUNCTIONS / sizeof FUNCTIONS[0]);

std::string type_list(unsigned types) {
  static const char* const NAMES[] = {"null", "boolean", "number", "string", "array",
                                      "object", "expref", "array[number]", "array[string]"};
  if ((types & T_ANY) == T_ANY) return "any";
  std::string out;
  for (int b = 0; b < 9; ++b)
    if (types & (1u << b)) out += std::string(out.empty() ? "" : "|") + NAMES[b];
  return out;
}

bool all_of_kind(const Value& v, Value::Kind k) {
  for (const Value& e : v.as_array())
    if (e.kind() != k) return false;
  return true;
}

bool fits(const Arg& a, unsigned types) {
  if (a.expref) return types & T_EXPREF;
  switch (a.value.kind()) {
    case Value::NUL: return types & T_NULL;
    case Value::BOOLEAN: return types & T_BOOL;
    case Value::NUMBER: return types & T_NUMBER;
    case Value::STRING: return types & T_STRING;
    case Value::OBJECT: return types & T_OBJECT;
    case Value::ARRAY:
      return (types & T_ARRAY) || ((types & T_ARRAY_NUMBER) && all_of_kind(a.value, Value::NUMBER)) ||
             ((types & T_ARRAY_STRING) && all_of_kind(a.value, Value::STRING));
  }
  return false;
}

Value call(const Node& node, const Value& cur) {
  const Function& f = FUNCTIONS[node.fn];
  Args args(node.kids.size());
  for (size_t i = 0; i < node.kids.size(); ++i) {
    const Node& k = *node.kids[i];
    if (k.type == Node::EXPREF)
      args[i].expref = k.kids[0].get();
    else
      args[i].value = evaluate(k, cur);
    unsigned types = f.types[i < (size_t)f.numArgs ? i : (size_t)f.numArgs - 1];
    if (!fits(args[i], types))
      fail(std::string("invalid type for argument ") + std::to_string(i + 1) + " of " + f.name + "(): expected " +
           type_list(types) + ", got " + (args[i].expref ? "expref" : type_name(args[i].value)));
  }
  return f.impl(args);
}

// ------------------------------------------------------------ nodes

Value slice(const Node& node, const Value& v) {
  if (!v.is_array()) return Value();
  const Value::Array& arr = v.as_array();
  int64_t len = (int64_t)arr.size();
  int64_t step = node.has[2] ? node.num[2] : 1;
  int64_t lower = step > 0 ? 0 : -1, upper = step > 0 ? len : len - 1;
  auto bound = [&](int i, int64_t dflt) {
    if (!node.has[i]) return dflt;
    int64_t x = node.num[i];
    if (x < 0) x = x < -len ? lower : std::max(x + len, lower);
    return std::min(std::max(x, lower), upper);
  };
  int64_t start = bound(0, step > 0 ? lower : upper);
  int64_t stop = bound(1, step > 0 ? upper : lower);
  // Distances stay within the array, so a step near the range of its type
  // cannot overflow the index.
  uint64_t stride = step > 0 ? (uint64_t)step : (uint64_t)0 - (uint64_t)step;
  Value::Array out;
  for (int64_t i = start; step > 0 ? i < stop : i > stop;) {
    out.push_back(arr[(size_t)i]);
    uint64_t left = step > 0 ? (uint64_t)(stop - i) : (uint64_t)(i - stop);
    if (left <= stride) break;
    i = step > 0 ? i + (int64_t)stride : i - (int64_t)stride;
  }
  return Value::array(std::move(out));
}

Value project(const Value::Array& items, const Node& right) {
  Value::Array out;
  uint64_t weight = 1;
  for (const Value& e : items) {
    step();
    Value r = evaluate(right, e);
    if (r.is_null()) continue;
    check_weight(weight += r.weight());
    out.push_back(std::move(r));
  }
  return Value::array(std::move(out));
}

Value compare(const Node& node, const Value& cur) {
  Value a = evaluate(*node.kids[0], cur);
  Value b = evaluate(*node.kids[1], cur);
  if (node.cmp == Node::EQ) return Value::boolean(a == b);
  if (node.cmp == Node::NE) return Value::boolean(a != b);
  if (a.kind() != b.kind() || !(a.is_number() || a.is_string())) return Value();
  int c = compare_ordered(a, b);
  switch (node.cmp) {
    case Node::LT: return Value::boolean(c < 0);
    case Node::LE: return Value::boolean(c <= 0);
    case Node::GT: return Value::boolean(c > 0);
    default: return Value::boolean(c >= 0);
  }
}

}  // namespace

int find_function(std::string_view name) {
  for (int i = 0; i < NUM_FUNCTIONS; ++i)
    if (name == FUNCTIONS[i].name) return i;
  return -1;
}

bool takes_arguments(int fn, size_t count) {
  const Function& f = FUNCTIONS[fn];
  return f.variadic ? count >= (size_t)f.numArgs : count == (size_t)f.numArgs;
}

std::string function_signature(int fn) {
  const Function& f = FUNCTIONS[fn];
  std::string out = std::string(f.name) + "(";
  for (int i = 0; i < f.numArgs; ++i) out += (i ? ", " : "") + type_list(f.types[i]);
  return out + (f.variadic ? ", ...)" : ")");
}

namespace {

Value evaluate_node(const Node& node, const Value& cur) {
  switch (node.type) {
    case Node::FIELD: {
      const Value* v = cur.find(node.name);
      return v ? *v : Value();
    }
    case Node::SUBEXPR: {
      Value v = cur;
      for (const std::unique_ptr<Node>& k : node.kids) {
        v = evaluate(*k, v);
        if (v.is_null()) break;
      }
      return v;
    }
    case Node::INDEX: {
      if (!cur.is_array()) return Value();
      int64_t len = (int64_t)cur.size();
      int64_t i = node.num[0] < 0 ? node.num[0] + len : node.num[0];
      return i >= 0 && i < len ? cur.as_array()[(size_t)i] : Value();
    }
    case Node::SLICE:
      return slice(node, cur);
    case Node::INDEX_EXPR:
    case Node::PIPE:
      return evaluate(*node.kids[1], evaluate(*node.kids[0], cur));
    case Node::PROJECTION: {
      Value base = evaluate(*node.kids[0], cur);
      return base.is_array() ? project(base.as_array(), *node.kids[1]) : Value();
    }
    case Node::VALUE_PROJECTION: {
      Value base = evaluate(*node.kids[0], cur);
      if (!base.is_object()) return Value();
      Value::Array items;
      for (const DamoJsonMember& m : base.as_object()) items.push_back(m.value);
      return project(items, *node.kids[1]);
    }
    case Node::FILTER_PROJECTION: {
      Value base = evaluate(*node.kids[0], cur);
      if (!base.is_array()) return Value();
      Value::Array out;
      uint64_t weight = 1;
      for (const Value& e : base.as_array()) {
        step();
        if (!truthy(evaluate(*node.kids[2], e))) continue;
        Value r = evaluate(*node.kids[1], e);
        if (r.is_null()) continue;
        check_weight(weight += r.weight());
        out.push_back(std::move(r));
      }
      return Value::array(std::move(out));
    }
    case Node::FLATTEN: {
      Value base = evaluate(*node.kids[0], cur);
      if (!base.is_array()) return Value();
      Value::Array out;
      for (const Value& e : base.as_array()) {
        if (e.is_array()) {
          step(e.size() + 1);
          out.insert(out.end(), e.as_array().begin(), e.as_array().end());
        } else {
          step();
          out.push_back(e);
        }
      }
      return Value::array(std::move(out));
    }
    case Node::IDENTITY:
    case Node::CURRENT:
      return cur;
    case Node::LITERAL:
      return node.value;
    case Node::MULTI_LIST: {
      if (cur.is_null()) return Value();
      Value::Array out;
      for (const std::unique_ptr<Node>& k : node.kids) out.push_back(evaluate(*k, cur));
      return Value::array(std::move(out));
    }
    case Node::MULTI_HASH: {
      if (cur.is_null()) return Value();
      Value::Object out;
      for (size_t i = 0; i < node.kids.size(); ++i) out.push_back({node.keys[i], evaluate(*node.kids[i], cur)});
      return Value::object(std::move(out));
    }
    case Node::OR: {
      Value a = evaluate(*node.kids[0], cur);
      return truthy(a) ? a : evaluate(*node.kids[1], cur);
    }
    case Node::AND: {
      Value a = evaluate(*node.kids[0], cur);
      return truthy(a) ? evaluate(*node.kids[1], cur) : a;
    }
    case Node::NOT:
      return Value::boolean(!truthy(evaluate(*node.kids[0], cur)));
    case Node::COMPARE:
      return compare(node, cur);
    case Node::FUNCTION:
      return call(node, cur);
    case Node::EXPREF:
      fail("an expression reference (&) is only allowed as a function argument");
  }
  return Value();
}

}  // namespace

Value evaluate(const Node& node, const Value& cur) {
  step();
  Value v = evaluate_node(node, cur);
  check_weight(v.weight());
  return v;
}

Value search(const Node& root, const Value& doc) {
  // Generous for any expression over the document, small against doubling.
  budget.maxWeight = 16 * (uint64_t)doc.weight() + 1000000;
  budget.stepsLeft = 64 * (uint64_t)doc.weight() + 10000000;
  return evaluate(root, doc);
}

}  // namespace damo_jmes
