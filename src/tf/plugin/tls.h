// The pieces of the go-plugin handshake that are pure functions: the
// per-start server certificate and the handshake line.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace tf::plugin {

struct ServerCertificate {
  std::string key_pem;
  std::string cert_pem;
  std::string cert_der;
  // The key of key_pem as OpenSSL holds it, made by ServerKeyForGrpc: making
  // it sets up OpenSSL's provider framework, which can wait until after the
  // handshake line.
  std::shared_ptr<evp_pkey_st> key;
};

// A fresh key and self-signed certificate for one plugin start: P-256,
// SAN DNS:localhost (Terraform verifies the name), serverAuth+clientAuth,
// valid from 30 s ago so clock skew between the two ends cannot matter.
base::Result<ServerCertificate> GenerateServerCertificate();

// What gRPC's server credentials take for the certificate's key: a
// reference to `cert.key` through an in-process OpenSSL engine, which spares
// gRPC parsing key_pem back (OpenSSL 3.0 sets up its decoders for every key
// type to read one PEM key, a sixth of the process's start), or key_pem
// where OpenSSL has no engines. Fills in `cert.key` first; the key stays
// referenced until the next call.
std::string ServerKeyForGrpc(ServerCertificate& cert);

// For its lifetime, OpenSSL reads the elliptic-curve public keys of the
// certificates it parses (ours and Terraform's, three times while gRPC
// builds its server) with its own SubjectPublicKeyInfo code, as before 3.0,
// rather than through a decoder chain assembled from every decoder on offer.
// The keys come out the same and work everywhere; only the route differs.
// Process-wide while alive: meant for the server build, before the first
// connection and while nothing else in the process uses OpenSSL. Leaves
// the process as it was when it ends, gRPC's registration of the key's
// engine included.
class DirectEcKeyDecoding {
 public:
  DirectEcKeyDecoding();
  ~DirectEcKeyDecoding();
  DirectEcKeyDecoding(const DirectEcKeyDecoding&) = delete;
  DirectEcKeyDecoding& operator=(const DirectEcKeyDecoding&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Standard base64 alphabet without '=' padding (what go-plugin parses).
std::string Base64RawStd(std::string_view data);

// CORE|APP|NETWORK|ADDRESS|grpc|CERT, without the newline.
std::string HandshakeLine(int app_version, std::string_view network, std::string_view address,
                          std::string_view cert_der);

// Whether the comma-separated PLUGIN_PROTOCOL_VERSIONS list offers `version`;
// an empty list means the client takes our default.
bool OffersProtocolVersion(std::string_view list, int version);

}  // namespace tf::plugin
