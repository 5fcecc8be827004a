package com.velmora.jie;

/** Test-only natives for the tests that run sessions on several Java threads. */
final class ThreadProbe {
    static {
        JieLibrary.load();
        System.loadLibrary("jie_test_probe");
    }

    private ThreadProbe() {
    }

    /** The kernel's count of registered threads. */
    static native int registeredThreads();

    /**
     * Starts threads kernel threads that each print lines lines "worker t line i"
     * through the default reporter, and joins them; 0, or -1 when one could not start.
     */
    static native int printFromWorkers(int threads, int lines);
}
