package com.velmora.jie;

/** Test-only: a built person base and readers of session settings. */
final class ConfigProbe {
    static {
        JieLibrary.load();
        System.loadLibrary("jie_test_probe");
    }

    private ConfigProbe() {
    }

    /** A base of n generated persons built in dir (fields FIRST .. PHONE); null on failure. */
    static native DastBase persons(String dir, int n, long seed);

    /** One setting of the session by name, field for per-field ones; -1000 when unknown. */
    static native int setting(DastSession s, String what, String field);

    /** A text setting ("script", "assess", "rules", "logic"); null for none. */
    static native String text(DastSession s, String what);

    /** Puts a new result into the session's cache. */
    static native int cacheResult(DastSession s);

    /** Sets the configuration's automatic mark. */
    static native int setAuto(DastSession s, int value);

    static int setting(DastSession s, String what) {
        return setting(s, what, null);
    }
}
