package com.velmora.jie;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import org.junit.Test;

/**
 * Every native method declared by a class of jie.jar is exported by
 * libzandrel.so under its JNI name, and every exported JNI name of the package
 * belongs to a declared native. The jar, the library and nm come from the
 * environment the build sets.
 */
public class NativeExportTest {
    private static final String PREFIX = "Java_com_velmora_jie_";

    /** JNI name mangling of one identifier or signature part. */
    static String mangle(String s) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c == '/' || c == '.') {
                b.append('_');
            } else if (c == '_') {
                b.append("_1");
            } else if (c == ';') {
                b.append("_2");
            } else if (c == '[') {
                b.append("_3");
            } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                b.append(c);
            } else {
                b.append(String.format("_0%04x", (int) c));
            }
        }
        return b.toString();
    }

    static String descriptor(Class<?> t) {
        if (t.isArray()) {
            return t.getName().replace('.', '/');
        }
        if (t == int.class) {
            return "I";
        } else if (t == long.class) {
            return "J";
        } else if (t == boolean.class) {
            return "Z";
        } else if (t == byte.class) {
            return "B";
        } else if (t == char.class) {
            return "C";
        } else if (t == short.class) {
            return "S";
        } else if (t == float.class) {
            return "F";
        } else if (t == double.class) {
            return "D";
        } else if (t == void.class) {
            return "V";
        }
        return "L" + t.getName().replace('.', '/') + ";";
    }

    static String shortName(Method m) {
        return "Java_" + mangle(m.getDeclaringClass().getName()) + "_" + mangle(m.getName());
    }

    static String longName(Method m) {
        StringBuilder args = new StringBuilder();
        for (Class<?> p : m.getParameterTypes()) {
            args.append(descriptor(p));
        }
        return shortName(m) + "__" + mangle(args.toString());
    }

    private static List<Class<?>> jarClasses(String jar) throws Exception {
        List<Class<?>> classes = new ArrayList<>();
        try (JarFile file = new JarFile(jar)) {
            Enumeration<JarEntry> entries = file.entries();
            while (entries.hasMoreElements()) {
                String name = entries.nextElement().getName();
                if (name.endsWith(".class")) {
                    String cls = name.substring(0, name.length() - 6).replace('/', '.');
                    classes.add(Class.forName(cls, false, NativeExportTest.class.getClassLoader()));
                }
            }
        }
        return classes;
    }

    private static Set<String> exported(String nm, String library) throws Exception {
        Process p = new ProcessBuilder(nm, "-D", "--defined-only", library).redirectErrorStream(true).start();
        Set<String> symbols = new TreeSet<>();
        try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            String line;
            while ((line = r.readLine()) != null) {
                String[] parts = line.trim().split("\\s+");
                String sym = parts[parts.length - 1];
                if (parts.length == 3 && parts[1].equals("T") && sym.startsWith(PREFIX)) {
                    symbols.add(sym);
                }
            }
        }
        assertEquals("nm failed", 0, p.waitFor());
        return symbols;
    }

    private static String env(String name) {
        String v = System.getenv(name);
        assertTrue(name + " is not set", v != null && !v.isEmpty());
        return v;
    }

    @Test
    public void manglingFollowsTheJniRules() {
        assertEquals("com_velmora_jie_DastSession_00024Mode", mangle("com.velmora.jie.DastSession$Mode"));
        assertEquals("get_1num_3I_2", mangle("get_num[I;"));
    }

    @Test
    public void everyNativeIsExportedAndEveryExportDeclared() throws Exception {
        Set<String> symbols = exported(env("ZANDREL_NM"), env("ZANDREL_LIBRARY"));
        List<Class<?>> classes = jarClasses(env("ZANDREL_JIE_JAR"));
        assertTrue("jar holds no classes", !classes.isEmpty());
        Set<String> missing = new TreeSet<>();
        Set<String> declared = new TreeSet<>();
        int natives = 0;
        for (Class<?> c : classes) {
            Map<String, Integer> overloads = new HashMap<>();
            for (Method m : c.getDeclaredMethods()) {
                if (Modifier.isNative(m.getModifiers())) {
                    overloads.merge(m.getName(), 1, Integer::sum);
                }
            }
            for (Method m : c.getDeclaredMethods()) {
                if (!Modifier.isNative(m.getModifiers())) {
                    continue;
                }
                natives++;
                String shortName = shortName(m);
                String longName = longName(m);
                declared.add(shortName);
                declared.add(longName);
                boolean unique = overloads.get(m.getName()) == 1;
                boolean found = symbols.contains(longName) || (unique && symbols.contains(shortName));
                if (!found) {
                    missing.add(c.getName() + "." + m.getName() + " (" + (unique ? shortName : longName) + ")");
                }
            }
        }
        assertTrue("jar declares no natives", natives > 0);
        assertTrue("natives not exported: " + missing, missing.isEmpty());
        Set<String> undeclared = new TreeSet<>(symbols);
        undeclared.removeAll(declared);
        assertTrue("exported, but declared by no class of the jar: " + undeclared, undeclared.isEmpty());
    }

    @Test
    public void theLibraryHasNoLoadHook() throws Exception {
        Process p = new ProcessBuilder(env("ZANDREL_NM"), "-D", "--defined-only", env("ZANDREL_LIBRARY"))
            .redirectErrorStream(true).start();
        boolean hook = false;
        try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            String line;
            while ((line = r.readLine()) != null) {
                hook |= line.endsWith(" JNI_OnLoad") || line.endsWith(" JNI_OnUnload");
            }
        }
        assertEquals(0, p.waitFor());
        assertTrue("JNI_OnLoad is exported", !hook);
    }
}
