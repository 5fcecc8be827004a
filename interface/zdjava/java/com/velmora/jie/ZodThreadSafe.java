package com.velmora.jie;

/**
 * Registration of Java threads with the library. A Java thread other than the
 * one that loaded the library calls {@link #makeThreadSafe()} before its first
 * other native call and {@link #terminateThread()} after its last one.
 */
public final class ZodThreadSafe {
    static {
        JieLibrary.load();
    }

    private ZodThreadSafe() {
    }

    /** Registers the calling thread; 0. */
    public static native int makeThreadSafe();

    /** Unregisters the calling thread; 0. */
    public static native int terminateThread();
}
