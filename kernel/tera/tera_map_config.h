// TeraMapConfig: the mutable builder of a character map (`TeraMap`).
//
// A configuration is made for a charset: a built-in single-byte charset
// (charset mode: every byte is one character whose code point the charset
// table gives) or "utf-8" / any unknown name (UTF-8 mode: code points above
// 127 live in `tempMap`, their lead bytes marked with LEAD_BYTE_MARK). The
// caller chooses the token alphabet, adds mappings (pairs, map files, named
// switches over the built-in Unicode tables, glob characters) and compiles.
// Every switch copies the current mapping of its targets, so the order of
// the calls matters.
//
// Ownership: the configuration owns `tempMap`. `compile` and the ready-made
// `compile_*` maps return a new `TeraMap` that the caller deletes; it does
// not depend on the configuration.
//
// Threads: a configuration belongs to one thread at a time.
#ifndef TERA_MAP_CONFIG_H
#define TERA_MAP_CONFIG_H

#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class ZodReporter;

// Code point to sequence; absent code points read as 0 (no token).
class UniMap : public AVLMap<unsigned int> {
public:
    UniMap() : AVLMap<unsigned int>(0u) {}
    ~UniMap() override = default;
};

class TeraMapConfig {
public:
    // The same value as TeraMap::Sequence: up to four tokens, first in the
    // low byte; a syntax character holds its reserved code shifted by 8.
    typedef Large Sequence;

    int numToken;             // next free token; the alphabet is 1 .. numToken - 1
    Sequence tokenMap[256];   // entry of every byte
    int indexMap[256];        // display character of every token
    UniMap* tempMap;          // UTF-8 mode: code points above 127; owned
    const int* uniMap;        // charset mode: byte to code point; null in UTF-8 mode

    // `charset`: a built-in charset name, or "utf-8" (also null or unknown).
    explicit TeraMapConfig(const char* charset);
    ~TeraMapConfig();
    TeraMapConfig(const TeraMapConfig&) = delete;
    TeraMapConfig& operator=(const TeraMapConfig&) = delete;

    bool is_utf() const { return uniMap == nullptr; }

    // ---- compilation ----
    // A new map owned by the caller; chooses the ASCII alphabet first when
    // none was chosen.
    TeraMap* compile();
    // Fills `map` (expected empty) with this configuration.
    void compile_map(TeraMap* map) const;

    // ---- alphabet ----
    // Null or empty: the 128 ASCII identity tokens (returns 128). Charset
    // mode: the characters of the set description as tokens in byte order
    // (returns numToken); throws ZodException for a double character or a
    // malformed set. UTF-8 mode: set_utf_tokens, returns 0.
    int set_tokens(const char* set);
    // UTF-8 characters and ranges x-y as tokens in the order written.
    int set_utf_tokens(const char* set);
    // One token for a code point unless it is one already; throws
    // ZodException when 249 tokens exist.
    int set_uni_token(int uni);
    // set_uni_token of the one character (or escape) of `tok`.
    int add_token(const char* tok);

    // ---- explicit mappings ----
    // Every character of the set `from` gets the sequence of `to`. Charset
    // mode throws ZodException for more than four tokens.
    int set_map(const char* to, const char* from);
    int set_utf_map(const char* to, const char* from);
    // Tokens of the mappings of the characters of `utf` (at most four).
    Sequence get_sequence(const char* utf) const;
    // The mapping of a code point.
    Sequence get_uni_mapping(int uni) const;
    void enter_mapping(Sequence seq, int byte);
    // -1 for a zero sequence (or a code point outside Unicode), else 0.
    int enter_uni_mapping(Sequence seq, int uni);
    int replace_sequence(Sequence from, Sequence to);
    // Tab-separated from/to lines applied as set_map(to, from); 0, or -1
    // (reported) for an unreadable file or the first malformed line.
    int parse_map_file(const char* file, ZodReporter* rep);

    // ---- glob characters ----
    int map_glob_chars(int force);
    int map_globs(const char* globs);
    // 0, or -1 for an unpaired bracket.
    int map_specials(Token alt_start, Token alt_stop, Token wildcard, Token wildseq,
                     Token word_sep, Token seg);

    // ---- switches over the built-in tables ----
    int map_upper();
    int map_lower();
    int deaccentuate();
    int map_spaces();
    int map_whitespaces();
    int map_currency();
    int expand_accents();
    int expand_compat();
    int any_to_latin();
    int expand_umlauts();
    int map_digits();
    // Flag options (map_upper, map_spaces, ...) applied in a fixed order;
    // 0, or -1 (reported) for a parse failure or a failing step.
    int set_complex_flags(const char* flags, ZodReporter* rep);

    // (from, to) code point pairs ended by from = 0: each `from` takes the
    // mapping of its `to`.
    int map_table(const int (*pairs)[2]);
    int map_uni_table(const int (*pairs)[2]);
    // Expansion table (Unicode tables): each `from` takes the tokens of its
    // expansion's characters.
    int map_expand_table(const int (*table)[3]);
    int map_uni_expand_table(const int (*table)[3]);

    // ---- ready-made maps (owned by the caller) ----
    static TeraMap* compile_cyrillic();
    static TeraMap* compile_greek();
    static TeraMap* compile_arabic();
    static TeraMap* compile_hebrew();
    static TeraMap* compile_kanji();

private:
    UniMap* temp_map();
    // The code point of byte i in charset mode (-1 for none).
    int code_of(int byte) const { return uniMap[byte]; }
    // First byte whose code point is `uni`; -1 for none (charset mode).
    int byte_of(int uni) const;
    void set_display(Sequence seq, int character);
    void set_glob(int character, Token code);
};

#endif
