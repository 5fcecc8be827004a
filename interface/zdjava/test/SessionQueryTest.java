package com.velmora.jie;

import static com.velmora.jie.JieAsserts.nullArg;
import static com.velmora.jie.JieAsserts.refused;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assume.assumeNotNull;

import com.velmora.jie.DastSession.Mode;
import java.util.Arrays;
import java.util.List;
import org.junit.Test;

/** The natives that search, assess, count, view, fetch rows, transform and total. */
public class SessionQueryTest extends PersonSessionCase {
    private static final int FIELDS = 7;

    private static Mode[] approx(int n) {
        return SessionProbe.modes(n, Mode.APPROX);
    }

    private DastResult search(int query) throws Exception {
        String[] q = persons.data.queries.get(query);
        return session.search(q, approx(FIELDS), false);
    }

    @Test
    public void searchAnswersAsTheKernel() throws Exception {
        List<String[]> queries = persons.data.queries;
        List<String[]> answers = persons.data.answers;
        assertEquals(queries.size(), answers.size());
        for (int i = 0; i < queries.size(); i++) {
            DastResult r = session.search(queries.get(i), approx(FIELDS), false);
            assertNotNull("query " + i, r);
            String[] a = answers.get(i);
            assertEquals("query " + i, Integer.parseInt(a[1]), r.getCategory());
            assertEquals("query " + i, Integer.parseInt(a[2]), r.getNumSuggs());
            assertEquals("query " + i, a[3], SessionProbe.suggestions(r));
            assertEquals(FIELDS, r.getNumFields());
            r.destroy(true);
        }
    }

    @Test
    public void wrongArraysGiveNullWithoutException() throws Exception {
        String[] q = persons.data.queries.get(0);
        String[] shortQ = Arrays.copyOf(q, FIELDS - 1);
        String[] longQ = Arrays.copyOf(q, FIELDS + 1);
        longQ[FIELDS] = "x";
        Mode[] nullMode = approx(FIELDS);
        nullMode[3] = null;
        String[] nullString = q.clone();
        nullString[2] = null;
        Object[][] cases = {
            {shortQ, approx(FIELDS)},
            {q, approx(FIELDS - 1)},
            {shortQ, approx(FIELDS - 1)},
            {longQ, approx(FIELDS + 1)},
            {new String[0], new Mode[0]},
            {q, nullMode},
            {nullString, approx(FIELDS)},
        };
        for (Object[] c : cases) {
            assertNull(session.search((String[]) c[0], (Mode[]) c[1], false));
            assertNull(session.assess((String[]) c[0], (Mode[]) c[1]));
        }
        assertEquals(0, SessionProbe.hasCached(session));
    }

    @Test
    public void nullArraysAreRefused() {
        String[] q = new String[FIELDS];
        nullArg("strings", () -> session.search(null, approx(FIELDS), false));
        nullArg("modes", () -> session.search(q, null, false));
        nullArg("strings", () -> session.search(null, null, true));
        nullArg("strings", () -> session.assess(null, approx(FIELDS)));
        nullArg("modes", () -> session.assess(q, null));
    }

    @Test
    public void emptyModeNeedsNoString() throws Exception {
        String[] q = new String[FIELDS];
        q[5] = persons.data.queries.get(1)[5];
        Mode[] modes = SessionProbe.modes(FIELDS, Mode.EMPTY);
        modes[5] = Mode.APPROX;
        DastResult r = session.search(q, modes, false);
        assertNotNull(r);
        r.destroy(true);
        // The same null string with a mode that reads it fails the call.
        modes[2] = Mode.EXACT;
        assertNull(session.search(q, modes, false));
        // A constant whose name is no call mode stands for NOOP and reads its string.
        modes[2] = Mode.NOOP;
        assertNull(session.search(q, modes, false));
    }

    @Test
    public void assessWithoutRulesAnswersTheStatuses() throws Exception {
        DastResult r = session.assess(persons.data.queries.get(0), approx(FIELDS));
        assertNotNull(r);
        assertEquals(FIELDS, r.getNumFields());
        r.destroy(true);
    }

    @Test
    public void countWithoutRelation() {
        DastResult r = session.count("city", "", Mode.EMPTY, true, false, false, null, null,
                false, false, false, false, 0, false, -1, -1, -1);
        assertNotNull(r);
        assertEquals(FIELDS, r.getNumFields());
        assertTrue(r.getNumAltsField(5) > 0);
        r.destroy(true);
        nullArg("query", () -> session.count("city", null, Mode.APPROX, true, false, false, null,
                null, false, false, false, false, 0, false, -1, -1, -1));
        nullArg("field",
            () -> session.count(null, null, null, true, false, false, null, null, false,
                false, false, false, 0, false, -1, -1, -1));
        nullArg("mode",
            () -> session.count("city", "x", null, true, false, false, null, null, false,
                false, false, false, 0, false, -1, -1, -1));
        refused("DastSession.count: No object returned",
            () -> session.count("nope", "", Mode.EMPTY, true, false, false, null, null,
                false, false, false, false, 0, false, -1, -1, -1));
    }

    @Test
    public void viewHandsOverTheCachedResult() throws Exception {
        DastResult r = search(0);
        String expected = SessionProbe.suggestions(r);
        assertEquals(1, SessionProbe.hasCached(session));
        DastResult part = session.view(1, 3);
        assertNotNull(part);
        int n = r.getNumSuggs();
        assertEquals(Math.max(0, Math.min(n, 3) - 1), part.getNumSuggs());
        DastResult cached = session.view(0, -1);
        assertNotNull(cached);
        assertEquals(expected, SessionProbe.suggestions(cached));
        assertEquals(0, SessionProbe.hasCached(session));
        refused("DastSession.view: No object returned", () -> session.view(0, -1));
        // The handed-over result is its Java object's: it outlives the session.
        session.destroy(true);
        assertEquals(expected, SessionProbe.suggestions(cached));
        cached.destroy(true);
        part.destroy(true);
        r.destroy(false);
        JieTestProbe.flush();
    }

    @Test
    public void resultOutlivesItsSession() throws Exception {
        DastResult r = search(2);
        String expected = SessionProbe.suggestions(r);
        int suggs = r.getNumSuggs();
        session.destroy(false);
        JieTestProbe.flush();
        assertEquals(suggs, r.getNumSuggs());
        assertEquals(expected, SessionProbe.suggestions(r));
        refused("DastSession.search: Object already destroyed",
            () -> session.search(new String[FIELDS], approx(FIELDS), false));
        r.destroy(true);
    }

    @Test
    public void rowsBySortMode() {
        Object[] sortModes = {null, SortBy.MAX, SortBy.MIN, Thread.State.NEW};
        String[] first = null;
        for (Object m : sortModes) {
            DastResult r = session.getRow("3|1|2", false, "last", 0, -1, (Enum<?>) m);
            assertNotNull(r);
            assertEquals(3, r.getNumSuggs());
            String[] last = SessionProbe.values(r, 1);
            String[] sorted = last.clone();
            Arrays.sort(sorted);
            assertArrayEquals(sorted, last);
            if (first == null) {
                first = last;
            }
            assertArrayEquals(first, last);
            r.destroy(true);
        }
        DastResult rev = session.getRow("1|2|3", true, "last", 0, -1, null);
        String[] down = SessionProbe.values(rev, 1);
        for (int i = 1; i < down.length; i++) {
            assertTrue(down[i - 1].compareTo(down[i]) >= 0);
        }
        rev.destroy(true);
        // No list: the rows of the context, in the window.
        DastResult window = session.getRow(null, false, null, 0, 10, null);
        assertEquals(10, window.getNumSuggs());
        window.destroy(true);
        assertEquals(0, SessionProbe.hasCached(session));
    }

    @Test
    public void transformRes() throws Exception {
        DastResult plain = search(3);
        String expected = SessionProbe.suggestions(plain);
        assertEquals(0, session.transformRes(plain));
        assertEquals(expected, SessionProbe.suggestions(plain));
        DastResult delayed = session.search(persons.data.queries.get(3), approx(FIELDS), true);
        assertEquals(0, session.transformRes(delayed));
        assertEquals(expected, SessionProbe.suggestions(delayed));
        nullArg("res", () -> session.transformRes(null));
        delayed.destroy(true);
        refused("DastSession.transformRes: Object already destroyed",
            () -> session.transformRes(delayed));
        plain.destroy(true);
    }

    @Test
    public void transformResDropsViews() throws Exception {
        DastResult r = search(0);
        assumeNotNull(r);
        DastSuggestion s = r.getSugg(0);
        assertNotNull(s);
        assertEquals(0, session.transformRes(r));
        new JieAsserts.Natives("DastSuggestion").stale("getQuality", () -> s.getQuality());
        s.destroy(true);
        r.destroy(true);
    }

    @Test
    public void totals() throws Exception {
        DastResult r = search(1);
        String city = SessionProbe.values(r, 5)[0];
        r.destroy(true);
        int n = session.getTotalCount("city", city);
        assertTrue(n >= 1);
        assertEquals(n, session.getTotalCountByIdx(5, city));
        assertEquals(0, session.getTotalCount("city", "no such city at all"));
        refused("DastSession.getTotalCount: Negative value returned",
            () -> session.getTotalCount("nope", city));
        refused("DastSession.getTotalCountByIdx: Negative value returned",
            () -> session.getTotalCountByIdx(99, city));
        nullArg("sessionFieldName", () -> session.getTotalCount(null, city));
        nullArg("entryString", () -> session.getTotalCount("city", null));
        nullArg("entryString", () -> session.getTotalCountByIdx(0, null));
    }

    /** Any enumeration serves as sort mode; only the names MIN and MAX count. */
    enum SortBy {
        MIN, MAX
    }
}
