import com.velmora.jie.DastBase;
import com.velmora.jie.DastResult;
import com.velmora.jie.DastSession;
import com.velmora.jie.DastSuggestion;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Java DastSession.search against the same searches from C++ in one run: the
 * base saved by java_search_prepare, loaded through DastBase.load; a Java
 * session configured from the saved session file; the same session in C++
 * (libjava_search_bench.so) on the same kernel base. Query by query, the Java
 * search and the C++ search take turns (which goes first alternates), so
 * both see the same machine. Only the search call is timed on either side.
 *
 * Usage: java JavaSearchBench dir [rounds [warmups]]
 */
public final class JavaSearchBench {
    // Seven base fields a query; session fields 7 and 8 read the names crosswise.
    private static final int SESSION_FIELDS = 9;

    static {
        System.loadLibrary("java_search_bench");
    }

    private JavaSearchBench() {
    }

    static native long cppOpen(DastBase base, String sesFile, String queryFile);

    static native double cppSearch(long twin, int q, int[] answer);

    static native void cppClose(long twin);

    private static double percentile(double[] sorted, double p) {
        int k = (int) Math.round(p * (sorted.length - 1));
        return sorted[Math.min(k, sorted.length - 1)];
    }

    public static void main(String[] args) throws Exception {
        if (args.length < 1) {
            System.err.println("usage: JavaSearchBench dir [rounds [warmups]]");
            System.exit(2);
        }
        File dir = new File(args[0]);
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 3;
        int warmups = args.length > 2 ? Integer.parseInt(args[2]) : 2;
        String sesFile = new File(dir, "session.cfg").getPath();
        String queryFile = new File(dir, "queries.tsv").getPath();

        List<String[]> strings = new ArrayList<>();
        List<DastSession.Mode[]> modes = new ArrayList<>();
        for (String line : Files.readAllLines(new File(queryFile).toPath(), StandardCharsets.UTF_8)) {
            String[] q = line.split("\t", -1);
            String[] s = new String[SESSION_FIELDS];
            DastSession.Mode[] m = new DastSession.Mode[SESSION_FIELDS];
            for (int f = 0; f < SESSION_FIELDS; ++f) {
                String v = q[f < q.length ? f : f - q.length];
                s[f] = v.isEmpty() ? null : v;
                m[f] = s[f] == null ? DastSession.Mode.EMPTY : DastSession.Mode.APPROX;
            }
            strings.add(s);
            modes.add(m);
        }
        int n = strings.size();

        long t0 = System.nanoTime();
        DastBase base = new DastBase("", new String[0], dir.getPath());
        base.load(new File(dir, "persons.zdd").getPath(), DastBase.Memory.LOADED);
        DastSession session = new DastSession(base);
        session.configure(sesFile);
        long twin = cppOpen(base, sesFile, queryFile);
        System.out.printf("base of %d records loaded, sessions configured in %.1f s; %d queries, "
                          + "%d warm-up and %d timed passes%n",
                          base.numRecords() - 1, (System.nanoTime() - t0) / 1e9, n, warmups, rounds);

        double[] javaMs = new double[rounds * n];
        double[] cppMs = new double[rounds * n];
        int[] answer = new int[2];
        int differ = 0;
        for (int r = -warmups; r < rounds; ++r) {
            for (int q = 0; q < n; ++q) {
                double cpp = 0;
                if ((q & 1) == 1) {
                    cpp = cppSearch(twin, q, answer);
                }
                long start = System.nanoTime();
                DastResult res = session.search(strings.get(q), modes.get(q), false);
                double java = (System.nanoTime() - start) / 1e6;
                int numSuggs = res == null ? -1 : res.getNumSuggs();
                int firstId = -1;
                if (numSuggs > 0) {
                    DastSuggestion first = res.getSugg(0);
                    firstId = first.getRecordId();
                    first.destroy(true);
                }
                if (res != null) {
                    res.destroy(true);
                }
                session.clearAll();
                if ((q & 1) == 0) {
                    cpp = cppSearch(twin, q, answer);
                }
                if (r >= 0) {
                    javaMs[r * n + q] = java;
                    cppMs[r * n + q] = cpp;
                    if (answer[0] != numSuggs || answer[1] != firstId) {
                        ++differ;
                    }
                }
            }
        }
        cppClose(twin);
        session.destroy(true);
        base.destroy(true);

        Arrays.sort(javaMs);
        Arrays.sort(cppMs);
        double jp50 = percentile(javaMs, 0.5), jp99 = percentile(javaMs, 0.99);
        double cp50 = percentile(cppMs, 0.5), cp99 = percentile(cppMs, 0.99);
        System.out.printf("searches  %d per side, answers differing: %d%n", javaMs.length, differ);
        System.out.printf("Java      p50 %.3f ms  p99 %.3f ms%n", jp50, jp99);
        System.out.printf("C++       p50 %.3f ms  p99 %.3f ms%n", cp50, cp99);
        System.out.printf("ratio     p50 %.3f  p99 %.3f (Java / C++)%n", jp50 / cp50, jp99 / cp99);
        if (differ != 0) {
            System.exit(1);
        }
    }
}
