package com.velmora.jie;

/**
 * Every object the library makes for a kernel object passes through
 * {@link #logObject}, whose answer is what the native hands to its caller.
 * This one hands back the object unchanged.
 */
public final class LVCallLog {
    private LVCallLog() {
    }

    public static Object logObject(Object obj) {
        return obj;
    }
}
