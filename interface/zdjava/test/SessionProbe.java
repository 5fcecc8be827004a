package com.velmora.jie;

import static org.junit.Assume.assumeNotNull;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** Test-only: the shared person data and readers of session and result state. */
final class SessionProbe {
    static {
        JieLibrary.load();
        System.loadLibrary("jie_test_probe");
    }

    private SessionProbe() {
    }

    /** Record ids of the result's suggestions, in order; null for no result. */
    static native int[] recordIds(DastResult r);

    /** Qualities of the result's suggestions, in order; null for no result. */
    static native int[] qualities(DastResult r);

    /** Value of field f of every suggestion (null where unset); null for no result. */
    static native String[] values(DastResult r, int f);

    /** 1 when some suggestion still holds untransformed strings, 0 if none, -1 for no result. */
    static native int rawSuggestions(DastResult r);

    /** 1 when the session holds a cached result, 0 if not, -1 for no session. */
    static native int hasCached(DastSession s);

    /** Records of the session's current context; -1 for no session. */
    static native int contextSize(DastSession s);

    /** The session field's inhibit-select flag (0/1); -1 for an unknown field. */
    static native int inhibited(DastSession s, String field);

    /** The session field's current query; null for none or an unknown field. */
    static native String query(DastSession s, String field);

    /** The "cEnum" of a constant read through the exported call-mode mapper. */
    static native int modeCode(DastSession.Mode m);

    /** The same through the exported alias-display mapper. */
    static native int aliasDisplayCode(DastSession.AliasDisplay d);

    /** The class path of a mapper: 0 call modes, 1 alias displays. */
    static native String mapperClass(int which);

    // ---- the shared person data (JIE_PERSONS_DIR) ----

    /** The directory of the shared person data, null when it is not there. */
    static Path personsDir() {
        String d = System.getenv("JIE_PERSONS_DIR");
        if (d == null) {
            return null;
        }
        Path p = Paths.get(d);
        return Files.isRegularFile(p.resolve("persons.zdd")) ? p : null;
    }

    /** The saved person base, loaded. */
    static DastBase loadPersons(Path dir) throws IOException {
        DastBase base = DastBase.fromBuffer(Files.readAllBytes(dir.resolve("persons.zdd")));
        if (base == null) {
            throw new IOException("person base not loaded");
        }
        return base;
    }

    /** A session on base configured from the shared session file. */
    static DastSession personSession(DastBase base, Path dir) {
        DastSession s = new DastSession(base);
        int rc = s.configure(dir.resolve("persons.ses").toString());
        if (rc < 0) {
            s.destroy(true);
            throw new IllegalStateException("session not configured: " + rc);
        }
        return s;
    }

    /** The queries: one value per session field each. */
    static List<String[]> queries(Path dir) throws IOException {
        List<String[]> out = new ArrayList<>();
        for (String line : Files.readAllLines(dir.resolve("queries.txt"))) {
            out.add(line.split("\t", -1));
        }
        return out;
    }

    /** Per query: the columns of the kernel's answer (index, category, count, suggestions, ...). */
    static List<String[]> answers(Path dir) throws IOException {
        List<String[]> out = new ArrayList<>();
        for (String line : Files.readAllLines(dir.resolve("answers.txt"))) {
            out.add(line.split("\t", -1));
        }
        return out;
    }

    /**
     * The shared person data opened: its queries and the kernel's answers
     * read, the base loaded and a session configured from the shared session
     * file; the calling test is skipped when the data is not there.
     */
    static final class PersonData implements AutoCloseable {
        final Path dir;
        final List<String[]> queries;
        final List<String[]> answers;
        final DastBase base;
        final DastSession session;

        PersonData() throws IOException {
            dir = personsDir();
            assumeNotNull(dir);
            queries = SessionProbe.queries(dir);
            answers = SessionProbe.answers(dir);
            base = loadPersons(dir);
            session = personSession(base, dir);
        }

        /** Destroys the session and the base. */
        @Override
        public void close() {
            session.destroy(true);
            base.destroy(true);
        }
    }

    /**
     * Per test: the shared person data opened (the test is skipped without
     * it), closed after the test; then no handle or object may be left.
     */
    static final class Persons extends JieAsserts.NoLeaks {
        PersonData data;

        @Override
        protected void before() throws Throwable {
            super.before();
            data = new PersonData();
        }

        @Override
        protected void after() {
            if (data != null) {
                data.close();
            }
            super.after();
        }
    }

    /** n times the mode m. */
    static DastSession.Mode[] modes(int n, DastSession.Mode m) {
        DastSession.Mode[] out = new DastSession.Mode[n];
        Arrays.fill(out, m);
        return out;
    }

    /** The suggestions of r as "id:quality" separated by blanks. */
    static String suggestions(DastResult r) {
        int[] ids = recordIds(r);
        int[] q = qualities(r);
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < ids.length; i++) {
            if (i > 0) {
                b.append(' ');
            }
            b.append(ids[i]).append(':').append(q[i]);
        }
        return b.toString();
    }
}
