// ZodString: the growable text of chained blocks.
#include "kernel/zod/zod_string.h"

#include <cstdio>
#include <cstring>

#include "kernel/zod/zod_error.h"

ZodString::ZodString(int min_size) : totalLen(0), firstBlock(nullptr), lastBlock(nullptr) {
    if (min_size > 0)
        firstBlock = lastBlock = new_block(min_size);
}

ZodString::Block* ZodString::new_block(int capacity) {
    Block* block = (Block*)calloc(sizeof(Block));
    block->stringBuf = (char*)alloc((size_t)capacity + 1);
    block->stringBuf[0] = 0;
    block->blockLen = capacity;
    return block;
}

void ZodString::link_last(Block* block) {
    if (lastBlock)
        lastBlock->nextBlock = block;
    else
        firstBlock = block;
    lastBlock = block;
}

void ZodString::drop_text() {
    totalLen = 0;
    firstBlock = lastBlock = nullptr;
}

int ZodString::release_between(ZodMark* last, ZodMark* first) {
    // Any freed block may hold text or a link of the chain, so a release that
    // frees anything leaves no text behind.
    ZodMark* run = last != nullptr ? last->memList : memList;
    if (run != nullptr && run != get_first())
        drop_text();
    return ZodMerge::release_between(last, first);
}

void ZodString::list_taken() {
    drop_text();
    ZodMerge::list_taken();
}

int ZodString::initial_block() {
    firstBlock = lastBlock = new_block(BLOCK_SIZE);
    return BLOCK_SIZE;
}

int ZodString::append(const char* string, int len, int ref) {
    if (!string)
        return totalLen;
    if (len <= 0)
        len = (int)strlen(string);
    if (!firstBlock)
        initial_block();
    Block* last = lastBlock;
    if (len < last->blockLen - last->bytesUsed) {
        memcpy(last->stringBuf + last->bytesUsed, string, len);
        last->bytesUsed += len;
        last->stringBuf[last->bytesUsed] = 0;
    } else if (len < firstBlock->blockLen) {
        Block* block = new_block(firstBlock->blockLen);
        memcpy(block->stringBuf, string, len);
        block->stringBuf[len] = 0;
        block->bytesUsed = len;
        link_last(block);
    } else {
        // A long text gets a block of its own, taken over or copied whole.
        Block* block = (Block*)calloc(sizeof(Block));
        block->stringBuf = ref ? const_cast<char*>(string) : attach(string, len);
        block->blockLen = len;
        block->bytesUsed = len;
        link_last(block);
    }
    totalLen += len;
    return totalLen;
}

int ZodString::append(char c) {
    if (!firstBlock)
        initial_block();
    if (lastBlock->blockLen - lastBlock->bytesUsed < 2)
        link_last(new_block(BLOCK_SIZE));
    Block* last = lastBlock;
    last->stringBuf[last->bytesUsed++] = c;
    last->stringBuf[last->bytesUsed] = 0;
    return ++totalLen;
}

int ZodString::print(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int result = vprint(format, ap);
    va_end(ap);
    return result;
}

int ZodString::vprint(const char* format, va_list ap) {
    char buf[PRINT_SIZE];
    int len = vsnprintf(buf, PRINT_SIZE, format, ap);
    if (len < 0)
        return zod_error("kernel/zod/zod_string", 1555, "len = vsnprintf(buf,10000,format, ap)", len,
                         0, -1);
    if (len == 0)
        return 0;
    if (len > PRINT_SIZE - 1) {
        len = PRINT_SIZE - 1;
        memcpy(buf + len - 3, "...", 3);
    }
    return append(buf, len, 0);
}

int ZodString::append(ZodString* tail) {
    // A string cannot take over its own chain.
    if (!tail || tail == this)
        return -1;
    if (!tail->firstBlock)
        return totalLen;
    link_last(tail->firstBlock);
    lastBlock = tail->lastBlock;
    totalLen += tail->totalLen;
    merge(tail);  // leaves the tail an empty string
    return totalLen;
}

int ZodString::prepend(ZodString* head) {
    if (!head || head == this)
        return -1;
    if (!head->firstBlock)
        return totalLen;
    head->lastBlock->nextBlock = firstBlock;
    if (!lastBlock)
        lastBlock = head->lastBlock;
    firstBlock = head->firstBlock;
    totalLen += head->totalLen;
    merge(head);  // leaves the head an empty string
    return totalLen;
}

int ZodString::string(char* buffer, int max) const {
    if (!buffer || max < 1)
        return 0;
    int copied = 0;
    for (Block* b = firstBlock; b && copied < max - 1; b = b->nextBlock) {
        int n = b->bytesUsed;
        if (n > max - 1 - copied)
            n = max - 1 - copied;
        memcpy(buffer + copied, b->stringBuf, n);
        copied += n;
    }
    buffer[copied] = 0;
    return copied;
}

char* ZodString::string(ZodAttach* at) const {
    if (!at)
        return nullptr;
    char* flat = (char*)at->alloc((size_t)totalLen + 1);
    int len = 0;
    for (Block* b = firstBlock; b; b = b->nextBlock) {
        memcpy(flat + len, b->stringBuf, b->bytesUsed);
        len += b->bytesUsed;
    }
    flat[len] = 0;
    return flat;
}

char* ZodString::reserve(int len) {
    if (len < 1)
        return nullptr;
    if (lastBlock && lastBlock->blockLen - lastBlock->bytesUsed > len)
        return lastBlock->stringBuf + lastBlock->bytesUsed;
    Block* block = new_block(len);
    link_last(block);
    return block->stringBuf;
}

char* ZodString::get_buffer(int* bytes) {
    if (!lastBlock) {
        if (bytes)
            *bytes = 0;
        return nullptr;
    }
    if (bytes)
        *bytes = lastBlock->blockLen - lastBlock->bytesUsed;
    return lastBlock->stringBuf + lastBlock->bytesUsed;
}

int ZodString::claim(int bytes) {
    if (!lastBlock || bytes < 0 || lastBlock->blockLen - lastBlock->bytesUsed < bytes)
        return -1;
    // A full block may reference a caller's text: nothing is written to it.
    if (bytes == 0)
        return totalLen;
    lastBlock->bytesUsed += bytes;
    lastBlock->stringBuf[lastBlock->bytesUsed] = 0;
    totalLen += bytes;
    return totalLen;
}

int ZodString::consume(int bytes) {
    if (!firstBlock || bytes < 0 || totalLen < bytes)
        return -1;
    int rest = bytes;
    // Unlinked blocks stay owned by the string until it is released.
    while (firstBlock->bytesUsed < rest && firstBlock->nextBlock) {
        rest -= firstBlock->bytesUsed;
        firstBlock = firstBlock->nextBlock;
    }
    firstBlock->stringBuf += rest;
    firstBlock->bytesUsed -= rest;
    firstBlock->blockLen -= rest;
    totalLen -= bytes;
    return totalLen;
}

int ZodString::trim(int bytes) {
    if (!lastBlock || bytes < 0 || bytes > totalLen)
        return -1;
    if (lastBlock->bytesUsed >= bytes) {
        lastBlock->bytesUsed -= bytes;
    } else {
        int remain = totalLen - bytes;
        Block* b = firstBlock;
        while (b->bytesUsed < remain) {
            remain -= b->bytesUsed;
            b = b->nextBlock;
        }
        b->bytesUsed = remain;
        b->nextBlock = nullptr;
        lastBlock = b;
    }
    lastBlock->stringBuf[lastBlock->bytesUsed] = 0;
    totalLen -= bytes;
    return totalLen;
}

char* ZodString::clean() {
    if (firstBlock && firstBlock == lastBlock)
        return firstBlock->stringBuf;
    int len = totalLen;
    char* flat = string(this);
    firstBlock = lastBlock = nullptr;
    totalLen = 0;
    append(flat, len, 1);
    return flat;
}
