// Certificates made with OpenSSL: the roots the mock platform hands out for its
// authorities, and test certificate chains (CA, server, client).
#pragma once

#include <cstdint>
#include <string>

namespace kestrelon::mockapi {

struct CertKeyPem {
  std::string cert;  // PEM certificate
  std::string key;   // PEM private key (PKCS #8)
};

// Issues an EC P-256 certificate. Without an issuer it is self-signed.
// is_ca adds the CA basic constraint; san_ip and san_dns add one subject
// alternative name each when not empty.
CertKeyPem IssueCertificate(const std::string& common_name, const CertKeyPem* issuer, bool is_ca,
                            int64_t validity_seconds, const std::string& san_ip = "", const std::string& san_dns = "");

// SHA-256 of the DER form of the first certificate in pem, lower-case hex
// without separators; empty when pem holds no certificate.
std::string FingerprintSHA256(const std::string& pem);

// Number of PEM certificates in text that parse.
int CountPemCertificates(const std::string& text);

}  // namespace kestrelon::mockapi
