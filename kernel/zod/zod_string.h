// ZodString: the growable text of chained blocks, and the text utilities.
//
// A ZodString assembles text piece by piece and never moves what it already
// holds: it fills the free room of its last block or links a new block, and
// it can take over long texts by reference. Every block, copy and flattened
// text belongs to the string itself (it is a ZodMerge owner), so every pointer
// it hands out (clean, string(this), reserve, get_buffer) stays valid until
// the string is released or destroyed; nothing is freed before then, not even
// blocks dropped by consume or trim.
//
// Releasing (any form, also through a ZodAttach& or ZodMerge&) and having its
// memory taken by another owner (acquire, merge) leave an empty string: the
// text lived in that memory. A release that frees nothing keeps the text.
//
// Threads: one caller at a time; the string has no lock.
#ifndef ZOD_STRING_H
#define ZOD_STRING_H

#include <cstdarg>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_str_util.h"

class ZodString : public ZodMerge {
public:
    struct Block {
        Block* nextBlock;
        // Owned (blockLen + 1 bytes) or a referenced outside text.
        char* stringBuf;
        int blockLen;
        // stringBuf[bytesUsed] is a NUL in every block the string allocated.
        int bytesUsed;
    };

    // Standard block capacity in text bytes.
    static const int BLOCK_SIZE = 2000;
    // Size of the buffer of one formatted append.
    static const int PRINT_SIZE = 10000;

    explicit ZodString(int min_size = 0);
    ZodString(const ZodString&) = delete;
    ZodString& operator=(const ZodString&) = delete;

    int initial_block();
    // len 0 means the whole string; with ref nonzero a long text is linked,
    // not copied, and the caller keeps it alive as long as this string (and
    // writable, if the string may be trimmed into it: trim ends the text
    // with a NUL in place). A null string appends nothing.
    int append(const char* string, int len = 0, int ref = 0);
    int append(char c);
    int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int vprint(const char* format, va_list ap) __attribute__((format(printf, 2, 0)));
    // Takes over the other string's blocks and memory; the other is left
    // without blocks and should only be released afterwards.
    int append(ZodString* tail);
    int prepend(ZodString* head);

    int get_total_len() const { return totalLen; }
    // Requires: max >= 1.
    int string(char* buffer, int max) const;
    char* string(ZodAttach* at) const;

    char* reserve(int len);
    // Requires: the string has a block.
    char* get_buffer(int* bytes);
    int claim(int bytes);
    int consume(int bytes);
    int trim(int bytes);
    char* clean();

    // Frees as ZodMerge does and empties the string when anything is freed.
    int release_between(ZodMark* last, ZodMark* first) override;

protected:
    void list_taken() override;

private:
    void drop_text();
    Block* new_block(int capacity);
    void link_last(Block* block);

    int totalLen;
    Block* firstBlock;
    Block* lastBlock;
};

#endif
