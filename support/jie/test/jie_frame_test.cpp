// The call frame, the conversions and the class binding against a real
// virtual machine embedded in the test, with jie.jar on its class path.
// Skipped when the build has no virtual machine library or runs under
// AddressSanitizer (the machine's own fault handling conflicts with it; the
// JUnit tests cover these paths there).
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "kernel/dare/dare_result.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "support/jie/jie_class.h"
#include "support/jie/jie_convert.h"
#include "support/jie/jie_handle.h"
#include "support/jie/test/jie_test_vm.h"

namespace {

#ifdef JIE_HAVE_VM

// The pending exception's class name and message, cleared; "" when none.
std::string take_exception(JNIEnv* env, std::string* cause = nullptr) {
  jthrowable ex = env->ExceptionOccurred();
  if (ex == nullptr) return "";
  env->ExceptionClear();
  jclass throwable = env->FindClass("java/lang/Throwable");
  jmethodID get_message = env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;");
  jmethodID get_cause = env->GetMethodID(throwable, "getCause", "()Ljava/lang/Throwable;");
  jclass cls = env->GetObjectClass(ex);
  jclass class_class = env->FindClass("java/lang/Class");
  jmethodID get_name = env->GetMethodID(class_class, "getName", "()Ljava/lang/String;");
  ZodAttach at;
  std::string out = jie_get_string(env, static_cast<jstring>(env->CallObjectMethod(cls, get_name)), &at);
  jstring msg = static_cast<jstring>(env->CallObjectMethod(ex, get_message));
  out += ": ";
  if (msg != nullptr) out += jie_get_string(env, msg, &at);
  if (cause != nullptr) {
    jobject c = env->CallObjectMethod(ex, get_cause);
    cause->clear();
    if (c != nullptr) {
      jstring cm = static_cast<jstring>(env->CallObjectMethod(c, get_message));
      if (cm != nullptr) *cause = jie_get_string(env, cm, &at);
    }
  }
  return out;
}

class JieFrameTest : public ::testing::Test {
protected:
  void SetUp() override {
    env = jie_test_vm_env();
    if (env == nullptr) GTEST_SKIP() << "the virtual machine could not be created";
  }
  JNIEnv* env = nullptr;
};

const char* kRuntime = "com.velmora.jie.RuntimeException: ";

TEST_F(JieFrameTest, StringsCrossBothWays) {
  jstring s = jie_new_string(env, "a\xE2\x82\xAC\xF0\x9F\x98\x80");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(env->GetStringLength(s), 4);
  const jchar* units = env->GetStringChars(s, nullptr);
  EXPECT_EQ(units[1], 0x20AC);
  EXPECT_EQ(units[2], 0xD83D);
  EXPECT_EQ(units[3], 0xDE00);
  env->ReleaseStringChars(s, units);
  ZodAttach at;
  EXPECT_STREQ(jie_get_string(env, s, &at), "a\xE2\x82\xAC\xF0\x9F\x98\x80");
  jchar lone[] = {0xD800, 0x41};
  EXPECT_STREQ(jie_get_string(env, env->NewString(lone, 2), &at), "\xEF\xBF\xBD\x41");
  EXPECT_STREQ(jie_get_string(env, jie_new_string(env, ""), &at), "");
  EXPECT_EQ(jie_new_string(env, nullptr), nullptr);
  EXPECT_EQ(jie_get_string(env, nullptr, &at), nullptr);
}

TEST_F(JieFrameTest, ArraysCrossBothWays) {
  const char* texts[] = {"x", nullptr, "\xC3\xA9"};
  jobjectArray arr = jie_new_strings(env, 3, texts);
  ASSERT_NE(arr, nullptr);
  ZodAttach at;
  int n = -1;
  char** back = jie_get_strings(env, arr, &n, &at);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(back[0], "x");
  EXPECT_EQ(back[1], nullptr);
  EXPECT_STREQ(back[2], "\xC3\xA9");
  EXPECT_EQ(jie_new_strings(env, 0, texts), nullptr);
  n = 7;
  EXPECT_EQ(jie_get_strings(env, nullptr, &n, &at), nullptr);
  EXPECT_EQ(n, 0);
  int values[] = {3, -1, 7};
  jintArray ints = jie_new_integers(env, 3, values);
  int* got = jie_get_int_arr(env, ints, &n, &at);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(got[1], -1);
  EXPECT_EQ(jie_new_integers(env, 0, values), nullptr);
  jbooleanArray flags = env->NewBooleanArray(2);
  jboolean f[] = {JNI_TRUE, JNI_FALSE};
  env->SetBooleanArrayRegion(flags, 0, 2, f);
  int* b = jie_get_bool_arr(env, flags, &n, &at);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0);
}

TEST_F(JieFrameTest, EnumerationsByNameAndField) {
  jobject half_up = jie_enum_from_string(env, "java/math/RoundingMode", "half_up");
  ASSERT_NE(half_up, nullptr);
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(jie_enum_from_string(env, "java/math/RoundingMode", "no_such_mode"), nullptr);
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(jie_enum_from_string(env, "java/math/RoundingMode", ""), nullptr);
  ZodAttach at;
  EXPECT_STREQ(jie_get_enum_string(env, half_up, &at), "HALF_UP");
  EXPECT_EQ(jie_get_enum_string(env, nullptr, &at), nullptr);
  JieEnumToEnum mode("java/math/RoundingMode", "oldMode");
  EXPECT_EQ(mode.get(env, half_up), 4);
  EXPECT_EQ(mode.get(env, nullptr), -1);
  JieEnumToEnum missing("java/math/RoundingMode", "cEnum");
  try {
    missing.get(env, half_up);
    FAIL() << "a missing field must fail";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Enum field not found");
    EXPECT_STREQ(e.get_info(), "java/math/RoundingMode.cEnum");
  }
  EXPECT_FALSE(env->ExceptionCheck());
  try {
    jie_get_enum_arg(env, nullptr, "mode", &at, "f.cpp", 3);
    FAIL();
  } catch (const ZodNullpointerException& e) {
    EXPECT_STREQ(e.get_name(), "mode");
  }
}

TEST_F(JieFrameTest, ResultTestsRaiseWithClassAndMethod) {
  JieHandle h(env, "DastResult", "getNumAlts");
  EXPECT_EQ(h.check_and_convert_jint(-3), -3);
  EXPECT_EQ(take_exception(env), std::string(kRuntime) + "DastResult.getNumAlts: Negative value returned");
  EXPECT_EQ(h.is_error(), 1);
  EXPECT_EQ(h.check_and_convert_jint(0xFFFFFFFFu), -1);
  EXPECT_NE(take_exception(env).find("Negative value returned"), std::string::npos);
  EXPECT_EQ(h.check_and_convert_jint(1LL << 40), INT_MAX);
  EXPECT_EQ(h.check_and_convert_jint(-(1LL << 40)), INT_MIN);
  EXPECT_NE(take_exception(env).find("Negative value returned"), std::string::npos);
  EXPECT_EQ(h.check_and_convert_jint(static_cast<size_t>(1) << 35), INT_MAX);
  EXPECT_EQ(h.check_and_convert_jstring(nullptr), nullptr);
  EXPECT_EQ(take_exception(env), std::string(kRuntime) + "DastResult.getNumAlts: No string returned");
  EXPECT_EQ(h.check_and_convert_jobject(static_cast<DastStatus*>(nullptr)), nullptr);
  EXPECT_EQ(take_exception(env), std::string(kRuntime) + "DastResult.getNumAlts: No object returned");
  EXPECT_EQ(h.check_and_convert_jbyteArray(nullptr), nullptr);
  EXPECT_EQ(take_exception(env), std::string(kRuntime) + "DastResult.getNumAlts: No array returned");
  h.no_check();
  EXPECT_EQ(h.check_and_convert_jint(-3), -3);
  EXPECT_EQ(h.check_and_convert_jstring(nullptr), nullptr);
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(h.check_and_convert_jboolean(2), JNI_TRUE);
  EXPECT_EQ(h.check_and_convert_jboolean(0), JNI_FALSE);
  EXPECT_EQ(h.check_and_convert_jboolean(-1), JNI_FALSE);
  EXPECT_EQ(h.check_and_convert_jchar(static_cast<char>(0xE9)), 0xFFE9);
  h.set_enum_type("java/math/RoundingMode");
  EXPECT_NE(h.check_and_convert_jobject("floor"), nullptr);
  EXPECT_EQ(h.check_and_convert_jobject(static_cast<const char*>(nullptr)), nullptr);
}

TEST_F(JieFrameTest, TheLadderMapsEveryFailure) {
  JieHandle h(env, "DastStatus", "getString");
  EXPECT_EQ(jie_frame(h, -1, [&]() -> int { throw ZodNullpointerException("trace"); }), -1);
  EXPECT_EQ(take_exception(env), "java.lang.NullPointerException: trace");
  EXPECT_EQ(jie_frame(h, -1, [&]() -> int { throw ZodException("Only a condition"); }), -1);
  EXPECT_EQ(take_exception(env), std::string(kRuntime) + "Only a condition");
  EXPECT_EQ(jie_frame(h, -1, [&]() -> int { throw ZodException("Could not get Java class ID!", "Class: '%s'", "x/Y"); }),
            -1);
  EXPECT_EQ(take_exception(env), std::string(kRuntime) + "Could not get Java class ID!: Class: 'x/Y'");
  EXPECT_EQ(jie_frame(h, -1, [&]() -> int { throw std::runtime_error("plain failure"); }), -1);
  EXPECT_EQ(take_exception(env), std::string(kRuntime) + "plain failure");
  EXPECT_EQ(jie_frame(h, -1, [&]() -> int { throw new std::runtime_error("by pointer"); }), -1);
  EXPECT_EQ(take_exception(env), std::string(kRuntime) + "by pointer");
  EXPECT_EQ(jie_frame(h, -1, [&]() -> int { throw 42; }), -1);
  EXPECT_EQ(take_exception(env), std::string(kRuntime) + "Unknown exception occurred");
  jobject none = jie_frame(h, nullptr, [&]() -> jobject { throw ZodException("x"); });
  EXPECT_EQ(none, nullptr);
  take_exception(env);
}

TEST_F(JieFrameTest, KernelReasonsBecomeTheCause) {
  JieHandle h(env, "DastSession", "configure");
  int rc = jie_frame(h, -1, [&] {
    int kernel = zod_error(__FILE__, __LINE__, "open(\"missing.cfg\")", -2, 0, -1);
    return h.check_and_convert_jint(kernel);
  });
  EXPECT_EQ(rc, -1);
  std::string cause;
  EXPECT_EQ(take_exception(env, &cause), std::string(kRuntime) + "DastSession.configure: Negative value returned");
  EXPECT_NE(cause.find("ERROR in open(\"missing.cfg\"), error code -2"), std::string::npos) << cause;
}

TEST_F(JieFrameTest, BoundObjectsLiveAndAreRefusedWhenDestroyed) {
  int refs0, alive0, dead0;
  jie_statistics.retrieve(&refs0, &alive0, &dead0);
  DastStatus* status = new (zod_alloc(sizeof(DastStatus))) DastStatus();
  jobject jstatus = jie_convert_type_jobject(env, status, 1, nullptr);
  ASSERT_NE(jstatus, nullptr);
  ASSERT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(JieTypeWrap<DastStatus>::get_obj(env, jstatus, JieClassInfo<DastStatus>::path), status);
  int refs, alive, dead;
  jie_statistics.retrieve(&refs, &alive, &dead);
  EXPECT_EQ(refs, refs0 + 1);
  EXPECT_EQ(alive, alive0 + 1);

  // A view made through a frame keeps the owner's handle.
  {
    JieHandle h(env, "DastStatus", "view");
    DastStatus* self = h.self<DastStatus>(jstatus);
    h.set_ref();
    jobject view = h.check_and_convert_jobject(self);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(JieTypeWrap<DastStatus>::get_wrap(env, jstatus, JieClassInfo<DastStatus>::path)->get_ref_count(), 2);
    jie_destroy<DastStatus>(env, jstatus, JNI_TRUE);
    EXPECT_EQ(JieTypeWrap<DastStatus>::get_obj(env, view, JieClassInfo<DastStatus>::path), status);
    jie_destroy<DastStatus>(env, view, JNI_TRUE);
  }
  jie_statistics.retrieve(&refs, &alive, &dead);
  EXPECT_EQ(refs, refs0);
  EXPECT_EQ(alive, alive0);
  EXPECT_EQ(dead, dead0);

  JieHandle h(env, "DastStatus", "getString");
  jstring s = jie_frame(h, nullptr, [&]() -> jstring {
    DastStatus* st = h.self<DastStatus>(jstatus);
    return h.check_and_convert_jstring(st->fieldName);
  });
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(take_exception(env), std::string(kRuntime) + "DastStatus.getString: Object already destroyed");
  // destroy twice does nothing.
  jie_destroy<DastStatus>(env, jstatus, JNI_FALSE);
  EXPECT_FALSE(env->ExceptionCheck());
  int n = jie_frame(h, -1, [&] { return h.self<DastStatus>(nullptr) != nullptr ? 0 : 1; });
  EXPECT_EQ(n, -1);
  EXPECT_EQ(take_exception(env), "java.lang.NullPointerException: jobj");
  EXPECT_EQ(jie_convert_type_jobject(env, static_cast<DastStatus*>(nullptr), 1, nullptr), nullptr);
}

TEST_F(JieFrameTest, TooLargeOrMissingImagesGiveNoArray) {
  EXPECT_EQ(wrap_to_buffer(env, nullptr), nullptr);
  EXPECT_EQ(buffer_to_wrap<DastBase>(env, nullptr), nullptr);
  jbyteArray junk = env->NewByteArray(16);
  EXPECT_EQ(buffer_to_wrap<DastBase>(env, junk), nullptr);
  EXPECT_FALSE(env->ExceptionCheck());
}

#else

TEST(JieFrameTest, NeedsAVirtualMachine) {
  GTEST_SKIP() << "built without a virtual machine library or under AddressSanitizer";
}

#endif

}  // namespace
