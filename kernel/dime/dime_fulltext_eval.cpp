// Full-text evaluation: one pass over the merged hit lists scores each
// document as it passes; accepted documents are spread by weight within
// their quality, grouped into collection candidates and mapped to records.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/dime/dime_fulltext.h"
#include "kernel/dime/dime_fulltext_recall.h"
#include "kernel/dime/dime_fulltext_recall_options.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_teaser.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

// ---------------------------------------------------------------- formulas

namespace ft_score {

int proximity(long dist, int max_proximity, int sequence_bonus) {
    if (sequence_bonus == 0 || max_proximity <= 0)
        return 0;
    if (dist == 0)
        dist = 1;
    if (dist < 1 || dist > max_proximity)
        return 0;
    return (int)((double)(max_proximity - dist + 1) * sequence_bonus / max_proximity);
}

double missing_weight(Large idf, int index, double pos_factor, double length) {
    long reduced = (long)idf;
    if (pos_factor != 0)
        reduced -= (long)(index * pos_factor) * (long)idf;
    return 3.0 * (double)reduced / (2.0 * length + 1.0);
}

int quality(double score, int limit) {
    double q = std::floor(score + 0.5);
    const int cap = limit >= 0 ? std::min(limit, 255) : 255;
    if (q > cap)
        return cap;
    return q < 0 ? 0 : (int)q;
}

int spread(int q, double weight, double max_w, double min_w, double max_spread) {
    if (weight < max_w && max_w > min_w)
        q -= (int)std::floor(max_spread * (max_w - weight) / (max_w - min_w));
    return std::clamp(q, 0, 255);
}

}  // namespace ft_score

FtBonus FtBonus::from_trace() {
    static int percent = ZodTracer::announce("FULLTEXT_BONUS_PERCENT", &percent, __FILE__, __LINE__);
    static int threshold = ZodTracer::announce("FULLTEXT_BONUS_THRESHOLD", &threshold, __FILE__, __LINE__);
    FtBonus b;
    b.percent = percent;
    b.threshold = threshold;
    return b;
}

// ---------------------------------------------------------------- the walk

namespace {

int lowest_bit(Large x) { return x == 0 ? 0 : __builtin_ctz(x); }

}  // namespace

FtEvaluator::FtEvaluator(const FtEvalSettings& settings, TeraResult* res, DynQueue<FtHit>* q)
    : s(settings), result(res), queue(q) {
    std::fill(std::begin(hitpos), std::end(hitpos), -1L);
}

void FtEvaluator::start_document(Large d) {
    if (s.normalize_tf && s.avg_length != 0 && s.length_mapping != nullptr && d < s.length_mapping_len) {
        const Large l = s.length_mapping[d] / s.avg_length;
        length = l == 0 ? 1 : l;
    }
    sum_score = 0;
    weight = s.weight_base;
    abs_mod = s.base;
    flags = 0;
    phrase_flags = 0;
    limit = -1;
    limit_flag = 0;
    last_position = -1;
}

int FtEvaluator::run(FtIterator::Heap* heap) {
    int accepted = 0;
    for (;;) {
        FtIterator* top = heap->get_min();
        if (top == nullptr || top->exhausted())
            break;
        const Large d = top->curRecord;
        start_document(d);
        while ((top = heap->get_min()) != nullptr && !top->exhausted() && top->curRecord == d)
            step(heap, d);
        accepted += finish_document(d);
    }
    heap->clear();
    return accepted;
}

// Follows the phrase that starts at `top`: every later iterator of the same
// phrase flag in this document whose word stands where the phrase puts it
// joins `matched`. The bits matched.
Large FtEvaluator::follow_phrase(FtIterator::Heap* heap, FtIterator* top, Large d, Large matched) {
    const int ph = top->phraseFlag;
    const Large qf = top->queryFlag;
    const long start = (long)top->position();
    advance(heap, top);
    for (;;) {
        FtIterator* t = heap->get_min();
        if (t == nullptr || t->exhausted() || t->curRecord != d || t->phraseFlag != ph)
            break;
        const long dist = (long)t->position() - start;
        if (dist == 0 && (t->queryFlag & qf) != 0) {
            advance(heap, t);
            continue;
        }
        if (dist < 0 || dist > 31)
            break;
        const unsigned shift = dist == 0 ? 1 : (unsigned)dist;
        if (((t->queryFlag >> shift) & matched) == 0)
            break;
        matched |= t->queryFlag;
        advance(heap, t);
    }
    return matched;
}

void FtEvaluator::step(FtIterator::Heap* heap, Large d) {
    FtIterator* top = heap->get_min();
    const Large qf = top->queryFlag;
    const int ph = top->phraseFlag;
    const Large position = top->position();
    const int pos = lowest_bit(qf);

    if (ph == FtIterator::ALIAS_RANGE && qf != 0 && (limit_flag & qf) != qf) {
        // Seen now; the next step consumes it.
        limit = (int)top->get_hit_val();
        limit_flag |= qf;
        return;
    }
    if (ph < FtIterator::ALIAS_RANGE && (phrase_flags & qf) != qf) {
        // A minus phrase found in order sinks the document.
        const int own = top->modifier;
        const Large matched = follow_phrase(heap, top, d, qf);
        if (matched == (Large)ph) {
            phrase_flags |= matched;
            abs_mod += own;
        }
        return;
    }
    if (ph < 0 || (ph == 0 && (flags & qf) == qf) || (ph > 0 && (phrase_flags & qf) == qf)) {
        advance(heap, top);
        return;
    }

    double val = 0;
    int hit = 0;
    int mod = 0;
    if (ph == 0) {
        const int tf = ft_score::tf(top->repeat);
        const Large idf = top->inverseDf != 0 ? top->inverseDf : (s.idf_map != nullptr ? s.idf_map[pos] : 0);
        val = ft_score::word_value(idf, tf, length);
        hit = (int)top->get_hit_val();
        mod = top->modifier;
        if (s.sequence_bonus != 0 && last_position != -1)
            abs_mod += ft_score::proximity((long)position - last_position, s.max_proximity, s.sequence_bonus);
        flags |= qf;
        advance(heap, top);
        last_position = (long)position;
    } else {
        // The phrase's own modifier, without the must share that its words'
        // iterators carry already.
        const int own = top->modifier >= ft_score::MUST_BONUS ? top->modifier - ft_score::MUST_BONUS : top->modifier;
        const Large matched = follow_phrase(heap, top, d, s.skip_flag | qf);
        if (matched != ((Large)ph | s.skip_flag))
            return;
        val = s.base_weight;
        hit = 255;
        phrase_flags |= matched;
        mod = own;
    }
    if (ph == 0 && hit > 0)
        val = ft_score::position_value(val, pos, s.pos_factor, position, s.fw_factor);
    if (hit != 0)
        score(pos, ph, position, val, hit, mod);
}

void FtEvaluator::score(int pos, int ph, Large position, double val, int hit, int mod) {
    for (int p = 0; p <= s.num_words && p < FtQueryWords::MAX_WORDS; ++p)
        if ((flags & (1U << p)) != 0 && hitpos[p] == (long)position)
            return;
    abs_mod += mod;
    sum_score += val * hit;
    const int threshold = s.bonus.threshold;
    if (threshold != 0) {
        if (hit < threshold)
            sum_score -= s.bonus.single_malus() * val;
        else
            sum_score += s.bonus.single_bonus() * val;
    }
    if (ph < 2) {
        weight += threshold == 0 ? val : val + s.bonus.single_bonus_fac() * val;
        if (pos < s.num_words)
            hitpos[pos] = (long)position;
    }
}

int FtEvaluator::finish_document(Large d) {
    const int n = std::min(s.num_words, FtQueryWords::MAX_WORDS);
    if (length != missing_length) {
        for (int i = 0; i < n; ++i) {
            const double w = ft_score::missing_weight(s.idf_map != nullptr ? s.idf_map[i] : 0, i, s.pos_factor, length);
            missing[i] = s.bonus.threshold != 0 ? w + s.bonus.single_bonus_fac() * w : w;
        }
        missing_length = length;
    }
    for (int i = 0; i < n; ++i)
        if ((flags & (1U << i)) == 0)
            weight += missing[i];
    std::fill(hitpos, hitpos + n + 1, -1L);
    if (weight <= 0)
        return 0;
    const double score = sum_score / weight + (double)abs_mod;
    if (score < s.threshold)
        return 0;
    const int q = ft_score::quality(score, limit);
    if (!result->accept(q))
        return 0;
    queue->append(FtHit{d, q, weight});
    if (weight > max_weight[q] || max_weight[q] == 0)
        max_weight[q] = weight;
    if (weight < min_weight[q] || min_weight[q] == 0)
        min_weight[q] = weight;
    return 1;
}

// ---------------------------------------------------------------- index side

int DimeFulltext::evaluate(FtIterator::Heap* lists, TeraResult* result, int num_words, int base, int weight_base,
                           int base_weight, Large skip_flag, const Large* idf_map, double max_spread,
                           const DimeFulltextRecallOptions* ro) const {
    ZodTimeSection section("FULLTEXT_EVALUATE");
    time_analysis_print(0, 0, "Collecting intervals. Size of heap: %i", (int)lists->get_size());
    FtEvalSettings s;
    s.sequence_bonus = ro->sequenceBonus;
    s.max_proximity = ro->maxProximity;
    s.pos_factor = ro->positionFactor / 100.0;
    s.fw_factor = ro->firstWordFactor / 100.0;
    s.normalize_tf = ro->normTermFrequency;
    s.threshold = result->get_min_value();
    s.bonus = FtBonus::from_trace();
    s.num_words = num_words;
    s.base = base;
    s.weight_base = weight_base;
    s.base_weight = base_weight;
    s.skip_flag = skip_flag;
    s.idf_map = idf_map;
    s.length_mapping = lengthMapping;
    s.length_mapping_len = lengthMappingLen;
    s.avg_length = avgLength;
    DynQueue<FtHit> queue(64);
    FtEvaluator walk(s, result, &queue);
    walk.run(lists);
    time_analysis_print(0, 0, "Iterator has reached EOF. Cleaning heap");
    return finalize(result, &queue, walk.max_weight, walk.min_weight, max_spread);
}

int DimeFulltext::finalize(TeraResult* result, DynQueue<FtHit>* hit_queue, const double* max_weight,
                           const double* min_weight, double max_spread) const {
    ZodTimeSection section("FINALIZING_RESULT");
    time_analysis_print(0, 0, "Size of hit queue: %i", (int)hit_queue->count());
    std::vector<std::vector<Large>> levels(256);
    while (!hit_queue->empty()) {
        const FtHit h = hit_queue->fetch();
        const int q = ft_score::spread(h.value, h.weight, max_weight[h.value], min_weight[h.value], max_spread);
        levels[(size_t)q].push_back(h.record);
    }
    time_analysis_print(0, 0, "FILLING_RESULT");
    result->stateFlags |= TeraResult::HAS_COLLECTION;
    for (int q = 255; q >= 0 && result->accept(q); --q) {
        const std::vector<Large>& docs = levels[(size_t)q];
        if (docs.empty())
            continue;
        auto* ids = (Large*)result->alloc(docs.size() * sizeof(Large));
        std::memcpy(ids, docs.data(), docs.size() * sizeof(Large));
        char text[8];
        std::snprintf(text, sizeof text, "%d", q);
        result->add(q, TeraCand::create_collection_cand(result->attach(text), (int)docs.size(), ids));
        result->update_min_value(q);
    }
    return resolve(result);
}

int DimeFulltext::resolve(TeraResult* result) const {
    for (TeraCandGroup* group = result->get_first_group(); group != nullptr; group = group->nextGroup)
        for (TeraCand* cand = group->candList; cand != nullptr; cand = cand->nextCand) {
            const Large* docs = nullptr;
            const int n = cand->get(&docs);
            std::vector<Large> records;
            for (int i = 0; docs != nullptr && i < n; ++i) {
                const Large* recs = nullptr;
                const Large m = idHandle != nullptr ? idHandle->get_array(docs[i], &recs) : 0;
                records.insert(records.end(), recs, recs + m);
            }
            std::sort(records.begin(), records.end());
            auto* ids = (Large*)result->alloc(std::max<size_t>(records.size(), 1) * sizeof(Large));
            if (!records.empty())
                std::memcpy(ids, records.data(), records.size() * sizeof(Large));
            cand->set((int)records.size(), ids, TeraCand::shown(cand->get_string()));
        }
    result->set_resolved();
    return 0;
}

// ---------------------------------------------------------------- query object

FulltextQuery::FulltextQuery(int type, const DimeFulltext* ft)
    : fulltextRef(ft), tTeaser(new TeraTeaser(nullptr, nullptr, nullptr, 0)), resultType(type) {}

FulltextQuery::FulltextQuery(const DimeFulltext* ft, const TeraMap* map, const char* pre, const char* post, int len)
    : fulltextRef(ft), tTeaser(new TeraTeaser(map, pre, post, len)), resultType(DimeFulltext::TEASER) {}

FulltextQuery::~FulltextQuery() { delete tTeaser; }

bool FulltextQuery::is_teaser() const { return resultType == DimeFulltext::TEASER && fulltextRef != nullptr; }

const char* FulltextQuery::display(const char* text, ZodAttach* at) {
    if (resultType == DimeFulltext::FILENAME || fulltextRef == nullptr || text == nullptr)
        return text;
    ZodTimeSection section("TEASER_GENERATION");
    char* plain = fulltextRef->get_plain_text(text, at);
    if (plain == nullptr)
        return text;
    if (resultType == DimeFulltext::BASE64)
        return TeraToken::print((const Token*)plain, at);
    const int max_length = resultType == DimeFulltext::TEXT_WITHOUT_NEWLINES ? 1000 : -1;
    return tTeaser->generate(plain, at, false, false, max_length);
}
