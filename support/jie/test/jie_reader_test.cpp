// The readers over Java arrays and the result watch, against a virtual
// machine embedded in the test (shared with the frame tests when they made
// it first). Skipped without the machine's library or under
// AddressSanitizer, like the frame tests.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "support/jie/jie_handle.h"
#include "support/jie/jie_reader.h"
#include "support/jie/test/jie_test_vm.h"

namespace {

#ifdef JIE_HAVE_VM

class JieReaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    env = jie_test_vm_env();
    if (env == nullptr) GTEST_SKIP() << "the virtual machine could not be created";
    ASSERT_EQ(env->PushLocalFrame(64), 0);
  }
  void TearDown() override {
    if (env != nullptr) {
      env->ExceptionClear();
      env->PopLocalFrame(nullptr);
    }
  }

  // A String[] of the texts; a null text is a null element.
  jobjectArray strings(const std::vector<const char*>& texts) {
    jclass string_class = env->FindClass("java/lang/String");
    jobjectArray arr = env->NewObjectArray(static_cast<jsize>(texts.size()), string_class, nullptr);
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i] != nullptr) env->SetObjectArrayElement(arr, static_cast<jsize>(i), env->NewStringUTF(texts[i]));
    return arr;
  }

  struct Pair {
    const char* to;
    const char* from;
    int penalty;
    bool isNull;
  };

  // A JieAlias[] of the pairs; `isNull` makes a null element.
  jobjectArray aliases(const std::vector<Pair>& pairs) {
    jclass cls = env->FindClass("com/velmora/jie/JieAlias");
    EXPECT_NE(cls, nullptr);
    jmethodID init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;Ljava/lang/String;B)V");
    jobjectArray arr = env->NewObjectArray(static_cast<jsize>(pairs.size()), cls, nullptr);
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (pairs[i].isNull) continue;
      jstring to = pairs[i].to != nullptr ? env->NewStringUTF(pairs[i].to) : nullptr;
      jstring from = pairs[i].from != nullptr ? env->NewStringUTF(pairs[i].from) : nullptr;
      jobject a = env->NewObject(cls, init, to, from, static_cast<jbyte>(pairs[i].penalty));
      env->SetObjectArrayElement(arr, static_cast<jsize>(i), a);
    }
    return arr;
  }

  JNIEnv* env = nullptr;
};

std::string text(const char* s) { return s == nullptr ? "<null>" : s; }

TEST_F(JieReaderTest, ArrayReaderGivesPositionsAsInfosAndRewinds) {
  ZodAttach at;
  JieArrayReader reader(env, &at, strings({"alpha", "b\xC3\xA9ta", "gamma"}));
  EXPECT_EQ(reader.get_estimate(), 3);
  const char* expected[] = {"alpha", "b\xC3\xA9ta", "gamma"};
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 3; ++i) {
      const char* s = nullptr;
      Large info = 99;
      VInt line = 99;
      ASSERT_EQ(reader.get_line(&s, &info, &line), 1) << "pass " << pass << " entry " << i;
      EXPECT_STREQ(s, expected[i]);
      EXPECT_EQ(info, static_cast<Large>(i));
      EXPECT_EQ(line, i);
    }
    const char* s = "untouched";
    Large info = 77;
    VInt line = 77;
    EXPECT_EQ(reader.get_line(&s, &info, &line), 0);
    EXPECT_EQ(reader.get_line(&s, &info, &line), 0);
    EXPECT_STREQ(s, "untouched");
    EXPECT_EQ(info, 77u);
    EXPECT_EQ(line, 77);
    EXPECT_EQ(reader.rewind(), 0);
  }
  EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(JieReaderTest, ArrayReaderEmptyNullAndNullElements) {
  ZodAttach at;
  const char* s = nullptr;
  Large info = 0;
  VInt line = 0;
  JieArrayReader empty(env, &at, strings({}));
  EXPECT_EQ(empty.get_estimate(), 0);
  EXPECT_EQ(empty.get_line(&s, &info, &line), 0);
  EXPECT_EQ(empty.rewind(), 0);
  EXPECT_EQ(empty.get_line(&s, &info, &line), 0);
  JieArrayReader none(env, &at, nullptr);
  EXPECT_EQ(none.get_estimate(), 0);
  EXPECT_EQ(none.get_line(&s, &info, &line), 0);

  JieArrayReader holes(env, &at, strings({nullptr, "x", ""}));
  EXPECT_EQ(holes.get_estimate(), 3);
  s = "set";
  ASSERT_EQ(holes.get_line(&s, &info, &line), 1);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(info, 0u);
  ASSERT_EQ(holes.get_line(&s, &info, &line), 1);
  EXPECT_STREQ(s, "x");
  EXPECT_EQ(info, 1u);
  ASSERT_EQ(holes.get_line(&s, &info, &line), 1);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(info, 2u);
  EXPECT_EQ(holes.get_line(&s, &info, &line), 0);
}

TEST_F(JieReaderTest, ArrayReaderGivesBackEveryLocalReference) {
  // Many elements: every local reference is given back per element.
  std::vector<std::string> words;
  std::vector<const char*> texts;
  for (int i = 0; i < 5000; ++i) words.push_back("w" + std::to_string(i % 100));
  for (const std::string& w : words) texts.push_back(w.c_str());
  ZodAttach at;
  JieArrayReader reader(env, &at, strings(texts));
  int n = 0;
  const char* s = nullptr;
  Large info = 0;
  VInt line = 0;
  while (reader.get_line(&s, &info, &line) == 1) {
    EXPECT_EQ(text(s), words[static_cast<size_t>(n)]);
    ++n;
  }
  EXPECT_EQ(n, 5000);
  EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(JieReaderTest, AliasReaderPenaltiesAndRewind) {
  JieAliasReader reader(env, aliases({{"main", "m", -1, false},
                                      {"big", "huge", 127, false},
                                      {"small", "tiny", -128, false},
                                      {nullptr, "lone", 5, false}}));
  EXPECT_EQ(reader.get_num_entries(), 4);
  struct Want {
    const char* to;
    const char* from;
    int penalty;
  } want[] = {{"main", "m", -1}, {"big", "huge", 127}, {"small", "tiny", -128}, {nullptr, "lone", 5}};
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 4; ++i) {
      const char* to = nullptr;
      const char* from = nullptr;
      int penalty = 0;
      VInt line = -1;
      ASSERT_EQ(reader.read_entry(&to, &from, &penalty, &line), 1);
      EXPECT_EQ(text(to), text(want[i].to));
      EXPECT_EQ(text(from), text(want[i].from));
      EXPECT_EQ(penalty, want[i].penalty);
      EXPECT_EQ(line, i);
    }
    const char* to = nullptr;
    const char* from = nullptr;
    VInt line = 0;
    EXPECT_EQ(reader.read_entry(&to, &from, nullptr, &line), 0);
    EXPECT_EQ(reader.rewind(), 0);
  }
  // The penalty output is optional.
  const char* to = nullptr;
  const char* from = nullptr;
  VInt line = 0;
  EXPECT_EQ(reader.read_entry(&to, &from, nullptr, &line), 1);
  EXPECT_STREQ(to, "main");
  EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(JieReaderTest, AliasReaderEmptyAndNullElements) {
  const char* to = nullptr;
  const char* from = nullptr;
  int penalty = 0;
  VInt line = 0;
  JieAliasReader empty(env, aliases({}));
  EXPECT_EQ(empty.read_entry(&to, &from, &penalty, &line), 0);
  EXPECT_EQ(empty.rewind(), 0);
  EXPECT_EQ(empty.read_entry(&to, &from, &penalty, &line), 0);
  JieAliasReader none(env, nullptr);
  EXPECT_EQ(none.read_entry(&to, &from, &penalty, &line), 0);

  // A null element is a pair of nulls (skipped by the build); a null field
  // a null string.
  JieAliasReader holes(env, aliases({{nullptr, nullptr, 0, true}, {"t", nullptr, 3, false}}));
  to = "set";
  from = "set";
  penalty = 9;
  ASSERT_EQ(holes.read_entry(&to, &from, &penalty, &line), 1);
  EXPECT_EQ(to, nullptr);
  EXPECT_EQ(from, nullptr);
  EXPECT_EQ(penalty, 0);
  EXPECT_EQ(line, 0);
  ASSERT_EQ(holes.read_entry(&to, &from, &penalty, &line), 1);
  EXPECT_STREQ(to, "t");
  EXPECT_EQ(from, nullptr);
  EXPECT_EQ(penalty, 3);
  EXPECT_EQ(holes.read_entry(&to, &from, &penalty, &line), 0);
  EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(JieReaderTest, AliasReaderNeedsNoJavaObjectsAfterwards) {
  JieAliasReader* reader = nullptr;
  ASSERT_EQ(env->PushLocalFrame(16), 0);
  reader = new JieAliasReader(env, aliases({{"to", "from", 1, false}}));
  env->PopLocalFrame(nullptr);
  const char* to = nullptr;
  const char* from = nullptr;
  VInt line = 0;
  ASSERT_EQ(reader->read_entry(&to, &from, nullptr, &line), 1);
  EXPECT_STREQ(to, "to");
  EXPECT_STREQ(from, "from");
  delete reader;
}

TEST_F(JieReaderTest, ReadersFeedAnAutomatonBuild) {
  ZodAttach at;
  JieArrayReader words(env, &at, strings({"beta", "alpha", nullptr, "beta", "large"}));
  JieAliasReader pairs(env, aliases({{"big", "large", 5, false}, {nullptr, nullptr, 0, true}}));
  TeraAuto a(TeraMap::get_ident_map(), nullptr);
  testing::internal::CaptureStdout();  // the build warns about the null pair
  int paths = a.make(&words, nullptr, 0, 0, ZodReporter::null(), &pairs, nullptr);
  testing::internal::GetCapturedStdout();
  ASSERT_GE(paths, 1);
  int n = 0;
  const Large* infos = nullptr;
  ASSERT_GT(a.get_infos("beta", &n, &infos), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(infos[0], 0u);
  EXPECT_EQ(infos[1], 3u);
  ASSERT_GT(a.get_infos("alpha", &n, &infos), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(infos[0], 1u);
  EXPECT_NE(a.get_internal_id("big"), 0u);

  JieArrayReader empty(env, &at, strings({}));
  TeraAuto none(TeraMap::get_ident_map(), nullptr);
  testing::internal::CaptureStdout();
  none.make(&empty, nullptr, 0, 0, ZodReporter::null(), nullptr, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(none.get_internal_id("beta"), 0u);
  EXPECT_FALSE(env->ExceptionCheck());
}

// A query whose deletion the result's destructor causes, so a test sees it.
class SpyQuery : public TeraQuery {
public:
  explicit SpyQuery(bool* gone) : gonePtr(gone) {}
  ~SpyQuery() override { *gonePtr = true; }

private:
  bool* gonePtr;
};

TeraResult* new_result(bool* gone) {
  void* mem = zod_alloc(sizeof(TeraResult));
  return new (mem) TeraResult("query", 0, 10, 2, new SpyQuery(gone));
}

void free_result(TeraResult* r) {
  r->~TeraResult();
  zod_delete(r);
}

TEST_F(JieReaderTest, WatchFreesOnlyAfterAFailedCheck) {
  bool gone = false;
  TeraResult* kept = nullptr;
  {
    JieHandle h(env, "TeraAuto", "recall");
    JieWatch<TeraResult> watch(&h);
    kept = watch.init(new_result(&gone));
    EXPECT_EQ(h.check_and_convert_jint(3), 3);
  }
  EXPECT_FALSE(gone);
  free_result(kept);
  EXPECT_TRUE(gone);

  gone = false;
  {
    JieHandle h(env, "TeraAuto", "recall");
    JieWatch<TeraResult> watch(&h);
    TeraResult* r = new_result(&gone);
    EXPECT_EQ(watch.init(r), r);
    EXPECT_EQ(h.check_and_convert_jint(-1), -1);
    EXPECT_FALSE(gone);  // decided at the end of the native
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(env->ExceptionCheck());
  env->ExceptionClear();
}

TEST_F(JieReaderTest, WatchFreesAfterTheLadderCaughtAFailure) {
  bool gone = false;
  {
    JieHandle h(env, "TeraEdit", "recall");
    JieWatch<TeraResult> watch(&h);
    jobject answer = jie_frame(h, jobject(nullptr), [&]() -> jobject {
      watch.init(new_result(&gone));
      throw ZodException("Recall failed");
    });
    EXPECT_EQ(answer, nullptr);
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(env->ExceptionCheck());
  env->ExceptionClear();

  // A watch inside the body frees while the failure unwinds.
  gone = false;
  {
    JieHandle h(env, "TeraEdit", "recall");
    jie_frame_void(h, [&] {
      JieWatch<TeraResult> watch(&h);
      watch.init(new_result(&gone));
      throw std::runtime_error("broken");
    });
    EXPECT_TRUE(gone);
  }
  env->ExceptionClear();
}

TEST_F(JieReaderTest, WatchLeavesHandedAndForeignResults) {
  bool gone = false;
  TeraResult* handed = nullptr;
  {
    JieHandle h(env, "TeraAuto", "recall");
    JieWatch<TeraResult> watch(&h);
    watch.init(new_result(&gone));
    handed = watch.release();
    h.check_and_convert_jint(-1);
  }
  EXPECT_FALSE(gone);
  env->ExceptionClear();
  free_result(handed);
  EXPECT_TRUE(gone);

  // A result the caller passed in is never recorded, so never freed.
  gone = false;
  TeraResult* foreign = new_result(&gone);
  {
    JieHandle h(env, "TeraAuto", "recall");
    JieWatch<TeraResult> watch(&h);
    h.check_and_convert_jint(-1);
  }
  EXPECT_FALSE(gone);
  env->ExceptionClear();
  free_result(foreign);
}

#endif  // JIE_HAVE_VM

}  // namespace
