// The event table of the logger.
#include "support/halm/halm_log_event_handler.h"

#include <cstring>

HalmLogEventHandler::HalmLogEventHandler(const HalmLogEvent* events, int num_events)
    : logEvents(events), numEvents(num_events) {}

HalmLogEventHandler* HalmLogEventHandler::instance() {
    static HalmLogEventHandler handler;
    return &handler;
}

int HalmLogEventHandler::init(const HalmLogEvent* events, int num_events) {
    logEvents = events;
    numEvents = num_events;
    return 0;
}

const char* HalmLogEventHandler::get_event_description(const char* code) const {
    if (code == nullptr || *code == '\0' || logEvents == nullptr)
        return nullptr;
    for (int i = 0; i < numEvents; i++)
        if (logEvents[i].eventCode && strcmp(logEvents[i].eventCode, code) == 0)
            return logEvents[i].fixedString;
    return nullptr;
}

const char* HalmLogEventHandler::get_default_description(const char* code) {
    if (code == nullptr)
        return "eMISC_5001::Unknown event or missing code";
    if (code[0] == 'i')
        return "iMISC_5000::Unknown info code";
    if (code[0] == 'w')
        return "wMISC_5000::Unknown warning code";
    return "eMISC_5000::Unknown error code";
}

const char* HalmLogEventHandler::get_default_code(int type) {
    if (type == 4)
        return get_default_info_code();
    if (type == 2)
        return get_default_warning_code();
    return get_default_error_code();
}

const char* HalmLogEventHandler::get_default_code_str(const char* tag) {
    if (tag && strcmp(tag, "INFO ") == 0)
        return get_default_info_code();
    if (tag && strcmp(tag, "WARNG") == 0)
        return get_default_warning_code();
    return get_default_error_code();
}
