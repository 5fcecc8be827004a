package com.velmora.jie;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assume.assumeTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;

import org.junit.Before;
import org.junit.Rule;
import org.junit.Test;

/**
 * The searches of the shared person data (JIE_PERSONS_DIR) answer through
 * Java what the kernel answered when the data was written: category,
 * suggestions (record id and quality, in order), candidate counts and field
 * statuses and the suggested records' strings, query by query on one session.
 */
public class ComparativeTest {
    @Rule
    public final JieAsserts.NoLeaks leaks = new JieAsserts.NoLeaks();

    private Path dir;

    @Before
    public void start() {
        String d = System.getenv("JIE_PERSONS_DIR");
        assumeTrue("JIE_PERSONS_DIR not set", d != null && !d.isEmpty());
        dir = Paths.get(d);
        assumeTrue("no person data in " + d, Files.isRegularFile(dir.resolve("answers.txt")));
    }

    /** One line of answers.txt, as the kernel answered one query. */
    private static final class Answer {
        final int category;
        final int numSuggs;
        final String suggs;
        final String alts;
        final String statuses;
        final String records;

        Answer(String line, int index) {
            String[] col = line.split("\t", -1);
            assertEquals("answer line " + index, 7, col.length);
            assertEquals(Integer.toString(index), col[0]);
            category = Integer.parseInt(col[1]);
            numSuggs = Integer.parseInt(col[2]);
            suggs = col[3];
            alts = col[4];
            statuses = col[5];
            records = col[6];
        }
    }

    private static String suggestions(DastResult r) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < r.getNumSuggs(); i++) {
            DastSuggestion s = r.getSugg(i);
            if (i > 0) {
                b.append(' ');
            }
            b.append(s.getRecordId()).append(':').append(s.getQuality());
            s.destroy(i % 2 == 0);
        }
        return b.toString();
    }

    /** The suggestions' field strings, as the fixture writes them. */
    private static String records(DastResult r) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < r.getNumSuggs(); i++) {
            DastSuggestion s = r.getSugg(i);
            b.append(i > 0 ? "#" : "").append(String.join(";", s.getRep()));
            s.destroy(true);
        }
        return b.toString();
    }

    private static String candidateCounts(DastResult r) {
        StringBuilder b = new StringBuilder();
        for (int f = 0; f < r.getNumFields(); f++) {
            b.append(f > 0 ? " " : "").append(r.getNumAltsField(f));
        }
        return b.toString();
    }

    private static String statuses(DastResult r) {
        StringBuilder b = new StringBuilder();
        for (int f = 0; f < r.getNumFields(); f++) {
            DastStatus st = r.getFieldStatus(f);
            b.append(f > 0 ? " " : "").append(st.getStatus()).append(',').append(st.numRecords())
                .append(',').append(st.bestCandidate()).append(',').append(st.getMode().code());
            st.destroy(true);
        }
        return b.toString();
    }

    private DastBase loadBase(DastBase.Memory mode) {
        DastBase base = new DastBase("", new String[0], dir.toString());
        assertTrue(base.load(dir.resolve("persons.zdd").toString(), mode) >= 0);
        return base;
    }

    /** Runs every query on one session and compares each answer with the kernel's. */
    private void compareAll(DastBase base) throws Exception {
        List<String> queries = Files.readAllLines(dir.resolve("queries.txt"));
        List<String> answers = Files.readAllLines(dir.resolve("answers.txt"));
        assertEquals(queries.size(), answers.size());
        assertTrue("too few queries: " + queries.size(), queries.size() >= 100);
        DastSession session = new DastSession(base);
        try {
            assertEquals(0, session.configure(dir.resolve("persons.ses").toString()));
            compareQueries(session, queries, answers);
        } finally {
            session.destroy(true);
        }
    }

    private static void compareQueries(DastSession session, List<String> queries, List<String> answers) {
        int withSuggestions = 0;
        for (int i = 0; i < queries.size(); i++) {
            String[] query = queries.get(i).split("\t", -1);
            assertEquals("fields of query " + i, 7, query.length);
            DastSession.Mode[] modes = new DastSession.Mode[query.length];
            Arrays.fill(modes, DastSession.Mode.APPROX);
            Answer want = new Answer(answers.get(i), i);
            DastResult r = session.search(query, modes, false);
            assertNotNull("result of query " + i, r);
            try {
                String at = "query " + i + " (" + queries.get(i) + ")";
                assertEquals(at, want.category, r.getCategory());
                assertEquals(at, want.numSuggs, r.getNumSuggs());
                assertEquals(at, want.suggs, suggestions(r));
                assertEquals(at, want.alts, candidateCounts(r));
                assertEquals(at, want.statuses, statuses(r));
                assertEquals(at, want.records, records(r));
            } finally {
                r.destroy(i % 3 != 0);
            }
            withSuggestions += want.numSuggs > 0 ? 1 : 0;
        }
        // The data exercises something: most queries find their persons.
        assertTrue("queries with suggestions: " + withSuggestions, withSuggestions * 2 > queries.size());
    }

    @Test
    public void everyQueryAnswersAsTheKernel() throws Exception {
        DastBase base = loadBase(DastBase.Memory.LOADED);
        compareAll(base);
        base.destroy(true);
    }

    @Test
    public void aMappedBaseAnswersTheSame() throws Exception {
        DastBase base = loadBase(DastBase.Memory.MAPPED);
        compareAll(base);
        base.destroy(false);
    }

    @Test
    public void aBaseFromBytesAnswersTheSame() throws Exception {
        DastBase base = DastBase.fromBuffer(Files.readAllBytes(dir.resolve("persons.zdd")));
        assertNotNull(base);
        compareAll(base);
        base.destroy(true);
    }

    /** The session holds its base: destroying the Java base first changes nothing. */
    @Test
    public void aSessionOutlivesItsBaseObject() throws Exception {
        DastBase base = loadBase(DastBase.Memory.LOADED);
        DastSession session = new DastSession(base);
        base.destroy(true);
        assertEquals(0, session.configure(dir.resolve("persons.ses").toString()));
        String[] query = Files.readAllLines(dir.resolve("queries.txt")).get(0).split("\t", -1);
        DastSession.Mode[] modes = new DastSession.Mode[query.length];
        Arrays.fill(modes, DastSession.Mode.APPROX);
        Answer want = new Answer(Files.readAllLines(dir.resolve("answers.txt")).get(0), 0);
        DastResult r = session.search(query, modes, false);
        session.destroy(true);
        // The result stays usable after its session is gone.
        assertEquals(want.suggs, suggestions(r));
        r.destroy(true);
    }
}
