package com.velmora.jie;

/**
 * A combination of session fields: weighted fields joined by a logic, or a flexform configuration.
 *
 * The field {@code ref} holds the address of the object's native handle, 0
 * when it has none. {@link #destroy(boolean)} with true deletes an owned kernel
 * object at once, with false queues it for a later batch deletion.
 */
public class DastCombination implements AutoCloseable {
    static {
        JieLibrary.load();
    }

    long ref;

    /** Used by the library, which stores the handle into {@code ref} itself. */
    protected DastCombination(long ref) {
        this.ref = ref;
    }

    /** An empty fixed-form combination. */
    public DastCombination() {
        createInstance();
    }

    private native void createInstance();

    /** Makes this object share other_obj's kernel object and take over its ownership. */
    public native void copyInstance(DastCombination other_obj);

    /** Releases this object's handle; a second call does nothing. */
    public native void destroy(boolean synced);

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }
}
