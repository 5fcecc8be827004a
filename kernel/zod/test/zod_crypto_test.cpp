// Encryption of short texts, key files, the library's key pair and MD5.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_crypto.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_all(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool is_upper_hex(const std::string& text) {
  for (char c : text)
    if (!isdigit((unsigned char)c) && !(c >= 'A' && c <= 'F')) return false;
  return !text.empty();
}

mode_t file_mode(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

std::string lower(std::string text) {
  for (char& c : text) c = (char)tolower((unsigned char)c);
  return text;
}

class CollectReporter : public ZodReporter {
public:
  int report_func(const char* text) override {
    texts += text;
    return (int)strlen(text);
  }
  int event_func(const char* text, const char* code) override {
    texts += std::string(code) + ":" + text;
    return (int)strlen(text);
  }
  std::string texts;
};

// A scratch directory with two generated 1,024-bit key pairs, shared by the
// suite (generation takes a moment).
class ZodCryptoTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir = std::string(::testing::TempDir()) + "zod_crypto_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    privA = dir + "/a.priv";
    pubA = dir + "/a.pub";
    privB = dir + "/b.priv";
    pubB = dir + "/b.pub";
    ASSERT_EQ(ZodCrypto::generate_keys(privA.c_str(), pubA.c_str(), 1024), 0);
    ASSERT_EQ(ZodCrypto::generate_keys(privB.c_str(), pubB.c_str(), 1024), 0);
  }
  static void TearDownTestSuite() {
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
  void TearDown() override { ZodCrypto::clear_keys(); }

  static std::string dir, privA, pubA, privB, pubB;
  ZodAttach at;
};

std::string ZodCryptoTest::dir, ZodCryptoTest::privA, ZodCryptoTest::pubA,
    ZodCryptoTest::privB, ZodCryptoTest::pubB;

TEST_F(ZodCryptoTest, DefaultPairRoundTrip) {
  EXPECT_EQ(ZodCrypto::has_configured_keys(), 0);
  const char* pub = ZodCrypto::get_public_key(&at);
  const char* priv = ZodCrypto::get_private_key(&at);
  for (const char* text : {"", "x", "secret password", "p\xc3\xa4sswort with spaces"}) {
    SCOPED_TRACE(text);
    std::string first = ZodCrypto::encrypt(pub, text, &at);
    std::string second = ZodCrypto::encrypt(pub, text, &at);
    EXPECT_NE(first, second);  // random padding
    for (const std::string& cipher : {first, second}) {
      EXPECT_EQ(cipher.size(), 1024u);  // a 4,096-bit key
      EXPECT_TRUE(is_upper_hex(cipher));
      EXPECT_STREQ(ZodCrypto::decrypt(priv, cipher.c_str(), &at), text);
      EXPECT_STREQ(ZodCrypto::decrypt(priv, lower(cipher).c_str(), &at), text);
    }
  }
}

TEST_F(ZodCryptoTest, NoRandomIsDeterministic) {
  const char* pub = ZodCrypto::get_public_key(&at);
  const char* priv = ZodCrypto::get_private_key(&at);
  std::string first = ZodCrypto::encrypt_no_random(pub, "db-password", &at);
  std::string second = ZodCrypto::encrypt_no_random(pub, "db-password", &at);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size(), 1024u);
  EXPECT_TRUE(is_upper_hex(first));
  EXPECT_NE(std::string(ZodCrypto::encrypt_no_random(pub, "db-passwore", &at)), first);
  EXPECT_STREQ(ZodCrypto::decrypt(priv, first.c_str(), &at), "db-password");
  EXPECT_STREQ(ZodCrypto::decrypt_no_random(priv, first.c_str(), &at), "db-password");
  std::string random = ZodCrypto::encrypt(pub, "db-password", &at);
  EXPECT_STREQ(ZodCrypto::decrypt_no_random(priv, random.c_str(), &at), "db-password");
}

TEST_F(ZodCryptoTest, WrongHashLength) {
  const char* pub = ZodCrypto::get_public_key(&at);
  const char* priv = ZodCrypto::get_private_key(&at);
  std::string cipher = ZodCrypto::encrypt_no_random(pub, "abc", &at);
  struct Case {
    const char* text;
    const char* detail;
  };
  std::string shorter = cipher.substr(0, 1023);
  std::string longer = cipher + "0";
  const Case cases[] = {
      {shorter.c_str(), "Expected a hash length of 1024 bytes but actually have 1023 bytes"},
      {longer.c_str(), "Expected a hash length of 1024 bytes but actually have 1025 bytes"},
      {nullptr, "Expected a hash length of 1024 bytes but actually have 0 bytes"},
  };
  for (const Case& c : cases) {
    try {
      ZodCrypto::decrypt_no_random(priv, c.text, &at);
      ADD_FAILURE() << "no exception";
    } catch (const ZodException& e) {
      EXPECT_STREQ(e.get_cond(), "Wrong hash length");
      EXPECT_STREQ(e.get_info(), c.detail);
    }
  }
}

TEST_F(ZodCryptoTest, MessageLengthLimit) {
  const char* pub = ZodCrypto::get_public_key(&at);
  const char* priv = ZodCrypto::get_private_key(&at);
  std::string longest(470, 'm');
  std::string cipher = ZodCrypto::encrypt(pub, longest.c_str(), &at);
  EXPECT_EQ(std::string(ZodCrypto::decrypt(priv, cipher.c_str(), &at)), longest);
  std::string too_long(471, 'm');
  EXPECT_THROW(ZodCrypto::encrypt(pub, too_long.c_str(), &at), std::exception);
  EXPECT_THROW(ZodCrypto::encrypt_no_random(pub, too_long.c_str(), &at), std::exception);
  // 1,024-bit key: 128 - 42 bytes.
  EXPECT_NO_THROW(ZodCrypto::encrypt_keyfile(pubA.c_str(), std::string(86, 'm').c_str(), &at));
  EXPECT_THROW(ZodCrypto::encrypt_keyfile(pubA.c_str(), std::string(87, 'm').c_str(), &at),
               std::exception);
}

TEST_F(ZodCryptoTest, WrongKeyOrDataFailsCleanly) {
  std::string cipher = ZodCrypto::encrypt_keyfile(pubA.c_str(), "for a only", &at);
  EXPECT_EQ(cipher.size(), 256u);
  EXPECT_STREQ(ZodCrypto::decrypt_keyfile(privA.c_str(), cipher.c_str(), &at), "for a only");
  // Another key of the same size.
  EXPECT_THROW(ZodCrypto::decrypt_keyfile(privB.c_str(), cipher.c_str(), &at), std::exception);
  // A key of another size.
  const char* priv = ZodCrypto::get_private_key(&at);
  EXPECT_THROW(ZodCrypto::decrypt(priv, cipher.c_str(), &at), std::exception);
  // Damaged ciphertexts: one digit changed, shortened, lengthened, not hex.
  std::string damaged = cipher;
  damaged[100] = damaged[100] == '0' ? '1' : '0';
  std::string priv_a = read_all(privA);
  for (const std::string& bad :
       {damaged, cipher.substr(0, 254), cipher + "00", std::string(256, 'Z'), std::string()}) {
    EXPECT_THROW(ZodCrypto::decrypt(priv_a.c_str(), bad.c_str(), &at), std::exception);
  }
  // Key texts that are no key of the kind wanted.
  std::string pub_a = read_all(pubA);
  EXPECT_THROW(ZodCrypto::encrypt(priv_a.c_str(), "x", &at), std::exception);
  EXPECT_THROW(ZodCrypto::decrypt(pub_a.c_str(), cipher.c_str(), &at), std::exception);
  EXPECT_THROW(ZodCrypto::encrypt("not a key", "x", &at), std::exception);
  EXPECT_THROW(ZodCrypto::encrypt(pub_a.substr(0, 100).c_str(), "x", &at), std::exception);
  std::string missing = dir + "/missing.pub";
  EXPECT_THROW(ZodCrypto::encrypt_keyfile(missing.c_str(), "x", &at), std::exception);
  EXPECT_THROW(ZodCrypto::decrypt_keyfile(missing.c_str(), cipher.c_str(), &at),
               std::exception);
  EXPECT_THROW(ZodCrypto::encrypt_keyfile(dir.c_str(), "x", &at), std::exception);
}

TEST_F(ZodCryptoTest, NullArgumentsThrow) {
  const char* pub = ZodCrypto::get_public_key(&at);
  const char* priv = ZodCrypto::get_private_key(&at);
  EXPECT_THROW(ZodCrypto::encrypt(nullptr, "x", &at), ZodNullpointerException);
  EXPECT_THROW(ZodCrypto::encrypt(pub, nullptr, &at), ZodNullpointerException);
  EXPECT_THROW(ZodCrypto::encrypt(pub, "x", nullptr), ZodNullpointerException);
  EXPECT_THROW(ZodCrypto::decrypt(priv, nullptr, &at), ZodNullpointerException);
  EXPECT_THROW(ZodCrypto::encrypt_keyfile(nullptr, "x", &at), ZodNullpointerException);
  EXPECT_THROW(ZodCrypto::generate_keys(nullptr, "p", 1024), ZodNullpointerException);
  EXPECT_THROW(ZandrelEncrypt::getMD5hash(nullptr, &at), ZodNullpointerException);
  EXPECT_THROW(ZodCrypto::generate_keys("a", "b", 0), std::exception);
}

TEST_F(ZodCryptoTest, GeneratedKeyFiles) {
  for (const std::string& path : {privA, pubA}) {
    std::string text = read_all(path);
    EXPECT_TRUE(is_upper_hex(text)) << path;  // no line end either
  }
  EXPECT_EQ(file_mode(privA), 0600u);
  EXPECT_EQ(file_mode(pubA), 0644u);
  EXPECT_EQ(ZodCrypto::validate_private_key(privA.c_str()), 1);
  EXPECT_EQ(ZodCrypto::validate_public_key(pubA.c_str()), 1);
  EXPECT_EQ(ZodCrypto::validate_public_key(privA.c_str()), 0);
  EXPECT_EQ(ZodCrypto::validate_private_key(pubA.c_str()), 0);
  std::string missing = dir + "/missing";
  EXPECT_EQ(ZodCrypto::validate_public_key(missing.c_str()), 0);
  EXPECT_EQ(ZodCrypto::validate_private_key(missing.c_str()), 0);
  EXPECT_EQ(ZodCrypto::validate_private_key(dir.c_str()), 0);
  EXPECT_EQ(ZodCrypto::validate_public_key(nullptr), 0);
  // Lower case reads as well.
  std::string lower_pub = dir + "/lower.pub";
  write_all(lower_pub, lower(read_all(pubA)));
  EXPECT_EQ(ZodCrypto::validate_public_key(lower_pub.c_str()), 1);

  std::string cipher = ZodCrypto::encrypt_keyfile(lower_pub.c_str(), "round trip", &at);
  EXPECT_STREQ(ZodCrypto::decrypt_keyfile(privA.c_str(), cipher.c_str(), &at), "round trip");
}

TEST_F(ZodCryptoTest, GenerateKeysReplacesWithoutFollowingLinks) {
  std::string target = dir + "/target";
  std::string priv = dir + "/linked.priv";
  std::string pub = dir + "/linked.pub";
  write_all(target, "keep me");
  ASSERT_EQ(symlink(target.c_str(), priv.c_str()), 0);
  // An older private key file readable by all.
  write_all(pub, "old");
  chmod(pub.c_str(), 0666);
  ASSERT_EQ(ZodCrypto::generate_keys(priv.c_str(), pub.c_str(), 1024), 0);
  EXPECT_EQ(read_all(target), "keep me");
  struct stat status;
  ASSERT_EQ(lstat(priv.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(file_mode(priv), 0600u);
  EXPECT_EQ(file_mode(pub), 0644u);
  EXPECT_EQ(ZodCrypto::validate_private_key(priv.c_str()), 1);
  EXPECT_EQ(ZodCrypto::validate_public_key(pub.c_str()), 1);

  // Replacing an existing private key narrows its rights to the owner.
  chmod(priv.c_str(), 0644);
  ASSERT_EQ(ZodCrypto::generate_keys(priv.c_str(), pub.c_str(), 1024), 0);
  EXPECT_EQ(file_mode(priv), 0600u);

  // No temporary file is left behind, also not after a failure.
  std::string nowhere = dir + "/no/such/dir.priv";
  EXPECT_THROW(ZodCrypto::generate_keys(nowhere.c_str(), pub.c_str(), 1024), std::exception);
  DIR* listing = opendir(dir.c_str());
  ASSERT_NE(listing, nullptr);
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    EXPECT_NE(name.rfind("linked.priv.", 0), 0u) << name;
    EXPECT_NE(name.rfind("linked.pub.", 0), 0u) << name;
  }
  closedir(listing);
}

TEST_F(ZodCryptoTest, ConfiguredPairReplacesDefault) {
  std::string default_pub = ZodCrypto::get_public_key(&at);
  std::string priv_a = read_all(privA);
  std::string pub_a = read_all(pubA);

  EXPECT_EQ(ZodCrypto::set_key_files(privA.c_str(), pubA.c_str()), 0);
  EXPECT_EQ(ZodCrypto::has_configured_keys(), 1);
  EXPECT_EQ(std::string(ZodCrypto::get_public_key(&at)), pub_a);
  EXPECT_EQ(std::string(ZodCrypto::get_private_key(&at)), priv_a);
  std::string cipher = ZodCrypto::encrypt(ZodCrypto::get_public_key(&at), "configured", &at);
  EXPECT_EQ(cipher.size(), 256u);
  EXPECT_STREQ(ZodCrypto::decrypt_keyfile(privA.c_str(), cipher.c_str(), &at), "configured");

  // Refused configurations keep the pair in use and name no key material.
  CollectReporter rep;
  ZodReporter* previous = ZodReporter::use_default();
  rep.set_as_default();
  std::string priv_b = read_all(privB);
  std::string pub_b = read_all(pubB);
  EXPECT_EQ(ZodCrypto::set_keys(priv_b.c_str(), pub_a.c_str()), -1);  // not a pair
  EXPECT_EQ(ZodCrypto::set_keys(pub_b.c_str(), priv_b.c_str()), -1);  // swapped
  EXPECT_EQ(ZodCrypto::set_keys("00", pub_b.c_str()), -1);
  EXPECT_EQ(ZodCrypto::set_keys(nullptr, pub_b.c_str()), -1);
  std::string missing = dir + "/missing";
  EXPECT_EQ(ZodCrypto::set_key_files(missing.c_str(), pubB.c_str()), -1);
  if (previous == ZodReporter::null())
    ZodReporter::clear_default();
  else
    previous->set_as_default();
  EXPECT_NE(rep.texts.find("ERROR in"), std::string::npos);
  for (const std::string& key : {priv_a, priv_b, pub_a, pub_b})
    EXPECT_EQ(rep.texts.find(key.substr(100, 32)), std::string::npos);
  EXPECT_EQ(std::string(ZodCrypto::get_public_key(&at)), pub_a);

  EXPECT_EQ(ZodCrypto::set_keys(priv_b.c_str(), pub_b.c_str()), 0);
  EXPECT_EQ(std::string(ZodCrypto::get_private_key(&at)), priv_b);

  ZodCrypto::clear_keys();
  EXPECT_EQ(ZodCrypto::has_configured_keys(), 0);
  EXPECT_EQ(std::string(ZodCrypto::get_public_key(&at)), default_pub);
}

TEST_F(ZodCryptoTest, DefaultPairIsAValidPair) {
  std::string priv = ZodCrypto::get_private_key(&at);
  std::string pub = ZodCrypto::get_public_key(&at);
  EXPECT_TRUE(is_upper_hex(priv));
  EXPECT_TRUE(is_upper_hex(pub));
  // Configuring the default pair explicitly passes the pair check.
  EXPECT_EQ(ZodCrypto::set_keys(priv.c_str(), pub.c_str()), 0);
}

// Interchange with an independent implementation: a plain text holding a NUL
// can only come from elsewhere, and comes back cut at that byte.
TEST_F(ZodCryptoTest, OpenSslInterchange) {
  if (system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  auto der_file = [](const std::string& hex_path, const std::string& der_path) {
    std::string hex = read_all(hex_path);
    std::string der;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      der += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
    write_all(der_path, der);
  };
  der_file(pubA, dir + "/a.pub.der");
  der_file(privA, dir + "/a.priv.der");
  write_all(dir + "/nul.txt", std::string("ab\0cd", 5));
  std::string command = "openssl pkeyutl -encrypt -pubin -keyform DER -inkey '" + dir +
                        "/a.pub.der' -pkeyopt rsa_padding_mode:oaep -in '" + dir +
                        "/nul.txt' -out '" + dir + "/nul.bin' 2>/dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  std::string bin = read_all(dir + "/nul.bin");
  std::string hex;
  char digits[3];
  for (unsigned char c : bin) {
    snprintf(digits, sizeof(digits), "%02X", c);
    hex += digits;
  }
  EXPECT_STREQ(ZodCrypto::decrypt_keyfile(privA.c_str(), hex.c_str(), &at), "ab");

  // And the other way round: our ciphertext under openssl.
  std::string cipher = ZodCrypto::encrypt_keyfile(pubA.c_str(), "from zandrel", &at);
  std::string raw;
  for (size_t i = 0; i + 1 < cipher.size(); i += 2)
    raw += (char)strtol(cipher.substr(i, 2).c_str(), nullptr, 16);
  write_all(dir + "/ours.bin", raw);
  command = "openssl pkeyutl -decrypt -keyform DER -inkey '" + dir +
            "/a.priv.der' -pkeyopt rsa_padding_mode:oaep -in '" + dir + "/ours.bin' -out '" +
            dir + "/ours.txt' 2>/dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  EXPECT_EQ(read_all(dir + "/ours.txt"), "from zandrel");
}

TEST_F(ZodCryptoTest, ConcurrentCalls) {
  std::string pub = ZodCrypto::get_public_key(&at);
  std::string priv = ZodCrypto::get_private_key(&at);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      ZodThreadSafe registered;
      {
        ZodAttach own;
        for (int i = 0; i < 5; i++) {
          std::string text = "thread " + std::to_string(t) + " call " + std::to_string(i);
          const char* cipher = ZodCrypto::encrypt(pub.c_str(), text.c_str(), &own);
          EXPECT_EQ(text, ZodCrypto::decrypt(priv.c_str(), cipher, &own));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST(ZodCryptoMd5, HexDigests) {
  struct Case {
    const char* data;
    const char* digest;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
  };
  ZodAttach at;
  for (const Case& c : cases) {
    const char* digest = ZandrelEncrypt::getMD5hash(c.data, &at);
    EXPECT_STREQ(digest, c.digest) << c.data;
    EXPECT_EQ(strlen(digest), 32u);
  }
}

}  // namespace
