package com.velmora.jie;

import static com.velmora.jie.JieAsserts.nullArg;
import static com.velmora.jie.JieAsserts.raises;
import static com.velmora.jie.JieAsserts.refused;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertSame;

import java.lang.reflect.Method;
import org.junit.Before;
import org.junit.Rule;
import org.junit.Test;

public class WordHandlesTest {
    private static final String[] CLASSES = {
        "TeraAuto", "TeraEdit", "TeraIndex", "TeraMulti", "TeraMultiAlias", "TeraScanEdge",
        "TeraScanNode", "TeraScanGraph", "TeraStandardQuery", "TeraTransform", "TeraWord",
        "TeraWords",
    };

    @Rule
    public final JieAsserts.NoLeaks leaks = new JieAsserts.NoLeaks();

    @Before
    public void emptyQueue() {
        assertEquals(0, JieTestProbe.queued());
    }

    /** References, live owned objects and queued objects since the test began. */
    private void assertDelta(int refs, int alive, int dead) {
        assertArrayEquals(new int[] {refs, alive, dead}, leaks.delta());
    }

    private static long ref(Object o) throws Exception {
        return o.getClass().getDeclaredField("ref").getLong(o);
    }

    private static void destroy(Object o, boolean synced) throws Exception {
        Method m = o.getClass().getMethod("destroy", boolean.class);
        m.invoke(o, synced);
    }

    @Test
    public void everyClassConvertsOwnedAndDestroys() throws Exception {
        for (String name : CLASSES) {
            Object o = WordProbe.makeOwned(name);
            assertSame(name, Class.forName("com.velmora.jie." + name), o.getClass());
            assertNotEquals(name, 0, ref(o));
            assertEquals(name, 1, WordProbe.handleOwns(ref(o)));
            assertDelta(1, 1, 0);
            destroy(o, true);
            assertEquals(name, 0, ref(o));
            assertDelta(0, 0, 0);
            assertEquals(name, 0, JieTestProbe.queued());
            destroy(o, true);
            destroy(o, false);
            assertDelta(0, 0, 0);

            Object q = WordProbe.makeOwned(name);
            destroy(q, false);
            assertEquals(name, 0, ref(q));
            assertDelta(0, 0, 1);
            assertEquals(name, 1, JieTestProbe.queued());
            assertEquals(name, 1, JieTestProbe.flush());
            assertDelta(0, 0, 0);
        }
    }

    @Test
    public void closeDeletesAtOnce() throws Exception {
        try (TeraWord w = (TeraWord) WordProbe.makeOwned("TeraWord")) {
            assertNotEquals(0, w.ref);
            assertDelta(1, 1, 0);
        }
        assertDelta(0, 0, 0);
        assertEquals(0, JieTestProbe.queued());
    }

    @Test
    public void nullAndPendingConversionsMakeNothing() {
        assertNull(WordProbe.convertNull());
        assertDelta(0, 0, 0);
        raises(IllegalStateException.class, "pending", () -> WordProbe.convertPending());
        assertDelta(0, 0, 0);
        assertEquals(0, JieTestProbe.queued());
    }

    @Test
    public void destroyWithoutHandleDoesNothing() {
        TeraAuto never = new TeraAuto(0);
        never.destroy(true);
        never.destroy(false);
        assertEquals(0, never.ref);
        assertDelta(0, 0, 0);
    }

    @Test
    public void borrowedNodeKeepsGraphAlive() {
        for (boolean synced : new boolean[] {true, false}) {
            TeraScanGraph g = WordProbe.makeGraph(3);
            TeraScanNode n = WordProbe.node(g, 1);
            assertEquals(0, WordProbe.handleOwns(n.ref));
            assertEquals(g.ref, WordProbe.handleParent(n.ref));
            assertEquals(2, WordProbe.handleCount(g.ref));
            assertDelta(2, 1, 0);
            long graphHandle = g.ref;
            g.destroy(synced);
            assertEquals(0, g.ref);
            // Only the Java object's reference went: handle and graph live on.
            assertEquals(1, WordProbe.handleCount(graphHandle));
            assertDelta(2, 1, 0);
            assertEquals(0, JieTestProbe.queued());
            assertEquals(2, WordProbe.numEdges(n));
            n.destroy(synced);
            assertEquals(0, n.ref);
            if (synced) {
                assertDelta(0, 0, 0);
                assertEquals(0, JieTestProbe.queued());
            } else {
                assertDelta(0, 0, 1);
                assertEquals(1, JieTestProbe.queued());
                assertEquals(1, JieTestProbe.flush());
                assertDelta(0, 0, 0);
            }
        }
    }

    @Test
    public void chainOfParentsGoesWithTheLastChild() {
        TeraScanGraph g = WordProbe.makeGraph(2);
        TeraScanNode n = WordProbe.node(g, 1);
        TeraScanEdge e1 = WordProbe.firstEdge(n);
        TeraScanEdge e2 = WordProbe.nextEdge(e1);
        assertNull(WordProbe.nextEdge(e2));
        assertEquals(1, WordProbe.edgeOrigin(e1));
        assertEquals(0, WordProbe.edgeOrigin(e2));
        assertEquals(e1.ref, WordProbe.handleParent(e2.ref));
        assertEquals(n.ref, WordProbe.handleParent(e1.ref));
        assertDelta(4, 1, 0);
        g.destroy(true);
        n.destroy(true);
        e1.destroy(true);
        assertDelta(4, 1, 0);
        assertEquals(0, WordProbe.edgeOrigin(e2));
        e2.destroy(true);
        assertDelta(0, 0, 0);
        assertEquals(0, JieTestProbe.queued());
    }

    @Test
    public void ownedWithParentDoesNotRaiseIt() {
        TeraScanGraph g = WordProbe.makeGraph(2);
        TeraScanNode n = WordProbe.node(g, 1);
        assertEquals(1, WordProbe.handleCount(n.ref));
        TeraScanEdge list = WordProbe.detachEdges(n);
        assertEquals(1, WordProbe.handleOwns(list.ref));
        assertEquals(0, WordProbe.handleParent(list.ref));
        assertEquals(1, WordProbe.handleCount(n.ref));
        assertEquals(0, WordProbe.numEdges(n));
        assertEquals(1, WordProbe.edgeOrigin(list));
        assertDelta(3, 2, 0);
        n.destroy(true);
        g.destroy(true);
        assertDelta(1, 1, 0);
        // The detached list outlives its graph and goes whole.
        TeraScanEdge second = WordProbe.nextEdge(list);
        assertEquals(0, WordProbe.edgeOrigin(second));
        list.destroy(true);
        assertDelta(2, 1, 0);
        second.destroy(true);
        assertDelta(0, 0, 0);
    }

    @Test
    public void forcedParentOfAttachedObject() {
        TeraScanGraph g = WordProbe.makeGraph(1);
        TeraIndex t = new TeraIndex(0);
        WordProbe.attachIndex(t, g);
        assertEquals(1, WordProbe.handleOwns(t.ref));
        assertEquals(g.ref, WordProbe.handleParent(t.ref));
        assertEquals(2, WordProbe.handleCount(g.ref));
        assertDelta(2, 2, 0);
        // Attaching again releases the first handle to the queue.
        WordProbe.attachIndex(t, g);
        assertEquals(2, WordProbe.handleCount(g.ref));
        assertDelta(2, 2, 1);
        assertEquals(1, JieTestProbe.queued());
        g.destroy(true);
        assertDelta(2, 2, 1);
        t.destroy(true);
        assertDelta(0, 0, 1);
        assertEquals(1, JieTestProbe.flush());
        assertDelta(0, 0, 0);
    }

    @Test
    public void copyMovesOwnership() {
        TeraAuto a = (TeraAuto) WordProbe.makeOwned("TeraAuto");
        TeraAuto b = new TeraAuto(0);
        b.copyInstance(a);
        assertNotEquals(0, b.ref);
        assertNotEquals(a.ref, b.ref);
        assertEquals(1, WordProbe.handleOwns(b.ref));
        assertEquals(0, WordProbe.handleOwns(a.ref));
        assertDelta(2, 1, 0);
        a.destroy(true);
        assertDelta(1, 1, 0);
        assertEquals(0, JieTestProbe.queued());
        b.destroy(true);
        assertDelta(0, 0, 0);
    }

    @Test
    public void copyOfBorrowedKeepsItsParent() {
        TeraScanGraph g = WordProbe.makeGraph(1);
        TeraScanNode n = WordProbe.node(g, 0);
        TeraScanNode c = new TeraScanNode(0);
        c.copyInstance(n);
        assertEquals(g.ref, WordProbe.handleParent(c.ref));
        assertEquals(3, WordProbe.handleCount(g.ref));
        assertEquals(0, WordProbe.handleOwns(c.ref));
        g.destroy(true);
        n.destroy(true);
        assertEquals(1, WordProbe.numEdges(c));
        assertDelta(2, 1, 0);
        c.destroy(true);
        assertDelta(0, 0, 0);
    }

    @Test
    public void copyIntoOwnerQueuesItsObject() {
        TeraIndex a = (TeraIndex) WordProbe.makeOwned("TeraIndex");
        TeraIndex b = (TeraIndex) WordProbe.makeOwned("TeraIndex");
        assertDelta(2, 2, 0);
        b.copyInstance(a);
        assertDelta(2, 1, 1);
        assertEquals(1, JieTestProbe.queued());
        b.destroy(true);
        assertDelta(1, 0, 1);
        a.destroy(true);
        assertDelta(0, 0, 1);
        assertEquals(1, JieTestProbe.flush());
        assertDelta(0, 0, 0);
    }

    @Test
    public void copyFromDestroyedOrStaleSourceRaises() {
        TeraEdit gone = (TeraEdit) WordProbe.makeOwned("TeraEdit");
        gone.destroy(true);
        TeraEdit target = new TeraEdit(0);
        refused("TeraEdit.copyInstance: Object already destroyed", () -> target.copyInstance(gone));
        assertEquals(0, target.ref);
        nullArg("other_obj", () -> target.copyInstance(null));
        // After the copy deleted the shared object, its source is stale.
        TeraEdit source = (TeraEdit) WordProbe.makeOwned("TeraEdit");
        target.copyInstance(source);
        target.destroy(true);
        assertDelta(1, 0, 0);
        TeraEdit late = new TeraEdit(0);
        refused("TeraEdit.copyInstance: Object already destroyed", () -> late.copyInstance(source));
        assertEquals(0, late.ref);
        source.destroy(true);
        assertDelta(0, 0, 0);
    }

    @Test
    public void moduleFunctionsAnswerZero() {
        int[] answers = WordProbe.moduleAnswers();
        assertEquals(13, answers.length);
        assertArrayEquals(new int[13], answers);
        assertDelta(0, 0, 0);
        assertEquals(0, JieTestProbe.queued());
    }
}
