// The event table of the logger: event codes and the descriptions printed on
// event lines.
//
// The table is borrowed: its rows and texts must outlive their use. The
// process-wide handler is empty until `init`; it is set up once, before the
// threads that log start, and only read afterwards.
#ifndef HALM_LOG_EVENT_HANDLER_H
#define HALM_LOG_EVENT_HANDLER_H

// One row of an event table; every text is borrowed. This layer reads only
// `eventCode` and `fixedString`.
struct HalmLogEvent {
    const char* eventCode;
    int eventType;
    const char* fixedString;  // the description printed
    const char* eventString;
    const char* knownCause;
    const char* knownSolution;
    const char* knownRelatedCases;
    const char* internalCause;
    const char* internalSolution;
    const char* internalCases;
};

class HalmLogEventHandler {
public:
    HalmLogEventHandler(const HalmLogEvent* events = nullptr, int num_events = 0);

    static HalmLogEventHandler* instance();
    int init(const HalmLogEvent* events, int num_events);

    // The description of the first row whose code equals `code`; null for a
    // null or empty code, an empty table or no match.
    const char* get_event_description(const char* code) const;
    // By the code's first letter: 'i' info, 'w' warning, anything else error;
    // a null code has a description of its own.
    static const char* get_default_description(const char* code);
    static const char* get_default_info_code() { return "iMISC_5000"; }
    static const char* get_default_warning_code() { return "wMISC_5000"; }
    static const char* get_default_error_code() { return "eMISC_5000"; }
    // 4: the info code, 2: the warning code, anything else: the error code.
    static const char* get_default_code(int type);
    // "INFO ": the info code, "WARNG": the warning code, else the error code.
    static const char* get_default_code_str(const char* tag);

private:
    const HalmLogEvent* logEvents;
    int numEvents;
};

#endif
