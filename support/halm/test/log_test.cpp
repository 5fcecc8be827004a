// The process logger: line formats, flags, events, the file sink and the
// monthly rotation; the event table; the stream writers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "support/halm/halm_log.h"
#include "support/halm/halm_log_event_handler.h"
#include "support/halm/halm_stop_cond.h"
#include "support/halm/halm_streamwriter.h"

namespace fs = std::filesystem;

namespace {

// Length of the time stamp "[dd/mm/yy hh:mm:ss.mmm][pid:N] " at `pos`, or 0.
size_t stamp_length(const std::string& s, size_t pos) {
    size_t i = pos;
    for (const char* p = "[##/##/## ##:##:##.###][pid:"; *p; p++, i++) {
        if (i >= s.size())
            return 0;
        if (*p == '#' ? !isdigit((unsigned char)s[i]) : s[i] != *p)
            return 0;
    }
    size_t digits = i;
    while (i < s.size() && isdigit((unsigned char)s[i]))
        i++;
    if (i == digits || s.compare(i, 2, "] ") != 0)
        return 0;
    return i + 2 - pos;
}

// True when `line` is `tag`, a time stamp, then exactly `rest`.
bool is_line(const std::string& line, const std::string& tag, const std::string& rest) {
    if (line.compare(0, tag.size(), tag) != 0)
        return false;
    size_t n = stamp_length(line, tag.size());
    return n > 0 && line.substr(tag.size() + n) == rest;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_all(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The modification time of `path` set to the 15th of the month.
void set_mtime(const std::string& path, int year, int month) {
    struct tm when = {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = 15;
    when.tm_hour = 12;
    when.tm_isdst = -1;
    struct utimbuf times;
    times.actime = times.modtime = mktime(&when);
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Keeps every text it receives, with the event code.
class CollectReporter : public ZodReporter {
public:
    int report_func(const char* text) override {
        texts.push_back(text);
        return (int)strlen(text);
    }
    int event_func(const char* text, const char* event_code) override {
        texts.push_back(text);
        codes.push_back(event_code ? event_code : "");
        return (int)strlen(text);
    }
    std::vector<std::string> texts;
    std::vector<std::string> codes;
};

// The logger is process-wide: every test starts with no sink, the console on
// and no flags, in a temporary directory of its own, and leaves it so.
class HalmLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/halm_log_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        reset();
    }
    void TearDown() override {
        reset();
        HalmLogEventHandler::instance()->init(nullptr, 0);
        fs::remove_all(dir);
    }
    static void reset() {
        HalmLog* log = HalmLog::instance();
        log->destroy();
        log->init(nullptr, true);  // the only way to set the console flag
        log->destroy();
        log->set_flags(0);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    HalmLog* log = HalmLog::instance();
    std::string dir;
};

// ---------------------------------------------------------------------------
// Line formats

TEST_F(HalmLogTest, EprintfWithoutSinkWritesTaggedLineToStdout) {
    testing::internal::CaptureStdout();
    int n = log->eprintf("hello %d\n", 5);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(is_line(out, "ERROR", "hello 5\n")) << out;
    EXPECT_NE(out.find("[pid:" + std::to_string(getpid()) + "] "), std::string::npos);
    EXPECT_EQ(n, (int)out.size());
}

TEST_F(HalmLogTest, EachPrintCallUsesItsTag) {
    const char* const tags[] = {"INFO ", "DEBUG", "WARNG", "ERROR"};
    for (int which = 0; which < 4; which++) {
        testing::internal::CaptureStdout();
        int n = which == 0   ? log->iprintf("x=%s\n", "y")
                : which == 1 ? log->dprintf("x=%s\n", "y")
                : which == 2 ? log->wprintf("x=%s\n", "y")
                             : log->eprintf("x=%s\n", "y");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(is_line(out, tags[which], "x=y\n")) << out;
        EXPECT_EQ(n, (int)out.size());
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(log->printf("plain %d", 7), 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain 7");
}

TEST_F(HalmLogTest, MaskedCallsFollowTheFlags) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(log->iprintf(1, "never\n"), 0);
    EXPECT_EQ(log->printf(0xff, "never\n"), 0);
    log->set_flags(0x06);
    EXPECT_EQ(log->get_flags(), 0x06);
    EXPECT_EQ(log->eprintf(1, "never\n"), 0);
    EXPECT_EQ(log->dprintf(8, "never\n"), 0);
    EXPECT_GT(log->wprintf(2, "shown %d\n", 1), 0);
    EXPECT_EQ(log->printf(4, "plain\n"), 6);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("never"), std::string::npos);
    EXPECT_TRUE(is_line(out, "WARNG", "shown 1\nplain\n")) << out;
}

TEST_F(HalmLogTest, LongLineIsCutButCountedInFull) {
    std::string big(5000, 'a');
    testing::internal::CaptureStdout();
    EXPECT_EQ(log->printf("%s", big.c_str()), 5000);
    std::string plain = testing::internal::GetCapturedStdout();
    EXPECT_EQ(plain, std::string(HalmLog::LINE_SIZE - 1, 'a'));

    testing::internal::CaptureStdout();
    int n = log->eprintf("%s\n", big.c_str());
    std::string tagged = testing::internal::GetCapturedStdout();
    EXPECT_EQ((int)tagged.size(), HalmLog::LINE_SIZE - 1);
    int head = (int)tagged.find('a');
    EXPECT_EQ(n, head + 5001);
}

// ---------------------------------------------------------------------------
// Event lines

const HalmLogEvent kEvents[] = {
    {"wTST_0001", 2, "Disk nearly full", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"eTST_0002", 1, "Cannot write", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"eTST_0002", 1, "Second row", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

TEST_F(HalmLogTest, EventLinesWithKnownAndUnknownCodes) {
    HalmLogEventHandler::instance()->init(kEvents, 3);
    const char* empty = "";
    struct Case {
        const char* code;
        int which;  // 0 ev_printf, 1 ev_iprintf, 2 ev_wprintf, 3 ev_eprintf
        bool message;
        const char* expected;  // after tag and stamp
        const char* tag;
    };
    const Case cases[] = {
        {"wTST_0001", 2, true, "wTST_0001::Disk nearly full::disk 3\n", "WARNG"},
        {"eTST_0002", 0, true, "eTST_0002::Cannot write::disk 3\n", "ERROR"},
        {"wNOPE_9", 2, true, "wMISC_5000::Unknown warning code::wNOPE_9::disk 3\n", "WARNG"},
        {"iFOO_1", 1, false, "iMISC_5000::Unknown info code::iFOO_1\n", "INFO "},
        {"iFOO_1", 0, false, "iMISC_5000::Unknown info code::iFOO_1\n", "INFO "},
        {"xBAR_2", 3, true, "eMISC_5000::Unknown error code::xBAR_2::disk 3\n", "ERROR"},
        {"wTST_0001", 1, false, "wTST_0001::Disk nearly full\n", "INFO "},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        int n = 0;
        // The empty format is one of the cases under test.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
        switch (c.which) {
        case 0:
            n = c.message ? log->ev_printf(c.code, "disk %d\n", 3) : log->ev_printf(c.code, empty);
            break;
        case 1:
            n = c.message ? log->ev_iprintf(c.code, "disk %d\n", 3) : log->ev_iprintf(c.code, empty);
            break;
        case 2:
            n = c.message ? log->ev_wprintf(c.code, "disk %d\n", 3) : log->ev_wprintf(c.code, nullptr);
            break;
        default:
            n = c.message ? log->ev_eprintf(c.code, "disk %d\n", 3) : log->ev_eprintf(c.code, empty);
        }
#pragma GCC diagnostic pop
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(is_line(out, c.tag, c.expected)) << c.code << ": " << out;
        EXPECT_EQ(n, (int)out.size());
    }
}

TEST_F(HalmLogTest, EvPrintfWithOtherFirstLetterWritesNothing) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(log->ev_printf("xBAR_2", "text %d\n", 1), -1);
    EXPECT_EQ(log->ev_printf(nullptr, "text\n"), -1);
    EXPECT_EQ(log->ev_printf("", "text\n"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(HalmLogEvents, DescriptionLookup) {
    HalmLogEventHandler table(kEvents, 3);
    EXPECT_STREQ(table.get_event_description("wTST_0001"), "Disk nearly full");
    EXPECT_STREQ(table.get_event_description("eTST_0002"), "Cannot write");  // first row wins
    EXPECT_EQ(table.get_event_description("wTST_000"), nullptr);           // exact match only
    EXPECT_EQ(table.get_event_description(""), nullptr);
    EXPECT_EQ(table.get_event_description(nullptr), nullptr);
    HalmLogEventHandler none;
    EXPECT_EQ(none.get_event_description("wTST_0001"), nullptr);
    none.init(kEvents, 1);
    EXPECT_STREQ(none.get_event_description("wTST_0001"), "Disk nearly full");
    EXPECT_EQ(none.get_event_description("eTST_0002"), nullptr);  // beyond the count
}

TEST(HalmLogEvents, DefaultCodesAndDescriptions) {
    EXPECT_STREQ(HalmLogEventHandler::get_default_description(nullptr),
                 "eMISC_5001::Unknown event or missing code");
    EXPECT_STREQ(HalmLogEventHandler::get_default_description("i"), "iMISC_5000::Unknown info code");
    EXPECT_STREQ(HalmLogEventHandler::get_default_description("wX"), "wMISC_5000::Unknown warning code");
    EXPECT_STREQ(HalmLogEventHandler::get_default_description("eX"), "eMISC_5000::Unknown error code");
    EXPECT_STREQ(HalmLogEventHandler::get_default_description(""), "eMISC_5000::Unknown error code");
    EXPECT_STREQ(HalmLogEventHandler::get_default_description("Info"), "eMISC_5000::Unknown error code");
    EXPECT_STREQ(HalmLogEventHandler::get_default_code(4), "iMISC_5000");
    EXPECT_STREQ(HalmLogEventHandler::get_default_code(2), "wMISC_5000");
    EXPECT_STREQ(HalmLogEventHandler::get_default_code(1), "eMISC_5000");
    EXPECT_STREQ(HalmLogEventHandler::get_default_code(0), "eMISC_5000");
    EXPECT_STREQ(HalmLogEventHandler::get_default_code_str("INFO "), "iMISC_5000");
    EXPECT_STREQ(HalmLogEventHandler::get_default_code_str("WARNG"), "wMISC_5000");
    EXPECT_STREQ(HalmLogEventHandler::get_default_code_str("INFO"), "eMISC_5000");
    EXPECT_STREQ(HalmLogEventHandler::get_default_code_str(nullptr), "eMISC_5000");
    EXPECT_STREQ(HalmLogEventHandler::get_default_info_code(), "iMISC_5000");
    EXPECT_STREQ(HalmLogEventHandler::get_default_warning_code(), "wMISC_5000");
    EXPECT_STREQ(HalmLogEventHandler::get_default_error_code(), "eMISC_5000");
}

TEST(HalmLogErrors, TranslateError) {
    const std::pair<int, const char*> cases[] = {
        {-1, "Logger is already initialized"}, {-2, "Logger failed to initialize"},
        {-3, "No local log file"},             {-4, "Cannot stat log file"},
        {-5, "File already exists"},           {-6, "Cannot move log file"},
        {0, "Unknown error"},                  {-7, "Unknown error"},
        {3, "Unknown error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(HalmLog::translate_error(c.first), c.second) << c.first;
}

// ---------------------------------------------------------------------------
// File sink

TEST_F(HalmLogTest, InitInstallsFileSinkOnce) {
    std::string file = path("app.log");
    EXPECT_EQ(log->init(file.c_str(), false), 0);
    EXPECT_EQ(log->init(path("other.log").c_str(), false), HalmLog::ALREADY_INITIALIZED);
    EXPECT_FALSE(fs::exists(path("other.log")));
    testing::internal::CaptureStdout();
    log->iprintf("to the file %d\n", 1);
    log->printf("plain\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // console off
    std::string content = read_all(file);
    EXPECT_TRUE(is_line(content, "INFO ", "to the file 1\nplain\n")) << content;

    log->init(nullptr, true);  // refused, but the console flag changes
    testing::internal::CaptureStdout();
    log->printf("both\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "both\n");
    EXPECT_EQ(read_all(file).substr(content.size()), "both\n");
}

TEST_F(HalmLogTest, ConcurrentLinesStayWhole) {
    std::string file = path("threads.log");
    ASSERT_EQ(log->init(file.c_str(), false), 0);
    const int threads = 4, lines = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([this, t] {
            for (int i = 0; i < lines; i++)
                log->iprintf("thread %d line %d %s\n", t, i, "padding-padding-padding");
        });
    for (auto& w : workers)
        w.join();
    std::istringstream in(read_all(file));
    std::set<std::string> seen;
    std::string line;
    const std::string tail = " padding-padding-padding";
    while (std::getline(in, line)) {
        size_t stamp = stamp_length(line, 5);
        ASSERT_TRUE(line.compare(0, 5, "INFO ") == 0 && stamp > 0) << line;
        std::string text = line.substr(5 + stamp);
        ASSERT_EQ(text.compare(0, 7, "thread "), 0) << line;
        ASSERT_GT(text.size(), tail.size());
        ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << line;
        seen.insert(text);
    }
    EXPECT_EQ((int)seen.size(), threads * lines);
}

TEST(HalmLogWriter, TimeStringFormatAndCut) {
    char buf[128];
    int n = HalmStreamWriter::create_time_string(buf, sizeof buf);
    EXPECT_EQ(n, (int)strlen(buf));
    EXPECT_EQ(stamp_length(buf, 0), strlen(buf)) << buf;
    char small[5];
    EXPECT_EQ(HalmStreamWriter::create_time_string(small, sizeof small), 4);
    EXPECT_EQ(small[0], '[');
    EXPECT_EQ(small[4], '\0');
}

TEST(HalmLogWriter, OpenFailureIsReportedAsWarningEvent) {
    ZodReporter* saved = ZodReporter::use_default();
    CollectReporter rep;
    rep.set_as_default();
    HalmFileWriter writer("/nonexistent-halm-dir/app.log");
    saved->set_as_default();
    EXPECT_FALSE(writer.is_opened());
    EXPECT_EQ(writer.print("lost\n"), -1);
    ASSERT_EQ(rep.texts.size(), 1u);
    EXPECT_NE(rep.texts[0].find("Failed to open logFile '/nonexistent-halm-dir/app.log': (2) "),
              std::string::npos)
        << rep.texts[0];
    ASSERT_EQ(rep.codes.size(), 1u);
    EXPECT_FALSE(rep.codes[0].empty());
    struct stat status;
    EXPECT_EQ(writer.fstat(&status), 1);
    EXPECT_EQ(writer.savefile("/tmp/never"), -1);
}

TEST(HalmLogWriter, FailedWriteClosesTheFile) {
    HalmFileWriter writer("/dev/full");
    ASSERT_TRUE(writer.is_opened());
    EXPECT_EQ(writer.print("no room\n"), -1);
    EXPECT_FALSE(writer.is_opened());
    EXPECT_EQ(writer.print("still no room\n"), -1);
    EXPECT_STREQ(writer.get_filename(), "/dev/full");
}

TEST_F(HalmLogTest, SavefileRenamesAndReopens) {
    std::string file = path("w.log");
    HalmFileWriter writer(file.c_str());
    ASSERT_TRUE(writer.is_opened());
    EXPECT_EQ(writer.print("first\n"), 0);
    EXPECT_EQ(writer.savefile(path("w.old").c_str()), 0);
    EXPECT_EQ(read_all(path("w.old")), "first\n");
    EXPECT_TRUE(writer.is_opened());
    EXPECT_EQ(writer.print("second\n"), 0);
    EXPECT_EQ(read_all(file), "second\n");
    // A failed rename answers the system error and keeps the log in use.
    EXPECT_EQ(writer.savefile(path("missing/w.old").c_str()), ENOENT);
    EXPECT_TRUE(writer.is_opened());
    EXPECT_EQ(writer.print("third\n"), 0);
    EXPECT_EQ(read_all(file), "second\nthird\n");
}

// ---------------------------------------------------------------------------
// Rotation

TEST_F(HalmLogTest, HousekeepingWithoutFileSink) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(log->housekeeping(), HalmLog::NO_LOCAL_FILE);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(is_line(out, "WARNG", "Failed to check log file rotation condition: No local log file\n"))
        << out;
}

TEST_F(HalmLogTest, RotationMovesLastMonthsFileIntoArchive) {
    std::string file = path("app.log");
    write_all(file, "old line\n");
    set_mtime(file, 2001, 1);
    ASSERT_EQ(fs::create_directory(path("log_archive")), true);
    ASSERT_EQ(log->init(file.c_str(), false), 0);
    EXPECT_EQ(log->housekeeping(), 0);
    EXPECT_EQ(read_all(path("log_archive/app.log.2001.01")), "old line\n");
    EXPECT_EQ(read_all(file), "");
    log->printf("new line\n");
    EXPECT_EQ(read_all(file), "new line\n");
    // This month's file: nothing more to do.
    EXPECT_EQ(log->housekeeping(), 0);
    EXPECT_EQ(read_all(file), "new line\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(path("log_archive")), fs::directory_iterator()), 1);
}

TEST_F(HalmLogTest, RotationRefusesExistingArchiveAndKeepsWriting) {
    std::string file = path("app.log");
    write_all(file, "old line\n");
    set_mtime(file, 2003, 11);
    ASSERT_TRUE(fs::create_directory(path("log_archive")));
    write_all(path("log_archive/app.log.2003.11"), "archived before\n");
    ASSERT_EQ(log->init(file.c_str(), false), 0);
    EXPECT_EQ(log->housekeeping(), HalmLog::ARCHIVE_EXISTS);
    EXPECT_EQ(read_all(path("log_archive/app.log.2003.11")), "archived before\n");
    std::string content = read_all(file);
    EXPECT_EQ(content.substr(0, 9), "old line\n");
    EXPECT_NE(content.find("Failed to rotate log file: File already exists\n"), std::string::npos) << content;
    log->printf("still here\n");
    EXPECT_NE(read_all(file).find("still here\n"), std::string::npos);
}

TEST_F(HalmLogTest, RotationWithoutArchiveDirectoryFails) {
    std::string file = path("app.log");
    write_all(file, "old line\n");
    set_mtime(file, 2002, 6);
    ASSERT_EQ(log->init(file.c_str(), false), 0);
    EXPECT_EQ(log->housekeeping(), HalmLog::CANNOT_MOVE);
    std::string content = read_all(file);
    EXPECT_EQ(content.substr(0, 9), "old line\n");
    EXPECT_NE(content.find("Failed to rotate log file: Cannot move log file\n"), std::string::npos) << content;
}

// Runs in a forked child, which may change its working directory freely.
void rotate_bare_name(const std::string& dir) {
    if (chdir(dir.c_str()) != 0)
        _exit(1);
    HalmLog* log = HalmLog::instance();
    if (log->init("bare.log", false) != 0)
        _exit(2);
    _exit(log->housekeeping() == 0 ? 0 : 3);
}

TEST_F(HalmLogTest, BareLogNameArchivesBesideTheLog) {
    write_all(path("bare.log"), "old line\n");
    set_mtime(path("bare.log"), 2004, 2);
    ASSERT_TRUE(fs::create_directory(path("log_archive")));
    EXPECT_EXIT(rotate_bare_name(dir), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_all(path("log_archive/bare.log.2004.02")), "old line\n");
    EXPECT_FALSE(fs::exists("/log_archive/bare.log.2004.02"));
}

TEST_F(HalmLogTest, HousekeepingThreadStopsOnRequest) {
    HalmStopCond stop;
    int result = -1;
    testing::internal::CaptureStdout();
    std::thread keeper([&] {
        ZodThreadSafe registered;
        result = HalmLog::housekeeping_thread(&stop);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.set();
    keeper.join();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(is_line(out.substr(0, out.find('\n') + 1), "INFO ", "Starting housekeeping thread\n")) << out;
}

}  // namespace
