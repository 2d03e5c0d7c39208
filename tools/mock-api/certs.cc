/*
 * Makes and reads X.509 certificates with OpenSSL, taking and returning them as PEM text. Issuing
 * creates a fresh key, fills in a certificate, signs it with its own key or an issuer's, and
 * returns both; that result can be passed back as the issuer of the next certificate to build a
 * chain. Fingerprinting and counting only read. Failures found while issuing are thrown with
 * OpenSSL's error text, and the smart pointers then free what was already made.
 */
#include "certs.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "support.h"

namespace kestrelon::mockapi {

namespace {

// The free function is a template argument, so the deleter holds no state and unique_ptr need not
// store a function pointer.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Takes the oldest error in OpenSSL's queue for this thread, so errors left behind by earlier
// calls would be reported in place of the real one.
[[noreturn]] void Fail(const char* what) {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error(std::string(what) + ": " + buf);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // data points into the BIO's own buffer, which has no closing zero byte, so the text is copied
  // by length while the BIO still exists.
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives "hash" and "keyid" the certificates whose keys they need; the subject's
  // public key must therefore be set before AddExt is called.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) Fail("X509V3_EXT_conf_nid");
  // Adds a copy, so the extension made here is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Reads the first certificate only and gives a null pointer when there is none, which callers must
// test.
X509Ptr ReadCert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

CertKeyPem IssueCertificate(const std::string& common_name, const CertKeyPem* issuer, bool is_ca,
                            int64_t validity_seconds, const std::string& san_ip, const std::string& san_dns) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) Fail("EVP_EC_gen");
  X509Ptr cert(X509_new());
  // The field counts from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit turns 0xff into 0x7f, so the serial number fits 16 DER bytes without a
  // leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starts a minute in the past so that a peer whose clock is slightly behind accepts it: a
  // validity of 3600 seconds spans 3660.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validity_seconds));
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_pubkey(cert.get(), key.get());

  X509Ptr issuer_cert;
  KeyPtr issuer_key;
  if (issuer != nullptr) {
    issuer_cert = ReadCert(issuer->cert);
    BioPtr bio(BIO_new_mem_buf(issuer->key.data(), static_cast<int>(issuer->key.size())));
    issuer_key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!issuer_cert || !issuer_key) Fail("read issuer");
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert.get()));
  } else {
    // Copies the subject as it stands, so the common name must already be in it.
    X509_set_issuer_name(cert.get(), name);
  }
  X509* signer = issuer_cert ? issuer_cert.get() : cert.get();
  AddExt(cert.get(), signer, NID_basic_constraints, is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExt(cert.get(), signer, NID_key_usage,
         is_ca ? "critical,keyCertSign,cRLSign,digitalSignature" : "critical,digitalSignature");
  AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Copied from the signer's subject key identifier, which the line above gives to certificates
  // issued here.
  if (issuer_cert) AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid");
  if (!is_ca) AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth,clientAuth");
  std::string san;
  if (!san_ip.empty()) san = "IP:" + san_ip;
  if (!san_dns.empty()) san += (san.empty() ? "" : ",") + std::string("DNS:") + san_dns;
  if (!san.empty()) AddExt(cert.get(), signer, NID_subject_alt_name, san);
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (X509_sign(cert.get(), issuer_key ? issuer_key.get() : key.get(), EVP_sha256()) == 0) Fail("X509_sign");

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(cert_bio.get(), cert.get());
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return {BioText(cert_bio.get()), BioText(key_bio.get())};
}

std::string FingerprintSHA256(const std::string& pem) {
  X509Ptr cert = ReadCert(pem);
  if (!cert) return "";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_digest(cert.get(), EVP_sha256(), md, &len);
  return Hex(md, len);
}

int CountPemCertificates(const std::string& text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  int n = 0;
  // Stops at the end of the text or at the first certificate block that does not parse, so
  // certificates after a broken one are not counted.
  while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_free(c);
    ++n;
  }
  // The read that ends the loop leaves an error in the queue even when all went well; a later Fail
  // would report it.
  ERR_clear_error();
  return n;
}

}  // namespace kestrelon::mockapi
