// Score rescaling: a table of 256 confidences indexed by quality, built once
// from a small configuration (shape, penalty, threshold, whether a perfect
// quality stays perfect, optionally 256 custom values). A negative confidence
// (FILTERED) means the quality is filtered out.
//
// Ownership: `create_rescale` returns a new rescaling owned by the caller
// (delete it); a configuration owns its custom values (it is their
// `ZodAttach`).
//
// Threads: a built rescaling is read-only and may be shared between threads;
// its owner alone builds or replaces it. A configuration is used by one thread
// at a time. Warnings go to the default reporter.
#ifndef TERA_RESCALE_H
#define TERA_RESCALE_H

#include "kernel/zod/zod_alloc.h"

class TeraRescaleConfig : public ZodAttach {
public:
    static constexpr int NUM_VALUES = 256;

    enum RescaleShape : int {
        UNKNOWN = -1,
        IDENTITY = 0,
        MANDATORY = 1,  // 0 below the threshold
        OPTIONAL = 2,   // the threshold's value below the threshold
        FILTER = 3,     // filtered below the threshold
        NOT = 4,        // 255 - penalty below the threshold, filtered from it on
        CUSTOM = 5,     // the configured values
        RESCALE = 6,    // 0 up to the threshold, then linear up to 255
    };

    RescaleShape shapeConf = IDENTITY;
    int rescalePenalty = 0;    // subtracted from every quality
    int rescaleThreshold = 0;  // quality from which the shape changes
    int keepPerfect = 0;       // non-zero: quality 255 gives 255
    int* customShape = nullptr;  // NUM_VALUES values of a CUSTOM shape, or null

    // The shape named by `str` in any case; IDENTITY for the empty string,
    // UNKNOWN for null or any other name.
    static RescaleShape enum_from_str(const char* str);
    // The upper-case name of a shape; "UNKNOWN" for any other value.
    static const char* shape_name(int shape);
    // Reads NUM_VALUES values separated by ';' (parts beyond them ignored):
    // each a decimal number (-1 when a part holds none), above 255 lowered to
    // 255. Returns 0, or -1 with nothing changed for fewer parts or null.
    int parse_custom_shape(const char* str);
};

class TeraRescale {
public:
    static constexpr int FILTERED = -1000000;

    int rescaledValues[TeraRescaleConfig::NUM_VALUES];

    TeraRescale();
    TeraRescale(const TeraRescale& other) = default;
    TeraRescale& operator=(const TeraRescale& other) = default;
    virtual ~TeraRescale();
    // The shape; -1 on the base class.
    virtual int get_type() const { return TeraRescaleConfig::UNKNOWN; }

    // The confidence of `quality`; a quality outside 0..255 counts as the
    // nearer end.
    int rescale(int quality) const {
        return rescaledValues[quality < 0 ? 0 : quality > 255 ? 255 : quality];
    }
    // 1 when no value is smaller than its predecessor, else 0.
    int check_monotonicity() const;

    // A new rescaling of the configured shape, or null (with a warning event
    // for an UNKNOWN shape and for CUSTOM without values; silently for null
    // or any other value). Unless `no_warn`, a table that is not monotonically
    // increasing gives a warning event; it is returned all the same.
    static TeraRescale* create_rescale(const TeraRescaleConfig* conf, int no_warn);
};

class TeraIdentityRescale : public TeraRescale {
public:
    int get_type() const override { return TeraRescaleConfig::IDENTITY; }
};
class TeraMandatoryRescale : public TeraRescale {
public:
    int get_type() const override { return TeraRescaleConfig::MANDATORY; }
};
class TeraOptionalRescale : public TeraRescale {
public:
    int get_type() const override { return TeraRescaleConfig::OPTIONAL; }
};
class TeraFilterRescale : public TeraRescale {
public:
    int get_type() const override { return TeraRescaleConfig::FILTER; }
};
class TeraNotRescale : public TeraRescale {
public:
    int get_type() const override { return TeraRescaleConfig::NOT; }
};
class TeraCustomRescale : public TeraRescale {
public:
    int get_type() const override { return TeraRescaleConfig::CUSTOM; }
};
class TeraLinearRescale : public TeraRescale {
public:
    int get_type() const override { return TeraRescaleConfig::RESCALE; }
};

#endif
