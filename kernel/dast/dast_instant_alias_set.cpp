#include "kernel/dast/dast_instant_alias_set.h"

#include <cstring>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_filemap_array.h"

namespace {

// Makes the map hold the data block of element `idx`, so that writing it
// cannot fail for want of space; 0 or -1.
int reserve_element(FileMapArrayCore* arr, Large idx) {
    if (idx == FM_NONE)
        return -1;
    arr->update_offsets();
    return arr->expand_offset(idx >> arr->get_num_bits(), true) ? 0 : -1;
}

}  // namespace

int AliasEntry::compare(AliasEntry* left, AliasEntry* right) {
    int c = std::strcmp(left->aliasString, right->aliasString);
    if (c != 0)
        return c;
    return (left->penalty > right->penalty) - (left->penalty < right->penalty);
}

InstantAliasSet::InstantAliasSet(ZodFileMapMem* mem)
    : stringIndex(mem, 0, DastFileMapIndex::KEY_BUCKET_SIZE, nullptr), penaltyIDs(mem, 0),
      aliasSet(AliasEntry::compare, FM_NONE), sharedBroken(false) {}

// The entries and their strings live in `memAt`; the tree frees its nodes.
InstantAliasSet::~InstantAliasSet() = default;

int InstantAliasSet::create() {
    if (stringIndex.create() < 0)
        return ZOD_ERROR("stringIndex.create()", -1, -1);
    if (penaltyIDs.create() < 0)
        return ZOD_ERROR("penaltyIDs.create()", -1, -1);
    return 0;
}

int InstantAliasSet::load() {
    if (stringIndex.load() < 0)
        return ZOD_ERROR("stringIndex.load()", -1, -1);
    if (penaltyIDs.load() < 0)
        return ZOD_ERROR("penaltyIDs.load()", -1, -1);
    // The count comes from the map: the rebuild ends at the first id the
    // index holds no string for, whatever the count claims.
    ZodAttach local;
    const char* none = stringIndex.get_line(FM_NONE, &local);
    Large num = stringIndex.get_size();
    for (Large i = 0; i < num; ++i) {
        const char* text = stringIndex.get_line(i, &local);
        if (text == none)
            break;
        const Large* values = nullptr;
        Large n = get_pairs(i, &values, &local);
        // A later pair of the same key overwrites an earlier one.
        for (Large k = 0; k < n; k += 2)
            remember(text, static_cast<int>(values[k]), values[k + 1]);
        local.release();
    }
    return 0;
}

Large InstantAliasSet::get_pairs(Large i, const Large** values, ZodAttach* at) const {
    Large n = penaltyIDs.get_forward(i, values, at);
    if (n == FM_NONE || *values == nullptr)
        return 0;
    // A pair is published value by value: a penalty without its id yet is
    // not a pair.
    return n & ~Large{1};
}

void InstantAliasSet::remember(const char* alias, int penalty, Large id) {
    AliasEntry key{alias, penalty};
    AVLTree<AliasEntry*, Large>::Node* node = aliasSet.search(&key);
    if (node == nullptr) {
        AliasEntry* entry = new (&memAt) AliasEntry{memAt.attach(alias), penalty};
        node = aliasSet.insert(entry);
    }
    node->avlValue = id;
}

Large InstantAliasSet::find_shared(const char* alias, int penalty) {
    Large i = stringIndex.search(alias);
    if (i == FM_NONE || i >= stringIndex.get_size())
        return FM_NONE;
    ZodAttach local;
    const Large* values = nullptr;
    Large n = get_pairs(i, &values, &local);
    Large found = FM_NONE;
    for (Large k = 0; k < n; k += 2)
        if (static_cast<int>(values[k]) == penalty)
            found = values[k + 1];
    return found;
}

Large InstantAliasSet::getID(const char* alias, int penalty) {
    if (alias == nullptr)
        return FM_NONE;
    AliasEntry key{alias, penalty};
    AVLTree<AliasEntry*, Large>::Node* node = aliasSet.search(&key);
    if (node != nullptr)
        return node->avlValue;
    // Another process may have added the pair since this one loaded; its
    // id must be reused, never replaced by a second one.
    Large id = find_shared(alias, penalty);
    if (id != FM_NONE)
        remember(alias, penalty, id);
    return id;
}

int InstantAliasSet::addAlias(const char* alias, int penalty, Large ID) {
    if (alias == nullptr || ID == FM_NONE)
        return ZOD_ERROR("alias != nullptr && ID != FM_NONE", -1, -1);
    if (sharedBroken)
        return ZOD_ERROR("!sharedBroken", -1, -1);
    Large i = stringIndex.search(alias);
    if (i == FM_NONE) {
        i = stringIndex.append(alias, 0);
        if (i == FM_NONE)
            return ZOD_ERROR("stringIndex.append(alias, 0)", -1, -1);
    }
    // Both values of the pair must land: a penalty left alone would pair
    // every later value of the list wrongly. Their room is taken first.
    Large items = penaltyIDs.infoList.get_num_items();
    if (reserve_element(&penaltyIDs.infoList, items) < 0 || reserve_element(&penaltyIDs.infoList, items + 1) < 0 ||
        reserve_element(&penaltyIDs.startArray, i) < 0)
        return ZOD_ERROR("reserve_element(...)", -1, -1);
    if (penaltyIDs.append(i, static_cast<Large>(penalty)) < 0)
        return ZOD_ERROR("penaltyIDs.append(i, penalty)", -1, -1);
    if (penaltyIDs.append(i, ID) < 0) {
        sharedBroken = true;
        return ZOD_ERROR("penaltyIDs.append(i, ID)", -1, -1);
    }
    remember(alias, penalty, ID);
    return 0;
}
