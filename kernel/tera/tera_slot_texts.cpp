// Display texts of a dictionary's slots.
#include "kernel/tera/tera_slot_texts.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_table_strings.h"

TeraSlotTexts::TeraSlotTexts(const TeraIndex* table, const TeraMap& map, Large num_slots) {
    start_.reserve(size_t(num_slots) + 1);
    start_.push_back(0);
    if (table == nullptr) {
        start_.resize(size_t(num_slots) + 1, 0);
        return;
    }
    constexpr Large kStretch = 64;
    TeraTableStrings strings(table, TeraTableStrings::LATEST_BLOCK);
    const char* line[kStretch];
    for (Large first = 0; first < num_slots; first += kStretch) {
        const Large n = std::min(kStretch, num_slots - first);
        strings.get(first, n, line);
        for (Large k = 0; k < n; ++k) {
            if (line[k] != nullptr && *line[k] != 0) {
                // As the map writes it: up to 4 bytes a token and the NUL.
                const size_t at = heap_.size();
                heap_.resize(at + 4 * std::strlen(line[k]) + 1);
                heap_.resize(at + map.put_reverse(reinterpret_cast<const Token*>(line[k]), heap_.data() + at) + 1);
            }
            if (heap_.size() > UINT32_MAX) throw std::length_error("slot texts");
            start_.push_back(uint32_t(heap_.size()));
        }
    }
    heap_.shrink_to_fit();
}
