// The handle commands of combinations and flexform configurations (modules
// tie_combination and tie_flexform): ident answers a live handle, the
// delete command deletes a script-owned object and only forgets one that
// belongs to another object, and the modules hold exactly these commands.
#include <string>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_flex_config.h"
#include "support/tie/test/tie_test_support.h"

extern TieModule tie_combination, tie_flexform;

namespace {

class TieCombinationTest : public tie_test::Interp {
protected:
    // Hands `object` to the script as a handle of class C.
    template <class C>
    std::string hand_out(C* object, const void* owner = nullptr) {
        tie_declare(tie_type_name<C*>(), object, owner);
        return std::to_string(reinterpret_cast<intptr_t>(object));
    }
};

}  // namespace

TEST_F(TieCombinationTest, IdentAndDeleteOfScriptOwnedObjects) {
    int weights[2] = {10, 20};
    std::string comb = hand_out(new DastCombination(1, 2, weights, 100, 40, 20, 0, -1));
    std::string flex = hand_out(new DareFlexConfig(100, 40, 20, -1));
    struct Case {
        std::string cls;
        std::string handle;
        std::string other;
    } cases[] = {{"DastCombination", comb, flex}, {"DareFlexConfig", flex, comb}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        EXPECT_EQ(result(c.cls + "::ident " + c.handle), c.handle);
        std::string code;
        fails(c.cls + "::ident " + c.other, &code);
        EXPECT_EQ(code.substr(0, code.rfind(' ')), "TIE " + c.cls + "::ident BAD_HANDLE");
        // The delete deletes (the leak and double-free checks of the
        // sanitizers see it) and forgets the handle.
        EXPECT_EQ(result("~" + c.cls + " " + c.handle), "");
        fails(c.cls + "::ident " + c.handle, &code);
        EXPECT_EQ(code.substr(0, code.rfind(' ')), "TIE " + c.cls + "::ident BAD_HANDLE");
        fails("~" + c.cls + " " + c.handle, &code);
        EXPECT_EQ(code.substr(0, code.rfind(' ')), "TIE ~" + c.cls + " BAD_HANDLE");
    }
}

TEST_F(TieCombinationTest, AConfigurationOfACombinationIsOnlyForgotten) {
    int weights[1] = {10};
    DastCombination comb(1, 1, weights, 100, 40, 20, 0, -1);
    hand_out(&comb);  // an owner the script holds
    std::string flex = hand_out(const_cast<DareFlexConfig*>(comb.get_flex_config()), &comb);
    EXPECT_EQ(result("DareFlexConfig::ident " + flex), flex);
    EXPECT_EQ(result("~DareFlexConfig " + flex), "");
    EXPECT_EQ(tie_type(std::stol(flex)), nullptr);
    // Still the combination's: its getter works on it.
    EXPECT_EQ(comb.get_flex_config()->get_num_cands(), 20);
    tie_erase(&comb);
}

TEST_F(TieCombinationTest, ModulesHoldTheirStandardAndHandleCommands) {
    for (TieModule* m : {&tie_combination, &tie_flexform})
        EXPECT_EQ(m->numEntry, 10);  // built, version, cancel, ident, delete and their help twins
    EXPECT_EQ(result("tie_combination::cancel"), "10");
    EXPECT_EQ(result("info commands DastCombination::*"), "");
    EXPECT_EQ(result("llength [info commands DareFlexConfig::ident]"), "1");
    EXPECT_EQ(result("tie_flexform::cancel"), "10");
}
