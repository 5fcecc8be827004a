// The field-method interface: what every field method and every detector
// implementation of a record base offers.
//
// Layers, each extending the one before: `ZodSnapshotInterface` (snapshot
// words of a growing structure), `DastExtensionInterface` (instant updates,
// dast_method_ext.h), `DastDetectorInterface` (operations common to methods
// and detectors) and `DastBaseMethod` (a field method). Methods are re-created
// from their magic code through `MagicConstructor<DastBaseMethod>` and find
// their option parsers under their name (dast_options.h).
//
// The contract with the field that drives a method: options are given by
// `configure_build_options` and `configure_recall_options`; a field that
// already holds a method of the same magic code takes another one's options
// through `reconfigure`; `make` builds the index from the field's strings
// file; `clean` is called before `read`; `lookup` and `eval` serve recalls.
//
// Ownership: the field owns its method and deletes it. Scan graphs, queries
// and workers answered by the operations belong to the caller; texts and
// arrays belong to the `ZodAttach` given. A method read from a mapped file
// may point into the mapping, which must outlive it.
//
// Threads: `make`, `read`, `clean` and the configuration run on one thread
// while no recall runs. A method whose `is_parallelizable` answers true
// allows `lookup` and `eval` from several threads at once.
#ifndef DAST_METHOD_H
#define DAST_METHOD_H

#include "kernel/dast/dast_method_ext.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_wrap.h"

class MethodCountWorker;
class TeraAmortizedQuery;
class TeraMap;
class TeraQuery;
class TeraReader;
class TeraScanGraph;
class ZodAttach;
class ZodFile;
class ZodReporter;

class DastDetectorInterface : public DastExtensionInterface {
public:
    ~DastDetectorInterface() override;

    // The hits of `query` recalled in `mode`, carrying the ids the index was
    // built with; null on failure.
    virtual TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) = 0;
    // Builds the index from (string, id) entries; `filename` names their
    // source (may be null). 0 or more, negative on failure.
    virtual int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) = 0;
    // Drops what `make` or `read` built.
    virtual int clean() = 0;
    // The packed five-character magic code of the class.
    virtual int magic() const = 0;
    // The name its option parsers are registered under.
    virtual const char* get_name() const = 0;
    // Takes over the configuration of `other`; 0, or negative.
    virtual int reconfigure(DastDetectorInterface* other) = 0;
    // The character map the index was built with, or null.
    virtual const TeraMap* get_map() const = 0;
    // The data `save` wrote; 0 or more, negative on failure.
    virtual VInt read(ZodFile* file) = 0;
    virtual VInt save(ZodFile* file) const = 0;
    // Whether recalls may run on several threads at once.
    virtual bool is_parallelizable() const = 0;
    // Enters a value added by instant update; the id it is kept under (the
    // default keeps `base_id`).
    virtual Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep);
};

class DastBaseMethod : public DastDetectorInterface {
public:
    // What `make` answers when asked to keep the strings inside the index
    // (field type FIELD_IN_INDEX) and the method cannot.
    static constexpr int CANNOT_STORE_STRINGS = -2;
    // Read buffer of the strings file the default `make` reads.
    static constexpr int MAKE_BUFFER_SIZE = 100000;

    ~DastBaseMethod() override;

    // -1 for null or for a detector that is no method; otherwise
    // reconfigure(method).
    int reconfigure(DastDetectorInterface* other) override;
    // Copies `method`'s options (same magic code); 0, or negative.
    virtual int reconfigure(DastBaseMethod* method) = 0;
    // Parse option strings through the parsers registered under the method's
    // name; negative for bad options.
    virtual int configure_recall_options(const char* config_string) = 0;
    virtual int configure_build_options(const char* config_string, TeraMap* map) = 0;

    using DastDetectorInterface::make;
    // Reads the word-list file `filename` (hexadecimal id, TAB, string) and
    // builds from it; -1 when the file cannot be opened, else what the build
    // answers.
    virtual int make(const char* filename, int field_type, ZodReporter* rep);

    // A query that re-evaluates stored values against `query`; null on failure.
    virtual TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) = 0;
    // The text of the distinct value `base_id`, owned by `at`.
    virtual char* show(Large base_id, ZodAttach* at) const = 0;
    // The method's item ids of `base_id` (array owned by `at`); their number.
    virtual int get_items(Large base_id, Large** method_ids, ZodAttach* at) = 0;
    virtual int get_num_items() = 0;
    // Non-zero when the items can be sorted.
    virtual int can_sort() const = 0;
    virtual char* get_item(Large method_id, ZodAttach* at) = 0;

    // Objects of the counting and detection code; the defaults make none.
    virtual TeraAmortizedQuery* create_amortized_query(DastOptions::Call mode,
                                                       TeraScanGraph* graph) const;
    // The default warns that single words cannot be detected and answers null.
    virtual TeraScanGraph* detect_single(const char* query, DastOptions::Call mode,
                                         ZodReporter* rep);
    virtual MethodCountWorker* create_method_count_worker(const char* name, DastOptions::Call mode,
                                                          bool flag);
    // Whether a recall answers every value that reaches its minimum quality,
    // at that quality, so that the quality of a value it leaves out stays
    // below the minimum.
    virtual bool recalls_every_value() const { return true; }
};

// The base of a method that owns an instant-update extension `Ext`. `Ext`
// offers the snapshot operations, `create()` and `load()` (0, or negative)
// and `set_from_limit(Large)`. The method makes the extension object (usually in
// `instant_extend`) and hands it over with `set_extension`; the forwarder owns
// it from then on. Until then the forwarded operations keep the defaults,
// except `instant_ext_load`, which has nothing to attach and answers -1.
template <class Ext, class Base = DastBaseMethod>
class DastExtensionForwarder : public Base {
public:
    DastExtensionForwarder() = default;
    ~DastExtensionForwarder() override { delete instExt; }
    DastExtensionForwarder(const DastExtensionForwarder&) = delete;
    DastExtensionForwarder& operator=(const DastExtensionForwarder&) = delete;

    Ext* get_extension() const { return instExt; }
    // Takes `ext` over, deleting the previous one.
    void set_extension(Ext* ext) {
        if (ext != instExt) delete instExt;
        instExt = ext;
    }

    int snapshot_len() const override { return instExt ? instExt->snapshot_len() : 0; }
    int create_snapshot(SnapshotIter* iter) const override {
        return instExt ? instExt->create_snapshot(iter) : 0;
    }
    int activate_snapshot(SnapshotIter* iter) override {
        return instExt ? instExt->activate_snapshot(iter) : 0;
    }
    int release_snapshot() override { return instExt ? instExt->release_snapshot() : 0; }
    int clean_snapshot(SnapshotIter* iter) override {
        return instExt ? instExt->clean_snapshot(iter) : 0;
    }
    // Without an extension object there is nothing to create.
    int instant_ext_create() override { return instExt ? instExt->create() : 0; }
    int instant_ext_load() override { return instExt ? instExt->load() : -1; }
    int set_from_limit(Large base_id) override {
        return instExt ? instExt->set_from_limit(base_id) : 0;
    }
    bool is_extendable() const override { return true; }

protected:
    Ext* instExt = nullptr;
};

// The layer concrete methods with an extension derive from.
template <class Ext>
class DastExtensionForwardMethod : public DastExtensionForwarder<Ext, DastBaseMethod> {};

// The lists of methods and detectors made by name or magic code: one each,
// in the library (dast_method.cpp).
extern template MagicConstructor<DastBaseMethod>*& MagicConstructor<DastBaseMethod>::get_constructors();
extern template MagicConstructor<DastDetectorInterface>*& MagicConstructor<DastDetectorInterface>::get_constructors();

#endif
