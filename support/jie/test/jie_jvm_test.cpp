// Loading a Java virtual machine at run time: the installed JDK (in a forked
// child, since a process holds only one machine), a stand-in library that
// accepts only JNI 1.2, a library without the entry points, and no library.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "support/jie/jie_jvm.h"

namespace {

namespace fs = std::filesystem;

class CaptureReporter : public ZodReporter {
public:
  int report_func(const char* text) override {
    lines += text;
    return 0;
  }
  std::string lines;
};

// Sets JAVA_HOME for one test and restores it afterwards.
class JavaHome {
public:
  explicit JavaHome(const std::string& value) {
    const char* old = getenv("JAVA_HOME");
    had = old != nullptr;
    if (had) saved = old;
    setenv("JAVA_HOME", value.c_str(), 1);
  }
  ~JavaHome() {
    if (had) setenv("JAVA_HOME", saved.c_str(), 1);
    else unsetenv("JAVA_HOME");
  }
private:
  bool had = false;
  std::string saved;
};

// A fresh temporary directory, removed at the end of the test.
class TempDir {
public:
  TempDir() {
    char templ[] = "/tmp/jie_jvm_XXXXXX";
    const char* made = mkdtemp(templ);
    if (made) path = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  // Places `target` as libjvm.so under the relative directory `rel`.
  void place_jvm(const std::string& rel, const std::string& target) {
    fs::create_directories(path + "/" + rel);
    fs::create_symlink(target, path + "/" + rel + "/libjvm.so");
  }
  std::string path;
};

std::string thrown_text(JavaVMInitArgs* args) {
  CaptureReporter rep;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  try {
    zd_create_jvm(args, &vm, &env, &rep);
  } catch (const ZodException& e) {
    return e.get_cond() ? e.get_cond() : "";
  }
  return "<nothing thrown>";
}

TEST(JieJvm, StandInAcceptingOnlyVersion12IsChosenAndItsResultReturned) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // Only the third place exists: the first two trials fail, the third loads.
  dir.place_jvm("lib/server", ZANDREL_FAKE_JVM);
  JavaHome home(dir.path);

  JavaVMInitArgs args{};
  CaptureReporter rep;
  JavaVM* vm = reinterpret_cast<JavaVM*>(1);
  JNIEnv* env = reinterpret_cast<JNIEnv*>(1);
  int rc = zd_create_jvm(&args, &vm, &env, &rep);
  EXPECT_EQ(rc, JNI_ENOMEM);  // returned as is, nothing thrown
  EXPECT_EQ(args.version, 0x10002);
  EXPECT_EQ(rep.lines, "Using JNI_VERSION_1_2 for Java SSS\n");
  EXPECT_EQ(vm, nullptr);
  EXPECT_EQ(env, nullptr);
}

TEST(JieJvm, StandInUnderTheFirstPlaceIsFound) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  dir.place_jvm("lib/amd64/server", ZANDREL_FAKE_JVM);
  JavaHome home(dir.path);
  JavaVMInitArgs args{};
  CaptureReporter rep;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  EXPECT_EQ(zd_create_jvm(&args, &vm, &env, &rep), JNI_ENOMEM);
  EXPECT_EQ(rep.lines, "Using JNI_VERSION_1_2 for Java SSS\n");
}

TEST(JieJvm, NoLibraryLoadable) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  JavaHome home(dir.path);  // an empty directory; libjvm.so is not on the search path
  JavaVMInitArgs args{};
  EXPECT_EQ(thrown_text(&args), "Java library 'libjvm.so' not available. Java Scripting not possible");
}

TEST(JieJvm, EmptyOrRelativeJavaHomeFallsBackToThePlainName) {
  JavaVMInitArgs args{};
  {
    JavaHome home("");
    EXPECT_EQ(thrown_text(&args), "Java library 'libjvm.so' not available. Java Scripting not possible");
  }
  {
    // A relative JAVA_HOME is not used, even where it names a loadable layout.
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    dir.place_jvm("lib/server", ZANDREL_FAKE_JVM);
    std::string rel = fs::relative(dir.path, fs::current_path()).string();
    ASSERT_NE(rel.front(), '/');
    JavaHome home(rel);
    EXPECT_EQ(thrown_text(&args), "Java library 'libjvm.so' not available. Java Scripting not possible");
  }
}

TEST(JieJvm, LibraryWithoutTheEntryPoints) {
  // The library itself: loadable, but without the machine's entry points.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zd_create_jvm), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  dir.place_jvm("lib/server", fs::absolute(info.dli_fname).string());
  JavaHome home(dir.path);
  JavaVMInitArgs args{};
  EXPECT_EQ(thrown_text(&args),
            "Needed Java Environment functions not available. Java Scripting not possible");
}

// The installed JDK, in a forked child so that this process never holds a
// machine. The child's exit status tells what went wrong.
TEST(JieJvm, InstalledJdkCreatesAMachine) {
  // The JDK of an absolute JAVA_HOME of the test run, else Debian's JDK 17.
  const char* given = getenv("JAVA_HOME");
  const std::string jdk = given && given[0] == '/' ? given : "/usr/lib/jvm/java-17-openjdk-amd64";
  if (!fs::exists(jdk + "/lib/server/libjvm.so")) GTEST_SKIP() << "no JDK at " << jdk;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("JAVA_HOME", jdk.c_str(), 1);
    CaptureReporter rep;
    JavaVMInitArgs args{};
    JavaVMOption opt{};
    opt.optionString = const_cast<char*>("-Xrs");
    args.nOptions = 1;
    args.options = &opt;
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    int rc;
    try {
      rc = zd_create_jvm(&args, &vm, &env, &rep);
    } catch (...) {
      _exit(10);
    }
    if (rc != JNI_OK) _exit(11);
    if (!vm || !env) _exit(12);
    if (args.version != JNI_VERSION_1_6) _exit(13);
    if (rep.lines != "Using JNI_VERSION_1_6 for Java SSS\n") _exit(14);
    jclass cls = env->FindClass("java/lang/String");
    if (!cls) _exit(15);
    jint ver = env->GetVersion();
    if (ver < JNI_VERSION_1_6) _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 thrown, 11 creation failed, 12 no machine, 13 version, "
                                       "14 reporter line, 15 no class, 16 machine version";
}

}  // namespace
