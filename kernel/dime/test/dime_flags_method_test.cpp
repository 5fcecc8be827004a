// The FLAGS field method's model, build and saved section: the numbering and
// rendering of flags (empty item, artificial and numeric labels, fixed label
// positions), the flag-name look-up with unique completion, the build's
// options, input files and messages, save, read and save giving the same
// bytes from a stream, a buffer and a mapping, refused damaged sections, and
// every entry of random fields against a plain model of the input records.
#include "kernel/dime/dime_flags_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/dime_flags.h"
#include "kernel/dime/dime_uuid_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_wrap.h"

using tera_edit_test::Lines;

namespace {

const char kNoOpt[] = "-optimization NOT_AT_ALL";

std::unique_ptr<DimeFlagsMethod> configured(const std::string& opts) {
  auto m = std::make_unique<DimeFlagsMethod>();
  EXPECT_EQ(m->configure_build_options(opts.c_str(), nullptr), 0) << opts;
  return m;
}

// A method built from `lines`; `*rc` receives what make answered.
std::unique_ptr<DimeFlagsMethod> build(const Lines& lines, const std::string& opts, int* rc = nullptr,
                                       ZodReporter* rep = ZodReporter::null()) {
  auto m = configured(opts);
  tera_edit_test::VectorReader reader(lines);
  const int made = m->make(&reader, 0, rep, nullptr);
  if (rc != nullptr)
    *rc = made;
  else
    EXPECT_EQ(made, 0) << opts;
  return m;
}

std::string text_or_null(const char* s) { return s ? std::string(s) : std::string("<null>"); }

std::string show(const DimeFlagsMethod& m, Large entry) {
  ZodAttach at;
  return text_or_null(m.show(entry, &at));
}

std::vector<int> flags_of(const DimeFlagsMethod& m, Large entry) {
  ZodAttach at;
  int* flags = nullptr;
  const int n = m.get_flags(&flags, entry, 0, nullptr, m.numDomains, m.flagDomains, &at);
  return std::vector<int>(flags, flags + (n > 0 ? n : 0));
}

std::set<std::string> items_of(DimeFlagsMethod& m, Large entry) {
  std::set<std::string> out;
  ZodAttach at;
  for (int id : flags_of(m, entry)) out.insert(text_or_null(m.get_item((Large)id, &at)));
  return out;
}

int flag_id(const DimeFlagsMethod& m, const char* name) {
  const Large* ids = nullptr;
  return m.get_flag_index(name, &ids) == 1 ? (int)ids[0] : -1;
}

std::map<std::string, std::set<std::string>> parse_rendered(const std::string& text);

std::string image(const DimeFlagsMethod& m) {
  return zod_test::image_of([&](ZodFile* f) { m.save(f); });
}

// A method read from a buffer that lives as long as it (its arrays may point
// into the buffer).
struct Reread {
  std::vector<Mask> buf;
  ZodFile file;
  DimeFlagsMethod method;
};

// Reads `bytes` as a buffer; null when the method refuses them.
std::unique_ptr<Reread> reread(const std::string& bytes) {
  auto r = std::make_unique<Reread>();
  r->buf.resize(bytes.size() / 8 + 1);
  memcpy(r->buf.data(), bytes.data(), bytes.size());
  if (r->file.init_read(reinterpret_cast<const char*>(r->buf.data()), (VInt)bytes.size()) != 0) return nullptr;
  if (dime_test::guarded_read(&r->method, &r->file) < 0) return nullptr;
  return r;
}

// ---------------------------------------------------------------- model

TEST(FlagsMethodModel, Registration) {
  EXPECT_EQ(DimeFlagsMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(magic_number("FLAGS")));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "FLAGS");
  EXPECT_NE(dynamic_cast<DimeFlagsMethod*>(m.get()), nullptr);
  EXPECT_NE(dast_build_options_parser("flags", nullptr), nullptr);
  EXPECT_NE(dast_recall_options_parser("FLAGS", nullptr), nullptr);
  EXPECT_TRUE(m->is_parallelizable());
  EXPECT_EQ(m->can_sort(), 0);
  EXPECT_EQ(m->get_num_items(), 0);  // no model yet: numFlags is -1
  EXPECT_EQ(static_cast<DimeFlagsMethod*>(m.get())->numFlags, -1);
}

TEST(FlagsMethodModel, EmptyItemAndItemCount) {
  auto m = build({{"color=red&size=XL", 0}, {"color=blue", 1}}, kNoOpt);
  EXPECT_EQ(m->numFlags, 3);
  EXPECT_EQ(m->get_num_items(), 4);
  ZodAttach at;
  EXPECT_EQ(text_or_null(m->get_item(0, &at)), "");
  std::set<std::string> all;
  for (Large id = 1; id <= 3; ++id) all.insert(text_or_null(m->get_item(id, &at)));
  EXPECT_EQ(all, (std::set<std::string>{"color=blue", "color=red", "size=XL"}));
  EXPECT_EQ(m->get_item(4, &at), nullptr);
  EXPECT_EQ(show(*m, 0), "color=red&size=XL");
  EXPECT_EQ(show(*m, 1), "color=blue");
  // Ids ascend over labels in label order, values in value order.
  EXPECT_EQ(flag_id(*m, "color=blue"), 1);
  EXPECT_EQ(flag_id(*m, "color=red"), 2);
  EXPECT_EQ(flag_id(*m, "size=XL"), 3);
  ASSERT_EQ(m->numLabels, 2);
  EXPECT_EQ(m->labelOffset[0], 1);
  EXPECT_EQ(m->labelOffset[1], 3);
  EXPECT_EQ(m->labelOffset[2], 4);
  EXPECT_EQ(m->numDomains, 1);
  EXPECT_STREQ(m->flagDomains[0]->domainStr, "");
  EXPECT_EQ(m->find_domain(1), 0);
  EXPECT_EQ(m->find_domain(3), 0);
  EXPECT_EQ(m->find_domain(4), -1);
  EXPECT_EQ(m->find_domain(0), -1);
  // Entry lengths count the distinct labels.
  ASSERT_NE(m->entryLength, nullptr);
  EXPECT_EQ(m->entryLength[0], 2);
  EXPECT_EQ(m->entryLength[1], 1);
  EXPECT_EQ(m->numCombinations, 2u);
}

TEST(FlagsMethodModel, ArtificialLabelRendersAsValue) {
  auto m = build({{"red", 0}, {"blue&size=1", 1}}, kNoOpt);
  EXPECT_EQ(show(*m, 0), "red");
  ZodAttach at;
  const int red = flag_id(*m, "red");
  ASSERT_GT(red, 0);
  EXPECT_EQ(text_or_null(m->get_item((Large)red, &at)), "red");
  EXPECT_EQ(items_of(*m, 1), (std::set<std::string>{"blue", "size=1"}));
}

TEST(FlagsMethodModel, NumericValuesAreStoredAsBits) {
  zod_test::TempDir dir;
  const std::string numeric = dir.file("numeric.txt");
  zod_test::spit(numeric, "# numeric labels\nsize\n");
  auto m = build({{"size=5", 0}, {"size=0", 1}, {"size=2", 2}, {"color=red&size=5", 3}},
                 std::string(kNoOpt) + " -numeric_labels " + numeric);
  ASSERT_EQ(m->numericLabels.numEntry, 1u);
  ASSERT_NE(m->maxBit, nullptr);
  EXPECT_EQ(m->maxBit[0], 2);  // 5 + 1 = 110 in binary
  const Large* ids = nullptr;
  ASSERT_EQ(m->get_numeric_index("size", &ids), 1);
  const int b00 = (int)ids[0];
  ZodAttach at;
  EXPECT_STREQ(m->flagHeap.get_line((Large)b00, &at), "B00");
  EXPECT_EQ(flags_of(*m, 0), (std::vector<int>{b00 + 1, b00 + 2}));
  EXPECT_EQ(flags_of(*m, 1), (std::vector<int>{b00}));
  EXPECT_EQ(show(*m, 0), "size=5");
  EXPECT_EQ(show(*m, 1), "size=0");
  EXPECT_EQ(show(*m, 2), "size=2");
  EXPECT_EQ(show(*m, 3), "color=red&size=5");
  EXPECT_EQ(text_or_null(m->get_item((Large)b00 + 1, &at)), "size=B01");
}

TEST(FlagsMethodModel, EmptyRecordRendering) {
  auto m = build({{"color=red", 0}}, kNoOpt);
  ZodAttach at;
  EXPECT_EQ(text_or_null(m->get_string(0, nullptr, 0, &at)), "");
  const int red[] = {flag_id(*m, "color=red")};
  EXPECT_EQ(text_or_null(m->get_string(1, red, 3, &at)), "color=red&&");
  EXPECT_EQ(show(*m, 7), "");  // an entry without combination
  auto fixed = build({{"a&b&c", 0}}, std::string(kNoOpt) + " -labels p&q&r");
  EXPECT_EQ(text_or_null(fixed->get_string(0, nullptr, 0, &at)), "&&&");
  EXPECT_EQ(show(*fixed, 1), "&&&");
  DimeFlagsMethod empty;
  EXPECT_EQ(empty.get_string(0, nullptr, 0, &at), nullptr);
  EXPECT_EQ(empty.show(0, &at), nullptr);
}

TEST(FlagsMethodModel, UniquePrefixFindsTheFlag) {
  auto m = build({{"color=red", 0}, {"color=blue", 1}, {"color=black", 2}}, kNoOpt);
  const int red = flag_id(*m, "color=red");
  ASSERT_GT(red, 0);
  EXPECT_EQ(flag_id(*m, "color=re"), red);
  const Large* ids = nullptr;
  EXPECT_EQ(m->get_flag_index("color=bl", &ids), 0);  // blue or black
  EXPECT_EQ(m->get_flag_index("color=x", &ids), 0);
  EXPECT_EQ(m->get_flag_index("size=1", &ids), 0);
  DimeFlagsMethod unbuilt;
  EXPECT_EQ(unbuilt.get_flag_index("color=red", &ids), 0);
}

TEST(FlagsMethodModel, ReconfigureNeedsAFlagsMethod) {
  auto m = build({{"a=x", 0}}, kNoOpt);
  {
    zod_test::ScopedCollect quiet;
    DimeUuidMethod other;
    EXPECT_EQ(m->reconfigure(static_cast<DastBaseMethod*>(&other)), -1);
  }
  DimeFlagsMethod source;
  ASSERT_EQ(source.configure_recall_options("-full_cands"), 0);
  source.flagsFeatures = DimeFlagsMethod::ENTRY_LENGTH;
  EXPECT_EQ(m->reconfigure(static_cast<DastBaseMethod*>(&source)), 0);
  EXPECT_TRUE(m->recallOpts.fullCands);
  EXPECT_EQ(m->flagsFeatures, (int)DimeFlagsMethod::ENTRY_LENGTH);
}

TEST(FlagsMethodModel, ItemsAreFlagNameEntries) {
  auto m = build({{"a=x&b=y", 0}, {"b=z", 1}}, kNoOpt);
  ZodAttach at;
  Large* items = nullptr;
  ASSERT_EQ(m->get_items(0, &items, &at), 2);
  std::set<Large> distinct(items, items + 2);
  EXPECT_EQ(distinct.size(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_NE(items[i], ZodIdMap::NONE);
  EXPECT_EQ(m->get_items(5, &items, &at), 0);
}

// ---------------------------------------------------------------- build

TEST(FlagsMethodBuild, FixedPositionLabels) {
  const std::string opts = std::string(kNoOpt) + " -labels p&q&r";
  auto m = build({{"a&b&c", 0}, {"x&&z", 1}}, opts);
  EXPECT_EQ(m->useFixedPos, 1);
  EXPECT_EQ(m->numLabels, 3);
  EXPECT_EQ(m->entryLength, nullptr);
  ASSERT_NE(m->labelPos, nullptr);
  EXPECT_EQ(show(*m, 0), "a&b&c");
  EXPECT_EQ(show(*m, 1), "x&&z");
  ZodAttach at;
  EXPECT_EQ(text_or_null(m->get_item((Large)flag_id(*m, "q=b"), &at)), "q=b");
  // Too few groups: the build stops, or the record is skipped.
  {
    zod_test::ScopedCollect quiet;
    auto m2 = configured(opts);
    tera_edit_test::VectorReader reader({{"a&b&c", 0}, {"a&b", 1}});
    EXPECT_THROW(m2->make(&reader, 0, ZodReporter::null(), nullptr), ZodException);
    EXPECT_EQ(m2->numFlags, -1);
  }
  zod_test::CollectReporter rep;
  int rc = 0;
  auto skipped = build({{"a&b&c", 0}, {"a&b", 1}}, opts + " -ignore_invalid", &rc, &rep);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(show(*skipped, 1), "&&&");
  EXPECT_TRUE(rep.has("Invalid number of flags in line 1"));
  EXPECT_TRUE(rep.has("String \"a&b\" does not contain the configured 3 flags"));
}

TEST(FlagsMethodBuild, MoreLabelsThanPositionsFail) {
  zod_test::ScopedCollect quiet;
  zod_test::CollectReporter rep;
  int rc = 0;
  build({{"a&b", 0}, {"z=c&d", 1}, {"a&y=c", 2}}, std::string(kNoOpt) + " -labels p&q", &rc, &rep);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(rep.has("label positions are configured"));
}

TEST(FlagsMethodBuild, DomainFileConflictWarns) {
  zod_test::TempDir dir;
  const std::string domains = dir.file("domains.txt");
  zod_test::spit(domains, "# label to domain\na\td1\na\td2\nbad line\nb\td1\n");
  auto m = configured(std::string(kNoOpt) + " -domain_file " + domains);
  zod_test::CollectReporter rep;
  StrAvlTree<char*> tree(nullptr);
  ZodAttach at;
  EXPECT_EQ(m->read_preconfigured_domains(&tree, &rep, &at), 3);
  EXPECT_STREQ(tree.search("a"), "d1");
  EXPECT_TRUE(rep.has("Label 'a' was already configured for domain 'd1' and will be not be overwritten by "
                      "domain'd2'."));
  EXPECT_TRUE(rep.has("Domain configuration file does not match expected format. File must be of format "
                      "'<label><tab><domain>' but string 'bad line' does not match this format. Skipping line."));
  tera_edit_test::VectorReader reader({{"a=x&b=y&c=z", 0}, {"a=w", 1}});
  ASSERT_EQ(m->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  ASSERT_EQ(m->numDomains, 2);
  EXPECT_STREQ(m->flagDomains[0]->domainStr, "");
  EXPECT_STREQ(m->flagDomains[1]->domainStr, "d1");
  EXPECT_EQ(m->find_domain(flag_id(*m, "a=x")), 1);
  EXPECT_EQ(m->find_domain(flag_id(*m, "b=y")), 1);
  EXPECT_EQ(m->find_domain(flag_id(*m, "c=z")), 0);
  EXPECT_EQ(items_of(*m, 0), (std::set<std::string>{"a=x", "b=y", "c=z"}));
}

Lines one_label_per_record(int labels) {
  Lines lines;
  for (int i = 0; i < labels; ++i) lines.emplace_back("l" + std::to_string(i) + "=v", (Large)i);
  return lines;
}

TEST(FlagsMethodBuild, ManyLabelsWithoutOptimisationStayOneDomain) {
  zod_test::CollectReporter rep;
  auto m = build(one_label_per_record(1001), kNoOpt, nullptr, &rep);
  int warnings = 0;
  for (const std::string& t : rep.texts)
    warnings += t.find("A flags method will be built with 1001 labels. These are most likely too many labels for "
                       "a flags method. Please check your configuration.") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(rep.has("Skipping optimization (deactivated by config)"));
  EXPECT_FALSE(rep.has("Domain Optimization is enabled"));
  ASSERT_EQ(m->numDomains, 1);
  EXPECT_STREQ(m->flagDomains[0]->domainStr, "");
  EXPECT_EQ(m->numLabels, 1001);
}

// 2,000 labels over a threshold of 800 make 3 buckets. The records fail after
// entering their label, so the buckets hold no combination and the optimiser
// has nothing to do.
TEST(FlagsMethodBuild, PreSplitAnnouncesBuckets) {
  Lines lines;
  for (int i = 0; i < 2000; ++i) lines.emplace_back("l" + std::to_string(i) + "=v&x=a=b", (Large)i);
  zod_test::ScopedCollect quiet;
  zod_test::CollectReporter rep;
  auto m = build(lines, "-optimization STRONGLY_FAVOR_SPEED -ignore_invalid", nullptr, &rep);
  EXPECT_TRUE(rep.has("Performing bucketing of default domain before optimization. (2000 labels, threshold is 800)"));
  EXPECT_TRUE(rep.has("Using 3 buckets"));
  EXPECT_TRUE(rep.has("Domain Optimization is enabled but should most likely be disabled for 2000 labels."));
  EXPECT_EQ(m->numFlags, 0);
}

// A small pre-split that the optimiser then works on: every record keeps its flags.
TEST(FlagsMethodBuild, PreSplitBucketsAreOptimised) {
  Lines lines;
  for (int i = 0; i < 40; ++i)
    lines.emplace_back("l" + std::to_string(i % 20) + "=v" + std::to_string(i % 3) + "&l" +
                           std::to_string((i * 7) % 20) + "=w",
                       (Large)i);
  auto m = configured("");
  m->optiConfig.bucketThresh = 8;
  zod_test::CollectReporter rep;
  tera_edit_test::VectorReader reader(lines);
  ASSERT_EQ(m->make(&reader, 0, &rep, nullptr), 0);
  EXPECT_TRUE(rep.has("Performing bucketing of default domain before optimization. (20 labels, threshold is 8)"));
  EXPECT_TRUE(rep.has("Using 3 buckets"));
  for (const auto& [text, entry] : lines) {
    std::map<std::string, std::set<std::string>> want;
    for (const std::string& group : {text.substr(0, text.find('&')), text.substr(text.find('&') + 1)})
      want[group.substr(0, group.find('='))].insert(group.substr(group.find('=') + 1));
    EXPECT_EQ(parse_rendered(show(*m, entry)), want) << text;
  }
}

TEST(FlagsMethodBuild, ExtractToEmptySkipsTheRecord) {
  auto m = build({{"___a=x", 0}, {"abc", 1}, {"___b=y", 2}}, std::string(kNoOpt) + " -extract DEL_PREFIX_3");
  EXPECT_EQ(m->numFlags, 2);
  EXPECT_EQ(show(*m, 0), "a=x");
  EXPECT_EQ(show(*m, 1), "");
  EXPECT_EQ(show(*m, 2), "b=y");
  EXPECT_EQ(m->numCombinations, 3u);
  EXPECT_NE(m->flagsFeatures & DimeFlagsMethod::FEATURE_EXTRACT, 0);
}

TEST(FlagsMethodBuild, EmptyStringBreaksTheBuild) {
  zod_test::CollectReporter rep;
  int rc = 0;
  auto m = build({{"a=x", 0}, {"", 1}}, kNoOpt, &rc, &rep);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(rep.has("Flag string '' is not valid. Breaking build for flags method."));
  EXPECT_EQ(m->numFlags, -1);
  EXPECT_EQ(m->numDomains, 0);
  auto skipped = build({{"a=x", 0}, {"", 1}, {"a=b=c", 2}, {"b=y", 3}}, std::string(kNoOpt) + " -ignore_invalid");
  EXPECT_EQ(show(*skipped, 0), "a=x");
  EXPECT_EQ(show(*skipped, 1), "");
  EXPECT_EQ(show(*skipped, 3), "b=y");
}

TEST(FlagsMethodBuild, MoreThan65535LabelsFail) {
  zod_test::ScopedCollect quiet;
  zod_test::CollectReporter rep;
  int rc = 0;
  auto m = build(one_label_per_record(65536), kNoOpt, &rc, &rep);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(rep.has("A flags method cannot be built with 65536 labels; at most 65535 are possible."));
  EXPECT_EQ(m->numFlags, -1);
  EXPECT_EQ(m->numLabels, 0);
  // One record with that many labels is invalid in itself.
  std::string big;
  // Ascending labels: each flag enters the record's list at its head.
  for (int i = 0; i < 65536; ++i) {
    char group[32];
    snprintf(group, sizeof group, "%sl%05d=v", i ? "&" : "", i);
    big += group;
  }
  zod_test::CollectReporter rep2;
  build({{big, 0}}, kNoOpt, &rc, &rep2);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(rep2.has("has 65536 labels; at most 65535 are possible"));
}

TEST(FlagsMethodBuild, AliasesJoinTheirTargets) {
  zod_test::TempDir dir;
  const std::string aliases = dir.file("aliases.txt");
  zod_test::spit(aliases, "color=red\trot\n");
  auto m = build({{"color=red", 0}, {"color=blue", 1}}, std::string(kNoOpt) + " -alias_file " + aliases);
  const int rot = flag_id(*m, "color=rot");
  ASSERT_GT(rot, 0);
  const std::vector<int> flags = flags_of(*m, 0);
  EXPECT_NE(std::find(flags.begin(), flags.end(), rot), flags.end());
  EXPECT_EQ(flags_of(*m, 1), (std::vector<int>{flag_id(*m, "color=blue")}));
}

TEST(FlagsMethodBuild, SecondMakeReplacesTheModel) {
  auto m = build({{"a=x&b=y", 0}, {"b=z", 1}}, kNoOpt);
  tera_edit_test::VectorReader reader({{"c=w", 0}});
  ASSERT_EQ(m->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  EXPECT_EQ(m->numFlags, 1);
  EXPECT_EQ(m->numLabels, 1);
  EXPECT_EQ(show(*m, 0), "c=w");
  EXPECT_EQ(show(*m, 1), "");
  auto back = reread(image(*m));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(show(back->method, 0), "c=w");
}

TEST(FlagsMethodBuild, FlagNameInTwoDomainsKeepsTheLastId) {
  zod_test::CollectReporter rep;
  auto m = build({{"d1:x", 0}, {"d2:x", 1}}, kNoOpt, nullptr, &rep);
  ASSERT_EQ(m->numDomains, 2);
  EXPECT_TRUE(rep.has("1 flag names are given to more than one flag; each name keeps the id given last."));
  EXPECT_EQ(flag_id(*m, "x"), 2);
  EXPECT_EQ(show(*m, 0), "x");
  EXPECT_EQ(show(*m, 1), "x");
  EXPECT_EQ(flags_of(*m, 0), (std::vector<int>{1}));
  EXPECT_EQ(flags_of(*m, 1), (std::vector<int>{2}));
}

TEST(FlagsMethodBuild, UnknownOptimisationLevelThrows) {
  DimeFlagsMethod m;
  EXPECT_THROW(m.configure_build_options("-optimization SOMETIMES", nullptr), ZodException);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(m.configure_build_options("-no_such_option", nullptr), -1);
}

// ---------------------------------------------------------------- random fields

struct Field {
  Lines lines;
  std::map<Large, std::map<std::string, std::set<std::string>>> model;  // entry -> label -> values
};

// Records over a few labels (one numeric, some in the domain "d1"), values
// repeating, entries ascending with gaps.
Field random_field(int n, unsigned seed) {
  std::mt19937 rng(seed);
  const char* labels[] = {"color", "size", "shape", "maker", "d1:tone", "d1:mood"};
  const char* values[] = {"red", "green", "XL", "S", "round", "flat", "acme", "zeta", "a b"};
  Field f;
  Large entry = rng() % 3;
  for (int i = 0; i < n; ++i) {
    std::string text;
    auto& flags = f.model[entry];
    const int groups = 1 + (int)(rng() % 4);
    for (int g = 0; g < groups; ++g) {
      std::string group;
      if (rng() % 5 == 0) {
        const int num = (int)(rng() % 40);
        group = "n=" + std::to_string(num);
        flags["n"].insert(std::to_string(num));
      } else {
        const std::string label = labels[rng() % 6];
        const std::string value = values[rng() % 9];
        group = label + "=" + value;
        const std::string bare = label.substr(label.find(':') + 1);
        flags[bare].insert(value);
      }
      text += (g ? "&" : "") + group;
    }
    // A numeric label holds one number per record.
    if (flags.count("n") && flags["n"].size() > 1) {
      f.model.erase(entry);
      continue;
    }
    f.lines.emplace_back(text, entry);
    entry += 1 + (Large)(rng() % 3);
  }
  return f;
}

// label -> values of a rendered flag string.
std::map<std::string, std::set<std::string>> parse_rendered(const std::string& text) {
  std::map<std::string, std::set<std::string>> out;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t amp = text.find('&', start);
    if (amp == std::string::npos) amp = text.size();
    const std::string group = text.substr(start, amp - start);
    const size_t eq = group.find('=');
    const std::string label = group.substr(0, eq);
    std::string rest = group.substr(eq + 1);
    size_t p = 0;
    while (true) {
      const size_t comma = rest.find(',', p);
      out[label].insert(rest.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
      if (comma == std::string::npos) break;
      p = comma + 1;
    }
    start = amp + 1;
  }
  return out;
}

void expect_matches_model(const DimeFlagsMethod& m, const Field& f, const char* what) {
  const Large last = f.model.empty() ? 0 : f.model.rbegin()->first;
  for (Large e = 0; e <= last + 2; ++e) {
    auto it = f.model.find(e);
    const std::string shown = show(m, e);
    if (it == f.model.end()) {
      EXPECT_EQ(shown, "") << what << " entry " << e;
      continue;
    }
    EXPECT_EQ(parse_rendered(shown), it->second) << what << " entry " << e << ": " << shown;
    // The flags ascend and render back to the same text.
    const std::vector<int> flags = flags_of(m, e);
    EXPECT_TRUE(std::is_sorted(flags.begin(), flags.end()));
    ZodAttach at;
    EXPECT_EQ(text_or_null(m.get_string((int)flags.size(), flags.data(), 0, &at)), shown);
    if (m.entryLength != nullptr) {
      EXPECT_EQ(m.entryLength[e], it->second.size()) << what << " entry " << e;
    }
  }
}

TEST(FlagsMethodField, EveryEntryMatchesTheRecords) {
  zod_test::TempDir dir;
  const std::string numeric = dir.file("numeric.txt");
  zod_test::spit(numeric, "n\n");
  for (const char* level : {"NOT_AT_ALL", "BALANCED"}) {
    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(level) + " seed " + std::to_string(seed));
      const Field f = random_field(300, seed);
      auto m = build(f.lines, std::string("-optimization ") + level + " -numeric_labels " + numeric);
      expect_matches_model(*m, f, "built");
      auto back = reread(image(*m));
      ASSERT_NE(back, nullptr);
      expect_matches_model(back->method, f, "read");
      for (Large id = 0; id <= (Large)m->numFlags + 1; ++id) {
        ZodAttach a;
        ZodAttach b;
        EXPECT_EQ(text_or_null(m->get_item(id, &a)), text_or_null(back->method.get_item(id, &b)));
      }
    }
  }
}

// Rendering only reads the model: eight threads answer as one.
TEST(FlagsMethodField, EightThreadsRenderAsOne) {
  const Field f = random_field(400, 13);
  auto m = build(f.lines, kNoOpt);
  const Large entries = f.model.rbegin()->first + 2;
  std::vector<std::string> want;
  for (Large e = 0; e < entries; ++e) want.push_back(show(*m, e));
  std::vector<std::vector<std::string>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (Large e = 0; e < entries; ++e) {
        const Large entry = (e * 7 + (Large)t) % entries;
        got[t].resize(entries);
        got[t][entry] = show(*m, entry);
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(got[t], want) << t;
}

// ---------------------------------------------------------------- saved section

TEST(FlagsMethodSaved, SaveReadSaveFromEverySource) {
  zod_test::TempDir dir;
  const std::string numeric = dir.file("numeric.txt");
  zod_test::spit(numeric, "n\n");
  const Field f = random_field(200, 7);
  const std::string variants[] = {
      std::string("-numeric_labels ") + numeric,
      std::string(kNoOpt) + " -labels p&q&r -ignore_invalid",
      std::string(kNoOpt) + " -extract TRIM_ALL",
  };
  for (const std::string& opts : variants) {
    Lines lines = f.lines;
    if (opts.find("-labels") != std::string::npos) lines = {{"a&b&c", 0}, {"x&&z", 2}, {"a&q=y&c", 3}};
    auto m = build(lines, opts);
    const std::string bytes = zod_test::save_image(dir.file("saved"), [&](ZodFile* file) { m->save(file); });
    for (zod_test::Mode mode : zod_test::kModes) {
      SCOPED_TRACE(opts + " " + zod_test::mode_name(mode));
      zod_test::Loaded loaded(mode, dir.file(std::string("in_") + zod_test::mode_name(mode)), bytes);
      ASSERT_TRUE(loaded.ok);
      DimeFlagsMethod back;
      ASSERT_EQ(back.read(&loaded.file), 0);
      EXPECT_TRUE(loaded.file.is_fully_read());
      EXPECT_EQ(image(back), bytes);
      EXPECT_EQ(back.numFlags, m->numFlags);
      const bool in_memory = mode != zod_test::STREAM;
      EXPECT_EQ(back.fileMapped != 0, in_memory);
      EXPECT_EQ(loaded.inside(back.labelOffset), in_memory);
      if (back.entryLength != nullptr) {
        EXPECT_EQ(loaded.inside(back.entryLength), in_memory);
      }
      if (back.labelPos != nullptr) {
        EXPECT_EQ(loaded.inside(back.labelPos), in_memory);
      }
      for (int d = 0; d < back.numDomains; ++d) EXPECT_EQ(back.flagDomains[d]->isMapped != 0, in_memory);
      for (Large e = 0; e < 8; ++e) EXPECT_EQ(show(back, e), show(*m, e)) << e;
      for (Large e = 0; e < back.numCombinations; ++e) EXPECT_EQ(flags_of(back, e), flags_of(*m, e)) << e;
    }
  }
}

TEST(FlagsMethodSaved, MethodWithoutDomains) {
  DimeFlagsMethod m;
  ASSERT_EQ(m.configure_build_options(kNoOpt, nullptr), 0);
  tera_edit_test::VectorReader reader({});
  ASSERT_EQ(m.make(&reader, 0, ZodReporter::null(), nullptr), 0);
  EXPECT_EQ(m.numFlags, 0);
  const std::string bytes = image(m);
  auto back = reread(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->method.numFlags, 0);
  EXPECT_EQ(back->method.numDomains, 0);
  EXPECT_EQ(image(back->method), bytes);
}

TEST(FlagsMethodSaved, EveryTruncationIsRefused) {
  zod_test::ScopedCollect quiet;
  zod_test::TempDir dir;
  const std::string numeric = dir.file("numeric.txt");
  zod_test::spit(numeric, "n\n");
  auto m = build(random_field(30, 5).lines, std::string("-numeric_labels ") + numeric + " -extract TRIM_ALL");
  const std::string bytes = image(*m);
  for (size_t len = 1; len < bytes.size(); ++len) {
    std::vector<Mask> buf(len / 8 + 1);
    memcpy(buf.data(), bytes.data(), len);
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)len), 0);
    DimeFlagsMethod back;
    EXPECT_EQ(dime_test::guarded_read(&back, &in), -1) << len;
    EXPECT_EQ(back.numFlags, -1) << len;
    EXPECT_EQ(back.flagDomains, nullptr) << len;
  }
}

// A record that fails after entering a flag leaves a domain with a label and
// no combination; it is saved and read like any other.
TEST(FlagsMethodSaved, DomainWithoutCombinationsReadsBack) {
  zod_test::ScopedCollect quiet;
  zod_test::TempDir dir;
  const std::string domains = dir.file("domains.txt");
  zod_test::spit(domains, "a\td1\n");
  auto m = build({{"a=x&b~=y", 0}, {"c=1", 1}},
                 std::string(kNoOpt) + " -ignore_invalid -domain_file " + domains);
  ASSERT_EQ(m->numDomains, 2);
  EXPECT_EQ(m->flagDomains[1]->numEntry, 0);
  const std::string bytes = image(*m);
  auto back = reread(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(image(back->method), bytes);
  EXPECT_EQ(show(back->method, 0), "");
  EXPECT_EQ(show(back->method, 1), "c=1");
}

// Models whose parts disagree are saved and must not read.
TEST(FlagsMethodSaved, InconsistentModelsAreRefused) {
  zod_test::ScopedCollect quiet;
  zod_test::TempDir dir;
  const std::string numeric = dir.file("numeric.txt");
  zod_test::spit(numeric, "n\n");
  auto m = build({{"a=x&b=y", 0}, {"n=5&b=z", 1}, {"d1:c=w", 2}}, std::string(kNoOpt) + " -numeric_labels " + numeric);
  ASSERT_NE(reread(image(*m)), nullptr);
  ASSERT_GE(m->numLabels, 3);
  ASSERT_EQ(m->numDomains, 2);
  auto refused = [&](const char* what) { EXPECT_EQ(reread(image(*m)), nullptr) << what; };
  std::swap(m->labelOffset[1], m->labelOffset[2]);
  refused("label offsets not ascending");
  std::swap(m->labelOffset[1], m->labelOffset[2]);
  m->labelOffset[m->numLabels] += 1;
  refused("label offsets past the flags");
  m->labelOffset[m->numLabels] -= 1;
  m->flagDomains[1]->flagOffset += 1;
  refused("a gap between domains");
  m->flagDomains[1]->flagOffset -= 1;
  m->flagDomains[0]->numEntry += 1;
  refused("matrix rows and combinations disagree");
  m->flagDomains[0]->numEntry -= 1;
  m->flagDomains[0]->numFlags += 1;
  refused("matrix columns and flags disagree");
  m->flagDomains[0]->numFlags -= 1;
  m->maxBit[0] = 32;
  refused("a numeric label of 33 bits");
  m->maxBit[0] = 2;
  ASSERT_NE(reread(image(*m)), nullptr);
  // A domain count beyond the bytes.
  const std::string bytes = image(*m);
  std::string bad = bytes;
  const int huge = 0x7fffffff;
  memcpy(bad.data() + 16, &huge, 4);
  EXPECT_EQ(reread(bad), nullptr);
}


// The seeds of the fuzz targets: saved sections of several fields and
// configurations (the magic code first, as a field stores them), and input
// files of builds. Every section reads back and every file set builds; with
// ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/dime_flags/seed-<n> and <dir>/flags_files/seed-<n>.
TEST(FlagsMethodSaved, FuzzSeedsReadBack) {
  zod_test::TempDir dir;
  const std::string numeric = dir.file("numeric.txt");
  zod_test::spit(numeric, "n\n");
  const std::string domains = dir.file("domains.txt");
  zod_test::spit(domains, "color\tlook\nsize\tlook\n");
  const std::string aliases = dir.file("aliases.txt");
  zod_test::spit(aliases, "color=red\trot\n");
  const struct {
    std::string opts;
    Lines lines;
  } sections[] = {
      {std::string(kNoOpt), {{"color=red&size=XL", 0}, {"color=blue", 1}, {"red", 3}}},
      {std::string("-numeric_labels ") + numeric, random_field(60, 9).lines},
      {std::string(kNoOpt) + " -labels p&q&r", {{"a&b&c", 0}, {"x&&z", 1}, {"a&q=y&c", 2}}},
      {std::string(kNoOpt) + " -extract TRIM_ALL -domain_file " + domains + " -alias_file " + aliases,
       {{" color=red&size=S ", 0}, {"color=blue&d2:w=1", 2}, {"a=b", 3}}},
      {std::string(kNoOpt), {}},
  };
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  int n = 0;
  for (const auto& s : sections) {
    auto m = build(s.lines, s.opts);
    const std::string bytes = zod_test::image_of([&](ZodFile* f) {
      f->put_int(magic_number("FLAGS"));
      m->save(f);
    });
    zod_test::Loaded in(zod_test::BUFFER, "", bytes);
    ASSERT_EQ(in.file.get_int(), magic_number("FLAGS"));
    DimeFlagsMethod back;
    ASSERT_EQ(back.read(&in.file), 0) << n;
    if (root != nullptr) zod_test::spit(std::string(root) + "/dime_flags/seed-" + std::to_string(n), bytes);
    ++n;
  }
  const char* inputs[] = {
      "color\tlook\nsize\tlook\n# comment\nbad\n\fn\n\fcolor=red\trot\n\fcolor=red&size=XL\nn=5&color=blue\nred",
      "a\td1\na\td2\n\f\f\f!\na=x&b=y\n\nb=z,w\na=b=c",
      "\fn\nm\n\f\fn=0\nn=7&m=2\nn=x\nn=3,4",
      "\f\f\fa&b&c\nx&&z\na&q=y&c\fp&q&r",
      "\f\fx=1\t2\n\fred\ngreen&d:blue\n~x",
  };
  n = 0;
  for (const char* input : inputs) {
    if (root != nullptr) zod_test::spit(std::string(root) + "/flags_files/seed-" + std::to_string(n), input);
    ++n;
  }
}

}  // namespace
