// The Lucene peer of bench/record_build_bench.cpp, run by its
// BM_RecordBuildLucene (bench/run_lucene_index.sh compiles it against the
// installed Lucene core jar). It indexes the benchmark's record file, one
// document a line, every TAB-separated column a keyword (StringField, not
// stored; empty values left out), into a fresh index beside the file,
// commits and merges to one segment as a built base is one file, and prints
// one "name value" a line: index_s (reading, indexing, merging and
// committing), index_MiB (the index's files) and jvm_peak_MiB (the process's
// resident high-water mark).
//
// Usage: java -cp CLASSES:LUCENE_CORE_JAR LuceneIndexPeer RECORDS_TSV
import java.io.BufferedReader;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Comparator;
import java.util.stream.Stream;
import org.apache.lucene.document.Document;
import org.apache.lucene.document.Field;
import org.apache.lucene.document.StringField;
import org.apache.lucene.index.IndexWriter;
import org.apache.lucene.index.IndexWriterConfig;
import org.apache.lucene.store.Directory;
import org.apache.lucene.store.FSDirectory;

public final class LuceneIndexPeer {
  // The benchmark's column order.
  private static final String[] FIELDS = {"FIRST", "LAST", "STREET", "HOUSE", "POSTCODE", "CITY", "BIRTH"};

  public static void main(String[] args) throws IOException {
    if (args.length < 1) {
      System.err.println("usage: LuceneIndexPeer RECORDS_TSV");
      System.exit(2);
    }
    final Path records = Paths.get(args[0]);
    final Path indexDir = records.resolveSibling("lucene-index");
    removeTree(indexDir);

    final long t0 = System.nanoTime();
    IndexWriterConfig cfg = new IndexWriterConfig();
    cfg.setOpenMode(IndexWriterConfig.OpenMode.CREATE);
    try (Directory dir = FSDirectory.open(indexDir);
         IndexWriter writer = new IndexWriter(dir, cfg);
         BufferedReader in = Files.newBufferedReader(records, StandardCharsets.UTF_8)) {
      // One document and its fields reused: values are replaced, not allocated.
      Document doc = new Document();
      StringField[] fields = new StringField[FIELDS.length];
      for (int i = 0; i < FIELDS.length; ++i) fields[i] = new StringField(FIELDS[i], "", Field.Store.NO);
      String line;
      while ((line = in.readLine()) != null) {
        doc.clear();
        int at = 0;
        for (int i = 0; i < FIELDS.length; ++i) {
          int tab = line.indexOf('\t', at);
          int end = tab < 0 ? line.length() : tab;
          if (end > at) {
            fields[i].setStringValue(line.substring(at, end));
            doc.add(fields[i]);
          }
          if (tab < 0) break;
          at = tab + 1;
        }
        writer.addDocument(doc);
      }
      writer.forceMerge(1);
      writer.commit();
    }
    final double seconds = (System.nanoTime() - t0) / 1e9;

    long bytes = 0;
    try (Stream<Path> s = Files.list(indexDir)) {
      for (Path p : (Iterable<Path>) s::iterator) bytes += Files.size(p);
    }
    System.out.println("index_s " + seconds);
    System.out.println("index_MiB " + bytes / 1048576.0);
    System.out.println("jvm_peak_MiB " + peakKib() / 1024.0);
    removeTree(indexDir);
  }

  // VmHWM of /proc/self/status in KiB, 0 where there is none.
  private static long peakKib() {
    try {
      for (String l : Files.readAllLines(Paths.get("/proc/self/status"), StandardCharsets.UTF_8))
        if (l.startsWith("VmHWM:")) return Long.parseLong(l.replaceAll("[^0-9]", ""));
    } catch (IOException | NumberFormatException e) {
      // no figure rather than no run
    }
    return 0;
  }

  private static void removeTree(Path p) throws IOException {
    if (!Files.exists(p)) return;
    try (Stream<Path> s = Files.walk(p)) {
      for (Path q : (Iterable<Path>) s.sorted(Comparator.reverseOrder())::iterator) Files.delete(q);
    }
  }
}
