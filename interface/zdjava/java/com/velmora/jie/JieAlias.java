package com.velmora.jie;

/** One alias pair of a field: "from" is also found as "to", at a penalty. */
public class JieAlias {
    public String to;
    public String from;
    public byte penalty;

    public JieAlias() {
    }

    public JieAlias(String to, String from, byte penalty) {
        this.to = to;
        this.from = from;
        this.penalty = penalty;
    }
}
