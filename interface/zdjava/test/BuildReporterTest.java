package com.velmora.jie;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Deque;
import java.util.List;
import org.junit.After;
import org.junit.AfterClass;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * A Java reporter set as the process-wide default receives every line of a
 * base build on 8 worker threads, in the order the kernel printed them, before
 * `make` returns. The reference is the same build run in C++ with a capturing
 * reporter (BaseProbe.buildInCpp). Field methods are given through the probe,
 * as their Java natives are not built yet.
 */
public class BuildReporterTest {
    static final int FIELDS = 24;  // enough fields for 8 entering workers
    static final int RECORDS = 12000;  // two record sets of 10,000

    private static File dir;
    private static File records;
    private static String[] names;
    private ZodReporter standard;
    private int workersBefore;

    @BeforeClass
    public static void makeFiles() throws IOException {
        dir = Files.createTempDirectory("jie-build").toFile();
        records = new File(dir, "records.zd");
        Files.write(records.toPath(), DastBaseNativesTest.recordLines(FIELDS, RECORDS),
            StandardCharsets.UTF_8);
        names = new String[FIELDS];
        for (int i = 0; i < FIELDS; i++) {
            names[i] = "f" + i;
        }
    }

    @AfterClass
    public static void removeFiles() {
        JieAsserts.deleteTree(dir);
    }

    @Before
    public void start() {
        JieTestProbe.flush();
        standard = ZodReporter.getDefaultReporter();
        workersBefore = BaseProbe.getBuildWorkers();
        assertEquals(8, BaseProbe.setBuildWorkers(8));
        assertEquals(1, ZodReporter.setProgress(true));
    }

    @After
    public void restore() {
        assertEquals(0, standard.setAsDefault());
        standard.destroy(true);
        BaseProbe.setBuildWorkers(workersBefore);
        JieTestProbe.flush();
        ZodReporter.cleanGlobalRef();
    }

    private static DastBase declared(ZodReporter rep) {
        DastBase base = new DastBase("1.0", names, dir.getPath());
        for (String n : names) {
            assertEquals(0, base.assignInternal(n, DastBaseNativesTest.TYPE, null, null, rep));
            assertTrue(BaseProbe.configureEdit(base, n) >= 0);
        }
        return base;
    }

    /** "PROGRESS\t-\t..." opens a section, "PROGRESS\t>\t..." closes the newest. */
    private static void checkSections(List<String> lines) {
        Deque<String> open = new ArrayDeque<>();
        for (String line : lines) {
            String[] p = line.split("\t");
            if (!p[0].equals("PROGRESS") || p.length < 3) {
                continue;
            }
            if (p[1].equals("-")) {
                open.push(p.length > 3 ? p[3] : "");
            } else if (p[1].equals(">")) {
                assertTrue("close without open: " + line, !open.isEmpty());
                String name = open.pop();
                if (p.length > 3) {
                    assertEquals(line, name, p[3]);
                }
            }
        }
        assertTrue("sections left open: " + open, open.isEmpty());
    }

    @Test
    public void javaDefaultReporterGetsEightWorkerBuildInOrder() {
        String[] cpp = BaseProbe.buildInCpp(names, DastBaseNativesTest.TYPE, records.getPath(),
            dir.getPath(), "FULL");
        assertEquals("0", cpp[0]);
        assertEquals(String.valueOf(RECORDS + 1), cpp[1]);
        List<String> expected = Arrays.asList(cpp).subList(2, cpp.length);
        assertTrue(expected.size() > 100);

        JieAsserts.Sink sink = new JieAsserts.Sink();
        ZodReporter rep = ZodReporter.factory(sink, false);
        assertNotNull(rep);
        assertEquals(0, rep.setAsDefault());
        DastBase base = declared(rep);
        sink.lines.clear();
        sink.threads.clear();

        assertEquals(0, base.make(records.getPath(), "FULL", rep));
        // Taken the moment make returned: every line is already delivered.
        List<String> got = new ArrayList<>(sink.lines);
        assertEquals(RECORDS + 1, base.numRecords());
        assertEquals(expected, got);
        checkSections(got);
        assertEquals("PROGRESS\t>\t-1\tFinish Base", got.get(got.size() - 1));
        // Which lines a worker prints depends on timing; the worker path itself
        // is tested in ReporterNativesTest.
        Thread.yield();
        assertEquals(got.size(), sink.lines.size());

        base.destroy(true);
        rep.destroy(true);
    }

    @Test
    public void failureLinesReachDefaultAndCause() {
        JieAsserts.Sink sink = new JieAsserts.Sink();
        ZodReporter rep = ZodReporter.factory(sink, false);
        assertEquals(0, rep.setAsDefault());
        DastBase base = declared(null);
        sink.lines.clear();
        // No build reporter: progress is dropped, the failure still reaches
        // the default and becomes the exception's cause.
        RuntimeException e = JieAsserts.raises(RuntimeException.class,
            "DastBase.make: Negative value returned",
            () -> base.make(new File(dir, "missing.zd").getPath(), "FULL", null));
        assertNotNull(e.getCause());
        String cause = e.getCause().getMessage();
        assertTrue(cause, cause.contains("ERROR in"));
        assertTrue(sink.lines.size() > 0);
        String all = String.join("", sink.lines);
        for (String line : sink.lines) {
            assertTrue(line, !line.startsWith("PROGRESS"));
        }
        for (String reason : cause.split("\n")) {
            assertTrue(reason, all.contains(reason));
        }
        base.destroy(true);
        rep.destroy(true);
    }

    @Test
    public void nullBuildReporterIsSilent() {
        JieAsserts.Sink sink = new JieAsserts.Sink();
        ZodReporter rep = ZodReporter.factory(sink, false);
        assertEquals(0, rep.setAsDefault());
        sink.lines.clear();
        // With no build reporter, the default hears nothing of a good build,
        // and the base equals a reported build's.
        DastBase quiet = declared(null);
        assertEquals(0, quiet.make(records.getPath(), "FULL", null));
        assertEquals(Collections.emptyList(), sink.lines);
        DastBase loud = declared(rep);
        assertEquals(0, loud.make(records.getPath(), "FULL", rep));
        assertTrue(sink.lines.size() > 100);
        assertArrayEquals(quiet.toBuffer(), loud.toBuffer());
        quiet.destroy(true);
        loud.destroy(true);
        rep.destroy(true);
    }
}
