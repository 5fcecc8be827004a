package com.velmora.jie;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assume.assumeNotNull;

import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * Eight Java threads, each registered with ZodThreadSafe and driving a session
 * of its own on one shared base (the shared person data), answer every query
 * as a single thread does.
 */
public class ThreadedSessionsTest {
    private static final int THREADS = 8;
    private static final int ROUNDS = 3;

    private static Path dir;
    private static DastBase base;
    private static List<String[]> queries;

    @BeforeClass
    public static void loadBase() throws Exception {
        dir = SessionProbe.personsDir();
        assumeNotNull(dir);
        base = SessionProbe.loadPersons(dir);
        queries = SessionProbe.queries(dir);
    }

    @AfterClass
    public static void destroyBase() {
        if (base != null) {
            base.destroy(true);
        }
        JieTestProbe.flush();
    }

    private static DastSession session() {
        return SessionProbe.personSession(base, dir);
    }

    /** Category, then record id and quality of every suggestion in order. */
    private static int[] answer(DastSession session, String[] query) {
        DastSession.Mode[] modes = SessionProbe.modes(query.length, DastSession.Mode.APPROX);
        DastResult res = session.search(query, modes, false);
        assertNotNull(res);
        try {
            int n = res.getNumSuggs();
            int[] out = new int[1 + 2 * n];
            out[0] = res.getCategory();
            for (int i = 0; i < n; ++i) {
                DastSuggestion sugg = res.getSugg(i);
                out[1 + 2 * i] = sugg.getRecordId();
                out[2 + 2 * i] = sugg.getQuality();
                sugg.destroy(true);
            }
            return out;
        } finally {
            res.destroy(true);
            assertEquals(0, session.clearAll());
        }
    }

    private static int[][] answers(DastSession session, int start) {
        int[][] out = new int[queries.size()][];
        for (int k = 0; k < queries.size(); ++k) {
            int q = (start + k) % queries.size();
            out[q] = answer(session, queries.get(q));
        }
        return out;
    }

    @Test
    public void eightThreadsOnEightSessionsAnswerAsOneDoes() throws Exception {
        JieTestProbe.flush();
        int[] before = JieTestProbe.statistics();
        int[][] expected;
        try (DastSession one = session()) {
            expected = answers(one, 0);
        }
        int found = 0;
        for (int[] a : expected) {
            found += a.length > 1 ? 1 : 0;
        }
        // The queries are typed from base records: most must find something.
        assertTrue("queries with suggestions: " + found, found * 2 > queries.size());

        final int[][][][] got = new int[THREADS][ROUNDS][][];
        final int[] registered = new int[THREADS];
        final int[] unregistered = new int[THREADS];
        final AtomicReference<Throwable> failure = new AtomicReference<>();
        final CyclicBarrier start = new CyclicBarrier(THREADS);
        Thread[] threads = new Thread[THREADS];
        for (int t = 0; t < THREADS; ++t) {
            final int id = t;
            threads[t] = new Thread(() -> {
                registered[id] = ZodThreadSafe.makeThreadSafe();
                try {
                    try (DastSession mine = session()) {
                        start.await(60, TimeUnit.SECONDS);
                        // Each thread and round begins at another query, so
                        // different searches overlap.
                        for (int r = 0; r < ROUNDS; ++r) {
                            got[id][r] = answers(mine, (id * 7 + r * 13) % queries.size());
                        }
                    }
                } catch (Throwable e) {
                    failure.compareAndSet(null, e);
                    start.reset();
                } finally {
                    unregistered[id] = ZodThreadSafe.terminateThread();
                }
            }, "session-" + t);
            threads[t].start();
        }
        for (Thread t : threads) {
            t.join();
        }
        if (failure.get() != null) {
            throw new AssertionError("a session thread failed", failure.get());
        }
        for (int t = 0; t < THREADS; ++t) {
            assertEquals(0, registered[t]);
            assertEquals(0, unregistered[t]);
            for (int r = 0; r < ROUNDS; ++r) {
                for (int q = 0; q < queries.size(); ++q) {
                    assertArrayEquals("thread " + t + ", round " + r + ", query " + q,
                                      expected[q], got[t][r][q]);
                }
            }
        }
        JieTestProbe.flush();
        int[] after = JieTestProbe.statistics();
        assertArrayEquals(before, after);
    }

    @Test
    public void eachRegisteredThreadCountsUntilItTerminates() throws Exception {
        final int[] codes = new int[2 * THREADS];
        final CyclicBarrier all = new CyclicBarrier(THREADS + 1);
        final AtomicReference<Throwable> failure = new AtomicReference<>();
        int idle = ThreadProbe.registeredThreads();
        Thread[] threads = new Thread[THREADS];
        for (int t = 0; t < THREADS; ++t) {
            final int id = t;
            threads[t] = new Thread(() -> {
                codes[2 * id] = ZodThreadSafe.makeThreadSafe();
                try {
                    // Registered; the main thread counts, then lets all go.
                    all.await(60, TimeUnit.SECONDS);
                    all.await(60, TimeUnit.SECONDS);
                } catch (Throwable e) {
                    failure.compareAndSet(null, e);
                } finally {
                    codes[2 * id + 1] = ZodThreadSafe.terminateThread();
                }
            });
            threads[t].start();
        }
        all.await(60, TimeUnit.SECONDS);
        int busy = ThreadProbe.registeredThreads();
        all.await(60, TimeUnit.SECONDS);
        for (Thread t : threads) {
            t.join();
        }
        if (failure.get() != null) {
            throw new AssertionError("a thread failed", failure.get());
        }
        assertEquals(idle + THREADS, busy);
        assertEquals(idle, ThreadProbe.registeredThreads());
        assertArrayEquals(new int[2 * THREADS], codes);
    }
}
