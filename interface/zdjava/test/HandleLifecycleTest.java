package com.velmora.jie;

import static com.velmora.jie.JieAsserts.delta;
import static com.velmora.jie.JieAsserts.nullArg;
import static com.velmora.jie.JieAsserts.refused;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;

import java.util.ArrayList;
import java.util.List;
import org.junit.Before;
import org.junit.Test;

public class HandleLifecycleTest {
    @Before
    public void emptyQueue() {
        JieTestProbe.flush();
        assertEquals(0, JieTestProbe.queued());
    }

    @Test
    public void createAndDestroySynced() {
        int[] before = JieTestProbe.statistics();
        DastResult r = new DastResult(3);
        assertNotEquals(0, r.ref);
        assertArrayEquals(new int[] {1, 1, 0}, delta(before));
        r.destroy(true);
        assertEquals(0, r.ref);
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
        r.destroy(true);
        r.destroy(false);
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
        assertEquals(0, JieTestProbe.queued());
    }

    @Test
    public void destroyUnsyncedQueues() {
        int[] before = JieTestProbe.statistics();
        DastResult r = new DastResult(2);
        r.destroy(false);
        assertEquals(0, r.ref);
        assertArrayEquals(new int[] {0, 0, 1}, delta(before));
        assertEquals(1, JieTestProbe.queued());
        assertEquals(1, JieTestProbe.flush());
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }

    private static void queue(int n) {
        List<DastResult> results = new ArrayList<>();
        for (int i = 0; i < n; i++) {
            results.add(new DastResult(1));
        }
        for (DastResult r : results) {
            r.destroy(false);
        }
    }

    @Test
    public void ownerFlushesAtHundredQueued() {
        int[] before = JieTestProbe.statistics();
        queue(99);
        assertEquals(99, JieTestProbe.queued());
        DastResult keep = new DastResult(1);
        assertEquals(99, JieTestProbe.queued());
        keep.destroy(false);
        assertEquals(100, JieTestProbe.queued());
        assertArrayEquals(new int[] {0, 0, 100}, delta(before));
        DastResult owner = new DastResult(1);
        assertEquals(0, JieTestProbe.queued());
        assertArrayEquals(new int[] {1, 1, 0}, delta(before));
        owner.destroy(true);
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }

    @Test
    public void copyMovesOwnership() {
        int[] before = JieTestProbe.statistics();
        DastResult a = new DastResult(2);
        DastResult b = new DastResult(0L);
        b.copyInstance(a);
        assertNotEquals(0, b.ref);
        assertNotEquals(a.ref, b.ref);
        assertArrayEquals(new int[] {2, 1, 0}, delta(before));
        a.destroy(true);
        assertArrayEquals(new int[] {1, 1, 0}, delta(before));
        b.destroy(true);
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }

    @Test
    public void copyIntoOwnerQueuesItsOldObject() {
        int[] before = JieTestProbe.statistics();
        DastResult a = new DastResult(2);
        DastResult b = new DastResult(3);
        b.copyInstance(a);
        assertEquals(1, JieTestProbe.queued());
        assertArrayEquals(new int[] {2, 1, 1}, delta(before));
        b.destroy(true);
        a.destroy(true);
        JieTestProbe.flush();
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }

    @Test
    public void copyOfDestroyedSourceIsRefused() {
        int[] before = JieTestProbe.statistics();
        DastResult a = new DastResult(2);
        a.destroy(true);
        DastResult b = new DastResult(0L);
        refused("DastResult.copyInstance: Object already destroyed", () -> b.copyInstance(a));
        assertEquals(0, b.ref);
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }

    @Test
    public void sourceAfterCopyDeletedTheObjectIsRefused() {
        int[] before = JieTestProbe.statistics();
        DastResult a = new DastResult(2);
        DastResult b = new DastResult(0L);
        b.copyInstance(a);
        b.destroy(true);
        DastResult c = new DastResult(0L);
        refused("DastResult.copyInstance: Object already destroyed", () -> c.copyInstance(a));
        a.destroy(true);
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }

    @Test
    public void copyOfNullNamesTheParameter() {
        DastResult b = new DastResult(0L);
        nullArg("other_obj", () -> b.copyInstance(null));
        assertEquals(0, b.ref);
    }

    @Test
    public void fieldCountOutsideByteIsRefused() {
        int[] before = JieTestProbe.statistics();
        for (int n : new int[] {300, 256, -1}) {
            refused("DastResult.createInstance: Field count out of range: " + n,
                () -> new DastResult(n));
        }
        new DastResult(255).destroy(true);
        new DastResult(0).destroy(true);
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }

    @Test
    public void otherClassesLiveAndDie() {
        int[] before = JieTestProbe.statistics();
        DastCandidate cand = new DastCandidate();
        DastStatus status = new DastStatus();
        DastCombination comb = new DastCombination();
        ZodReporter rep = new ZodReporter(false);
        ZodReporter stamped = new ZodReporter(true);
        assertArrayEquals(new int[] {5, 5, 0}, delta(before));
        DastCandidate cand2 = new DastCandidate();
        cand2.copyInstance(cand);
        DastStatus status2 = new DastStatus();
        status2.copyInstance(status);
        DastCombination comb2 = new DastCombination();
        comb2.copyInstance(comb);
        ZodReporter rep2 = new ZodReporter(false);
        rep2.copyInstance(rep);
        assertEquals(4, JieTestProbe.queued());
        JieTestProbe.flush();
        cand.destroy(true);
        status.destroy(false);
        comb.destroy(true);
        rep.destroy(false);
        assertEquals(0, JieTestProbe.queued());
        assertArrayEquals(new int[] {5, 5, 0}, delta(before));
        cand2.close();
        status2.close();
        comb2.destroy(false);
        rep2.destroy(false);
        stamped.close();
        assertEquals(2, JieTestProbe.queued());
        assertEquals(2, JieTestProbe.flush());
        assertArrayEquals(new int[] {0, 0, 0}, delta(before));
    }

    @Test
    public void objectsWithoutHandleIgnoreDestroy() {
        new DastSuggestion().destroy(true);
        new TeraEval(0L).destroy(false);
        DastSuggestion s = new DastSuggestion();
        refused("DastSuggestion.copyInstance: Object already destroyed",
            () -> s.copyInstance(new DastSuggestion()));
    }
}
