// A real Tcl interpreter with the library's package loaded, for the tests of
// the Tcl face; the modules are cancelled again when the fixture ends.
#ifndef SUPPORT_TIE_TEST_TIE_TEST_SUPPORT_H
#define SUPPORT_TIE_TEST_TIE_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "interface/devoz/devoz_init.h"
#include "interface/zdcpp/zd_tcl_package.h"
#include "support/tie/tie.h"

namespace tie_test {

class Interp : public ::testing::Test {
protected:
    Tcl_Interp* interp = nullptr;

    void SetUp() override {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Zdcppt_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    }
    void TearDown() override {
        int n = 0;
        TieModule* const* modules = devoz_modules(&n);
        for (int i = 0; i < n; ++i)
            modules[i]->cancel();
        Tcl_DeleteInterp(interp);
    }

    // Evaluates a script; returns the code, the result in *out.
    int eval(const std::string& script, std::string* out = nullptr) {
        int rc = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
        if (out)
            *out = Tcl_GetStringResult(interp);
        return rc;
    }
    std::string result(const std::string& script) {
        std::string out;
        EXPECT_EQ(eval(script, &out), TCL_OK) << script << " -> " << out;
        return out;
    }
    // The message of a script that must fail, and its error code in *code.
    std::string fails(const std::string& script, std::string* code = nullptr) {
        std::string out;
        EXPECT_EQ(eval(script, &out), TCL_ERROR) << script << " -> " << out;
        if (code)
            *code = result("set ::errorCode");
        return out;
    }
    // The -errorcode and -errorinfo of a script that fails.
    std::string error_code(const std::string& script) {
        return result("catch {" + script + "} m o; dict get $o -errorcode");
    }
    std::string error_info(const std::string& script) {
        return result("catch {" + script + "} m o; dict get $o -errorinfo");
    }
};

}  // namespace tie_test

#endif  // SUPPORT_TIE_TEST_TIE_TEST_SUPPORT_H
