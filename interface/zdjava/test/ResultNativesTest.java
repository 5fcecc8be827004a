package com.velmora.jie;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static com.velmora.jie.JieAsserts.raises;

import org.junit.Rule;
import org.junit.Test;

public class ResultNativesTest {
    @Rule
    public final JieAsserts.NoLeaks leaks = new JieAsserts.NoLeaks();

    private static final JieAsserts.Natives RESULT = new JieAsserts.Natives("DastResult");

    @Test
    public void freshResult() {
        DastResult r = new DastResult(3);
        assertEquals(3, r.getNumFields());
        assertEquals(DastResult.NONE, r.getCategory());
        assertEquals("ALL_OK", r.getReason());
        assertNull(r.getRule());
        assertEquals(0, r.getCurrField());
        assertEquals(-1, r.getSizeContext());
        assertEquals(0, r.getNumSuggs());
        assertEquals(0, r.getNumAlts());
        assertTrue(r.canUndo());
        assertTrue(r.canRedo());
        r.destroy(true);
    }

    @Test
    public void fieldCountOutsideByteRefused() {
        int[] start = JieTestProbe.statistics();
        raises(RuntimeException.class, "DastResult.createInstance: Field count out of range: 300",
            () -> new DastResult(300));
        raises(RuntimeException.class, "DastResult.createInstance: Field count out of range: -1",
            () -> new DastResult(-1));
        assertArrayEquals(start, JieTestProbe.statistics());
        DastResult r = new DastResult(255);
        assertEquals(255, r.getNumFields());
        r.destroy(true);
    }

    @Test
    public void settersAndTexts() {
        DastResult r = new DastResult(2);
        assertEquals(0, r.setSizeContext(17));
        assertEquals(17, r.getSizeContext());
        assertEquals(0, r.setSizeContext(-5));
        assertEquals(-5, r.getSizeContext());
        assertEquals(0, r.setCategory(DastResult.MATCH));
        assertEquals(DastResult.MATCH, r.getCategory());
        assertEquals(0, r.setReason("SOME_REASON"));
        assertEquals("SOME_REASON", r.getReason());
        assertEquals(0, r.setRule("rule 7"));
        assertEquals("rule 7", r.getRule());
        raises(NullPointerException.class, "jreason", () -> r.setReason(null));
        raises(NullPointerException.class, "jrule", () -> r.setRule(null));
        assertEquals("rule 7", r.getRule());
        r.destroy(true);
    }

    @Test
    public void candidateCounts() {
        DastResult r = new DastResult(3);
        assertEquals(0, r.addCands(0, 3));
        assertEquals(3, r.addCands(0, 2));
        assertEquals(5, r.getNumAlts());
        assertEquals(5, r.getNumAltsField(0));
        assertEquals(0, r.getNumAltsField(1));
        assertEquals(0, r.getNumAltsField(-1));
        assertEquals(0, r.getNumAltsField(3));
        assertEquals(0, r.sumAltHits(-1));
        assertEquals(0, r.sumAltHits(0));
        RESULT.negative("sumAltHits", () -> r.sumAltHits(3));
        assertEquals(4, r.removeCandIdx(-1, 0));
        assertEquals(3, r.removeCand(0));
        RESULT.negative("removeCand", () -> r.removeCand(3));
        RESULT.negative("removeCand", () -> r.removeCand(-1));
        RESULT.negative("removeCandIdx", () -> r.removeCandIdx(3, 0));
        RESULT.negative("addCands", () -> r.addCands(3, 1));
        RESULT.negative("addCands", () -> r.addCands(-1, 1));
        assertEquals(3, r.getNumAlts());
        assertEquals(3, r.addFocusCands(2));
        assertEquals(5, r.getNumAlts());
        assertEquals(0, r.cutCands(0, 9));
        assertEquals(0, r.cutCands(7, 1));
        assertEquals(5, r.getNumAlts());
        assertEquals(0, r.cutCands(0, 2));
        assertEquals(2, r.getNumAlts());
        assertTrue(r.dedupCands(0) >= 0);
        RESULT.negative("dedupCands", () -> r.dedupCands(3));
        r.destroy(true);
    }

    @Test
    public void suggestionCounts() {
        DastResult r = new DastResult(2);
        assertEquals(4, r.addSuggs(4, 0));
        assertEquals(4, r.getNumSuggs());
        assertEquals(6, r.addSuggs(1, 5));
        assertEquals(6, r.getNumSuggs());
        assertEquals(0, r.cut(6));
        assertEquals(0, r.cut(10));
        assertEquals(6, r.getNumSuggs());
        assertEquals(0, r.cut(-1));
        assertEquals(6, r.getNumSuggs());
        assertEquals(2, r.cut(4));
        assertEquals(0, r.moveSugg(0, 9));
        assertEquals(0, r.moveSugg(-1, 0));
        assertEquals(0, r.moveSugg(0, 3));
        assertEquals(0, r.swapSuggs(0, 9));
        assertEquals(0, r.swapSuggs(0, 3));
        assertEquals(3, r.removeSugg(0));
        RESULT.negative("removeSugg", () -> r.removeSugg(3));
        assertEquals(3, r.getNumSuggs());
        assertEquals(0, r.resort());
        assertTrue(r.dedupSuggs(0) >= 0);
        assertTrue(r.groupSuggs(0) >= 0);
        RESULT.negative("dedupSuggs", () -> r.dedupSuggs(2));
        RESULT.negative("groupSuggs", () -> r.groupSuggs(2));
        assertEquals(0, r.filter(0, "nobody"));
        RESULT.negative("filter", () -> r.filter(2, "nobody"));
        raises(NullPointerException.class, "string", () -> r.filter(0, null));
        int n = r.getNumSuggs();
        assertEquals(n, r.cut(0));
        assertEquals(0, r.getNumSuggs());
        r.destroy(true);
    }

    @Test
    public void shuffleRangeTested() {
        DastResult r = new DastResult(1);
        r.addSuggs(4, 0);
        assertEquals(0, r.shuffleSuggs(2, 2));
        assertEquals(4, r.shuffleSuggs(0, 4));
        assertEquals(2, r.shuffleSuggs(1, 3));
        RESULT.negative("shuffleSuggs", () -> assertEquals(-1, r.shuffleSuggs(5, 3)));
        RESULT.negative("shuffleSuggs", () -> r.shuffleSuggs(0, 5));
        RESULT.negative("shuffleSuggs", () -> r.shuffleSuggs(-1, 2));
        RESULT.negative("shuffleSuggs", () -> r.shuffleSuggs(3, 2));
        assertEquals(4, r.getNumSuggs());
        r.destroy(true);
    }

    @Test
    public void viewsAndTheirRange() {
        DastResult r = new DastResult(2);
        r.addCands(0, 2);
        r.addSuggs(2, 0);
        DastCandidate c = r.getAlt(1);
        assertNotNull(c);
        DastCandidate c2 = r.getAltField(0, 0);
        assertNotNull(c2);
        DastSuggestion s = r.getSugg(1);
        assertNotNull(s);
        DastStatus st = r.getFieldStatus(1);
        assertNotNull(st);
        raises(RuntimeException.class, "DastResult.getAlt: No object returned", () -> r.getAlt(2));
        raises(RuntimeException.class, "DastResult.getAltField: No object returned",
            () -> r.getAltField(-1, 0));
        raises(RuntimeException.class, "DastResult.getAltField: No object returned",
            () -> r.getAltField(0, -1));
        raises(RuntimeException.class, "DastResult.getAltField: No object returned",
            () -> r.getAltField(1, 0));
        raises(RuntimeException.class, "DastResult.getSugg: No object returned", () -> r.getSugg(2));
        raises(RuntimeException.class, "DastResult.getFieldStatus: No object returned",
            () -> r.getFieldStatus(2));
        // A view keeps its result's handle: the result lives on until the views go.
        int alive = JieTestProbe.alive();
        r.destroy(false);
        assertEquals(alive, JieTestProbe.alive());
        c.destroy(true);
        c2.destroy(true);
        s.destroy(true);
        st.destroy(true);
        assertEquals(alive - 1, JieTestProbe.alive());
    }

    @Test
    public void qualitiesAndStrings() {
        DastResult r = new DastResult(2);
        r.addCands(0, 2);
        DastCandidate c = r.getAlt(0);
        assertEquals(0, r.setQuality(c, 200));
        assertEquals(0, r.setQuality(c, 0));
        assertEquals(0, r.setQuality(c, 255));
        raises(RuntimeException.class, "DastResult.setQuality: Quality out of range: 300",
            () -> r.setQuality(c, 300));
        raises(RuntimeException.class, "DastResult.setQuality: Quality out of range: -1",
            () -> r.setQuality(c, -1));
        raises(NullPointerException.class, "cand", () -> r.setQuality(null, 5));
        assertEquals(0, r.setQualityIdx(0, 1, 44));
        raises(RuntimeException.class, "DastResult.setQualityIdx: Quality out of range: 300",
            () -> r.setQualityIdx(0, 1, 300));
        RESULT.negative("setQualityIdx", () -> r.setQualityIdx(0, 2, 5));
        RESULT.negative("setQualityIdx", () -> r.setQualityIdx(5, 0, 5));
        assertEquals(0, r.setRep(c, "Miller"));
        assertEquals(0, r.setRepIdx(0, 1, "Muller"));
        RESULT.negative("setRepIdx", () -> r.setRepIdx(0, 2, "x"));
        raises(NullPointerException.class, "newRep", () -> r.setRepIdx(0, 1, null));
        raises(NullPointerException.class, "newRep", () -> r.setRep(c, null));
        raises(NullPointerException.class, "cand", () -> r.setRep(null, "x"));
        // Equal strings: one candidate is kept.
        assertEquals(0, r.setRepIdx(0, 1, "Miller"));
        assertEquals(1, r.dedupCands(0));
        assertEquals(1, r.getNumAlts());
        c.destroy(true);
        r.destroy(true);
    }

    @Test
    public void freeCandidateTakesQualityNotString() {
        DastResult r = new DastResult(1);
        DastCandidate free = new DastCandidate();
        assertEquals(0, r.setQuality(free, 9));
        raises(RuntimeException.class,
            "DastResult.setRep: Candidate is not a current view of this result",
            () -> r.setRep(free, "x"));
        free.destroy(true);
        raises(RuntimeException.class, "DastResult.setQuality: Object already destroyed",
            () -> r.setQuality(free, 9));
        r.destroy(true);
    }

    private static void checkStale(DastResult r, DastCandidate c) {
        String msg = "DastResult.setQuality: Candidate is not a current view of this result";
        raises(RuntimeException.class, msg, () -> r.setQuality(c, 5));
        raises(RuntimeException.class,
            "DastResult.setRep: Candidate is not a current view of this result",
            () -> r.setRep(c, "x"));
        c.destroy(true);
    }

    @Test
    public void viewsNotValidAfterEdits() {
        DastResult r = new DastResult(2);
        r.addCands(0, 4);
        r.addSuggs(3, 0);
        String[] edits = {"addCands", "addFocusCands", "addSuggs", "cut", "cutCands", "removeCand",
            "removeCandIdx", "removeSugg", "dedupCands", "dedupSuggs", "groupSuggs", "filter",
            "resort", "moveSugg", "swapSuggs", "shuffleSuggs"};
        for (String edit : edits) {
            DastCandidate c = r.getAlt(0);
            assertEquals(0, r.setQuality(c, 7));
            switch (edit) {
                case "addCands": r.addCands(0, 1); break;
                case "addFocusCands": r.addFocusCands(1); break;
                case "addSuggs": r.addSuggs(1, 0); break;
                case "cut": r.cut(100); break;
                case "cutCands": r.cutCands(0, 4); break;
                case "removeCand": r.removeCand(r.getNumAlts() - 1); break;
                case "removeCandIdx": r.removeCandIdx(0, r.getNumAlts() - 1); break;
                case "removeSugg": r.removeSugg(0); break;
                case "dedupCands": r.dedupCands(1); break;
                case "dedupSuggs": r.dedupSuggs(1); break;
                case "groupSuggs": r.groupSuggs(1); break;
                case "filter": r.filter(1, "nobody"); break;
                case "resort": r.resort(); break;
                case "moveSugg": r.moveSugg(0, 1); break;
                case "swapSuggs": r.swapSuggs(0, 1); break;
                default: r.shuffleSuggs(0, 0); break;
            }
            checkStale(r, c);
            r.addCands(0, 1);
            r.addSuggs(1, 0);
        }
        // Views taken again after the edit work.
        DastCandidate again = r.getAlt(0);
        assertEquals(0, r.setQuality(again, 8));
        again.destroy(true);
        r.destroy(true);
    }

    @Test
    public void viewOfAnotherResultRefused() {
        DastResult a = new DastResult(1);
        DastResult b = new DastResult(1);
        a.addCands(0, 1);
        DastCandidate c = a.getAlt(0);
        raises(RuntimeException.class,
            "DastResult.setQuality: Candidate is not a current view of this result",
            () -> b.setQuality(c, 3));
        c.destroy(true);
        a.destroy(true);
        b.destroy(true);
    }

    @Test
    public void concatJoinsAndEmptiesOther() {
        DastResult a = new DastResult(2);
        DastResult b = new DastResult(2);
        a.addSuggs(2, 0);
        b.addSuggs(3, 0);
        a.addCands(0, 1);
        b.addCands(0, 2);
        DastCandidate viewOfB = b.getAlt(0);
        DastCandidate viewOfA = a.getAlt(0);
        int alive = JieTestProbe.alive();
        assertEquals(0, a.concat(b));
        assertEquals(alive - 1, JieTestProbe.alive());
        assertEquals(5, a.getNumSuggs());
        assertEquals(2, a.getNumFields());
        raises(RuntimeException.class, "DastResult.getNumSuggs: Object already destroyed",
            () -> b.getNumSuggs());
        raises(RuntimeException.class, "DastResult.setQuality: Candidate is not a current view of this result",
            () -> a.setQuality(viewOfA, 1));
        raises(RuntimeException.class, "DastResult.setQuality: Candidate is not a current view of this result",
            () -> a.setQuality(viewOfB, 1));
        viewOfA.destroy(true);
        viewOfB.destroy(true);
        b.destroy(true);
        a.destroy(true);
    }

    @Test
    public void mergeJoinsAndEmptiesOther() {
        DastResult a = new DastResult(1);
        DastResult b = new DastResult(1);
        a.addSuggs(1, 0);
        b.addSuggs(2, 0);
        assertEquals(0, a.merge(b));
        assertTrue(a.getNumSuggs() >= 1);
        raises(RuntimeException.class, "DastResult.getNumFields: Object already destroyed",
            () -> b.getNumFields());
        b.destroy(false);
        a.destroy(true);
    }

    @Test
    public void refusedJoinLeavesOtherItsResult() {
        DastResult a = new DastResult(2);
        DastResult b = new DastResult(3);
        b.addSuggs(2, 0);
        int alive = JieTestProbe.alive();
        RESULT.negative("concat", () -> assertEquals(-1, a.concat(b)));
        RESULT.negative("merge", () -> a.merge(b));
        assertEquals(alive, JieTestProbe.alive());
        assertEquals(3, b.getNumFields());
        assertEquals(2, b.getNumSuggs());
        // Itself, directly or through a copy: refused, nothing taken.
        RESULT.negative("concat", () -> a.concat(a));
        DastResult shared = new DastResult(1);
        shared.copyInstance(a);
        RESULT.negative("merge", () -> a.merge(shared));
        assertEquals(2, a.getNumFields());
        // A result whose Java object gave its ownership away is not taken.
        DastResult src = new DastResult(2);
        src.addSuggs(1, 0);
        DastResult owner = new DastResult(1);
        owner.copyInstance(src);
        raises(RuntimeException.class, "DastResult.concat: Other result is not owned by its object",
            () -> a.concat(src));
        assertEquals(1, src.getNumSuggs());
        assertEquals(1, owner.getNumSuggs());
        owner.destroy(true);
        src.destroy(true);
        raises(NullPointerException.class, "other", () -> a.concat(null));
        raises(NullPointerException.class, "other", () -> a.merge(null));
        shared.destroy(true);
        b.destroy(true);
        raises(RuntimeException.class, "DastResult.concat: Object already destroyed",
            () -> b.concat(b));
        a.destroy(true);
        DastResult c = new DastResult(3);
        raises(RuntimeException.class, "DastResult.concat: Object already destroyed",
            () -> c.concat(b));
        c.destroy(true);
    }

    @Test
    public void eightThreadsOnResultsAndViews() throws Exception {
        DastResult shared = new DastResult(2);
        shared.addCands(0, 8);
        DastCandidate[] views = new DastCandidate[8];
        for (int i = 0; i < 8; i++) {
            views[i] = shared.getAlt(i);
        }
        shared.destroy(false);
        assertEquals(0, JieAsserts.onThreads(8, (id, failures) -> {
            for (int k = 0; k < 200; k++) {
                DastResult r = new DastResult(3);
                r.addCands(1, 4);
                r.addSuggs(3, 0);
                DastCandidate c = r.getAltField(1, k % 4);
                if (r.setQuality(c, k % 256) != 0) failures.incrementAndGet();
                r.removeCandIdx(1, 0);
                try {
                    r.setQuality(c, 1);
                    failures.incrementAndGet();
                } catch (RuntimeException expected) {
                    // the view went with the edit
                }
                DastResult o = new DastResult(3);
                o.addSuggs(2, 0);
                if (r.concat(o) != 0 || r.getNumSuggs() != 5) failures.incrementAndGet();
                o.destroy(k % 2 == 0);
                c.destroy(k % 3 == 0);
                r.destroy(k % 2 == 1);
            }
            views[id].destroy(id % 2 == 0);
        }));
    }

    @Test
    public void destroyedResultRaises() {
        DastResult r = new DastResult(1);
        r.destroy(true);
        raises(RuntimeException.class, "DastResult.getNumFields: Object already destroyed",
            () -> r.getNumFields());
        raises(RuntimeException.class, "DastResult.getRule: Object already destroyed",
            () -> r.getRule());
        raises(RuntimeException.class, "DastResult.getAlt: Object already destroyed",
            () -> r.getAlt(0));
        raises(RuntimeException.class, "DastResult.cut: Object already destroyed", () -> r.cut(0));
        assertFalse(r.ref != 0);
    }
}
