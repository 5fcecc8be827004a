package com.velmora.jie;

/**
 * The library's the edit-distance dictionary.
 *
 * The field {@code ref} holds the address of the object's native handle, 0
 * when it has none.
 */
public class TeraEdit implements AutoCloseable {
    static {
        JieLibrary.load();
    }

    long ref;

    /** Used by the library, which stores the handle into {@code ref} itself. */
    protected TeraEdit(long ref) {
        this.ref = ref;
    }

    /** Makes this object share other_obj's kernel object and take over its ownership. */
    public native void copyInstance(TeraEdit other_obj);

    /** Releases this object's handle; a second call does nothing. */
    public native void destroy(boolean synced);

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }
}
