// RSA-OAEP (SHA-1) encryption of short texts and MD5 digests, on Crypto++.
#include "kernel/zod/zod_crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"

namespace {

using CryptoPP::byte;
using Encryptor = CryptoPP::RSAES_OAEP_SHA_Encryptor;
using Decryptor = CryptoPP::RSAES_OAEP_SHA_Decryptor;

// Seed of the generator of the operations without randomness: any constant
// serves, as long as every call uses the same.
const CryptoPP::word32 kFixedSeed = 0x2f6e4b31;
// A key of 16,384 bits takes some 20,000 digits; a key file far larger is
// no key, and reading it whole would only cost memory.
const size_t kMaxKeyFileBytes = 1 << 20;

// The built-in default key pair (4,096 bits), used only while no pair is
// configured. It is public knowledge and protects nothing.
const char* const kDefaultPrivateKey =
    "30820941020100300D06092A864886F70D01010105000482092B308209270201000282020100DAAE3E61F6CF"
    "B184B3DE0BCECEC4C5B986111CFA34B11EDECE925E00852C836EFC7CA7515D9EA536AA3191BC9BCA3D9A63AB"
    "05BFF40679AF00B6B07177B762CDCE99977992E50745FD90D3E2ABDBA71D7D6E7EF1D63163FA842A52BDA156"
    "9DF82D12872F63B7D26747A6508E3E7529C9CAED2E49F409623B4BCB4092F9560D96DF98EDF9A831D8806F94"
    "B4B41AE796A953FC1E8E6FDA9891D323A2D161047B8EF0EDDB4A28D56565DA035C4C3BD19DAE81C434D79AEE"
    "D3387FC95CF6DADAA91BE62CD789A3C94C6B4139D8F00146B2ABDBBD685CE48AB1AD06FD5AC5D9C32EE56979"
    "BEB343E530988DC6910D0E36E94E5CDF71A7A9894FCC2EA90CFA295AF910E011035B9BA4A8D36DA9491C63C2"
    "6E44619C495BAC629C866C7F8E20739F870F4FF9CA48F9BCBA9D5915D3981D80E24E5592A0A3D8F4A4DAE904"
    "2B9DF63C7F215913B933BFD6D7BD5C2BA1C918FF7FC58FA3D5B815C08847994FC9C1EFCE18D768B16AA056DE"
    "5CB7791E38C74F06F5607F8F4B18688B04F97CCDDA24B93562C70ABF7F40763A368D2A1B52EE2E7A69D40927"
    "BD97F84F101049735A30A99749119BD117E8B4A2D0E47348B3770160DDAF46312388A154DDF17BE734CFAC2F"
    "27702CC60BC395059542F50DCF9A772EF1ED39FED3363C4D5AD46A0DB89FAF4FAE54EDCA9A894CA613CB8313"
    "C5B51ECCC0EF8612616CB2042770E47DF9C4492A106502011102820200134B9C17B3E526406A393D46F4206B"
    "CC9AE364706E0FA0D76C9471B4C074DE6BACDDD2872DE859DF2D227DCCE091D84254169E9FFEF1833516A6B5"
    "373035D40319C2421241AACBEF965F9A39A5C08EBED65C92BAFC4FA6F07512CB10BB698668B8AECFB15B9F47"
    "4559254357D855A1CE0A6038CA4A3D10326891EF1C06F10132F59C8D77E931931A6432C4A67AD832F0D2B45D"
    "0C91661C85566506D63D442905154229EFF48B4CB629D31EBB6EB09CF8CF36F59A8DABA939B0EC1ECA7CB8F0"
    "CDC17C6D5EF7DD0E45B2EE84152D4A00B4CF9FC5719BB1E280355297117518C05F894E81C485FDA267D04639"
    "F99F5F32B41740E4619E0496198BA5812521C44326F8FD48124F46624F75799DA33ED5CFA71147020369B623"
    "8244797F2F58E3DFB887C4C3152D2B9692BEB02FDA4FEEA32020C6E27BF56328B535A142926390749D059DED"
    "2C6C2FEA11468E12F31F5740F361F35AD7D1DC82338C968C403D811C300B5FA268368409A61950708363C77D"
    "95E688F67108E9652FF7B9934DC4A2244ABEA40F1D54E80BA1F1143F27A4CB5BB03A0B5677D487B38AC74F34"
    "6CAEA93E71DE2F50FE08F6DDED940EC71F1F6572CFD1EB31AF733ECD8632185A2E210B1EDE1B555BC1C49AF6"
    "BD430E8A6001D94A89FF9B9616D24A13AC8A82C0C53371ECF2E4AA3B04C7F22F6FA7C0FECF3ABD0A5F504CAC"
    "12CA37F4789A710728C18AFA710282010100DDE4BA0503CEDDAE710D6D38D5098BF0F9584EF8DC0FBBF046E9"
    "D155F5A67F98C8B7DEB3FD6936630623F09B714B4DA7176187CDFB6EE52A66A4AF3201833222FD069AB1E81F"
    "600D3E1CCB9B33078AD82891F899FB15B7C9C8713D7A8E5B0065EFF83D1946F1D2376451A415C5FE730C48C6"
    "07BF95B4A06D76AD47A0BAA90E37D2B4C64A7DB899FA72F01F64DA8F1EAB1A83DA5A319D486DBF570DCCBE2E"
    "4884DC084BD14266931D27552262C65868246B51AF2FB27BDC46E33DC0BA5C09E470F96689E92FE7573FDC57"
    "2498E4E2A69754150ECA7EAA65A6DE010ABDF0B8B7FA92A3753BC1F0EF0988663CF09D177C8569AACE164F49"
    "B9D489948EE5623F6E410282010100FC4B18871562C64B1E8EE1541BEC5B98A4748E3C2242A37C72DF70B1E3"
    "E2754B2F369DFA51BAD9BB372519FD224FB13B200DBCAE55CC9D002291349B8C5423601C649E8A62EDC596FE"
    "6F54BFD81B14D1BBA12CE57AE7B78AECDF016F53112E50F7D2A794A6141D25A0924435C8DE485C020E5A57C3"
    "2BE9C1B93EB7BD4A0963EAC7720DA98B9118BCB59B1272B2EA915BB223649A5E052A2861EFFA3EDA95922CE9"
    "B08B830CA3BFED68A16B08D73560578FCB413F2A113DB9B64020B52EFC8FD4A842C7465B9751A220BC8AC17D"
    "5853E4950674BE6E5B6B8A14ED7A7C223678EEE648886CB0A70B25E2CCEB97E801798739029FD6C440459AD9"
    "E86F110018E125028201010082868B8A7AB5EBD0064422216E41D9D90B24E328F9EB23420B9899419F8F1DE1"
    "6702BF3CB32ED4B2B851605B6FD1F171590C31C475C8C309E206852C795C3B9C1C5E3CE11F2183CB8DF2D21F"
    "0EF560BB6328B05A93B26C1C57CA2429F962B4F0AB46BA8756E899C63B02D8FDBFC2DA43761A22ACEEA67C7C"
    "A029B1A9D73644994EC4B0E086305A9352AB5DC2DAEAC6BF0089CBBC95A7D0408EABADC3BB2A48C69F8C68D5"
    "725A74A7BCC8AAD0B0E8B5BB11F3D07668FD90A22B51806D9F8D593365879C6B0D1EABCB365160D2688552EF"
    "9ADF35E086BE9625EC009CE8333F7B481A05CC7D8124505FF5E1C97E7A86493F6B556A2B3DB2E5C850EDF9B4"
    "1BACD7710282010100ED73DAD97D8A240A771D104F2956ECCBE61358B1112FA8ED994AC46B30D5231995D90D"
    "27D4739FBF42F5BE1B6B964C73E1EECFB323936696B71F409265F4D6001AB90DAF6C2B1451E068C83C16B013"
    "98381F395073ACE8FB394A5BB411F20D7961B7344FAB5E398CD35C7C6EDB2B8F65A79509BC02FC274CEA9561"
    "A318814EFB1610FDCCBF979ECFB9FB5CA82FEBD41A11124091496E45CBA778730DFAE7202A455ADDA8845DE1"
    "D06279CE2670323C8EA574012C63D3FDDBF6D2F19B77844B22803ED9ABA17F5BE3E293556AD05321C813C9D7"
    "49D146FBCD40DF8256B6C9DB3B331716FCE27F198D11B1CEAD1697F9E8AE20966FC7C4054672BCA4C4B4CC1F"
    "310282010062114E2ADE6DB2DCC6B471B06FA5ED4B501C979B44F4620E79AEBCF8953D92F2CEBEE0C55B4B75"
    "9D3B121D97541713111E73DBCA8D1B8474A8050874E3049047E6F3C0586D7B92148B2CC9C2205A0733B55BEE"
    "136DAF8F46AB85315266B6541B1DC5BCA9636551A935FA2521EFDDA916EECB2B543B34890A5A63AC2F6A5CB9"
    "6930B795DE33331E418BF4C9669AD888C21B2C41ECEF6B8EE238F3342BEB50D5F01B3D3F112C1ACE9470E913"
    "A81D7398EDDF2D2DD90C1A532B2EA539DC37F227A7D39E8BFA515B19E68954102538A7BDD44C5008FE1A9B52"
    "BE39EB33073B9006DBBDDD2E087D4F0E88EEFA2E16763ADF23AC9B1E58963FB059EDD23BA013BDECCD";
const char* const kDefaultPublicKey =
    "30820220300D06092A864886F70D01010105000382020D00308202080282020100DAAE3E61F6CFB184B3DE0B"
    "CECEC4C5B986111CFA34B11EDECE925E00852C836EFC7CA7515D9EA536AA3191BC9BCA3D9A63AB05BFF40679"
    "AF00B6B07177B762CDCE99977992E50745FD90D3E2ABDBA71D7D6E7EF1D63163FA842A52BDA1569DF82D1287"
    "2F63B7D26747A6508E3E7529C9CAED2E49F409623B4BCB4092F9560D96DF98EDF9A831D8806F94B4B41AE796"
    "A953FC1E8E6FDA9891D323A2D161047B8EF0EDDB4A28D56565DA035C4C3BD19DAE81C434D79AEED3387FC95C"
    "F6DADAA91BE62CD789A3C94C6B4139D8F00146B2ABDBBD685CE48AB1AD06FD5AC5D9C32EE56979BEB343E530"
    "988DC6910D0E36E94E5CDF71A7A9894FCC2EA90CFA295AF910E011035B9BA4A8D36DA9491C63C26E44619C49"
    "5BAC629C866C7F8E20739F870F4FF9CA48F9BCBA9D5915D3981D80E24E5592A0A3D8F4A4DAE9042B9DF63C7F"
    "215913B933BFD6D7BD5C2BA1C918FF7FC58FA3D5B815C08847994FC9C1EFCE18D768B16AA056DE5CB7791E38"
    "C74F06F5607F8F4B18688B04F97CCDDA24B93562C70ABF7F40763A368D2A1B52EE2E7A69D40927BD97F84F10"
    "1049735A30A99749119BD117E8B4A2D0E47348B3770160DDAF46312388A154DDF17BE734CFAC2F27702CC60B"
    "C395059542F50DCF9A772EF1ED39FED3363C4D5AD46A0DB89FAF4FAE54EDCA9A894CA613CB8313C5B51ECCC0"
    "EF8612616CB2042770E47DF9C4492A1065020111";

void require(const void* arg, const char* name) {
  if (!arg) throw ZodNullpointerException(name);
}

std::string hex_decode(const std::string& text) {
  std::string out;
  CryptoPP::StringSource source(text, true,
                                new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
  return out;
}

std::string hex_encode(const byte* data, size_t len) {
  std::string out;
  CryptoPP::StringSource source(data, len, true,
                                new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), true));
  return out;
}

template <class Key>
std::string key_text(const Key& key) {
  std::string out;
  CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(out), true);
  key.Save(encoder);
  encoder.MessageEnd();
  return out;
}

template <class Key>
Key load_key(const std::string& hex) {
  std::string der = hex_decode(hex);
  CryptoPP::StringSource source(der, true);
  Key key;
  key.Load(source);
  return key;
}

// The whole of a regular file of at most kMaxKeyFileBytes.
std::string read_key_file(const char* name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw CryptoPP::FileStore::OpenErr(name);
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      (size_t)status.st_size > kMaxKeyFileBytes) {
    close(fd);
    throw CryptoPP::Exception(CryptoPP::Exception::IO_ERROR,
                              std::string("ZodCrypto: not a key file: ") + name);
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || text.size() + (size_t)got > kMaxKeyFileBytes) {
      close(fd);
      throw CryptoPP::FileStore::ReadErr();
    }
    if (got == 0) break;
    text.append(buffer, (size_t)got);
  }
  close(fd);
  return text;
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += (size_t)put;
  }
  return true;
}

// Replaces `name` with a file holding `text` and exactly `mode`. The text
// goes to a new file (O_EXCL, created 0600 by mkostemp) beside it, which is
// renamed over `name`: a symbolic link there is replaced, not followed, and
// no reader ever sees a half-written key or a private key with wider rights.
void write_key_file(const char* name, const std::string& text, mode_t mode) {
  std::string temp = std::string(name) + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw CryptoPP::FileSink::OpenErr(name);
  bool ok = fchmod(fd, mode) == 0 && write_all(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), name) == 0) return;
  unlink(temp.c_str());
  throw CryptoPP::FileSink::WriteErr();
}

// Crypto++ makes a scheme's padding object at its first use and publishes
// the pointer before ordering the object's construction (its release fence
// follows the store), so that a second thread encrypting at that moment may
// read a half-made object. A static made once, which every call passes
// first, orders the construction before any use.
void make_padding_once() {
  static const bool made = [] {
    (void)CryptoPP::Singleton<CryptoPP::OAEP<CryptoPP::SHA1>>().Ref();
    return true;
  }();
  (void)made;
}

const char* encrypt_internal(const CryptoPP::RSA::PublicKey& pub, const char* message,
                             CryptoPP::RandomNumberGenerator& rng, ZodAttach* at) {
  make_padding_once();
  Encryptor encryptor(pub);
  size_t len = strlen(message);
  // Checked here: Crypto++ sizes the output from this length and gives 0
  // for a message that does not fit.
  if (len > encryptor.FixedMaxPlaintextLength())
    throw CryptoPP::InvalidArgument(encryptor.AlgorithmName() + ": message length of " +
                                    std::to_string(len) + " exceeds the maximum of " +
                                    std::to_string(encryptor.FixedMaxPlaintextLength()));
  CryptoPP::SecByteBlock cipher(encryptor.CiphertextLength(len));
  encryptor.Encrypt(rng, reinterpret_cast<const byte*>(message), len, cipher);
  std::string hex = hex_encode(cipher, cipher.size());
  return at->attach(hex.data(), (long)hex.size());
}

const char* decrypt_internal(const CryptoPP::RSA::PrivateKey& priv, const char* message,
                             CryptoPP::RandomNumberGenerator& rng, ZodAttach* at) {
  make_padding_once();
  Decryptor decryptor(priv);
  std::string cipher = hex_decode(message);
  // Crypto++ reads the key's full ciphertext length whatever it is given.
  if (cipher.size() != decryptor.FixedCiphertextLength())
    throw CryptoPP::InvalidCiphertext(decryptor.AlgorithmName() +
                                      ": ciphertext of the wrong length");
  // A secure block, so that the clear text is wiped when the call ends.
  CryptoPP::SecByteBlock plain(decryptor.FixedMaxPlaintextLength());
  CryptoPP::DecodingResult result = decryptor.Decrypt(
      rng, reinterpret_cast<const byte*>(cipher.data()), cipher.size(), plain);
  if (!result.isValidCoding)
    throw CryptoPP::InvalidCiphertext(decryptor.AlgorithmName() + ": invalid ciphertext");
  const char* text = reinterpret_cast<const char*>(plain.data());
  return at->attach(text, (long)strnlen(text, result.messageLength));
}

// The configured key pair; empty texts while the default is in use.
struct KeyPair {
  std::mutex keyMutex;
  std::string privKey;
  std::string pubKey;
};

KeyPair& key_pair() {
  static KeyPair pair;
  return pair;
}

// 0 when both texts decode and the public key is the private key's own.
int check_pair(const std::string& priv_text, const std::string& pub_text) {
  try {
    CryptoPP::RSA::PrivateKey priv = load_key<CryptoPP::RSA::PrivateKey>(priv_text);
    CryptoPP::RSA::PublicKey pub = load_key<CryptoPP::RSA::PublicKey>(pub_text);
    if (priv.GetModulus() != pub.GetModulus() ||
        priv.GetPublicExponent() != pub.GetPublicExponent())
      return ZOD_ERROR("check_pair(priv_key, pub_key)", -2, -2);
  } catch (const std::exception&) {
    return ZOD_ERROR("load_key(priv_key, pub_key)", -1, -1);
  }
  return 0;
}

}  // namespace

int ZodCrypto::generate_keys(const char* priv_file, const char* pub_file, int length) {
  require(priv_file, "priv_file");
  require(pub_file, "pub_file");
  if (length <= 0) throw CryptoPP::InvalidArgument("ZodCrypto: key length must be positive");
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::InvertibleRSAFunction params;
  params.Initialize(rng, (unsigned int)length);
  CryptoPP::RSA::PrivateKey priv(params);
  CryptoPP::RSA::PublicKey pub(params);
  write_key_file(priv_file, key_text(priv), 0600);
  write_key_file(pub_file, key_text(pub), 0644);
  return 0;
}

const char* ZodCrypto::encrypt(const char* pub_key, const char* message, ZodAttach* at) {
  require(pub_key, "pub_key");
  require(message, "message");
  require(at, "at");
  CryptoPP::AutoSeededRandomPool rng;
  return encrypt_internal(load_key<CryptoPP::RSA::PublicKey>(pub_key), message, rng, at);
}

const char* ZodCrypto::encrypt_keyfile(const char* pub_key_file, const char* message,
                                       ZodAttach* at) {
  require(pub_key_file, "pub_key_file");
  require(message, "message");
  require(at, "at");
  CryptoPP::AutoSeededRandomPool rng;
  return encrypt_internal(load_key<CryptoPP::RSA::PublicKey>(read_key_file(pub_key_file)),
                          message, rng, at);
}

const char* ZodCrypto::encrypt_no_random(const char* pub_key, const char* message,
                                         ZodAttach* at) {
  require(pub_key, "pub_key");
  require(message, "message");
  require(at, "at");
  CryptoPP::LC_RNG rng(kFixedSeed);
  return encrypt_internal(load_key<CryptoPP::RSA::PublicKey>(pub_key), message, rng, at);
}

const char* ZodCrypto::decrypt(const char* priv_key, const char* message, ZodAttach* at) {
  require(priv_key, "priv_key");
  require(message, "message");
  require(at, "at");
  CryptoPP::AutoSeededRandomPool rng;
  return decrypt_internal(load_key<CryptoPP::RSA::PrivateKey>(priv_key), message, rng, at);
}

const char* ZodCrypto::decrypt_keyfile(const char* priv_key_file, const char* message,
                                       ZodAttach* at) {
  require(priv_key_file, "priv_key_file");
  require(message, "message");
  require(at, "at");
  CryptoPP::AutoSeededRandomPool rng;
  return decrypt_internal(load_key<CryptoPP::RSA::PrivateKey>(read_key_file(priv_key_file)),
                          message, rng, at);
}

const char* ZodCrypto::decrypt_no_random(const char* priv_key, const char* message,
                                         ZodAttach* at) {
  require(priv_key, "priv_key");
  require(at, "at");
  CryptoPP::RSA::PrivateKey priv = load_key<CryptoPP::RSA::PrivateKey>(priv_key);
  size_t expected = 2 * (priv.GetModulus() - CryptoPP::Integer::One()).ByteCount();
  size_t actual = message ? strlen(message) : 0;
  if (actual != expected)
    throw ZodException("Wrong hash length",
                       "Expected a hash length of %zu bytes but actually have %zu bytes",
                       expected, actual);
  require(message, "message");
  CryptoPP::LC_RNG rng(kFixedSeed);
  return decrypt_internal(priv, message, rng, at);
}

int ZodCrypto::validate_public_key(const char* key_file) {
  if (!key_file) return 0;
  try {
    load_key<CryptoPP::RSA::PublicKey>(read_key_file(key_file));
  } catch (const std::exception&) {
    return 0;
  }
  return 1;
}

int ZodCrypto::validate_private_key(const char* key_file) {
  if (!key_file) return 0;
  try {
    load_key<CryptoPP::RSA::PrivateKey>(read_key_file(key_file));
  } catch (const std::exception&) {
    return 0;
  }
  return 1;
}

int ZodCrypto::set_keys(const char* priv_key, const char* pub_key) {
  if (!priv_key || !pub_key) return ZOD_ERROR("set_keys(priv_key, pub_key)", -1, -1);
  std::string priv_text(priv_key);
  std::string pub_text(pub_key);
  int rc = check_pair(priv_text, pub_text);
  if (rc < 0) return ZOD_ERROR("check_pair(priv_key, pub_key)", rc, -1);
  KeyPair& pair = key_pair();
  std::lock_guard<std::mutex> guard(pair.keyMutex);
  pair.privKey.swap(priv_text);
  pair.pubKey.swap(pub_text);
  return 0;
}

int ZodCrypto::set_key_files(const char* priv_file, const char* pub_file) {
  if (!priv_file || !pub_file) return ZOD_ERROR("set_key_files(priv_file, pub_file)", -1, -1);
  std::string priv_text;
  std::string pub_text;
  try {
    priv_text = read_key_file(priv_file);
    pub_text = read_key_file(pub_file);
  } catch (const std::exception&) {
    return ZOD_ERROR("read_key_file(priv_file, pub_file)", -1, -1);
  }
  return set_keys(priv_text.c_str(), pub_text.c_str());
}

void ZodCrypto::clear_keys() {
  KeyPair& pair = key_pair();
  std::lock_guard<std::mutex> guard(pair.keyMutex);
  pair.privKey.clear();
  pair.pubKey.clear();
}

int ZodCrypto::has_configured_keys() {
  KeyPair& pair = key_pair();
  std::lock_guard<std::mutex> guard(pair.keyMutex);
  return pair.privKey.empty() ? 0 : 1;
}

const char* ZodCrypto::get_public_key(ZodAttach* at) {
  require(at, "at");
  KeyPair& pair = key_pair();
  std::lock_guard<std::mutex> guard(pair.keyMutex);
  if (pair.pubKey.empty()) return at->attach(kDefaultPublicKey, -1);
  return at->attach(pair.pubKey.data(), (long)pair.pubKey.size());
}

const char* ZodCrypto::get_private_key(ZodAttach* at) {
  require(at, "at");
  KeyPair& pair = key_pair();
  std::lock_guard<std::mutex> guard(pair.keyMutex);
  if (pair.privKey.empty()) return at->attach(kDefaultPrivateKey, -1);
  return at->attach(pair.privKey.data(), (long)pair.privKey.size());
}

const char* ZandrelEncrypt::getMD5hash(const char* data, ZodAttach* at) {
  require(data, "data");
  require(at, "at");
  byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  CryptoPP::Weak::MD5().CalculateDigest(digest, reinterpret_cast<const byte*>(data), strlen(data));
  std::string hex = hex_encode(digest, sizeof(digest));
  char* out = static_cast<char*>(at->alloc(33));
  memcpy(out, hex.data(), 32);
  out[32] = '\0';
  return out;
}
