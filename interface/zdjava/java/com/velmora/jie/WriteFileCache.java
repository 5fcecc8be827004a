package com.velmora.jie;

/**
 * Output files kept open by name: each string is appended with a NUL byte
 * and answered by its start position in its file, 13 digits padded with
 * zeros (the identifier of a text in a full-text file). A file is emptied the
 * first time the cache meets its name and stays open until {@link #close()}
 * or until the cache is deleted. One thread at a time per cache.
 *
 * The field {@code ref} holds the address of the object's native handle, 0
 * when it has none. {@link #destroy(boolean)} with true deletes the cache (so
 * closes its files) at once, with false queues it for a later batch deletion.
 * This class is not {@link AutoCloseable}: its {@code close} closes the files
 * and keeps the cache.
 */
public class WriteFileCache {
    static {
        JieLibrary.load();
    }

    long ref;

    /** Used by the library, which stores the handle into {@code ref} itself. */
    protected WriteFileCache(long ref) {
        this.ref = ref;
    }

    /** A cache that opens filename (emptying it) at once; null opens nothing. */
    public WriteFileCache(String filename) {
        createInstance(filename);
    }

    private native void createInstance(String filename);

    /** Appends text and its NUL byte to filename; answers its start position, 13 digits. */
    public native String putString(String filename, String text);

    /** Closes every file and forgets every name; answers the number of files closed. */
    public native int close();

    /** Makes this object share other_obj's kernel object and take over its ownership. */
    public native void copyInstance(WriteFileCache other_obj);

    /** Releases this object's handle; a second call does nothing. */
    public native void destroy(boolean synced);
}
