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
