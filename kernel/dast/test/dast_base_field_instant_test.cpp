// Instant-update hooks of a field: what reaches the extension and the
// method, in which order, with which answers, and what a field without
// extension says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/dast/test/dast_fake_field_ext.h"
#include "kernel/dast/test/dast_test_method.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_snapshot.h"

using zod_test::CollectReporter;
using zod_test::ScopedCollect;

namespace {

// A method with an extension of its own: fixed answers, calls logged.
class ExtMethod : public DastTestMethod {
public:
  std::vector<std::string>* log = nullptr;
  int snapLen = 0, createAnswer = 0, activateAnswer = 0, releaseAnswer = 0, cleanAnswer = 0;
  int extCreateAnswer = 0, loadAnswer = 0, enableAnswer = 0, limitAnswer = 0, extendAnswer = 0;
  Large limitSeen = 0, extendFirst = 0, extendType = 0;
  bool enabled = false;

  void note(const std::string& s) {
    if (log) log->push_back("method " + s);
  }
  int snapshot_len() const override { return snapLen; }
  int create_snapshot(SnapshotIter*) const override { return createAnswer; }
  int activate_snapshot(SnapshotIter*) override {
    note("activate");
    return activateAnswer;
  }
  int release_snapshot() override {
    note("release");
    return releaseAnswer;
  }
  int clean_snapshot(SnapshotIter*) override { return cleanAnswer; }
  int instant_ext_create() override {
    note("create");
    return extCreateAnswer;
  }
  int instant_ext_load() override {
    note("load");
    return loadAnswer;
  }
  int set_instant_enabled(bool value) override {
    if (enableAnswer >= 0) enabled = value;
    return enableAnswer;
  }
  int set_from_limit(Large base_id) override {
    limitSeen = base_id;
    return limitAnswer;
  }
  int instant_extend(ZodFileMapMem*, Large first_base_id, Large field_type) override {
    extendFirst = first_base_id;
    extendType = field_type;
    return extendAnswer;
  }
};

// A field with a fake extension and a method with an extension of its own.
struct ExtField {
  DastBaseField field;
  FakeFieldExt* ext = new FakeFieldExt();
  ExtMethod* method = new ExtMethod();
  std::vector<std::string> log;

  ExtField() {
    field.set_name("city");
    field.set_type(FIELD_ADVANCED);
    field.instFieldExt = ext;
    field.reconfigure(method);
    method->log = &log;
  }
};

// The maker the instant-update layer would register, for one test at a time.
struct MakerArgs {
  DastBaseField* field = nullptr;
  Large numRecords = 0, firstEntry = 0, firstBase = 0;
  TeraCollation* collation = nullptr;
  const AliasGenConfig* aliases = nullptr;
  bool refuse = false;
  int made = 0;
};
MakerArgs makerArgs;

DastInstantFieldExt* test_maker(ZodFileMapMem*, DastBaseField* field, Large num_records,
                                Large first_entry_id, Large first_base_id, TeraCollation* collation,
                                const AliasGenConfig* alias_config) {
  if (makerArgs.refuse) return nullptr;
  makerArgs.field = field;
  makerArgs.numRecords = num_records;
  makerArgs.firstEntry = first_entry_id;
  makerArgs.firstBase = first_base_id;
  makerArgs.collation = collation;
  makerArgs.aliases = alias_config;
  ++makerArgs.made;
  return new FakeFieldExt();
}

// Registers a maker for a scope and puts the one before back.
struct ScopedMaker {
  DastInstantFieldExtMaker* before;
  explicit ScopedMaker(DastInstantFieldExtMaker* maker)
      : before(DastInstantFieldExt::set_maker(maker)) {
    makerArgs = MakerArgs();
  }
  ~ScopedMaker() { DastInstantFieldExt::set_maker(before); }
};

}  // namespace

// ---------------------------------------------------------------- without extension

TEST(DastFieldInstant, FieldWithoutExtensionWarnsOrAnswersQuietly) {
  ScopedCollect out;
  DastBaseField f;
  f.set_name("zip");
  struct Case {
    bool value;
    int answer;
    bool warned;
  } cases[] = {{true, -1, true}, {false, 0, false}};
  for (const Case& c : cases) {
    out.collect.texts.clear();
    out.collect.codes.clear();
    EXPECT_EQ(f.set_instant_enabled(c.value), c.answer) << c.value;
    EXPECT_EQ(out.collect.has("Field zip has no instant extension.\n"), c.warned) << c.value;
    if (c.warned) {
      EXPECT_EQ(out.collect.codes.back(), "wQELT_0000");
    }
    EXPECT_FALSE(f.instExtEnabled);
  }
  CollectReporter rep;
  EXPECT_EQ(f.append_entry(5, "12345", &rep), -1);
  ASSERT_EQ(rep.texts.size(), 1u);
  EXPECT_EQ(rep.texts[0], "Field zip: The field is not extended for Instant Update usage.");
  EXPECT_EQ(rep.codes[0], "wQELT_0000");
  // Nothing to pass on, nothing to count.
  EXPECT_EQ(f.snapshot_len(), 0);
  EXPECT_EQ(f.release_snapshot(), 0);
  EXPECT_EQ(f.set_from_limit(9), 0);
  EXPECT_EQ(f.notice_instant_detector(nullptr), -1);
  Large pos = 7;
  EXPECT_EQ(f.get_first_sort_ids(&pos), -1);
  EXPECT_EQ(f.get_next_sort_ids(&pos), -1);
  EXPECT_EQ(f.instant_ext_load(), -1);
}

// ---------------------------------------------------------------- snapshots

TEST(DastFieldInstant, SnapshotOperationsAddTheExtensionAndTheMethod) {
  struct Case {
    bool method_has_ext;
    int ext_len, method_len, len;
  } cases[] = {{false, 3, 0, 3}, {true, 3, 2, 5}, {true, 0, 4, 4}};
  for (const Case& c : cases) {
    DastBaseField f;
    auto* ext = new FakeFieldExt();
    ext->snapLen = c.ext_len;
    ext->createAnswer = c.ext_len;
    ext->activateAnswer = c.ext_len;
    ext->cleanAnswer = c.ext_len;
    f.instFieldExt = ext;
    if (c.method_has_ext) {
      auto* m = new ExtMethod();
      m->snapLen = m->createAnswer = m->activateAnswer = m->cleanAnswer = c.method_len;
      f.reconfigure(m);
    } else {
      f.reconfigure(new DastTestMethod());  // interface defaults: 0
    }
    EXPECT_EQ(f.snapshot_len(), c.len);
    EXPECT_EQ(f.create_snapshot(nullptr), c.len);
    EXPECT_EQ(f.activate_snapshot(nullptr), c.len);
    EXPECT_EQ(f.clean_snapshot(nullptr), c.len);
  }
}

TEST(DastFieldInstant, ReleaseReportsEitherFailure) {
  struct Case {
    int ext_answer, method_answer, answer;
    const char* reported;
  } cases[] = {{0, 0, 0, nullptr},
               {-3, 0, -1, "instFieldExt->release_snapshot()"},
               {0, -2, -1, "baseMethod->release_snapshot()"}};
  for (const Case& c : cases) {
    ScopedCollect out;
    ExtField x;
    x.ext->releaseAnswer = c.ext_answer;
    x.method->releaseAnswer = c.method_answer;
    EXPECT_EQ(x.field.release_snapshot(), c.answer);
    // Both parts are released even when the first fails.
    EXPECT_EQ(x.ext->calls, std::vector<std::string>{"release"});
    EXPECT_EQ(x.log, std::vector<std::string>{"method release"});
    EXPECT_EQ(out.collect.errors(), c.reported ? 1 : 0);
    if (c.reported) {
      EXPECT_TRUE(out.collect.has(c.reported));
    }
  }
}

// ---------------------------------------------------------------- lifecycle

TEST(DastFieldInstant, CreateAndLoadGoToTheExtensionThenTheMethod) {
  ExtField x;
  EXPECT_EQ(x.field.instant_ext_create(), 0);
  EXPECT_EQ(x.ext->calls, std::vector<std::string>{"create"});
  EXPECT_EQ(x.log, std::vector<std::string>{"method create"});
  EXPECT_EQ(x.field.instant_ext_load(), 0);
  EXPECT_EQ(x.log.back(), "method load");
}

// Creation and loading fail at their first failing part, naming it; the
// method is not asked after its field's extension failed.
TEST(DastFieldInstant, TheFirstPartThatCannotCreateOrLoadFailsTheField) {
  struct Case {
    bool create;
    int ext_answer, method_answer;
    const char* reported;
    bool method_asked;
  } cases[] = {{true, -1, 0, "instFieldExt->create()", false},
               {true, 0, -4, "baseMethod->instant_ext_create()", true},
               {false, -1, 0, "instFieldExt->load()", false},
               {false, 0, -4, "baseMethod->instant_ext_load()", true}};
  for (const Case& c : cases) {
    ScopedCollect out;
    ExtField y;
    (c.create ? y.ext->makeAnswer : y.ext->loadAnswer) = c.ext_answer;
    (c.create ? y.method->extCreateAnswer : y.method->loadAnswer) = c.method_answer;
    EXPECT_EQ(c.create ? y.field.instant_ext_create() : y.field.instant_ext_load(), -1) << c.reported;
    EXPECT_TRUE(out.collect.has(c.reported));
    EXPECT_EQ(!y.log.empty(), c.method_asked) << c.reported;
  }
}

TEST(DastFieldInstant, EnablingSwitchesFieldAndMethod) {
  ExtField x;
  EXPECT_EQ(x.field.set_instant_enabled(true), 0);
  EXPECT_TRUE(x.field.instExtEnabled);
  EXPECT_TRUE(x.method->enabled);
  EXPECT_EQ(x.field.set_instant_enabled(false), 0);
  EXPECT_FALSE(x.field.instExtEnabled);
  // A method that refuses leaves the flag as it was.
  ScopedCollect out;
  x.method->enableAnswer = -1;
  EXPECT_EQ(x.field.set_instant_enabled(true), -1);
  EXPECT_FALSE(x.field.instExtEnabled);
  EXPECT_TRUE(out.collect.has("baseMethod->set_instant_enabled(value)"));
  // Enabled, the counts include the extension.
  x.method->enableAnswer = 0;
  x.field.allBaseIDs = 10;
  x.ext->numBaseIds = 4;
  ASSERT_EQ(x.field.set_instant_enabled(true), 0);
  EXPECT_EQ(x.field.get_all_base_ids(), 14u);
  // clean drops the extension and the flag.
  x.field.clean();
  EXPECT_EQ(x.field.instFieldExt, nullptr);
  EXPECT_FALSE(x.field.instExtEnabled);
}

TEST(DastFieldInstant, FromLimitReachesTheMethodOfABasicField) {
  struct Case {
    int type;
    Large method_limit;
  } cases[] = {{FIELD_BASIC, 77}, {FIELD_ADVANCED, 0}};
  for (const Case& c : cases) {
    ExtField x;
    x.field.set_type(c.type);
    x.ext->fromBaseIdLimit = 77;
    EXPECT_EQ(x.field.set_from_limit(40), 0);
    EXPECT_EQ(x.ext->limitRecord, 40u);
    EXPECT_EQ(x.method->limitSeen, c.method_limit);
  }
  ScopedCollect out;
  ExtField y;
  y.ext->limitAnswer = -1;
  EXPECT_EQ(y.field.set_from_limit(40), -1);
  EXPECT_TRUE(out.collect.has("instFieldExt->set_from_limit(record_id)"));
}

TEST(DastFieldInstant, ExtendMakesTheExtensionWithTheFieldCounts) {
  ScopedMaker maker(&test_maker);
  DastBaseField f;
  f.set_type(FIELD_ADVANCED);
  f.set_alias_gen("generic", "firstname", "", nullptr, nullptr);
  f.stringStorage = DastStringStorage::create_array_storage("ascii");
  f.numEntryIDs = 31;
  f.numBaseIDs = 12;
  auto* m = new ExtMethod();
  f.reconfigure(m);
  EXPECT_EQ(f.instant_extend(nullptr, 500, 0), 0);
  EXPECT_EQ(makerArgs.made, 1);
  EXPECT_EQ(makerArgs.field, &f);
  EXPECT_EQ(makerArgs.numRecords, 500u);
  EXPECT_EQ(makerArgs.firstEntry, 31u);
  EXPECT_EQ(makerArgs.firstBase, 12u);
  EXPECT_EQ(makerArgs.collation, f.stringStorage->get_collation());
  EXPECT_EQ(makerArgs.aliases, f.aliasGenerator);
  ASSERT_NE(f.instFieldExt, nullptr);
  EXPECT_EQ(m->extendFirst, 12u);
  EXPECT_EQ(m->extendType, (Large)FIELD_ADVANCED);
  // Extending again replaces the extension.
  EXPECT_EQ(f.instant_extend(nullptr, 600, 0), 0);
  EXPECT_EQ(makerArgs.made, 2);

  // No collation without string storage.
  DastBaseField g;
  EXPECT_EQ(g.instant_extend(nullptr, 5, 0), 0);
  EXPECT_EQ(makerArgs.collation, nullptr);
}

TEST(DastFieldInstant, ExtendFailsWithoutMakerOrExtension) {
  ScopedCollect out;
  {
    ScopedMaker none(nullptr);
    DastBaseField f;
    EXPECT_EQ(f.instant_extend(nullptr, 5, 0), -1);
    EXPECT_EQ(f.instFieldExt, nullptr);
  }
  {
    ScopedMaker maker(&test_maker);
    makerArgs.refuse = true;
    DastBaseField f;
    EXPECT_EQ(f.instant_extend(nullptr, 5, 0), -1);
    EXPECT_EQ(f.instFieldExt, nullptr);
  }
  {
    ScopedMaker maker(&test_maker);
    DastBaseField f;
    auto* m = new ExtMethod();
    m->extendAnswer = -1;
    f.reconfigure(m);
    EXPECT_EQ(f.instant_extend(nullptr, 5, 0), -1);
  }
  EXPECT_EQ(out.collect.errors(), 3);
}

// ---------------------------------------------------------------- values

TEST(DastFieldInstant, NewValuesAndSortIdsComeFromTheExtension) {
  ExtField x;
  x.ext->appendAnswer = 1;
  x.ext->detectorAnswer = 4;
  EXPECT_EQ(x.field.append_entry(901, "Berlin", nullptr), 1);
  EXPECT_EQ(x.ext->calls.back(), "append 901 Berlin");
  EXPECT_EQ(x.field.notice_instant_detector(nullptr), 4);
  x.ext->sortOrder = {40, 42, 41};
  x.ext->mainPos = {{40, 3}, {41, 9}, {42, 3}};
  std::vector<std::pair<VInt, Large>> walk;
  Large pos = 0;
  for (VInt id = x.field.get_first_sort_ids(&pos); id >= 0; id = x.field.get_next_sort_ids(&pos))
    walk.push_back({id, pos});
  EXPECT_EQ(walk, (std::vector<std::pair<VInt, Large>>{{40, 3}, {42, 3}, {41, 9}}));
}
