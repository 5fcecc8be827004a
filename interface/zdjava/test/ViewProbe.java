package com.velmora.jie;

/** Test-only writes into suggestions and statuses that no native of the face makes. */
final class ViewProbe {
    static {
        JieLibrary.load();
        System.loadLibrary("jie_test_probe");
    }

    private ViewProbe() {
    }

    /** Stores id (its low 32 bits) as the suggestion's record id. */
    static native void setRecordId(DastSuggestion s, long id);

    /** Deletes the suggestion's record: the suggestion holds none afterwards. */
    static native void dropRecord(DastSuggestion s);

    /**
     * Stores the status's match status, record count, query mode (its low 8 bits), best
     * quality (its low 8 bits) and, with withQuery, the query string "Mayer" (else none).
     */
    static native void setStatus(DastStatus s, int matchStatus, int numRecords, int mode,
            int best, boolean withQuery);
}
