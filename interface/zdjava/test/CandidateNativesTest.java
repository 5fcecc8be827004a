package com.velmora.jie;

import static com.velmora.jie.JieAsserts.raises;
import static org.junit.Assert.assertEquals;

import org.junit.Rule;
import org.junit.Test;

public class CandidateNativesTest {
    @Rule
    public final JieAsserts.NoLeaks leaks = new JieAsserts.NoLeaks();

    private static final JieAsserts.Natives CANDIDATE = new JieAsserts.Natives("DastCandidate");

    @Test
    public void freshCandidate() {
        DastCandidate c = new DastCandidate();
        assertEquals(0, c.getNumHits());
        assertEquals(0, c.getQuality());
        assertEquals(0, c.getStatus());
        CANDIDATE.fails("getRep", "No string returned", () -> c.getRep());
        c.destroy(true);
    }

    @Test
    public void settersStoreAnyValueOfZeroOrMore() {
        DastCandidate c = new DastCandidate();
        int[] values = {4, 7, 0, 2, 3, Integer.MAX_VALUE, 12};
        for (int v : values) {
            assertEquals(v, c.setStatus(v));
            assertEquals(v, c.getStatus());
            assertEquals(v, c.setNumHits(v));
            assertEquals(v, c.getNumHits());
        }
        c.destroy(true);
    }

    @Test
    public void negativeValuesAreReportedAndNotStored() {
        DastCandidate c = new DastCandidate();
        assertEquals(12, c.setNumHits(12));
        assertEquals(4, c.setStatus(4));
        for (int bad : new int[] {-1, -7, Integer.MIN_VALUE}) {
            CANDIDATE.negative("setNumHits", () -> c.setNumHits(bad));
            CANDIDATE.negative("setStatus", () -> c.setStatus(bad));
            assertEquals(12, c.getNumHits());
            assertEquals(4, c.getStatus());
        }
        c.destroy(true);
    }

    @Test
    public void viewOfAResultCandidate() {
        DastResult r = new DastResult(2);
        r.addCands(0, 2);
        DastCandidate c = r.getAlt(1);
        assertEquals(0, r.setRep(c, "Miller"));
        assertEquals(0, r.setQuality(c, 200));
        assertEquals("Miller", c.getRep());
        assertEquals(200, c.getQuality());
        String wide = "M\u00fcller \ud834\udd1e";
        assertEquals(0, r.setRepIdx(0, 1, wide));
        assertEquals(wide, c.getRep());
        // Writes through the view change the result's candidate.
        assertEquals(3, c.setStatus(3));
        assertEquals(17, c.setNumHits(17));
        DastCandidate same = r.getAltField(0, 1);
        assertEquals(3, same.getStatus());
        assertEquals(17, same.getNumHits());
        assertEquals(17, r.sumAltHits(0));
        CANDIDATE.negative("setNumHits", () -> same.setNumHits(-1));
        assertEquals(17, r.sumAltHits(0));
        assertEquals(17, c.getNumHits());
        // A blank candidate of a result has an empty string.
        DastCandidate blank = r.getAlt(0);
        assertEquals("", blank.getRep());
        blank.destroy(true);
        same.destroy(true);
        c.destroy(true);
        r.destroy(true);
    }

    @Test
    public void destroyingViewsKeepsTheResult() {
        DastResult r = new DastResult(1);
        r.addCands(0, 3);
        int alive = JieTestProbe.alive();
        DastCandidate[] views = new DastCandidate[3];
        for (int i = 0; i < 3; i++) {
            views[i] = r.getAlt(i);
            assertEquals(i, views[i].setNumHits(i));
        }
        for (int i = 0; i < 3; i++) {
            views[i].destroy(i % 2 == 0);
        }
        assertEquals(alive, JieTestProbe.alive());
        assertEquals(0, leaks.delta()[2]);
        assertEquals(3, r.getNumAlts());
        assertEquals(3, r.sumAltHits(0));
        DastCandidate last = r.getAlt(2);
        r.destroy(false);
        assertEquals(alive, JieTestProbe.alive());
        assertEquals(2, last.getNumHits());
        last.destroy(true);
        assertEquals(alive - 1, JieTestProbe.alive());
    }

    @Test
    public void createdCandidateIsDeletedByDestroy() {
        int alive = JieTestProbe.alive();
        int dead = JieTestProbe.dead();
        DastCandidate now = new DastCandidate();
        DastCandidate later = new DastCandidate();
        assertEquals(alive + 2, JieTestProbe.alive());
        now.destroy(true);
        assertEquals(alive + 1, JieTestProbe.alive());
        assertEquals(dead, JieTestProbe.dead());
        later.destroy(false);
        assertEquals(alive, JieTestProbe.alive());
        assertEquals(dead + 1, JieTestProbe.dead());
        CANDIDATE.fails("getStatus", "Object already destroyed", () -> now.getStatus());
        CANDIDATE.fails("setNumHits", "Object already destroyed", () -> later.setNumHits(1));
    }

    @Test
    public void copyInstanceMovesOwnership() {
        int alive = JieTestProbe.alive();
        DastCandidate first = new DastCandidate();
        assertEquals(9, first.setNumHits(9));
        DastCandidate second = new DastCandidate();
        second.copyInstance(first);
        assertEquals(alive + 1, JieTestProbe.alive());
        assertEquals(9, second.getNumHits());
        // The new owner deletes it; the old object must not reach it.
        second.destroy(true);
        assertEquals(alive, JieTestProbe.alive());
        CANDIDATE.fails("getNumHits", "Object already destroyed", () -> first.getNumHits());
        first.destroy(true);
    }

    private static void allStale(DastCandidate c) {
        CANDIDATE.stale("getNumHits", () -> c.getNumHits());
        CANDIDATE.stale("getRep", () -> c.getRep());
        CANDIDATE.stale("getQuality", () -> c.getQuality());
        CANDIDATE.stale("getStatus", () -> c.getStatus());
        CANDIDATE.stale("setNumHits", () -> c.setNumHits(1));
        CANDIDATE.stale("setStatus", () -> c.setStatus(1));
    }

    @Test
    public void viewsNotValidAfterEdits() {
        String[] edits = {"addCands", "addFocusCands", "addSuggs", "cut", "cutCands", "removeCand",
            "removeCandIdx", "removeSugg", "dedupCands", "filter", "resort", "concat"};
        DastResult r = new DastResult(2);
        r.addCands(0, 4);
        r.addSuggs(2, 0);
        for (String edit : edits) {
            DastCandidate c = r.getAlt(0);
            assertEquals(0, r.setRep(c, "name"));
            DastCandidate moved = new DastCandidate();
            DastCandidate second = r.getAlt(1);
            moved.copyInstance(second);
            switch (edit) {
                case "addCands": r.addCands(0, 1); break;
                case "addFocusCands": r.addFocusCands(1); break;
                case "addSuggs": r.addSuggs(1, 0); break;
                case "cut": r.cut(100); break;
                case "cutCands": r.cutCands(0, 2); break;
                case "removeCand": r.removeCand(0); break;
                case "removeCandIdx": r.removeCandIdx(0, 0); break;
                case "removeSugg": r.removeSugg(0); break;
                case "dedupCands": r.dedupCands(0); break;
                case "filter": r.filter(1, "nobody"); break;
                case "resort": r.resort(); break;
                default: {
                    DastResult other = new DastResult(2);
                    assertEquals(0, r.concat(other));
                    other.destroy(true);
                    break;
                }
            }
            allStale(c);
            allStale(moved);
            allStale(second);
            c.destroy(true);
            moved.destroy(true);
            second.destroy(true);
            if (r.getNumAlts() < 4) {
                r.addCands(0, 4 - r.getNumAlts());
            }
            if (r.getNumSuggs() < 2) {
                r.addSuggs(2, 0);
            }
            DastCandidate fresh = r.getAlt(0);
            assertEquals(5, fresh.setNumHits(5));
            assertEquals(5, fresh.getNumHits());
            fresh.destroy(true);
        }
        r.destroy(true);
    }

    @Test
    public void viewOfAResultJoinedIntoAnother() {
        DastResult a = new DastResult(1);
        DastResult b = new DastResult(1);
        b.addCands(0, 2);
        DastCandidate ofB = b.getAlt(1);
        assertEquals(0, a.concat(b));
        allStale(ofB);
        ofB.destroy(true);
        b.destroy(true);
        a.destroy(true);
    }

    @Test
    public void createdCandidateSurvivesResultEdits() {
        DastResult r = new DastResult(1);
        r.addCands(0, 1);
        DastCandidate free = new DastCandidate();
        assertEquals(0, r.setQuality(free, 77));
        r.addCands(0, 3);
        assertEquals(77, free.getQuality());
        assertEquals(4, free.setStatus(4));
        free.destroy(true);
        r.destroy(true);
    }

    /**
     * A view taken before an edit stays refused, by its own natives and by the result's, when a
     * view taken after it shows a candidate at the same address.
     */
    @Test
    public void oldViewNotRevivedByANewViewOfTheSameEntry() {
        DastResult r = new DastResult(1);
        r.addCands(0, 3);
        DastCandidate old = r.getAlt(0);
        DastCandidate oldCopy = new DastCandidate();
        DastCandidate source = r.getAltField(0, 0);
        oldCopy.copyInstance(source);
        assertEquals(0, r.cutCands(0, 9));
        DastCandidate fresh = r.getAlt(0);
        assertEquals(6, fresh.setNumHits(6));
        allStale(old);
        allStale(oldCopy);
        allStale(source);
        raises(RuntimeException.class,
            "DastResult.setQuality: Candidate is not a current view of this result",
            () -> r.setQuality(old, 1));
        raises(RuntimeException.class,
            "DastResult.setRep: Candidate is not a current view of this result",
            () -> r.setRep(oldCopy, "x"));
        DastCandidate freshCopy = new DastCandidate();
        freshCopy.copyInstance(fresh);
        assertEquals(0, r.setQuality(freshCopy, 99));
        assertEquals(99, fresh.getQuality());
        assertEquals(6, freshCopy.getNumHits());
        for (DastCandidate c : new DastCandidate[] {old, oldCopy, source, fresh, freshCopy}) {
            c.destroy(true);
        }
        r.destroy(true);
    }
}
