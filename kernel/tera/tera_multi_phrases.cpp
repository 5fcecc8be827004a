// Phrases of skip words with their neighbours: a skip word hits no record,
// so its phrase with the next (or previous) word becomes a word of its own.
#include <cstring>
#include <string>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_build.h"
#include "kernel/tera/tera_words_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"

PhraseCollector::PhraseCollector(ListTree* wordset, PhraseMap* skipword_phrases, WordsReader* reader, VInt skip_freq,
                                 const char* skip_file, const TeraMap* map_config, char sep, int max_line)
    : wordSet(wordset),
      skipwordPhrases(skipword_phrases),
      numPhrases(0),
      multiReader(reader),
      skipFile(skip_file),
      mapConfig(map_config),
      sepChar(sep),
      skipFrequency(skip_freq),
      skipWords(nullptr),
      numSkipwords(0),
      arraySize(0) {
    (void)max_line;  // phrases are built in growing strings
}

int PhraseCollector::add_skipword(const char* word) {
    if (numSkipwords == arraySize) {
        int size = arraySize ? arraySize * 2 : 16;
        char** grown = static_cast<char**>(memAt.alloc((size_t)size * sizeof(char*)));
        if (numSkipwords) memcpy(grown, skipWords, (size_t)numSkipwords * sizeof(char*));
        skipWords = grown;
        arraySize = size;
    }
    skipWords[numSkipwords++] = memAt.attach(word);
    return 0;
}

int PhraseCollector::is_skipword(const char* word) const {
    for (int i = 0; i < numSkipwords; ++i)
        if (strcmp(skipWords[i], word) == 0) return i;
    return -1;
}

int PhraseCollector::add_additional_skipwords() {
    if (!skipFile || !*skipFile || skipFrequency == -1) return 0;
    try {
        ZodFileInput input(skipFile, 10000, true);
        const char* line = nullptr;
        VInt line_num = 0;
        while (input.read_line(&line, &line_num) > 0)
            if (line && *line) add_skipword(line);
    } catch (ZodException&) {
        return ZOD_ERROR("ZodFileInput(skip_file, 10000, true)", -1, -1);
    }
    return 0;
}

int PhraseCollector::create_phrases(const char** words, int num_words, Large info, ZodAttach* at) {
    for (int i = 0; i < num_words; ++i) {
        int s = is_skipword(words[i]);
        if (s < 0) continue;
        const char* skip = skipWords[s];
        std::string phrase = words[i];
        int next = i + 1;
        int back = i - 1;
        // Neighbours that map to nothing leave the phrase equal to the skip
        // word: take one more.
        do {
            if (next < num_words) {
                phrase += sepChar;
                phrase += words[next++];
            } else if (back >= 0) {
                phrase = std::string(words[back--]) + sepChar + phrase;
            } else {
                break;
            }
        } while (TeraMap::compare_static(mapConfig, phrase.c_str(), skip, true) == 0);
        const char* text = at->attach(phrase.c_str(), (long)phrase.size());
        wordSet->insert(text);
        auto* node = static_cast<SkipwordPhrase*>(at->alloc(sizeof(SkipwordPhrase)));
        SkipwordPhrase*& head = (*skipwordPhrases)[info];
        node->nextPhrase = head;
        node->skipwordPhrase = text;
        head = node;
        ++numPhrases;
    }
    return 0;
}

int PhraseCollector::generate_phrases(ZodAttach* at) {
    if (skipFrequency != -1) {
        wordSet->const_action([&](const char* key, ZodBulk::List* const* list) {
            if (*list && (VInt)(*list)->array[0] > skipFrequency) add_skipword(key);
            return 0L;
        });
    }
    if (add_additional_skipwords() < 0) return -1;
    if (numSkipwords == 0) return 0;
    ZodAttach line_at;
    for (;;) {
        line_at.release();
        char* line = nullptr;
        Large info = 0;
        if (multiReader->get_line(&line, &info, &line_at) < 0) break;
        line = MultiBuilder::trim_line(line);
        const char* words[TeraMulti::MAX_SPLIT_WORDS];
        int num_words = tera_decompose(line, words, TeraMulti::MAX_SPLIT_WORDS, sepChar, 0, 0, 0, &line_at);
        if (num_words >= 2) create_phrases(words, num_words, info, at);
    }
    if (multiReader->rewind() < 0) return ZOD_ERROR("reader->rewind()", -1, -1);
    return numPhrases;
}
