package com.velmora.jie;

/**
 * The failure raised by the natives of this package: a kernel failure with its
 * text, or a failed result test ("Class.method: Negative value returned").
 */
public class RuntimeException extends java.lang.RuntimeException {
    private static final long serialVersionUID = 1L;

    public RuntimeException(String message) {
        super(message);
    }

    public RuntimeException(String message, Throwable cause) {
        super(message, cause);
    }
}
