package com.velmora.jie;

/**
 * A search session on a record base. The session keeps its base alive.
 *
 * The field {@code ref} holds the address of the object's native handle, 0
 * when it has none. {@link #destroy(boolean)} with true deletes an owned kernel
 * object at once, with false queues it for a later batch deletion.
 */
public class DastSession implements AutoCloseable {
    static {
        JieLibrary.load();
    }

    long ref;

    /** Used by the library, which stores the handle into {@code ref} itself. */
    protected DastSession(long ref) {
        this.ref = ref;
    }

    /** A session on base; the base lives at least as long as the session. */
    public DastSession(DastBase base) {
        createInstance(base);
    }

    private native void createInstance(DastBase base);

    /** A new, independent session with this session's settings, on the same base. */
    @Override
    public native DastSession clone();

    /** Makes this object share other_obj's kernel object and take over its ownership. */
    public native void copyInstance(DastSession other_obj);

    /** Releases this object's handle; a second call does nothing. */
    public native void destroy(boolean synced);

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }

    // Commands that answer a result. Every answered result is a new object
    // that owns its kernel result, unless the method says otherwise.

    /** A new result holding only the field statuses. */
    public native DastResult result();

    /** A sample of the values of field; an unknown field raises "No object returned". */
    public native DastResult generateSample(String field);

    /**
     * Suggestions from to to (to below 0: up to the last) of the cached result, else of a new
     * evaluation; a null logic is the form's own.
     */
    public native DastResult suggest(boolean delay_transform, String logic, int from, int to);

    /** Steps back in the history. */
    public native DastResult undo(boolean suggest);

    /** Steps forward in the history. */
    public native DastResult redo(boolean suggest);

    /** Sets one field's query and answers the new state. */
    public native DastResult updateResult(String field, String query, Mode mode);

    /**
     * Counts the combinations of values of the queried fields: one query and one mode per
     * session field. Arrays that cannot be read into a query (wrong length, a null mode, a null
     * query where the mode reads it) answer null without an exception; null arrays and flag
     * arrays shorter than the session fields raise. Null flag arrays are all false.
     */
    public native DastResult crossCount(String[] queries, Mode[] modes, boolean[] freqSort,
                                        boolean[] reverse, int maxAlt, boolean noBlank);

    /**
     * Takes the cached result out of the session, which forgets it; the answered object owns
     * it. Nothing cached raises "No object returned".
     */
    public native DastResult getCachedResult();

    /**
     * Searches with one query string and one call mode per session field; the session caches
     * a copy. Arrays that cannot be read into a query answer null without an exception; a null
     * string is allowed where the mode is EMPTY. Null arrays raise.
     */
    public native DastResult search(String[] strings, Mode[] modes, boolean delay_transform);

    /** Runs the rule-engine assessment with one query per session field; arrays as search's. */
    public native DastResult assess(String[] strings, Mode[] modes);

    /** Counts the entries of field that match query; relation and related may be null. */
    public native DastResult count(String field, String query, Mode mode, boolean freqSort,
                                   boolean reverse, boolean group, String relation, String related,
                                   boolean disableBlank, boolean dedupAliases,
                                   boolean groupEquidistant, boolean collapse, int enforceGroups,
                                   boolean removeEmpty, int minValue, int maxAlt, int maxDist);

    /** The cached result itself (fromVal below 1, toVal -1), else a part of its suggestions. */
    public native DastResult view(int fromVal, int toVal);

    /**
     * Rows of records: those of recordList (ids and ranges), else of the current context. A
     * sortBy constant named MIN or MAX picks that value of an abstracted record; any other, and
     * null, the first.
     */
    public native DastResult getRow(String recordList, boolean reverse, String sortField, int from,
                                    int to, Enum<?> sortBy);

    // Commands that change the session's state.

    public native int select(String field);

    /**
     * Selects every field at once, arrays as search's; arrays that cannot be read into a query
     * raise "Error in ZD Java API for  variable !".
     */
    public native int multiSelect(String[] strings, Mode[] modes);

    /** Releases the named fields; a null name is refused before any field is released. */
    public native int deselect(String[] fields);

    /** Sets or clears the flag that keeps the field from being selected; 1. */
    public native int inhibitSelect(String fieldName, boolean value);

    public native int dedup(String field, boolean global);

    public native int widen(String field);

    public native int copyResult(String fieldFrom, String fieldTo);

    public native int persistResult(String field);

    public native int update(String field, String query, Mode mode, boolean force);

    public native int clear(String field, boolean reevalVolatile);

    public native int clearAll();

    /** 0 when nothing restricted the record context, 2 when it was cleared. */
    public native int clearContext();

    /**
     * Moves result into the session's cache; result no longer refers to it afterwards, and its
     * views are refused. A destroyed result, or one its object does not own, is refused.
     */
    public native int cache(DastResult result);

    public native int clearCachedResult();

    public native int evaluateFlexformAlternatives(String cfield, String ifield, String mode);

    public native int limitTime(double percent);

    public native int resetTimer(int precisionLevel);

    /**
     * Applies the result transformations to the untransformed suggestions of res; views of
     * res taken before are refused afterwards.
     */
    public native int transformRes(DastResult res);

    /** Exact occurrences of entryString in the base field behind the session field. */
    public native int getTotalCount(String sessionFieldName, String entryString);

    public native int getTotalCountByIdx(int sessionFieldIdx, String entryString);

    // Configuration and settings.

    /** The call-mode code of a name; -1 for a name it does not know. */
    public static native int getCallMode(String mode);

    /** The alias-display code of a name, in any case; 0 for a name it does not know. */
    public static native int getAliasDisplay(String mode);

    public native boolean isAuto();

    /** Configures the session from a session file. */
    public native int configure(String ses_file);

    public native int addSessionField(String fieldName, String indexField);

    /** The default combination over all session fields; report may be null. */
    public native DastCombination createDefaultCombination(ZodReporter report);

    public native DastCombination getCombination(String comb);

    public native int switchCombination(int id);

    public native int switchActiveCombination(String combiName);

    public native String getLogic();

    public native int setLogic(String logic);

    public native String getAssessIdField();

    public native int setAssessIdField(String field);

    public native String getRuleFile();

    public native int setScriptFunction(String function);

    public native int setFieldWeight(String field, int weight);

    public native int getFieldWeight(String fieldName);

    public native int setFieldPenalty(String field, int penalty);

    public native int setFieldRescale(String field, int rescale);

    public native int setFieldShape(String field, String shape);

    public native int setFieldDefValue(String field, int value);

    public native int setQueryTransform(String fieldName, String transform);

    public native int setResultTransform(String fieldName, String transform);

    public native int setFieldDisplay(String fieldName, AliasDisplay display);

    public native AliasDisplay getFieldDisplay(String fieldName);

    public native int useDisplay(String fieldName, int value);

    public native int setFreeSearchFields(String field, String[] fields);

    public native int setFreeSearchRescale(String field, String freeSearchField, int rescale);

    public native int setFreeSearchShape(String field, String freeSearchField, String shape);

    public native int setFlexFormOutputWeight(String controlField, String outputField, int weight);

    public native int setMinConf(int conf);

    public native int setMaxDist(int dist);

    public native int setNumSuggs(int suggs);

    public native int setResultType(int resultType);

    public native int setRunTime(int value);

    public native int setSortOrder(String order);

    public native int setGlobals(int minConf, int maxDist, int maxAlt, int resultType,
                                 int[] weights);

    /** A call mode of a session field; {@code cEnum} is the kernel code. */
    public enum Mode {
        NOOP(-1), EMPTY(0), ARRAYOP(1), EXACT(2), COMPLETE(3), APPROX(4), DETECT(5),
        DETECT0(6), DETECT1(7), DETECT2(8), DETECT3(9), DETECT4(10), DETECT5(11),
        DETECT6(12), DETECT7(13), DETECT8(14), DETECT9(15), FS_DETECT(16), FS_COMPLETE(17);

        final int cEnum;

        Mode(int cEnum) {
            this.cEnum = cEnum;
        }

        public int code() {
            return cEnum;
        }
    }

    /** How the values of a record field with several values are shown. */
    public enum AliasDisplay {
        ALL(1), FIRST(2), BEST(3), NONE(4), EVERYTHING(5), HIT(6);

        final int cEnum;

        AliasDisplay(int cEnum) {
            this.cEnum = cEnum;
        }

        public int code() {
            return cEnum;
        }
    }
}
