package com.velmora.jie;

/**
 * Loads libzandrel.so once per class loader. Every class with natives runs
 * {@link #load()} in its static initialiser, so the natives are bound by name
 * on first use; the library has no load hook of its own.
 */
public final class JieLibrary {
    static {
        System.loadLibrary("zandrel");
    }

    private JieLibrary() {
    }

    /** Loads the library (the work is done by the class initialiser, once). */
    public static void load() {
    }
}
