// A process whose own code holds none of the library's templates loads the
// library and then a module beside it, both without RTLD_GLOBAL, as the JVM
// and Python load extensions: the module must share the library's method
// list and detect-mode tables, not use empty copies of its own.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

TEST(ModuleBesideTheLibrary, SharesItsMethodListAndDetectModeTables) {
  void* library = dlopen(ZANDREL_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  void* module = dlopen(ZANDREL_MODULE_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, module) << dlerror();
  auto makes_edit = reinterpret_cast<int (*)()>(dlsym(module, "module_probe_makes_edit"));
  auto switch_detect5 = reinterpret_cast<int (*)(const char*)>(dlsym(module, "module_probe_switch_detect5"));
  ASSERT_NE(nullptr, makes_edit);
  ASSERT_NE(nullptr, switch_detect5);
  EXPECT_EQ(1, makes_edit());
  EXPECT_EQ(1, switch_detect5("-localize_pattern"));
  EXPECT_EQ(0, switch_detect5(""));
  dlclose(module);
  dlclose(library);
}

}  // namespace
