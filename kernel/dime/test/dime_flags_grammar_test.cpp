// Tests of the flag-string grammar: the build parser against the domain
// registry, the recall parser against a small built FLAGS method, the
// parsed-query types, and a random comparison of the build parser with a
// plain reference parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dime/dime_flags.h"
#include "kernel/dime/dime_flags_grammar.h"
#include "kernel/dime/dime_flags_method.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_avl.h"

namespace {

using zod_test::CollectReporter;
using zod_test::ScopedCollect;
using zod_test::TempDir;

// A sorted table of numeric label names, as the method keeps it.
std::unique_ptr<TeraIndex> numeric_table(const std::vector<std::string>& labels) {
  auto table = std::make_unique<TeraIndex>(0, 0);
  std::vector<const char*> texts;
  for (const std::string& l : labels)
    texts.push_back(l.c_str());
  EXPECT_EQ(table->make((Large)texts.size(), texts.data(), false, 0, ZodReporter::null()), 0);
  EXPECT_EQ(table->resort("ascii"), 0);
  return table;
}

// One flag of a record list as "domain:label=value", "~" before a negated value.
std::vector<std::string> render(const FlagRef* list) {
  std::vector<std::string> out;
  for (const FlagRef* r = list; r; r = r->get_next()) {
    std::string s = r->get_domain()->get_name();
    s += ":";
    s += r->get_label()->get_name();
    s += "=";
    if (r->negSign)
      s += "~";
    s += r->get_value()->get_name();
    out.push_back(s);
  }
  return out;
}

// A build parser with its registry, as one record of a FLAGS build sees it.
struct BuildFixture {
  FlagStats stats{TeraMap::get_ident_map()};
  std::vector<std::string> fixedLabels;
  std::vector<const char*> fixedPtrs;
  StrAvlTree<char*> domains{nullptr};
  ZodAttach domainText;
  std::unique_ptr<TeraIndex> numeric = numeric_table({"n", "size"});
  std::vector<int> maxBit = std::vector<int>(2, 0);

  void configure_domain(const char* label, const char* domain) {
    domains.insert(label) = domainText.attach(domain);
  }
  void fix_labels(const std::vector<std::string>& labels) {
    fixedLabels = labels;
    fixedPtrs.clear();
    for (const std::string& l : fixedLabels)
      fixedPtrs.push_back(l.c_str());
  }
  // Parses one string; the result, the record's list and what was printed.
  int parse(const char* text, std::vector<std::string>* flags, CollectReporter* rep) {
    FlagsDecomposeBuild parser(&stats, fixedPtrs.empty() ? 0 : 1, (int)fixedPtrs.size(),
                               fixedPtrs.empty() ? nullptr : fixedPtrs.data(), &domains,
                               numeric.get(), maxBit.data());
    int rc = parser.decompose_string(text, rep);
    FlagRef* list = parser.get_flags_list();
    if (flags)
      *flags = render(list);
    delete list;
    return rc;
  }
};

struct BuildCase {
  const char* text;
  int result;
  std::vector<std::string> flags;
  const char* message;  // a printed line that must appear; null: nothing printed
};

// ---------------------------------------------------------------- build

TEST(FlagsGrammarBuild, EdgeCases) {
  const std::vector<BuildCase> cases = {
      {"a=x&b=y,z", 3, {":b=z", ":b=y", ":a=x"}, nullptr},
      {"x", 1, {":x=x"}, nullptr},
      {"dom:x", 1, {"dom:x=x"}, nullptr},
      {"a\\&b=c", 1, {":a\\&b=c"}, nullptr},
      {"a\\,b=c", 1, {":a\\,b=c"}, nullptr},
      {"a=b=c", -1, {}, "Too many label separators in partial string \"a=b=c\"\n"},
      {"a=~", -1, {}, "Empty value found in string\n"},
      {"a=x,", -1, {}, "Empty value found in string\n"},
      {"a=~x", 1, {":a=~x"}, nullptr},
      {"x,y", -1, {}, "Cannot have OR logic in \"x,y\" without Label: String \"x,y\" is invalid\n"},
      {"", 0, {}, nullptr},
      {"a=", 0, {}, nullptr},
      {"a=x&&b=y", 2, {":b=y", ":a=x"}, nullptr},
      {"=x", 1, {":x=x"}, nullptr},
      {"a,b=x", -1, {}, "Label \"a,b\" is invalid\n"},
      {"~a=x", -1, {}, "Label \"~a\" is invalid\n"},
      {"a:b:c=x", -1, {}, "Label \"a:b:c\" contains an invalid domain.\n"},
      {"a:b:c", -1, {}, "Value \"a:b:c\" contains an invalid domain.\n"},
      {"d:a=x&e:b=y", 2, {"e:b=y", "d:a=x"}, nullptr},
      {"a=x&a=x", 2, {":a=x", ":a=x"}, nullptr},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.text);
    BuildFixture f;
    ScopedCollect errors;
    CollectReporter rep;
    std::vector<std::string> flags;
    EXPECT_EQ(f.parse(c.text, &flags, &rep), c.result);
    if (c.result >= 0) {
      EXPECT_EQ(flags, c.flags);
      EXPECT_TRUE(rep.texts.empty());
      EXPECT_EQ(errors.collect.errors(), 0);
    } else {
      ASSERT_NE(c.message, nullptr);
      EXPECT_TRUE(rep.has(c.message)) << rep.joined();
      EXPECT_GT(errors.collect.errors(), 0);
    }
    if (c.message && c.result < 0 && std::string(c.message).rfind("Cannot have OR", 0) != 0) {
      EXPECT_TRUE(rep.has(std::string("String: \"") + c.text + "\"\n")) << rep.joined();
    }
  }
}

TEST(FlagsGrammarBuild, ArtificialLabelHoldsItsValue) {
  BuildFixture f;
  CollectReporter rep;
  ASSERT_EQ(f.parse("x", nullptr, &rep), 1);
  FlagDomain* dom = f.stats.get_domain("");
  ASSERT_EQ(dom->has_label("x"), 1);
  FlagLabel* label = dom->get_label("x", 1, &f.stats.memAt);
  EXPECT_EQ(label->isArtificial, 1);
  EXPECT_EQ(label->numValues, 1);
}

TEST(FlagsGrammarBuild, ConfiguredDomainWins) {
  BuildFixture f;
  f.configure_domain("a", "d");
  f.configure_domain("v", "w");
  CollectReporter rep;
  std::vector<std::string> flags;
  EXPECT_EQ(f.parse("a=x", &flags, &rep), 1);
  EXPECT_EQ(flags, std::vector<std::string>({"d:a=x"}));
  EXPECT_EQ(f.parse("e:a=x", &flags, &rep), 1);
  EXPECT_EQ(flags, std::vector<std::string>({"d:a=x"}));
  EXPECT_EQ(f.parse("e:v", &flags, &rep), 1);
  EXPECT_EQ(flags, std::vector<std::string>({"w:v=v"}));
  EXPECT_EQ(f.parse("e:b=x", &flags, &rep), 1);
  EXPECT_EQ(flags, std::vector<std::string>({"e:b=x"}));
  EXPECT_TRUE(rep.texts.empty());
}

TEST(FlagsGrammarBuild, FixedPositions) {
  BuildFixture f;
  f.fix_labels({"p", "q"});
  CollectReporter rep;
  std::vector<std::string> flags;
  EXPECT_EQ(f.parse("u&v", &flags, &rep), 2);
  EXPECT_EQ(flags, std::vector<std::string>({":q=v", ":p=u"}));
  // An empty group still takes its position, and adds nothing.
  EXPECT_EQ(f.parse("u&", &flags, &rep), 1);
  EXPECT_EQ(flags, std::vector<std::string>({":p=u"}));
  EXPECT_EQ(f.parse("&v", &flags, &rep), 1);
  EXPECT_EQ(flags, std::vector<std::string>({":q=v"}));
  EXPECT_TRUE(rep.texts.empty());

  ScopedCollect errors;
  EXPECT_EQ(f.parse("u&v&w", &flags, &rep), -1);
  EXPECT_TRUE(rep.has("Label position 2 is out of range\n")) << rep.joined();
  EXPECT_TRUE(rep.has("String: \"u&v&w\"\n"));
}

TEST(FlagsGrammarBuild, FixedPositionLabelsMayCarryDomains) {
  BuildFixture f;
  f.fix_labels({"d:p", "q"});
  CollectReporter rep;
  std::vector<std::string> flags;
  EXPECT_EQ(f.parse("u&v", &flags, &rep), 2);
  EXPECT_EQ(flags, std::vector<std::string>({"d:p=u", ":q=v"}));
}

TEST(FlagsGrammarBuild, NumericValuesBecomeBits) {
  struct Case {
    const char* text;
    std::vector<std::string> flags;
    int maxBit;
  };
  // One registry for all: the highest bit only grows.
  BuildFixture f;
  const std::vector<Case> cases = {
      {"n=0", {":n=B00"}, 0},
      {"n=5", {":n=B02", ":n=B01"}, 2},
      {"n=6", {":n=B02", ":n=B01", ":n=B00"}, 2},
      {"n=7", {":n=B03"}, 3},
      {"n=3", {":n=B02"}, 3},
      {"n= 2x", {":n=B01", ":n=B00"}, 3},
      {"size=1&n=1", {":size=B01", ":n=B01"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CollectReporter rep;
    std::vector<std::string> flags;
    EXPECT_EQ(f.parse(c.text, &flags, &rep), (int)c.flags.size());
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(f.maxBit[0], c.maxBit);
    EXPECT_TRUE(rep.texts.empty());
  }
  EXPECT_EQ(f.maxBit[1], 1);
  // The label learned its highest bit when it grew.
  FlagLabel* n = f.stats.get_label("", "n");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->numericBits, 3);
  EXPECT_EQ(n->get_num_values(), 4);
}

TEST(FlagsGrammarBuild, NumericValueZeroMarksLabelWhenNothingWasMet) {
  BuildFixture f;
  f.maxBit.assign(2, -1);
  CollectReporter rep;
  std::vector<std::string> flags;
  EXPECT_EQ(f.parse("n=0", &flags, &rep), 1);
  EXPECT_EQ(flags, std::vector<std::string>({":n=B00"}));
  EXPECT_EQ(f.maxBit[0], 0);
  EXPECT_EQ(f.stats.get_label("", "n")->numericBits, 0);
}

TEST(FlagsGrammarBuild, NumericRefusals) {
  struct Case {
    const char* text;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"n=abc", "Cannot parse value: 'abc' is not a valid string\n"},
      {"n=-", "Cannot parse value: '-' is not a valid string\n"},
      {"n=-1", "Found value -1 but flags Method does only support numeric values > 0.\n"},
      {"n=1,2", "Cannot have aliases in numeric labels. String 'n=1,2' is invalid\n"},
      // value + 1 must fit an int; wider numbers are not wrapped.
      {"n=2147483647", "Cannot parse value: '2147483647' is not a valid string\n"},
      {"n=4294967296", "Cannot parse value: '4294967296' is not a valid string\n"},
      {"n=99999999999999999999", "Cannot parse value: '99999999999999999999' is not a valid string\n"},
      {"n=-4294967295", "Cannot parse value: '-4294967295' is not a valid string\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BuildFixture f;
    ScopedCollect errors;
    CollectReporter rep;
    EXPECT_EQ(f.parse(c.text, nullptr, &rep), -1);
    ASSERT_EQ(rep.texts.size(), 1u) << rep.joined();
    EXPECT_EQ(rep.texts[0], c.warning);
    EXPECT_NE(rep.codes[0], "");
    EXPECT_EQ(f.maxBit[0], 0);
  }
}

TEST(FlagsGrammarBuild, LargestNumericValue) {
  BuildFixture f;
  CollectReporter rep;
  std::vector<std::string> flags;
  EXPECT_EQ(f.parse("n=2147483646", &flags, &rep), 31);
  ASSERT_EQ(flags.size(), 31u);
  EXPECT_EQ(flags.front(), ":n=B30");
  EXPECT_EQ(flags.back(), ":n=B00");
  EXPECT_EQ(f.maxBit[0], 30);
}

TEST(FlagsGrammarBuild, FailureKeepsEarlierFlagsEntered) {
  BuildFixture f;
  ScopedCollect errors;
  CollectReporter rep;
  EXPECT_EQ(f.parse("a=x&b=c=d", nullptr, &rep), -1);
  EXPECT_EQ(f.stats.get_domain("")->has_label("a"), 1);
  EXPECT_EQ(f.stats.get_domain("")->has_label("b"), 0);
}

TEST(FlagsGrammarBuild, ListNotTakenIsFreedWithParser) {
  BuildFixture f;
  FlagsDecomposeBuild parser(&f.stats, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(parser.decompose_string("a=x&b=y", nullptr), 2);
  EXPECT_EQ(parser.get_num_labels(), 2);
  EXPECT_STREQ(parser.get_orig_string(), "a=x&b=y");
  // The sanitizer build shows a leak if the parser kept nothing to free.
}

// ---------------------------------------------------------------- random model

// A plain reading of the grammar for strings the generator makes: groups of
// "[dom:]label=v1,...", or "[dom:]value"; every value may be negated.
struct RefFlag {
  std::string domain, label, value;
  int neg;
};

std::vector<std::string> reference_list(const std::vector<RefFlag>& entered) {
  // Newest first among equal keys, then descending by (domain, label, value).
  std::vector<RefFlag> flags(entered.rbegin(), entered.rend());
  std::stable_sort(flags.begin(), flags.end(), [](const RefFlag& a, const RefFlag& b) {
    return std::tie(a.domain, a.label, a.value) > std::tie(b.domain, b.label, b.value);
  });
  std::vector<std::string> out;
  for (const RefFlag& f : flags)
    out.push_back(f.domain + ":" + f.label + "=" + (f.neg ? "~" : "") + f.value);
  return out;
}

TEST(FlagsGrammarBuild, RandomStringsMatchReference) {
  std::mt19937 rng(20261215);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  const char* labels[] = {"a", "b", "c", "ab"};
  const char* values[] = {"x", "y", "z", "xy", "a"};
  const char* doms[] = {"", "d", "e"};
  BuildFixture f;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    std::vector<RefFlag> entered;
    int groups = 1 + pick(4);
    for (int g = 0; g < groups; ++g) {
      if (g)
        text += "&";
      std::string dom = doms[pick(3)];
      std::string prefix = dom.empty() ? "" : dom + ":";
      if (pick(3) == 0) {
        std::string v = values[pick(5)];
        int neg = pick(4) == 0;
        text += prefix + (neg ? "~" : "") + v;
        entered.push_back({dom, v, v, neg});
      } else {
        std::string label = labels[pick(4)];
        text += prefix + label + "=";
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
          std::string v = values[pick(5)];
          int neg = pick(4) == 0;
          text += (i ? "," : "") + std::string(neg ? "~" : "") + v;
          entered.push_back({dom, label, v, neg});
        }
      }
    }
    SCOPED_TRACE(text);
    CollectReporter rep;
    std::vector<std::string> flags;
    ASSERT_EQ(f.parse(text.c_str(), &flags, &rep), (int)entered.size());
    ASSERT_EQ(flags, reference_list(entered));
  }
}

// ---------------------------------------------------------------- parsed types

TEST(FlagsGrammarValues, CopyIntoOwnerCopiesChainAndStrings) {
  ZodAttach src;
  FlagsValue* upper = new FlagsValue;
  upper->valStr = src.attach("7");
  upper->flagStr = src.attach("n=7");
  upper->valNum = 8;
  upper->valID = 12;
  upper->cmpType = FlagsValue::NUMERIC_SMALLER;
  upper->rangeOperation = FlagsValue::UNION;
  upper->rangeValue = new FlagsValue;
  upper->rangeValue->valStr = src.attach("3");
  upper->rangeValue->valNum = 4;
  upper->rangeValue->cmpType = FlagsValue::NUMERIC_GREATER_EQUAL;

  ZodAttach dst;
  FlagsValue copied(*upper, &dst);
  FlagsValue shared(*upper, nullptr);
  EXPECT_STREQ(copied.valStr, "7");
  EXPECT_NE(copied.valStr, upper->valStr);
  EXPECT_EQ(shared.valStr, upper->valStr);
  EXPECT_EQ(copied.valNum, 8);
  EXPECT_EQ(copied.valID, 12);
  EXPECT_EQ(copied.cmpType, FlagsValue::NUMERIC_SMALLER);
  EXPECT_EQ(copied.rangeOperation, FlagsValue::UNION);
  ASSERT_NE(copied.rangeValue, nullptr);
  EXPECT_NE(copied.rangeValue, upper->rangeValue);
  EXPECT_STREQ(copied.rangeValue->valStr, "3");
  EXPECT_EQ(copied.rangeValue->valNum, 4);
  EXPECT_EQ(copied.rangeValue->cmpType, FlagsValue::NUMERIC_GREATER_EQUAL);
  EXPECT_EQ(copied.rangeValue->rangeValue, nullptr);
  EXPECT_EQ(copied.rangeValue->flagStr, nullptr);
  delete upper;  // the copies own their chains
  EXPECT_EQ(copied.rangeValue->valNum, 4);
  EXPECT_EQ(shared.rangeValue->valNum, 4);
}

TEST(FlagsGrammarValues, LongChainIsDeletedWithoutRecursion) {
  FlagsValue* head = new FlagsValue;
  FlagsValue* tail = head;
  for (int i = 0; i < 50000; ++i) {
    tail->rangeValue = new FlagsValue;
    tail = tail->rangeValue;
  }
  delete head;
}

TEST(FlagsGrammarValues, RecallCopyKeepsLabelsAndValues) {
  ZodAttach src;
  FlagsRecall query;
  query.numInvalid = 2;
  for (int l = 0; l < 3; ++l) {
    FlagsLabel* label = new FlagsLabel;
    label->labelName = src.attach(std::string(1, (char)('a' + l)).c_str());
    label->numericIdx = l - 1;
    label->maxBit = l;
    for (int v = 0; v <= l; ++v) {
      FlagsValue* value = new FlagsValue;
      value->valID = 10 * l + v;
      ASSERT_EQ(label->add_value(value), 0);
    }
    ASSERT_EQ(query.add_label(label), 0);
  }
  ZodAttach dst;
  FlagsRecall copy(query, &dst);
  ASSERT_EQ(copy.numLabels, 3);
  EXPECT_EQ(copy.numInvalid, 2);
  for (int l = 0; l < 3; ++l) {
    const FlagsLabel* label = copy.flagLabels[l];
    EXPECT_NE(label, query.flagLabels[l]);
    EXPECT_STREQ(label->labelName, query.flagLabels[l]->labelName);
    EXPECT_NE(label->labelName, query.flagLabels[l]->labelName);
    EXPECT_EQ(label->numericIdx, l - 1);
    EXPECT_EQ(label->maxBit, l);
    ASSERT_EQ(label->numValues, l + 1);
    for (int v = 0; v <= l; ++v)
      EXPECT_EQ(label->flagValues[v]->valID, 10 * l + v);
  }
}

// ---------------------------------------------------------------- recall

// A small FLAGS method: "size" numeric, optionally fixed labels.
std::unique_ptr<DimeFlagsMethod> recall_method(const tera_edit_test::Lines& lines,
                                               const char* labels = nullptr) {
  TempDir dir;
  std::string numeric = dir.file("numeric.txt");
  zod_test::spit(numeric, "# numeric labels\nsize\n");
  std::string opts = "-optimization NOT_AT_ALL -numeric_labels " + numeric;
  if (labels)
    opts += std::string(" -labels ") + labels;
  auto m = std::make_unique<DimeFlagsMethod>();
  EXPECT_EQ(m->configure_build_options(opts.c_str(), nullptr), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_EQ(m->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  return m;
}

const tera_edit_test::Lines kRecords = {
    {"color=red&size=3", 0}, {"color=blue&size=7", 1},       {"x", 2},
    {"color=green&shape=round", 3}, {"shape=square", 4}, {"dom:y", 5},
};

class FlagsGrammarRecall : public testing::Test {
protected:
  static void SetUpTestSuite() { method = recall_method(kRecords).release(); }
  static void TearDownTestSuite() {
    delete method;
    method = nullptr;
  }

  static int id_of(const char* flag_name) {
    const Large* ids = nullptr;
    int n = method->get_flag_index(flag_name, &ids);
    EXPECT_GT(n, 0) << flag_name;
    return n > 0 ? (int)ids[0] : -100;
  }
  static int b00_of(const char* label) {
    const Large* ids = nullptr;
    EXPECT_EQ(method->get_numeric_index(label, &ids), 1) << label;
    return ids ? (int)ids[0] : -100;
  }

  static DimeFlagsMethod* method;
};

DimeFlagsMethod* FlagsGrammarRecall::method = nullptr;

// A value as "flagStr/valStr/valNum/valID/cmpType/op", its range partner behind " <- ".
std::string show_value(const FlagsValue* v) {
  std::string s = std::string(v->flagStr ? v->flagStr : "(null)") + "/" + (v->valStr ? v->valStr : "(null)") + "/" +
                  std::to_string(v->valNum) + "/" + std::to_string(v->valID) + "/" +
                  std::to_string((int)v->cmpType) + "/" + std::to_string((int)v->rangeOperation);
  if (v->rangeValue)
    s += " <- " + show_value(v->rangeValue);
  return s;
}

// Every label as "name[numericIdx,maxBit]: value | value".
std::vector<std::string> show_query(const FlagsRecall* q) {
  std::vector<std::string> out;
  for (int l = 0; l < q->numLabels; ++l) {
    const FlagsLabel* label = q->flagLabels[l];
    std::string s = std::string(label->labelName ? label->labelName : "(null)") + "[" +
                    std::to_string(label->numericIdx) + "," + std::to_string(label->maxBit) + "]:";
    for (int i = 0; i < label->numValues; ++i)
      s += (i ? " | " : " ") + show_value(label->flagValues[i]);
    out.push_back(s);
  }
  return out;
}

std::string num(int v) { return std::to_string(v); }

TEST_F(FlagsGrammarRecall, PlainValues) {
  const std::string red = num(id_of("color=red")), blue = num(id_of("color=blue")),
                    x = num(id_of("x")), y = num(id_of("y"));
  const std::string nred = num(~id_of("color=red"));
  struct Case {
    const char* text;
    int result;
    std::vector<std::string> labels;
    int invalid;
  };
  const std::vector<Case> cases = {
      {"color=red", 1, {"color[-1,0]: color=red/red/-1/" + red + "/0/1"}, 0},
      {"color=  red ", 1, {"color[-1,0]: color=red/red/-1/" + red + "/0/1"}, 0},
      {"color=~red", 1, {"color[-1,0]: color=red/red/-1/" + nred + "/0/1"}, 0},
      {"color=red,blue",
       2,
       {"color[-1,0]: color=red/red/-1/" + red + "/0/1 | color=blue/blue/-1/" + blue + "/0/1"},
       0},
      {"color=red,purple", 1, {"color[-1,0]: color=red/red/-1/" + red + "/0/1"}, 1},
      {"color=purple", 0, {}, 1},
      {"x", 1, {"(null)[-1,0]: x/x/-1/" + x + "/0/1"}, 0},
      // The domain of a query value is not looked at.
      {"other:y", 1, {"(null)[-1,0]: y/y/-1/" + y + "/0/1"}, 0},
      {"=x", 0, {}, 1},
      {"", 0, {}, 0},
      {"color=&x", 1, {"(null)[-1,0]: x/x/-1/" + x + "/0/1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CollectReporter rep;
    FlagsDecomposeRecall parser(method, true, false);
    EXPECT_EQ(parser.decompose_string(c.text, &rep), c.result);
    EXPECT_EQ(show_query(parser.get_flags_list()), c.labels);
    EXPECT_EQ(parser.get_flags_list()->numInvalid, c.invalid);
    EXPECT_TRUE(rep.texts.empty()) << rep.joined();
  }
}

TEST_F(FlagsGrammarRecall, NegatedIdIsComplement) {
  // Find the flag whose id is 5 among the stored names.
  std::string five;
  for (const char* name : {"color=blue", "color=green", "color=red", "shape=round", "shape=square", "x", "y"})
    if (id_of(name) == 5)
      five = name;
  ASSERT_FALSE(five.empty());
  std::string text = five.find('=') == std::string::npos ? "~" + five
                                                          : five.substr(0, five.find('=') + 1) + "~" +
                                                                five.substr(five.find('=') + 1);
  FlagsDecomposeRecall parser(method, true, false);
  EXPECT_EQ(parser.decompose_string(text.c_str(), nullptr), 1);
  ASSERT_EQ(parser.get_flags_list()->numLabels, 1);
  EXPECT_EQ(parser.get_flags_list()->flagLabels[0]->flagValues[0]->valID, -6);
}

TEST_F(FlagsGrammarRecall, InvalidFlagsReportedWhenAsked) {
  CollectReporter rep;
  FlagsDecomposeRecall parser(method, true, true);
  EXPECT_EQ(parser.decompose_string("color=purple&color=red&=x", &rep), 1);
  EXPECT_EQ(parser.get_flags_list()->numInvalid, 2);
  EXPECT_EQ(rep.texts, std::vector<std::string>({"Invalid flag: \"color=purple\"\n", "Invalid flag: \"=x\"\n"}));
}

TEST_F(FlagsGrammarRecall, EmptyLabelsKeptWithoutSkip) {
  FlagsDecomposeRecall parser(method, false, false);
  EXPECT_EQ(parser.decompose_string("color=&color=purple&size=", nullptr), 0);
  EXPECT_EQ(show_query(parser.get_flags_list()),
            std::vector<std::string>({"color[-1,0]:", "color[-1,0]:", "size[0,3]:"}));
  EXPECT_EQ(parser.get_flags_list()->numInvalid, 1);
}

TEST_F(FlagsGrammarRecall, NumericValuesAndRanges) {
  const std::string b = num(b00_of("size"));
  const std::string eq = num(FlagsValue::NUMERIC_EQUAL), ne = num(FlagsValue::NUMERIC_NOT_EQUAL),
                    ge = num(FlagsValue::NUMERIC_GREATER_EQUAL), lt = num(FlagsValue::NUMERIC_SMALLER);
  const std::string u = num(FlagsValue::UNION), i = num(FlagsValue::INTERSECT);
  auto v = [&](const char* flag, const char* text, int n, const std::string& cmp, const std::string& op) {
    return std::string(flag) + "/" + text + "/" + num(n) + "/" + b + "/" + cmp + "/" + op;
  };
  struct Case {
    const char* text;
    int result;
    std::string label;  // "" when no label comes out
    int invalid;
  };
  const std::vector<Case> cases = {
      {"size=3", 1, "size[0,3]: " + v("size=3", "3", 4, eq, i), 0},
      {"size=~3", 1, "size[0,3]: " + v("size=3", "3", 4, ne, i), 0},
      {"size= 3 ", 1, "size[0,3]: " + v("size=3", " 3 ", 4, eq, i), 0},
      {"size=-4", 1, "size[0,3]: " + v("size=-4", "-4", 0, eq, i), 0},
      {"size=3,7", 1, "size[0,3]: " + v("size=7", "7", 8, lt, i) + " <- " + v("size=3", "3", 4, ge, i), 0},
      {"size=~3,7", 1, "size[0,3]: " + v("size=7", "7", 8, ge, u) + " <- " + v("size=3", "3", 4, lt, i), 0},
      {"size=3,", 1, "size[0,3]: " + v("size=3", "3", 4, ge, i), 0},
      {"size=3,unlimited", 1, "size[0,3]: " + v("size=3", "3", 4, ge, i), 0},
      {"size=,7", 1, "size[0,3]: " + v("size=7", "7", 8, lt, i) + " <- " + v("size=0", "0", 1, ge, i), 0},
      {"size=~,7", 1, "size[0,3]: " + v("size=7", "7", 8, ge, u) + " <- " + v("size=0", "0", 1, lt, i), 0},
      {"size=2147483646", 1, "size[0,3]: " + v("size=2147483646", "2147483646", 2147483647, eq, i), 0},
      // value + 1 would not fit: the value names nothing.
      {"size=2147483647", 0, "", 1},
      {"size=99999999999", 0, "", 1},
      // A range whose lower end is refused keeps nothing of its upper end.
      {"size=99999999999,7", 0, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CollectReporter rep;
    FlagsDecomposeRecall parser(method, true, false);
    EXPECT_EQ(parser.decompose_string(c.text, &rep), c.result);
    std::vector<std::string> expect;
    if (!c.label.empty())
      expect.push_back(c.label);
    EXPECT_EQ(show_query(parser.get_flags_list()), expect);
    EXPECT_EQ(parser.get_flags_list()->numInvalid, c.invalid);
    EXPECT_TRUE(rep.texts.empty()) << rep.joined();
  }
}

TEST_F(FlagsGrammarRecall, NumericFailures) {
  {
    ScopedCollect errors;
    CollectReporter rep;
    FlagsDecomposeRecall parser(method, true, false);
    EXPECT_EQ(parser.decompose_string("size=1,2,3", &rep), -1);
    EXPECT_EQ(rep.texts, std::vector<std::string>(
                             {"Invalid format for numeric query\n",
                              "String 'size=1,2,3' has 3 parts but a numeric query may only contain 1 oder 2\n"}));
  }
  for (const char* text : {"size=abc", "size=3,abc", "size=~"}) {
    SCOPED_TRACE(text);
    ScopedCollect errors;
    CollectReporter rep;
    FlagsDecomposeRecall parser(method, true, false);
    EXPECT_EQ(parser.decompose_string(text, &rep), -1);
    EXPECT_GT(errors.collect.errors(), 0);
    if (strcmp(text, "size=~") == 0)
      EXPECT_TRUE(rep.has("Empty value found in string\n"));
    else
      EXPECT_TRUE(rep.texts.empty()) << rep.joined();
  }
}

TEST_F(FlagsGrammarRecall, FailureKeepsEarlierLabels) {
  ScopedCollect errors;
  CollectReporter rep;
  FlagsDecomposeRecall parser(method, true, false);
  EXPECT_EQ(parser.decompose_string("color=red&a=b=c", &rep), -1);
  EXPECT_EQ(parser.get_flags_list()->numLabels, 1);
  EXPECT_TRUE(rep.has("Too many label separators in partial string \"a=b=c\"\n"));
}

TEST(FlagsGrammarRecallFixed, PositionalLabels) {
  auto m = recall_method({{"u&v", 0}, {"w&x", 1}}, "p&q");
  ASSERT_EQ(m->useFixedPos, 1);
  {
    FlagsDecomposeRecall parser(m.get(), true, false);
    EXPECT_EQ(parser.decompose_string("u&v", nullptr), 2);
    auto q = show_query(parser.get_flags_list());
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].rfind("p[-1,0]: p=u/u/", 0), 0u) << q[0];
    EXPECT_EQ(q[1].rfind("q[-1,0]: q=v/v/", 0), 0u) << q[1];
  }
  {
    // Skip empty off: the empty second group is a label without values.
    FlagsDecomposeRecall parser(m.get(), false, false);
    EXPECT_EQ(parser.decompose_string("u&", nullptr), 1);
    auto q = show_query(parser.get_flags_list());
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1], "q[-1,0]:");
  }
  {
    FlagsDecomposeRecall parser(m.get(), true, false);
    EXPECT_EQ(parser.decompose_string("u&", nullptr), 1);
    EXPECT_EQ(parser.get_flags_list()->numLabels, 1);
  }
  {
    ScopedCollect errors;
    CollectReporter rep;
    FlagsDecomposeRecall parser(m.get(), true, false);
    EXPECT_EQ(parser.decompose_string("u&v&w", &rep), -1);
    EXPECT_TRUE(rep.has("Label position 2 is out of range\n")) << rep.joined();
    EXPECT_TRUE(rep.has("String: \"u&v&w\"\n"));
  }
}

TEST_F(FlagsGrammarRecall, CopyOutlivesNothingButSharesStrings) {
  FlagsDecomposeRecall parser(method, true, false);
  ASSERT_EQ(parser.decompose_string("color=red,blue&size=~3,7", nullptr), 3);
  ZodAttach at;
  FlagsRecall copy(*parser.get_flags_list(), &at);
  EXPECT_EQ(show_query(&copy), show_query(parser.get_flags_list()));
  FlagsRecall shared(*parser.get_flags_list(), nullptr);
  EXPECT_EQ(shared.flagLabels[0]->labelName, parser.get_flags_list()->flagLabels[0]->labelName);
}

TEST_F(FlagsGrammarRecall, RandomQueriesMatchReference) {
  std::mt19937 rng(1215);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  const char* labels[] = {"color", "shape", "zzz"};
  const char* values[] = {"red", "blue", "green", "round", "square", "purple"};
  const char* bare[] = {"x", "y", "q"};
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    std::vector<std::string> expect;
    int found = 0, invalid = 0;
    auto lookup = [&](const std::string& name, int neg, std::string* out) {
      const Large* ids = nullptr;
      if (method->get_flag_index(name.c_str(), &ids) <= 0) {
        ++invalid;
        return;
      }
      ++found;
      const std::string value = name.substr(name.find('=') == std::string::npos ? 0 : name.find('=') + 1);
      *out += std::string(out->back() == ':' ? " " : " | ") + name + "/" + value + "/-1/" +
              num(neg ? ~(int)ids[0] : (int)ids[0]) + "/0/1";
    };
    int groups = 1 + pick(4);
    for (int g = 0; g < groups; ++g) {
      if (g)
        text += "&";
      if (pick(3) == 0) {
        std::string v = bare[pick(3)];
        int neg = pick(4) == 0;
        text += (neg ? "~" : "") + v;
        std::string label = "(null)[-1,0]:";
        lookup(v, neg, &label);
        if (label.back() != ':')
          expect.push_back(label);
        continue;
      }
      std::string name = labels[pick(3)];
      text += name + "=";
      std::string label = name + "[-1,0]:";
      int n = 1 + pick(3);
      for (int i = 0; i < n; ++i) {
        std::string v = values[pick(6)];
        int neg = pick(4) == 0;
        text += (i ? "," : "") + std::string(neg ? "~" : "") + v;
        lookup(name + "=" + v, neg, &label);
      }
      if (label.back() != ':')
        expect.push_back(label);
    }
    SCOPED_TRACE(text);
    FlagsDecomposeRecall parser(method, true, false);
    ASSERT_EQ(parser.decompose_string(text.c_str(), nullptr), found);
    ASSERT_EQ(show_query(parser.get_flags_list()), expect);
    ASSERT_EQ(parser.get_flags_list()->numInvalid, invalid);
  }
}

}  // namespace
