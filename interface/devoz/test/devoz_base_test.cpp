// Module tie_base through a real interpreter: the module and handle commands,
// constructing bases, and reading and setting their properties, checked
// against the kernel's own answers on bases built in C++ and made from Tcl;
// deleted, foreign and garbage handles.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_report.h"
#include "support/tie/test/tie_test_support.h"

extern TieModule tie_base;

namespace {

using dast_test::BuiltPersons;

class TieBaseTest : public tie_test::Interp {
protected:
    // The object behind a handle word.
    static DastBase* base_of(const std::string& handle) {
        return reinterpret_cast<DastBase*>(static_cast<intptr_t>(std::stoll(handle)));
    }
    // Hands a base made in C++ to the script (the test keeps the reference).
    static std::string declare(DastBase* base) {
        tie_declare(tie_type_name<DastBase*>(), base);
        return std::to_string(reinterpret_cast<intptr_t>(base));
    }
    std::string code() { return result("set ::errorCode"); }
    // A string getter: the kernel's string, or a NO_STRING failure for none.
    void expect_string(const std::string& command, const char* kernel) {
        if (kernel)
            EXPECT_EQ(result(command), kernel) << command;
        else
            EXPECT_EQ(fail_code(command), "TIE " + command.substr(0, command.find(' ')) + " NO_STRING");
    }
    // An int getter: the kernel's number, or a failure with it as code when
    // it is negative.
    void expect_int(const std::string& command, long kernel) {
        if (kernel >= 0)
            EXPECT_EQ(result(command), std::to_string(kernel)) << command;
        else
            EXPECT_EQ(fail_code(command), "TIE " + command.substr(0, command.find(' ')) + " " + std::to_string(kernel));
    }
    // Every getter on the base in $b against the kernel's own answer.
    void expect_kernel_values(const DastBase* base) {
        int n = base->get_num_fields();
        expect_int("DastBase::get_num_fields $b", n);
        expect_int("DastBase::get_num_records $b", base->get_num_records());
        expect_string("DastBase::get_encoding $b", base->get_encoding());
        expect_string("DastBase::get_version_string $b", base->get_version_string());
        expect_string("DastBase::get_session_config $b", base->get_session_config());
        expect_int("DastBase::get_preSort $b", base->get_preSort());
        expect_int("DastBase::get_sort $b", base->get_sort());
        expect_int("DastBase::get_to_block_id $b", base->get_to_block_id());
        expect_int("DastBase::has_implicit_delete $b", base->has_implicit_delete());
        ZodAttach at;
        for (int i = -1; i <= n; ++i) {
            std::string si = " " + std::to_string(i);
            expect_string("DastBase::get_field_name $b" + si, base->get_field_name(i));
            expect_int("DastBase::get_field_type $b" + si, base->get_field_type(i));
            expect_string("DastBase::get_field_tera_name $b" + si, base->get_field_tera_name(i, &at));
            const char* name = base->get_field_name(i);
            if (name == nullptr)
                continue;
            expect_int("DastBase::get_field_index $b " + std::string(name), base->get_field_index(name));
            expect_int("DastBase::get_latelink_field $b " + std::string(name),
                       base->get_latelink_field(base->get_field_index(name)));
        }
    }
    // The error code of a script that must fail.
    std::string fail_code(const std::string& script) {
        std::string out;
        EXPECT_EQ(eval(script, &out), TCL_ERROR) << script << " -> " << out;
        return code();
    }
};

// Three fields a, b and c, built from `lines` (TAB-separated); the base and
// the records in build order.
struct SmallBase {
    zod_test::TempDir dir;
    DastBase* base = nullptr;
    std::vector<std::string> lines;

    explicit SmallBase(const std::vector<std::string>& records) {
        const char* const names[] = {"a", "b", "c"};
        std::string src = dir.file("in.txt"), copy = dir.file("copy.txt");
        {
            std::ofstream out(src);
            for (const std::string& r : records)
                out << r << "\n";
        }
        base = new DastBase(3, names, nullptr, nullptr, dir.path().c_str(), "utf-8",
                            0, 0, "v7", 0, 0);
        const char* types[] = {"BASIC|CHANGING|FULL|ORIGINAL", "BASIC|CHANGING|FULL|ORIGINAL",
                               "BASIC|CHANGING|NONE|ORIGINAL"};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(base->assign(names[i], types[i], 30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, -1, ZodReporter::null(), 0),
                      0);
        zod_test::ScopedCollect quiet;
        EXPECT_EQ(base->make(src.c_str(), "NONE", copy.c_str(), nullptr, nullptr, &quiet.collect), 0)
            << quiet.collect.joined();
        // Unsorted, the records keep their order and no copy is written.
        lines = records;
    }
    ~SmallBase() {
        tie_erase(base);
        base->destroy();
    }
};

// Every DastBase command with valid words after its handle.
const char* const kBaseCommands[] = {
    "DastBase::ident",
    "~DastBase",
    "DastBase::get_base_recall",
    "DastBase::set_base_name %s x",
    "DastBase::set_session %s x",
    "DastBase::set_latelink_field %s a 1",
    "DastBase::get_encoding",
    "DastBase::get_preSort",
    "DastBase::get_sort",
    "DastBase::get_latelink_field %s a",
    "DastBase::get_version_string",
    "DastBase::get_to_block_id",
    "DastBase::set_to_block_id %s 5",
    "DastBase::get_field_index %s a",
    "DastBase::get_detector_index %s d",
    "DastBase::get_session_config",
    "DastBase::get_num_fields",
    "DastBase::get_field_type %s 0",
    "DastBase::get_num_records",
    "DastBase::get_field_name %s 0",
    "DastBase::get_field_tera_name %s 0",
    "DastBase::get_record %s 1",
    "DastBase::compare_collation %s 0 x y",
    "DastBase::set_implicit_delete %s 1",
    "DastBase::has_implicit_delete",
    "DastMultiBase %s %s",
};

// The command with `handle` in place of each %s (or behind the name).
std::string with_handle(const char* pattern, const std::string& handle) {
    std::string out = pattern;
    if (out.find("%s") == std::string::npos)
        return out + " " + handle;
    for (size_t at; (at = out.find("%s")) != std::string::npos;)
        out.replace(at, 2, handle);
    return out;
}

// ---------------------------------------------------------------------------
// Module and handle commands

TEST_F(TieBaseTest, ModuleCommandsAndTheirNames) {
    EXPECT_EQ(result("tie_base::version"), "90.0");
    EXPECT_EQ(result("regexp {^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$} [tie_base::built]"),
              "1");
    EXPECT_NE(fails("tie_base::version -help").find("Too many arguments"), std::string::npos);
    const char* names[] = {"tie_base::built",
                           "tie_base::version",
                           "tie_base::cancel",
                           "DastMultiBase::ident",
                           "~DastMultiBase",
                           "DastBase::ident",
                           "~DastBase",
                           "DastResource",
                           "~DastResource",
                           "DastResource::ident",
                           "DastParallelResource",
                           "~DastParallelResource",
                           "DastParallelResource::ident",
                           "DastAliasGenResult",
                           "~DastAliasGenResult",
                           "DastAliasGenResult::ident",
                           "DastMultiBase",
                           "DastMultiBase::get_base_recall",
                           "DastBase",
                           "DastBase::get_base_recall",
                           "DastBase::set_base_name",
                           "DastBase::set_session",
                           "DastBase::set_latelink_field",
                           "DastBase::get_encoding",
                           "DastBase::get_preSort",
                           "DastBase::get_sort",
                           "DastBase::get_latelink_field",
                           "DastBase::get_version_string",
                           "DastBase::get_to_block_id",
                           "DastBase::set_to_block_id",
                           "DastBase::get_field_index",
                           "DastBase::get_detector_index",
                           "DastBase::get_session_config",
                           "DastBase::get_num_fields",
                           "DastBase::get_field_type",
                           "DastBase::get_num_records",
                           "DastBase::get_field_name",
                           "DastBase::get_field_tera_name",
                           "DastBase::get_record",
                           "DastOptions::get_call_mode",
                           "DastBase::compare_collation",
                           "DastBase::set_implicit_delete",
                           "DastBase::has_implicit_delete"};
    for (const char* name : names) {
        EXPECT_EQ(result(std::string("llength [info commands ") + name + "]"), "1") << name;
        EXPECT_EQ(result(std::string("llength [info commands Tie::") + name + "]"), "1") << name;
    }
    // The wizard is not part of this build: only its handle commands are.
    EXPECT_EQ(result("lsort [concat [info commands DastBaseWizard::*] [info commands ~DastBaseWizard]]"),
              "::DastBaseWizard::ident ~DastBaseWizard");
    int entries = tie_base.numEntry;
    EXPECT_GE(entries, 2 * static_cast<int>(std::size(names)));
    EXPECT_EQ(result("tie_base::cancel"), std::to_string(entries));
    for (const char* name : names)
        EXPECT_EQ(result(std::string("info commands ") + name), "") << name;
    EXPECT_EQ(tie_base.cancel(), 0);
    EXPECT_EQ(tie_base.alive(interp), entries);
    EXPECT_EQ(result("DastBase::get_num_fields [DastBase {x y}]"), "2");
}

TEST_F(TieBaseTest, PrivateConstructorsAlwaysFail) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {{"DastResource", "P12DastResource"},
                 {"DastParallelResource", "P20DastParallelResource"},
                 {"DastAliasGenResult", "P18DastAliasGenResult"}};
    for (const Case& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(fail_code(name), "TIE " + name + " " + c.type + " NO_OBJECT") << name;
        EXPECT_NE(error_info(name).find("Error in tied function '" + name + "', no object of type " + c.type +
                                        " returned"),
                  std::string::npos)
            << name;
        EXPECT_NE(fails(name + " 1").find("Too many arguments"), std::string::npos) << name;
        EXPECT_EQ(result(name + " -help"), "Private constructor for " + name + " cannot be called\n");
        EXPECT_EQ(result("Tie::" + name), "{Flag -help} ");
    }
}

TEST_F(TieBaseTest, HandleCommandsOfClassesWithoutObjectsRefuseEveryWord) {
    // No view, resource or alias result was handed out: every word is
    // refused, and nothing is released.
    std::string base = result("DastBase {a b}");
    const char* commands[] = {"DastMultiBase::ident", "~DastMultiBase",       "DastResource::ident",
                              "~DastResource",        "DastParallelResource::ident", "~DastParallelResource",
                              "DastAliasGenResult::ident", "~DastAliasGenResult"};
    for (const char* command : commands)
        for (const std::string& word : {std::string("abc"), std::string("0"), std::string("123456"), base}) {
            std::string c = fail_code(std::string(command) + " " + word);
            EXPECT_NE(c.find("BAD_HANDLE"), std::string::npos) << command << " " << word << ": " << c;
        }
    EXPECT_EQ(result("DastBase::get_num_fields " + base), "2");
    EXPECT_EQ(base_of(base)->get_ref_count(), 1);
    result("~DastBase " + base);
}

TEST_F(TieBaseTest, MainPlusIncrementalViewHoldsBothBases) {
    result("set a [DastBase {x}]; set b [DastBase {x}]; set c [DastBase {y}]");
    std::string v = result("DastMultiBase $a $b");
    EXPECT_EQ(result("DastMultiBase::get_base_recall " + v), v);
    EXPECT_EQ(result("DastMultiBase::ident " + v), v);
    EXPECT_EQ(base_of(result("set a"))->get_ref_count(), 2);
    EXPECT_EQ(base_of(result("set b"))->get_ref_count(), 2);
    // A base handle is no view handle.
    EXPECT_NE(fail_code("DastMultiBase::get_base_recall $a").find("BAD_HANDLE"), std::string::npos);
    EXPECT_EQ(result("~DastMultiBase " + v), "");
    EXPECT_EQ(base_of(result("set a"))->get_ref_count(), 1);
    EXPECT_EQ(base_of(result("set b"))->get_ref_count(), 1);
    // Bases of other fields make no view, and keep their one reference.
    EXPECT_EQ(fail_code("DastMultiBase $a $c"), "TIE DastMultiBase INCOMPATIBLE_BASES");
    EXPECT_NE(fails("DastMultiBase $a $c").find("same field names of main and incr"), std::string::npos);
    EXPECT_EQ(base_of(result("set c"))->get_ref_count(), 1);
    // Arguments are checked first: a missing or wrong base is a usage error.
    EXPECT_NE(fails("DastMultiBase $a").find("Too few arguments"), std::string::npos);
    EXPECT_NE(fail_code("DastMultiBase $a 17").find("BAD_HANDLE"), std::string::npos);
    EXPECT_NE(fails("DastMultiBase::get_base_recall").find("Too few arguments"), std::string::npos);
    EXPECT_NE(result("DastMultiBase -help").find("Create new DastMultiBase.\n"), std::string::npos);
    result("~DastBase $a; ~DastBase $b; ~DastBase $c");
}

// ---------------------------------------------------------------------------
// Construction

TEST_F(TieBaseTest, NewBaseTakesItsSettings) {
    struct Case {
        const char* command;
        int fields;
        const char* encoding;
        int presort, sort, abstractions, hierarchies;
        const char* session;  // null: none stored
        const char* version;  // null: none stored
    } cases[] = {
        {"DastBase", 0, "utf-8", 0, 0, 0, 0, nullptr, nullptr},
        {"DastBase {a b c}", 3, "utf-8", 0, 0, 0, 0, nullptr, nullptr},
        {"DastBase -encoding latin1 -presort 3 {a}", 1, "latin1", 3, 0, 0, 0, nullptr, nullptr},
        {"DastBase -session {} {a}", 1, "utf-8", 0, 0, 0, 0, nullptr, nullptr},
        {"DastBase -session {num_suggs 5} -version v9 {a}", 1, "utf-8", 0, 0, 0, 0, "num_suggs 5", "v9"},
        {"DastBase -num_abstracts 2 -num_hierarchies 3 {a b}", 2, "utf-8", 0, 0, 2, 3, nullptr, nullptr},
        {"DastBase -sort FULL", 0, "utf-8", 0, 100, 0, 0, nullptr, nullptr},
        {"DastBase -sort {a b} {a}", 1, "utf-8", 0, 0, 0, 0, nullptr, nullptr},
        // A name list that is no well-formed list gives a base without fields.
        {"DastBase \"a \\{b\"", 0, "utf-8", 0, 0, 0, 0, nullptr, nullptr},
        {"DastBase -presort -2 {a}", 1, "utf-8", -2, 0, 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string h = result(std::string("set b [") + c.command + "]");
        DastBase* base = base_of(h);
        EXPECT_EQ(result("DastBase::get_num_fields $b"), std::to_string(c.fields)) << c.command;
        EXPECT_EQ(result("DastBase::get_encoding $b"), c.encoding) << c.command;
        if (c.presort >= 0)
            EXPECT_EQ(result("DastBase::get_preSort $b"), std::to_string(c.presort)) << c.command;
        else
            EXPECT_EQ(fail_code("DastBase::get_preSort $b"), "TIE DastBase::get_preSort " + std::to_string(c.presort));
        EXPECT_EQ(result("DastBase::get_sort $b"), std::to_string(c.sort)) << c.command;
        if (c.session)
            EXPECT_EQ(result("DastBase::get_session_config $b"), c.session) << c.command;
        else
            EXPECT_EQ(fail_code("DastBase::get_session_config $b"), "TIE DastBase::get_session_config NO_STRING");
        if (c.version)
            EXPECT_EQ(result("DastBase::get_version_string $b"), c.version) << c.command;
        else
            EXPECT_EQ(fail_code("DastBase::get_version_string $b"), "TIE DastBase::get_version_string NO_STRING");
        EXPECT_EQ(base->get_num_abstractions(), c.abstractions) << c.command;
        EXPECT_EQ(base->get_num_hierarchies(), c.hierarchies) << c.command;
        for (int a = 0; a < c.abstractions; ++a)
            EXPECT_EQ(base->get_abstraction(a), 0u);
        EXPECT_EQ(base->get_ref_count(), 1);
        expect_kernel_values(base);
        EXPECT_EQ(result("DastBase::get_to_block_id $b"), "0");
        EXPECT_EQ(result("DastBase::get_num_records $b"), "1");
        result("~DastBase $b");
    }
    result("set b [DastBase {a b c}]");
    EXPECT_EQ(result("DastBase::get_field_index $b b"), "1");
    EXPECT_EQ(result("list [DastBase::get_field_name $b 0] [DastBase::get_field_name $b 1] "
                     "[DastBase::get_field_name $b 2]"),
              "a b c");
    result("~DastBase $b");
    // The file names are only kept, nothing is read or written.
    result("set b [DastBase -filename /no/such/file -access_dir /no/such/dir {a}]");
    EXPECT_STREQ(base_of(result("set b"))->fileName, "/no/such/file");
    EXPECT_STREQ(base_of(result("set b"))->accessDir, "/no/such/dir");
    result("~DastBase $b");
}

TEST_F(TieBaseTest, SortOptionNamesTheSortLevel) {
    struct Case {
        const char* value;
        const char* level;
    } cases[] = {{"FULL", "100"}, {"full", "100"}, {"FuLl", "100"}, {"PARTIAL", "60"}, {"partial", "60"},
                 {"NONE", "0"},   {"none", "0"},   {"fullx", "0"},  {"", "0"}};
    for (const Case& c : cases) {
        result(std::string("set b [DastBase -sort {") + c.value + "} {a}]");
        EXPECT_EQ(result("DastBase::get_sort $b"), c.level) << c.value;
        result("~DastBase $b");
    }
}

TEST_F(TieBaseTest, RefusedConstructionsMakeNothing) {
    std::string names64, names65;
    for (int i = 0; i < 65; ++i)
        (i < 64 ? names64 : names65) += "f" + std::to_string(i) + " ";
    names65 = names64 + names65;
    result("set b [DastBase {" + names64 + "}]");
    EXPECT_EQ(result("DastBase::get_num_fields $b"), "64");
    EXPECT_EQ(result("DastBase::get_field_name $b 63"), "f63");
    result("~DastBase $b");
    int before = tie_structures_size();
    struct Case {
        std::string command;
        const char* code;  // null: a usage error of the skeleton
    } cases[] = {
        {"DastBase {" + names65 + "}", "TIE DastBase TOO_MANY_FIELDS"},
        {"DastBase -num_abstracts 65 {a}", "TIE DastBase BAD_OPTION"},
        {"DastBase -num_abstracts -1 {a}", "TIE DastBase BAD_OPTION"},
        {"DastBase -presort abc {a}", nullptr},
        {"DastBase -num_hierarchies 1.5 {a}", nullptr},
        {"DastBase -encoding", nullptr},
        {"DastBase {a} extra", nullptr},
        {"DastBase -no_such_option {a}", nullptr},
    };
    for (const Case& c : cases) {
        std::string message;
        ASSERT_EQ(eval(c.command, &message), TCL_ERROR) << c.command;
        if (c.code)
            EXPECT_EQ(code(), c.code) << c.command;
        else
            EXPECT_NE(message.find("Usage:"), std::string::npos) << c.command << ": " << message;
        EXPECT_EQ(tie_structures_size(), before) << c.command;
    }
    EXPECT_NE(fails("DastBase {" + names65 + "}").find("65 field names given; a base holds at most 64 fields"),
              std::string::npos);
    // -help answers the help text and the usage, and makes no base.
    std::string help = result("DastBase -help");
    EXPECT_EQ(help.rfind("Create new dastbase.\n", 0), 0u) << help;
    EXPECT_NE(help.find("-num_hierarchies"), std::string::npos) << help;
    EXPECT_EQ(tie_structures_size(), before);
}

// ---------------------------------------------------------------------------
// Handles and references

TEST_F(TieBaseTest, DeleteReleasesTheScriptsReference) {
    std::string h = result("set b [DastBase {a b}]");
    DastBase* base = base_of(h);
    EXPECT_EQ(result("DastBase::ident $b"), h);
    EXPECT_EQ(result("DastBase::get_base_recall $b"), h);
    EXPECT_STREQ(tie_type(std::stol(h)), "P8DastBase");
    // Someone else (a session, a view) holds the base too: deleting the
    // handle leaves it alive for them.
    base->incr_ref_count();
    // An object recorded as owned by the base is forgotten with it.
    int owned_thing = 0;
    tie_declare("P5Thing", &owned_thing, base);
    EXPECT_EQ(result("~DastBase $b"), "");
    EXPECT_EQ(tie_type(reinterpret_cast<intptr_t>(&owned_thing)), nullptr);
    EXPECT_EQ(base->get_ref_count(), 1);
    EXPECT_EQ(base->get_num_fields(), 2);
    for (const char* pattern : kBaseCommands) {
        std::string c = fail_code(with_handle(pattern, h));
        EXPECT_NE(c.find("BAD_HANDLE P8DastBase"), std::string::npos) << pattern << ": " << c;
    }
    base->destroy();
}

TEST_F(TieBaseTest, BorrowedBaseHandleIsOnlyForgotten) {
    // A base handle recorded with an owner belongs to that owner's holder.
    auto* base = new DastBase();
    int owner = 0;
    tie_declare("P5Owner", &owner, nullptr);
    tie_declare(tie_type_name<DastBase*>(), base, &owner);
    std::string h = std::to_string(reinterpret_cast<intptr_t>(base));
    EXPECT_EQ(result("DastBase::get_base_recall " + h), h);
    // Answering the handle again keeps it with its owner.
    EXPECT_EQ(tie_owner(base), &owner);
    EXPECT_EQ(result("~DastBase " + h), "");
    EXPECT_EQ(base->get_ref_count(), 1);
    EXPECT_EQ(tie_type(reinterpret_cast<intptr_t>(base)), nullptr);
    tie_erase(&owner);
    base->destroy();
}

TEST_F(TieBaseTest, ForeignAndGarbageHandlesAreRefused) {
    result("set m [TeraMapConfig]");
    std::string foreign = result("set m");
    int not_recorded = 0;
    const std::string words[] = {foreign, "abc", "0", "-1", "99999999999999", "1.5", "",
                                 std::to_string(reinterpret_cast<intptr_t>(&not_recorded))};
    for (const char* pattern : kBaseCommands)
        for (const std::string& word : words) {
            std::string c = fail_code(with_handle(pattern, "{" + word + "}"));
            EXPECT_NE(c.find("BAD_HANDLE P8DastBase"), std::string::npos) << pattern << " '" << word << "': " << c;
        }
    // Missing handles are usage errors too.
    EXPECT_NE(fails("DastBase::get_num_fields").find("Too few arguments"), std::string::npos);
    EXPECT_NE(fails("~DastBase").find("Too few arguments"), std::string::npos);
    result("~TeraMapConfig $m");
}

// ---------------------------------------------------------------------------
// Inspection, against the kernel

TEST_F(TieBaseTest, GettersAnswerWhatTheKernelAnswers) {
    BuiltPersons p(400, 71);
    ASSERT_TRUE(p.built);
    DastBase* base = p.base;
    result("set b " + declare(base));
    expect_kernel_values(base);
    const int n = base->get_num_fields();
    // A field's name leads back to its index.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(result("DastBase::get_field_index $b [DastBase::get_field_name $b " + std::to_string(i) + "]"),
                  std::to_string(i));
    ZodAttach at;
    // The indexed fields' strings files lie in the access directory.
    EXPECT_EQ(result("DastBase::get_field_tera_name $b 0"), p.dir.path() + "/FIRST.tera");
    // Records: each field's stored value and its length, as the kernel's
    // record lookup gives them; the plain fields as the record lines hold them.
    int wrong = 0;
    for (Large r = 1; r < p.num_records(); ++r, at.release()) {
        std::vector<int> lengths(n, 0);
        std::vector<const char*> values(n, nullptr);
        ASSERT_EQ(base->get_line(r, lengths.data(), values.data(), &at), n);
        Tcl_Obj* list = nullptr;
        ASSERT_EQ(eval("DastBase::get_record $b " + std::to_string(r)), TCL_OK);
        list = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(list);
        int count = 0;
        Tcl_Obj** pairs = nullptr;
        ASSERT_EQ(Tcl_ListObjGetElements(interp, list, &count, &pairs), TCL_OK);
        ASSERT_EQ(count, n);
        for (int f = 0; f < n; ++f) {
            int two = 0;
            Tcl_Obj** pair = nullptr;
            ASSERT_EQ(Tcl_ListObjGetElements(interp, pairs[f], &two, &pair), TCL_OK);
            ASSERT_EQ(two, 2);
            int length = -1;
            Tcl_GetIntFromObj(nullptr, pair[0], &length);
            std::string value = Tcl_GetString(pair[1]);
            wrong += length != (values[f] ? lengths[f] : 0);
            wrong += value != (values[f] ? values[f] : "");
            if (f == dast_test::FIRST || f == dast_test::CITY || f == dast_test::HOUSE)
                wrong += dast_test::values_of(value) != dast_test::values_of(p.value(r, f));
        }
        Tcl_DecrRefCount(list);
    }
    EXPECT_EQ(wrong, 0);
    // Collation of the indexed name field, sign for sign.
    const char* words[] = {"", "Anna", "anna", "Bob", "Robert", "Zoe", "zz"};
    for (const char* s1 : words)
        for (const char* s2 : words) {
            int expected = base->compare_collation(dast_test::FIRST, s1, s2);
            int got = std::stoi(result(std::string("DastBase::compare_collation $b 0 {") + s1 + "} {" + s2 + "}"));
            EXPECT_EQ((got > 0) - (got < 0), (expected > 0) - (expected < 0)) << s1 << " " << s2;
        }
    EXPECT_EQ(result("DastBase::compare_collation $b 0 Bob Bob"), "0");
    EXPECT_LT(std::stoi(result("DastBase::compare_collation $b 0 Anna Zoe")), 0);
    tie_erase(base);
}

TEST_F(TieBaseTest, RecordsAsPairsOfLengthAndValue) {
    SmallBase s({"x1\ty1\tz1", "x2\t\tz2", "x3\ty3\t"});
    ASSERT_EQ(s.lines.size(), 3u);
    result("set b " + declare(s.base));
    expect_kernel_values(s.base);
    EXPECT_EQ(result("DastBase::get_num_records $b"), "4");
    for (Large r = 1; r <= 3; ++r) {
        std::string expected;
        for (int f = 0; f < 3; ++f) {
            std::string v = dast_test::field_of(s.lines[r - 1], f);
            expected += (f ? " " : "") + std::string("{") + std::to_string(v.size()) + " " +
                        (v.empty() ? "{}" : v) + "}";
        }
        EXPECT_EQ(result("DastBase::get_record $b " + std::to_string(r)), expected) << r;
    }
    // Ids outside the base are refused, not read as records of empty fields.
    for (const char* id : {"0", "4", "-1", "4294967295"})
        EXPECT_EQ(fail_code(std::string("DastBase::get_record $b ") + id), "TIE DastBase::get_record BAD_RECORD_ID")
            << id;
    EXPECT_EQ(fails("DastBase::get_record $b 9"), "DastBase::get_record: record id 9 is not in the base (ids 1 to 3)");
    result("set n [DastBase {a}]");
    EXPECT_EQ(fails("DastBase::get_record $n 1"), "DastBase::get_record: record id 1: the base holds no records");
    result("~DastBase $n");
    EXPECT_NE(fails("DastBase::get_record $b").find("Too few arguments"), std::string::npos);
    // get_record takes no options, not even -help.
    EXPECT_NE(fails("DastBase::get_record $b -help").find("Error in"), std::string::npos);
    // A field that keeps no strings yet compares everything equal; an index
    // outside the fields is refused.
    EXPECT_EQ(result("DastBase::compare_collation $b 2 a b"),
              std::to_string(s.base->compare_collation(2, "a", "b")));
    result("set n [DastBase {a}]");
    EXPECT_EQ(result("DastBase::compare_collation $n 0 a b"), "0");
    result("~DastBase $n");
    for (const char* idx : {"-1", "3", "64"})
        EXPECT_EQ(fail_code(std::string("DastBase::compare_collation $b ") + idx + " a b"),
                  "TIE DastBase::compare_collation BAD_FIELD")
            << idx;
    // A non-indexed field has no strings file.
    EXPECT_EQ(result("DastBase::get_field_tera_name $b 2"), "");
    EXPECT_EQ(result("DastBase::get_field_tera_name $b 0"), s.dir.path() + "/a.tera");
    for (const char* idx : {"-1", "3"})
        EXPECT_EQ(fail_code(std::string("DastBase::get_field_tera_name $b ") + idx),
                  "TIE DastBase::get_field_tera_name NO_STRING");
}

TEST_F(TieBaseTest, FieldsByIndexAndName) {
    result("set b [DastBase {a b 1 a}]");
    DastBase* base = base_of(result("set b"));
    // Field types: a negative index keeps no strings, past the end fails.
    EXPECT_EQ(result("DastBase::get_field_type $b -1"), "32");
    EXPECT_EQ(result("DastBase::get_field_type $b -7"), std::to_string(FIELD_NO_STRINGS));
    EXPECT_EQ(fail_code("DastBase::get_field_type $b 4"), "TIE DastBase::get_field_type -1");
    EXPECT_EQ(fail_code("DastBase::get_field_name $b 4"), "TIE DastBase::get_field_name NO_STRING");
    EXPECT_EQ(fail_code("DastBase::get_field_name $b -1"), "TIE DastBase::get_field_name NO_STRING");
    // The first field of a name is taken.
    EXPECT_EQ(result("DastBase::get_field_index $b a"), "0");
    EXPECT_EQ(fail_code("DastBase::get_field_index $b A"), "TIE DastBase::get_field_index -1");
    // Late link: set by name answers the index, the type word shows the bit.
    struct Step {
        const char* command;
        const char* answer;  // null: fails with code -1
    } steps[] = {
        {"DastBase::get_latelink_field $b b", "0"},
        {"DastBase::set_latelink_field $b b 1", "1"},
        {"DastBase::get_latelink_field $b b", "1"},
        {"DastBase::set_latelink_field $b b 7", "1"},
        {"DastBase::get_latelink_field $b b", "1"},
        {"DastBase::set_latelink_field $b b 0", "1"},
        {"DastBase::get_latelink_field $b b", "0"},
        // A number is a name too: field "1" is field 2.
        {"DastBase::set_latelink_field $b 1 1", "2"},
        {"DastBase::get_latelink_field $b 1", "1"},
        {"DastBase::get_latelink_field $b 0", nullptr},
        {"DastBase::set_latelink_field $b nosuch 1", nullptr},
        {"DastBase::get_latelink_field $b nosuch", nullptr},
    };
    for (const Step& s : steps) {
        if (s.answer)
            EXPECT_EQ(result(s.command), s.answer) << s.command;
        else
            EXPECT_EQ(fail_code(s.command), "TIE " + std::string(s.command).substr(0, strcspn(s.command, " ")) + " -1")
                << s.command;
    }
    EXPECT_EQ(std::stoi(result("DastBase::get_field_type $b 2")) & FIELD_LATELINK, FIELD_LATELINK);
    EXPECT_EQ(std::stoi(result("DastBase::get_field_type $b 1")) & FIELD_LATELINK, 0);
    EXPECT_EQ(base->get_latelink_field(2), 1);
    EXPECT_NE(fails("DastBase::set_latelink_field $b b").find("Too few arguments"), std::string::npos);
    EXPECT_NE(fails("DastBase::set_latelink_field $b b x").find("Usage:"), std::string::npos);
    // Detectors by name.
    const char* fields[] = {"a"};
    ASSERT_EQ(base->assign_detector("det", DastBase::REGEXP, nullptr, 1, fields, 0, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(result("DastBase::get_detector_index $b det"), "0");
    EXPECT_EQ(fail_code("DastBase::get_detector_index $b Det"), "TIE DastBase::get_detector_index -1");
    result("~DastBase $b");
}

TEST_F(TieBaseTest, SettersChangeTheBase) {
    result("set b [DastBase {a}]");
    DastBase* base = base_of(result("set b"));
    struct Step {
        const char* command;
        const char* answer;  // null: fails
    } steps[] = {
        {"DastBase::set_base_name $b persons", "0"},
        {"DastBase::set_session $b {num_suggs 7}", "0"},
        {"DastBase::get_session_config $b", "num_suggs 7"},
        {"DastBase::set_session $b {}", "0"},
        {"DastBase::get_session_config $b", nullptr},
        {"DastBase::set_to_block_id $b 1000000", "0"},
        {"DastBase::get_to_block_id $b", "1000000"},
        {"DastBase::set_to_block_id $b 8589934592", "0"},
        {"DastBase::get_to_block_id $b", "8589934592"},
        {"DastBase::set_to_block_id $b -5", "0"},
        {"DastBase::get_to_block_id $b", nullptr},
        {"DastBase::has_implicit_delete $b", "1"},  // a new base's default
        {"DastBase::set_implicit_delete $b 0", "0"},
        {"DastBase::has_implicit_delete $b", "0"},
        {"DastBase::set_implicit_delete $b 5", "0"},
        {"DastBase::has_implicit_delete $b", "1"},
    };
    for (const Step& s : steps) {
        if (s.answer)
            EXPECT_EQ(result(s.command), s.answer) << s.command;
        else
            fails(s.command);
    }
    EXPECT_STREQ(base->get_base_name(), "persons");
    EXPECT_EQ(fail_code("DastBase::get_session_config $b"), "TIE DastBase::get_session_config NO_STRING");
    EXPECT_EQ(fail_code("DastBase::get_to_block_id $b"), "TIE DastBase::get_to_block_id -5");
    EXPECT_EQ(base->get_to_block_id(), -5);
    result("DastBase::set_to_block_id $b 0");
    EXPECT_NE(fails("DastBase::set_to_block_id $b x").find("Usage:"), std::string::npos);
    EXPECT_EQ(base->get_to_block_id(), 0);
    result("~DastBase $b");

    // A base without stored strings (read bases may lack them).
    auto* bare = new DastBase();
    result("set e " + declare(bare));
    result("set b $e");
    expect_kernel_values(bare);
    EXPECT_EQ(fail_code("DastBase::get_encoding $e"), "TIE DastBase::get_encoding NO_STRING");
    EXPECT_EQ(fail_code("DastBase::get_version_string $e"), "TIE DastBase::get_version_string NO_STRING");
    EXPECT_EQ(result("DastBase::get_num_fields $e"), "0");
    EXPECT_EQ(fail_code("DastBase::get_field_tera_name $e 0"), "TIE DastBase::get_field_tera_name NO_STRING");
    result("~DastBase $e");  // the script's reference was the only one
}

TEST_F(TieBaseTest, IndexedFieldWithoutAccessDirectoryHasNoFileName) {
    SmallBase s({"x1\ty1\tz1"});
    s.base->accessDir = nullptr;
    result("set b " + declare(s.base));
    EXPECT_EQ(fail_code("DastBase::get_field_tera_name $b 0"), "TIE DastBase::get_field_tera_name NO_STRING");
    EXPECT_EQ(result("DastBase::get_field_tera_name $b 2"), "");
}

TEST_F(TieBaseTest, CallModeNames) {
    struct Case {
        const char* text;
        int mode;  // -1: fails
    } cases[] = {
        {"exact", DastOptions::EXACT}, {"EXACT", DastOptions::EXACT}, {"!", DastOptions::EXACT},
        {"detect0", DastOptions::DETECT0}, {"0", DastOptions::DETECT0}, {"DETECT9", DastOptions::DETECT0 + 9},
        {"empty", DastOptions::EMPTY}, {"null", DastOptions::EMPTY}, {"-", DastOptions::EMPTY},
        {"fs_complete", DastOptions::FS_COMPLETE}, {"*", DastOptions::FS_COMPLETE},
        {"approx", DastOptions::APPROX}, {"complete", DastOptions::COMPLETE},
        {"Exact", -1}, {"#", -1}, {"noop", -1}, {"NONE", -1}, {"", -1}, {"detectx", -1}, {"nonsense", -1},
    };
    EXPECT_EQ(DastOptions::EXACT, 2);
    EXPECT_EQ(DastOptions::DETECT0, 6);
    EXPECT_EQ(DastOptions::EMPTY, 0);
    EXPECT_EQ(DastOptions::FS_COMPLETE, 17);
    for (const Case& c : cases) {
        std::string command = std::string("DastOptions::get_call_mode {") + c.text + "}";
        if (c.mode >= 0)
            EXPECT_EQ(result(command), std::to_string(c.mode)) << c.text;
        else
            EXPECT_EQ(fail_code(command), "TIE DastOptions::get_call_mode -1") << c.text;
    }
    EXPECT_NE(fails("DastOptions::get_call_mode").find("Too few arguments"), std::string::npos);
    EXPECT_NE(result("DastOptions::get_call_mode -help").find("'approx', 'complete', 'detect', 'exact'"),
              std::string::npos);
}

TEST_F(TieBaseTest, HelpTextsAndSynopses) {
    struct Case {
        const char* command;
        const char* help;
    } cases[] = {
        {"DastBase::get_base_recall", "This routine returns the recall interface for this base.\n"},
        {"DastMultiBase::get_base_recall", "This routine returns the recall interface for this base.\n"},
        {"DastBase::get_num_fields", "Returns the number of fields in base.\n"},
        {"DastBase::get_to_block_id", "Returns the block to which the data is covered (non-inclusive)\n"},
        {"DastBase::get_session_config", "Returns the string that can be used to configure a session\n"},
        {"DastBase::has_implicit_delete", "Returns the current value of the implicit delete flag.\n"},
    };
    result("set b [DastBase {a}]; set v [DastMultiBase $b $b]");
    for (const Case& c : cases) {
        bool view = std::string(c.command).rfind("DastMultiBase", 0) == 0;
        std::string out = result(std::string(c.command) + (view ? " $v -help" : " $b -help"));
        EXPECT_EQ(out.rfind(c.help, 0), 0u) << c.command << ": " << out;
    }
    EXPECT_EQ(result("Tie::DastBase::get_num_fields"), "{P8DastBase obj} {Flag -help} ");
    EXPECT_NE(result("Tie::DastBase::get_record").find("{P8DastBase obj} {Integer ind}"), std::string::npos);
    result("~DastMultiBase $v; ~DastBase $b");
}

}  // namespace
