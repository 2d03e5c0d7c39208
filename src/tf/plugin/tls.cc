// The in-process engine below uses OpenSSL's ENGINE interface, deprecated
// in 3.0 but the one gRPC loads keys through.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "tf/plugin/tls.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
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
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Big = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

base::Error SslError(const std::string& what) { return base::Error{"generating the plugin certificate: " + what}; }

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Writes the key's public half into the certificate as an id-ecPublicKey on
// prime256v1 with the uncompressed point: what X509_set_pubkey writes, without
// its round trip through OpenSSL's encoder and decoder machinery (which looks
// up every encoder on offer, about a third of this certificate's cost).
bool SetEcPublicKey(X509* cert, EVP_PKEY* key) {
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &len) != 1 || len == 0)
    return false;
  auto* point = static_cast<unsigned char*>(OPENSSL_malloc(len));
  if (!point) return false;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, len, &len) != 1 ||
      !X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert), OBJ_nid2obj(NID_X9_62_id_ecPublicKey), V_ASN1_OBJECT,
                              OBJ_nid2obj(NID_X9_62_prime256v1), point, static_cast<int>(len))) {
    OPENSSL_free(point);
    return false;
  }
  return true;  // the certificate owns `point` now
}

// The key as a PEM "EC PRIVATE KEY" (SEC 1): version 1, the 32-byte scalar,
// the curve's name and the public point, written from a fixed template.
// PEM_write_bio_PrivateKey would look up every encoder on offer first, a
// tenth of the whole start-up's instructions.
bool EcPrivateKeyPem(EVP_PKEY* key, std::string* out) {
  unsigned char point[65];
  size_t point_len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &point_len) != 1 ||
      point_len != sizeof point)
    return false;
  BIGNUM* priv_bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &priv_bn) != 1) return false;
  Big priv(priv_bn);
  static constexpr unsigned char kHead[] = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
  static constexpr unsigned char kCurve[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                             0x03, 0x01, 0x07, 0xa1, 0x44, 0x03, 0x42, 0x00};
  unsigned char der[sizeof kHead + 32 + sizeof kCurve + sizeof point];
  unsigned char* p = der;
  p = std::copy(std::begin(kHead), std::end(kHead), p);
  if (BN_bn2binpad(priv.get(), p, 32) != 32) {
    OPENSSL_cleanse(der, sizeof der);
    return false;
  }
  p = std::copy(std::begin(kCurve), std::end(kCurve), p + 32);
  std::copy(point, point + sizeof point, p);
  std::string b64 = Base64RawStd(std::string_view(reinterpret_cast<const char*>(der), sizeof der));
  OPENSSL_cleanse(der, sizeof der);
  b64.append((4 - b64.size() % 4) % 4, '=');
  out->assign("-----BEGIN EC PRIVATE KEY-----\n");
  for (size_t i = 0; i < b64.size(); i += 64) out->append(b64, i, 64).push_back('\n');
  out->append("-----END EC PRIVATE KEY-----\n");
  OPENSSL_cleanse(b64.data(), b64.size());
  return true;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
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

// Adds the engine to OpenSSL's list once; false if that failed.
bool AddKeyEngine() {
  static const bool kAdded = [] {
    ENGINE* e = ENGINE_new();
    if (!e) return false;
    bool ok = ENGINE_set_id(e, kKeyEngineId) == 1 && ENGINE_set_name(e, "the plugin's in-process server key") == 1 &&
              ENGINE_set_load_privkey_function(e, LoadServedKey) == 1 && ENGINE_add(e) == 1;
    ENGINE_free(e);  // the list holds its own reference
    return ok;
  }();
  return kAdded;
}
#endif

}  // namespace

std::string ServerKeyForGrpc(const ServerCertificate& cert) {
#ifndef OPENSSL_NO_ENGINE
  if (cert.key && AddKeyEngine()) {
    std::lock_guard<std::mutex> lock(KeyMutex());
    ServedKey() = cert.key;
    return std::string("engine:") + kKeyEngineId + ":" + kKeyId;
  }
#endif
  return cert.key_pem;
}

base::Result<ServerCertificate> GenerateServerCertificate() {
  PKey key(EVP_EC_gen("P-256"));
  if (!key) return SslError("key");

  Cert cert(X509_new());
  if (!cert) return SslError("certificate");
  X509_set_version(cert.get(), 2);

  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return SslError("serial");
  serial_bytes[0] &= 0x7f;  // keep the serial positive
  Big serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) return SslError("serial");

  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 262980L * 3600L);

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Terraform plugin"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (!SetEcPublicKey(cert.get(), key.get())) return SslError("public key");

  if (!AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost") ||
      !AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth"))
    return SslError("extensions");

  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return SslError("signature");

  ServerCertificate out;
  Bio cert_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !EcPrivateKeyPem(key.get(), &out.key_pem) || !PEM_write_bio_X509(cert_bio.get(), cert.get()))
    return SslError("PEM encoding");
  out.cert_pem = BioText(cert_bio.get());

  int der_len = i2d_X509(cert.get(), nullptr);
  if (der_len <= 0) return SslError("DER encoding");
  out.cert_der.resize(static_cast<size_t>(der_len));
  unsigned char* p = reinterpret_cast<unsigned char*>(out.cert_der.data());
  i2d_X509(cert.get(), &p);
  out.key = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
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
