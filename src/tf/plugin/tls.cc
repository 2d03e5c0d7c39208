// The in-process engine below uses OpenSSL's ENGINE interface, deprecated
// in 3.0 but the one gRPC loads keys through; the certificate's digest uses
// the SHA-256 functions that need no provider, deprecated there too.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "tf/plugin/tls.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

namespace tf::plugin {
namespace {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Big = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

base::Error SslError(const std::string& what) { return base::Error{"generating the plugin certificate: " + what}; }

constexpr size_t kScalarBytes = 32;
constexpr size_t kPointBytes = 65;  // 0x04 || x || y

// Random bytes straight from the kernel. OpenSSL's own generator would be
// set up first (its provider's method stores, a cipher fetch and a seed):
// most of what the process runs before the handshake line, for 64 bytes.
bool KernelRandom(unsigned char* buf, size_t n) {
  while (n > 0) {
    ssize_t got = getrandom(buf, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// A uniformly random integer in [1, order - 1], by rejection (P-256's order
// is so close to 2^256 that a retry is a one-in-four-billion event).
bool RandomScalar(const BIGNUM* order, BIGNUM* out) {
  unsigned char bytes[kScalarBytes];
  bool ok = false;
  for (int attempt = 0; attempt < 64 && !ok; ++attempt) {
    ok = KernelRandom(bytes, sizeof bytes) && BN_bin2bn(bytes, sizeof bytes, out) && !BN_is_zero(out) &&
         BN_cmp(out, order) < 0;
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  if (ok) BN_set_flags(out, BN_FLG_CONSTTIME);
  return ok;
}

using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using SecretBig = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;

// A P-256 key pair made with OpenSSL's elliptic-curve arithmetic alone, and
// ECDSA over it: the EVP layer would initialise OpenSSL's provider
// framework, its configuration and its random generator first (9.6 of the
// 10 M instructions this certificate took), work that only the TLS
// handshake needs and that now happens after the handshake line.
class P256 {
 public:
  bool Init() {
    ctx_.reset(BN_CTX_new());
    group_.reset(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    priv_.reset(BN_secure_new());
    if (!ctx_ || !group_ || !priv_ || !RandomScalar(EC_GROUP_get0_order(group_.get()), priv_.get())) return false;
    Point pub(EC_POINT_new(group_.get()));
    return pub && EC_POINT_mul(group_.get(), pub.get(), priv_.get(), nullptr, nullptr, ctx_.get()) == 1 &&
           EC_POINT_point2oct(group_.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, point_, sizeof point_,
                              ctx_.get()) == sizeof point_;
  }
  const BIGNUM* priv() const { return priv_.get(); }
  const unsigned char* point() const { return point_; }

  // The DER ECDSA-Sig-Value of `digest` (32 bytes: P-256's order is 256 bits,
  // so the digest is the integer e as it stands).
  bool Sign(const unsigned char* digest, std::string* der) {
    const BIGNUM* order = EC_GROUP_get0_order(group_.get());
    SecretBig k(BN_secure_new());
    SecretBig kinv(BN_secure_new());
    Big e(BN_bin2bn(digest, SHA256_DIGEST_LENGTH, nullptr));
    Big r(BN_new());
    Big s(BN_new());
    Big x(BN_new());
    Point kg(EC_POINT_new(group_.get()));
    if (!k || !kinv || !e || !r || !s || !x || !kg) return false;
    for (int attempt = 0; attempt < 64; ++attempt) {
      // r = x(kG) mod n; s = k^-1 (e + r d) mod n; neither may be zero.
      if (!RandomScalar(order, k.get()) ||
          EC_POINT_mul(group_.get(), kg.get(), k.get(), nullptr, nullptr, ctx_.get()) != 1 ||
          EC_POINT_get_affine_coordinates(group_.get(), kg.get(), x.get(), nullptr, ctx_.get()) != 1 ||
          BN_nnmod(r.get(), x.get(), order, ctx_.get()) != 1)
        return false;
      if (BN_is_zero(r.get())) continue;
      if (!BN_mod_inverse(kinv.get(), k.get(), order, ctx_.get()) ||
          BN_mod_mul(s.get(), r.get(), priv_.get(), order, ctx_.get()) != 1 ||
          BN_mod_add(s.get(), s.get(), e.get(), order, ctx_.get()) != 1 ||
          BN_mod_mul(s.get(), s.get(), kinv.get(), order, ctx_.get()) != 1)
        return false;
      if (BN_is_zero(s.get())) continue;
      Sig sig(ECDSA_SIG_new());
      if (!sig) return false;
      BIGNUM* r_owned = r.release();
      BIGNUM* s_owned = s.release();
      if (ECDSA_SIG_set0(sig.get(), r_owned, s_owned) != 1) {  // on success `sig` owns both
        BN_free(r_owned);
        BN_free(s_owned);
        return false;
      }
      int len = i2d_ECDSA_SIG(sig.get(), nullptr);
      if (len <= 0) return false;
      der->resize(static_cast<size_t>(len));
      auto* p = reinterpret_cast<unsigned char*>(der->data());
      return i2d_ECDSA_SIG(sig.get(), &p) == len;
    }
    return false;
  }

 private:
  BnCtx ctx_;
  Group group_;
  SecretBig priv_;
  unsigned char point_[kPointBytes] = {};
};

// PEM: the base64 of `der` in lines of 64 between the label's lines.
std::string Pem(std::string_view label, std::string_view der) {
  std::string b64 = Base64RawStd(der);
  b64.append((4 - b64.size() % 4) % 4, '=');
  std::string out = "-----BEGIN ";
  out.append(label).append("-----\n");
  for (size_t i = 0; i < b64.size(); i += 64) out.append(b64, i, 64).push_back('\n');
  out.append("-----END ").append(label).append("-----\n");
  OPENSSL_cleanse(b64.data(), b64.size());
  return out;
}

// The offsets of the scalar and the point in the key's DER below.
constexpr size_t kScalarAt = 7;
constexpr size_t kPointAt = 56;
constexpr size_t kKeyDerBytes = kPointAt + kPointBytes;

// The key as a PEM "EC PRIVATE KEY" (SEC 1): version 1, the 32-byte scalar,
// the curve's name and the public point, written from a fixed template.
// PEM_write_bio_PrivateKey would look up every encoder on offer first, a
// tenth of the whole start-up's instructions.
bool EcPrivateKeyPem(const BIGNUM* priv, const unsigned char* point, std::string* out) {
  static constexpr unsigned char kHead[] = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
  static constexpr unsigned char kCurve[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                             0x03, 0x01, 0x07, 0xa1, 0x44, 0x03, 0x42, 0x00};
  static_assert(sizeof kHead == kScalarAt && kScalarAt + kScalarBytes + sizeof kCurve == kPointAt);
  unsigned char der[kKeyDerBytes];
  unsigned char* p = der;
  p = std::copy(std::begin(kHead), std::end(kHead), p);
  if (BN_bn2binpad(priv, p, kScalarBytes) != static_cast<int>(kScalarBytes)) {
    OPENSSL_cleanse(der, sizeof der);
    return false;
  }
  p = std::copy(std::begin(kCurve), std::end(kCurve), p + kScalarBytes);
  std::copy(point, point + kPointBytes, p);
  *out = Pem("EC PRIVATE KEY", std::string_view(reinterpret_cast<const char*>(der), sizeof der));
  OPENSSL_cleanse(der, sizeof der);
  return true;
}

// The EVP_PKEY of a key that EcPrivateKeyPem wrote, read back from the
// template's offsets (OpenSSL's PEM reader would set up a decoder for every
// key type it knows).
PKey KeyFromPem(const std::string& pem) {
  static constexpr std::string_view kBegin = "-----BEGIN EC PRIVATE KEY-----\n";
  if (pem.rfind(kBegin, 0) != 0) return nullptr;
  std::string b64;
  for (size_t i = kBegin.size(); i < pem.size() && pem[i] != '-'; ++i)
    if (pem[i] != '\n') b64 += pem[i];
  std::string der(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  OPENSSL_cleanse(b64.data(), b64.size());
  PKey key;
  // EVP_DecodeBlock counts the padding's bytes too.
  if (n >= static_cast<int>(kKeyDerBytes)) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    SecretBig priv(BN_secure_new());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    EVP_PKEY* made = nullptr;
    if (priv && bld && BN_bin2bn(bytes + kScalarAt, kScalarBytes, priv.get()) &&
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) == 1 &&
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, bytes + kPointAt, kPointBytes) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
        (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)) != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
        EVP_PKEY_fromdata(ctx, &made, EVP_PKEY_KEYPAIR, params) == 1)
      key.reset(made);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);  // cleanses the private key's copy
    OSSL_PARAM_BLD_free(bld);
  }
  OPENSSL_cleanse(der.data(), der.size());
  return key;
}

// A DER element: tag, length octets, content (all of ours are under 64 KiB).
std::string Tlv(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  const size_t len = content.size();
  if (len < 0x80) {
    out += static_cast<char>(len);
  } else if (len < 0x100) {
    out += '\x81';
    out += static_cast<char>(len);
  } else {
    out += '\x82';
    out += static_cast<char>(len >> 8 & 0xff);
    out += static_cast<char>(len & 0xff);
  }
  out.append(content);
  return out;
}

std::string_view Bytes(const unsigned char* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// UTCTime for the years 1950 to 2049, GeneralizedTime otherwise (RFC 5280
// 4.1.2.5). Civil time from the clock's days, without the C library's
// gmtime, whose first call reads the local time zone's file.
std::string DerTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;  // NOLINT(google-build-using-namespace): calendar arithmetic
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  const int year = static_cast<int>(ymd.year());
  const bool utc_time = year >= 1950 && year < 2050;
  char text[32];
  std::snprintf(text, sizeof text, "%0*d%02u%02u%02d%02d%02dZ", utc_time ? 2 : 4, utc_time ? year % 100 : year,
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return Tlv(utc_time ? 0x17 : 0x18, text);
}

// ecdsa-with-SHA256, with its parameters absent (RFC 5758).
constexpr unsigned char kEcdsaWithSha256[] = {0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02};
// O=Terraform plugin, CN=localhost, both UTF8String: subject and issuer.
constexpr unsigned char kName[] = {0x30, 0x2f, 0x31, 0x19, 0x30, 0x17, 0x06, 0x03, 0x55, 0x04, 0x0a, 0x0c, 0x10,
                                   'T',  'e',  'r',  'r',  'a',  'f',  'o',  'r',  'm',  ' ',  'p',  'l',  'u',
                                   'g',  'i',  'n',  0x31, 0x12, 0x30, 0x10, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0c,
                                   0x09, 'l',  'o',  'c',  'a',  'l',  'h',  'o',  's',  't'};
// SubjectPublicKeyInfo up to the point: id-ecPublicKey on prime256v1, a
// BIT STRING of 66 bytes with no unused bits.
constexpr unsigned char kEcPublicKeyHead[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
// [3] Extensions: subjectAltName DNS:localhost; basicConstraints critical
// CA:TRUE; keyUsage critical digitalSignature, keyEncipherment,
// keyAgreement, keyCertSign; extKeyUsage serverAuth, clientAuth.
constexpr unsigned char kExtensions[] = {
    0xa3, 0x58, 0x30, 0x56, 0x30, 0x14, 0x06, 0x03, 0x55, 0x1d, 0x11, 0x04, 0x0d, 0x30, 0x0b, 0x82, 0x09, 'l',
    'o',  'c',  'a',  'l',  'h',  'o',  's',  't',  0x30, 0x0f, 0x06, 0x03, 0x55, 0x1d, 0x13, 0x01, 0x01, 0xff,
    0x04, 0x05, 0x30, 0x03, 0x01, 0x01, 0xff, 0x30, 0x0e, 0x06, 0x03, 0x55, 0x1d, 0x0f, 0x01, 0x01, 0xff, 0x04,
    0x04, 0x03, 0x02, 0x02, 0xac, 0x30, 0x1d, 0x06, 0x03, 0x55, 0x1d, 0x25, 0x04, 0x16, 0x30, 0x14, 0x06, 0x08,
    0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01, 0x06, 0x08, 0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02};

// TBSCertificate: v3, the serial, the names, the validity and the key; the
// rest is fixed.
std::string TbsCertificate(const unsigned char (&serial)[16], std::chrono::system_clock::time_point now,
                           const unsigned char* point) {
  std::string body = "\xa0\x03\x02\x01\x02";  // [0] version v3
  body += Tlv(0x02, Bytes(serial, sizeof serial));
  body += Bytes(kEcdsaWithSha256, sizeof kEcdsaWithSha256);
  body += Bytes(kName, sizeof kName);
  body += Tlv(0x30, DerTime(now - std::chrono::seconds(30)) + DerTime(now + std::chrono::hours(262980)));
  body += Bytes(kName, sizeof kName);
  body += Bytes(kEcPublicKeyHead, sizeof kEcPublicKeyHead);
  body += Bytes(point, kPointBytes);
  body += Bytes(kExtensions, sizeof kExtensions);
  return Tlv(0x30, body);
}

// Certificate: the TBS part, the algorithm again, the signature as a BIT
// STRING with no unused bits.
std::string CertificateDer(const std::string& tbs, const std::string& signature) {
  return Tlv(0x30, tbs + std::string(Bytes(kEcdsaWithSha256, sizeof kEcdsaWithSha256)) +
                       Tlv(0x03, std::string(1, '\0') + signature));
}

#ifndef OPENSSL_NO_ENGINE
constexpr char kKeyEngineId[] = "kestrelon-plugin-key";
constexpr char kKeyId[] = "server";

std::mutex& KeyMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Under KeyMutex. Never destroyed: freeing a key after OpenSSL's own
// clean-up at exit would touch freed state.
std::shared_ptr<EVP_PKEY>& ServedKey() {
  static auto* key = new std::shared_ptr<EVP_PKEY>;
  return *key;
}

EVP_PKEY* LoadServedKey(ENGINE*, const char* key_id, UI_METHOD*, void*) {
  std::lock_guard<std::mutex> lock(KeyMutex());
  EVP_PKEY* key = ServedKey().get();
  if (!key || std::strcmp(key_id, kKeyId) != 0) return nullptr;
  return EVP_PKEY_up_ref(key) == 1 ? key : nullptr;
}

// OpenSSL's own elliptic-curve key method, offered by the engine so that
// while it is registered for EC keys (DirectEcKeyDecoding), a certificate's
// public key is read by the SubjectPublicKeyInfo code itself. Otherwise
// OpenSSL 3.0 builds a decoder chain out of every decoder its providers
// offer for each certificate it parses, 1.3 M instructions each time.
int EcKeyMethods(ENGINE*, EVP_PKEY_METHOD** method, const int** nids, int nid) {
  static constexpr int kNids[] = {EVP_PKEY_EC};
  if (!method) {
    *nids = kNids;
    return 1;
  }
  // OpenSSL frees only the methods flagged as allocated; this one is static.
  *method = nid == EVP_PKEY_EC ? const_cast<EVP_PKEY_METHOD*>(EVP_PKEY_meth_find(EVP_PKEY_EC)) : nullptr;
  return *method ? 1 : 0;
}

ENGINE*& KeyEngine() {
  static ENGINE* engine = nullptr;
  return engine;
}

// A session ticket is two copies of the session, the client's certificate
// parsed again for each, and Terraform never resumes: a plugin serves one
// connection. gRPC offers P-256 alone for the key exchange, so Go's client,
// whose first key share is X25519, has to send its ClientHello again.
// Applied to the connections of the key that ServerKeyForGrpc handed out,
// which only this process's plugin server holds; the platform client's
// connections are left as OpenSSL and its configuration make them.
void TuneServedConnection(void* parent, void*, CRYPTO_EX_DATA*, int, long, void*) {  // NOLINT(google-runtime-int)
  auto* ssl = static_cast<SSL*>(parent);
  SSL_CTX* ctx = ssl ? SSL_get_SSL_CTX(ssl) : nullptr;
  EVP_PKEY* key = ctx ? SSL_CTX_get0_privatekey(ctx) : nullptr;
  if (!key) return;
  {
    std::lock_guard<std::mutex> lock(KeyMutex());
    if (key != ServedKey().get()) return;
  }
  static constexpr int kGroups[] = {NID_X25519, NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1};
  SSL_set_num_tickets(ssl, 0);
  SSL_set_options(ssl, SSL_OP_NO_TICKET);
  SSL_set1_groups(ssl, kGroups, static_cast<int>(std::size(kGroups)));
}

// Adds the engine to OpenSSL's list once; false if that failed.
bool AddKeyEngine() {
  static const bool kAdded = [] {
    ENGINE* e = ENGINE_new();
    if (!e) return false;
    // Never registered by ENGINE_register_all_complete, which libcurl's
    // OpenSSL set-up calls: its EC method is for DirectEcKeyDecoding alone.
    bool ok = ENGINE_set_id(e, kKeyEngineId) == 1 && ENGINE_set_name(e, "the plugin's in-process server key") == 1 &&
              ENGINE_set_load_privkey_function(e, LoadServedKey) == 1 && ENGINE_set_pkey_meths(e, EcKeyMethods) == 1 &&
              ENGINE_set_flags(e, ENGINE_FLAGS_NO_REGISTER_ALL) == 1 && ENGINE_add(e) == 1 &&
              SSL_get_ex_new_index(0, nullptr, TuneServedConnection, nullptr, nullptr) >= 0;
    if (ok) {
      KeyEngine() = e;  // the list keeps it alive; this reference is never dropped
    } else {
      ENGINE_free(e);
    }
    return ok;
  }();
  return kAdded;
}
#endif

}  // namespace

std::string ServerKeyForGrpc(ServerCertificate& cert) {
#ifndef OPENSSL_NO_ENGINE
  if (!cert.key) cert.key = std::shared_ptr<EVP_PKEY>(KeyFromPem(cert.key_pem).release(), EVP_PKEY_free);
  if (cert.key && AddKeyEngine()) {
    std::lock_guard<std::mutex> lock(KeyMutex());
    ServedKey() = cert.key;
    return std::string("engine:") + kKeyEngineId + ":" + kKeyId;
  }
#endif
  return cert.key_pem;
}

DirectEcKeyDecoding::DirectEcKeyDecoding() {
#ifndef OPENSSL_NO_ENGINE
  active_ = AddKeyEngine() && ENGINE_register_pkey_meths(KeyEngine()) == 1;
#endif
}

DirectEcKeyDecoding::~DirectEcKeyDecoding() {
#ifndef OPENSSL_NO_ENGINE
  // Also undoes gRPC's ENGINE_set_default(ENGINE_METHOD_ALL) on the engine
  // it loaded the key from.
  if (KeyEngine()) ENGINE_unregister_pkey_meths(KeyEngine());
#endif
}

base::Result<ServerCertificate> GenerateServerCertificate() {
  P256 key;
  if (!key.Init()) return SslError("key");

  unsigned char serial[16];
  if (!KernelRandom(serial, sizeof serial)) return SslError("serial");
  serial[0] = (serial[0] & 0x7f) | 0x40;  // positive, and sixteen bytes in DER
  const std::string tbs = TbsCertificate(serial, std::chrono::system_clock::now(), key.point());

  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX sha;
  std::string signature;
  if (SHA256_Init(&sha) != 1 || SHA256_Update(&sha, tbs.data(), tbs.size()) != 1 || SHA256_Final(digest, &sha) != 1 ||
      !key.Sign(digest, &signature))
    return SslError("signature");

  ServerCertificate out;
  if (!EcPrivateKeyPem(key.priv(), key.point(), &out.key_pem)) return SslError("PEM encoding");
  out.cert_der = CertificateDer(tbs, signature);
  out.cert_pem = Pem("CERTIFICATE", out.cert_der);
  return out;
}

std::string Base64RawStd(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    unsigned v = byte(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
  } else if (rest == 2) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

std::string HandshakeLine(int app_version, std::string_view network, std::string_view address,
                          std::string_view cert_der) {
  std::string line = "1|" + std::to_string(app_version) + "|";
  line.append(network).append("|").append(address).append("|grpc|");
  line += Base64RawStd(cert_der);
  return line;
}

bool OffersProtocolVersion(std::string_view list, int version) {
  if (list.find_first_not_of(" \t") == std::string_view::npos) return true;
  const std::string want = std::to_string(version);
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    if (b != std::string_view::npos && item.substr(b, e - b + 1) == want) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace tf::plugin
