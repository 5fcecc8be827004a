package com.velmora.jie;

import org.junit.Before;
import org.junit.Rule;

/**
 * Base of the tests that run on the shared person data: each test gets a
 * session of its own on the loaded person base (skipped without the data),
 * and no handle or object may be left after it.
 */
public abstract class PersonSessionCase {
    @Rule
    public final SessionProbe.Persons persons = new SessionProbe.Persons();

    /** The test's session on the shared person base. */
    protected DastSession session;

    @Before
    public void openSession() {
        session = persons.data.session;
    }
}
