// The instant-update layer of the field-method interface: what a method, a
// base or a base field does when a served base takes new records into its
// shared file map. `DastBaseRecall` and `DastBaseFieldRecall` extend it as
// well as `DastDetectorInterface`.
//
// Every operation has a default for an object without an extension: the
// snapshot operations answer 0, `instant_ext_create` creates nothing, the
// others answer 0 and `is_extendable` false. An object with an extension overrides
// them (see `DastExtensionForwarder` in dast_method.h).
//
// Ownership: the interface holds no data. Threads: as the implementing
// object; the defaults keep no state and are safe from any thread.
#ifndef DAST_METHOD_EXT_H
#define DAST_METHOD_EXT_H

#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class ZodFileMapMem;

class DastExtensionInterface : public ZodSnapshotInterface {
public:
    ~DastExtensionInterface() override;

    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;

    // Creates the extension's shared arrays in the file map; 0, or negative
    // (reported) at the first part the map cannot hold.
    virtual int instant_ext_create();
    // Attaches the extension's arrays of an existing file map; 0, or negative.
    virtual int instant_ext_load();
    virtual int set_instant_enabled(bool value);
    // Fixes the first base id of the extension.
    virtual int set_from_limit(Large base_id);
    virtual bool is_extendable() const;
    // Sets the extension up in `mem`, its base ids continuing from
    // `first_base_id`; `field_type` is the field's type word.
    virtual int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type);
};

#endif
