package com.velmora.jie;

/**
 * A sink of the library's messages.
 *
 * The field {@code ref} holds the address of the object's native handle, 0
 * when it has none. {@link #destroy(boolean)} with true deletes an owned kernel
 * object at once, with false queues it for a later batch deletion.
 */
public class ZodReporter implements AutoCloseable {
    static {
        JieLibrary.load();
    }

    long ref;

    /** Used by the library, which stores the handle into {@code ref} itself. */
    protected ZodReporter(long ref) {
        this.ref = ref;
    }

    /** A reporter writing to standard output, with or without time stamps. */
    public ZodReporter(boolean addTimeStamps) {
        createInstance(addTimeStamps);
    }

    private native void createInstance(boolean add_time_stamps);

    /** Makes this object share other_obj's kernel object and take over its ownership. */
    public native void copyInstance(ZodReporter other_obj);

    /** Releases this object's handle; a second call does nothing. */
    public native void destroy(boolean synced);

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }
}
