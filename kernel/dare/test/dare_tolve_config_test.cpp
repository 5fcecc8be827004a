// Rule files: both layouts read into rule objects, the reader's messages,
// libxml2 kept away from entities, DTDs and the network, and parsed rule
// sets run through the rule engine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dare/dare_tolve.h"
#include "kernel/dare/dare_tolve_config.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::CollectReporter;
using zod_test::TempDir;

struct ConfigDrop {
    void operator()(DareTolveConfig* c) const {
        if (c)
            c->destroy();
    }
};
using ConfigPtr = std::unique_ptr<DareTolveConfig, ConfigDrop>;

// Combinations and session fields the tests' session knows.
int combination_id(const char* name) {
    static const std::map<std::string, int> known = {{"default", 0}, {"c", 1}, {"c1", 2}, {"c2", 3}};
    auto it = known.find(name);
    return it == known.end() ? -1 : it->second;
}

int field_id(const char* name) {
    static const std::map<std::string, int> known = {{"name", 0}, {"city", 1}};
    auto it = known.find(name);
    return it == known.end() ? -1 : it->second;
}

// Writes rule files into a private directory and reads them.
class RuleFiles {
public:
    std::string write(const std::string& xml) {
        std::string path = dir.next_file(".xml");
        zod_test::spit(path, xml);
        return path;
    }
    ConfigPtr parse_file(const std::string& path, CollectReporter* rep, int dedup = -1) {
        return ConfigPtr(DareTolveConfig::parse_config(path.c_str(), combination_id, field_id, dedup,
                                                       rep));
    }
    ConfigPtr parse(const std::string& xml, CollectReporter* rep, int dedup = -1) {
        lastPath = write(xml);
        return parse_file(lastPath, rep, dedup);
    }
    std::string lastPath;
    TempDir dir;
};

std::string current(const std::string& filters, const std::string& rules) {
    return "<?xml version=\"1.0\"?>\n<LVConfiguration zdversion=\"90.0\">\n<filters>" + filters +
           "</filters>\n<rules>" + rules + "</rules>\n</LVConfiguration>\n";
}

std::string rule(const std::string& name, const std::string& body) {
    return "<rule name=\"" + name + "\">" + body + "</rule>\n";
}

// The events of a reporter with a warning code.
std::vector<std::string> warnings(const CollectReporter& rep) {
    std::vector<std::string> out;
    for (size_t i = 0; i < rep.texts.size(); i++)
        if (!rep.codes[i].empty() && rep.codes[i][0] == 'w')
            out.push_back(rep.texts[i]);
    return out;
}

int count_of(const CollectReporter& rep, const std::string& text) {
    int n = 0;
    for (const std::string& t : rep.texts)
        n += t == text;
    return n;
}

// Runs `work` with the process's standard error sent to a file; answers what
// was written there.
template <class Work>
std::string stderr_of(Work work) {
    TempDir dir;
    std::string path = dir.file("stderr");
    fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    work();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return zod_test::slurp(path);
}

// ---------------------------------------------------------------- layout and version

TEST(DareTolveConfig, VersionAttributeSelectsLayout) {
    const std::string rules = rule("r", "<input>c()</input><decision>MATCH</decision>");
    struct Case {
        const char* what;
        std::string xml;
        const char* versionLine;  // null: none printed
        bool parsed;
        const char* ruleId;
    };
    const Case cases[] = {
        {"current", current("", rules), "zdversion attribute: 90.0 (compatible)\n", true, "r"},
        {"other version", "<LVConfiguration zdversion=\"89.0\"><rules>" + rules + "</rules></LVConfiguration>",
         "zdversion attribute: 89.0 (not compatible)\n", false, nullptr},
        {"no version", "<LVConfiguration><rules>" + rules + "</rules></LVConfiguration>", nullptr,
         false, nullptr},
        {"older layout", "<rules><rule><combination>c</combination></rule></rules>", nullptr, true,
         "R0"},
        // A document type's attribute default is no attribute of the file.
        {"version from a DTD default",
         "<!DOCTYPE LVConfiguration [<!ATTLIST LVConfiguration zdversion CDATA \"90.0\">]>"
         "<LVConfiguration><rules>" + rules + "</rules></LVConfiguration>",
         nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuleFiles files;
        CollectReporter rep;
        ConfigPtr config = files.parse(c.xml, &rep);
        int version_lines = 0;
        for (const std::string& t : rep.texts)
            version_lines += t.rfind("zdversion attribute:", 0) == 0;
        EXPECT_EQ(version_lines, c.versionLine ? 1 : 0);
        if (c.versionLine) {
            EXPECT_EQ(count_of(rep, c.versionLine), 1);
        }
        ASSERT_EQ(config != nullptr, c.parsed);
        if (!c.parsed) {
            EXPECT_EQ(count_of(rep, "No rules defined in file \"" + files.lastPath + "\"\n"), 1);
            continue;
        }
        EXPECT_EQ(config->refCount, 1);
        ASSERT_EQ(config->numRules, 1);
        EXPECT_EQ(config->get_start_rule(), config->ruleArray[0]);
        EXPECT_STREQ(config->get_start_rule()->get_rule_id(), c.ruleId);
    }
}

TEST(DareTolveConfig, VersionLineNeedsAReporter) {
    RuleFiles files;
    zod_test::ScopedCollect defaults;
    ConfigPtr config = files.parse(current("", rule("r", "<input>c()</input>")), nullptr);
    ASSERT_NE(config, nullptr);
    // The version check prints only on a given reporter; the reading itself
    // falls back on the default one for its warnings.
    EXPECT_FALSE(defaults.collect.has("zdversion attribute"));
    EXPECT_TRUE(defaults.collect.has("No filters defined in file"));
}

TEST(DareTolveConfig, UnreadableFilesGiveNullWithErrorLine) {
    RuleFiles files;
    std::string missing = files.dir.file("missing.xml");
    std::string truncated = files.write("<LVConfiguration zdversion=\"90.0\"><rules><rule>");
    std::string empty = files.write("");
    std::string binary = files.write(std::string("\x00\xff\xfe<rules/>", 10));
    std::string mismatched = files.write("<rules><rule></rules>");
    const std::string paths[] = {missing, truncated, empty, binary, mismatched,
                                 files.dir.path(), "-", "", "http://127.0.0.1:9/rules.xml"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        CollectReporter rep;
        ConfigPtr config;
        std::string err = stderr_of([&] { config = files.parse_file(path, &rep); });
        EXPECT_EQ(config, nullptr);
        // Once for the version check, once for the older layout's reading.
        EXPECT_EQ(count_of(rep, "ERROR: Unable to parse XML file \"" + path + "\"\n"), 2);
        EXPECT_EQ(err, "") << "libxml2 printed on its own";
    }
    CollectReporter rep;
    EXPECT_EQ(DareTolveConfig::parse_config(nullptr, combination_id, field_id, -1, &rep), nullptr);
    EXPECT_EQ(count_of(rep, "ERROR: Unable to parse XML file \"\"\n"), 2);
}

TEST(DareTolveConfig, LibxmlMessagesGoToTheReporter) {
    RuleFiles files;
    CollectReporter rep;
    std::string err = stderr_of([&] {
        EXPECT_EQ(files.parse("<rules>\n<rule>\n</rulez>\n</rules>\n", &rep), nullptr);
    });
    EXPECT_EQ(err, "");
    // libxml2's own account of the fault, with file and line, before our line.
    bool detail = false;
    for (const std::string& t : rep.texts)
        detail |= t.rfind(files.lastPath + ":3: ", 0) == 0;
    EXPECT_TRUE(detail) << rep.joined();
    // Without a reporter the version check stays silent, libxml2 included;
    // the reading falls back on the default reporter.
    zod_test::ScopedCollect defaults;
    err = stderr_of([&] { EXPECT_EQ(files.parse_file(files.lastPath, nullptr), nullptr); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(count_of(defaults.collect, "ERROR: Unable to parse XML file \"" + files.lastPath + "\"\n"),
              1);
}

// ---------------------------------------------------------------- entities, DTDs, network

// A listening socket on the loopback that counts and drops every connection
// at once, so a reader that does reach for the network fails fast.
class LoopbackListener {
public:
    LoopbackListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd, 16), 0);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        acceptor = std::thread([this] {
            while (!stop) {
                int c = accept(fd, nullptr, nullptr);
                if (c >= 0) {
                    connections++;
                    close(c);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    ~LoopbackListener() {
        stop = true;
        acceptor.join();
        close(fd);
    }
    // Whether anything connected so far (connections still queued included).
    bool contacted() {
        int c = accept(fd, nullptr, nullptr);
        if (c >= 0) {
            connections++;
            close(c);
        }
        return connections > 0;
    }
    std::string url(const std::string& file) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + file;
    }

private:
    int fd;
    int port;
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::thread acceptor;
};

TEST(DareTolveConfig, EntitiesAndDtdsAreNotFetched) {
    RuleFiles files;
    std::string secret_path = files.dir.file("secret.txt");
    zod_test::spit(secret_path, "SECRET");
    std::string dtd_path = files.dir.file("rules.dtd");
    zod_test::spit(dtd_path, "<!ATTLIST LVConfiguration zdversion CDATA \"90.0\">\n"
                             "<!ENTITY fromdtd \"DTDTEXT\">\n");
    LoopbackListener net;

    const std::string body =
        "<input>c()</input><relation>&local;&remote;&passwd;</relation>"
        "<decision>MATCH</decision><otherwise>&local;</otherwise>";
    const std::string doctype =
        "<!DOCTYPE LVConfiguration SYSTEM \"" + net.url("outer.dtd") + "\" [\n"
        "<!ENTITY local SYSTEM \"file://" + secret_path + "\">\n"
        "<!ENTITY remote SYSTEM \"" + net.url("entity.txt") + "\">\n"
        "<!ENTITY passwd SYSTEM \"file:///etc/passwd\">\n"
        "<!ENTITY % ext SYSTEM \"" + net.url("param.dtd") + "\">\n"
        "%ext;\n"
        "<!ENTITY % extlocal SYSTEM \"file://" + dtd_path + "\">\n"
        "%extlocal;\n"
        "]>\n";
    CollectReporter rep;
    ConfigPtr config = files.parse(doctype + current("", rule("r", body)).substr(22), &rep);
    EXPECT_FALSE(net.contacted());
    ASSERT_NE(config, nullptr) << rep.joined();
    ASSERT_EQ(config->numRules, 1);
    const DareTolveRule* r = config->ruleArray[0];
    EXPECT_STREQ(r->relationID, "");
    EXPECT_EQ(r->noInstruction.stopCategory, DastResult::NONE);
    EXPECT_FALSE(rep.has("SECRET"));
    EXPECT_FALSE(rep.has("root:"));

    // The version attribute written through an external DTD's default does not count.
    CollectReporter rep2;
    std::string via_dtd = "<!DOCTYPE LVConfiguration SYSTEM \"file://" + dtd_path +
                          "\"><LVConfiguration><rules>" + rule("r", "<input>c()</input>") +
                          "</rules></LVConfiguration>";
    EXPECT_EQ(files.parse(via_dtd, &rep2), nullptr);
    EXPECT_FALSE(rep2.has("zdversion attribute"));
}

TEST(DareTolveConfig, InternalEntitiesDoNotMultiply) {
    // Each level multiplies the one below by ten: 10^9 bytes if expanded.
    std::string doctype = "<!DOCTYPE LVConfiguration [\n<!ENTITY e0 \"0123456789\">\n";
    for (int i = 1; i < 9; i++) {
        doctype += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; k++)
            doctype += "&e" + std::to_string(i - 1) + ";";
        doctype += "\">\n";
    }
    doctype += "]>\n";
    RuleFiles files;
    CollectReporter rep;
    ConfigPtr config =
        files.parse(doctype + current("<filter name=\"f\" class=\"is_relation\">&e8;</filter>",
                                      rule("r", "<relation>&e8;</relation><input>c()</input>"))
                                  .substr(22),
                    &rep);
    // libxml2 may refuse the document; read or not, nothing was expanded.
    if (config) {
        ASSERT_EQ(config->numRules, 1);
        EXPECT_STREQ(config->ruleArray[0]->relationID, "");
        auto* f = dynamic_cast<const DareTolveIsRelationFilter*>(config->ruleArray[0]->filterCriteria);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->relationString, "");
    }
    // Predefined entities and character references are ordinary text.
    CollectReporter rep2;
    config = files.parse(current("", rule("r", "<relation>a&amp;b&#65;&lt;</relation>")), &rep2);
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config->ruleArray[0]->relationID, "a&bA<");
}

TEST(DareTolveConfig, ParsesOnTwoThreadsKeepTheirMessages) {
    RuleFiles files;
    std::string bad = files.write("<rules>\n<rule>\n</wrong>\n");
    std::string good = files.write(current("", rule("r", "<input>c()</input>")));
    std::string bad_path = bad, good_path = good;
    CollectReporter bad_rep, good_rep;
    int bad_nulls = 0, good_ok = 0;
    std::thread t1([&] {
        for (int i = 0; i < 40; i++)
            bad_nulls += files.parse_file(bad_path, &bad_rep) == nullptr;
    });
    std::thread t2([&] {
        for (int i = 0; i < 40; i++)
            good_ok += files.parse_file(good_path, &good_rep) != nullptr;
    });
    t1.join();
    t2.join();
    EXPECT_EQ(bad_nulls, 40);
    EXPECT_EQ(good_ok, 40);
    EXPECT_FALSE(good_rep.has("ERROR")) << good_rep.joined();
    EXPECT_FALSE(good_rep.has(bad_path));
    EXPECT_EQ(count_of(bad_rep, "ERROR: Unable to parse XML file \"" + bad_path + "\"\n"), 80);
}

// ---------------------------------------------------------------- current layout: rules

TEST(DareTolveConfig, InstructionsJumpOnlyForward) {
    // a: decision names the later c; otherwise the earlier... itself.
    const std::string rules =
        rule("a", "<input>c()</input><decision>c</decision><otherwise>a</otherwise>") +
        rule("b", "<input>c()</input><decision>a</decision><otherwise></otherwise>") +
        rule("c", "<input>c()</input><decision>match</decision><otherwise>Exact</otherwise>") +
        rule("d", "<input>c()</input><decision>bogus</decision><otherwise>NO_DECISION</otherwise>") +
        rule("e", "<input>c()</input><decision>CONFIRM</decision>");
    RuleFiles files;
    CollectReporter rep;
    ConfigPtr config = files.parse(current("", rules), &rep);
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(config->numRules, 5);
    DareTolveRule* const* r = config->ruleArray;
    struct Case {
        const DareTolveRule::Instruction& got;
        DastResult::Category category;
        const DareTolveRule* jump;
        const char* what;
    };
    const Case cases[] = {
        {r[0]->yesInstruction, DastResult::NO_DECISION, r[2], "a later rule by name"},
        {r[0]->noInstruction, DastResult::NONE, nullptr, "itself: not found"},
        {r[1]->yesInstruction, DastResult::NONE, nullptr, "an earlier rule: not found"},
        {r[1]->noInstruction, DastResult::NO_DECISION, r[2], "empty: the next rule"},
        {r[2]->yesInstruction, DastResult::MATCH, nullptr, "lower case category"},
        {r[2]->noInstruction, DastResult::EXACT, nullptr, "mixed case category"},
        {r[3]->yesInstruction, DastResult::NONE, nullptr, "unknown text"},
        {r[3]->noInstruction, DastResult::NONE, nullptr, "NO_DECISION is no final name"},
        {r[4]->yesInstruction, DastResult::CONFIRM, nullptr, "last rule category"},
        {r[4]->noInstruction, DastResult::NONE, nullptr, "last rule, empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got.stopCategory, c.category);
        EXPECT_EQ(c.got.jumpTo, c.jump);
    }
}

TEST(DareTolveConfig, RuleTextsBecomeRuleMembers) {
    const std::string rules =
        rule("r0", "<input>c()</input><output>out</output><relation>REL</relation>"
                   "<penalty> 30</penalty>") +
        rule("r1", "<input>c1(c2())</input><output>res</output><penalty>-5x</penalty>") +
        rule("r2", "<input>res</input><penalty>abc</penalty>") +
        rule("r3", "<input></input><penalty>99999999999</penalty>") +
        "<rule><input>c()</input><relation>first<!-- c -->second</relation></rule>";
    RuleFiles files;
    CollectReporter rep;
    ConfigPtr config = files.parse(current("", rules), &rep);
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(config->numRules, 5);
    DareTolveRule* const* r = config->ruleArray;

    EXPECT_STREQ(r[0]->ruleID, "r0");
    EXPECT_STREQ(r[0]->relationID, "REL");
    EXPECT_EQ(r[0]->outputPenalty, 30);
    EXPECT_EQ(r[0]->inputResult.resultType, DareTolveInput::SEARCH);
    EXPECT_STREQ(r[0]->inputResult.combinationName, "c");
    EXPECT_STREQ(r[0]->inputResult.resultName, "c()");
    EXPECT_EQ(r[0]->outputResult.resultType, DareTolveOutput::NAMED);
    EXPECT_STREQ(r[0]->outputResult.resultName, "out");

    const DareTolveInput& in = r[1]->inputResult;
    EXPECT_EQ(in.resultType, DareTolveInput::REEVAL);
    EXPECT_STREQ(in.resultName, "c1(c2())");
    EXPECT_STREQ(in.combinationName, "c1");
    ASSERT_NE(in.reevalInput, nullptr);
    EXPECT_EQ(in.reevalInput->resultType, DareTolveInput::SEARCH);
    EXPECT_STREQ(in.reevalInput->resultName, "c2()");
    EXPECT_STREQ(in.reevalInput->combinationName, "c2");
    EXPECT_EQ(r[1]->outputPenalty, -5);

    EXPECT_EQ(r[2]->inputResult.resultType, DareTolveInput::NAMED);
    EXPECT_STREQ(r[2]->inputResult.resultName, "res");
    EXPECT_STREQ(r[2]->outputResult.resultName, "result_2");
    EXPECT_EQ(r[2]->outputPenalty, 0);

    EXPECT_EQ(r[3]->inputResult.resultType, DareTolveInput::UNDEF);
    EXPECT_EQ(r[3]->outputPenalty, INT_MAX);

    // No name: kept in place with an empty identifier; the first text node only.
    EXPECT_STREQ(r[4]->ruleID, "");
    EXPECT_STREQ(r[4]->relationID, "first");
    EXPECT_STREQ(r[4]->outputResult.resultName, "result_4");
    EXPECT_EQ(r[3]->yesInstruction.jumpTo, r[4]);
}

TEST(DareTolveConfig, RuleWithoutNameIsNoJumpTarget) {
    const std::string rules = rule("a", "<input>c()</input><decision></decision>") +
                              "<rule><input>c()</input></rule>" +
                              rule("b", "<input>c()</input>");
    RuleFiles files;
    CollectReporter rep;
    ConfigPtr config = files.parse(current("", rules), &rep);
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(config->numRules, 3);
    // An empty name is looked up by nobody: the empty text goes on with the next rule.
    EXPECT_EQ(config->ruleArray[0]->yesInstruction.jumpTo, config->ruleArray[1]);
    EXPECT_EQ(config->ruleArray[1]->yesInstruction.jumpTo, config->ruleArray[2]);
    EXPECT_TRUE(warnings(rep).size() == 1) << rep.joined();  // no filters
}

TEST(DareTolveConfig, MissingFiltersAndRulesAreWarnings) {
    RuleFiles files;
    CollectReporter rep;
    ConfigPtr config = files.parse("<LVConfiguration zdversion=\"90.0\"/>", &rep);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->numRules, 0);
    EXPECT_EQ(config->get_start_rule(), nullptr);
    std::vector<std::string> w = warnings(rep);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "No filters defined in file \"" + files.lastPath + "\"\n");
    EXPECT_EQ(w[1], "No rules defined in file \"" + files.lastPath + "\"\n");
}

// ---------------------------------------------------------------- current layout: filters

TEST(DareTolveConfig, FilterClassesBecomeFilters) {
    const std::string filters =
        "<filter name=\"rq\" class=\"record_min_qual\"> 70</filter>"
        "<filter name=\"fq\" class=\"field_min_qual\" fieldname=\"city\">55</filter>"
        "<filter name=\"fv\" class=\"field_value\" fieldname=\"name\"> Smith </filter>"
        "<filter name=\"ex\" class=\"exclude_relation\">X</filter>"
        "<filter name=\"in\" class=\"include_relation\">Y</filter>"
        "<filter name=\"is\" class=\"is_relation\">Z</filter>"
        "<filter name=\"none\"/>"
        "<filter name=\"both\" class=\"and\"><filter name=\"inner\" class=\"record_min_qual\">5</filter>"
        "<filter class=\"or\"><filter class=\"is_relation\">A</filter><filter class=\"bogus\"/></filter>"
        "</filter>";
    std::string rules;
    for (const char* f : {"rq", "fq", "fv", "ex", "in", "is", "none", "both", "inner"})
        rules += rule(f, std::string("<input>c()</input><filter>") + f + "</filter>");
    RuleFiles files;
    CollectReporter rep;
    ConfigPtr config = files.parse(current(filters, rules), &rep);
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(config->numRules, 9);
    auto filter = [&](int i) { return config->ruleArray[i]->filterCriteria; };

    auto* rq = dynamic_cast<const DareTolveRecordMinQualFilter*>(filter(0));
    ASSERT_NE(rq, nullptr);
    EXPECT_EQ(rq->minQuality, 70);
    auto* fq = dynamic_cast<const DareTolveFieldMinQualFilter*>(filter(1));
    ASSERT_NE(fq, nullptr);
    EXPECT_EQ(fq->fieldIndex, 1);
    EXPECT_EQ(fq->minQuality, 55);
    auto* fv = dynamic_cast<const DareTolveFieldValueFilter*>(filter(2));
    ASSERT_NE(fv, nullptr);
    EXPECT_EQ(fv->fieldIndex, 0);
    EXPECT_STREQ(fv->expectedValue, " Smith ");
    auto* ex = dynamic_cast<const DareTolveExcludeRelationFilter*>(filter(3));
    ASSERT_NE(ex, nullptr);
    EXPECT_STREQ(ex->relationString, "X");
    auto* in = dynamic_cast<const DareTolveIncludeRelationFilter*>(filter(4));
    ASSERT_NE(in, nullptr);
    EXPECT_STREQ(in->relationString, "Y");
    auto* is = dynamic_cast<const DareTolveIsRelationFilter*>(filter(5));
    ASSERT_NE(is, nullptr);
    EXPECT_STREQ(is->relationString, "Z");
    auto* none = dynamic_cast<const DareTolveAndFilter*>(filter(6));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->numFilters, 0);

    auto* both = dynamic_cast<const DareTolveAndFilter*>(filter(7));
    ASSERT_NE(both, nullptr);
    ASSERT_EQ(both->numFilters, 2);
    auto* inner = dynamic_cast<const DareTolveRecordMinQualFilter*>(both->subFilters[0]);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->minQuality, 5);
    EXPECT_EQ(filter(8), inner) << "a nested filter is registered by its name";
    auto* either = dynamic_cast<const DareTolveOrFilter*>(both->subFilters[1]);
    ASSERT_NE(either, nullptr);
    ASSERT_EQ(either->numFilters, 2);
    EXPECT_NE(dynamic_cast<const DareTolveIsRelationFilter*>(either->subFilters[0]), nullptr);
    EXPECT_EQ(either->subFilters[1], nullptr) << "an unknown class is a missing part";

    std::vector<std::string> w = warnings(rep);
    ASSERT_EQ(w.size(), 1u) << rep.joined();
    EXPECT_EQ(w[0], "Unknown filter class. Filter number: 7; filter name: ; filter class: bogus\n");
}

TEST(DareTolveConfig, FilterReferences) {
    const std::string filters =
        "<filter name=\"f\" class=\"record_min_qual\">10</filter>"
        "<filter name=\"odd\" class=\"strange\">1</filter>"
        "<filter name=\"f\" class=\"record_min_qual\">20</filter>"
        "<filter name=\"nofield\" class=\"field_value\" fieldname=\"zip\">1</filter>";
    const std::string rules = rule("dup", "<input>c()</input><filter>f</filter>") +
                              rule("missing", "<input>c()</input><filter>nope</filter>") +
                              rule("empty", "<input>c()</input><filter></filter>") +
                              rule("unknownclass", "<input>c()</input><filter>odd</filter>") +
                              rule("nofield", "<input>c()</input><filter>nofield</filter>");
    RuleFiles files;
    CollectReporter rep;
    ConfigPtr config = files.parse(current(filters, rules), &rep);
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(config->numRules, 5);
    DareTolveRule* const* r = config->ruleArray;

    auto* dup = dynamic_cast<const DareTolveRecordMinQualFilter*>(r[0]->filterCriteria);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->minQuality, 20) << "the later of two filters of one name";
    for (int i : {1, 2, 3}) {
        auto* all = dynamic_cast<const DareTolveAndFilter*>(r[i]->filterCriteria);
        ASSERT_NE(all, nullptr) << i;
        EXPECT_EQ(all->numFilters, 0) << i;
    }
    // An unknown session field matches no suggestion.
    auto* never = dynamic_cast<const DareTolveOrFilter*>(r[4]->filterCriteria);
    ASSERT_NE(never, nullptr);
    EXPECT_EQ(never->numFilters, 0);

    std::vector<std::string> w = warnings(rep);
    const std::vector<std::string> expected = {
        "Unknown filter class. Filter number: 1; filter name: odd; filter class: strange\n",
        "Unknown session field. Filter number: 3; filter name: nofield; field name: zip\n",
        // Rules are read from the last to the first.
        "Unknown filter name. Rule number: 3; rule name: unknownclass; filter name: odd\n",
        "Unknown filter name. Rule number: 1; rule name: missing; filter name: nope\n",
    };
    EXPECT_EQ(w, expected);
}

// ---------------------------------------------------------------- current layout: acceptance

TEST(DareTolveConfig, AcceptanceClassesBecomeAcceptors) {
    auto acc = [](const std::string& a) { return rule("r", "<input>c()</input>" + a); };
    const std::string rules =
        acc("<acceptance class=\"has_num_records\">3</acceptance>") +
        acc("<acceptance class=\"min_num_records\">1</acceptance>") +
        acc("<acceptance class=\"max_num_records\">9</acceptance>") +
        acc("<acceptance class=\"record_min_qual\">80</acceptance>") +
        acc("<acceptance class=\"record_min_diff\">15</acceptance>") +
        acc("<acceptance class=\"exclude_relation\">X</acceptance>") +
        acc("<acceptance class=\"include_relation\">Y</acceptance>") +
        acc("<acceptance class=\"or\"><acceptance class=\"min_num_records\">2</acceptance>"
            "<acceptance class=\"and\"/><acceptance class=\"weird\"/></acceptance>") +
        acc("<acceptance/>") + acc("") +
        acc("<acceptance class=\"odd\"/><acceptance class=\"min_num_records\">1</acceptance>");
    for (int dedup : {-1, 2}) {
        SCOPED_TRACE(dedup);
        RuleFiles files;
        CollectReporter rep;
        ConfigPtr config = files.parse(current("", rules), &rep, dedup);
        ASSERT_NE(config, nullptr);
        ASSERT_EQ(config->numRules, 11);
        auto a = [&](int i) { return config->ruleArray[i]->acceptCriteria; };
        EXPECT_EQ(dynamic_cast<const DareTolveHasNumRecordsAcceptor&>(*a(0)).expectedNumRecords, 3);
        EXPECT_EQ(dynamic_cast<const DareTolveMinNumRecordsAcceptor&>(*a(1)).minNumRecords, 1);
        EXPECT_EQ(dynamic_cast<const DareTolveMaxNumRecordsAcceptor&>(*a(2)).maxNumRecords, 9);
        EXPECT_EQ(dynamic_cast<const DareTolveRecordMinQualAcceptor&>(*a(3)).minQuality, 80);
        if (dedup < 0) {
            EXPECT_EQ(dynamic_cast<const DareTolveRecordMinDiffAcceptor&>(*a(4)).minQualityDiff, 15);
        } else {
            auto& d = dynamic_cast<const DareTolveRecordMinDiffWithDedupAcceptor&>(*a(4));
            EXPECT_EQ(d.minQualityDiff, 15);
            EXPECT_EQ(d.dedupFieldId, 2);
        }
        EXPECT_STREQ(dynamic_cast<const DareTolveExcludeRelationAcceptor&>(*a(5)).relationString, "X");
        EXPECT_STREQ(dynamic_cast<const DareTolveIncludeRelationAcceptor&>(*a(6)).relationString, "Y");
        auto& either = dynamic_cast<const DareTolveOrAcceptor&>(*a(7));
        ASSERT_EQ(either.numAcceptors, 3);
        EXPECT_EQ(dynamic_cast<const DareTolveMinNumRecordsAcceptor&>(*either.subAcceptors[0])
                      .minNumRecords, 2);
        EXPECT_EQ(dynamic_cast<const DareTolveAndAcceptor&>(*either.subAcceptors[1]).numAcceptors, 0);
        EXPECT_EQ(either.subAcceptors[2], nullptr);
        // No class, and no acceptance at all: an "and" of nothing, which holds.
        EXPECT_EQ(dynamic_cast<const DareTolveAndAcceptor&>(*a(8)).numAcceptors, 0);
        EXPECT_EQ(dynamic_cast<const DareTolveAndAcceptor&>(*a(9)).numAcceptors, 0);
        // The first acceptance counts; an unknown class leaves none.
        EXPECT_EQ(a(10), nullptr);

        std::vector<std::string> w = warnings(rep);
        const std::vector<std::string> expected = {
            "No filters defined in file \"" + files.lastPath + "\"\n",
            "Unknown acceptance class. Rule number: 10; acceptance class: odd\n",
            "Unknown acceptance class. Rule number: 7; acceptance class: weird\n",
        };
        EXPECT_EQ(w, expected);
    }
}

// ---------------------------------------------------------------- compatibility layout

std::string compat_rule(const std::string& body) { return "<rule>" + body + "</rule>\n"; }

TEST(DareTolveConfig, CompatRulesBecomeRules) {
    const std::string xml =
        "<rules>\n" +
        compat_rule("<combination>c</combination><decision>exact</decision><relation>REL</relation>"
                    "<abs-threshold>90</abs-threshold><diff-threshold>12.9</diff-threshold>"
                    "<field-condition><name>name</name><abs-threshold>70</abs-threshold>"
                    "<pot-threshold>-3.7</pot-threshold><default>1</default></field-condition>"
                    "<field-condition><name>zip</name><abs-threshold>50</abs-threshold></field-condition>") +
        compat_rule("<combination>c9</combination><decision>MATCH</decision>"
                    "<abs-threshold>abc</abs-threshold><diff-threshold>1e10</diff-threshold>") +
        compat_rule("<combination></combination><decision>bogus</decision>"
                    "<abs-threshold> 7 </abs-threshold><diff-threshold>-2147483648.5</diff-threshold>") +
        "</rules>\n";
    for (int dedup : {-1, 1}) {
        SCOPED_TRACE(dedup);
        RuleFiles files;
        CollectReporter rep;
        ConfigPtr config = files.parse(xml, &rep, dedup);
        ASSERT_NE(config, nullptr) << rep.joined();
        ASSERT_EQ(config->numRules, 3);
        DareTolveRule* const* r = config->ruleArray;
        const char* ids[] = {"R0", "R1", "R2"};
        const char* exprs[] = {"c()", "default()", "default()"};
        const DastResult::Category yes[] = {DastResult::EXACT, DastResult::MATCH, DastResult::NONE};
        const int min_qual[] = {90, INT_MIN, 7};
        const int min_diff[] = {12, INT_MIN, INT_MIN + 0};
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            EXPECT_STREQ(r[i]->ruleID, ids[i]);
            EXPECT_EQ(r[i]->inputResult.resultType, DareTolveInput::SEARCH);
            EXPECT_STREQ(r[i]->inputResult.resultName, exprs[i]);
            EXPECT_STREQ(r[i]->outputResult.resultName, exprs[i]);
            EXPECT_EQ(r[i]->filterCriteria, nullptr);
            EXPECT_EQ(r[i]->outputPenalty, 0);
            EXPECT_EQ(r[i]->yesInstruction.stopCategory, yes[i]);
            EXPECT_EQ(r[i]->yesInstruction.jumpTo, nullptr);
            if (i < 2) {
                EXPECT_EQ(r[i]->noInstruction.stopCategory, DastResult::NO_DECISION);
                EXPECT_EQ(r[i]->noInstruction.jumpTo, r[i + 1]);
            } else {
                EXPECT_EQ(r[i]->noInstruction.stopCategory, DastResult::NONE);
                EXPECT_EQ(r[i]->noInstruction.jumpTo, nullptr);
            }
            auto& all = dynamic_cast<const DareTolveAndAcceptor&>(*r[i]->acceptCriteria);
            ASSERT_EQ(all.numAcceptors, i == 0 ? 4 : 2);
            EXPECT_EQ(dynamic_cast<const DareTolveRecordMinQualAcceptor&>(*all.subAcceptors[0]).minQuality,
                      min_qual[i]);
            if (dedup < 0) {
                EXPECT_EQ(dynamic_cast<const DareTolveRecordMinDiffAcceptor&>(*all.subAcceptors[1])
                              .minQualityDiff, min_diff[i]);
            } else {
                auto& d = dynamic_cast<const DareTolveRecordMinDiffWithDedupAcceptor&>(*all.subAcceptors[1]);
                EXPECT_EQ(d.minQualityDiff, min_diff[i]);
                EXPECT_EQ(d.dedupFieldId, 1);
            }
        }
        EXPECT_STREQ(r[0]->relationID, "REL");
        auto& all = dynamic_cast<const DareTolveAndAcceptor&>(*r[0]->acceptCriteria);
        auto& f0 = dynamic_cast<const DareTolveCompatFieldAcceptor&>(*all.subAcceptors[2]);
        EXPECT_EQ(f0.fieldIndex, 0);
        EXPECT_EQ(f0.minQuality, 70);
        EXPECT_EQ(f0.maxDifference, -3);
        EXPECT_EQ(f0.defQuality, 1);
        auto& f1 = dynamic_cast<const DareTolveCompatFieldAcceptor&>(*all.subAcceptors[3]);
        EXPECT_LT(f1.fieldIndex, 0);
        EXPECT_EQ(f1.minQuality, 50);
        EXPECT_EQ(f1.maxDifference, INT_MIN);
        EXPECT_EQ(f1.defQuality, INT_MIN);

        std::vector<std::string> w = warnings(rep);
        const std::vector<std::string> expected = {
            "Rule #2 refers to an unknown combination '', falling back to default combination\n",
            "Rule #1 refers to an unknown combination 'c9', falling back to default combination\n",
            "Unknown session field 'zip', condition on this field will be ignored\n",
        };
        EXPECT_EQ(w, expected);
    }
}

TEST(DareTolveConfig, CompatWithoutRulesIsNull) {
    RuleFiles files;
    const std::string docs[] = {"<rules/>", "<other><rule/></other>", "<LVConfiguration/>"};
    for (const std::string& xml : docs) {
        CollectReporter rep;
        EXPECT_EQ(files.parse(xml, &rep), nullptr) << xml;
        EXPECT_EQ(warnings(rep), std::vector<std::string>{"No rules defined in file \"" +
                                                          files.lastPath + "\"\n"});
    }
}

TEST(DareTolveConfig, MissingGettersKnowNoName) {
    RuleFiles files;
    std::string path = files.write("<rules><rule><combination>c</combination><field-condition>"
                                   "<name>name</name></field-condition></rule></rules>");
    CollectReporter rep;
    ConfigPtr config(DareTolveConfig::parse_config(path.c_str(), nullptr, nullptr, -1, &rep));
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config->ruleArray[0]->inputResult.resultName, "default()");
    EXPECT_EQ(warnings(rep).size(), 2u);
}

// ---------------------------------------------------------------- holders

TEST(DareTolveConfig, HoldersShareOneRuleSet) {
    RuleFiles files;
    CollectReporter rep;
    const std::string filters = "<filter name=\"f\" class=\"is_relation\">R</filter>"
                                "<filter name=\"v\" class=\"field_value\" fieldname=\"name\">x</filter>";
    DareTolveConfig* config = DareTolveConfig::parse_config(
        files.write(current(filters, rule("r", "<input>c()</input><filter>f</filter>"
                                               "<acceptance class=\"include_relation\">Q</acceptance>")))
            .c_str(),
        combination_id, field_id, -1, &rep);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->refCount, 1);
    config->ref();
    config->ref();
    EXPECT_EQ(config->refCount, 3);
    config->destroy();
    config->destroy();
    EXPECT_EQ(config->refCount, 1);
    EXPECT_STREQ(config->get_start_rule()->get_rule_id(), "r");
    config->destroy();  // the last holder: filters' own strings freed too (checked under ASan)
}

// ---------------------------------------------------------------- parsed rules run

struct ResultDel {
    void operator()(DastResult* r) const { delete r; }
};
using ResultPtr = std::unique_ptr<DastResult, ResultDel>;

// A result of two fields whose suggestions have the given qualities; the
// first field holds "s<i>".
DastResult* make_result(const std::vector<int>& qualities) {
    DastResult* res = new DastResult(2, 0, 255, 100);
    if (!qualities.empty())
        res->add_suggs((int)qualities.size(), -1);
    for (size_t i = 0; i < qualities.size(); i++) {
        DastSuggestion* sugg = res->get_sugg((int)i);
        sugg->set_record_id((Large)i + 1);
        sugg->set_rep(0, ("s" + std::to_string(i)).c_str());
        sugg->set_rep(1, "x");
        sugg->set_quality(qualities[i]);
    }
    return res;
}

// Operations whose searches answer the qualities given per combination.
struct Operations {
    std::map<std::string, std::vector<int>> byCombination;
    std::vector<std::string> calls;
    DareFunctionOperations ops{
        [this] {
            calls.push_back("create");
            return make_result({});
        },
        [this](const DastResult* in, const char* comb) {
            calls.push_back(std::string("reeval ") + comb);
            return new DastResult(in, 0, -1);
        },
        [this](const DareMultiQuery*, const char* comb) {
            calls.push_back(std::string("search ") + comb);
            return make_result(byCombination[comb]);
        }};
};

struct RunOutcome {
    int rc;
    DastResult::Category category;
    std::string rule;
    int numSuggs;
};

RunOutcome run(const DareTolveConfig* config, Operations* ops) {
    DastResult* final_result = nullptr;
    DareTolveEngine engine(config->get_start_rule(), &ops->ops);
    int rc = engine.run(&final_result, nullptr);
    ResultPtr hold(final_result);
    if (rc != 0)
        return {rc, DastResult::NONE, "", -1};
    return {rc, final_result->get_category(),
            final_result->get_rule() ? final_result->get_rule() : "", final_result->get_num_suggs()};
}

TEST(DareTolveConfig, ParsedRulesDecideThroughTheEngine) {
    // first: a single suggestion decides EXACT at once; otherwise jump over
    // "skipped" to "strong", which wants a quality of 80 after a penalty of 10.
    const std::string filters = "<filter name=\"good\" class=\"record_min_qual\">50</filter>";
    const std::string rules =
        rule("first", "<input>c()</input><acceptance class=\"has_num_records\">1</acceptance>"
                      "<decision>exact</decision><otherwise>strong</otherwise>") +
        rule("skipped", "<input>c()</input><decision>SAMPLE</decision>") +
        rule("strong", "<input>c1(c())</input><output>kept</output><filter>good</filter>"
                       "<penalty>10</penalty><acceptance class=\"record_min_qual\">80</acceptance>"
                       "<decision>MATCH</decision>") +
        rule("last", "<input>kept</input><output>final</output>"
                     "<acceptance class=\"min_num_records\">1</acceptance>"
                     "<decision>SUGGEST</decision>");
    RuleFiles files;
    CollectReporter rep;
    ConfigPtr config = files.parse(current(filters, rules), &rep);
    ASSERT_NE(config, nullptr);

    struct Case {
        std::vector<int> qualities;
        int rc;
        DastResult::Category category;
        const char* rule;
        int numSuggs;
    };
    const Case cases[] = {
        {{40}, 0, DastResult::EXACT, "first", 1},
        {{95, 60, 10}, 0, DastResult::MATCH, "strong", 2},
        {{85, 60}, 0, DastResult::SUGGEST, "last", 2},  // 85 - 10 < 80: on to "last"
        {{40, 30}, 0, DastResult::NONE, "last", 0},      // nothing passes "good"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Operations ops;
        ops.byCombination["c"] = c.qualities;
        RunOutcome got = run(config.get(), &ops);
        EXPECT_EQ(got.rc, c.rc);
        EXPECT_EQ(got.category, c.category);
        EXPECT_EQ(got.rule, c.rule);
        EXPECT_EQ(got.numSuggs, c.numSuggs);
        // c() is searched once even when two rules read it.
        EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "search c"), 1);
    }
}

TEST(DareTolveConfig, ParsedCompatRulesDecideThroughTheEngine) {
    const std::string xml =
        "<rules>" +
        compat_rule("<combination>c1</combination><decision>EXACT</decision>"
                    "<abs-threshold>90</abs-threshold><diff-threshold>20</diff-threshold>") +
        compat_rule("<combination>c2</combination><decision>SELECT</decision>"
                    "<abs-threshold>50</abs-threshold>") +
        "</rules>";
    RuleFiles files;
    CollectReporter rep;
    ConfigPtr config = files.parse(xml, &rep);
    ASSERT_NE(config, nullptr);
    struct Case {
        std::vector<int> c1, c2;
        int rc;
        DastResult::Category category;
        const char* rule;
    };
    const Case cases[] = {
        {{95, 70}, {}, 0, DastResult::EXACT, "R0"},
        {{95, 80}, {60}, 0, DastResult::SELECT, "R1"},  // too close: on to R1
        {{95}, {}, 0, DastResult::EXACT, "R0"},         // one suggestion: no distance test
        {{}, {40}, 0, DastResult::NONE, "R1"},          // R1 fails: the last stops with NONE
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Operations ops;
        ops.byCombination["c1"] = c.c1;
        ops.byCombination["c2"] = c.c2;
        RunOutcome got = run(config.get(), &ops);
        EXPECT_EQ(got.rc, c.rc);
        EXPECT_EQ(got.category, c.category);
        EXPECT_EQ(got.rule, c.rule);
    }
}

// ---------------------------------------------------------------- fuzz seeds

// Seeds of fuzz/dare_tolve_config: rule files of both layouts using every
// class, the hostile documents of the tests above and files at libxml2's
// limits. Each must read (or fail) as stated; with the environment variable
// ZANDREL_WRITE_SEEDS naming a directory they are also written there as
// <dir>/dare_tolve_config/seed-<n>.
TEST(DareTolveConfigSeeds, SeedDocumentsRead) {
    std::string deep_input = "c()";
    for (int i = 0; i < 70; i++)
        deep_input = "c1(" + deep_input + ")";
    std::string deep_filter = "<filter name=\"deep\" class=\"record_min_qual\">1</filter>";
    for (int i = 0; i < 300; i++)
        deep_filter = "<filter class=\"and\">" + deep_filter + "</filter>";
    std::string laughs = "<!DOCTYPE LVConfiguration [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'j'; c++) {
        laughs += std::string("<!ENTITY ") + c + " \"";
        for (int k = 0; k < 10; k++)
            laughs += std::string("&") + (char)(c - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>";
    const std::string every_class =
        "<filter name=\"rq\" class=\"record_min_qual\">70</filter>"
        "<filter name=\"fq\" class=\"field_min_qual\" fieldname=\"name\">55</filter>"
        "<filter name=\"fv\" class=\"field_value\" fieldname=\"name\">t</filter>"
        "<filter name=\"ex\" class=\"exclude_relation\">X</filter>"
        "<filter name=\"in\" class=\"include_relation\">A</filter>"
        "<filter name=\"is\" class=\"is_relation\">A</filter>"
        "<filter name=\"any\" class=\"or\"><filter class=\"record_min_qual\">80</filter>"
        "<filter class=\"and\"><filter class=\"field_value\" fieldname=\"city\">x</filter></filter>"
        "<filter class=\"unknown\"/></filter>";
    std::string every_rule;
    const char* acceptances[] = {"has_num_records\">1", "min_num_records\">2", "max_num_records\">3",
                                 "record_min_qual\">60", "record_min_diff\">20",
                                 "exclude_relation\">X", "include_relation\">A", "unknown\">1"};
    const char* filter_names[] = {"rq", "fq", "fv", "ex", "in", "is", "any", "nope"};
    for (int i = 0; i < 8; i++)
        every_rule += rule("r" + std::to_string(i),
                           std::string("<input>") + (i % 3 ? "c()" : "c2(c1())") +
                               "</input><filter>" + filter_names[i] +
                               "</filter><penalty>5</penalty><relation>R" + std::to_string(i) +
                               "</relation><acceptance class=\"" + acceptances[i] +
                               "</acceptance><decision>" + (i % 2 ? "r7" : "MATCH") +
                               "</decision><otherwise>" + (i == 5 ? "SUGGEST" : "") + "</otherwise>");
    every_rule += rule("or", "<input>result_0</input><acceptance class=\"or\"><acceptance class="
                             "\"min_num_records\">1</acceptance><acceptance class=\"and\">"
                             "<acceptance class=\"max_num_records\">0</acceptance></acceptance>"
                             "</acceptance><decision>SELECT</decision>");
    const std::string compat =
        "<rules>\n" +
        compat_rule("<combination>c</combination><decision>EXACT</decision><relation>REL</relation>"
                    "<abs-threshold>90</abs-threshold><diff-threshold>10</diff-threshold>"
                    "<field-condition><name>name</name><abs-threshold>70</abs-threshold>"
                    "<pot-threshold>20</pot-threshold><default>1</default></field-condition>"
                    "<field-condition><name>zip</name><abs-threshold>50</abs-threshold></field-condition>") +
        compat_rule("<combination>c9</combination><decision>MATCH</decision>"
                    "<abs-threshold>60.5</abs-threshold>") +
        compat_rule("<combination>c1</combination><decision>suggest</decision>") + "</rules>\n";

    struct Seed {
        std::string xml;
        bool reads;
    };
    const Seed seeds[] = {
        {current(every_class, every_rule), true},
        {compat, true},
        {current("", rule("a", "<input>c()</input><decision>c</decision><otherwise>a</otherwise>") +
                         rule("b", "<input>c()</input><decision>match</decision>") +
                         rule("c", "<input>c()</input><acceptance class=\"min_num_records\">1"
                                   "</acceptance><decision>Exact</decision>")),
         true},
        {current("", rule("deep", "<input>" + deep_input + "</input>") +
                         rule("open", "<input>c(</input><output>c(</output>") +
                         rule("bare", "<input>(</input>") + rule("turned", "<input>)(x</input>")),
         true},
        {current(deep_filter, rule("r", "<input>c()</input><filter>deep</filter>")), false},
        {laughs + "<LVConfiguration zdversion=\"90.0\"><rules>" +
             rule("r", "<input>c()</input><relation>&j;</relation>") + "</rules></LVConfiguration>",
         false},
        {"<!DOCTYPE LVConfiguration SYSTEM \"http://127.0.0.1:9/x.dtd\" [<!ENTITY p SYSTEM "
         "\"file:///etc/passwd\"><!ENTITY % q SYSTEM \"http://127.0.0.1:9/q\"> %q;]>"
         "<LVConfiguration zdversion=\"90.0\"><rules>" +
             rule("r", "<input>c()</input><relation>&p;</relation>") + "</rules></LVConfiguration>",
         true},
        {"<LVConfiguration zdversion=\"89.0\"><rules>" + rule("r", "<input>c()</input>") +
             "</rules></LVConfiguration>",
         false},
        {"<LVConfiguration zdversion=\"90.0\"><rules><rule name=\"r\"><input>c(</input>", false},
        {"<LVConfiguration zdversion=\"90.0\"/>", true},
        {"<rules><rule/></rules>", true},
    };
    std::vector<std::string> texts;
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(texts.size());
        RuleFiles files;
        CollectReporter rep;
        ConfigPtr config = files.parse(seed.xml, &rep);
        EXPECT_EQ(config != nullptr, seed.reads) << rep.joined();
        texts.push_back(seed.xml);
    }

    const char* root = getenv("ZANDREL_WRITE_SEEDS");
    if (root == nullptr || *root == 0)
        return;
    std::string target = std::string(root) + "/dare_tolve_config";
    mkdir(root, 0777);
    mkdir(target.c_str(), 0777);
    for (size_t i = 0; i < texts.size(); ++i)
        zod_test::spit(target + "/seed-" + std::to_string(i), texts[i]);
}

}  // namespace
