package com.velmora.jie;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNull;

import java.util.List;
import org.junit.Rule;
import org.junit.Test;

public class StatusNativesTest {
    @Rule
    public final JieAsserts.NoLeaks leaks = new JieAsserts.NoLeaks();

    private static final JieAsserts.Natives STATUS = new JieAsserts.Natives("DastStatus");

    @Test
    public void emptyStatus() {
        DastStatus s = new DastStatus();
        assertEquals(0, s.getStatus());
        assertEquals(0, s.numRecords());
        assertEquals(0, s.bestCandidate());
        STATUS.fails("getString", "No string returned", () -> s.getString());
        assertEquals(DastSession.Mode.EMPTY, s.getMode());
        s.destroy(true);
    }

    @Test
    public void modesByName() {
        DastStatus s = new DastStatus();
        Object[][] cases = {
            {-1, DastSession.Mode.NOOP}, {0, DastSession.Mode.EMPTY},
            {1, DastSession.Mode.ARRAYOP}, {2, DastSession.Mode.EXACT},
            {3, DastSession.Mode.COMPLETE}, {4, DastSession.Mode.APPROX},
            {5, DastSession.Mode.DETECT}, {6, DastSession.Mode.DETECT0},
            {10, DastSession.Mode.DETECT4}, {15, DastSession.Mode.DETECT9},
            {16, DastSession.Mode.FS_DETECT}, {17, DastSession.Mode.FS_COMPLETE},
        };
        for (Object[] c : cases) {
            ViewProbe.setStatus(s, 0, 0, (Integer) c[0], 0, false);
            assertEquals(c[1], s.getMode());
            // The constant carries the kernel's number.
            assertEquals(((Integer) c[0]).intValue(), s.getMode().code());
        }
        // Modes without a name: null, no exception.
        for (int mode : new int[] {18, 127, -2, -128, 200}) {
            ViewProbe.setStatus(s, 0, 0, mode, 0, false);
            assertNull(s.getMode());
        }
        s.destroy(true);
    }

    @Test
    public void valuesAndTheirChecks() {
        DastStatus s = new DastStatus();
        ViewProbe.setStatus(s, 4, 1234, 2, 255, true);
        assertEquals(4, s.getStatus());
        assertEquals(1234, s.numRecords());
        assertEquals(255, s.bestCandidate());
        assertEquals("Mayer", s.getString());
        ViewProbe.setStatus(s, -1, -5, 2, 128, false);
        STATUS.fails("getStatus", "Negative value returned", () -> s.getStatus());
        STATUS.fails("numRecords", "Negative value returned", () -> s.numRecords());
        assertEquals(128, s.bestCandidate());
        STATUS.fails("getString", "No string returned", () -> s.getString());
        s.destroy(true);
    }

    @Test
    public void fieldStatusOfAResult() {
        DastResult r = new DastResult(3);
        DastStatus s = r.getFieldStatus(2);
        assertEquals(0, s.getStatus());
        assertEquals(0, s.numRecords());
        ViewProbe.setStatus(s, 3, 10, 17, 200, true);
        DastStatus same = r.getFieldStatus(2);
        assertEquals(3, same.getStatus());
        assertEquals(10, same.numRecords());
        assertEquals(200, same.bestCandidate());
        assertEquals("Mayer", same.getString());
        assertEquals(DastSession.Mode.FS_COMPLETE, same.getMode());
        int alive = JieTestProbe.alive();
        r.destroy(true);
        assertEquals(alive, JieTestProbe.alive());
        assertEquals(3, s.getStatus());
        s.destroy(true);
        same.destroy(false);
        assertEquals(alive - 1, JieTestProbe.alive());
    }

    private static void allStale(DastStatus s) {
        String text = "View not valid after an edit of its result";
        STATUS.fails("getStatus", text, () -> s.getStatus());
        STATUS.fails("numRecords", text, () -> s.numRecords());
        STATUS.fails("bestCandidate", text, () -> s.bestCandidate());
        STATUS.fails("getString", text, () -> s.getString());
        STATUS.fails("getMode", text, () -> s.getMode());
    }

    @Test
    public void viewsNotValidAfterEdits() {
        DastResult r = new DastResult(2);
        DastStatus s = r.getFieldStatus(0);
        r.addCands(0, 1);
        allStale(s);
        s.destroy(true);
        DastResult other = new DastResult(2);
        DastStatus ofOther = other.getFieldStatus(1);
        assertEquals(0, r.concat(other));
        allStale(ofOther);
        ofOther.destroy(true);
        other.destroy(true);
        DastStatus fresh = r.getFieldStatus(0);
        assertEquals(0, fresh.getStatus());
        fresh.destroy(true);
        r.destroy(true);
    }

    @Test
    public void destroyedAndCopied() {
        int alive = JieTestProbe.alive();
        DastStatus s = new DastStatus();
        ViewProbe.setStatus(s, 2, 0, 3, 0, false);
        DastStatus t = new DastStatus();
        t.copyInstance(s);
        assertEquals(alive + 1, JieTestProbe.alive());
        assertEquals(DastSession.Mode.COMPLETE, t.getMode());
        t.destroy(true);
        STATUS.fails("getStatus", "Object already destroyed", () -> s.getStatus());
        STATUS.fails("getMode", "Object already destroyed", () -> s.getMode());
        s.destroy(false);
        STATUS.fails("numRecords", "Object already destroyed", () -> s.numRecords());
        assertEquals(alive, JieTestProbe.alive());
    }

    /**
     * The field statuses of searches of the shared person data give the kernel's answers
     * (match status, record count, best candidate quality, query mode) and the query text.
     */
    @Test
    public void searchResultStatuses() throws Exception {
        try (SessionProbe.PersonData persons = new SessionProbe.PersonData()) {
            List<String[]> queries = persons.queries;
            List<String[]> answers = persons.answers;
            DastSession session = persons.session;
            DastSession.Mode[] modes = SessionProbe.modes(7, DastSession.Mode.APPROX);
            for (int i = 0; i < 20; i++) {
                String[] query = queries.get(i);
                DastResult r = session.search(query, modes, false);
                String[] expected = answers.get(i)[5].split(" ");
                assertEquals(7, expected.length);
                for (int f = 0; f < 7; f++) {
                    DastStatus st = r.getFieldStatus(f);
                    String got = st.getStatus() + "," + st.numRecords() + "," + st.bestCandidate()
                        + "," + st.getMode().code();
                    assertEquals("query " + i + " field " + f, expected[f], got);
                    assertEquals(query[f], st.getString());
                    st.destroy(f % 2 == 0);
                }
                r.destroy(i % 2 == 0);
            }
        }
    }

    /** A status view taken before an edit stays refused after a new view of the same field. */
    @Test
    public void oldViewNotRevivedByANewViewOfTheSameEntry() {
        DastResult r = new DastResult(2);
        DastStatus old = r.getFieldStatus(0);
        DastStatus oldCopy = new DastStatus();
        DastStatus source = r.getFieldStatus(0);
        oldCopy.copyInstance(source);
        r.addCands(0, 1);
        DastStatus fresh = r.getFieldStatus(0);
        assertEquals(0, fresh.getStatus());
        allStale(old);
        allStale(oldCopy);
        allStale(source);
        DastStatus freshCopy = new DastStatus();
        freshCopy.copyInstance(fresh);
        assertEquals(DastSession.Mode.EMPTY, freshCopy.getMode());
        for (DastStatus s : new DastStatus[] {old, oldCopy, source, fresh, freshCopy}) {
            s.destroy(true);
        }
        r.destroy(true);
    }
}
