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

    /**
     * A reporter handing every text to {@code jie_reporter.print(String)};
     * with null, a reporter without target. The target first receives
     * "Initializing JieReporter, pointer: " followed by an address.
     */
    public static native ZodReporter factory(Object jie_reporter, boolean add_time_stamp);

    /** The process-wide default reporter, not owned by the answer. */
    public static native ZodReporter getDefaultReporter();

    /** A new reporter that discards everything. */
    public static native ZodReporter getNullReporter();

    /** Makes this reporter the process-wide default; a destroyed one empties it. 0. */
    public native int setAsDefault();

    /** Prints the text through this reporter; its answer (0 for a destroyed object). */
    public native int print(String string);

    /** Switches the progress lines on or off; 1 or 0. */
    public static native int setProgress(boolean value);

    /** Sets the limit of configuration echo lines (negative: none); answers it. */
    public static native int setNumConfOptLimit(int limit);

    /** The limit of configuration echo lines. */
    public static native int getNumConfOptLimit();

    /** Releases the Java targets of deleted Java reporters; how many. */
    public static native int cleanGlobalRef();

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }
}
