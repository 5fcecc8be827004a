package com.velmora.jie;

/**
 * The library's a prepared query word.
 *
 * The field {@code ref} holds the address of the object's native handle, 0
 * when it has none.
 */
public class TeraStandardQuery implements AutoCloseable {
    static {
        JieLibrary.load();
    }

    long ref;

    /** Used by the library, which stores the handle into {@code ref} itself. */
    protected TeraStandardQuery(long ref) {
        this.ref = ref;
    }

    /** Makes this object share other_obj's kernel object and take over its ownership. */
    public native void copyInstance(TeraStandardQuery other_obj);

    /** Releases this object's handle; a second call does nothing. */
    public native void destroy(boolean synced);

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }
}
