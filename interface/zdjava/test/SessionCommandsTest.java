package com.velmora.jie;

import static com.velmora.jie.JieAsserts.delta;
import static com.velmora.jie.JieAsserts.nullArg;
import static com.velmora.jie.JieAsserts.refused;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;
import static org.junit.Assume.assumeNotNull;

import com.velmora.jie.DastSession.Mode;
import java.util.Arrays;
import org.junit.Test;

/** The natives that run session commands. */
public class SessionCommandsTest extends PersonSessionCase {
    private static final int FIELDS = 7;
    private static final String API_ERROR = "Error in ZD Java API for  variable !";

    private static Mode[] modes(Mode m) {
        return SessionProbe.modes(FIELDS, m);
    }

    private void assertNoQuery(String field) {
        String q = SessionProbe.query(session, field);
        assertTrue(q, q == null || q.isEmpty());
    }

    private String[] query(int i) throws Exception {
        return persons.data.queries.get(i);
    }

    /** The values of record `id` (every field), as exact queries. */
    private String[] record(int id) {
        DastResult r = session.getRow(Integer.toString(id), false, null, 0, -1, null);
        String[] v = new String[FIELDS];
        for (int f = 0; f < FIELDS; f++) {
            v[f] = SessionProbe.values(r, f)[0];
        }
        r.destroy(true);
        return v;
    }

    @Test
    public void unreadableArrays() throws Exception {
        String[] q = query(0);
        Mode[] nullMode = modes(Mode.APPROX);
        nullMode[1] = null;
        String[] nullString = q.clone();
        nullString[0] = null;
        Object[][] cases = {
            {q, Arrays.copyOf(modes(Mode.APPROX), FIELDS - 1)},
            {Arrays.copyOf(q, FIELDS - 1), modes(Mode.APPROX)},
            {Arrays.copyOf(q, FIELDS + 1), Arrays.copyOf(modes(Mode.APPROX), FIELDS + 1)},
            {q, nullMode},
            {nullString, modes(Mode.APPROX)},
            {nullString, modes(Mode.NOOP)},
        };
        for (Object[] c : cases) {
            com.velmora.jie.RuntimeException e = null;
            try {
                session.multiSelect((String[]) c[0], (Mode[]) c[1]);
                fail("multiSelect took unreadable arrays");
            } catch (com.velmora.jie.RuntimeException x) {
                e = x;
            }
            assertTrue(e.getMessage(), e.getMessage().startsWith(API_ERROR + ": "));
            assertTrue(e.getMessage(), e.getMessage().matches(".*\\.cpp:[0-9]+$"));
            // The same arrays: null, nothing pending.
            assertNull(session.crossCount((String[]) c[0], (Mode[]) c[1], null, null, 5, false));
        }
        assertEquals(2000, SessionProbe.contextSize(session));
    }

    @Test
    public void nullArraysAreRefused() {
        String[] q = new String[FIELDS];
        boolean[] flags = new boolean[FIELDS];
        nullArg("strings", () -> session.multiSelect(null, modes(Mode.EMPTY)));
        nullArg("modes", () -> session.multiSelect(q, null));
        nullArg("queries",
            () -> session.crossCount(null, modes(Mode.EMPTY), flags, flags, 5, false));
        nullArg("modes", () -> session.crossCount(q, null, flags, flags, 5, false));
        nullArg("fields", () -> session.deselect(null));
    }

    @Test
    public void multiSelectAndClearContext() throws Exception {
        assertEquals(0, session.clearContext());
        String[] v = record(5);
        Mode[] m = modes(Mode.EMPTY);
        String[] q = new String[FIELDS];
        q[1] = v[1];
        m[1] = Mode.EXACT;
        q[5] = v[5];
        m[5] = Mode.EXACT;
        assertEquals(0, session.multiSelect(q, m));
        int narrowed = SessionProbe.contextSize(session);
        assertTrue(narrowed >= 1 && narrowed < 2000);
        assertEquals(2, session.clearContext());
        assertEquals(2000, SessionProbe.contextSize(session));
        assertEquals(0, session.clearContext());
    }

    @Test
    public void crossCountFlags() throws Exception {
        String[] q = new String[FIELDS];
        Mode[] m = modes(Mode.EMPTY);
        m[5] = Mode.APPROX;
        q[5] = query(1)[5];
        m[0] = Mode.APPROX;
        q[0] = query(1)[0];
        DastResult plain = session.crossCount(q, m, null, null, 5, false);
        assertNotNull(plain);
        assertEquals(FIELDS, plain.getNumFields());
        DastResult flagged = session.crossCount(q, m, new boolean[FIELDS], new boolean[FIELDS], 5,
                false);
        assertNotNull(flagged);
        assertEquals(plain.getNumAltsField(5), flagged.getNumAltsField(5));
        boolean[] longer = new boolean[FIELDS + 2];
        Arrays.fill(longer, true);
        DastResult all = session.crossCount(q, m, longer, longer, 5, true);
        assertNotNull(all);
        plain.destroy(true);
        flagged.destroy(true);
        all.destroy(true);
        // A flag array shorter than the session fields would be read past its end.
        refused("DastSession.crossCount: freqSort has 3 flags for 7 session fields",
            () -> session.crossCount(q, m, new boolean[3], null, 5, false));
        refused("DastSession.crossCount: reverse has 6 flags for 7 session fields",
            () -> session.crossCount(q, m, null, new boolean[FIELDS - 1], 5, false));
    }

    @Test
    public void resultsOfCommands() throws Exception {
        DastResult r = session.result();
        assertNotNull(r);
        assertEquals(FIELDS, r.getNumFields());
        assertEquals(0, r.getNumSuggs());
        DastResult sample = session.generateSample("city");
        assertNotNull(sample);
        refused("DastSession.generateSample: No object returned",
            () -> session.generateSample("nope"));
        nullArg("field", () -> session.generateSample(null));
        DastResult sugg = session.suggest(false, null, 0, -1);
        assertNotNull(sugg);
        DastResult up = session.updateResult("city", query(1)[5], Mode.APPROX);
        assertNotNull(up);
        assertTrue(up.getNumAltsField(5) > 0);
        nullArg("field", () -> session.updateResult(null, null, null));
        nullArg("query", () -> session.updateResult("city", null, null));
        nullArg("mode", () -> session.updateResult("city", "x", null));
        for (DastResult x : new DastResult[] {r, sample, sugg, up}) {
            x.destroy(true);
        }
    }

    @Test
    public void updateUndoRedo() throws Exception {
        String city = query(1)[5];
        assertEquals(0, session.update("city", city, Mode.APPROX, false));
        assertEquals(city, SessionProbe.query(session, "city"));
        assertEquals(0, session.update("last", query(1)[1], Mode.APPROX, true));
        DastResult back = session.undo(true);
        assertNotNull(back);
        assertNoQuery("last");
        DastResult forth = session.redo(false);
        assertNotNull(forth);
        assertEquals(query(1)[1], SessionProbe.query(session, "last"));
        back.destroy(true);
        forth.destroy(true);
        com.velmora.jie.RuntimeException e = refused("DastSession.update: Negative value returned",
            () -> session.update("nope", "x", Mode.APPROX, false));
        assertNotNull(e.getCause());
        assertTrue(e.getCause().getMessage(),
                e.getCause().getMessage().contains("Unrecognized session field: nope"));
        nullArg("field", () -> session.update(null, "x", Mode.APPROX, false));
        nullArg("query", () -> session.update("city", null, Mode.APPROX, false));
        nullArg("mode", () -> session.update("city", "x", null, false));
    }

    @Test
    public void selectDeselectClear() throws Exception {
        String[] v = record(9);
        assertEquals(0, session.update("city", v[5], Mode.EXACT, false));
        assertEquals(0, session.select("city"));
        int narrowed = SessionProbe.contextSize(session);
        assertTrue(narrowed < 2000);
        assertEquals(0, session.deselect(new String[] {"city"}));
        assertEquals(2000, SessionProbe.contextSize(session));
        assertEquals(0, session.select("city"));
        // A null name is refused before any field is released.
        refused("DastSession.deselect: Field name 1 is null",
            () -> session.deselect(new String[] {"city", null}));
        assertEquals(narrowed, SessionProbe.contextSize(session));
        refused("DastSession.deselect: Negative value returned",
            () -> session.deselect(new String[] {"nope"}));
        refused("DastSession.select: Negative value returned", () -> session.select("nope"));
        assertEquals(0, session.deselect(new String[0]));
        assertEquals(0, session.clear("city", false));
        assertNoQuery("city");
        refused("DastSession.clear: Negative value returned", () -> session.clear("nope", true));
        nullArg("field", () -> session.clear(null, true));
        assertEquals(0, session.update("last", v[1], Mode.EXACT, false));
        assertEquals(0, session.clearAll());
        assertNoQuery("last");
    }

    @Test
    public void inhibitSelect() {
        assertEquals(0, SessionProbe.inhibited(session, "city"));
        assertEquals(1, session.inhibitSelect("city", true));
        assertEquals(1, SessionProbe.inhibited(session, "city"));
        assertEquals(1, session.inhibitSelect("city", true));
        assertEquals(1, session.inhibitSelect("city", false));
        assertEquals(0, SessionProbe.inhibited(session, "city"));
        refused("DastSession.inhibitSelect: Negative value returned",
            () -> session.inhibitSelect("nope", true));
        nullArg("fieldName", () -> session.inhibitSelect(null, true));
    }

    @Test
    public void contextCommands() throws Exception {
        String[] v = record(11);
        assertEquals(0, session.update("last", v[1], Mode.EXACT, false));
        assertEquals(0, session.select("last"));
        int narrowed = SessionProbe.contextSize(session);
        assertTrue(narrowed < 2000);
        assertTrue(session.dedup("last", false) >= 0);
        assertTrue(SessionProbe.contextSize(session) <= narrowed);
        assertTrue(session.widen("last") >= 0);
        assertTrue(SessionProbe.contextSize(session) >= narrowed);
        assertEquals(0, session.update("city", v[5], Mode.EXACT, false));
        assertEquals(0, session.persistResult("city"));
        refused("DastSession.persistResult: Negative value returned",
            () -> session.persistResult("nope"));
        refused("DastSession.copyResult: Negative value returned",
            () -> session.copyResult("city", "city"));
        refused("DastSession.copyResult: Negative value returned",
            () -> session.copyResult("nope", "city"));
        nullArg("field", () -> session.dedup(null, true));
        nullArg("field", () -> session.widen(null));
        nullArg("fieldFrom", () -> session.copyResult(null, "city"));
        nullArg("fieldTo", () -> session.copyResult("city", null));
        nullArg("field", () -> session.persistResult(null));
    }

    @Test
    public void answersOfZero() {
        assertEquals(0, session.clearAll());
        assertEquals(0, session.clearCachedResult());
        assertEquals(0, session.limitTime(50.0));
        assertEquals(0, session.resetTimer(5));
    }

    @Test
    public void evaluateFlexformAlternatives() {
        // The person session has no flexform field.
        refused("DastSession.evaluateFlexformAlternatives: Negative value returned",
            () -> session.evaluateFlexformAlternatives("city", "last", "detect"));
        nullArg("cfield", () -> session.evaluateFlexformAlternatives(null, "a", "b"));
        nullArg("ifield", () -> session.evaluateFlexformAlternatives("a", null, "b"));
        nullArg("mode", () -> session.evaluateFlexformAlternatives("a", "b", null));
    }

    @Test
    public void cacheThenGetCachedResult() throws Exception {
        DastResult r = session.search(query(4), modes(Mode.APPROX), false);
        String expected = SessionProbe.suggestions(r);
        int[] mid = JieTestProbe.statistics();
        assertEquals(0, session.cache(r));
        // The Java object keeps its handle, but no result is behind it.
        assertNotEquals(0, r.ref);
        refused("DastResult.getNumSuggs: Object already destroyed", () -> r.getNumSuggs());
        assertArrayEquals(new int[] {0, -1, 0}, delta(mid));
        assertEquals(1, SessionProbe.hasCached(session));
        DastResult got = session.getCachedResult();
        assertNotNull(got);
        assertEquals(expected, SessionProbe.suggestions(got));
        assertEquals(0, SessionProbe.hasCached(session));
        // The session forgot it: the new Java object owns it.
        assertArrayEquals(new int[] {1, 0, 0}, delta(mid));
        refused("DastSession.getCachedResult: No object returned", () -> session.getCachedResult());
        session.destroy(true);
        assertEquals(expected, SessionProbe.suggestions(got));
        got.destroy(true);
        r.destroy(true);
    }

    @Test
    public void cacheRefusals() throws Exception {
        nullArg("result", () -> session.cache(null));
        DastResult gone = session.result();
        gone.destroy(true);
        refused("DastSession.cache: Object already destroyed", () -> session.cache(gone));
        // After copyInstance the source is a view of the copy's result.
        DastResult source = session.result();
        DastResult owner = new DastResult(0);
        owner.copyInstance(source);
        refused("DastSession.cache: Result is not owned by its object",
            () -> session.cache(source));
        assertEquals(FIELDS, owner.getNumFields());
        assertEquals(0, session.cache(owner));
        assertEquals(1, SessionProbe.hasCached(session));
        refused("DastResult.getNumFields: Object already destroyed", () -> source.getNumFields());
        assertEquals(0, session.clearCachedResult());
        assertEquals(0, SessionProbe.hasCached(session));
        source.destroy(true);
        owner.destroy(true);
    }

    @Test
    public void cacheDropsViews() throws Exception {
        DastResult r = session.search(query(0), modes(Mode.APPROX), false);
        assumeNotNull(r);
        DastSuggestion s = r.getSugg(0);
        assertNotNull(s);
        assertEquals(0, session.cache(r));
        new JieAsserts.Natives("DastSuggestion").stale("getQuality", () -> s.getQuality());
        s.destroy(true);
        r.destroy(true);
    }

    @Test
    public void enumerationMappers() {
        assertEquals("com/velmora/jie/DastSession$Mode", SessionProbe.mapperClass(0));
        assertEquals("com/velmora/jie/DastSession$AliasDisplay", SessionProbe.mapperClass(1));
        for (Mode m : Mode.values()) {
            assertEquals(m.name(), m.code(), SessionProbe.modeCode(m));
            // Names and numbers agree with the kernel's call-mode names.
            assertEquals(m.name(), m.code(), DastSession.getCallMode(m.name()));
        }
        for (DastSession.AliasDisplay d : DastSession.AliasDisplay.values()) {
            assertEquals(d.name(), d.code(), SessionProbe.aliasDisplayCode(d));
        }
    }

    @Test
    public void destroyedSession() {
        session.destroy(true);
        refused("DastSession.select: Object already destroyed", () -> session.select("city"));
        refused("DastSession.result: Object already destroyed", () -> session.result());
        refused("DastSession.clearAll: Object already destroyed", () -> session.clearAll());
    }
}
