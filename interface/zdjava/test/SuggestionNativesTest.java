package com.velmora.jie;

import static com.velmora.jie.JieAsserts.raises;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.util.List;
import org.junit.Rule;
import org.junit.Test;

public class SuggestionNativesTest {
    @Rule
    public final JieAsserts.NoLeaks leaks = new JieAsserts.NoLeaks();

    private static final JieAsserts.Natives SUGGESTION = new JieAsserts.Natives("DastSuggestion");

    /** A result of numFields fields holding num blank suggestions. */
    private static DastResult blanks(int numFields, int num) {
        DastResult r = new DastResult(numFields);
        assertEquals(num, r.addSuggs(num, 0));
        return r;
    }

    @Test
    public void blankRecordAndFieldStrings() {
        DastResult r = blanks(3, 1);
        DastSuggestion s = r.getSugg(0);
        // No strings yet: n nulls, and no single field.
        assertArrayEquals(new String[] {null, null, null}, s.getRep());
        SUGGESTION.noString("getFieldRep", () -> s.getFieldRep(0));
        assertEquals(0, s.setRep(0, "Anna"));
        assertEquals("Anna", s.getFieldRep(0));
        assertEquals("", s.getFieldRep(1));
        assertEquals("", s.getFieldRep(2));
        assertEquals(0, s.setRep(2, "Berlin"));
        assertArrayEquals(new String[] {"Anna", "", "Berlin"}, s.getRep());
        for (int bad : new int[] {3, -1, 255, Integer.MIN_VALUE}) {
            SUGGESTION.noString("getFieldRep", () -> s.getFieldRep(bad));
            SUGGESTION.negative("setRep", () -> s.setRep(bad, "x"));
        }
        raises(NullPointerException.class, "rep", () -> s.setRep(0, null));
        // Text beyond ASCII and beyond the basic plane comes back as given.
        String wide = "M\u00fcller \u00df \ud834\udd1e";
        assertEquals(0, s.setRep(1, wide));
        assertEquals(wide, s.getFieldRep(1));
        assertEquals(0, s.setRep(1, ""));
        assertArrayEquals(new String[] {"Anna", "", "Berlin"}, s.getRep());
        s.destroy(true);
        r.destroy(true);
    }

    @Test
    public void recordWithoutFieldsGivesNoArray() {
        DastResult r = blanks(0, 1);
        DastSuggestion s = r.getSugg(0);
        SUGGESTION.noArray("getRep", () -> s.getRep());
        SUGGESTION.noArray("getQualities", () -> s.getQualities());
        SUGGESTION.noString("getFieldRep", () -> s.getFieldRep(0));
        SUGGESTION.negative("setFieldQuality", () -> s.setFieldQuality(0, 1));
        s.destroy(true);
        r.destroy(true);
    }

    @Test
    public void qualities() {
        DastResult r = blanks(3, 1);
        DastSuggestion s = r.getSugg(0);
        SUGGESTION.noArray("getQualities", () -> s.getQualities());
        SUGGESTION.negative("getFieldQuality", () -> s.getFieldQuality(0));
        assertEquals(0, s.setFieldQuality(1, 200));
        assertArrayEquals(new int[] {0, 200, 0}, s.getQualities());
        assertEquals(200, s.getFieldQuality(1));
        assertEquals(0, s.getFieldQuality(2));
        SUGGESTION.negative("getFieldQuality", () -> s.getFieldQuality(3));
        SUGGESTION.negative("getFieldQuality", () -> s.getFieldQuality(-1));
        int[][] refused = {{0, 256}, {0, -1}, {3, 10}, {-1, 10}, {0, Integer.MIN_VALUE}};
        for (int[] c : refused) {
            SUGGESTION.negative("setFieldQuality", () -> s.setFieldQuality(c[0], c[1]));
        }
        assertArrayEquals(new int[] {0, 200, 0}, s.getQualities());
        assertEquals(0, s.setFieldQuality(2, 255));
        assertArrayEquals(new int[] {0, 200, 255}, s.getQualities());

        assertEquals(0, s.getQuality());
        assertEquals(255, s.setQuality(255));
        assertEquals(255, s.getQuality());
        for (int bad : new int[] {256, -1, 1000, Integer.MAX_VALUE}) {
            SUGGESTION.negative("setQuality", () -> s.setQuality(bad));
        }
        assertEquals(255, s.getQuality());
        assertEquals(0, s.setQuality(0));
        assertEquals(0, s.getQuality());
        s.destroy(true);
        r.destroy(true);
    }

    @Test
    public void recordInfo() {
        DastResult r = blanks(2, 2);
        DastSuggestion s = r.getSugg(0);
        assertEquals("", s.getRecordInfo());
        assertEquals(0, s.appendRecordInfo(""));
        assertEquals("", s.getRecordInfo());
        assertEquals(0, s.appendRecordInfo("alone"));
        assertEquals("alone", s.getRecordInfo());
        assertEquals(0, s.setRecordInfo("first"));
        assertEquals(0, s.appendRecordInfo("second"));
        assertEquals("first second", s.getRecordInfo());
        assertEquals(0, s.appendRecordInfo(""));
        assertEquals("first second", s.getRecordInfo());
        raises(NullPointerException.class, "info", () -> s.setRecordInfo(null));
        raises(NullPointerException.class, "info", () -> s.appendRecordInfo(null));
        assertEquals("first second", s.getRecordInfo());
        assertEquals(0, s.setRecordInfo(""));
        assertEquals("", s.getRecordInfo());
        assertEquals(0, s.appendRecordInfo("after empty"));
        assertEquals("after empty", s.getRecordInfo());
        // The other suggestion keeps its own.
        DastSuggestion other = r.getSugg(1);
        assertEquals("", other.getRecordInfo());
        other.destroy(true);
        s.destroy(true);
        r.destroy(true);
    }

    @Test
    public void fieldInfo() {
        DastResult r = blanks(3, 1);
        DastSuggestion s = r.getSugg(0);
        assertEquals("", s.getFieldInfo(0));
        SUGGESTION.noString("getFieldInfo", () -> s.getFieldInfo(3));
        SUGGESTION.noString("getFieldInfo", () -> s.getFieldInfo(-1));
        assertEquals(0, s.setFieldInfo(1, "checked"));
        assertEquals("checked", s.getFieldInfo(1));
        assertEquals("", s.getFieldInfo(0));
        assertEquals("", s.getFieldInfo(2));
        SUGGESTION.negative("setFieldInfo", () -> s.setFieldInfo(3, "x"));
        SUGGESTION.negative("setFieldInfo", () -> s.setFieldInfo(-1, "x"));
        raises(NullPointerException.class, "info", () -> s.setFieldInfo(0, null));
        assertEquals("", s.getFieldInfo(0));
        s.destroy(true);
        r.destroy(true);
    }

    @Test
    public void recordIds() {
        DastResult r = blanks(1, 1);
        DastSuggestion s = r.getSugg(0);
        assertEquals(0, s.getRecordId());
        long[][] cases = {{7, 7}, {0x7FFFFFFFL, 0x7FFFFFFF}};
        for (long[] c : cases) {
            ViewProbe.setRecordId(s, c[0]);
            assertEquals((int) c[1], s.getRecordId());
        }
        for (long id : new long[] {0xFFFFFFFFL, 0x80000000L}) {
            ViewProbe.setRecordId(s, id);
            SUGGESTION.negative("getRecordId", () -> s.getRecordId());
        }
        s.destroy(true);
        r.destroy(true);
    }

    /** A three-field suggestion with strings, qualities, infos and id 42. */
    private static void fill(DastSuggestion s) {
        assertEquals(0, s.setRep(0, "Anna"));
        assertEquals(0, s.setRep(2, "Berlin"));
        assertEquals(90, s.setQuality(90));
        assertEquals(0, s.setFieldQuality(0, 100));
        assertEquals(0, s.setFieldInfo(2, "city"));
        assertEquals(0, s.setRecordInfo("source"));
        ViewProbe.setRecordId(s, 42);
    }

    private static void assertFilled(DastSuggestion s) {
        assertArrayEquals(new String[] {"Anna", "", "Berlin"}, s.getRep());
        assertEquals(90, s.getQuality());
        assertArrayEquals(new int[] {100, 0, 0}, s.getQualities());
        assertEquals("city", s.getFieldInfo(2));
        assertEquals("", s.getFieldInfo(0));
        assertEquals("source", s.getRecordInfo());
        assertEquals(42, s.getRecordId());
    }

    @Test
    public void copyIsDeepAndEditsTheResult() {
        DastResult r = blanks(3, 2);
        DastSuggestion src = r.getSugg(0);
        DastSuggestion dst = r.getSugg(1);
        fill(src);
        assertEquals(0, dst.copy(src));
        assertFilled(dst);
        // The copy is the result's own element: a new view shows it.
        DastSuggestion again = r.getSugg(1);
        assertFilled(again);
        again.destroy(true);
        // Changing the source leaves the copy as it was.
        assertEquals(0, src.setRep(0, "Berta"));
        assertEquals(10, src.setQuality(10));
        assertEquals(0, src.setFieldQuality(0, 1));
        assertEquals(0, src.setFieldInfo(2, "town"));
        assertEquals(0, src.appendRecordInfo("more"));
        assertFilled(dst);
        // Copying onto itself keeps the values.
        assertEquals(0, dst.copy(dst));
        assertFilled(dst);
        src.destroy(true);
        dst.destroy(true);
        r.destroy(true);
    }

    @Test
    public void refusedCopiesChangeNothing() {
        DastResult three = blanks(3, 2);
        DastResult two = blanks(2, 1);
        DastSuggestion dst = three.getSugg(0);
        fill(dst);
        DastSuggestion other = two.getSugg(0);
        assertEquals(0, other.setRep(0, "Otto"));
        SUGGESTION.negative("copy", () -> dst.copy(other));
        SUGGESTION.negative("copy", () -> other.copy(dst));
        assertFilled(dst);
        assertArrayEquals(new String[] {"Otto", ""}, other.getRep());
        raises(NullPointerException.class, "source", () -> dst.copy(null));
        // A destroyed source is no source.
        DastSuggestion gone = three.getSugg(1);
        gone.destroy(true);
        SUGGESTION.negative("copy", () -> dst.copy(gone));
        // A Java object that never had a suggestion neither.
        DastSuggestion empty = new DastSuggestion();
        SUGGESTION.negative("copy", () -> dst.copy(empty));
        assertFilled(dst);
        other.destroy(true);
        dst.destroy(true);
        two.destroy(true);
        three.destroy(true);
    }

    @Test
    public void suggestionWithoutRecord() {
        DastResult r = blanks(3, 2);
        DastSuggestion s = r.getSugg(0);
        ViewProbe.dropRecord(s);
        SUGGESTION.noArray("getRep", () -> s.getRep());
        SUGGESTION.noString("getFieldRep", () -> s.getFieldRep(0));
        SUGGESTION.noArray("getQualities", () -> s.getQualities());
        SUGGESTION.negative("getQuality", () -> s.getQuality());
        SUGGESTION.negative("getFieldQuality", () -> s.getFieldQuality(0));
        SUGGESTION.negative("setQuality", () -> s.setQuality(5));
        SUGGESTION.negative("setFieldQuality", () -> s.setFieldQuality(0, 5));
        SUGGESTION.negative("setRep", () -> s.setRep(0, "x"));
        raises(NullPointerException.class, "info", () -> s.setRecordInfo(null));
        SUGGESTION.negative("setRecordInfo", () -> s.setRecordInfo("x"));
        SUGGESTION.negative("appendRecordInfo", () -> s.appendRecordInfo("x"));
        SUGGESTION.noString("getRecordInfo", () -> s.getRecordInfo());
        SUGGESTION.noString("getFieldInfo", () -> s.getFieldInfo(0));
        SUGGESTION.negative("setFieldInfo", () -> s.setFieldInfo(0, "x"));
        // No record is no source; but a suggestion without one takes any copy.
        DastSuggestion full = r.getSugg(1);
        SUGGESTION.negative("copy", () -> full.copy(s));
        DastResult wide = blanks(5, 1);
        DastSuggestion five = wide.getSugg(0);
        assertEquals(0, five.setRep(4, "last"));
        assertEquals(0, s.copy(five));
        assertArrayEquals(new String[] {"", "", "", "", "last"}, s.getRep());
        five.destroy(true);
        wide.destroy(true);
        full.destroy(true);
        s.destroy(true);
        r.destroy(true);
    }

    @Test
    public void writesThroughViewsShowInTheResult() {
        DastResult r = blanks(2, 3);
        DastSuggestion a = r.getSugg(2);
        DastSuggestion b = r.getSugg(2);
        assertEquals(0, a.setRep(1, "shared"));
        assertEquals("shared", b.getFieldRep(1));
        DastSuggestion moved = new DastSuggestion();
        moved.copyInstance(a);
        assertEquals("shared", moved.getFieldRep(1));
        assertEquals(0, moved.setRep(0, "first"));
        assertArrayEquals(new String[] {"first", "shared"}, b.getRep());
        moved.destroy(true);
        a.destroy(true);
        b.destroy(true);
        r.destroy(true);
    }

    @Test
    public void destroyingViewsKeepsTheResult() {
        DastResult r = blanks(2, 3);
        int alive = JieTestProbe.alive();
        int refs = JieTestProbe.references();
        DastSuggestion[] views = new DastSuggestion[3];
        for (int i = 0; i < 3; i++) {
            views[i] = r.getSugg(i);
            assertEquals(0, views[i].setRep(0, "n" + i));
        }
        assertEquals(refs + 3, JieTestProbe.references());
        for (int i = 0; i < 3; i++) {
            views[i].destroy(i % 2 == 0);
        }
        assertEquals(alive, JieTestProbe.alive());
        assertEquals(refs, JieTestProbe.references());
        assertEquals(0, leaks.delta()[2]);
        assertEquals(3, r.getNumSuggs());
        DastSuggestion s = r.getSugg(1);
        assertEquals("n1", s.getFieldRep(0));
        s.destroy(true);
        // The result outlives its Java object while a view is left.
        DastSuggestion last = r.getSugg(2);
        r.destroy(true);
        assertEquals(alive, JieTestProbe.alive());
        assertEquals("n2", last.getFieldRep(0));
        last.destroy(true);
        assertEquals(alive - 1, JieTestProbe.alive());
    }

    @Test
    public void destroyedSuggestionRaises() {
        DastResult r = blanks(1, 1);
        DastSuggestion s = r.getSugg(0);
        s.destroy(true);
        SUGGESTION.fails("getQuality", "Object already destroyed", () -> s.getQuality());
        SUGGESTION.fails("getRep", "Object already destroyed", () -> s.getRep());
        SUGGESTION.fails("setRep", "Object already destroyed", () -> s.setRep(0, "x"));
        DastSuggestion other = r.getSugg(0);
        SUGGESTION.fails("copy", "Object already destroyed", () -> s.copy(other));
        other.destroy(true);
        DastSuggestion never = new DastSuggestion();
        SUGGESTION.fails("getRecordId", "Object already destroyed", () -> never.getRecordId());
        r.destroy(true);
    }

    /**
     * Every native of the view raises the stale-view exception; nothing is read. target is a
     * current suggestion of two fields of another result.
     */
    private static void allStale(DastSuggestion s, DastSuggestion target) {
        SUGGESTION.stale("copy", () -> s.copy(target));
        SUGGESTION.stale("getFieldRep", () -> s.getFieldRep(0));
        SUGGESTION.stale("getQualities", () -> s.getQualities());
        SUGGESTION.stale("getQuality", () -> s.getQuality());
        SUGGESTION.stale("getFieldQuality", () -> s.getFieldQuality(0));
        SUGGESTION.stale("getRecordId", () -> s.getRecordId());
        SUGGESTION.stale("getRep", () -> s.getRep());
        SUGGESTION.stale("setFieldQuality", () -> s.setFieldQuality(0, 1));
        SUGGESTION.stale("setQuality", () -> s.setQuality(1));
        SUGGESTION.stale("setRep", () -> s.setRep(0, "x"));
        SUGGESTION.stale("setRecordInfo", () -> s.setRecordInfo("x"));
        SUGGESTION.stale("appendRecordInfo", () -> s.appendRecordInfo("x"));
        SUGGESTION.stale("getRecordInfo", () -> s.getRecordInfo());
        SUGGESTION.stale("getFieldInfo", () -> s.getFieldInfo(0));
        SUGGESTION.stale("setFieldInfo", () -> s.setFieldInfo(0, "x"));
        // As the source of a copy it is refused too, and the target keeps its values.
        String[] kept = target.getRep();
        SUGGESTION.fails("copy", "Source not valid after an edit of its result",
            () -> target.copy(s));
        assertArrayEquals(kept, target.getRep());
    }

    @Test
    public void viewsNotValidAfterEdits() {
        String[] edits = {"addSuggs", "addCands", "cut", "removeSugg", "dedupSuggs", "groupSuggs",
            "filter", "resort", "moveSugg", "swapSuggs", "shuffleSuggs", "removeCand", "concat",
            "merge"};
        DastResult spare = blanks(2, 1);
        DastSuggestion target = spare.getSugg(0);
        assertEquals(0, target.setRep(0, "target"));
        DastResult r = blanks(2, 4);
        r.addCands(0, 2);
        for (String edit : edits) {
            DastSuggestion s = r.getSugg(0);
            assertEquals(0, s.setRep(0, "before " + edit));
            DastSuggestion second = r.getSugg(1);
            DastSuggestion copy = new DastSuggestion();
            copy.copyInstance(second);
            switch (edit) {
                case "addSuggs": r.addSuggs(3, 0); break;
                case "addCands": r.addCands(0, 1); break;
                case "cut": r.cut(100); break;
                case "removeSugg": r.removeSugg(r.getNumSuggs() - 1); break;
                case "dedupSuggs": r.dedupSuggs(1); break;
                case "groupSuggs": r.groupSuggs(1); break;
                case "filter": r.filter(1, "nobody"); break;
                case "resort": r.resort(); break;
                case "moveSugg": r.moveSugg(0, 1); break;
                case "swapSuggs": r.swapSuggs(0, 1); break;
                case "shuffleSuggs": r.shuffleSuggs(0, 0); break;
                case "removeCand": r.removeCand(0); break;
                default: {
                    DastResult other = blanks(2, 1);
                    assertEquals(0, "concat".equals(edit) ? r.concat(other) : r.merge(other));
                    other.destroy(true);
                    break;
                }
            }
            allStale(s, target);
            allStale(second, target);
            allStale(copy, target);
            copy.destroy(true);
            second.destroy(true);
            s.destroy(true);
            if (r.getNumSuggs() < 4) {
                r.addSuggs(4 - r.getNumSuggs(), 0);
            }
            if (r.getNumAlts() < 2) {
                r.addCands(0, 2);
            }
            // A view taken after the edit works.
            DastSuggestion fresh = r.getSugg(0);
            assertEquals(0, fresh.setRep(1, "after " + edit));
            assertEquals("after " + edit, fresh.getFieldRep(1));
            fresh.destroy(true);
        }
        assertArrayEquals(new String[] {"target", ""}, target.getRep());
        raises(NullPointerException.class, "source", () -> target.copy(null));
        target.destroy(true);
        spare.destroy(true);
        r.destroy(true);
    }

    @Test
    public void viewsOfAResultJoinedIntoAnother() {
        DastResult a = blanks(2, 1);
        DastResult b = blanks(2, 2);
        DastSuggestion ofB = b.getSugg(1);
        assertEquals(0, a.concat(b));
        DastSuggestion ofA = a.getSugg(0);
        SUGGESTION.stale("getRep", () -> ofB.getRep());
        SUGGESTION.stale("setQuality", () -> ofB.setQuality(3));
        SUGGESTION.fails("copy", "Source not valid after an edit of its result",
            () -> ofA.copy(ofB));
        ofA.destroy(true);
        ofB.destroy(true);
        b.destroy(true);
        a.destroy(true);
    }

    @Test
    public void viewOfAResultWhoseOwnerDeletedIt() {
        DastResult r = blanks(2, 1);
        DastSuggestion s = r.getSugg(0);
        DastResult owner = new DastResult(1);
        owner.copyInstance(r);
        owner.destroy(true);
        SUGGESTION.stale("getRep", () -> s.getRep());
        SUGGESTION.stale("getRecordId", () -> s.getRecordId());
        s.destroy(true);
        r.destroy(true);
    }

    @Test
    public void eightThreadsReadAndWriteTheirViews() throws Exception {
        assertEquals(0, JieAsserts.onThreads(8, (id, failures) -> {
            for (int k = 0; k < 200; k++) {
                DastResult r = blanks(3, 3);
                DastSuggestion s = r.getSugg(k % 3);
                String text = "t" + id + "k" + k;
                if (s.setRep(1, text) != 0 || !text.equals(s.getFieldRep(1))) {
                    failures.incrementAndGet();
                }
                r.addSuggs(1, 0);
                try {
                    s.getRep();
                    failures.incrementAndGet();
                } catch (RuntimeException expected) {
                    // the view went with the edit
                }
                DastSuggestion n = r.getSugg(k % 3 + 1);
                if (!text.equals(n.getFieldRep(1))) {
                    failures.incrementAndGet();
                }
                n.destroy(k % 2 == 0);
                s.destroy(k % 3 == 0);
                r.destroy(k % 2 == 1);
            }
        }));
    }

    /**
     * Searches of the shared person data read through suggestion views give the kernel's
     * answers (record ids and qualities in order); the field strings read one by one match the
     * array; a second search leaves the first result's views as they were.
     */
    @Test
    public void searchResultsThroughViews() throws Exception {
        try (SessionProbe.PersonData persons = new SessionProbe.PersonData()) {
            List<String[]> queries = persons.queries;
            List<String[]> answers = persons.answers;
            DastSession session = persons.session;
            DastSession.Mode[] modes = SessionProbe.modes(7, DastSession.Mode.APPROX);
            DastResult first = null;
            String[] firstRep = null;
            DastSuggestion firstView = null;
            for (int i = 0; i < 20; i++) {
                DastResult r = session.search(queries.get(i), modes, false);
                String[] cols = answers.get(i);
                String[] expected = cols[3].isEmpty() ? new String[0] : cols[3].split(" ");
                assertEquals(expected.length, r.getNumSuggs());
                for (int k = 0; k < expected.length; k++) {
                    DastSuggestion s = r.getSugg(k);
                    assertEquals("query " + i, expected[k], s.getRecordId() + ":" + s.getQuality());
                    String[] rep = s.getRep();
                    assertEquals(7, rep.length);
                    for (int f = 0; f < 7; f++) {
                        assertEquals(rep[f], s.getFieldRep(f));
                    }
                    // Per-field qualities, where the search set them, agree one by one.
                    int[] q = null;
                    try {
                        q = s.getQualities();
                    } catch (RuntimeException e) {
                        assertEquals("DastSuggestion.getQualities: No array returned",
                            e.getMessage());
                        SUGGESTION.negative("getFieldQuality", () -> s.getFieldQuality(0));
                    }
                    for (int f = 0; q != null && f < 7; f++) {
                        assertEquals(q[f], s.getFieldQuality(f));
                    }
                    if (first == null) {
                        first = r;
                        firstRep = rep;
                        firstView = s;
                    } else {
                        s.destroy(k % 2 == 0);
                    }
                }
                if (r != first) {
                    r.destroy(i % 2 == 0);
                }
            }
            assertTrue(first != null);
            final DastSuggestion view = firstView;
            assertArrayEquals(firstRep, view.getRep());
            // Reordering the result ends its views.
            first.resort();
            SUGGESTION.stale("getRep", () -> view.getRep());
            view.destroy(true);
            first.destroy(true);
        }
    }

    /**
     * A view taken before an edit stays refused when a view taken after it shows an entry at
     * the same address (edits that keep the array: cut without cutting, reordering in place).
     */
    @Test
    public void oldViewNotRevivedByANewViewOfTheSameEntry() {
        DastResult r = blanks(2, 3);
        for (String edit : new String[] {"cut", "resort", "swapSuggs"}) {
            DastSuggestion old = r.getSugg(0);
            DastSuggestion oldCopy = new DastSuggestion();
            DastSuggestion source = r.getSugg(0);
            oldCopy.copyInstance(source);
            switch (edit) {
                case "cut": assertEquals(0, r.cut(100)); break;
                case "resort": assertEquals(0, r.resort()); break;
                default: assertEquals(0, r.swapSuggs(0, 2)); break;
            }
            DastSuggestion fresh = r.getSugg(0);
            assertEquals(0, fresh.setRep(0, edit));
            SUGGESTION.stale("getRep", () -> old.getRep());
            SUGGESTION.stale("setRep", () -> old.setRep(0, "x"));
            SUGGESTION.stale("getFieldRep", () -> oldCopy.getFieldRep(0));
            SUGGESTION.fails("copy", "Source not valid after an edit of its result",
                () -> fresh.copy(old));
            // A copy of a stale view is stale; a copy of a current one is current.
            DastSuggestion staleCopy = new DastSuggestion();
            staleCopy.copyInstance(old);
            SUGGESTION.stale("getQuality", () -> staleCopy.getQuality());
            DastSuggestion freshCopy = new DastSuggestion();
            freshCopy.copyInstance(fresh);
            assertEquals(edit, freshCopy.getFieldRep(0));
            assertEquals(edit, fresh.getFieldRep(0));
            // Onto itself it stays what it was.
            freshCopy.copyInstance(freshCopy);
            assertEquals(edit, freshCopy.getFieldRep(0));
            old.copyInstance(old);
            SUGGESTION.stale("getRep", () -> old.getRep());
            for (DastSuggestion s : new DastSuggestion[] {old, oldCopy, source, fresh, staleCopy,
                    freshCopy}) {
                s.destroy(true);
            }
        }
        r.destroy(true);
    }
}
