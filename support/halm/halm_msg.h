// HalmNetMsg: a network message, a text body behind a 38-character header.
//
// Wire form: "TT LLLLLLLL RRRRRRRR UUUUUUUU WWWWWWWW" in hexadecimal (type,
// body length, result count, used time, wait time; bit 7 of the type marks a
// retry), then exactly the announced number of body bytes. A receiver trusts
// nothing of a header: every one of its 38 characters is checked (hexadecimal
// digits and the four spaces), and a body above HalmStream::MAX_TRANSFER
// bytes is refused before any memory is reserved for it.
//
// A message is received either with waits (`marsh_receive`) or in
// non-blocking steps as input arrives (`receive(stream)`, for event loops).
//
// Ownership: the message owns its body and any body being received; texts it
// hands out belong to the message (or to the given owner). Threads: one
// caller at a time.
#ifndef HALM_MSG_H
#define HALM_MSG_H

#include "kernel/zod/zod_string.h"

class HalmStream;
class ZodAttach;

class HalmNetMsg {
public:
    // Results of a reception step.
    enum RecType {
        NET_ERROR = 0,   // receive error or bad header: the stream was closed
        CLOSED = 1,      // the peer closed: the stream was closed
        COMPLETE = 2,    // a whole message is in the body
        INCOMPLETE = 3,  // more input is needed
    };
    static constexpr int RETRY_MARKER = 128;
    static constexpr int HEADER_SIZE = 38;

    HalmNetMsg();
    HalmNetMsg(const HalmNetMsg& other);
    ~HalmNetMsg();
    HalmNetMsg& operator=(const HalmNetMsg&) = delete;

    void set_print_info(int flag) { printInfo = flag; }
    // Prepend or append another string's text; `text` is left empty. The
    // body length.
    int insert_head(ZodString* text);
    int insert_tail(ZodString* text);
    // Drops the first n bytes; the remaining length, or -1 for n outside
    // 0..length.
    int discard_head(int n);
    int get_length() const { return msgBuffer.get_total_len(); }
    // The body as one text, owned by the message.
    char* compact_string();
    // A copy owned by `owner`.
    char* compact_string(ZodAttach* owner) const;

    // Header and body in one write: 0; also 0 with nothing sent when the
    // type was never set; -4 for a body too long for one transfer; -1
    // without a stream; else write_n's result.
    int marsh_send(HalmStream* stream);
    // Reads a header within `header_timeout` ms (0: no limit), then the body
    // (3,000 ms when a header time-out was given), appending it to the body:
    // 0; -1 without a stream, for a bad header or when no memory can be
    // reserved; -4 for an announced body above MAX_TRANSFER; -5 for a short
    // body; -6 when the peer closed; read_n's other negative results.
    int marsh_receive(HalmStream* stream, int header_timeout);
    // One non-blocking reception step.
    RecType receive(HalmStream* stream);
    RecType header_receive(HalmStream* stream);
    RecType data_receive(HalmStream* stream);
    // write_n of the body alone.
    int send(HalmStream* stream);
    // The stream's `read` into the body.
    int receive(HalmStream* stream, int timeout);

    ZodString msgBuffer;   // the body
    int printInfo;

private:
    void free_data();

    char* dataBuffer;      // owned; the body being received in steps
    bool readHeader;       // the next step reads a header
    int headerPosition;
    int dataPosition;
    int numToRead;         // body length announced by the current header
    char itsHeader[HEADER_SIZE + 1];

public:
    int messageType;       // -1: no type, nothing is sent
    int retryCount;        // consecutive receptions with the retry marker
    int resultCount;
    int usedTime;
    int waitTime;
};

#endif
