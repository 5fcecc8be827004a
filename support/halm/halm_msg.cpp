// HalmNetMsg: a network message with a 38-character text header.
#include "support/halm/halm_msg.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "kernel/zod/zod_alloc.h"
#include "support/halm/halm_log.h"
#include "support/halm/halm_socket.h"

namespace {

// The five fields of a header.
struct Header {
    unsigned type;
    unsigned length;
    unsigned result;
    unsigned used;
    unsigned wait;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The fields of "%02x %08x %08x %08x %08x" (either case), with every
// character checked: sscanf alone would take signs, "0x" and short fields.
bool parse_header(const char* text, Header* h) {
    static const int widths[5] = {2, 8, 8, 8, 8};
    unsigned* fields[5] = {&h->type, &h->length, &h->result, &h->used, &h->wait};
    int pos = 0;
    for (int f = 0; f < 5; f++) {
        if (f > 0 && text[pos++] != ' ')
            return false;
        unsigned value = 0;
        for (int i = 0; i < widths[f]; i++) {
            int digit = hex_value(text[pos++]);
            if (digit < 0)
                return false;
            value = value * 16 + (unsigned)digit;
        }
        *fields[f] = value;
    }
    return true;
}

void apply_header(HalmNetMsg* msg, const Header& h) {
    if (h.type & HalmNetMsg::RETRY_MARKER) {
        msg->messageType = (int)(h.type & ~(unsigned)HalmNetMsg::RETRY_MARKER);
        msg->retryCount++;
    } else {
        msg->messageType = (int)h.type;
        msg->retryCount = 0;
    }
    msg->resultCount = (int)h.result;
    msg->usedTime = (int)h.used;
    msg->waitTime = (int)h.wait;
}

// A string emptied and its memory given back (a string frees only as a whole).
void empty_text(ZodString* text) {
    std::destroy_at(text);
    std::construct_at(text);
}

}  // namespace

HalmNetMsg::HalmNetMsg()
    : printInfo(1), dataBuffer(nullptr), readHeader(true), headerPosition(0), dataPosition(0),
      numToRead(0), messageType(-1), retryCount(0), resultCount(1), usedTime(0), waitTime(0) {
    itsHeader[0] = '\0';
}

HalmNetMsg::HalmNetMsg(const HalmNetMsg& other)
    : printInfo(other.printInfo), dataBuffer(nullptr), readHeader(other.readHeader),
      headerPosition(other.headerPosition), dataPosition(other.dataPosition), numToRead(other.numToRead),
      messageType(other.messageType), retryCount(other.retryCount), resultCount(other.resultCount),
      usedTime(other.usedTime), waitTime(other.waitTime) {
    memcpy(itsHeader, other.itsHeader, sizeof itsHeader);
    int len = other.msgBuffer.get_total_len();
    if (len > 0)
        msgBuffer.append(other.msgBuffer.string(&msgBuffer), len, 1);
    if (other.dataBuffer) {
        dataBuffer = (char*)zod_alloc((size_t)other.numToRead + 1);
        memcpy(dataBuffer, other.dataBuffer, (size_t)other.numToRead + 1);
    }
}

HalmNetMsg::~HalmNetMsg() { free_data(); }

void HalmNetMsg::free_data() {
    zod_delete(dataBuffer);
    dataBuffer = nullptr;
}

int HalmNetMsg::insert_head(ZodString* text) {
    msgBuffer.prepend(text);
    return get_length();
}

int HalmNetMsg::insert_tail(ZodString* text) {
    msgBuffer.append(text);
    return get_length();
}

int HalmNetMsg::discard_head(int n) { return msgBuffer.consume(n); }

char* HalmNetMsg::compact_string() { return msgBuffer.clean(); }

char* HalmNetMsg::compact_string(ZodAttach* owner) const { return msgBuffer.string(owner); }

int HalmNetMsg::marsh_send(HalmStream* stream) {
    if (stream == nullptr)
        return -1;
    if (messageType == -1)
        return 0;
    int len = get_length();
    if (len > HalmStream::MAX_TRANSFER - HEADER_SIZE)
        return -4;
    ZodAttach at;
    char* wire = (char*)at.alloc((size_t)HEADER_SIZE + len + 1);
    unsigned char type = (unsigned char)(messageType & 0xFF);
    if (retryCount > 0)
        type |= RETRY_MARKER;
    snprintf(wire, HEADER_SIZE + 1, "%02hhX %08X %08X %08X %08X", type, (unsigned)len,
             (unsigned)resultCount, (unsigned)usedTime, (unsigned)waitTime);
    msgBuffer.string(wire + HEADER_SIZE, len + 1);
    int rc = stream->write_n(wire, HEADER_SIZE + len);
    return rc > 0 ? 0 : rc;
}

int HalmNetMsg::marsh_receive(HalmStream* stream, int header_timeout) {
    if (stream == nullptr)
        return -1;
    int rc = stream->read_n(itsHeader, HEADER_SIZE, header_timeout);
    if (rc == 0)
        return -6;
    if (rc < 0)
        return rc;
    itsHeader[HEADER_SIZE] = '\0';
    Header h;
    if (!parse_header(itsHeader, &h)) {
        HalmLog::instance()->eprintf("Bad message header\n");
        return -1;
    }
    // Refused before anything is reserved for it.
    if (h.length > (unsigned)HalmStream::MAX_TRANSFER)
        return -4;
    apply_header(this, h);
    int len = (int)h.length;
    if (len == 0)
        return 0;
    char* body;
    try {
        body = msgBuffer.reserve(len);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    rc = stream->read_n(body, len, header_timeout ? 3000 : 0);
    if (rc < 0)
        return rc;
    if (rc != len)
        return -5;
    msgBuffer.claim(len);
    return 0;
}

HalmNetMsg::RecType HalmNetMsg::receive(HalmStream* stream) {
    if (stream == nullptr)
        return NET_ERROR;
    return readHeader ? header_receive(stream) : data_receive(stream);
}

namespace {

// One non-blocking receive: the byte count, 0 when nothing is there yet, -1 on
// an error, -2 when the peer closed.
long receive_some(HalmStream* stream, char* to, int count) {
    ssize_t n = recv((int)stream->get_handle(), to, count, MSG_DONTWAIT);
    if (n > 0)
        return n;
    if (n == 0)
        return -2;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

}  // namespace

HalmNetMsg::RecType HalmNetMsg::header_receive(HalmStream* stream) {
    long n = receive_some(stream, itsHeader + headerPosition, HEADER_SIZE - headerPosition);
    if (n < 0) {
        stream->close();
        return n == -2 ? CLOSED : NET_ERROR;
    }
    headerPosition += (int)n;
    if (headerPosition < HEADER_SIZE)
        return INCOMPLETE;
    itsHeader[HEADER_SIZE] = '\0';
    headerPosition = 0;
    dataPosition = 0;
    Header h;
    if (!parse_header(itsHeader, &h) || h.length > (unsigned)HalmStream::MAX_TRANSFER) {
        // The stream is out of step with its peer: nothing after it can be
        // trusted.
        stream->close();
        return NET_ERROR;
    }
    apply_header(this, h);
    free_data();
    int len = (int)h.length;
    numToRead = len;
    if (len == 0) {
        empty_text(&msgBuffer);
        return COMPLETE;
    }
    try {
        dataBuffer = (char*)zod_alloc((size_t)len + 1);
    } catch (const std::bad_alloc&) {
        stream->close();
        return NET_ERROR;
    }
    readHeader = false;
    return INCOMPLETE;
}

HalmNetMsg::RecType HalmNetMsg::data_receive(HalmStream* stream) {
    long n = receive_some(stream, dataBuffer + dataPosition, numToRead - dataPosition);
    if (n < 0) {
        stream->close();
        return n == -2 ? CLOSED : NET_ERROR;
    }
    dataPosition += (int)n;
    if (dataPosition < numToRead)
        return INCOMPLETE;
    dataBuffer[numToRead] = '\0';
    empty_text(&msgBuffer);
    msgBuffer.append(dataBuffer, numToRead);
    free_data();
    readHeader = true;
    return COMPLETE;
}

int HalmNetMsg::send(HalmStream* stream) {
    if (stream == nullptr)
        return -1;
    int len = get_length();
    if (len == 0)
        return stream->write_n(nullptr, 0);
    return stream->write_n(msgBuffer.clean(), len);
}

int HalmNetMsg::receive(HalmStream* stream, int timeout) {
    if (stream == nullptr) {
        HalmLog::instance()->eprintf("Null stream when receiving message\n");
        return -1;
    }
    return stream->read(&msgBuffer, timeout);
}
