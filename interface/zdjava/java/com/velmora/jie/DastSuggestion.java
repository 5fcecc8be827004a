package com.velmora.jie;

/**
 * One suggested record of a result.
 *
 * The field {@code ref} holds the address of the object's native handle, 0
 * when it has none. {@link #destroy(boolean)} with true deletes an owned kernel
 * object at once, with false queues it for a later batch deletion.
 */
public class DastSuggestion implements AutoCloseable {
    static {
        JieLibrary.load();
    }

    long ref;

    /** Used by the library, which stores the handle into {@code ref} itself. */
    protected DastSuggestion(long ref) {
        this.ref = ref;
    }

    /** An object without a suggestion, to receive one by {@link #copyInstance}. */
    public DastSuggestion() {
    }

    /** Makes this object share other_obj's kernel object and take over its ownership. */
    public native void copyInstance(DastSuggestion other_obj);

    /** Releases this object's handle; a second call does nothing. */
    public native void destroy(boolean synced);

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }
}
