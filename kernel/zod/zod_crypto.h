// ZodCrypto: encryption of short texts (database passwords in configuration
// files) with RSA-OAEP over SHA-1; ZandrelEncrypt: MD5 digests of texts.
//
// Keys and ciphertexts travel as upper-case hexadecimal text (either case is
// read): a public key is the DER of an X.509 SubjectPublicKeyInfo, a private
// key the DER of a PKCS #8 PrivateKeyInfo, a ciphertext as many bytes as the
// key's modulus. A key file holds exactly that text, without a line end.
// A message under a key of n bytes carries at most n - 42 bytes.
//
// Ownership: every text result is a copy owned by the caller's `at`; results
// are never null. Failures of the cryptography, of files and of key texts
// throw exceptions derived from std::exception (Crypto++'s); a null argument
// throws ZodNullpointerException; `decrypt_no_random` throws ZodException
// "Wrong hash length" for a ciphertext of the wrong length. The key checks
// never throw. Nothing here writes a clear text or a key to any log.
//
// The library's own key pair: `get_public_key`/`get_private_key` give the
// pair configured with `set_keys` or `set_key_files`, and a built-in default
// pair while none is configured. The built-in pair is the same in every copy
// of the library and gives no secrecy; deployments configure their own.
//
// Threads: the operations keep no state and may run concurrently, each caller
// with its own owner; the configured pair is guarded by a mutex.
#ifndef ZOD_CRYPTO_H
#define ZOD_CRYPTO_H

class ZodAttach;

class ZodCrypto {
public:
  // Writes a new key pair of `length` bits as hexadecimal text, replacing
  // both files: the private key file gets mode 0600, the public one 0644.
  // Each is written to a new file beside it and renamed into place, so a
  // symbolic link of that name is replaced, never followed. 0.
  static int generate_keys(const char* priv_file, const char* pub_file, int length);

  // Ciphertext of `message` under a public key text; a new random padding
  // each call.
  static const char* encrypt(const char* pub_key, const char* message, ZodAttach* at);
  // The same with the public key read from a key file.
  static const char* encrypt_keyfile(const char* pub_key_file, const char* message,
                                     ZodAttach* at);
  // The same ciphertext for the same key and message on every call.
  static const char* encrypt_no_random(const char* pub_key, const char* message, ZodAttach* at);

  // Plain text of a ciphertext under a private key text, cut at its first NUL.
  static const char* decrypt(const char* priv_key, const char* message, ZodAttach* at);
  static const char* decrypt_keyfile(const char* priv_key_file, const char* message,
                                     ZodAttach* at);
  // The same; first checks that `message` (null: length 0) has two hex
  // digits for every byte of the modulus.
  static const char* decrypt_no_random(const char* priv_key, const char* message, ZodAttach* at);

  // 1 when the file holds a readable key of that kind, else 0. The key is
  // decoded, not tested mathematically.
  static int validate_public_key(const char* key_file);
  static int validate_private_key(const char* key_file);

  // ---- the library's key pair ----
  // Configures the pair from key texts or key files. Both halves must decode
  // and belong together; otherwise -1 (reported without key material) and
  // the previous configuration stays. 0 on success.
  static int set_keys(const char* priv_key, const char* pub_key);
  static int set_key_files(const char* priv_file, const char* pub_file);
  // Back to the built-in default pair.
  static void clear_keys();
  // 1 while a pair is configured, 0 while the default is in use.
  static int has_configured_keys();
  // The configured (or default) key texts, owned by `at`.
  static const char* get_public_key(ZodAttach* at);
  static const char* get_private_key(ZodAttach* at);
};

class ZandrelEncrypt {
public:
  // The MD5 of the bytes of `data` up to its NUL: 32 upper-case hexadecimal
  // digits and a NUL, owned by `at`.
  static const char* getMD5hash(const char* data, ZodAttach* at);
};

#endif
