// The certificate roots an HTTPS request trusts by default, found as Go's
// crypto/x509 finds them on Linux, so that the provider trusts what every
// other Terraform provider on the host trusts:
// - SSL_CERT_FILE, or else the first of the bundle files below that can be
//   read (Debian and Ubuntu, RHEL and Fedora, SUSE, OpenELEC, CentOS, Alpine);
// - and every file in SSL_CERT_DIR (a colon-separated list), or else in the
//   directories below.
// Only CERTIFICATE blocks count; each distinct one is kept once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrelon::apiclient::v20231101 {

inline constexpr const char* kCertFileEnv = "SSL_CERT_FILE";
inline constexpr const char* kCertDirEnv = "SSL_CERT_DIR";

struct CertRootSources {
  std::vector<std::string> files = {
      "/etc/ssl/certs/ca-certificates.crt",
      "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/ssl/ca-bundle.pem",
      "/etc/pki/tls/cacert.pem",
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
      "/etc/ssl/cert.pem",
  };
  std::vector<std::string> dirs = {"/etc/ssl/certs", "/etc/pki/tls/certs"};
};

struct CertRoots {
  std::string pem;  // the certificates, one PEM block after another
  std::size_t count = 0;
  std::string error;  // set when there are none: what to do about it
};

// `getenv` returns an empty string for an unset variable.
CertRoots LoadCertRoots(const std::function<std::string(const char*)>& getenv, const CertRootSources& sources = {});

// LoadCertRoots for these values of SSL_CERT_FILE and SSL_CERT_DIR (as a
// transport saw them when it was made), kept for the process: the files are
// read again only for other values.
std::shared_ptr<const CertRoots> SystemCertRoots(const std::string& cert_file, const std::string& cert_dir);

}  // namespace kestrelon::apiclient::v20231101
