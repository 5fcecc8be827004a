package com.velmora.jie;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.fail;

import java.io.File;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.rules.ExternalResource;

/** Test-only: the checks every native test shares (exceptions, handle counters, leaks). */
final class JieAsserts {
    private JieAsserts() {
    }

    /** A call expected to throw. */
    interface Call {
        void run();
    }

    /** Runs call, which must throw exactly `type` with `message`; answers the exception. */
    static <T extends java.lang.RuntimeException> T raises(Class<T> type, String message,
            Call call) {
        try {
            call.run();
        } catch (java.lang.RuntimeException e) {
            assertEquals(type, e.getClass());
            assertEquals(message, e.getMessage());
            return type.cast(e);
        }
        fail("no exception: " + message);
        return null;
    }

    /** A NullPointerException naming the null parameter. */
    static void nullArg(String name, Call call) {
        raises(NullPointerException.class, name, call);
    }

    /** The library's RuntimeException with exactly `text`. */
    static RuntimeException refused(String text, Call call) {
        return raises(RuntimeException.class, text, call);
    }

    /** The refusals of one class's natives: "<Class>.<method>: <text>". */
    static final class Natives {
        private final String cls;

        Natives(String cls) {
            this.cls = cls;
        }

        RuntimeException fails(String method, String text, Call call) {
            return refused(cls + "." + method + ": " + text, call);
        }

        void negative(String method, Call call) {
            fails(method, "Negative value returned", call);
        }

        void noString(String method, Call call) {
            fails(method, "No string returned", call);
        }

        void noArray(String method, Call call) {
            fails(method, "No array returned", call);
        }

        void stale(String method, Call call) {
            fails(method, "View not valid after an edit of its result", call);
        }
    }

    /** Live handles, owned objects and queued objects since `from` (a statistics snapshot). */
    static int[] delta(int[] from) {
        int[] now = JieTestProbe.statistics();
        return new int[] {now[0] - from[0], now[1] - from[1], now[2] - from[2]};
    }

    /**
     * Per test: empties the deletion queue and keeps the counters before it
     * (before any @Before), and after it (after any @After) empties the queue
     * again and requires the same counters: nothing the test made is left.
     */
    static class NoLeaks extends ExternalResource {
        private int[] before;

        @Override
        protected void before() throws Throwable {
            JieTestProbe.flush();
            before = JieTestProbe.statistics();
        }

        @Override
        protected void after() {
            JieTestProbe.flush();
            assertArrayEquals("handles and objects left", before, JieTestProbe.statistics());
        }

        /** The counters' change since the test began. */
        int[] delta() {
            return JieAsserts.delta(before);
        }
    }

    /** The work of one of several threads; a wrong answer counts in `failures`. */
    interface ThreadWork {
        void run(int id, AtomicInteger failures) throws Throwable;
    }

    /**
     * Runs work on n threads at once (ids 0 to n-1) and waits for all; the
     * first throw of any thread fails the test with it as cause. Answers the
     * wrong answers counted.
     */
    static int onThreads(int n, ThreadWork work) throws InterruptedException {
        AtomicInteger failures = new AtomicInteger();
        AtomicReference<Throwable> thrown = new AtomicReference<>();
        Thread[] threads = new Thread[n];
        for (int t = 0; t < n; t++) {
            final int id = t;
            threads[t] = new Thread(() -> {
                try {
                    work.run(id, failures);
                } catch (Throwable e) {
                    thrown.compareAndSet(null, e);
                }
            });
        }
        for (Thread t : threads) {
            t.start();
        }
        for (Thread t : threads) {
            t.join();
        }
        if (thrown.get() != null) {
            throw new AssertionError("a thread failed", thrown.get());
        }
        return failures.get();
    }

    /** A Java reporter target keeping every text and the thread that delivered it. */
    public static class Sink {
        final List<String> lines = Collections.synchronizedList(new ArrayList<>());
        final List<String> threads = Collections.synchronizedList(new ArrayList<>());

        public void print(String text) {
            lines.add(text);
            threads.add(Thread.currentThread().getName());
        }
    }

    /** Deletes f and everything below it. */
    static void deleteTree(File f) {
        File[] files = f.listFiles();
        if (files != null) {
            for (File c : files) {
                deleteTree(c);
            }
        }
        f.delete();
    }
}
