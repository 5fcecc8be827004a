package com.velmora.jie;

/** Test-only natives that hand kernel objects of the word classes to Java. */
final class WordProbe {
    static {
        JieLibrary.load();
        System.loadLibrary("jie_test_probe");
    }

    private WordProbe() {
    }

    /** A new kernel object of the named word class (short name), owned by the answer. */
    static native Object makeOwned(String name);

    /** An owned graph of n nodes; node i has i + 1 edges, newest (origin i) first. */
    static native TeraScanGraph makeGraph(int nodes);

    /** Borrowed node i of the graph; keeps the graph's handle. */
    static native TeraScanNode node(TeraScanGraph graph, int i);

    /** Borrowed first edge of the node; keeps the node's handle. */
    static native TeraScanEdge firstEdge(TeraScanNode node);

    /** Borrowed next edge; keeps the asked edge's handle. */
    static native TeraScanEdge nextEdge(TeraScanEdge edge);

    /** The node's edge list, owned by the answer, converted with the node's handle as parent. */
    static native TeraScanEdge detachEdges(TeraScanNode node);

    static native int numEdges(TeraScanNode node);

    static native int edgeOrigin(TeraScanEdge edge);

    /** Gives target a new owned TeraIndex whose handle keeps parent's handle. */
    static native void attachIndex(TeraIndex target, TeraScanGraph parent);

    /** Converts a null kernel object. */
    static native Object convertNull();

    /** Converts an owned TeraIndex with an IllegalStateException pending. */
    static native Object convertPending();

    /** Count, ownership and parent of a live handle. */
    static native int handleCount(long ref);

    static native int handleOwns(long ref);

    static native long handleParent(long ref);

    /** The answers of the module functions of the twelve word classes. */
    static native int[] moduleAnswers();
}
