package com.velmora.jie;

import static com.velmora.jie.JieAsserts.refused;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.util.concurrent.atomic.AtomicReference;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

public class ReporterNativesTest {
    /** A target whose print throws. */
    public static class ThrowingSink {
        int calls;

        public void print(String text) {
            calls++;
            if (text.startsWith("boom")) {
                throw new IllegalStateException("from print");
            }
        }
    }

    /** A target without print(String). */
    public static class NoPrint {
        public void print(int value) {
        }
    }

    private ZodReporter standard;

    @Before
    public void keepDefault() {
        standard = ZodReporter.getDefaultReporter();
        JieTestProbe.flush();
        ZodReporter.cleanGlobalRef();
    }

    @After
    public void restoreDefault() {
        assertEquals(0, standard.setAsDefault());
        JieTestProbe.flush();
        ZodReporter.cleanGlobalRef();
    }

    @Test
    public void defaultReporterPrintsAndSurvivesDestroy() {
        ZodReporter d = ZodReporter.getDefaultReporter();
        assertNotNull(d);
        assertNotEquals(0, d.ref);
        assertEquals(1, d.print("x"));
        d.destroy(true);
        ZodReporter again = ZodReporter.getDefaultReporter();
        assertEquals(1, again.print("y"));
        again.destroy(false);
        JieTestProbe.flush();
        ZodReporter third = ZodReporter.getDefaultReporter();
        assertEquals(1, third.print("z"));
        third.destroy(true);
        System.out.flush();
    }

    @Test
    public void nullReportersAreSeparate() {
        ZodReporter a = ZodReporter.getNullReporter();
        ZodReporter b = ZodReporter.getNullReporter();
        assertNotEquals(0, a.ref);
        assertNotEquals(a.ref, b.ref);
        assertEquals(0, a.print("nothing"));
        assertEquals(0, b.print("nothing"));
        int[] before = JieTestProbe.statistics();
        a.destroy(true);
        b.destroy(true);
        int[] after = JieTestProbe.statistics();
        assertEquals(before[1] - 2, after[1]);
    }

    @Test
    public void factoryGreetsTarget() {
        JieAsserts.Sink s = new JieAsserts.Sink();
        ZodReporter r = ZodReporter.factory(s, false);
        assertNotNull(r);
        assertEquals(1, s.lines.size());
        assertTrue(s.lines.get(0).startsWith("Initializing JieReporter, pointer: "));
        assertTrue(s.lines.get(0).length() > "Initializing JieReporter, pointer: ".length());
        assertEquals(0, r.print("hello"));
        assertEquals("hello", s.lines.get(1));
        r.destroy(true);
    }

    @Test
    public void factoryWithoutTargetSendsNothing() {
        ZodReporter r = ZodReporter.factory(null, false);
        assertNotNull(r);
        assertEquals(0, r.print("lost"));
        r.destroy(true);
        assertEquals(1, ZodReporter.cleanGlobalRef());
    }

    @Test
    public void factoryWithoutPrintFails() {
        refused("ZodReporter.factory: Object has no method print(String)",
            () -> ZodReporter.factory(new NoPrint(), false));
        assertEquals(0, ZodReporter.cleanGlobalRef());
    }

    @Test
    public void timeStampedJavaReporter() {
        JieAsserts.Sink s = new JieAsserts.Sink();
        ZodReporter r = ZodReporter.factory(s, true);
        assertEquals(0, r.print("stamped"));
        String line = s.lines.get(1);
        assertTrue(line, line.matches("INFO \\[\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] stamped"));
        r.destroy(true);
    }

    @Test
    public void standardReporterWithTimeStamp() {
        ZodReporter r = new ZodReporter(true);
        // "INFO [dd/mm/yy hh:mm:ss.mmm] " is 29 bytes.
        assertEquals(29 + 3, r.print("abc"));
        System.out.println();
        r.destroy(true);
        ZodReporter plain = new ZodReporter(false);
        assertEquals(3, plain.print("abc"));
        System.out.println();
        plain.destroy(true);
    }

    @Test
    public void javaDefaultReceivesReportsOfOtherClasses() {
        JieAsserts.Sink s = new JieAsserts.Sink();
        ZodReporter r = ZodReporter.factory(s, false);
        assertEquals(0, r.setAsDefault());
        ZodReporter d = ZodReporter.getDefaultReporter();
        assertEquals(r.ref != 0, d.ref != 0);
        assertEquals(0, d.print("via default"));
        assertEquals("via default", s.lines.get(s.lines.size() - 1));
        d.destroy(true);
        assertEquals(0, standard.setAsDefault());
        r.destroy(true);
    }

    @Test
    public void cleanGlobalRefCounts() {
        assertEquals(0, ZodReporter.cleanGlobalRef());
        for (int i = 0; i < 3; i++) {
            ZodReporter.factory(new JieAsserts.Sink(), false).destroy(true);
        }
        assertEquals(3, ZodReporter.cleanGlobalRef());
        assertEquals(0, ZodReporter.cleanGlobalRef());
    }

    @Test
    public void globalRefListGrows() {
        for (int i = 0; i < 2500; i++) {
            ZodReporter.factory(new JieAsserts.Sink(), false).destroy(i % 2 == 0);
        }
        JieTestProbe.flush();
        assertEquals(2500, ZodReporter.cleanGlobalRef());
    }

    @Test
    public void destroyedDefaultEmptiesDefault() {
        ZodReporter r = new ZodReporter(false);
        r.destroy(true);
        assertEquals(0, r.setAsDefault());
        ZodReporter d = ZodReporter.getDefaultReporter();
        assertEquals(0, d.print("silent"));
        d.destroy(true);
    }

    @Test
    public void deletingTheDefaultClearsIt() {
        JieAsserts.Sink s = new JieAsserts.Sink();
        ZodReporter r = ZodReporter.factory(s, false);
        r.setAsDefault();
        r.destroy(false);
        JieTestProbe.flush();
        ZodReporter d = ZodReporter.getDefaultReporter();
        assertEquals(0, d.print("after delete"));
        d.destroy(true);
        assertEquals(1, s.lines.size());
    }

    @Test
    public void printEdgeCases() {
        ZodReporter r = new ZodReporter(false);
        r.destroy(true);
        assertEquals(0, r.print("nothing"));
        ZodReporter live = ZodReporter.getNullReporter();
        try {
            live.print(null);
            fail("no exception");
        } catch (NullPointerException e) {
            assertEquals("string", e.getMessage());
        }
        live.destroy(true);
    }

    @Test
    public void copyTakesOverReporter() {
        JieAsserts.Sink s = new JieAsserts.Sink();
        ZodReporter r = ZodReporter.factory(s, false);
        ZodReporter c = ZodReporter.getNullReporter();
        c.copyInstance(r);
        assertEquals(0, c.print("copied"));
        assertEquals("copied", s.lines.get(1));
        c.destroy(true);
        r.destroy(true);
        refused("ZodReporter.copyInstance: Object already destroyed",
            () -> new ZodReporter(false).copyInstance(r));
    }

    @Test
    public void limitsAndProgress() {
        int old = ZodReporter.getNumConfOptLimit();
        assertEquals(-1, ZodReporter.setNumConfOptLimit(-1));
        assertEquals(-1, ZodReporter.getNumConfOptLimit());
        assertEquals(7, ZodReporter.setNumConfOptLimit(7));
        assertEquals(7, ZodReporter.getNumConfOptLimit());
        ZodReporter.setNumConfOptLimit(old);
        assertEquals(0, ZodReporter.setProgress(false));
        assertEquals(1, ZodReporter.setProgress(true));
        assertEquals(0, ZodReporter.setProgress(false));
    }

    @Test
    public void exceptionOfPrintReachesJava() {
        ThrowingSink t = new ThrowingSink();
        ZodReporter r = ZodReporter.factory(t, false);
        try {
            r.print("boom");
            fail("no exception");
        } catch (IllegalStateException e) {
            assertEquals("from print", e.getMessage());
        }
        assertEquals(0, r.print("fine"));
        assertEquals(3, t.calls);
        r.destroy(true);
    }

    @Test
    public void eightRegisteredThreadsReportThroughOneJavaReporter() throws Exception {
        JieAsserts.Sink s = new JieAsserts.Sink();
        ZodReporter r = ZodReporter.factory(s, false);
        final int perThread = 200;
        JieAsserts.onThreads(8, (id, failures) -> {
            assertEquals(0, ZodThreadSafe.makeThreadSafe());
            for (int i = 0; i < perThread; i++) {
                assertEquals(0, r.print(id + ":" + i));
            }
            assertEquals(0, ZodThreadSafe.terminateThread());
        });
        assertEquals(1 + 8 * perThread, s.lines.size());
        int[] next = new int[8];
        for (String line : s.lines.subList(1, s.lines.size())) {
            String[] p = line.split(":");
            int id = Integer.parseInt(p[0]);
            assertEquals(next[id], Integer.parseInt(p[1]));
            next[id]++;
        }
        r.destroy(true);
    }

    @Test
    public void kernelWorkerLinesReachTheDefaultJavaReporterBeforeTheCallReturns() {
        JieAsserts.Sink s = new JieAsserts.Sink();
        ZodReporter r = ZodReporter.factory(s, false);
        assertEquals(0, r.setAsDefault());
        s.lines.clear();
        s.threads.clear();
        final int workers = 8;
        final int perWorker = 100;
        try {
            assertEquals(0, ThreadProbe.printFromWorkers(workers, perWorker));
            // Taken the moment the call returned: every line is already there.
            assertEquals(workers * perWorker, s.lines.size());
            int[] next = new int[workers];
            for (String line : s.lines) {
                String[] p = line.trim().split(" ");
                int id = Integer.parseInt(p[1]);
                assertEquals(line, next[id], Integer.parseInt(p[3]));
                next[id]++;
            }
            String caller = Thread.currentThread().getName();
            for (String t : s.threads) {
                assertNotEquals(caller, t);
            }
        } finally {
            assertEquals(0, standard.setAsDefault());
            r.destroy(true);
        }
    }
}
