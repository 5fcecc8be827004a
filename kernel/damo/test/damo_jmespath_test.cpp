// JMESPath: a table of expressions over small documents (selection,
// projections, filters, multi-selects, pipes, literals, every function,
// compile and evaluation errors), the nesting bounds, and a comparison with
// Debian's python3-jmespath over generated documents and expressions (the
// comparison is skipped where that module is missing).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/damo/damo_jmespath.h"
#include "kernel/damo/damo_json.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

const char* const COMPILE_ERROR = "!compile";
const char* const EVAL_ERROR = "!error";

DamoJsonValue parse(const std::string& text) {
  DamoJsonValue v;
  std::string err;
  EXPECT_EQ(damo_json_parse(text.data(), text.size(), &v, &err), 0) << text << ": " << err;
  return v;
}

// The result of `expr` on `doc` as JSON text, or one of the error marks.
std::string run(const std::string& doc, const std::string& expr) {
  std::string err;
  std::unique_ptr<DamoJmesPath> p = DamoJmesPath::compile(expr, &err);
  if (!p) {
    EXPECT_FALSE(err.empty());
    return COMPILE_ERROR;
  }
  EXPECT_EQ(p->text(), expr);
  DamoJsonValue out;
  if (p->search(parse(doc), &out, &err) < 0) {
    EXPECT_FALSE(err.empty());
    return EVAL_ERROR;
  }
  return out.to_json();
}

struct Case {
  const char* doc;
  const char* expr;
  const char* want;  // JSON text compared as a value, or an error mark
};

const char* const PEOPLE =
    R"({"people":[{"n":"a","age":1},{"n":"b","age":2},{"x":1}],"o":{"b":{"v":2},"a":{"v":1},"c":{}},)"
    R"("foo":[1,2,3],"nest":[[1,2],[3,[4]],5],"s":"abc","z":null,"e":[],"id":123456789012345678901234,)"
    R"("p":[{"a":1,"n":"x"},{"a":3,"n":"y"},{"a":3,"n":"z"}],"q":[{"k":2,"v":"a"},{"k":1,"v":"b"},{"k":2,"v":"c"}],)"
    R"("fb":[{"bar":[1,2]},{"bar":[3]}],"ab":{"a":[],"b":1,"c":0}})";

const Case CASES[] = {
    // identifiers and sub-expressions
    {R"({"a":{"b":{"c":1}}})", "a.b.c", "1"},
    {R"({"a":{"b":{"c":1}}})", "a.b.x", "null"},
    {R"({"a":{"b":{"c":1}}})", "a.b.c.d", "null"},
    {R"({"a":{"b":{"c":1}}})", R"("a".b)", R"({"c":1})"},
    {R"({"a-b":2,"":3})", R"("a-b")", "2"},
    {R"({"a-b":2,"":3})", R"("")", "3"},
    {R"({"a":1})", "@", R"({"a":1})"},
    {R"({"a":1})", "@.a", "1"},
    {PEOPLE, "id", "123456789012345678901234"},
    // indexes and slices
    {PEOPLE, "foo[0]", "1"},
    {PEOPLE, "foo[-1]", "3"},
    {PEOPLE, "foo[5]", "null"},
    {PEOPLE, "foo[-4]", "null"},
    {PEOPLE, "foo[0:2]", "[1,2]"},
    {PEOPLE, "foo[::-1]", "[3,2,1]"},
    {PEOPLE, "foo[1:]", "[2,3]"},
    {PEOPLE, "foo[:-1]", "[1,2]"},
    {PEOPLE, "foo[::2]", "[1,3]"},
    {PEOPLE, "foo[10:]", "[]"},
    {PEOPLE, "foo[-10:1]", "[1]"},
    {PEOPLE, "foo[2:0:-1]", "[3,2]"},
    {PEOPLE, "foo[::0]", COMPILE_ERROR},
    {PEOPLE, "foo[1::9223372036854775807]", "[2]"},
    {PEOPLE, "foo[::-9223372036854775808]", "[3]"},
    {PEOPLE, "foo[-9223372036854775808:9223372036854775807]", "[1,2,3]"},
    {PEOPLE, "foo[-9223372036854775808]", "null"},
    {PEOPLE, "foo[1:2:3:4]", COMPILE_ERROR},
    {PEOPLE, "s[0:1]", "null"},
    {PEOPLE, "s[0]", "null"},
    {PEOPLE, "foo[0:2][0]", "[]"},
    {PEOPLE, "nest[0][1]", "2"},
    // projections
    {PEOPLE, "people[*].n", R"(["a","b"])"},
    {PEOPLE, "people[*]", R"([{"n":"a","age":1},{"n":"b","age":2},{"x":1}])"},
    {PEOPLE, "o.*.v", "[1,2]"},
    {PEOPLE, "o.*", R"([{"v":1},{"v":2},{}])"},
    {PEOPLE, "foo.*", "null"},
    {PEOPLE, "o[*]", "null"},
    {PEOPLE, "nest[]", "[1,2,3,[4],5]"},
    {PEOPLE, "nest[][]", "[1,2,3,4,5]"},
    {PEOPLE, "s[]", "null"},
    {PEOPLE, "fb[*].bar[*]", "[[1,2],[3]]"},
    {PEOPLE, "fb[*].bar[]", "[1,2,3]"},
    {PEOPLE, "fb[*].bar | [0]", "[1,2]"},
    {PEOPLE, "fb[*].bar[0]", "[1,3]"},
    {PEOPLE, "people[*].n[0]", "[]"},
    {PEOPLE, "[*]", "null"},
    {"[[1,2],[3]]", "[*][0]", "[1,3]"},
    {"[[1,2],[3]]", "[]", "[1,2,3]"},
    {R"({"a":1,"b":2})", "*", "[1,2]"},
    // filters
    {PEOPLE, "people[?age > `1`].n", R"(["b"])"},
    {PEOPLE, "people[?n == 'a'].age", "[1]"},
    {PEOPLE, "people[?x].x", "[1]"},
    {PEOPLE, "people[?!x].n", R"(["a","b"])"},
    {PEOPLE, "people[?age == `1` || age == `2`].n", R"(["a","b"])"},
    {PEOPLE, "people[?age >= `1` && n != 'a'].n", R"(["b"])"},
    {PEOPLE, "people[?age < 'a']", "[]"},
    {PEOPLE, "foo[?@ > `1`]", "[2,3]"},
    {PEOPLE, "nest[?@ == `5`]", "[5]"},
    {PEOPLE, "o[?v]", "null"},
    {"[[1,2],[3]]", "[?length(@) > `1`][]", "[1,2]"},
    // multi-selects
    {PEOPLE, "people[0].[n, age]", R"(["a",1])"},
    {PEOPLE, "people[0].{name: n, a: age}", R"({"a":1,"name":"a"})"},
    {PEOPLE, R"(people[0].{"x y": n})", R"({"x y":"a"})"},
    {PEOPLE, "missing.[a, b]", "null"},
    {PEOPLE, "missing.{a: a}", "null"},
    {PEOPLE, "[foo[0], s]", R"([1,"abc"])"},
    {PEOPLE, "people[*].[n, age]", R"([["a",1],["b",2],[null,null]])"},
    {PEOPLE, "{a: `1`, a: `2`}", R"({"a":2})"},
    {PEOPLE, "people[0].[n, age", COMPILE_ERROR},
    {PEOPLE, "{a}", COMPILE_ERROR},
    // pipes, literals, raw strings
    {PEOPLE, "people[*].n | [0]", R"("a")"},
    {PEOPLE, "foo | [1]", "2"},
    {"{}", R"(`"x"`)", R"("x")"},
    {"{}", "`[1, 2]`", "[1,2]"},
    {"{}", R"(`{"b": 1, "a": [true, null]}`)", R"({"a":[true,null],"b":1})"},
    {"{}", "'raw'", R"("raw")"},
    {"{}", R"('it\'s')", R"("it's")"},
    {"{}", R"('a\nb')", R"("a\\nb")"},
    {"{}", "`foo`", R"("foo")"},
    {"{}", R"(`"a\`b"`)", R"("a`b")"},
    {"{}", R"(`"abc`)", COMPILE_ERROR},
    {"{}", "'open", COMPILE_ERROR},
    {"{}", "'a\xA7" "b'", COMPILE_ERROR},
    {"{}", "'\xC3\xA4'", "\"\xC3\xA4\""},
    // comparisons and logic
    {"{}", "`1` < `2`", "true"},
    {"{}", "'a' < 'b'", "true"},
    {"{}", "'b' <= 'a'", "false"},
    {"{}", "`1` < 'a'", "null"},
    {"{}", "`[1]` < `[2]`", "null"},
    {"{}", "`true` == `true`", "true"},
    {"{}", "`1` == `1.0`", "true"},
    {"{}", "`1` == `true`", "false"},
    {"{}", "`[1, {\"a\": 2}]` == `[1, {\"a\": 2}]`", "true"},
    {"{}", R"(`{"a":1,"b":2}` == `{"b":2,"a":1}`)", "true"},
    {"{}", "`2.5` >= `2`", "true"},
    {"{}", "!`0`", "false"},
    {"{}", "!''", "true"},
    {"{}", "!`[]`", "true"},
    {"{}", "!`{}`", "true"},
    {"{}", "!`\" \"`", "false"},
    {R"({"a":null,"b":2})", "a || b", "2"},
    {R"({"a":null,"b":2})", "a && b", "null"},
    {PEOPLE, "ab.a && ab.b", "[]"},
    {PEOPLE, "ab.c && ab.b", "1"},
    {PEOPLE, "ab.a || ab.c", "0"},
    {PEOPLE, "missing || 'dflt'", R"("dflt")"},
    {PEOPLE, "!(ab.a || ab.b)", "false"},
    {"{}", "a = b", COMPILE_ERROR},
    {"{}", "a ==", COMPILE_ERROR},
    // functions
    {"{}", "abs(`-3`)", "3"},
    {"{}", "abs(`-2.5`)", "2.5"},
    {"{}", "abs('a')", EVAL_ERROR},
    {"{}", "avg(`[1, 2]`)", "1.5"},
    {"{}", "avg(`[]`)", "null"},
    {"{}", "avg(`[1, \"a\"]`)", EVAL_ERROR},
    {"{}", "ceil(`1.2`)", "2"},
    {"{}", "floor(`1.8`)", "1"},
    {"{}", "floor(`-1.5`)", "-2"},
    {"{}", "contains(`[1, 2]`, `2`)", "true"},
    {"{}", "contains('abc', 'b')", "true"},
    {"{}", "contains('abc', `1`)", "false"},
    {"{}", "contains(`{}`, 'a')", EVAL_ERROR},
    {"{}", "ends_with('abc', 'bc')", "true"},
    {"{}", "ends_with('abc', 'abcd')", "false"},
    {"{}", "starts_with('abc', 'ab')", "true"},
    {"{}", "starts_with('abc', 'b')", "false"},
    {"{}", "join(', ', `[\"a\", \"b\"]`)", R"("a, b")"},
    {"{}", "join(',', `[]`)", R"("")"},
    {"{}", "join(',', `[1]`)", EVAL_ERROR},
    {"{}", R"(keys(`{"b":1,"a":2}`))", R"(["a","b"])"},
    {"{}", R"(values(`{"b":1,"a":2}`))", "[2,1]"},
    {"{}", "keys(`[]`)", EVAL_ERROR},
    {"{}", "length('\xC3\xA4" "b')", "2"},
    {"{}", "length(`[1, 2]`)", "2"},
    {"{}", R"(length(`{"a":1}`))", "1"},
    {"{}", "length(`1`)", EVAL_ERROR},
    {"{}", R"(map(&a, `[{"a":1},{"b":2}]`))", "[1,null]"},
    {"{}", "map(&[@], `[1, 2]`)", "[[1],[2]]"},
    {"{}", "map(a, `[1]`)", EVAL_ERROR},
    {"{}", "max(`[1, 3, 2]`)", "3"},
    {"{}", R"(max(`["a", "c", "b"]`))", R"("c")"},
    {"{}", "max(`[]`)", "null"},
    {"{}", R"(max(`[1, "a"]`))", EVAL_ERROR},
    {"{}", "min(`[2, 1.5, 3]`)", "1.5"},
    {PEOPLE, "max_by(p, &a).n", R"("y")"},
    {PEOPLE, "min_by(p, &a).n", R"("x")"},
    {PEOPLE, "max_by(p, &n).n", R"("z")"},
    {PEOPLE, "max_by(`[]`, &a)", "null"},
    {PEOPLE, "max_by(people, &age)", EVAL_ERROR},
    {PEOPLE, "max_by(p, 'a')", EVAL_ERROR},
    {"{}", R"(merge(`{"a":1,"c":0}`, `{"a":2,"b":3}`))", R"({"a":2,"b":3,"c":0})"},
    {"{}", R"(merge(`{"a":1}`))", R"({"a":1})"},
    {"{}", "merge()", COMPILE_ERROR},
    {"{}", "not_null(missing, `null`, 'x', 'y')", R"("x")"},
    {"{}", "not_null(missing)", "null"},
    {"{}", "reverse('abc')", R"("cba")"},
    {"{}", "reverse('a\xC3\xA9')", "\"\xC3\xA9" "a\""},
    {"{}", "reverse(`[1, 2]`)", "[2,1]"},
    {"{}", "sort(`[3, 1, 2]`)", "[1,2,3]"},
    {"{}", R"(sort(`["b", "a", "B"]`))", R"(["B","a","b"])"},
    {"{}", "sort(`[1, \"a\"]`)", EVAL_ERROR},
    {PEOPLE, "sort_by(p, &n)[*].n", R"(["x","y","z"])"},
    {PEOPLE, "sort_by(q, &k)[*].v", R"(["b","a","c"])"},
    {PEOPLE, "sort_by(people, &age)", EVAL_ERROR},
    {PEOPLE, "sort_by(`[]`, &age)", "[]"},
    {"{}", "sum(`[1, 2.5]`)", "3.5"},
    {"{}", "sum(`[1, 2]`)", "3"},
    {"{}", "sum(`[]`)", "0"},
    {"{}", "to_array(`1`)", "[1]"},
    {"{}", "to_array(`[1]`)", "[1]"},
    {"{}", "to_number('12')", "12"},
    {"{}", "to_number('-1.5e1')", "-15.0"},
    {"{}", "to_number('x')", "null"},
    {"{}", "to_number('')", "null"},
    {"{}", "to_number('01')", "null"},
    {"{}", "to_number(`true`)", "null"},
    {"{}", "to_number(`7`)", "7"},
    {"{}", "to_string(`[1, \"a\"]`)", R"("[1,\"a\"]")"},
    {"{}", "to_string('a')", R"("a")"},
    {"{}", "to_string(`2.0`)", R"("2.0")"},
    {"{}", "type(`null`)", R"("null")"},
    {"{}", "type(`true`)", R"("boolean")"},
    {"{}", "type(`1`)", R"("number")"},
    {"{}", "type('')", R"("string")"},
    {"{}", "type(`[]`)", R"("array")"},
    {"{}", "type(`{}`)", R"("object")"},
    {PEOPLE, "people[*].n | sort(@) | join('-', @)", R"("a-b")"},
    {PEOPLE, "length(people[?age])", "2"},
    {PEOPLE, "people[?contains(n || '', 'b')].age", "[2]"},
    {PEOPLE, "people[?contains(n, 'b')].age", EVAL_ERROR},
    {PEOPLE, "missing.length(@)", "null"},
    {"{}", "length(@, @)", COMPILE_ERROR},
    {"{}", "unknown(@)", COMPILE_ERROR},
    {"{}", R"("length"(@))", COMPILE_ERROR},
    {"{}", "length(@,)", COMPILE_ERROR},
    {"{}", "&a", EVAL_ERROR},
    // syntax
    {"{}", "", COMPILE_ERROR},
    {"{}", "a.", COMPILE_ERROR},
    {"{}", "[", COMPILE_ERROR},
    {"{}", "foo[", COMPILE_ERROR},
    {"{}", "foo[a]", COMPILE_ERROR},
    {"{}", "a b", COMPILE_ERROR},
    {"{}", "-", COMPILE_ERROR},
    {"{}", "a.1", COMPILE_ERROR},
    {"{}", "#", COMPILE_ERROR},
    {"{}", "foo[99999999999999999999]", COMPILE_ERROR},
    {"{}", " a ", "null"},
};

TEST(DamoJmesPath, Table) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.expr) + " on " + c.doc);
    std::string got = run(c.doc, c.expr);
    if (c.want == COMPILE_ERROR || c.want == EVAL_ERROR) {
      EXPECT_EQ(got, c.want);
    } else if (got == COMPILE_ERROR || got == EVAL_ERROR) {
      ADD_FAILURE() << "got " << got << ", want " << c.want;
    } else {
      EXPECT_TRUE(parse(got) == parse(c.want)) << "got " << got << ", want " << c.want;
    }
  }
}

TEST(DamoJmesPath, ResultsKeepTheirForm) {
  // Key order, the digits of a long integer, reals with their point.
  EXPECT_EQ(run(PEOPLE, "{z: id, a: avg(`[2, 2]`), m: o.b}"), R"({"a":2.0,"m":{"v":2},"z":123456789012345678901234})");
  EXPECT_EQ(run("{}", "`-0.0`"), "-0.0");
  EXPECT_EQ(run("{}", "sum(`[0.1, 0.2]`)"), "0.30000000000000004");
}

TEST(DamoJmesPath, NestingIsBounded) {
  auto nested = [](int n, const std::string& open, const std::string& inner, const std::string& close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  EXPECT_NE(run("{\"a\":1}", nested(100, "(", "a", ")")), COMPILE_ERROR);
  EXPECT_EQ(run("{\"a\":1}", nested(300, "(", "a", ")")), COMPILE_ERROR);
  EXPECT_EQ(run("{}", nested(100000, "(", "a", ")")), COMPILE_ERROR);
  EXPECT_EQ(run("{}", nested(100000, "!", "a", "")), COMPILE_ERROR);
  EXPECT_EQ(run("{}", nested(100000, "[", "a", "]")), COMPILE_ERROR);
  EXPECT_EQ(run("{}", nested(100000, "{a:", "a", "}")), COMPILE_ERROR);
  EXPECT_EQ(run("{}", nested(100000, "length(", "a", ")")), COMPILE_ERROR);
  std::string pipes = "a";
  for (int i = 0; i < 100000; ++i) pipes += " | a";
  EXPECT_EQ(run("{}", pipes), COMPILE_ERROR);
  std::string indexes = "a";
  for (int i = 0; i < 100000; ++i) indexes += "[0]";
  EXPECT_EQ(run("{}", indexes), COMPILE_ERROR);
  std::string ors = "a";
  for (int i = 0; i < 100000; ++i) ors += " || a";
  EXPECT_EQ(run("{}", ors), COMPILE_ERROR);
  // A long dotted path is one flat chain, not a deep tree.
  std::string path = "a";
  for (int i = 0; i < 5000; ++i) path += ".a";
  EXPECT_EQ(run("{\"a\":{}}", path), "null");
  // A deep document under a projection.
  std::string doc = nested(1000, "[", "1", "]");
  EXPECT_EQ(run(doc, "[0][0][0]"), nested(997, "[", "1", "]"));
}

TEST(DamoJmesPath, CostIsBounded) {
  std::string doubling = "@";
  for (int i = 0; i < 40; ++i) doubling += " | [@, @]";
  EXPECT_EQ(run("[1]", doubling), EVAL_ERROR);
  std::string flat = "[@, @]";
  for (int i = 0; i < 30; ++i) flat += " | [@, @]";
  flat += " | [][][][][][][][][][][][][][][][][][][][][][][][][][][][][]";
  EXPECT_EQ(run("1", flat), EVAL_ERROR);
  std::string proj = "[@, @]";
  for (int i = 0; i < 30; ++i) proj += " | [@, @]";
  proj += " | [*][*][*][*][*][*][*][*][*][*][*][*][*][*][*][*][*][*][*][*][*][*][*][*][*].x";
  EXPECT_EQ(run("{\"x\":1}", proj), EVAL_ERROR);
  // Ten doublings stay well within the bounds.
  std::string ten = "@";
  for (int i = 0; i < 10; ++i) ten += " | [@, @]";
  EXPECT_EQ(run("1", ten + " | length([][][][][][][][][])"), "1024");
  // A large document allows work in proportion.
  std::string big = "[";
  for (int i = 0; i < 30000; ++i) big += (i ? ",{\"x\":" : "{\"x\":") + std::to_string(i) + "}";
  big += "]";
  EXPECT_EQ(run(big, "length([*].x)"), "30000");
  EXPECT_EQ(run(big, "length([@, @, @, @][] | [?x > `10`])"), "119956");
}

// ------------------------------------------------------------ against python3-jmespath

// Generates small documents and expressions over a few keys, so that most
// expressions select something.
class Generator {
public:
  explicit Generator(unsigned seed) : rng(seed) {}

  std::string doc(int depth) {
    int k = depth == 0 ? 7 : pick(depth > 2 ? 4 : 8);
    switch (k) {
      case 0: return "null";
      case 1: return pick(2) ? "true" : "false";
      case 2: return std::to_string(pick(7) - 2);
      case 3: { static const char* const S[] = {"\"\"", "\"a\"", "\"b\"", "\"ab\"", "\"ba\""}; return S[pick(5)]; }
      case 4: case 5: {
        std::string s = "[";
        int n = pick(4);
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + doc(depth + 1);
        return s + "]";
      }
      default: {
        // Members in key order, as the comparison walks objects in that order.
        std::string s = "{";
        bool first = true;
        for (const char* key : {"a", "b", "c"}) {
          if (pick(3) == 0) continue;
          s += std::string(first ? "" : ",") + "\"" + key + "\":" + doc(depth + 1);
          first = false;
        }
        return s + "}";
      }
    }
  }

  std::string expr(int depth) {
    if (depth > 3) return leaf();
    switch (pick(24)) {
      case 0: case 1: case 2: return leaf();
      case 3: return expr(depth + 1) + "." + key();
      case 4: return expr(depth + 1) + "[" + std::to_string(pick(5) - 2) + "]";
      case 5: return expr(depth + 1) + "[" + slice() + "]";
      case 6: return expr(depth + 1) + "[*]." + key();
      case 7: return expr(depth + 1) + ".*";
      case 8: return expr(depth + 1) + "[]";
      case 9: return expr(depth + 1) + "[?" + cond(depth + 1) + "]";
      case 10: return "[" + expr(depth + 1) + ", " + expr(depth + 1) + "]";
      case 11: return "{a: " + expr(depth + 1) + ", b: " + expr(depth + 1) + "}";
      case 12: return expr(depth + 1) + " | " + expr(depth + 1);
      case 13: return expr(depth + 1) + " || " + expr(depth + 1);
      case 14: return expr(depth + 1) + " && " + expr(depth + 1);
      case 15: return "!" + expr(depth + 1);
      case 16: return cond(depth + 1);
      case 17: {
        static const char* const SAFE[] = {"type", "to_string", "to_array", "not_null", "to_number"};
        return std::string(SAFE[pick(5)]) + "(" + expr(depth + 1) + ")";
      }
      case 18: {
        static const char* const TYPED[] = {"length", "keys", "values", "sort", "max", "min",
                                            "sum", "avg", "reverse", "abs", "ceil", "floor"};
        return std::string(TYPED[pick(12)]) + "(" + expr(depth + 1) + ")";
      }
      case 19: {
        static const char* const BY[] = {"sort_by", "max_by", "min_by"};
        return std::string(BY[pick(3)]) + "(to_array(" + expr(depth + 1) + "), &" + key() + ")";
      }
      case 20: return "map(&" + expr(depth + 1) + ", to_array(" + expr(depth + 1) + "))";
      // Python finds 1 in [true]; strings keep to the language's equality.
      case 21: return "contains(to_array(" + expr(depth + 1) + "), " + (pick(2) ? "'a'" : "'b'") + ")";
      case 22: return "(" + expr(depth + 1) + ")";
      default: return expr(depth + 1) + "[*]";
    }
  }

private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  std::string key() {
    static const char* const K[] = {"a", "b", "c", "\"a\""};
    return K[pick(4)];
  }
  std::string leaf() {
    switch (pick(6)) {
      case 0: return "@";
      case 1: return "`" + std::to_string(pick(5) - 1) + "`";
      case 2: return pick(2) ? "'a'" : "'b'";
      default: return key();
    }
  }
  std::string slice() {
    auto part = [this]() { return pick(2) ? std::to_string(pick(7) - 3) : std::string(); };
    std::string s = part() + ":" + part();
    if (pick(2)) s += ":" + (pick(2) ? std::string(pick(2) ? "1" : "-1") : std::string("2"));
    return s;
  }
  std::string cond(int depth) {
    static const char* const OPS[] = {"==", "!=", "<", "<=", ">", ">="};
    return expr(depth + 1) + " " + OPS[pick(6)] + " " + leaf();
  }

  std::mt19937 rng;
};

// Compiled expressions and documents are shared by 8 threads, whose answers
// must be those of one.
TEST(DamoJmesPath, EightThreadsAnswerAsOne) {
  Generator gen(8);
  std::vector<DamoJsonValue> docs;
  std::vector<std::unique_ptr<DamoJmesPath>> paths;
  std::vector<std::string> want;
  while (paths.size() < 300) {
    std::unique_ptr<DamoJmesPath> p = DamoJmesPath::compile(gen.expr(0), nullptr);
    if (!p) continue;
    docs.push_back(parse(gen.doc(0)));
    DamoJsonValue out;
    want.push_back(p->search(docs.back(), &out, nullptr) < 0 ? EVAL_ERROR : out.to_json());
    paths.push_back(std::move(p));
  }
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t]() {
      for (int round = 0; round < 5; ++round)
        for (size_t i = 0; i < paths.size(); ++i) {
          size_t k = (i + (size_t)t * 37) % paths.size();
          DamoJsonValue out;
          std::string got = paths[k]->search(docs[k], &out, nullptr) < 0 ? EVAL_ERROR : out.to_json();
          if (got != want[k]) ++mismatches[(size_t)t];
        }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[(size_t)t], 0) << "thread " << t;
}

const char* const ORACLE =
    "import json, sys, jmespath\n"
    "out = open(sys.argv[2], 'w')\n"
    "for line in open(sys.argv[1]):\n"
    "    case = json.loads(line)\n"
    "    try:\n"
    "        r = json.dumps(jmespath.search(case['e'], case['d']), separators=(',', ':'))\n"
    "    except Exception as e:\n"
    "        r = '!error'\n"
    "    out.write(r + '\\n')\n";

TEST(DamoJmesPath, AgreesWithPython) {
  if (system("python3 -c 'import jmespath' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-jmespath is missing";
  zod_test::TempDir dir;
  Generator gen(20261215);
  std::vector<std::pair<std::string, std::string>> cases;
  std::string input;
  for (int i = 0; i < 5000; ++i) {
    std::string doc = gen.doc(0), expr = gen.expr(0);
    cases.emplace_back(doc, expr);
    std::string line = "{\"e\":";
    damo_json_write_string(expr, &line);
    input += line + ",\"d\":" + doc + "}\n";
  }
  zod_test::spit(dir.file("in.jsonl"), input);
  zod_test::spit(dir.file("oracle.py"), ORACLE);
  std::string cmd = "python3 " + dir.file("oracle.py") + " " + dir.file("in.jsonl") + " " + dir.file("out.txt");
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::vector<std::string> want = zod_test::slurp_lines(dir.file("out.txt"));
  ASSERT_EQ(want.size(), cases.size());
  int compared = 0, selected = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Python's own refusals (a string compared with a number, a type error
    // inside its sort) are not the language's; only its answers are checked.
    if (want[i] == EVAL_ERROR) continue;
    ++compared;
    std::string got = run(cases[i].first, cases[i].second);
    SCOPED_TRACE(cases[i].second + " on " + cases[i].first);
    if (got == COMPILE_ERROR || got == EVAL_ERROR) {
      ADD_FAILURE() << "got " << got << ", python " << want[i];
      continue;
    }
    EXPECT_TRUE(parse(got) == parse(want[i])) << "got " << got << ", python " << want[i];
    if (want[i] != "null") ++selected;
  }
  // The generator must keep the comparison meaningful.
  EXPECT_GT(compared, 2000);
  EXPECT_GT(selected, 1000);
}

}  // namespace
