// Default bodies of the instant-update and detector layers of the
// field-method interface: what an object without an instant-update extension
// answers. They keep no state.
#include "kernel/dast/dast_method.h"

DastExtensionInterface::~DastExtensionInterface() = default;

int DastExtensionInterface::snapshot_len() const { return 0; }
int DastExtensionInterface::create_snapshot(SnapshotIter*) const { return 0; }
int DastExtensionInterface::activate_snapshot(SnapshotIter*) { return 0; }
int DastExtensionInterface::release_snapshot() { return 0; }
int DastExtensionInterface::clean_snapshot(SnapshotIter*) { return 0; }

int DastExtensionInterface::instant_ext_create() { return 0; }
int DastExtensionInterface::instant_ext_load() { return 0; }
int DastExtensionInterface::set_instant_enabled(bool) { return 0; }
int DastExtensionInterface::set_from_limit(Large) { return 0; }
bool DastExtensionInterface::is_extendable() const { return false; }
int DastExtensionInterface::instant_extend(ZodFileMapMem*, Large, Large) { return 0; }

DastDetectorInterface::~DastDetectorInterface() = default;

// Without an extension a new value keeps the id it was given.
Large DastDetectorInterface::add_instant_item(Large base_id, const char*, ZodReporter*) {
    return base_id;
}
