package com.velmora.jie;

/** Test-only view of the native core's counters and deletion queue. */
final class JieTestProbe {
    static {
        JieLibrary.load();
        System.loadLibrary("jie_test_probe");
    }

    private JieTestProbe() {
    }

    /** Live handles, kernel objects owned by live handles, objects waiting in the queue. */
    static native int[] statistics();

    /** Objects waiting in the deletion queue. */
    static native int queued();

    /** Deletes every queued object now; answers how many there were. */
    static native int flush();

    /** Calls the native DastSession.clone with a null object. */
    static native Object cloneNullSession();

    static int references() {
        return statistics()[0];
    }

    static int alive() {
        return statistics()[1];
    }

    static int dead() {
        return statistics()[2];
    }
}
