package com.velmora.jie;

/**
 * Test-only natives for the record-base tests: field methods (their Java
 * natives are not built yet), the kernel's build worker count, and the same
 * build run straight in C++ for comparison.
 */
final class BaseProbe {
    static {
        JieLibrary.load();
        System.loadLibrary("jie_test_probe");
    }

    private BaseProbe() {
    }

    /** Gives the field the edit method; the field's index, or negative. */
    static native int configureEdit(DastBase base, String field);

    /** Sets the process-wide build worker count; the value stored. */
    static native int setBuildWorkers(int n);

    static native int getBuildWorkers();

    /** The records of the base a session searches; -1 without a session. */
    static native int sessionRecords(DastSession session);

    /** The field names of a base (null for an unnamed field). */
    static native String[] fieldNames(DastBase base);

    /** The field's alias pairs as "to|from|penalty"; null when it has no alias reader. */
    static native String[] aliasPairs(DastBase base, int field);

    /**
     * Builds the same base in C++ with a capturing reporter (as default and
     * as the build's reporter): {rc, records, lines...}.
     */
    static native String[] buildInCpp(String[] names, String type, String records, String dir,
            String sort);
}
