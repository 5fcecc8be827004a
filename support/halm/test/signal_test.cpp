// Termination signals: per-thread blocking and the process-wide handler.
// Every case runs in a forked child (a death test), so that the handlers and
// masks of the test process stay as they were and a signal sent to the
// process has only the one thread to go to.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "support/halm/halm_except.h"
#include "support/halm/halm_signal.h"

namespace {

volatile sig_atomic_t received = 0;

void note_signal(int signal_number) { received = signal_number; }

bool is_pending(int signal_number) {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, signal_number) == 1;
}

// Exits 0 when every step behaves; otherwise with the number of the step.
void blocked_signal_waits_for_unblock() {
    halm_configure_signals(note_signal);
    halm_block_signals();
    kill(getpid(), SIGTERM);
    if (received != 0)
        _exit(1);
    if (!is_pending(SIGTERM))
        _exit(2);
    halm_unblock_signals();  // a pending unblocked signal arrives before this returns
    if (received != SIGTERM)
        _exit(3);

    received = 0;
    halm_block_signals();
    kill(getpid(), SIGINT);
    if (received != 0 || !is_pending(SIGINT))
        _exit(4);
    halm_suppress_errors();
    if (halm_signal_handler() != 0)
        _exit(5);
    if (received != SIGINT)
        _exit(6);
    _exit(0);
}

void handler_installed_with_restart() {
    halm_configure_signals(note_signal);
    for (int signal_number : {SIGINT, SIGTERM}) {
        struct sigaction current;
        sigaction(signal_number, nullptr, &current);
        if (current.sa_handler != note_signal)
            _exit(1);
        if ((current.sa_flags & SA_RESTART) == 0)
            _exit(2);
        for (int other : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
            if (sigismember(&current.sa_mask, other))
                _exit(3);
    }
    _exit(0);
}

// A thread blocked in read() is hit by SIGINT; with the restart flag the read
// goes on and returns the data written afterwards instead of failing with
// EINTR.
void interrupted_read_is_restarted() {
    halm_configure_signals(note_signal);
    int fds[2];
    if (pipe(fds) != 0)
        _exit(1);
    std::atomic<bool> reading{false};
    ssize_t got = -2;
    int read_errno = 0;
    std::thread reader([&] {
        char buf[8];
        reading = true;
        got = read(fds[0], buf, sizeof buf);
        read_errno = errno;
    });
    while (!reading)
        std::this_thread::yield();
    // Give the reader time to enter read(); if it has not, the signal merely
    // arrives early and the check below still holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pthread_kill(reader.native_handle(), SIGINT);
    while (received != SIGINT)
        std::this_thread::yield();
    if (write(fds[1], "abc", 3) != 3)
        _exit(2);
    reader.join();
    if (got != 3)
        _exit(read_errno == EINTR ? 3 : 4);
    _exit(0);
}

TEST(HalmSignal, BlockedSignalWaitsUntilUnblocked) {
    EXPECT_EXIT(blocked_signal_waits_for_unblock(), ::testing::ExitedWithCode(0), "");
}

TEST(HalmSignal, HandlerInstalledWithEmptyMaskAndRestart) {
    EXPECT_EXIT(handler_installed_with_restart(), ::testing::ExitedWithCode(0), "");
}

TEST(HalmSignal, InterruptedSystemCallIsRestarted) {
    EXPECT_EXIT(interrupted_read_is_restarted(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
