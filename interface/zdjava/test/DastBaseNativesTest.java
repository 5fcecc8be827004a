package com.velmora.jie;

import static com.velmora.jie.JieAsserts.nullArg;
import static com.velmora.jie.JieAsserts.raises;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Rule;
import org.junit.Test;

/** The record-base natives: declaration, field types, build, saving and loading. */
public class DastBaseNativesTest {
    static final String TYPE = "ADVANCED|CHANGING|FULL|ORIGINAL";
    // Interval fields: only these make a build sort.
    static final String SORTED_TYPE = "ADVANCED|OPTIMIZED|FULL|ORIGINAL";
    static final String[] NAMES = {"first", "last", "city"};
    static final int RECORDS = 300;

    private static File dir;
    private static File records;

    @BeforeClass
    public static void makeFiles() throws IOException {
        dir = Files.createTempDirectory("jie-base").toFile();
        records = new File(dir, "persons.zd");
        Files.write(records.toPath(), recordLines(NAMES.length, RECORDS), StandardCharsets.UTF_8);
    }

    @AfterClass
    public static void removeFiles() {
        JieAsserts.deleteTree(dir);
    }

    /** Tab-separated records of generated words, the same for every run. */
    static List<String> recordLines(int fields, int count) {
        String[] stems = {"Anna", "Bernd", "Carla", "Dieter", "Eva", "Frank", "Gisela", "Hans",
            "Ilse", "Jonas", "Karla", "Lutz"};
        List<String> lines = new ArrayList<>();
        for (int i = 0; i < count; i++) {
            StringBuilder b = new StringBuilder();
            for (int f = 0; f < fields; f++) {
                if (f > 0) {
                    b.append('\t');
                }
                b.append(stems[(i + 5 * f) % stems.length]);
                for (int k = i * (f + 3); k > 0; k /= 7) {
                    b.append((char) ('a' + k % 7));
                }
            }
            lines.add(b.toString());
        }
        return lines;
    }

    @Rule
    public final JieAsserts.NoLeaks leaks = new JieAsserts.NoLeaks();

    static final JieAsserts.Natives BASE = new JieAsserts.Natives("DastBase");

    static DastBase declared(String... names) {
        return new DastBase("1.0", names, dir.getPath());
    }

    /** A base of NAMES built from the record file with the edit method. */
    static DastBase built(String sort) {
        return built(sort, TYPE);
    }

    static DastBase built(String sort, String type) {
        DastBase base = declared(NAMES);
        for (int f = 0; f < NAMES.length; f++) {
            assertEquals(0, base.assignInternal(NAMES[f], type, null, null, null));
            assertEquals(f, BaseProbe.configureEdit(base, NAMES[f]));
        }
        assertTrue(base.make(records.getPath(), sort, null) >= 0);
        return base;
    }

    // ---- createInstance ----

    @Test
    public void createWithEmptyFields() {
        DastBase base = declared();
        assertNotEquals(0, base.ref);
        assertEquals(0, BaseProbe.fieldNames(base).length);
        base.destroy(true);
    }

    @Test
    public void createKeepsNamesAndNullElements() {
        DastBase base = declared("a", null, "c");
        assertArrayEquals(new String[] {"a", null, "c"}, BaseProbe.fieldNames(base));
        base.destroy(true);
    }

    @Test
    public void createRefusesNullsAndTooManyNames() {
        nullArg("version", () -> new DastBase(null, NAMES, dir.getPath()));
        nullArg("fields", () -> new DastBase("1.0", null, dir.getPath()));
        // The names are read before access_dir is looked at.
        nullArg("access_dir", () -> new DastBase("1.0", new String[] {"a", null}, null));
        String[] many = new String[65];
        for (int i = 0; i < many.length; i++) {
            many[i] = "f" + i;
        }
        BASE.fails("createInstance", "Too many fields: 65", () -> declared(many));
        DastBase most = declared(java.util.Arrays.copyOf(many, 64));
        assertEquals(64, BaseProbe.fieldNames(most).length);
        most.destroy(true);
    }

    // ---- assignInternal ----

    @Test
    public void assignWithAndWithoutAliases() {
        DastBase base = declared("a", "b", "c");
        assertEquals(0, base.assignInternal("a", TYPE, null, null, null));
        assertEquals(0, base.assignInternal("b", TYPE, new JieAlias[0], null, null));
        JieAlias[] pairs = {new JieAlias("Johann", "Hans", (byte) 10),
            new JieAlias("Elisabeth", "Ilse", (byte) -1)};
        assertEquals(0, base.assignInternal("c", TYPE, pairs, "de", null));
        assertNull(BaseProbe.aliasPairs(base, 0));
        assertArrayEquals(new String[0], BaseProbe.aliasPairs(base, 1));
        assertArrayEquals(new String[] {"Johann|Hans|10", "Elisabeth|Ilse|-1"},
            BaseProbe.aliasPairs(base, 2));
        // The reader copied the pairs: later changes to the Java objects do not reach it.
        pairs[0].to = "Other";
        assertEquals("Johann|Hans|10", BaseProbe.aliasPairs(base, 2)[0]);
        base.destroy(true);
    }

    @Test
    public void assignRefusesNullArguments() {
        DastBase base = declared("a");
        nullArg("field_name", () -> base.assignInternal(null, TYPE, null, null, null));
        nullArg("type", () -> base.assignInternal("a", null, null, null, null));
        JieAlias[] holey = {new JieAlias("Johann", "Hans", (byte) 10), null};
        nullArg("aliases", () -> base.assignInternal("a", TYPE, holey, null, null));
        assertNull(BaseProbe.aliasPairs(base, 0));
        // Nothing was assigned: the field still takes its type.
        assertEquals(0, base.assignInternal("a", TYPE, null, null, null));
        base.destroy(true);
        BASE.fails("assignInternal", "Object already destroyed",
            () -> base.assignInternal("a", TYPE, null, null, null));
    }

    @Test
    public void assignBadTypeOrFieldIsNegative() {
        DastBase base = declared("a");
        JieAsserts.Sink sink = new JieAsserts.Sink();
        ZodReporter rep = ZodReporter.factory(sink, false);
        String[] badTypes = {"ADVANCED|CHANGING|FULL", "ADVANCED", "", "a|b|c|d", "ADVANCED|CHANGING|FULL|"};
        for (String type : badTypes) {
            sink.lines.clear();
            RuntimeException e = raises(RuntimeException.class,
                "DastBase.assignInternal: Negative value returned",
                () -> base.assignInternal("a", type, null, null, rep));
            String all = String.join("", sink.lines);
            assertTrue(type + ": " + all, all.contains("Field 0, a with " + type + " cannot be assigned!"));
            assertNotNull(e);
        }
        BASE.fails("assignInternal", "Negative value returned",
            () -> base.assignInternal("nosuch", TYPE, new JieAlias[0], null, null));
        rep.destroy(true);
        base.destroy(true);
        ZodReporter.cleanGlobalRef();
    }

    // ---- make ----

    @Test
    public void makeSortTypesIgnoreCase() {
        // Each row: sort types that must give the same base; rows differ.
        String[][] groups = {{"FULL", "full", "Full"}, {"PARTIAL", "partial"}, {"none", "", "NONE"}};
        List<byte[]> images = new ArrayList<>();
        for (String[] group : groups) {
            byte[] first = null;
            for (String sort : group) {
                DastBase base = built(sort, SORTED_TYPE);
                assertEquals(sort, RECORDS + 1, base.numRecords());
                byte[] image = base.toBuffer();
                base.destroy(true);
                if (first == null) {
                    first = image;
                } else {
                    assertArrayEquals(sort, first, image);
                }
            }
            for (byte[] other : images) {
                assertTrue(group[0], !java.util.Arrays.equals(other, first));
            }
            images.add(first);
        }
    }

    @Test
    public void makeRefusesNullsAndMissingFiles() {
        DastBase base = declared(NAMES);
        for (String name : NAMES) {
            assertEquals(0, base.assignInternal(name, TYPE, null, null, null));
            BaseProbe.configureEdit(base, name);
        }
        nullArg("filename", () -> base.make(null, "FULL", null));
        nullArg("sort_type", () -> base.make(records.getPath(), null, null));
        BASE.fails("make", "Negative value returned",
            () -> base.make(new File(dir, "missing.zd").getPath(), "FULL", null));
        base.destroy(true);
        BASE.fails("make", "Object already destroyed",
            () -> base.make(records.getPath(), "FULL", null));
        BASE.fails("numRecords", "Object already destroyed", () -> base.numRecords());
    }

    // ---- getMemMode ----

    @Test
    public void memModeTable() {
        Object[][] table = {{"LOADED", 0}, {"MAPPED", 1}, {"LOCKED", 2}, {"mapped", 2},
            {"loaded", 2}, {"", 2}, {"LOADED ", 2}};
        for (Object[] row : table) {
            assertEquals((String) row[0], row[1], DastBase.getMemMode((String) row[0]));
        }
        for (DastBase.Memory m : DastBase.Memory.values()) {
            assertEquals(m.name(), m.code(), DastBase.getMemMode(m.name()));
        }
        nullArg("mode", () -> DastBase.getMemMode(null));
    }

    // ---- toBuffer / fromBuffer ----

    @Test
    public void bufferRoundTrip() {
        DastBase base = built("FULL");
        byte[] image = base.toBuffer();
        assertNotNull(image);
        DastBase copy = DastBase.fromBuffer(image);
        assertNotNull(copy);
        assertNotEquals(0, copy.ref);
        assertEquals(base.numRecords(), copy.numRecords());
        assertArrayEquals(BaseProbe.fieldNames(base), BaseProbe.fieldNames(copy));
        // The copy owns its image: the array may change afterwards.
        byte[] kept = image.clone();
        java.util.Arrays.fill(image, (byte) 0);
        assertArrayEquals(kept, copy.toBuffer());
        base.destroy(true);
        assertEquals(RECORDS + 1, copy.numRecords());
        copy.destroy(false);
    }

    @Test
    public void foreignImagesAreRefused() {
        DastBase base = built("FULL");
        byte[] image = base.toBuffer();
        base.destroy(true);
        byte[] wrongMagic = image.clone();
        wrongMagic[0] ^= 0x55;
        byte[] cut = java.util.Arrays.copyOf(image, image.length / 2);
        byte[][] bad = {wrongMagic, cut, new byte[0], new byte[] {1, 2, 3, 4, 5, 6, 7, 8}};
        for (byte[] b : bad) {
            BASE.fails("fromBuffer", "No object returned", () -> DastBase.fromBuffer(b));
        }
        nullArg("buffer", () -> DastBase.fromBuffer(null));
    }

    // ---- dump / load ----

    @Test
    public void dumpAndLoadEveryMode() {
        DastBase base = built("FULL");
        File saved = new File(dir, "saved.zdb");
        assertTrue(base.dump(saved.getPath(), null) >= 0);
        byte[] image = base.toBuffer();
        assertEquals(image.length, saved.length());
        for (DastBase.Memory mode : new DastBase.Memory[] {DastBase.Memory.LOADED, DastBase.Memory.MAPPED}) {
            DastBase loaded = declared();
            assertTrue(mode.name(), loaded.load(saved.getPath(), mode) >= 0);
            assertEquals(RECORDS + 1, loaded.numRecords());
            assertArrayEquals(NAMES, BaseProbe.fieldNames(loaded));
            assertArrayEquals(mode.name(), image, loaded.toBuffer());
            if (mode == DastBase.Memory.MAPPED) {
                // A mapped base keeps its mapping: a second load is refused.
                BASE.fails("load", "Negative value returned",
                    () -> loaded.load(saved.getPath(), mode));
            }
            loaded.destroy(true);
        }
        base.destroy(true);
    }

    @Test
    public void dumpWithReporterAndLoadFailures() {
        DastBase base = built("FULL");
        JieAsserts.Sink sink = new JieAsserts.Sink();
        ZodReporter rep = ZodReporter.factory(sink, false);
        File saved = new File(dir, "reported.zdb");
        int before = sink.lines.size();
        assertTrue(base.dump(saved.getPath(), rep) >= 0);
        assertTrue(sink.lines.size() > before);
        nullArg("filename", () -> base.dump(null, null));
        BASE.fails("dump", "Negative value returned",
            () -> base.dump(new File(dir, "no/such/dir/x.zdb").getPath(), null));
        DastBase empty = declared();
        nullArg("filename", () -> empty.load(null, DastBase.Memory.LOADED));
        nullArg("mode", () -> empty.load(saved.getPath(), null));
        BASE.fails("load", "Negative value returned",
            () -> empty.load(new File(dir, "missing.zdb").getPath(), DastBase.Memory.LOADED));
        empty.destroy(true);
        rep.destroy(true);
        base.destroy(true);
        ZodReporter.cleanGlobalRef();
    }

    @Test
    public void sharedPersonsBaseLoadsEveryWay() throws IOException {
        String persons = System.getenv("JIE_PERSONS_DIR");
        org.junit.Assume.assumeTrue("JIE_PERSONS_DIR not set", persons != null);
        File saved = new File(persons, "persons.zdd");
        String[] fields = {"FIRST", "LAST", "STREET", "HOUSE", "POSTCODE", "CITY", "BIRTH"};
        DastBase loaded = declared();
        assertTrue(loaded.load(saved.getPath(), DastBase.Memory.LOADED) >= 0);
        DastBase mapped = declared();
        assertTrue(mapped.load(saved.getPath(), DastBase.Memory.MAPPED) >= 0);
        DastBase copied = DastBase.fromBuffer(Files.readAllBytes(saved.toPath()));
        byte[] image = loaded.toBuffer();
        for (DastBase b : new DastBase[] {loaded, mapped, copied}) {
            assertEquals(2001, b.numRecords());
            assertArrayEquals(fields, BaseProbe.fieldNames(b));
            assertArrayEquals(image, b.toBuffer());
            b.destroy(true);
        }
    }

    // ---- lifetime ----

    @Test
    public void baseOutlivesItsJavaObjectWhileASessionLives() {
        DastBase base = built("FULL");
        DastSession session = new DastSession(base);
        base.destroy(true);
        assertEquals(0, base.ref);
        // The kernel base is still there for the session.
        assertEquals(RECORDS + 1, BaseProbe.sessionRecords(session));
        assertEquals(2, leaks.delta()[1]);
        session.destroy(true);
    }

    @Test
    public void baseHeldBySessionIsNeitherRebuiltNorReloaded() throws Exception {
        DastBase base = built("FULL");
        File saved = new File(dir, "held.zdd");
        assertEquals(0, base.dump(saved.getPath(), null));
        DastSession session = new DastSession(base);
        String held = ": The base is held by 1 other users (sessions); it cannot be rebuilt, "
            + "reloaded or reconfigured while they hold it";
        JieAsserts.refused("DastBase.make" + held, () -> base.make(records.getPath(), "FULL", null));
        JieAsserts.refused("DastBase.load" + held,
            () -> base.load(saved.getPath(), DastBase.Memory.LOADED));
        JieAsserts.refused("DastBase.assignInternal" + held,
            () -> base.assignInternal(NAMES[0], TYPE, null, null, null));
        // The session still reads the base it was made on.
        assertEquals(RECORDS + 1, BaseProbe.sessionRecords(session));
        session.destroy(true);
        assertTrue(base.load(saved.getPath(), DastBase.Memory.LOADED) >= 0);
        assertEquals(RECORDS + 1, base.numRecords());
        base.destroy(true);
    }

    @Test
    public void copyTakesOverTheBase() {
        DastBase base = built("FULL");
        DastBase other = declared();
        other.copyInstance(base);
        assertEquals(RECORDS + 1, other.numRecords());
        base.destroy(true);
        assertEquals(RECORDS + 1, other.numRecords());
        other.destroy(true);
    }
}
