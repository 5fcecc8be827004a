package com.velmora.jie;

/**
 * A record base: named fields, their methods and access structures, its records.
 *
 * The field {@code ref} holds the address of the object's native handle, 0
 * when it has none. {@link #destroy(boolean)} with true deletes an owned kernel
 * object at once, with false queues it for a later batch deletion.
 */
public class DastBase implements AutoCloseable {
    static {
        JieLibrary.load();
    }

    long ref;

    /** Used by the library, which stores the handle into {@code ref} itself. */
    protected DastBase(long ref) {
        this.ref = ref;
    }

    /** An empty base of the named fields (at most 64), its access structures in accessDir. */
    public DastBase(String version, String[] fields, String accessDir) {
        createInstance(version, fields, accessDir);
    }

    private native void createInstance(String version, String[] fields, String access_dir);

    /** Makes this object share other_obj's kernel object and take over its ownership. */
    public native void copyInstance(DastBase other_obj);

    /** Releases this object's handle; a second call does nothing. */
    public native void destroy(boolean synced);

    /**
     * Gives the field its storage type ("features|interval|indexing|storage"),
     * its aliases (null: none) and collation (null: none). 0, or -1 for an
     * unknown field or a bad type.
     */
    public native int assignInternal(String field_name, String type, JieAlias[] aliases,
            String collation, ZodReporter report);

    /**
     * Builds the base from a record file; sort_type "FULL" or "PARTIAL" (any
     * case) sorts, anything else does not. A null reporter drops progress lines.
     */
    public native int make(String filename, String sort_type, ZodReporter report);

    /** Saves the base with its version magic into a file. */
    public native int dump(String filename, ZodReporter report);

    /** Reads (LOADED) or maps (MAPPED, LOCKED) a saved base into this empty base. */
    public native int load(String filename, Memory mode);

    /** The number of records. */
    public native int numRecords();

    /** The saved image of the base, with its version magic. */
    public native byte[] toBuffer();

    /** A new base read from a saved image; the image may change afterwards. */
    public static native DastBase fromBuffer(byte[] buffer);

    /** The mode number of a Memory constant's name: 0 LOADED, 1 MAPPED, else 2. */
    public static native int getMemMode(String mode);

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }

    /** How a saved base is brought in: read, mapped, or mapped and locked. */
    public enum Memory {
        LOADED(0), MAPPED(1), LOCKED(2);

        final int cEnum;

        Memory(int cEnum) {
            this.cEnum = cEnum;
        }

        public int code() {
            return cEnum;
        }
    }
}
