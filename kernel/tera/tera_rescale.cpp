// Rescaling tables. Values are computed in 64 bits so that any penalty, even
// one near the ends of int, gives a clamped value rather than an overflow.
#include "kernel/tera/tera_rescale.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

typedef TeraRescaleConfig Conf;

const char* const kShapeNames[] = {"IDENTITY", "MANDATORY", "OPTIONAL", "FILTER",
                                   "NOT",      "CUSTOM",    "RESCALE"};
constexpr int kNumShapes = (int)(sizeof(kShapeNames) / sizeof(kShapeNames[0]));

const char* shape_name(int shape) {
    return shape >= 0 && shape < kNumShapes ? kShapeNames[shape] : "UNKNOWN";
}

int clamp255(long long v) { return v < 0 ? 0 : v > 255 ? 255 : (int)v; }

// An unclamped value kept inside int.
int saturate(long long v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : (int)v; }

// The leading decimal number of a part, saturated to int; `def` for none.
int read_number(const char* part, int def) {
    char* end = nullptr;
    long long v = strtoll(part, &end, 10);
    return end == part ? def : saturate(v);
}

TeraRescale* new_of_shape(int shape) {
    switch (shape) {
    case Conf::IDENTITY: return new TeraIdentityRescale();
    case Conf::MANDATORY: return new TeraMandatoryRescale();
    case Conf::OPTIONAL: return new TeraOptionalRescale();
    case Conf::FILTER: return new TeraFilterRescale();
    case Conf::NOT: return new TeraNotRescale();
    case Conf::CUSTOM: return new TeraCustomRescale();
    case Conf::RESCALE: return new TeraLinearRescale();
    default: return nullptr;
    }
}

// The confidence of quality i; p the penalty, t the threshold limited to 0..256.
int value_at(const TeraRescaleConfig* conf, int i, long long p, int t) {
    switch (conf->shapeConf) {
    case Conf::IDENTITY: return clamp255(i - p);
    case Conf::MANDATORY: return i < t ? 0 : clamp255(i - p);
    case Conf::OPTIONAL: return clamp255((i < t ? t : i) - p);
    case Conf::FILTER: return i < t ? TeraRescale::FILTERED : clamp255(i - p);
    case Conf::NOT: return i < t ? saturate(255 - p) : TeraRescale::FILTERED;
    case Conf::CUSTOM: return clamp255(conf->customShape[i] - p);
    case Conf::RESCALE:
        if (t > 255)
            t = 255;
        if (i < t)
            return 0;
        if (i == t)
            return saturate(p < 0 ? -p : 0);
        return clamp255(255LL * (i - t) / (255 - t) - p);
    default: return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------- configuration

const char* TeraRescaleConfig::shape_name(int shape) { return ::shape_name(shape); }

TeraRescaleConfig::RescaleShape TeraRescaleConfig::enum_from_str(const char* str) {
    if (str == nullptr)
        return UNKNOWN;
    zod_string_init();
    for (int s = 0; s < kNumShapes; ++s) {
        const char* name = kShapeNames[s];
        size_t k = 0;
        while (str[k] != 0 && toupper_C(str[k]) == name[k])
            ++k;
        if (str[k] == 0 && name[k] == 0)
            return (RescaleShape)s;
    }
    return str[0] == 0 ? IDENTITY : UNKNOWN;
}

int TeraRescaleConfig::parse_custom_shape(const char* str) {
    if (str == nullptr)
        return -1;
    ZodAttach scratch;
    char* copy = scratch.attach(str);
    const char* parts[NUM_VALUES];
    if (strsplit(copy, ';', parts, NUM_VALUES) < NUM_VALUES)
        return -1;
    if (customShape == nullptr)
        customShape = static_cast<int*>(alloc(NUM_VALUES * sizeof(int)));
    for (int i = 0; i < NUM_VALUES; ++i) {
        int v = read_number(parts[i], -1);
        customShape[i] = v > 255 ? 255 : v;
    }
    return 0;
}

// ---------------------------------------------------------------- rescaling

TeraRescale::TeraRescale() {
    for (int i = 0; i < TeraRescaleConfig::NUM_VALUES; ++i)
        rescaledValues[i] = i;
}

TeraRescale::~TeraRescale() = default;

int TeraRescale::check_monotonicity() const {
    for (int i = 1; i < TeraRescaleConfig::NUM_VALUES; ++i)
        if (rescaledValues[i] < rescaledValues[i - 1])
            return 0;
    return 1;
}

TeraRescale* TeraRescale::create_rescale(const TeraRescaleConfig* conf, int no_warn) {
    if (conf == nullptr)
        return nullptr;
    ZodReporter* rep = ZodReporter::use_default();
    int shape = conf->shapeConf;
    if (shape == Conf::UNKNOWN) {
        ZodReporter::ev_wprintf(rep, "Cannot instantiate rescale: Shape '%s' is unknown",
                                shape_name(shape));
        return nullptr;
    }
    if (shape == Conf::CUSTOM && conf->customShape == nullptr) {
        ZodReporter::ev_wprintf(rep, "Cannot instantiate custom rescale without rescale values");
        return nullptr;
    }
    TeraRescale* r = new_of_shape(shape);
    if (r == nullptr)
        return nullptr;
    long long p = conf->rescalePenalty;
    int t = conf->rescaleThreshold < 0 ? 0 : conf->rescaleThreshold > 256 ? 256
                                                                           : conf->rescaleThreshold;
    for (int i = 0; i < TeraRescaleConfig::NUM_VALUES; ++i)
        r->rescaledValues[i] = value_at(conf, i, p, t);
    if (conf->keepPerfect && shape != Conf::NOT)
        r->rescaledValues[255] = 255;
    if (!no_warn && !r->check_monotonicity())
        ZodReporter::ev_wprintf(rep,
                                "Rescale '%s' is not monotonically increasing. This may lead to "
                                "unexpected behaviour during recall",
                                shape_name(shape));
    return r;
}
