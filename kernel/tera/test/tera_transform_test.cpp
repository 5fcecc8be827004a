// The transformation registry, the factory's description syntax, chains and
// saved records (with the standard kinds and test kinds of our own).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_transform.h"
#include "kernel/tera/tera_transform_std.h"
#include "kernel/tera/test/tera_transform_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

using tera_test::coded;
using tera_test::read_record;
using tera_test::save_record;

namespace {

// Accepts descriptions that start with "ECHO" and codes a query as
// "<description>(<query>)"; eval gives the query's length.
class EchoTransform : public TeraTransform {
public:
  explicit EchoTransform(const std::string& d) : desc(d) {}
  using TeraTransform::code;
  char* code(const char* query, ZodAttach* at) override {
    if (!query) return nullptr;
    std::string out = desc + "(" + query + ")";
    return at->attach(out.c_str());
  }
  int eval(const char* query) override { return query ? (int)strlen(query) : -1; }
  int read(ZodFile* file) override {
    ZodAttach temp;
    char* d = file->get_string(&temp);
    if (!d) return -1;
    desc = d;
    return 0;
  }
  int save(ZodFile* file) const override { return file->put_string(desc.c_str()); }
  int magic() const override { return magic_number("ECHOX"); }
  TeraTransform* make(const char* description, const char*) const override {
    if (!description) return new EchoTransform("");
    return strncmp(description, "ECHO", 4) == 0 ? new EchoTransform(description) : nullptr;
  }
  TeraTransform* copy() const override { return new EchoTransform(desc); }
  std::string desc;
};

// A kind that accepts one keyword and tags its output, to see which
// prototype answered.
class TagTransform : public TeraTransform {
public:
  TagTransform(const char* k, const char* t) : keyword(k), tag(t) {}
  using TeraTransform::code;
  char* code(const char* query, ZodAttach* at) override {
    return query ? at->attach((std::string(tag) + query).c_str()) : nullptr;
  }
  int magic() const override { return magic_number("TAGX"); }
  TeraTransform* make(const char* description, const char*) const override {
    return description && strcmp(description, keyword) == 0 ? new TagTransform(keyword, tag)
                                                            : nullptr;
  }
  TeraTransform* copy() const override { return new TagTransform(keyword, tag); }
  const char* keyword;
  const char* tag;
};

// Test kinds live as long as the registry: static, like every prototype.
EchoTransform echo_prototype("");
TeraTransform::Factory echo_record(&echo_prototype, 1);
// Two kinds of one priority that accept the same description.
TagTransform twin_a("TWIN", "a:");
TagTransform twin_b("TWIN", "b:");
TeraTransform::Factory twin_a_record(&twin_a, 3);
TeraTransform::Factory twin_b_record(&twin_b, 3);
// Built-in ranks registered after the library's own kinds: they must still
// find their places around them.
TagTransform fake_phone("FAKE_PHONE", "phone:");
TagTransform fake_pinyin("FAKE_PINYIN", "pinyin:");
TagTransform late_kind("LATE_KIND", "late:");
TeraTransform::Factory fake_pinyin_record(&fake_pinyin, 2, TeraTransform::RANK_PINYIN);
TeraTransform::Factory late_record(&late_kind, 2);
TeraTransform::Factory fake_phone_record(&fake_phone, 2, TeraTransform::RANK_PHONE);

std::vector<const TeraTransform::Factory*> registry() {
  std::vector<const TeraTransform::Factory*> list;
  for (const TeraTransform::Factory* f = TeraTransform::Factory::first(); f; f = f->nextFactory)
    list.push_back(f);
  return list;
}

int position(const TeraTransform* proto) {
  std::vector<const TeraTransform::Factory*> list = registry();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i]->protoType == proto) return (int)i;
  return -1;
}

// The registry position of the prototype that makes `description`.
int position_of_kind(const char* description) {
  std::unique_ptr<TeraTransform> made(TeraTransform::factory(description, nullptr));
  if (!made) return -1;
  for (const TeraTransform::Factory* f : registry())
    if (f->protoType->magic() == made->magic()) return position(f->protoType);
  return -1;
}

std::unique_ptr<TeraTransform> make(const char* description, const char* encoding = nullptr) {
  return std::unique_ptr<TeraTransform>(TeraTransform::factory(description, encoding));
}

TeraChainTransform* as_chain(TeraTransform* t) { return dynamic_cast<TeraChainTransform*>(t); }

// ---- registry ----

TEST(TeraTransformRegistry, OrderedByPriorityThenRankThenRegistration) {
  std::vector<const TeraTransform::Factory*> list = registry();
  for (size_t i = 1; i < list.size(); ++i) {
    ASSERT_GE(list[i - 1]->prioLevel, list[i]->prioLevel);
    if (list[i - 1]->prioLevel == list[i]->prioLevel) {
      EXPECT_LE(list[i - 1]->orderRank, list[i]->orderRank);
    }
  }
  int standard = position_of_kind("TRIM_ALL");
  int latin = position_of_kind("ANY_TO_LATIN");
  ASSERT_GE(standard, 0);
  ASSERT_GE(latin, 0);
  EXPECT_EQ(latin, standard + 1);
  EXPECT_LT(position(&fake_phone), standard);
  EXPECT_GT(position(&fake_pinyin), latin);
  EXPECT_GT(position(&late_kind), position(&fake_pinyin));
  EXPECT_LT(position(&twin_a), standard);   // priority 3 before 2
  EXPECT_GT(position(&echo_prototype), position(&late_kind));  // priority 1 after 2
}

TEST(TeraTransformRegistry, FirstRegisteredOfTheHighestPriorityAnswers) {
  EXPECT_EQ(position(&twin_a) + 1, position(&twin_b));
  std::unique_ptr<TeraTransform> t = make("TWIN");
  ASSERT_TRUE(t);
  EXPECT_EQ(coded(*t, "x"), "a:x");
}

TEST(TeraTransformRegistry, RegisteringARecordTwiceChangesNothing) {
  std::vector<const TeraTransform::Factory*> before = registry();
  EXPECT_EQ(TeraTransform::Factory::link(&twin_b_record), 0);
  EXPECT_EQ(TeraTransform::Factory::link(&echo_record), 0);
  EXPECT_EQ(registry(), before);
}

// ---- factory ----

TEST(TeraTransformFactory, EmptyAndUnknownDescriptions) {
  EXPECT_FALSE(make(nullptr));
  EXPECT_FALSE(make(""));
  EXPECT_FALSE(make("NO_SUCH_KIND"));
  EXPECT_FALSE(make("<TRIM_ALL"));  // a '<' in front never separates
}

TEST(TeraTransformFactory, ChainAppliesThePartAfterTheSeparatorFirst) {
  std::unique_ptr<TeraTransform> t = make("ADD_ELLIPSIS < FIRST_WORD");
  ASSERT_TRUE(t);
  TeraChainTransform* chain = as_chain(t.get());
  ASSERT_TRUE(chain);
  EXPECT_EQ(coded(*t, "hello world"), "hello...");
  EXPECT_EQ(coded(*t, nullptr), "<null>");
  EXPECT_EQ(static_cast<StandardTransform*>(chain->prefixTrafo)->stringOperation,
            StandardTransform::ADD_ELLIPSIS);
  EXPECT_EQ(static_cast<StandardTransform*>(chain->chainTrafo)->stringOperation,
            StandardTransform::FIRST_WORD);

  std::unique_ptr<TeraTransform> tight = make("TRIM_ALL<TAB2SPACE");
  ASSERT_TRUE(as_chain(tight.get()));
  EXPECT_EQ(coded(*tight, "\ta\t\tb "), "a b");
}

TEST(TeraTransformFactory, ChainsNestToTheRight) {
  std::unique_ptr<TeraTransform> t = make("ADD_ELLIPSIS < FIRST_WORD < TRIM_ALL");
  ASSERT_TRUE(t);
  TeraChainTransform* outer = as_chain(t.get());
  ASSERT_TRUE(outer);
  EXPECT_FALSE(as_chain(outer->prefixTrafo));
  EXPECT_TRUE(as_chain(outer->chainTrafo));
  EXPECT_EQ(coded(*t, "   hello    world "), "hello...");
}

TEST(TeraTransformFactory, EscapedSeparators) {
  // One backslash escapes: the whole text goes to the prototypes.
  std::unique_ptr<TeraTransform> one = make("ECHO\\<X");
  ASSERT_TRUE(one);
  EXPECT_FALSE(as_chain(one.get()));
  EXPECT_EQ(coded(*one, "q"), "ECHO\\<X(q)");
  // Two backslashes escape each other: the '<' separates, the prefix keeps them.
  std::unique_ptr<TeraTransform> two = make("ECHO\\\\ < TRIM_ALL");
  ASSERT_TRUE(two);
  TeraChainTransform* chain = as_chain(two.get());
  ASSERT_TRUE(chain);
  EXPECT_EQ(static_cast<EchoTransform*>(chain->prefixTrafo)->desc, "ECHO\\\\");
  EXPECT_EQ(coded(*two, " q "), "ECHO\\\\(q)");
  // Three: escaped again; the rest is white-space trimmed on the left only.
  std::unique_ptr<TeraTransform> three = make("ECHO\\\\\\< a");
  ASSERT_TRUE(three);
  EXPECT_FALSE(as_chain(three.get()));
  std::unique_ptr<TeraTransform> rest = make("ECHO  <\t ECHO b ");
  ASSERT_TRUE(as_chain(rest.get()));
  EXPECT_EQ(coded(*rest, "q"), "ECHO(ECHO b (q))");
}

TEST(TeraTransformFactory, ChainWithAnUnknownPartIsRefused) {
  EXPECT_FALSE(make("TRIM_ALL < NO_SUCH_KIND"));
  EXPECT_FALSE(make("NO_SUCH_KIND < TRIM_ALL"));
  EXPECT_FALSE(make("TRIM_ALL < FIRST_WORD < NO_SUCH_KIND"));
  EXPECT_FALSE(make("TRIM_ALL < "));
  EXPECT_FALSE(make(" < TRIM_ALL"));
}

TEST(TeraTransformFactory, ChainDepthIsBounded) {
  std::string deep = "ADD_ELLIPSIS";
  for (int i = 1; i < TeraTransform::MAX_CHAIN_DEPTH; ++i) deep += "<REMOVE_ELLIPSIS";
  std::unique_ptr<TeraTransform> t = make(deep.c_str());
  ASSERT_TRUE(t);  // MAX_CHAIN_DEPTH - 1 separators
  EXPECT_EQ(coded(*t, "a..."), "a...");
  std::unique_ptr<TeraTransform> back = read_record(save_record(*t));
  ASSERT_TRUE(back);
  EXPECT_EQ(coded(*back, "b......"), "b...");
  EXPECT_FALSE(make((deep + "<TRIM_ALL").c_str()));
}

// ---- chain operations ----

TEST(TeraTransformChain, FlagsEvalCopyAndSeveralResults) {
  std::unique_ptr<TeraTransform> pinyin = make("NORM_PINYIN < REVERSE_NORM_PINYIN");
  std::unique_ptr<TeraTransform> mapped = make("NORM_PINYIN < TRIM_ALL");
  std::unique_ptr<TeraTransform> echo = make("ECHO < TRIM_ALL");
  ASSERT_TRUE(pinyin && mapped && echo);
  EXPECT_EQ(pinyin->needs_map(), 0);
  EXPECT_EQ(mapped->needs_map(), 1);
  EXPECT_TRUE(pinyin->is_parallelizable());
  EXPECT_FALSE(echo->is_parallelizable());
  EXPECT_EQ(pinyin->eval("x"), -1);  // the standard kind does not evaluate
  EXPECT_EQ(echo->eval("  ab  "), 2);
  EXPECT_EQ(as_chain(echo.get())->make("ECHO", nullptr), nullptr);

  std::unique_ptr<TeraTransform> copy(mapped->copy());
  mapped.reset();
  ASSERT_TRUE(as_chain(copy.get()));
  EXPECT_EQ(coded(*copy, " zhong  guo "), ">o~ guo");

  ZodAttach at;
  char** out = nullptr;
  EXPECT_EQ(copy->code("zhang", &out, &at), 1);
  EXPECT_STREQ(out[0], ">a~");
}

TEST(TeraTransformChain, EmptyChainIsHarmless) {
  TeraChainTransform empty;
  ZodAttach at;
  EXPECT_EQ(empty.code("x", &at), nullptr);
  EXPECT_EQ(empty.eval("x"), -1);
  EXPECT_EQ(empty.copy(), nullptr);
  ZodFile count;
  count.scan();
  EXPECT_LT(empty.save(&count), 0);
}

// ---- saved records ----

TEST(TeraTransformRecords, SavedChainReadsBackWithItsPartsInOrder) {
  std::unique_ptr<TeraTransform> t = make("ADD_ELLIPSIS < ECHO < ANY_TO_LATIN");
  ASSERT_TRUE(t);
  bool fully = false;
  std::unique_ptr<TeraTransform> back = read_record(save_record(*t), &fully);
  ASSERT_TRUE(back);
  EXPECT_TRUE(fully);
  TeraChainTransform* chain = as_chain(back.get());
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->magic(), TeraChainTransform::chain_magic());
  EXPECT_TRUE(dynamic_cast<StandardTransform*>(chain->prefixTrafo));
  ASSERT_TRUE(as_chain(chain->chainTrafo));
  EXPECT_TRUE(dynamic_cast<EchoTransform*>(as_chain(chain->chainTrafo)->prefixTrafo));
  EXPECT_TRUE(dynamic_cast<AnyToLatinTransform*>(as_chain(chain->chainTrafo)->chainTrafo));
  const char* text = "\xD0\x96\xD1\x83\xD0\xBA";  // Жук
  EXPECT_EQ(coded(*back, text), coded(*t, text));
  EXPECT_EQ(coded(*back, text), "ECHO(ZHuk)...");
}

TEST(TeraTransformRecords, ChainMagicDiffersFromEveryKind) {
  for (const TeraTransform::Factory* f = TeraTransform::Factory::first(); f; f = f->nextFactory)
    EXPECT_NE(f->protoType->magic(), TeraChainTransform::chain_magic());
  EXPECT_EQ(TeraChainTransform::chain_magic(), magic_number("TCHNX"));
}

std::vector<char> ints(std::initializer_list<int> values) {
  std::vector<char> bytes(values.size() * 4);
  size_t k = 0;
  for (int v : values) {
    memcpy(&bytes[k], &v, 4);
    k += 4;
  }
  return bytes;
}

TEST(TeraTransformRecords, UnknownMagicGivesNullWithoutMessage) {
  zod_test::ScopedCollect rep;
  EXPECT_FALSE(read_record(ints({magic_number("NOSUC"), 2})));
  EXPECT_EQ(rep.collect.errors(), 0);
}

TEST(TeraTransformRecords, ChainWithAnUnreadablePartIsRefused) {
  zod_test::ScopedCollect rep;
  int chain = TeraChainTransform::chain_magic();
  int stdx = magic_number("STDX");
  EXPECT_TRUE(read_record(ints({chain, stdx, 2, stdx, 6})));
  EXPECT_FALSE(read_record(ints({chain, stdx, 2, magic_number("NOSUC"), 6})));
  EXPECT_TRUE(rep.collect.has("tera_transform:56: ERROR in rc->read(file), error code -1"));
  EXPECT_FALSE(read_record(ints({chain, magic_number("NOSUC"), 2, stdx, 6})));
  // A bad operation inside a chain.
  EXPECT_FALSE(read_record(ints({chain, stdx, 2, stdx, 99})));
}

TEST(TeraTransformRecords, DeeplyNestedChainsAreRefused) {
  zod_test::ScopedCollect rep;
  std::vector<int> values(200, TeraChainTransform::chain_magic());
  std::vector<char> bytes(values.size() * 4);
  memcpy(bytes.data(), values.data(), bytes.size());
  EXPECT_FALSE(read_record(bytes));
}

TEST(TeraTransformRecords, TruncatedRecordsNeverMakeAnObject) {
  zod_test::ScopedCollect rep;
  std::unique_ptr<TeraTransform> t = make("ADD_ELLIPSIS < ECHO x < ANY_TO_LATIN");
  std::vector<char> full = save_record(*t);
  for (size_t len = 1; len < full.size(); ++len) {
    std::vector<char> cut(full.begin(), full.begin() + (long)len);
    try {
      EXPECT_FALSE(read_record(cut)) << "cut at " << len;
    } catch (const ZodException&) {
      // The buffer reader refuses to read past the end.
    }
  }
}

// ---- resource directory ----

TEST(TeraTransformResources, PathIsCopiedAndReplaced) {
  std::string dir = "/tmp/resources";
  TeraTransform::set_resource_path(dir.c_str());
  dir[1] = 'X';
  EXPECT_STREQ(TeraTransform::get_resource_path(), "/tmp/resources");
  TeraTransform::set_resource_path("/other");
  EXPECT_STREQ(TeraTransform::get_resource_path(), "/other");
  TeraTransform::set_resource_path(nullptr);
  EXPECT_EQ(TeraTransform::get_resource_path(), nullptr);
}

}  // namespace
