// TeraMap: the character map that turns text into token strings and back.
//
// Every byte value has an entry (`Sequence`, up to four tokens, first in the
// low byte; the forms are read by `TeraScan`, tera_scan.h). A Unicode map
// (UTF-8 text) also keeps one entry per mapped code point above 127 in
// `unicodeMap`, found through `blockIndex`; the entries of the lead bytes of
// such characters hold LEAD_BYTE_MARK. A map without Unicode entries is a
// byte map: each byte of its text is one character.
//
// Ownership: a map owns `unicodeMap` unless `isMapped` (it then points into
// the mapped file it was read from, which must outlive the map). Strings
// returned through a `ZodAttach*` belong to that owner.
//
// Threads: a built map is read-only; any number of threads may convert,
// compare and search through it at once. Building, `copy`, `clean` and
// `read` need exclusive use. The two shared identity maps are built once on
// first use and live until exit.
#ifndef TERA_MAP_H
#define TERA_MAP_H

#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_wrap.h"

class TeraMapConfig;
class ZodAttach;
class ZodFile;
class ZodReporter;

class TeraMap : public ZodWrap {
public:
    // Up to four tokens, the first in the low byte; 0 gives no token; a query
    // syntax character holds its reserved code shifted up by 8.
    typedef Large Sequence;
    // Entry of a lead byte whose character lies in the Unicode table.
    static constexpr Sequence LEAD_BYTE_MARK = 0xFFFF0000u;

    int numToken;                // highest token in use + 1
    Sequence tokenMap[256];      // entry of every byte value
    int indexMap[256];           // display code point of every token; 0 none
    BlockIndex blockIndex;       // code points above 127 to unicodeMap slots
    Sequence* unicodeMap;        // blockIndex.blockSize entries, or null
    int isMapped;                // 1: unicodeMap lies in a mapped file

    // Empty: no tokens, both tables zero.
    TeraMap();
    // The identity byte map of 256 tokens; `no_space` unmaps the blank.
    explicit TeraMap(bool no_space);
    // A deep copy; the identity map (blank kept) for null.
    explicit TeraMap(const TeraMap* orig);
    // The compiled form of a configuration (tera_map_config.h); empty for null.
    explicit TeraMap(const TeraMapConfig* config);
    ~TeraMap() override;

    // Shared identity maps (with and without blank); never delete them.
    static const TeraMap* get_ident_map();
    static const TeraMap* get_nospace_map();

    // Makes this map a deep copy of `mapping` (null: only cleans).
    void copy(const TeraMap* mapping);
    // Drops the Unicode entries and sets numToken to 1; the tables stay.
    void clean();
    // True when the map has Unicode entries (its text is UTF-8).
    bool is_unicode() const { return blockIndex.blockSize != 0; }

    // The saved section. read: 0, or -1 (reported, the map left empty) for a
    // truncated or inconsistent section.
    VInt read(ZodFile* file) override;
    VInt save(ZodFile* file) const override;

    // ---- conversion ----
    // At most max_tokens - 1 tokens and a terminator; the number written.
    int convert(const char* in, Token* out, int max_tokens, bool no_glob) const;
    // The whole token string: in `buf` when it fits in its `room` places
    // (terminator included), else in `at`; null for null.
    Token* convert(const char* in, bool no_glob, ZodAttach* at, Token* buf = nullptr,
                   int room = 0) const;
    // As convert, marking word starts in sep_list (bit 1; one byte per token
    // plus one); -1 for a null sep_list. Requires: `sep` is ASCII and
    // sep_list has max_tokens bytes.
    int convert_sep(const char* in, Token* out, int max_tokens, char sep, Token* sep_list,
                    bool no_glob) const;
    // The display text of a token string; null for null.
    char* convert_reverse(const Token* s, ZodAttach* at) const;
    // The same written into `out`, NUL included; its length. Requires: room
    // for 4 bytes a token and the NUL.
    size_t put_reverse(const Token* s, char* out) const;
    // The display text of the conversion of `in`.
    char* normalize(const char* in, bool no_glob, ZodAttach* at) const;
    // 1 when `s` is its own normalised spelling, else 0.
    int is_normalized(const char* s) const;
    // UTF-8 of the display code point of `t`; its length (0 for none).
    // Requires: room for 4 bytes.
    int token2utf(Token t, char* utf) const;
    Sequence map_unicode(int uni) const;
    Sequence map_any_char(int c) const;
    Sequence get_uni_mapping(int uni) const;
    // First byte from ' ' to '~' (not '|') without entry; -1 for none.
    int get_unmapped() const;
    void print(ZodReporter* rep) const;

    // ---- comparison and search ----
    // 0 equal; -1 in1 is a proper prefix; 1 in2 is; else token1 - token2.
    int compare(const char* in1, const char* in2, bool no_glob) const;
    int compare(const Token* in1, const char* in2, bool no_glob) const;
    static int compare_static(const TeraMap* map_or_null, const char* in1, const char* in2,
                              bool no_glob);
    int contains(const char* part, const char* whole, bool no_glob) const;
    // `s1` plain text, `s2` a pattern: 1 match, 0 no match, -1 broken set.
    int is_equal(const char* s1, const char* s2) const;
    int strings_are_equal(const char* s, const char* ref) const;
    int tok_len(const char* in, bool no_glob) const;
    int alt_len(const char* in, bool no_glob) const;
    // The first tokens packed from the high bits down.
    Mask sort_key(const char* s, bool no_glob) const;
    // Token offsets of the first occurrence of `sub` in `s`; its length, or 0.
    int localize(const char* s, const char* sub, int* from, int* to) const;
    int localize_prefix(const char* s, const char* prefix) const;
    int localize_suffix(const char* s, const char* suffix) const;
    // Input position after `pos` tokens.
    const char* find(const char* s, int pos) const;
    // First token boundary at or after `end`.
    const char* find(const char* s, const char* end) const;
    int cut(const char* s, int from, int to, ZodAttach* at, char** prefix, char** infix,
            char** suffix, bool incl_unmap) const;
    // Position `pos` of a token string (a set is one); the terminator when
    // shorter; null after a broken set.
    static Token* get_pos(Token* s, int pos);
    // Ends `s` at position `to` and returns position `from` (null as get_pos).
    static Token* cut_token(Token* s, int from, int to);
    // Words between separator tokens; -1 when `sep` maps to no token.
    int decompose(const char* str, const char** words, int max_words, char sep, int front,
                  int back, int group, ZodAttach* at, ZodReporter* rep) const;

private:
    // Appends the display form of token t; the bytes written (0 for none).
    int put_display(Token t, char* out) const;
};

#endif
