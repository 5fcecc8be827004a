package com.velmora.jie;

/**
 * The word comparison modes and score models of the library.
 *
 * The field {@code ref} holds the address of the object's native handle, 0
 * when it has none.
 */
public class TeraEval implements AutoCloseable {
    static {
        JieLibrary.load();
    }

    long ref;

    /** Used by the library, which stores the handle into {@code ref} itself. */
    protected TeraEval(long ref) {
        this.ref = ref;
    }

    /** Makes this object share other_obj's kernel object and take over its ownership. */
    public native void copyInstance(TeraEval other_obj);

    /** Releases this object's handle; a second call does nothing. */
    public native void destroy(boolean synced);

    /** Releases the handle and deletes an owned kernel object at once. */
    @Override
    public void close() {
        destroy(true);
    }

    /** A comparison mode; {@code cEnum} is the kernel number. */
    public enum Algo {
        EXACT(0), LEVENSHTEIN(1), PREFIX(2), SUFFIX(3), FACTOR(4), COVER(5), CLOSE(6),
        EXTEND(7), POSITION(8), BIPOS(9), SEQ(10), BISEQ(11), WILDCARD(12), FRONT(13),
        BACK(14), MID(15), BIGRAMS(16), SUBSET(17), SUPERSET(18), BLOCK(19), SUBWORD(20),
        SCAN(21);

        final int cEnum;

        Algo(int cEnum) {
            this.cEnum = cEnum;
        }

        public int code() {
            return cEnum;
        }
    }

    /** A score model; {@code cEnum} is the kernel number. */
    public enum Model {
        QUERY(0), QUERY_RAW(1), SHORT(2), EM_QUERY(3), MEAN(4), EM_ENTRY(5), LONG(6),
        ENTRY(7), ENTRY_RAW(8), UNION(9), MAXIMUM(10), MINIMUM(11), PRODUCT(12), GEO(13),
        ERROR(14), RAW(15), REDUNDANT(16), PARTIAL(17), BIAS(18), SWAP_BIAS(19), VAR(20);

        final int cEnum;

        Model(int cEnum) {
            this.cEnum = cEnum;
        }

        public int code() {
            return cEnum;
        }
    }
}
