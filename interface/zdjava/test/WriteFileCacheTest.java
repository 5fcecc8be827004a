package com.velmora.jie;

import static com.velmora.jie.JieAsserts.nullArg;
import static com.velmora.jie.JieAsserts.refused;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertTrue;

import java.io.File;
import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import org.junit.Rule;
import org.junit.Test;
import org.junit.rules.TemporaryFolder;

public class WriteFileCacheTest {
    @Rule
    public final JieAsserts.NoLeaks leaks = new JieAsserts.NoLeaks();

    @Rule
    public final TemporaryFolder dir = new TemporaryFolder();

    private static final JieAsserts.Natives CACHE = new JieAsserts.Natives("WriteFileCache");

    private String path(String name) {
        return new File(dir.getRoot(), name).getPath();
    }

    private static byte[] bytesOf(String path) throws IOException {
        return Files.readAllBytes(new File(path).toPath());
    }

    /** The strings, each followed by its NUL byte, as UTF-8. */
    private static byte[] strings(String... texts) {
        StringBuilder b = new StringBuilder();
        for (String t : texts) {
            b.append(t).append('\0');
        }
        return b.toString().getBytes(StandardCharsets.UTF_8);
    }

    private void assertDelta(int refs, int alive, int dead) {
        assertArrayEquals(new int[] {refs, alive, dead}, leaks.delta());
    }

    @Test
    public void positionsOfConsecutiveStrings() throws IOException {
        String f = path("strings");
        WriteFileCache c = new WriteFileCache(null);
        assertEquals("0000000000000", c.putString(f, "a"));
        assertEquals("0000000000002", c.putString(f, "bc"));
        assertEquals(1, c.close());
        assertArrayEquals(new byte[] {'a', 0, 'b', 'c', 0}, bytesOf(f));
        c.destroy(true);
    }

    @Test
    public void textsAreUtf8() throws IOException {
        String f = path("utf8");
        WriteFileCache c = new WriteFileCache(null);
        String[][] cases = {
            {"\u00e9", "0000000000000"},      // 2 bytes
            {"\u4e16\u754c", "0000000000003"}, // 6 bytes
            {"", "0000000000010"},
            {"\ud83d\ude00", "0000000000011"}, // 4 bytes
            {"z", "0000000000016"},
        };
        for (String[] t : cases) {
            assertEquals(t[0], t[1], c.putString(f, t[0]));
        }
        c.destroy(true);
        assertArrayEquals(strings("\u00e9", "\u4e16\u754c", "", "\ud83d\ude00", "z"), bytesOf(f));
    }

    @Test
    public void returningToAFileAppends() throws IOException {
        String a = path("A");
        String b = path("B");
        WriteFileCache c = new WriteFileCache(null);
        assertEquals("0000000000000", c.putString(a, "first"));
        assertEquals("0000000000000", c.putString(b, "other"));
        assertEquals("0000000000006", c.putString(a, "second"));
        assertEquals("0000000000006", c.putString(b, "more"));
        assertEquals(2, c.close());
        assertArrayEquals(strings("first", "second"), bytesOf(a));
        assertArrayEquals(strings("other", "more"), bytesOf(b));
        c.destroy(true);
    }

    @Test
    public void createInstanceEmptiesItsFileAtOnce() throws IOException {
        String f = path("old");
        Files.write(new File(f).toPath(), "old content".getBytes(StandardCharsets.UTF_8));
        WriteFileCache c = new WriteFileCache(f);
        assertEquals(0, bytesOf(f).length);
        assertDelta(1, 1, 0);
        assertEquals("0000000000000", c.putString(f, "new"));
        assertEquals(1, c.close());
        assertArrayEquals(strings("new"), bytesOf(f));
        c.destroy(true);
    }

    @Test
    public void createInstanceWithNullOpensNothing() {
        WriteFileCache c = new WriteFileCache(null);
        assertNotEquals(0, c.ref);
        assertDelta(1, 1, 0);
        assertEquals(0, c.close());
        assertEquals(0, dir.getRoot().list().length);
        c.destroy(true);
        assertDelta(0, 0, 0);
    }

    @Test
    public void closeCountsThenForgets() throws IOException {
        String a = path("A");
        String b = path("B");
        WriteFileCache c = new WriteFileCache(a);
        c.putString(a, "one");
        c.putString(b, "two");
        assertEquals(2, c.close());
        assertEquals(0, c.close());
        // A name met again after close is opened anew, so emptied.
        assertEquals("0000000000000", c.putString(a, "again"));
        assertEquals(1, c.close());
        assertArrayEquals(strings("again"), bytesOf(a));
        assertArrayEquals(strings("two"), bytesOf(b));
        c.destroy(true);
    }

    @Test
    public void unwritableFileRaisesAndOthersGoOn() throws IOException {
        String good = path("good");
        String bad = path("missing/dir/file");
        WriteFileCache c = new WriteFileCache(null);
        c.putString(good, "one");
        refused("Unable to open file for writing '" + bad + "'", () -> c.putString(bad, "lost"));
        assertEquals("0000000000004", c.putString(good, "two"));
        String other = path("other");
        assertEquals("0000000000000", c.putString(other, "three"));
        // Named again, the failed file is tried again.
        refused("Unable to open file for writing '" + bad + "'", () -> c.putString(bad, "lost"));
        assertEquals(2, c.close());
        assertArrayEquals(strings("one", "two"), bytesOf(good));
        assertArrayEquals(strings("three"), bytesOf(other));
        assertFalse(new File(bad).exists());
        c.destroy(true);
    }

    @Test
    public void unwritableFileInCreateInstanceStoresNothing() {
        String bad = path("missing/file");
        refused("Unable to open file for writing '" + bad + "'", () -> new WriteFileCache(bad));
        assertDelta(0, 0, 0);
        assertEquals(0, JieTestProbe.queued());
    }

    @Test
    public void nullArgumentsWriteNothing() throws IOException {
        String f = path("f");
        WriteFileCache c = new WriteFileCache(f);
        nullArg("filename", () -> c.putString(null, "x"));
        nullArg("text", () -> c.putString(f, null));
        nullArg("filename", () -> c.putString(null, null));
        assertEquals(1, c.close());
        assertEquals(0, bytesOf(f).length);
        c.destroy(true);
    }

    @Test
    public void destroyedCacheRefusesItsNatives() {
        WriteFileCache c = new WriteFileCache(null);
        c.destroy(true);
        assertEquals(0, c.ref);
        CACHE.fails("putString", "Object already destroyed", () -> c.putString(path("f"), "x"));
        CACHE.fails("close", "Object already destroyed", () -> c.close());
        WriteFileCache never = new WriteFileCache(0);
        CACHE.fails("close", "Object already destroyed", () -> never.close());
        never.destroy(true);
        c.destroy(false);
        assertDelta(0, 0, 0);
        assertFalse(new File(path("f")).exists());
    }

    @Test
    public void synchronousDestroyClosesEveryFile() throws IOException {
        String a = path("A");
        String b = path("B");
        WriteFileCache c = new WriteFileCache(a);
        c.putString(a, "one");
        c.putString(b, "two");
        c.destroy(true);
        assertEquals(0, c.ref);
        assertDelta(0, 0, 0);
        assertEquals(0, JieTestProbe.queued());
        assertArrayEquals(strings("one"), bytesOf(a));
        assertArrayEquals(strings("two"), bytesOf(b));
    }

    @Test
    public void deferredDestroyKeepsFilesOpenUntilTheQueueRuns() throws IOException {
        String a = path("A");
        WriteFileCache c = new WriteFileCache(a);
        c.putString(a, "one");
        c.destroy(false);
        assertEquals(0, c.ref);
        assertDelta(0, 0, 1);
        assertEquals(1, JieTestProbe.queued());
        // Still buffered in the open stream.
        assertEquals(0, bytesOf(a).length);
        assertEquals(1, JieTestProbe.flush());
        assertDelta(0, 0, 0);
        assertArrayEquals(strings("one"), bytesOf(a));
    }

    @Test
    public void copyMovesOwnershipOfTheOpenFiles() throws IOException {
        String a = path("A");
        WriteFileCache c = new WriteFileCache(a);
        c.putString(a, "one");
        WriteFileCache copy = new WriteFileCache(0);
        copy.copyInstance(c);
        assertDelta(2, 1, 0);
        assertEquals("0000000000004", copy.putString(a, "two"));
        c.destroy(true);
        assertDelta(1, 1, 0);
        // The file is still open in the cache the copy owns.
        assertEquals("0000000000008", copy.putString(a, "three"));
        copy.destroy(true);
        assertDelta(0, 0, 0);
        assertArrayEquals(strings("one", "two", "three"), bytesOf(a));
    }

    @Test
    public void secondCreateInstanceQueuesTheFirstCache() throws Exception {
        String a = path("A");
        String b = path("B");
        WriteFileCache c = new WriteFileCache(a);
        c.putString(a, "one");
        long first = c.ref;
        Method create = WriteFileCache.class.getDeclaredMethod("createInstance", String.class);
        create.setAccessible(true);
        create.invoke(c, b);
        assertNotEquals(first, c.ref);
        assertDelta(1, 1, 1);
        assertEquals(1, JieTestProbe.queued());
        assertEquals("0000000000000", c.putString(b, "two"));
        assertEquals(1, JieTestProbe.flush());
        assertArrayEquals(strings("one"), bytesOf(a));
        c.destroy(true);
        assertArrayEquals(strings("two"), bytesOf(b));
        assertDelta(0, 0, 0);
    }

    @Test
    public void manyFilesAndStrings() throws IOException {
        int files = 20;
        int rounds = 50;
        WriteFileCache c = new WriteFileCache(null);
        long[] sizes = new long[files];
        for (int r = 0; r < rounds; r++) {
            for (int i = 0; i < files; i++) {
                String text = "s" + r + "_" + i;
                assertEquals(String.format("%013d", sizes[i]), c.putString(path("f" + i), text));
                sizes[i] += text.getBytes(StandardCharsets.UTF_8).length + 1;
            }
        }
        assertEquals(files, c.close());
        for (int i = 0; i < files; i++) {
            assertEquals(sizes[i], bytesOf(path("f" + i)).length);
        }
        assertTrue(c.ref != 0);
        c.destroy(true);
    }
}
