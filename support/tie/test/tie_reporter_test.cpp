// TieReporter: messages reach Tcl procedures verbatim as list arguments,
// events carry their codes, worker threads queue, failures travel as
// exceptions, and reporter handles are owned as the commands say.
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_parallel.h"
#include "support/tie/test/tie_test_support.h"
#include "support/tie/tie_reporter.h"

namespace {

class TieReporterTest : public tie_test::Interp {
protected:
    void SetUp() override {
        tie_test::Interp::SetUp();
        result("set ::got {}; proc rec {args} {lappend ::got $args}; proc rec2 {args} {lappend ::got [list 2 {*}$args]}");
    }
    std::string got() { return result("set ::got"); }

    // The reporter behind a handle of "ZodReporter".
    ZodReporter* reporter(const std::string& handle) {
        return reinterpret_cast<ZodReporter*>(static_cast<intptr_t>(std::stoll(handle)));
    }

    // Reports one line through `rep` from a registered worker thread.
    void report_from_worker(ZodReporter* rep, const char* text) {
        ZodAttach at;
        pthread_t thread;
        ASSERT_EQ(zod_create_thread(&thread, [rep, text] { ZodReporter::printf(rep, "%s", text); }, 0, &at), 0);
        zod_join_threads(1, &thread);
    }
};

TEST_F(TieReporterTest, TextArrivesVerbatimAsOneArgument) {
    result("set ::x secret; set ::ran 0");
    TieReporter rep(interp, "rec", nullptr, 0);
    const char* nasty = "a [set ::ran 1] $x {b c} \"q\" \\ ; exit }{";
    ZodReporter::printf(&rep, "%s", nasty);
    EXPECT_EQ(result("lindex $::got 0 0"), nasty);
    EXPECT_EQ(result("llength [lindex $::got 0]"), "1");
    EXPECT_EQ(result("set ::ran"), "0");
    EXPECT_EQ(result("set ::x"), "secret");
}

TEST_F(TieReporterTest, EventsWithAndWithoutEventProcedure) {
    TieReporter both(interp, "rec", "rec2", 0);
    ZodReporter::ev_iprintf(&both, "info %d", 1);
    ZodReporter::ev_wprintf(&both, "warn %d", 2);
    TieReporter plain(interp, "rec", nullptr, 0);
    ZodReporter::ev_wprintf(&plain, "lost code");
    EXPECT_EQ(got(), "{2 {info 1} iQELT_0000} {2 {warn 2} wQELT_0000} {{lost code}}");
}

TEST_F(TieReporterTest, TimeStampsOnLinesNotOnEvents) {
    TieReporter rep(interp, "rec", "rec2", 1);
    ZodReporter::printf(&rep, "line");
    ZodReporter::ev_iprintf(&rep, "event");
    std::string line = result("lindex $::got 0 0");
    EXPECT_EQ(line.rfind("INFO [", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 6), "] line") << line;
    EXPECT_EQ(result("lindex $::got 1"), "2 event iQELT_0000");
}

TEST_F(TieReporterTest, PutsReporterAndMissingProcedures) {
    TieReporter puts(interp);
    result("rename puts ::real_puts; proc puts {args} {lappend ::got $args}");
    ZodReporter::printf(&puts, "hello");
    ZodReporter::ev_wprintf(&puts, "careful");
    result("rename puts {}; rename ::real_puts puts");
    EXPECT_EQ(got(), "hello {careful wQELT_0000}");

    TieReporter none(interp, nullptr, nullptr, 0);
    EXPECT_THROW(ZodReporter::printf(&none, "x"), ZodException);
}

TEST_F(TieReporterTest, FailingProcedureThrowsWithItsMessage) {
    result("proc bad {args} {error \"bad news\"}");
    TieReporter rep(interp, "bad", nullptr, 0);
    result("set keep before");
    Tcl_SetObjResult(interp, Tcl_NewStringObj("command result", -1));
    try {
        ZodReporter::printf(&rep, "x");
        FAIL() << "no exception";
    } catch (const ZodException& e) {
        EXPECT_STREQ(e.get_info(), "bad news");
    }
    // A procedure that succeeds leaves the running command's result alone.
    TieReporter ok(interp, "rec", nullptr, 0);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("command result", -1));
    ZodReporter::printf(&ok, "y");
    EXPECT_STREQ(Tcl_GetStringResult(interp), "command result");
}

TEST_F(TieReporterTest, WorkerMessagesWaitForTheNextMainThreadMessage) {
    TieReporter a(interp, "rec", nullptr, 0);
    TieReporter b(interp, "rec2", nullptr, 0);
    ASSERT_EQ(tie_log_queue_size(), 0);
    report_from_worker(&a, "from worker 1");
    report_from_worker(&b, "from worker 2 [exit]");
    EXPECT_EQ(tie_log_queue_size(), 2);
    EXPECT_EQ(got(), "");  // nothing evaluated on the workers
    ZodReporter::printf(&a, "main");
    EXPECT_EQ(tie_log_queue_size(), 0);
    EXPECT_EQ(got(), "{{from worker 1}} {2 {from worker 2 [exit]}} main");
}

TEST_F(TieReporterTest, FailureDuringFlushKeepsTheRest) {
    result("proc bad {args} {error oops}");
    TieReporter bad(interp, "bad", nullptr, 0);
    TieReporter good(interp, "rec", nullptr, 0);
    report_from_worker(&bad, "first");
    report_from_worker(&good, "second");
    EXPECT_THROW(ZodReporter::printf(&good, "trigger"), ZodException);
    EXPECT_EQ(tie_log_queue_size(), 1);  // the failed one is gone, the next one waits
    ZodReporter::printf(&good, "again");
    EXPECT_EQ(got(), "second again");
    EXPECT_EQ(tie_log_queue_size(), 0);
}

TEST_F(TieReporterTest, NestedFlushDeliversEachMessageOnce) {
    // A procedure that itself reports through a reporter on the main thread.
    result("proc nest {args} {lappend ::got [list nest {*}$args]; tie_structures_show -report rec}");
    TieReporter nest(interp, "nest", nullptr, 0);
    TieReporter plain(interp, "rec", nullptr, 0);
    report_from_worker(&nest, "n");
    report_from_worker(&plain, "p");
    static int fake;  // one registry entry, so that the procedure reports a line
    tie_cleanup();
    tie_declare("P4Fake", &fake);
    ZodReporter::printf(&plain, "last");
    EXPECT_EQ(got(), "{nest n} " + std::to_string(reinterpret_cast<intptr_t>(&fake)) + "->P4Fake p last");
    tie_erase(&fake);
}

// A procedure run by a flush may start a worker that reports and wait for
// it: the worker queues its line without waiting for the flush, and the
// flush delivers that line after the message it was running.
TEST_F(TieReporterTest, ProcedureMayWaitForAReportingWorker) {
    static TieReporter* inner_rep;
    TieReporter inner(interp, "rec", nullptr, 0);
    inner_rep = &inner;
    Tcl_CreateObjCommand(
        interp, "t::worker_reports",
        [](ClientData, Tcl_Interp*, int, Tcl_Obj* const*) -> int {
            ZodAttach at;
            pthread_t thread;
            if (zod_create_thread(&thread, [] { ZodReporter::printf(inner_rep, "inner"); }, 0, &at) != 0)
                return TCL_ERROR;
            zod_join_threads(1, &thread);
            return TCL_OK;
        },
        nullptr, nullptr);
    result("proc waits {args} {lappend ::got [list waits {*}$args]; t::worker_reports}");
    TieReporter outer(interp, "waits", nullptr, 0);
    report_from_worker(&outer, "o");
    ZodReporter::printf(&inner, "last");
    EXPECT_EQ(got(), "{waits o} inner last");
    EXPECT_EQ(tie_log_queue_size(), 0);
}

TEST_F(TieReporterTest, DeletedInterpreterDropsQueuedMessages) {
    Tcl_Interp* other = Tcl_CreateInterp();
    auto* rep = new TieReporter(other, "rec", nullptr, 0);
    report_from_worker(rep, "orphan");
    EXPECT_EQ(tie_log_queue_size(), 1);
    Tcl_DeleteInterp(other);
    EXPECT_EQ(tie_log_queue_size(), 0);
    ZodReporter::printf(rep, "nobody listens");  // dropped, no crash
    delete rep;
    EXPECT_EQ(got(), "");
}

TEST_F(TieReporterTest, ReporterCommands) {
    std::string r = result("set r [ZodReporter -handler rec -event_handler rec2]");
    EXPECT_EQ(result("ZodReporter::ident $r"), r);
    EXPECT_EQ(result("tie_type $r"), "P11ZodReporter");
    ZodReporter::ev_iprintf(reporter(r), "via handle");
    EXPECT_EQ(got(), "{2 {via handle} iQELT_0000}");
    std::string f = result("set f [ZodReporter::factory -add_time_stamps]");
    EXPECT_NE(f, r);
    EXPECT_EQ(result("~ZodReporter $f"), "");
    EXPECT_EQ(result("catch {~ZodReporter $f}"), "1");
    EXPECT_EQ(result("~ZodReporter $r"), "");
    std::string help;
    EXPECT_EQ(eval("ZodReporter -help", &help), TCL_OK);
    EXPECT_EQ(help.rfind("Creates new ZodReporter structure.\n", 0), 0u) << help;
}

TEST_F(TieReporterTest, DefaultReporterOwnership) {
    std::string standard = result("ZodReporter::use_default");
    std::string r = result("set r [ZodReporter -handler rec]");
    EXPECT_EQ(result("ZodReporter::set_as_default $r"), "0");
    EXPECT_EQ(result("ZodReporter::use_default"), r);
    ZodReporter::printf(ZodReporter::use_default(), "to default");
    EXPECT_EQ(got(), "{{to default}}");
    // Deleting the default clears it: later messages are discarded, not sent
    // to freed memory.
    result("~ZodReporter $r");
    EXPECT_EQ(ZodReporter::use_default(), ZodReporter::null());
    ZodReporter::printf(ZodReporter::use_default(), "discarded");
    // The standard reporter is not the script's: its handle is forgotten,
    // the object stays.
    reporter(standard)->set_as_default();
    EXPECT_EQ(result("~ZodReporter [ZodReporter::use_default]"), "");
    EXPECT_EQ(result("ZodReporter::use_default"), standard);
    EXPECT_EQ(got(), "{{to default}}");
}

TEST_F(TieReporterTest, ProgressSwitch) {
    EXPECT_EQ(result("ZodReporter::set_progress 0"), "0");
    EXPECT_EQ(result("ZodReporter::is_progress"), "0");
    EXPECT_EQ(result("ZodReporter::set_progress 5"), "5");
    EXPECT_EQ(result("ZodReporter::is_progress"), "5");
    EXPECT_EQ(result("ZodReporter::set_progress -1"), "-1");
    EXPECT_EQ(result("ZodReporter::set_progress 1"), "1");
}

// A thread whose command warns through the script's default reporter while
// this thread makes reporters the default and deletes them: a reporter that
// goes waits for the deliveries under way through it, and no delivery
// starts through one that is going.
TEST_F(TieReporterTest, DefaultReporterDeletedWhileAnotherThreadWarnsThroughIt) {
    ZodReporter* before = tie_script_default();
    std::atomic<bool> stop{false};
    std::atomic<int> warned{0};
    std::thread warner([&] {
        for (int i = 0; i < 20000 && !stop.load(); ++i) {
            std::string lines;
            TieCaptureScope scope(&lines);  // as a running command holds
            ZodReporter::ev_wprintf(ZodReporter::use_default(), "warning %d", i);
            warned.fetch_add(1);
        }
    });
    // Until the other thread warned a while; bounded either way.
    for (int i = 0; i < 200000 && warned.load() < 3000; ++i) {
        auto* rep = new TieReporter(interp, "rec", "rec", 0);
        tie_set_script_default(rep);
        if (i % 2)
            std::this_thread::yield();
        delete rep;
        EXPECT_NE(tie_script_default(), rep);
    }
    stop.store(true);
    warner.join();
    tie_set_script_default(before);
    EXPECT_GT(warned.load(), 0);
    // What reached this interpreter's reporters from the other thread waits
    // in the queue for a delivery on this thread; the interpreter's deletion
    // drops it.
}

}  // namespace
