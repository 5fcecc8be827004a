// List and value conversions: arrays from lists, lists from strings, and
// data that is never evaluated as Tcl.
#include <cstring>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "support/tie/test/tie_test_support.h"
#include "support/tie/tie_convert.h"

class DastBaseRecall;

namespace {

class TieConvertTest : public tie_test::Interp {
protected:
    ZodAttach owner;

    Tcl_Obj* obj(const char* text) {
        Tcl_Obj* o = Tcl_NewStringObj(text, -1);
        Tcl_IncrRefCount(o);
        held.push_back(o);
        return o;
    }
    void TearDown() override {
        for (Tcl_Obj* o : held)
            Tcl_DecrRefCount(o);
        tie_test::Interp::TearDown();
    }
    std::vector<Tcl_Obj*> held;
};

TEST_F(TieConvertTest, ListToStrings) {
    const char** strings = reinterpret_cast<const char**>(1);
    EXPECT_EQ(list2strings(interp, nullptr, &strings, &owner), 0);
    EXPECT_EQ(strings, nullptr);
    EXPECT_EQ(list2strings(interp, obj(""), &strings, &owner), 0);
    EXPECT_EQ(strings, nullptr);
    ASSERT_EQ(list2strings(interp, obj("a {b c} d"), &strings, &owner), 3);
    EXPECT_STREQ(strings[0], "a");
    EXPECT_STREQ(strings[1], "b c");
    EXPECT_STREQ(strings[2], "d");
    EXPECT_EQ(strings[3], nullptr);
    EXPECT_EQ(list2strings(interp, obj("a {b"), &strings, &owner), 0);  // malformed counts as empty
    EXPECT_EQ(strings, nullptr);
}

TEST_F(TieConvertTest, ListToNumbers) {
    int* ints = nullptr;
    ASSERT_EQ(list2intarray(interp, obj("1 -2 0x10 x"), &ints, &owner), 4);
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[1], -2);
    EXPECT_EQ(ints[2], 16);
    EXPECT_EQ(ints[3], 0);  // no number: 0 in its place
    double* doubles = nullptr;
    ASSERT_EQ(list2doublearray(interp, obj("0.5 2 -1e3"), &doubles, &owner), 3);
    EXPECT_DOUBLE_EQ(doubles[0], 0.5);
    EXPECT_DOUBLE_EQ(doubles[1], 2.0);
    EXPECT_DOUBLE_EQ(doubles[2], -1000.0);
    EXPECT_EQ(list2intarray(interp, obj("{"), &ints, &owner), 0);
    EXPECT_EQ(ints, nullptr);
    EXPECT_EQ(list2doublearray(interp, nullptr, &doubles, &owner), 0);
    EXPECT_EQ(doubles, nullptr);
}

TEST_F(TieConvertTest, ListToObjectsTakesOnlyRecordedHandlesOfTheType) {
    static int recall, other;  // stand-ins: never dereferenced
    tie_declare(tie_type_name<DastBaseRecall*>(), &recall);
    tie_declare("P9HalmMutex", &other);
    std::string list = std::to_string(reinterpret_cast<intptr_t>(&recall)) + " " +
                       std::to_string(reinterpret_cast<intptr_t>(&other)) + " 12345 abc 0";
    DastBaseRecall** recalls = nullptr;
    ASSERT_EQ(list2objarray(interp, obj(list.c_str()), &recalls, &owner), 5);
    EXPECT_EQ(static_cast<void*>(recalls[0]), static_cast<void*>(&recall));
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(recalls[i], nullptr) << i;
    tie_erase(&recall);
    tie_erase(&other);
}

TEST_F(TieConvertTest, StringToListNeverEvaluates) {
    result("set ::x secret; set ::ran 0; proc ::boom {} {set ::ran 1}");
    Tcl_Obj* list = string2list(interp, "word [boom] $x {a b} \"q r\" \\t");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(Tcl_GetString(list), "word [boom] $x {a b} \"q r\" \\t");
    int n = 0;
    Tcl_Obj** items = nullptr;
    ASSERT_EQ(Tcl_ListObjGetElements(interp, list, &n, &items), TCL_OK);
    ASSERT_EQ(n, 6);
    const char* expected[] = {"word", "[boom]", "$x", "a b", "q r", "\t"};
    for (int i = 0; i < n; ++i)
        EXPECT_STREQ(Tcl_GetString(items[i]), expected[i]) << i;
    EXPECT_EQ(result("set ::ran"), "0");
    EXPECT_EQ(string2list(interp, nullptr), nullptr);
}

TEST_F(TieConvertTest, StringToStringsCopiesIntoTheOwner) {
    const char** strings = nullptr;
    ASSERT_EQ(string2strings(interp, "one {two three} [exit]", &strings, &owner), 3);
    // The list was only the interpreter's result; the copies survive it.
    Tcl_ResetResult(interp);
    result("set y [string repeat z 100]");
    EXPECT_STREQ(strings[0], "one");
    EXPECT_STREQ(strings[1], "two three");
    EXPECT_STREQ(strings[2], "[exit]");
    EXPECT_EQ(strings[3], nullptr);
    EXPECT_EQ(string2strings(interp, "", &strings, &owner), 0);
    EXPECT_EQ(strings, nullptr);
    EXPECT_EQ(string2strings(interp, "a {b", &strings, &owner), -1);
    EXPECT_EQ(strings, nullptr);
    EXPECT_NE(std::string(Tcl_GetStringResult(interp)).find("unmatched open brace"), std::string::npos);
}

TEST_F(TieConvertTest, Values) {
    Tcl_SetResult(interp, const_cast<char*>("untouched"), TCL_STATIC);
    EXPECT_EQ(tie_get_mask(interp, nullptr), 0u);
    EXPECT_STREQ(tie_get_string_res(interp), "untouched");
    EXPECT_EQ(tie_get_mask(interp, obj("255")), 255u);
    EXPECT_EQ(tie_get_mask(interp, obj("-1")), ~uint64_t{0});
    EXPECT_EQ(tie_get_mask(interp, obj("0x8000000000000000")), uint64_t{1} << 63);
    EXPECT_EQ(tie_get_mask(interp, obj("nope")), 0u);
    EXPECT_STREQ(tie_get_encoding(), "utf-8");
    Tcl_Obj* s = tie_new_string(nullptr);
    Tcl_IncrRefCount(s);
    EXPECT_STREQ(tie_get_string(s), "");
    Tcl_DecrRefCount(s);
    Tcl_Obj* w = tie_new_int_obj(5000000000L);
    Tcl_IncrRefCount(w);
    EXPECT_STREQ(tie_get_string(w), "5000000000");
    Tcl_DecrRefCount(w);
}

TEST_F(TieConvertTest, AppendArgHandsItsListOn) {
    {
        AppendArg out(interp);
        out.append(tie_new_int_obj(1));
        out.append(tie_new_string("a b"));
        Tcl_SetObjResult(interp, out.objList);
    }
    EXPECT_STREQ(Tcl_GetStringResult(interp), "1 {a b}");
}

}  // namespace
