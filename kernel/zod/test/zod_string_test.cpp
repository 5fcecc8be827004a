// Tests of ZodString: growth across blocks, references, formatted appends,
// taking over other strings, and shrinking at both ends.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_string.h"

namespace {

std::string text_of(ZodString& s) {
    ZodAttach at;
    return std::string(s.string(&at), s.get_total_len());
}

std::string pattern(int len, int seed = 0) {
    std::string s(len, ' ');
    for (int i = 0; i < len; ++i)
        s[i] = (char)('a' + (i + seed) % 26);
    return s;
}

}  // namespace

TEST(ZodString, EmptyString) {
    ZodString s(0);
    EXPECT_EQ(s.get_total_len(), 0);
    EXPECT_STREQ(s.clean(), "");
    ZodString sized(50);
    int room = -1;
    char* buf = sized.get_buffer(&room);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(room, 50);
    EXPECT_EQ(buf[0], 0);
    EXPECT_STREQ(sized.clean(), "");
}

TEST(ZodString, FirstAppendMakesStandardBlock) {
    ZodString s(0);
    std::string ten = pattern(10);
    EXPECT_EQ(s.append(ten.c_str()), 10);
    int room = 0;
    s.get_buffer(&room);
    EXPECT_EQ(room, ZodString::BLOCK_SIZE - 10);

    // 1,990 bytes do not fit a free room of exactly 1,990: a new block.
    std::string more = pattern(1990, 3);
    EXPECT_EQ(s.append(more.c_str(), 1990), 2000);
    s.get_buffer(&room);
    EXPECT_EQ(room, ZodString::BLOCK_SIZE - 1990);
    EXPECT_EQ(text_of(s), ten + more);
    EXPECT_EQ(std::string(s.clean()), ten + more);
}

TEST(ZodString, LongTextByReference) {
    ZodString s(0);
    s.append("head");
    std::string big = pattern(5000, 1);
    EXPECT_EQ(s.append(big.c_str(), 0, 1), 5004);
    // A referenced block has no free room.
    int room = -1;
    char* buf = s.get_buffer(&room);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(buf, big.c_str() + 5000);
    char* flat = s.clean();
    EXPECT_NE(flat, big.c_str());
    EXPECT_EQ(std::string(flat), "head" + big);
    // After flattening the text survives the caller's buffer.
    big.assign(5000, 'X');
    EXPECT_EQ(std::string(s.clean()), "head" + pattern(5000, 1));
}

TEST(ZodString, LongTextCopiedWithoutReference) {
    ZodString s(0);
    std::vector<char> big(3000, 'q');
    big.push_back(0);
    s.append(big.data(), 0, 0);
    big[0] = 'Z';
    EXPECT_EQ(text_of(s), std::string(3000, 'q'));
}

TEST(ZodString, PartialLengthAndSingleBytes) {
    ZodString s(0);
    s.append("abcdef", 3);
    s.append('x');
    s.append("", 0);
    EXPECT_EQ(s.get_total_len(), 4);
    EXPECT_STREQ(s.clean(), "abcx");
    // Single bytes keep going across block ends.
    ZodString bytes(0);
    std::string expect;
    for (int i = 0; i < 5000; ++i) {
        char c = (char)('a' + i % 26);
        EXPECT_EQ(bytes.append(c), i + 1);
        expect += c;
    }
    EXPECT_EQ(std::string(bytes.clean()), expect);
}

TEST(ZodString, GrowthAgainstModel) {
    std::mt19937 rng(7);
    ZodString s(0);
    std::string model;
    std::vector<std::string> keep;  // referenced texts must outlive the string
    keep.reserve(400);
    for (int step = 0; step < 400; ++step) {
        int kind = rng() % 4;
        int len = (int)(rng() % 4500) + 1;
        std::string piece = pattern(len, step);
        if (kind == 0) {
            s.append(piece[0]);
            model += piece[0];
        } else if (kind == 1) {
            keep.push_back(piece);
            s.append(keep.back().c_str(), len, 1);
            model += piece;
        } else if (kind == 2) {
            s.print("%d:%s;", step, piece.c_str());
            model += std::to_string(step) + ":" + piece + ";";
        } else {
            s.append(piece.c_str(), len, 0);
            model += piece;
        }
        ASSERT_EQ(s.get_total_len(), (int)model.size());
    }
    EXPECT_EQ(text_of(s), model);
    EXPECT_EQ(std::string(s.clean()), model);
    // A flattened string keeps growing.
    s.append("tail");
    model += "tail";
    EXPECT_EQ(std::string(s.clean()), model);
}

TEST(ZodString, PrintFormatsAndCuts) {
    ZodString s(0);
    EXPECT_EQ(s.print("%s=%d", "n", 42), 4);
    EXPECT_EQ(s.print("%s", ""), 0);
    EXPECT_STREQ(s.clean(), "n=42");

    ZodString big(0);
    std::string long_text(12000, 'y');
    EXPECT_EQ(big.print("%s", long_text.c_str()), 9999);
    std::string got = text_of(big);
    ASSERT_EQ(got.size(), 9999u);
    EXPECT_EQ(got.substr(9996), "...");
    EXPECT_EQ(got.substr(0, 9996), std::string(9996, 'y'));
}

TEST(ZodString, VprintFailureIsReported) {
    zod_test::ScopedCollect quiet;
    ZodString s(0);
    s.append("keep");
    // A lone surrogate cannot be converted to bytes: vsnprintf fails.
    const wchar_t bad[] = {(wchar_t)0xD800, 0};
    int rc = s.print("%ls", bad);
    EXPECT_EQ(rc, -1);
    ASSERT_EQ(quiet.collect.texts.size(), 1u);
    EXPECT_NE(quiet.collect.texts[0].find("zod_string:1555: ERROR in len = vsnprintf(buf,10000,"
                                          "format, ap), error code -1"),
              std::string::npos);
    EXPECT_STREQ(s.clean(), "keep");
}

TEST(ZodString, AppendAndPrependStrings) {
    ZodString a(0), b(0), empty(0);
    a.append("front-");
    b.append("back");
    EXPECT_EQ(a.append(&b), 10);
    EXPECT_EQ(b.get_total_len(), 0);
    EXPECT_EQ(a.append(&empty), 10);
    EXPECT_EQ(a.append((ZodString*)nullptr), -1);
    EXPECT_EQ(a.prepend(nullptr), -1);
    EXPECT_EQ(a.append(&a), -1);
    EXPECT_STREQ(a.clean(), "front-back");
    // The emptied string is usable again.
    b.append("again");
    EXPECT_STREQ(b.clean(), "again");

    // Prepend into an empty string, then append: the prepended text stays first.
    ZodString target(0), head(0);
    head.append("HEAD");
    EXPECT_EQ(target.prepend(&head), 4);
    target.append("+tail");
    EXPECT_STREQ(target.clean(), "HEAD+tail");

    ZodString body(0), pre(0);
    body.append("body");
    pre.append("pre:");
    body.prepend(&pre);
    EXPECT_STREQ(body.clean(), "pre:body");
}

TEST(ZodString, MovedTextOutlivesTheOtherString) {
    ZodString keep(0);
    std::string big = pattern(2500);
    {
        ZodString tail(0);
        tail.append("x");
        tail.append(big.c_str(), 0, 0);  // an owned copy in tail's memory
        keep.append(&tail);
    }
    EXPECT_EQ(text_of(keep), "x" + big);
}

TEST(ZodString, CopyOut) {
    ZodString s(0);
    s.append("abcdefgh");
    char buf[16];
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(s.string(buf, 5), 4);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(buf[5], '#');
    EXPECT_EQ(s.string(buf, 1), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(s.string(buf, 16), 8);
    EXPECT_STREQ(buf, "abcdefgh");
    ZodAttach at;
    EXPECT_EQ(s.string(nullptr), nullptr);
    EXPECT_STREQ(s.string(&at), "abcdefgh");

    // Across several blocks.
    ZodString multi(4);
    multi.append("ab");
    multi.append("cdefg");
    multi.append("hi");
    EXPECT_EQ(multi.string(buf, 7), 6);
    EXPECT_STREQ(buf, "abcdef");
}

TEST(ZodString, ReserveGetBufferClaim) {
    ZodString s(0);
    EXPECT_EQ(s.reserve(0), nullptr);
    EXPECT_EQ(s.claim(1), -1);  // no block yet
    char* area = s.reserve(100);
    ASSERT_NE(area, nullptr);
    memcpy(area, "written", 7);
    EXPECT_EQ(s.get_total_len(), 0);
    EXPECT_EQ(s.claim(7), 7);
    int room = 0;
    char* buf = s.get_buffer(&room);
    EXPECT_EQ(room, 93);
    EXPECT_EQ(s.claim(94), -1);
    memcpy(buf, "!", 1);
    EXPECT_EQ(s.claim(1), 8);
    EXPECT_STREQ(s.clean(), "written!");

    // A request larger than the free room gets a block of its own.
    char* big = s.reserve(500);
    memset(big, 'z', 500);
    EXPECT_EQ(s.claim(500), 508);
    EXPECT_EQ(text_of(s), "written!" + std::string(500, 'z'));
}

TEST(ZodString, ConsumeFromFront) {
    ZodString s(5);
    s.append("abc");
    s.append("defg");  // does not fit: a second block of capacity 5
    s.append("hi");
    EXPECT_EQ(text_of(s), "abcdefghi");
    EXPECT_EQ(s.consume(10), -1);
    EXPECT_EQ(s.consume(2), 7);
    EXPECT_EQ(text_of(s), "cdefghi");
    EXPECT_EQ(s.consume(3), 4);  // drops the rest of the first block and one byte
    EXPECT_EQ(text_of(s), "fghi");
    EXPECT_EQ(s.consume(4), 0);
    EXPECT_EQ(text_of(s), "");
    s.append("new");
    EXPECT_EQ(text_of(s), "new");
    ZodString none(0);
    EXPECT_EQ(none.consume(0), -1);
}

TEST(ZodString, TrimFromEnd) {
    ZodString s(5);
    s.append("abc");
    s.append("defg");
    s.append("hi");
    EXPECT_EQ(s.trim(10), -1);
    EXPECT_EQ(s.trim(1), 8);
    EXPECT_EQ(text_of(s), "abcdefgh");
    EXPECT_EQ(s.trim(3), 5);  // into the previous block
    EXPECT_EQ(text_of(s), "abcde");
    s.append("XY");
    EXPECT_EQ(text_of(s), "abcdeXY");
    EXPECT_EQ(s.trim(s.get_total_len()), 0);
    EXPECT_STREQ(s.clean(), "");
    ZodString none(0);
    EXPECT_EQ(none.trim(0), -1);
}

TEST(ZodString, ShrinkBothEndsAgainstModel) {
    std::mt19937 rng(11);
    ZodString s(0);
    std::string model;
    for (int step = 0; step < 2000; ++step) {
        int op = rng() % 5;
        if (op <= 1) {
            std::string piece = pattern((int)(rng() % 2500) + 1, step);
            s.append(piece.c_str(), 0, 0);
            model += piece;
        } else if (op == 2) {
            s.append((char)('A' + step % 26));
            model += (char)('A' + step % 26);
        } else if (op == 3 && !model.empty()) {
            int n = (int)(rng() % (model.size() + 1));
            ASSERT_EQ(s.consume(n), (int)(model.size() - n));
            model.erase(0, n);
        } else if (!model.empty()) {
            int n = (int)(rng() % (model.size() + 1));
            ASSERT_EQ(s.trim(n), (int)(model.size() - n));
            model.resize(model.size() - n);
        }
        ASSERT_EQ(s.get_total_len(), (int)model.size());
        if (step % 100 == 0) {
            ASSERT_EQ(text_of(s), model);
        }
    }
    EXPECT_EQ(std::string(s.clean()), model);
}

TEST(ZodString, CleanOfLongTextReferencesTheFlatCopy) {
    ZodString s(0);
    for (int i = 0; i < 10; ++i)
        s.append(pattern(700, i).c_str());
    char* flat = s.clean();
    EXPECT_EQ((int)strlen(flat), 7000);
    // The flat copy is now the string's text: appending keeps it in front.
    s.append("!");
    EXPECT_EQ(std::string(s.clean()).substr(0, 7000), std::string(flat));
    EXPECT_EQ(s.get_total_len(), 7001);
}

namespace {

// Blocks in use on the calling thread's pools, all classes together.
long blocks_in_use() {
    long total = 0;
    zod_alloc_in_use([](void* arg, const char*, long, long count) { *static_cast<long*>(arg) += count; },
                     &total);
    return total;
}

}  // namespace

// However its memory is released or taken, a string is left empty and usable:
// "abc", released, then "def" reads "def".
TEST(ZodString, ReleasedStringIsEmpty) {
    struct Form {
        const char* name;
        std::function<void(ZodString&)> release;
    };
    const Form forms[] = {
        {"release()", [](ZodString& s) { s.release(); }},
        {"through ZodAttach&", [](ZodString& s) { static_cast<ZodAttach&>(s).release(); }},
        {"through ZodMerge&", [](ZodString& s) { static_cast<ZodMerge&>(s).release(); }},
        {"release_between(null, null)", [](ZodString& s) { s.release_between(nullptr, nullptr); }},
        {"release_before(newest)", [](ZodString& s) { s.release_before(s.memList); }},
        {"acquired by another owner",
         [](ZodString& s) {
             ZodAttach taker;
             taker.acquire(&s);
         }},
        {"merged into another owner",
         [](ZodString& s) {
             ZodMerge taker;
             taker.merge(&s);
         }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        zod_test::on_registered_thread([&] {
            long before = blocks_in_use();
            {
                ZodString s(0);
                s.append("abc");
                s.append(pattern(3000).c_str(), 0, 0);  // a long text copied into its own block
                form.release(s);
                // Only the string's first mark is left in use (the others went
                // back, or with the taker).
                EXPECT_EQ(blocks_in_use(), before + 1);
                EXPECT_EQ(s.get_total_len(), 0);
                EXPECT_STREQ(s.clean(), "");
                EXPECT_EQ(s.append("def"), 3);
                EXPECT_EQ(s.get_total_len(), 3);
                EXPECT_STREQ(s.clean(), "def");
            }
            EXPECT_EQ(blocks_in_use(), before);
        });
    }
}

// A release that frees nothing of the string keeps its text.
TEST(ZodString, ReleaseOfNothingKeepsTheText) {
    ZodString s(0);
    s.append("abc");
    s.release_before(s.get_first());  // nothing is older than the first mark
    s.release_after(s.memList);       // nothing is newer than the newest block
    EXPECT_EQ(s.get_total_len(), 3);
    EXPECT_STREQ(s.clean(), "abc");
}
