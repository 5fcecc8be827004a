// String table blocks fetched once for a scan or a recall.
#include "kernel/tera/tera_table_strings.h"

#include <algorithm>

#include "kernel/tera/tera_index.h"

TeraTableStrings::TeraTableStrings(const TeraIndex* table, Keep keep)
    : table_(table), keep_(keep), blockSize_((Large)std::max(table->blockSize, 1)), have_(table->numEntry) {
    if (keep_ == ALL_BLOCKS)
        first_.assign((size_t)table->num_blocks(), -1);
    else
        pool_.assign((size_t)blockSize_, nullptr);
}

void TeraTableStrings::get(Large base, Large count, const char** out) {
    // The texts of blocks this stretch does not start in are done with.
    if (keep_ == LATEST_BLOCK && base < table_->numEntry && base / blockSize_ != have_) texts_.release();
    const char* const* strings = nullptr;
    Large b = base / blockSize_;
    Large off = base % blockSize_;
    for (Large k = 0; k < count; ++k, ++off) {
        if (off == blockSize_) {
            ++b;
            off = 0;
            strings = nullptr;
        }
        if (base + k >= table_->numEntry) {
            out[k] = nullptr;
            continue;
        }
        if (strings == nullptr) strings = block(b);
        out[k] = strings[off];
    }
}

const char* const* TeraTableStrings::block(Large b) {
    if (keep_ == LATEST_BLOCK) {
        if (b != have_) {
            fetch(b, pool_.data());
            have_ = b;
        }
        return pool_.data();
    }
    if (first_[(size_t)b] < 0) {
        const size_t at = pool_.size();
        pool_.resize(at + (size_t)blockSize_, nullptr);
        fetch(b, pool_.data() + at);
        first_[(size_t)b] = (long)at;
    }
    return pool_.data() + first_[(size_t)b];
}

// A block the table cannot give whole is read string by string.
void TeraTableStrings::fetch(Large b, const char** buf) {
    const Large first = b * blockSize_;
    if (table_->get_block(first, buf, blockSize_, &texts_) == 0xFFFFFFFFu)
        for (Large j = 0; j < blockSize_ && first + j < table_->numEntry; ++j)
            buf[j] = table_->get_line(first + j, &texts_);
}
