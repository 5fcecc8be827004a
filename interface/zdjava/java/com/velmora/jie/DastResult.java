package com.velmora.jie;

/**
 * A result of a session command: category, reason, per-field states and candidates, suggestions.
 *
 * The field {@code ref} holds the address of the object's native handle, 0
 * when it has none. {@link #destroy(boolean)} with true deletes an owned kernel
 * object at once, with false queues it for a later batch deletion.
 */
public class DastResult implements AutoCloseable {
    static {
        JieLibrary.load();
    }

    long ref;

    /** Used by the library, which stores the handle into {@code ref} itself. */
    protected DastResult(long ref) {
        this.ref = ref;
    }

    /** An empty result of numFields fields (0 to 255). */
    public DastResult(int numFields) {
        createInstance(numFields);
    }

    private native void createInstance(int value);

    /** Makes this object share other_obj's kernel object and take over its ownership. */
    public native void copyInstance(DastResult other_obj);

    /** Releases this object's handle; a second call does nothing. */
    public native void destroy(boolean synced);

    /** Category constants of {@link #getCategory()}. */
    public static final int NONE = 0;
    public static final int SAMPLE = 1;
    public static final int SUGGEST = 2;
    public static final int SELECT = 3;
    public static final int CONFIRM = 4;
    public static final int MATCH = 5;
    public static final int EXACT = 6;
    public static final int NO_DECISION = 7;

    /** True when the command behind this result can be redone. */
    public native boolean canRedo();

    /** True when the command behind this result can be undone. */
    public native boolean canUndo();

    /** The deciding reason; raises when the result has none. */
    public native String getReason();

    /** The deciding rule, null when no rule decided. */
    public native String getRule();

    /** The field the candidates belong to (the next field to ask for). */
    public native int getCurrField();

    /** The category, one of the constants above. */
    public native int getCategory();

    /** The number of candidates of the current field. */
    public native int getNumAlts();

    /** The number of fields (0 to 255). */
    public native int getNumFields();

    /** The number of suggestions. */
    public native int getNumSuggs();

    /** The number of records left in the selected context, -1 when not set. */
    public native int getSizeContext();

    /** Stores the context size; answers 0. */
    public native int setSizeContext(int size);

    /** The number of candidates of field; 0 for a negative or unknown field. */
    public native int getNumAltsField(int field);

    /** The sum of the hit counts of the field's candidates (negative: the current field). */
    public native int sumAltHits(int field);

    // Edits. A view (getAlt, getAltField, getFieldStatus, getSugg) taken
    // before an edit is not valid after it: fetch it again.

    /** Appends num blank candidates to field; the former count. */
    public native int addCands(int field, int num);

    /** Appends num blank candidates to the current field; the former count. */
    public native int addFocusCands(int num);

    /** Inserts num blank suggestions at pos; the new number of suggestions. */
    public native int addSuggs(int num, int pos);

    /** Keeps the first num suggestions; the number removed. */
    public native int cut(int num);

    /** Keeps the first n candidates of field; answers 0. */
    public native int cutCands(int field, int n);

    /** Moves one suggestion; answers 0. */
    public native int moveSugg(int oldPos, int newPos);

    /** Removes the n-th candidate of the current field; the new count. */
    public native int removeCand(int n);

    /** Removes the n-th candidate of field (negative: the current field); the new count. */
    public native int removeCandIdx(int field, int n);

    /** Removes the n-th suggestion; the new number of suggestions. */
    public native int removeSugg(int n);

    /** Sorts suggestions and candidates by quality again; answers 0. */
    public native int resort();

    /** Stores the category; answers 0. */
    public native int setCategory(int category);

    /** Shuffles the suggestions from, up to but not including, to; to - from, -1 outside 0..getNumSuggs(). */
    public native int shuffleSuggs(int from, int to);

    /** Keeps the best candidate per string of field; the number kept. */
    public native int dedupCands(int field);

    /** Keeps the best suggestion per string of field; the number kept. */
    public native int dedupSuggs(int field);

    /** Joins suggestions with the same string on field; the number of groups. */
    public native int groupSuggs(int field);

    /** Swaps two suggestions; answers 0. */
    public native int swapSuggs(int first, int second);

    /** A view of the n-th candidate of the current field. */
    public native DastCandidate getAlt(int n);

    /** A view of the n-th candidate of field. */
    public native DastCandidate getAltField(int field, int n);

    /** A view of the status of field. */
    public native DastStatus getFieldStatus(int field);

    /** A view of the n-th suggestion. */
    public native DastSuggestion getSugg(int n);

    /**
     * Appends other's suggestions and candidates; other is emptied and should
     * be destroyed. Refused (-1) when the field counts differ: other keeps its result.
     */
    public native int concat(DastResult other);

    /**
     * Merges other into this result, sorted and without duplicates; other is
     * emptied. Refused (-1) when the field counts differ: other keeps its result.
     */
    public native int merge(DastResult other);

    /** Removes every suggestion whose record holds exactly string in field. */
    public native int filter(int field, String string);

    /** Sets the quality (0 to 255) of a candidate of this result. */
    public native int setQuality(DastCandidate cand, int newQual);

    /** Sets the quality (0 to 255) of a candidate given by its place. */
    public native int setQualityIdx(int field, int candIdx, int newQual);

    /** Sets the deciding reason (a copy). */
    public native int setReason(String jreason);

    /** Sets the deciding rule (a copy). */
    public native int setRule(String jrule);

    /** Sets the shown string of a candidate of this result. */
    public native int setRep(DastCandidate cand, String newRep);

    /** Sets the shown string of a candidate given by its place. */
    public native int setRepIdx(int field, int cand, String newRep);

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }
}
