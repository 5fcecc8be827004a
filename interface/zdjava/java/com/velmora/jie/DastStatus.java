package com.velmora.jie;

/**
 * The state of one session field in a result.
 *
 * The field {@code ref} holds the address of the object's native handle, 0
 * when it has none. {@link #destroy(boolean)} with true deletes an owned kernel
 * object at once, with false queues it for a later batch deletion.
 */
public class DastStatus implements AutoCloseable {
    static {
        JieLibrary.load();
    }

    long ref;

    /** Used by the library, which stores the handle into {@code ref} itself. */
    protected DastStatus(long ref) {
        this.ref = ref;
    }

    /** An empty status. */
    public DastStatus() {
        createInstance();
    }

    private native void createInstance();

    /** Makes this object share other_obj's kernel object and take over its ownership. */
    public native void copyInstance(DastStatus other_obj);

    /** Releases this object's handle; a second call does nothing. */
    public native void destroy(boolean synced);

    /** The field's match status. */
    public native int getStatus();

    /** The number of records found for the field. */
    public native int numRecords();

    /** The quality of the field's best candidate, 0 to 255. */
    public native int bestCandidate();

    /** The field's query string. */
    public native String getString();

    /** The field's query mode; null for a mode without a name. */
    public native DastSession.Mode getMode();

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }
}
