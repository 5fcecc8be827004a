// Handle arguments that accept an object recorded under one of several type
// names: which name matched, the pin of the object, and the errors of other
// types and words that are no handles.
#include <string>

#include "support/tie/test/tie_test_support.h"

// Outside the anonymous namespace: their type names are plain.
struct TieAnyFirst {
    int n = 1;
};
struct TieAnySecond {
    int n = 2;
};
struct TieAnyThird {
    int n = 3;
};

namespace {

// Answers the index of the type name the handle matched and whether the
// object is pinned while the call runs.
int either_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static const char* const types[2] = {tie_type_name<TieAnyFirst*>(), tie_type_name<TieAnySecond*>()};
    TieHandle h(interp, objc, objv, "t::either", options, cd);
    return h.run(nullptr, [&] {
        int which = -2;
        void* object = h._arg_any("obj", types, 2, TieHandle::ARGUMENT, nullptr, &which);
        int count = h.arg("count", TieHandle::OPTIONAL_ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        h.print("%d %d %d", which, tie_in_use(object) ? 1 : 0, count);
        return TCL_OK;
    });
}

class TieArgAnyTest : public tie_test::Interp {
protected:
    TieAnyFirst first;
    TieAnySecond second;
    TieAnyThird third;

    void SetUp() override {
        tie_test::Interp::SetUp();
        Tcl_CreateObjCommand(interp, "t::either", either_cmd, nullptr, nullptr);
        Tcl_CreateObjCommand(interp, "Tie::t::either", either_cmd, TIE_HELP_DATA, nullptr);
        tie_declare(tie_type_name<TieAnyFirst*>(), &first);
        tie_declare(tie_type_name<TieAnySecond*>(), &second);
        tie_declare(tie_type_name<TieAnyThird*>(), &third);
        result("set a " + word(&first) + "; set b " + word(&second) + "; set c " + word(&third));
    }
    void TearDown() override {
        tie_erase(&first);
        tie_erase(&second);
        tie_erase(&third);
        tie_test::Interp::TearDown();
    }
    static std::string word(const void* p) { return std::to_string(reinterpret_cast<intptr_t>(p)); }
};

TEST_F(TieArgAnyTest, EitherTypeIsReadAndPinned) {
    EXPECT_EQ(result("t::either $a 5"), "0 1 5");
    EXPECT_EQ(result("t::either $b"), "1 1 0");
    // The pins end with the call.
    EXPECT_FALSE(tie_in_use(&first));
    EXPECT_FALSE(tie_in_use(&second));
}

TEST_F(TieArgAnyTest, OtherTypesAndWordsAreRefused) {
    std::string message = fails("t::either $c");
    EXPECT_NE(message.find("Invalid type: 'P11TieAnyThird' instead of 'P11TieAnyFirst' or 'P12TieAnySecond' for obj"),
              std::string::npos)
        << message;
    EXPECT_EQ(error_code("t::either $c"), "TIE t::either BAD_HANDLE P11TieAnyFirst");
    for (const char* bad : {"garbage", "0", "12345", "{}"})
        EXPECT_EQ(error_code(std::string("t::either ") + bad), "TIE t::either BAD_HANDLE P11TieAnyFirst") << bad;
    EXPECT_FALSE(tie_in_use(&third));
    // Usage texts name the first type.
    EXPECT_EQ(result("Tie::t::either"), "{P11TieAnyFirst obj} {Integer count 0} ");
}

}  // namespace
