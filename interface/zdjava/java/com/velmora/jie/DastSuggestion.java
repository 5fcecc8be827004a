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

    /**
     * Replaces this suggestion's record, id and flag by a copy of source's; -1 (and an
     * exception) for a source without record, a destroyed source, or a held record of
     * another field count.
     */
    public native int copy(DastSuggestion source);

    /** The string of one field, "" for a field without one. */
    public native String getFieldRep(int field);

    /** The per-field qualities (0 to 255), one per field. */
    public native int[] getQualities();

    /** The overall quality, 0 to 255. */
    public native int getQuality();

    /** The quality of one field, 0 to 255. */
    public native int getFieldQuality(int field);

    /** The id of the record in its base. */
    public native int getRecordId();

    /** The field strings, "" for a field without one, null throughout a record without strings. */
    public native String[] getRep();

    /** Sets the quality (0 to 255) of one field; answers 0. */
    public native int setFieldQuality(int fieldIdx, int quality);

    /** Sets the overall quality (0 to 255); answers it. */
    public native int setQuality(int quality);

    /** Sets the string of one field (copied); answers 0. */
    public native int setRep(int fieldIdx, String rep);

    /** Sets the record's info text (copied); answers 0. */
    public native int setRecordInfo(String info);

    /** Appends info to the record's info text after one blank; answers 0. */
    public native int appendRecordInfo(String info);

    /** The record's info text, "" when it has none. */
    public native String getRecordInfo();

    /** The info text of one field, "" when it has none. */
    public native String getFieldInfo(int field);

    /** Sets the info text of one field (copied); answers 0. */
    public native int setFieldInfo(int field, String info);

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }
}
