// Direct full-text recalls that do not rank documents: a document by its
// identifier, and the documents of every word matched by a single-word
// recall or by a scan of the query as one text.
#include <cstring>

#include "kernel/dime/dime_fulltext.h"
#include "kernel/dime/dime_fulltext_recall.h"
#include "kernel/dime/dime_fulltext_recall_options.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_teaser.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_time.h"

namespace {

int direct_options(const DimeFulltextRecallOptions* ro, DastOptions::Call mode) {
    return ro->get_transpose(mode) ? TeraEval::TRANSPOSE : 0;
}

}  // namespace

void DimeFulltext::collect_documents(TeraResult* r, TeraResult* result, TeraTeaser* teaser, int query_word) const {
    for (TeraCandGroup* group = r->get_first_group(); group != nullptr; group = group->nextGroup)
        for (TeraCand* cand = group->candList; cand != nullptr; cand = cand->nextCand) {
            const Large* infos = nullptr;
            const int num_infos = cand->get(&infos);
            if (infos == nullptr)
                continue;
            VInt total = 0;
            for (int k = 0; k < num_infos; ++k) {
                const Large* hits = nullptr;
                int bucket = 0;
                total += sub_resolve(infos[k], &hits, &bucket);
            }
            auto* docs = (Large*)result->alloc((size_t)(total > 0 ? total : 1) * sizeof(Large));
            int n = 0;
            for (int k = 0; k < num_infos; ++k) {
                const Large* hits = nullptr;
                int bucket = 0;
                const Large num_hits = sub_resolve(infos[k], &hits, &bucket);
                const FulltextBits* bits = get_ft_bits((Large)bucket);
                for (Large h = 0; h < num_hits; ++h) {
                    // Hit 0 is a skip word's, which names no document.
                    if (hits[h] == 0)
                        continue;
                    const Large doc = bits->document(hits[h]);
                    if (n > 0 && docs[n - 1] == doc)
                        continue;
                    docs[n++] = doc;
                }
            }
            const char* shown = TeraCand::shown(cand->get_string());
            if (teaser != nullptr && query_word >= 0) {
                const char* bar = std::strchr(shown, '|');
                ZodAttach cut_at;
                const char* cut = bar != nullptr ? cut_at.attach(shown, bar - shown) : shown;
                teaser->add_match(cut, query_word, group->candValue, bar != nullptr);
            }
            if (n > 0)
                result->add(group->candValue, TeraCand::create_collection_cand(result->attach(shown), n, docs));
        }
}

int DimeFulltext::recall_single(TeraResult* result, DastOptions::Call mode,
                                const DimeFulltextRecallOptions* ro) const {
    ZodTimeSection section("FULLTEXT_RECALL_DETECT");
    const int options = direct_options(ro, mode);
    const int max_edit = singleIndex.has_back_auto() ? 3 : 2;
    const TeraEval::Mode algorithm = ro->get_eval_algorithm(mode);
    const TeraEval::Model model = ro->get_eval_model(mode);
    TeraResult r(result->get_string(), result);
    if (singleIndex.recall(&r, algorithm, model, options | TeraEval::DONT_RESOLVE, max_edit, 0, nullptr, 50) == 0 &&
        phonTrans != nullptr && phonIndex.has_data() && result->get_string() != nullptr) {
        ZodAttach code_at;
        const char* code = phonTrans->code(result->get_string(), &code_at);
        if (code != nullptr) {
            TeraResult phon(code, result);
            if (phonIndex.recall(&phon, algorithm, model, options, max_edit, 0, nullptr, 50) == 0)
                r.add_phonetic(&phon, ro->origWeight, get_string_hook());
        }
    }
    singleIndex.resolve(&r);
    time_analysis_print(0, 0, "Build Results");
    r.high_first();
    collect_documents(&r, result, nullptr, -1);
    // Without an index the query shows candidates by their own strings.
    if (plainText != nullptr)
        result->add_query(new FulltextQuery(TEXT_WITHOUT_NEWLINES, nullptr), 1);
    resolve(result);
    result->stateFlags |= TeraResult::HAS_COLLECTION;
    return 0;
}

int DimeFulltext::scan_single(TeraResult* result, DastOptions::Call mode, const DimeFulltextRecallOptions* ro) const {
    ZodTimeSection section("FULLTEXT_SCAN_DETECT");
    const int options = direct_options(ro, mode);
    const int max_edit = singleIndex.has_back_auto() ? 3 : 2;
    const TeraEval::Model model = ro->get_eval_model(mode);
    TeraResult r(result->get_string(), result);
    if (singleIndex.recall_s(&r, model, options | TeraEval::DONT_RESOLVE, max_edit, 100, nullptr, nullptr) == 0 &&
        phonTrans != nullptr && phonIndex.has_data() && result->get_string() != nullptr) {
        ZodAttach code_at;
        const char* code = phonTrans->code(result->get_string(), &code_at);
        if (code != nullptr) {
            TeraResult phon(code, result);
            if (phonIndex.recall_s(&phon, model, options, max_edit, 100, nullptr, nullptr) == 0)
                r.add_phonetic(&phon, ro->origWeight, get_string_hook());
        }
    }
    singleIndex.resolve(&r);
    time_analysis_print(0, 0, "Build Results");
    r.high_first();
    FulltextQuery* query = nullptr;
    int query_word = -1;
    if (plainText != nullptr) {
        query = new FulltextQuery(this, singleIndex.get_tera_map(), ro->prefixMarker, ro->postfixMarker,
                                  ro->teaserLength);
        if (result->get_string() != nullptr)
            query_word = query->tTeaser->add_query_word(result->get_string(), nullptr);
    } else {
        query = new FulltextQuery(FILENAME, nullptr);
    }
    collect_documents(&r, result, query->tTeaser, query_word);
    resolve(result);
    result->add_query(query, 1);
    result->stateFlags |= TeraResult::HAS_COLLECTION;
    return 0;
}

int DimeFulltext::recall_id_string(TeraResult* result) const {
    const char* query = result->get_string();
    if (query == nullptr || std::strcmp(query, "<SOURCE>") != 0)
        idIndex.exact(result, 0);
    if (exactResult != FILENAME && plainText != nullptr)
        result->add_query(new FulltextQuery(exactResult, this), 1);
    return 0;
}
