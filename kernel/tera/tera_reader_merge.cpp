// MultiStreamReader: merges word-list streams sorted in descending byte order
// (the temporary runs of the automaton build) through a heap of one pending
// entry per open stream.
#include <cstring>
#include <vector>

#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_input.h"

namespace {

constexpr int kStreamBuffer = 10000;

}  // namespace

// One input stream and its next entry. The reader chain: a line reader over
// the stream (it closes the stream), a base-16 standard reader over it and,
// with a map, a mapped reader over that.
struct MultiStreamReader::PendingStream {
    FILE* readStream = nullptr;
    ZodReader* zodReader = nullptr;
    TeraReader* teraReader = nullptr;
    TeraReader* unmappedReader = nullptr;  // the standard reader when wrapped
    VInt nextLine = 0;
    Large nextInfo = 0;
    const char* nextKey = nullptr;
    int preOrder = 0;  // index in the constructor's array

    // Heap order: the greater key first, then the lower index (the heap's
    // top is its least element).
    static int cmp(PendingStream* a, PendingStream* b) {
        int d = strcmp(b->nextKey, a->nextKey);
        return d != 0 ? d : a->preOrder - b->preOrder;
    }
};

MultiStreamReader::MultiStreamReader(int num_streams, FILE** streams, const TeraMap* map,
                                     bool no_glob)
    : streamHeap(nullptr), lastKey(nullptr), lineNum(0) {
    int n = streams && num_streams > 0 ? num_streams : 0;
    streamHeap = new StreamHeap(&PendingStream::cmp, n);
    for (int i = 0; i < n; ++i) {
        if (!streams[i])
            continue;
        PendingStream* ps = new PendingStream;
        ps->readStream = streams[i];
        ps->preOrder = i;
        ps->zodReader = new ZodFileInput("pending", kStreamBuffer, true, streams[i]);
        TeraReader* standard = new TeraStandardReader(ps->zodReader, 16);
        if (map) {
            ps->unmappedReader = standard;
            ps->teraReader = new TeraMappedReader(standard, map, no_glob);
        } else {
            ps->teraReader = standard;
        }
        if (advance(ps) == 0 || streamHeap->insert(ps) < 0)
            close_stream(ps);
    }
}

MultiStreamReader::~MultiStreamReader() {
    while (!streamHeap->empty())
        close_stream(streamHeap->del_min());
    delete streamHeap;
}

int MultiStreamReader::advance(PendingStream* ps) {
    for (;;) {
        int rc = ps->teraReader->get_line(&ps->nextKey, &ps->nextInfo, &ps->nextLine);
        // A failed entry is skipped; only the end closes the stream.
        if (rc >= 0)
            return rc;
    }
}

void MultiStreamReader::close_stream(PendingStream* ps) {
    delete ps->teraReader;      // the mapped reader, or the standard one
    delete ps->unmappedReader;  // the standard reader under a mapped one
    delete ps->zodReader;       // closes the stream
    delete ps;
}

int MultiStreamReader::get_line(const char** string, Large* info, VInt* line_num) {
    if (streamHeap->empty())
        return 0;
    PendingStream* top = streamHeap->get_min();
    // The stream's own buffer is overwritten by its next read below.
    release();
    lastKey = attach(top->nextKey);
    *string = lastKey;
    *info = top->nextInfo;
    *line_num = lineNum++;
    if (advance(top) == 0)
        close_stream(streamHeap->del_min());
    else
        streamHeap->demote_min();
    return 1;
}

int MultiStreamReader::rewind() {
    PendingStream** array = nullptr;
    Large num = streamHeap->get_array(&array);
    std::vector<PendingStream*> open(array, array + num);
    // The heap is rebuilt in array order from the streams that restart.
    streamHeap->clear();
    int rc = 0;
    for (PendingStream* ps : open) {
        if (ps->teraReader->rewind() < 0) {
            rc = ZOD_ERROR("ps->teraReader->rewind()", -1, -1);
            close_stream(ps);
            continue;
        }
        if (advance(ps) == 0 || streamHeap->insert(ps) < 0)
            close_stream(ps);
    }
    return rc;
}
