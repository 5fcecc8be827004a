// The Lucene peer of bench/flexform_bench.cpp, run by its BM_FlexformLucene
// (bench/run_flexform_peers.sh compiles it against the installed Lucene core
// jar). It reads the persons and texts the benchmark wrote into DUMP_DIR,
// indexes every person with a TextField per field (StandardAnalyzer, one
// merged segment in DUMP_DIR/lucene-index), and searches every text as a
// BooleanQuery of SHOULD FuzzyQuery(field, word, 2) for every word of the
// text and every field, top 1. After WARMUP untimed texts it times each
// text once (query building, search, reading the best document's id) and
// prints, one "name value" a line, the benchmark's counters: recall@1 (the
// best person holds, in every field the text shows, the value the text was
// made from), p50_us, p99_us, and index_s (indexing time).
//
// Usage: java -cp CLASSES:LUCENE_CORE_JAR FlexformLucenePeer DUMP_DIR [WARMUP]
import java.io.BufferedReader;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.apache.lucene.analysis.Analyzer;
import org.apache.lucene.analysis.TokenStream;
import org.apache.lucene.analysis.standard.StandardAnalyzer;
import org.apache.lucene.analysis.tokenattributes.CharTermAttribute;
import org.apache.lucene.document.Document;
import org.apache.lucene.document.Field;
import org.apache.lucene.document.StoredField;
import org.apache.lucene.document.TextField;
import org.apache.lucene.index.DirectoryReader;
import org.apache.lucene.index.IndexWriter;
import org.apache.lucene.index.IndexWriterConfig;
import org.apache.lucene.index.Term;
import org.apache.lucene.search.BooleanClause;
import org.apache.lucene.search.BooleanQuery;
import org.apache.lucene.search.FuzzyQuery;
import org.apache.lucene.search.IndexSearcher;
import org.apache.lucene.search.Query;
import org.apache.lucene.search.TopDocs;
import org.apache.lucene.store.Directory;
import org.apache.lucene.store.FSDirectory;

public final class FlexformLucenePeer {
  // The columns after the record id in persons.tsv, in the benchmark's order.
  private static final String[] FIELDS = {"FIRST", "LAST", "STREET", "CITY"};

  // One text of texts.tsv: the text and, per field, the value it was made
  // from ("" for a field it does not show).
  private static final class Text {
    String text;
    String[] values;
  }

  public static void main(String[] args) throws IOException {
    if (args.length < 1) {
      System.err.println("usage: FlexformLucenePeer DUMP_DIR [WARMUP]");
      System.exit(2);
    }
    final Path dir = Paths.get(args[0]);
    final int warmup = args.length > 1 ? Integer.parseInt(args[1]) : 0;
    final String[][] persons = readPersons(dir.resolve("persons.tsv"));
    final List<Text> texts = readTexts(dir.resolve("texts.tsv"));
    if (texts.isEmpty()) {
      System.err.println("no texts in " + dir.resolve("texts.tsv"));
      System.exit(1);
    }
    final Analyzer analyzer = new StandardAnalyzer();
    try (Directory index = FSDirectory.open(dir.resolve("lucene-index"))) {
      final long t0 = System.nanoTime();
      buildIndex(index, analyzer, persons);
      final double indexSeconds = (System.nanoTime() - t0) / 1e9;
      try (DirectoryReader reader = DirectoryReader.open(index)) {
        final IndexSearcher searcher = new IndexSearcher(reader);
        for (int k = 0; k < warmup && k < texts.size(); k++) {
          best(searcher, analyzer, texts.get(k).text);
        }
        final double[] micros = new double[texts.size()];
        int found = 0;
        for (int k = 0; k < texts.size(); k++) {
          final Text t = texts.get(k);
          final long start = System.nanoTime();
          final int best = best(searcher, analyzer, t.text);
          micros[k] = (System.nanoTime() - start) / 1e3;
          if (holdsShownValues(persons, best, t)) {
            found++;
          }
        }
        Arrays.sort(micros);
        final int n = micros.length;
        System.out.println("recall@1 " + ((double) found / n));
        System.out.println("p50_us " + micros[n / 2]);
        System.out.println("p99_us " + micros[Math.min(n - 1, n * 99 / 100)]);
        System.out.println("index_s " + indexSeconds);
      }
    }
  }

  // persons[id] holds the '|'-joined values of every field of record id
  // (null for an id the file does not list).
  private static String[][] readPersons(Path file) throws IOException {
    final List<String[]> rows = new ArrayList<>();
    int maxId = 0;
    try (BufferedReader in = Files.newBufferedReader(file, StandardCharsets.UTF_8)) {
      for (String line; (line = in.readLine()) != null; ) {
        final String[] cols = line.split("\t", -1);
        if (cols.length != FIELDS.length + 1) {
          throw new IOException("bad line in " + file + ": " + line);
        }
        rows.add(cols);
        maxId = Math.max(maxId, Integer.parseInt(cols[0]));
      }
    }
    final String[][] persons = new String[maxId + 1][];
    for (String[] cols : rows) {
      persons[Integer.parseInt(cols[0])] = Arrays.copyOfRange(cols, 1, cols.length);
    }
    return persons;
  }

  private static List<Text> readTexts(Path file) throws IOException {
    final List<Text> texts = new ArrayList<>();
    try (BufferedReader in = Files.newBufferedReader(file, StandardCharsets.UTF_8)) {
      for (String line; (line = in.readLine()) != null; ) {
        // Source record id, text, then the value per field.
        final String[] cols = line.split("\t", -1);
        if (cols.length != FIELDS.length + 2) {
          throw new IOException("bad line in " + file + ": " + line);
        }
        final Text t = new Text();
        t.text = cols[1];
        t.values = Arrays.copyOfRange(cols, 2, cols.length);
        texts.add(t);
      }
    }
    return texts;
  }

  private static void buildIndex(Directory index, Analyzer analyzer, String[][] persons)
      throws IOException {
    final IndexWriterConfig config =
        new IndexWriterConfig(analyzer)
            .setOpenMode(IndexWriterConfig.OpenMode.CREATE)
            .setRAMBufferSizeMB(256);
    try (IndexWriter writer = new IndexWriter(index, config)) {
      for (int id = 0; id < persons.length; id++) {
        if (persons[id] == null) {
          continue;
        }
        final Document doc = new Document();
        doc.add(new StoredField("id", id));
        for (int f = 0; f < FIELDS.length; f++) {
          doc.add(new TextField(FIELDS[f], persons[id][f].replace('|', ' '), Field.Store.NO));
        }
        writer.addDocument(doc);
      }
      writer.forceMerge(1);
    }
  }

  // The record id of the best document for the text, 0 for none.
  private static int best(IndexSearcher searcher, Analyzer analyzer, String text)
      throws IOException {
    final List<String> words = new ArrayList<>();
    // The query's words pass the analyzer the fields were indexed with.
    try (TokenStream ts = analyzer.tokenStream(FIELDS[0], text)) {
      final CharTermAttribute term = ts.addAttribute(CharTermAttribute.class);
      ts.reset();
      while (ts.incrementToken()) {
        words.add(term.toString());
      }
      ts.end();
    }
    final BooleanQuery.Builder query = new BooleanQuery.Builder();
    for (String word : words) {
      for (String field : FIELDS) {
        query.add(new FuzzyQuery(new Term(field, word), 2), BooleanClause.Occur.SHOULD);
      }
    }
    final Query built = query.build();
    final TopDocs top = searcher.search(built, 1);
    if (top.scoreDocs.length == 0) {
      return 0;
    }
    return searcher.doc(top.scoreDocs[0].doc).getField("id").numericValue().intValue();
  }

  // Whether record `best` holds, in every field the text shows, the value
  // the text was made from.
  private static boolean holdsShownValues(String[][] persons, int best, Text t) {
    if (best <= 0 || best >= persons.length || persons[best] == null) {
      return false;
    }
    for (int f = 0; f < FIELDS.length; f++) {
      if (!t.values[f].isEmpty()
          && !Arrays.asList(persons[best][f].split("\\|", -1)).contains(t.values[f])) {
        return false;
      }
    }
    return true;
  }
}
