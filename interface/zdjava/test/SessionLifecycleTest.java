package com.velmora.jie;

import static com.velmora.jie.JieAsserts.delta;
import static com.velmora.jie.JieAsserts.nullArg;
import static com.velmora.jie.JieAsserts.refused;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNotNull;

import java.io.File;
import java.nio.file.Files;
import org.junit.AfterClass;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

public class SessionLifecycleTest {
    private static File dir;

    @BeforeClass
    public static void makeDir() throws Exception {
        dir = Files.createTempDirectory("jie-session").toFile();
    }

    @AfterClass
    public static void removeDir() {
        JieAsserts.deleteTree(dir);
    }

    @Before
    public void emptyQueue() {
        JieTestProbe.flush();
    }

    private static DastBase base() {
        return new DastBase("1.0", new String[] {"name", "city"}, dir.getPath());
    }

    @Test
    public void sessionKeepsItsBase() {
        int[] before = JieTestProbe.statistics();
        DastBase base = base();
        DastSession session = new DastSession(base);
        assertArrayEquals(new int[] {2, 2, 0}, delta(before));
        base.destroy(true);
        assertEquals(0, base.ref);
        assertArrayEquals(new int[] {2, 2, 0}, delta(before));
        session.destroy(true);
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
        assertEquals(0, JieTestProbe.queued());
    }

    @Test
    public void unsyncedSessionQueuesBoth() {
        int[] before = JieTestProbe.statistics();
        DastBase base = base();
        DastSession session = new DastSession(base);
        base.destroy(false);
        session.destroy(false);
        assertEquals(2, JieTestProbe.queued());
        assertArrayEquals(new int[] {0, 0, 2}, delta(before));
        assertEquals(2, JieTestProbe.flush());
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }

    @Test
    public void cloneIsIndependent() {
        int[] before = JieTestProbe.statistics();
        DastBase base = base();
        DastSession session = new DastSession(base);
        DastSession copy = session.clone();
        assertNotNull(copy);
        assertNotEquals(0, copy.ref);
        assertArrayEquals(new int[] {3, 3, 0}, delta(before));
        session.destroy(true);
        base.destroy(true);
        DastSession again = copy.clone();
        copy.destroy(true);
        again.destroy(true);
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }

    @Test
    public void nullArgumentsAreNamed() {
        int[] before = JieTestProbe.statistics();
        nullArg("base", () -> new DastSession(null));
        nullArg("version", () -> new DastBase(null, new String[] {"a"}, dir.getPath()));
        nullArg("fields", () -> new DastBase("1.0", null, dir.getPath()));
        nullArg("access_dir", () -> new DastBase("1.0", new String[] {"a"}, null));
        nullArg("jobj", () -> JieTestProbe.cloneNullSession());
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }

    @Test
    public void destroyedObjectsAreRefused() {
        int[] before = JieTestProbe.statistics();
        DastBase base = base();
        base.destroy(true);
        refused("DastSession.createInstance: Object already destroyed",
            () -> new DastSession(base));
        DastBase live = base();
        DastSession session = new DastSession(live);
        session.destroy(true);
        refused("DastSession.clone: Object already destroyed", () -> session.clone());
        live.destroy(true);
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }

    @Test
    public void fieldNamesAreLimited() {
        int[] before = JieTestProbe.statistics();
        String[] names = new String[65];
        for (int i = 0; i < names.length; i++) {
            names[i] = "f" + i;
        }
        refused("DastBase.createInstance: Too many fields: 65",
            () -> new DastBase("1.0", names, dir.getPath()));
        String[] most = java.util.Arrays.copyOf(names, 64);
        new DastBase("1.0", most, dir.getPath()).destroy(true);
        new DastBase("1.0", new String[0], dir.getPath()).destroy(true);
        new DastBase("1.0", new String[] {"a", null}, dir.getPath()).destroy(true);
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }
}
