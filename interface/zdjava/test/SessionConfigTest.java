package com.velmora.jie;

import static com.velmora.jie.JieAsserts.nullArg;
import static com.velmora.jie.JieAsserts.raises;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;
import static org.junit.Assume.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import org.junit.After;
import org.junit.AfterClass;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Rule;
import org.junit.Test;

/** The configuration natives of DastSession over a small built person base. */
public class SessionConfigTest {
    private static File dir;
    private static DastBase base;
    private static File sessionFile;

    @Rule
    public final JieAsserts.NoLeaks leaks = new JieAsserts.NoLeaks();

    private DastSession session;

    // Fields: FIRST, LAST, CITY on their base fields; FREE on FIRST with free
    // search on LAST and CITY; OPEN on STREET; CTRL a control field with its
    // own flexform outputs. Combinations: main and other (fixed), flex.
    static final String SESSION_TEXT = String.join("\n",
        "# a person session",
        "RUNTIME\t2500",
        "SCRIPT\tpersonScript",
        "ASSESS_ID_FIELD\tLAST",
        "RULE_FILE\tpersons.rules",
        "FIELDS\t{",
        "\tFIRST\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
        "\tLAST\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
        "\tCITY\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
        "\tFREE\t{", "\t\tBUILD_FIELD\tFIRST", "\t\tFS_FIELDS\t{",
        "\t\t\tLAST\t{", "\t\t\t}", "\t\t\tCITY\t{", "\t\t\t}", "\t\t}", "\t}",
        "\tOPEN\t{", "\t\tBUILD_FIELD\tSTREET", "\t}",
        "\tCTRL\t{", "\t\tFLEX_CONFIG\t{", "\t\t\tFF_FIELDS\t{",
        "\t\t\t\tFIRST\t{}", "\t\t\t\tLAST\t{}", "\t\t\t\tCITY\t{}", "\t\t\t}", "\t\t}", "\t}",
        "}",
        "COMBINATIONS\t{",
        "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(FIRST&LAST&CITY)", "\t\t\tFIELDS\t{",
        "\t\t\t\tLAST\t{", "\t\t\t\t\tWEIGHT\t30", "\t\t\t\t}", "\t\t\t}", "\t\t}",
        "\t\tMIN_CONF\t150", "\t\tNUM_ALTS\t50", "\t\tMAX_DIST\t255", "\t}",
        "\tother\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(LAST&CITY)", "\t\t}", "\t}",
        "\tflex\t{", "\t\tFLEX_CONFIG\t{", "\t\t\tFIELDS\t{", "\t\t\t\tFREE\t{}", "\t\t\t}",
        "\t\t\tFF_FIELDS\t{", "\t\t\t\tFIRST\t{}", "\t\t\t\tLAST\t{}", "\t\t\t\tCITY\t{}", "\t\t\t}",
        "\t\t}", "\t\tMIN_CONF\t100", "\t}",
        "}",
        "");

    static final int NUM_FIELDS = 6;

    @BeforeClass
    public static void buildBase() throws IOException {
        dir = Files.createTempDirectory("jie-sessconf").toFile();
        base = ConfigProbe.persons(dir.getPath(), 300, 17);
        assertNotNull("the person base was not built", base);
        sessionFile = write("persons.ses", SESSION_TEXT);
    }

    @AfterClass
    public static void removeBase() {
        if (base != null) {
            base.destroy(true);
        }
        JieTestProbe.flush();
        JieAsserts.deleteTree(dir);
    }

    private static File write(String name, String text) throws IOException {
        File f = new File(dir, name);
        Files.write(f.toPath(), text.getBytes(StandardCharsets.UTF_8));
        return f;
    }

    @Before
    public void start() {
        session = new DastSession(base);
        assertEquals(0, session.configure(sessionFile.getPath()));
    }

    @After
    public void closeSession() {
        session.destroy(true);
    }

    private static final JieAsserts.Natives SESSION = new JieAsserts.Natives("DastSession");

    private int setting(String what) {
        return ConfigProbe.setting(session, what);
    }

    private int setting(String what, String field) {
        return ConfigProbe.setting(session, what, field);
    }

    // ---- static natives ----

    @Test
    public void callModesByName() {
        Object[][] cases = {
            {"?", 4}, {"FS_COMPLETE", 17}, {"fs_complete", 17}, {"EMPTY", 0}, {"null", 0},
            {"EXACT", 2}, {"approx", 4}, {"noop", -1}, {"", -1}, {"xyz", -1},
        };
        for (Object[] c : cases) {
            assertEquals((String) c[0], c[1], DastSession.getCallMode((String) c[0]));
        }
        nullArg("mode", () -> DastSession.getCallMode(null));
    }

    @Test
    public void aliasDisplaysByName() {
        Object[][] cases = {
            {"ALL", 1}, {"first", 2}, {"best", 3}, {"None", 4}, {"EVERYTHING", 5}, {"hit", 6},
            {"xyz", 0}, {"", 0},
        };
        for (Object[] c : cases) {
            assertEquals((String) c[0], c[1], DastSession.getAliasDisplay((String) c[0]));
        }
        nullArg("mode", () -> DastSession.getAliasDisplay(null));
    }

    @Test
    public void enumConstantsMatchTheKernelCodes() {
        for (DastSession.Mode m : DastSession.Mode.values()) {
            assertEquals(m.name(), m.code(), DastSession.getCallMode(m.name()));
        }
        for (DastSession.AliasDisplay d : DastSession.AliasDisplay.values()) {
            assertEquals(d.name(), d.code(), DastSession.getAliasDisplay(d.name()));
        }
    }

    // ---- configure ----

    @Test
    public void configureReadsTheWholeFile() {
        assertEquals(NUM_FIELDS, setting("numFields"));
        assertEquals(3, setting("numCombinations"));
        assertEquals("(FIRST&LAST&CITY)", session.getLogic());
        assertEquals("LAST", session.getAssessIdField());
        assertEquals("persons.rules", session.getRuleFile());
        assertEquals("personScript", ConfigProbe.text(session, "script"));
        assertEquals(2500, session.setRunTime(0));
        assertEquals(30, session.getFieldWeight("LAST"));
    }

    @Test
    public void configureRefusesAFileItCannotOpen() {
        DastSession s = new DastSession(base);
        String missing = new File(dir, "no-such.ses").getPath();
        raises(RuntimeException.class,
            "DastSession.configure: Cannot open session file '" + missing + "'",
            () -> s.configure(missing));
        assertEquals(0, ConfigProbe.setting(s, "numFields"));
        // A directory opens but cannot be read as a file.
        raises(RuntimeException.class,
            "DastSession.configure: Cannot read session file '" + dir.getPath() + "'",
            () -> s.configure(dir.getPath()));
        nullArg("ses_file", () -> s.configure(null));
        s.destroy(true);
    }

    @Test
    public void configureRefusesABadText() throws IOException {
        File empty = write("empty.ses", "");
        File bad = write("bad.ses", "NO_SUCH_KEYWORD\t1\n");
        DastSession s = new DastSession(base);
        SESSION.negative("configure", () -> s.configure(empty.getPath()));
        SESSION.negative("configure", () -> s.configure(bad.getPath()));
        s.destroy(true);
    }

    @Test
    public void destroyedSessionIsRefused() {
        DastSession s = new DastSession(base);
        s.destroy(true);
        raises(RuntimeException.class, "DastSession.configure: Object already destroyed",
            () -> s.configure(sessionFile.getPath()));
        raises(RuntimeException.class, "DastSession.getLogic: Object already destroyed",
            () -> s.getLogic());
        raises(RuntimeException.class, "DastSession.isAuto: Object already destroyed",
            () -> s.isAuto());
    }

    // ---- fields and combinations ----

    @Test
    public void fieldsAddedOneByOneGetADefaultCombination() {
        DastSession s = new DastSession(base);
        assertEquals(0, s.addSessionField("A", "FIRST"));
        assertEquals(0, s.addSessionField("B", "CITY"));
        SESSION.negative("addSessionField", () -> s.addSessionField("C", "NO_SUCH_FIELD"));
        nullArg("fieldName", () -> s.addSessionField(null, "FIRST"));
        nullArg("indexField", () -> s.addSessionField("C", null));
        int[] mid = JieTestProbe.statistics();
        DastCombination comb = s.createDefaultCombination(null);
        assertNotNull(comb);
        // A view: one more handle, no owned object.
        int[] now = JieTestProbe.statistics();
        assertEquals(mid[0] + 1, now[0]);
        assertEquals(mid[1], now[1]);
        assertEquals("(A&B)", s.getLogic());
        // The view keeps the session's handle; destroying the view leaves the combination.
        s.destroy(true);
        assertEquals(mid[1], JieTestProbe.statistics()[1]);
        comb.destroy(true);
    }

    @Test
    public void defaultCombinationTakesAReporter() {
        DastSession s = new DastSession(base);
        assertEquals(0, s.addSessionField("A", "LAST"));
        ZodReporter rep = new ZodReporter(false);
        DastCombination comb = s.createDefaultCombination(rep);
        assertNotNull(comb);
        // A destroyed reporter counts as none.
        rep.destroy(true);
        DastCombination again = s.createDefaultCombination(rep);
        assertNotNull(again);
        assertEquals("(A)", s.getLogic());
        // So does a source whose copy has deleted the shared reporter.
        ZodReporter source = new ZodReporter(false);
        ZodReporter copy = new ZodReporter(false);
        copy.copyInstance(source);
        copy.destroy(true);
        DastCombination third = s.createDefaultCombination(source);
        assertNotNull(third);
        third.destroy(true);
        source.destroy(true);
        again.destroy(true);
        comb.destroy(true);
        s.destroy(true);
    }

    @Test
    public void combinationsByNameAndIndex() {
        DastCombination other = session.getCombination("other");
        assertNotNull(other);
        other.destroy(true);
        raises(RuntimeException.class, "DastSession.getCombination: No object returned",
            () -> session.getCombination("nope"));
        nullArg("comb", () -> session.getCombination(null));

        assertEquals(0, session.switchCombination(0));
        assertEquals(1, session.switchCombination(1));
        assertEquals("(LAST&CITY)", session.getLogic());
        // Outside the combinations: refused, the active one stays.
        SESSION.negative("switchCombination", () -> session.switchCombination(3));
        SESSION.negative("switchCombination", () -> session.switchCombination(-1));
        assertEquals(1, setting("active"));
        assertEquals(1, session.switchActiveCombination("main"));
        assertEquals(0, session.switchActiveCombination("main"));
        SESSION.negative("switchActiveCombination", () -> session.switchActiveCombination("nope"));
        assertEquals(0, setting("active"));
        nullArg("combiName", () -> session.switchActiveCombination(null));
    }

    @Test
    public void logicOfAFlexformCombination() {
        assertEquals(1, session.switchActiveCombination("flex"));
        raises(RuntimeException.class, "DastSession.getLogic: No string returned",
            () -> session.getLogic());
        SESSION.negative("setLogic", () -> session.setLogic("(FIRST)"));
        assertEquals(1, session.switchActiveCombination("main"));
        assertEquals(0, session.setLogic("(FIRST&LAST)"));
        assertEquals("(FIRST&LAST)", session.getLogic());
        nullArg("logic", () -> session.setLogic(null));
    }

    // ---- texts ----

    @Test
    public void textSettings() {
        DastSession s = new DastSession(base);
        assertNull(s.getAssessIdField());
        assertNull(s.getRuleFile());
        assertFalse(s.isAuto());
        assertEquals(0, s.setAssessIdField("CITY"));
        assertEquals("CITY", s.getAssessIdField());
        assertEquals(0, s.setScriptFunction("other"));
        assertEquals("other", ConfigProbe.text(s, "script"));
        nullArg("field", () -> s.setAssessIdField(null));
        nullArg("function", () -> s.setScriptFunction(null));
        ConfigProbe.setAuto(s, 2);
        assertTrue(s.isAuto());
        ConfigProbe.setAuto(s, -1);
        assertFalse(s.isAuto());
        s.destroy(true);
    }

    // ---- weights ----

    @Test
    public void fieldWeightRange() {
        assertEquals(255, session.setFieldWeight("FIRST", 255));
        assertEquals(255, session.getFieldWeight("FIRST"));
        for (int w : new int[] {256, -1, Integer.MIN_VALUE}) {
            SESSION.negative("setFieldWeight", () -> session.setFieldWeight("FIRST", w));
            assertEquals(255, session.getFieldWeight("FIRST"));
        }
        assertEquals(0, session.setFieldWeight("CITY", 0));
        assertEquals(0, session.getFieldWeight("CITY"));
        SESSION.negative("setFieldWeight", () -> session.setFieldWeight("NOPE", 10));
        SESSION.negative("getFieldWeight", () -> session.getFieldWeight("NOPE"));
        nullArg("field", () -> session.setFieldWeight(null, 1));
        nullArg("fieldName", () -> session.getFieldWeight(null));
    }

    @Test
    public void globalsAreCheckedBeforeAnythingChanges() {
        int[] right = {10, 20, 30, 40, 50, 60};
        int[][] refused = {
            {10, 20, 30, 40, 50},            // one short
            {10, 20, 30, 40, 50, 60, 70},    // one long
            {10, 20, 256, 40, 50, 60},       // a weight above 255
            {10, -1, 30, 40, 50, 60},        // a negative weight
        };
        for (int[] w : refused) {
            SESSION.negative("setGlobals", () -> session.setGlobals(120, 200, 30, 3, w));
            assertEquals(-1, setting("minConf"));
            assertEquals(-1, setting("maxDist"));
            assertEquals(-1, setting("numSuggs"));
            assertEquals(1, setting("resultType"));
            assertEquals(0, setting("numWeights"));
        }
        // A result type with unknown bits is refused first too.
        SESSION.negative("setGlobals", () -> session.setGlobals(120, 200, 30, 8, right));
        assertEquals(-1, setting("minConf"));
        assertEquals(0, setting("numWeights"));
        nullArg("weights", () -> session.setGlobals(1, 1, 1, 1, null));

        assertEquals(110, session.setMinConf(110));
        assertEquals(0, session.setGlobals(-1, 200, 30, 3, right));
        assertEquals(110, setting("minConf"));
        assertEquals(200, setting("maxDist"));
        assertEquals(30, setting("numSuggs"));
        assertEquals(3, setting("resultType"));
        assertEquals(NUM_FIELDS, setting("numWeights"));
        assertEquals(30, session.getFieldWeight("CITY"));
        assertEquals(60, session.getFieldWeight("CTRL"));
        // Negative limits and type leave everything but the weights as it was.
        int[] zero = new int[NUM_FIELDS];
        assertEquals(0, session.setGlobals(-1, -1, -1, -1, zero));
        assertEquals(110, setting("minConf"));
        assertEquals(200, setting("maxDist"));
        assertEquals(3, setting("resultType"));
        assertEquals(0, session.getFieldWeight("FIRST"));
    }

    // ---- limits ----

    @Test
    public void negativeLimitIsTheResetWithoutAnException() {
        assertEquals(120, session.setMinConf(120));
        assertEquals(200, session.setMaxDist(200));
        assertEquals(7, session.setNumSuggs(7));
        assertEquals(120, setting("minConf"));
        assertEquals(-1, session.setMinConf(-1));
        assertEquals(-1, session.setMaxDist(-1));
        assertEquals(-1, session.setNumSuggs(-1));
        assertEquals(-1, setting("minConf"));
        assertEquals(-1, setting("maxDist"));
        assertEquals(-1, setting("numSuggs"));
        // Any negative value is the same reset, stored and answered as -1.
        assertEquals(9, session.setNumSuggs(9));
        assertEquals(-1, session.setNumSuggs(-5));
        assertEquals(-1, setting("numSuggs"));
        assertEquals(-1, session.setMinConf(Integer.MIN_VALUE));
        assertEquals(0, session.setMinConf(0));
        assertEquals(0, setting("minConf"));
    }

    @Test
    public void resultTypeRunTimeAndSortOrder() {
        assertEquals(3, session.setResultType(3));
        assertEquals(3, setting("resultType"));
        SESSION.negative("setResultType", () -> session.setResultType(-1));
        SESSION.negative("setResultType", () -> session.setResultType(8));
        assertEquals(3, setting("resultType"));

        assertEquals(2500, session.setRunTime(0));
        assertEquals(2500, session.setRunTime(-4));
        assertEquals(3000, session.setRunTime(3000));
        assertEquals(3000, setting("runTime"));

        assertEquals(0, session.setSortOrder("LAST|CITY:REVERSE"));
        assertEquals(2, setting("numSortFields"));
        SESSION.negative("setSortOrder", () -> session.setSortOrder(""));
        assertEquals(2, setting("numSortFields"));
        nullArg("order", () -> session.setSortOrder(null));
    }

    // ---- per-field settings ----

    @Test
    public void defaultValueOutsideShortIsRefused() {
        assertEquals(1, session.setFieldDefValue("FIRST", 200));
        assertEquals(200, setting("defValue", "FIRST"));
        for (int v : new int[] {70000, -40000, 32768}) {
            SESSION.negative("setFieldDefValue", () -> session.setFieldDefValue("FIRST", v));
            assertEquals(200, setting("defValue", "FIRST"));
        }
        SESSION.negative("setFieldDefValue", () -> session.setFieldDefValue("NOPE", 10));
        nullArg("field", () -> session.setFieldDefValue(null, 1));
    }

    @Test
    public void penaltyOfAnUnknownFieldIsRefused() {
        ConfigProbe.cacheResult(session);
        assertEquals(1, session.setFieldPenalty("LAST", 40));
        assertEquals(40, setting("penalty", "LAST"));
        assertEquals(0, setting("cached"));
        java.lang.RuntimeException e = raises(RuntimeException.class,
            "DastSession.setFieldPenalty: Negative value returned",
            () -> session.setFieldPenalty("NOPE", 40));
        // The reason is the cause.
        assertNotNull(e.getCause());
        assertTrue(e.getCause().getMessage(),
            e.getCause().getMessage().contains("Unrecognized session field: NOPE"));
        nullArg("field", () -> session.setFieldPenalty(null, 1));
    }

    @Test
    public void rescaleAndShape() {
        ConfigProbe.cacheResult(session);
        assertEquals(0, session.setFieldRescale("CITY", 180));
        assertEquals(180, setting("rescale", "CITY"));
        // The rescale threshold leaves the cached result in place.
        assertEquals(1, setting("cached"));
        SESSION.negative("setFieldRescale", () -> session.setFieldRescale("NOPE", 180));
        assertEquals(0, session.setFieldShape("CITY", "MANDATORY"));
        assertEquals(0, setting("cached"));
        SESSION.negative("setFieldShape", () -> session.setFieldShape("NOPE", "MANDATORY"));
        nullArg("field", () -> session.setFieldRescale(null, 1));
        nullArg("shape", () -> session.setFieldShape("CITY", null));
    }

    @Test
    public void transformationsAreReplacedAndRemoved() {
        assertEquals(0, setting("queryTransform", "LAST"));
        assertEquals(0, session.setQueryTransform("LAST", "TRIM_ALL"));
        assertEquals(1, setting("queryTransform", "LAST"));
        assertEquals(0, session.setQueryTransform("LAST", "USE_PREFIX_3"));
        assertEquals(1, setting("queryTransform", "LAST"));
        assertEquals(0, session.setQueryTransform("LAST", ""));
        assertEquals(0, setting("queryTransform", "LAST"));
        assertEquals(0, session.setResultTransform("CITY", "TRIM_ALL"));
        assertEquals(1, setting("resultTransform", "CITY"));
        // A description the factory does not accept leaves no transformation.
        assertEquals(0, session.setResultTransform("CITY", "NO_SUCH_TRANSFORM"));
        assertEquals(0, setting("resultTransform", "CITY"));
        SESSION.negative("setQueryTransform", () -> session.setQueryTransform("NOPE", "TRIM_ALL"));
        SESSION.negative("setResultTransform",
            () -> session.setResultTransform("NOPE", "TRIM_ALL"));
        nullArg("fieldName", () -> session.setQueryTransform(null, "TRIM_ALL"));
        nullArg("transform", () -> session.setResultTransform("CITY", null));
    }

    @Test
    public void displays() {
        assertEquals(0, session.setFieldDisplay("FIRST", DastSession.AliasDisplay.HIT));
        assertSame(DastSession.AliasDisplay.HIT, session.getFieldDisplay("FIRST"));
        assertEquals(6, setting("display", "FIRST"));
        assertEquals(0, session.setFieldDisplay("FIRST", DastSession.AliasDisplay.BEST));
        assertSame(DastSession.AliasDisplay.BEST, session.getFieldDisplay("FIRST"));
        // Unknown field: null, no exception.
        assertNull(session.getFieldDisplay("NOPE"));
        SESSION.negative("setFieldDisplay",
            () -> session.setFieldDisplay("NOPE", DastSession.AliasDisplay.ALL));
        nullArg("display", () -> session.setFieldDisplay("FIRST", null));
        nullArg("fieldName", () -> session.getFieldDisplay(null));

        assertEquals(1, session.useDisplay("CITY", 5));
        assertEquals(1, setting("useDisplay", "CITY"));
        assertEquals(1, session.useDisplay("CITY", 0));
        assertEquals(0, setting("useDisplay", "CITY"));
        SESSION.negative("useDisplay", () -> session.useDisplay("NOPE", 1));
        nullArg("fieldName", () -> session.useDisplay(null, 1));
    }

    // ---- free search and flexform ----

    @Test
    public void freeSearchFields() {
        assertEquals(1, setting("numDynFields", "OPEN"));
        assertEquals(2, session.setFreeSearchFields("OPEN", new String[] {"LAST", "CITY"}));
        assertEquals(3, setting("numDynFields", "OPEN"));
        // Already set, empty, unknown session or base field, a null name: refused.
        SESSION.negative("setFreeSearchFields",
            () -> session.setFreeSearchFields("OPEN", new String[] {"HOUSE"}));
        SESSION.negative("setFreeSearchFields",
            () -> session.setFreeSearchFields("FIRST", new String[0]));
        SESSION.negative("setFreeSearchFields",
            () -> session.setFreeSearchFields("NOPE", new String[] {"LAST"}));
        SESSION.negative("setFreeSearchFields",
            () -> session.setFreeSearchFields("FIRST", new String[] {"NO_SUCH"}));
        SESSION.negative("setFreeSearchFields",
            () -> session.setFreeSearchFields("FIRST", new String[] {"LAST", null}));
        assertEquals(1, setting("numDynFields", "FIRST"));
        nullArg("fields", () -> session.setFreeSearchFields("FIRST", null));
        nullArg("field", () -> session.setFreeSearchFields(null, new String[] {"LAST"}));

        assertEquals(0, session.setFreeSearchRescale("FREE", "LAST", 170));
        SESSION.negative("setFreeSearchRescale",
            () -> session.setFreeSearchRescale("FREE", "HOUSE", 170));
        SESSION.negative("setFreeSearchRescale",
            () -> session.setFreeSearchRescale("NOPE", "LAST", 170));
        assertEquals(0, session.setFreeSearchShape("FREE", "CITY", "OPTIONAL"));
        SESSION.negative("setFreeSearchShape",
            () -> session.setFreeSearchShape("FREE", "HOUSE", "OPTIONAL"));
        nullArg("freeSearchField", () -> session.setFreeSearchRescale("FREE", null, 1));
        nullArg("shape", () -> session.setFreeSearchShape("FREE", "CITY", null));
    }

    @Test
    public void flexformOutputWeight() {
        assertEquals(100, setting("outputWeight:LAST", "CTRL"));
        assertEquals(80, session.setFlexFormOutputWeight("CTRL", "LAST", 80));
        assertEquals(80, setting("outputWeight:LAST", "CTRL"));
        // Not an output, a field without flexform settings, unknown, negative.
        SESSION.negative("setFlexFormOutputWeight",
            () -> session.setFlexFormOutputWeight("CTRL", "HOUSE", 80));
        SESSION.negative("setFlexFormOutputWeight",
            () -> session.setFlexFormOutputWeight("FIRST", "LAST", 80));
        SESSION.negative("setFlexFormOutputWeight",
            () -> session.setFlexFormOutputWeight("NOPE", "LAST", 80));
        SESSION.negative("setFlexFormOutputWeight",
            () -> session.setFlexFormOutputWeight("CTRL", "LAST", -1));
        assertEquals(80, setting("outputWeight:LAST", "CTRL"));
        nullArg("controlField", () -> session.setFlexFormOutputWeight(null, "LAST", 1));
        nullArg("outputField", () -> session.setFlexFormOutputWeight("CTRL", null, 1));
    }

    // ---- the shared person fixture ----

    @Test
    public void configureFromThePersonFixture() {
        String fixture = System.getenv("JIE_PERSONS_DIR");
        assumeTrue("JIE_PERSONS_DIR not set", fixture != null && !fixture.isEmpty());
        File saved = new File(fixture, "persons.zdd");
        File ses = new File(fixture, "persons.ses");
        assumeTrue("no person data in " + fixture, saved.isFile() && ses.isFile());
        DastBase fb = new DastBase("1.0", new String[0], fixture);
        assertTrue(fb.load(saved.getPath(), DastBase.Memory.LOADED) >= 0);
        DastSession s = new DastSession(fb);
        fb.destroy(true);
        assertEquals(0, s.configure(ses.getPath()));
        assertEquals(7, ConfigProbe.setting(s, "numFields"));
        assertEquals(1, ConfigProbe.setting(s, "numCombinations"));
        assertEquals("(first&last&street&house&postcode&city&birth)", s.getLogic());
        assertEquals(255, s.setFieldWeight("city", 255));
        assertEquals(255, s.getFieldWeight("city"));
        assertEquals(1, s.setFieldDefValue("birth", 100));
        SESSION.negative("setFieldDefValue", () -> s.setFieldDefValue("birth", 70000));
        assertEquals(100, ConfigProbe.setting(s, "defValue", "birth"));
        // The same file a second time on a fresh session gives the same fields.
        DastSession t = s.clone();
        assertEquals(7, ConfigProbe.setting(t, "numFields"));
        t.destroy(true);
        s.destroy(true);
    }
}
