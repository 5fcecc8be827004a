package com.velmora.jie;

/**
 * One candidate value of a session field in a result.
 *
 * The field {@code ref} holds the address of the object's native handle, 0
 * when it has none. {@link #destroy(boolean)} with true deletes an owned kernel
 * object at once, with false queues it for a later batch deletion.
 */
public class DastCandidate implements AutoCloseable {
    static {
        JieLibrary.load();
    }

    long ref;

    /** Used by the library, which stores the handle into {@code ref} itself. */
    protected DastCandidate(long ref) {
        this.ref = ref;
    }

    /** A free-standing candidate: no string, status 0, no hits, quality 0. */
    public DastCandidate() {
        createInstance();
    }

    private native void createInstance();

    /** Makes this object share other_obj's kernel object and take over its ownership. */
    public native void copyInstance(DastCandidate other_obj);

    /** Releases this object's handle; a second call does nothing. */
    public native void destroy(boolean synced);

    /** The number of hits behind the candidate. */
    public native int getNumHits();

    /** The representative string. */
    public native String getRep();

    /** The quality, 0 to 255. */
    public native int getQuality();

    /** The status: 4 in the context, 3 only outside it, 2 undetermined. */
    public native int getStatus();

    /** Stores a number of hits of 0 or more; answers it. */
    public native int setNumHits(int numHits);

    /** Stores a status of 0 or more; answers it. */
    public native int setStatus(int status);

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }
}
