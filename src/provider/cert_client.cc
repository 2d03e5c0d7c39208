// The client-certificate branch of the provider's configuration: the
// certificate and key are exchanged over mutual TLS for a short-lived bearer
// token, which a request editor puts on every API request. One renewal runs
// before the first token expires.
#include "provider/cert_client.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "apiclient/v20231101/codec.h"
#include "apiclient/v20231101/curl_doer.h"
#include "apiclient/v20231101/http.h"
#include "provider/identifiers/uuid.h"
#include "provider/messages/errors.h"
#include "provider/transport.h"
#include "tf/log.h"

namespace kestrelon::provider {

namespace api = apiclient::v20231101;

namespace {

struct PemBlock {
  std::string type;
  std::string der;
};

// Every PEM block of the text, in order; bytes between blocks are skipped.
std::vector<PemBlock> PemBlocks(const std::string& text) {
  std::vector<PemBlock> blocks;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    blocks.push_back({name, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  return blocks;
}

bool IsKeyBlock(const std::string& type) {
  return type == "PRIVATE KEY" || (type.size() > 12 && type.ends_with(" PRIVATE KEY"));
}

struct KeyPair {
  std::vector<std::string> chain;  // DER, in the order of the PEM text
};

// Parses the chain and the key and checks that they belong together, with
// the error texts users know from Go's tls.X509KeyPair.
base::Result<KeyPair> ParseKeyPair(const std::string& cert_pem, const std::string& key_pem) {
  KeyPair pair;
  bool saw_key_in_cert = false;
  auto cert_blocks = PemBlocks(cert_pem);
  for (auto& b : cert_blocks) {
    if (b.type == "CERTIFICATE") {
      pair.chain.push_back(std::move(b.der));
    } else if (IsKeyBlock(b.type)) {
      saw_key_in_cert = true;
    }
  }
  if (pair.chain.empty()) {
    if (cert_blocks.empty()) return base::Error{"tls: failed to find any PEM data in certificate input"};
    if (saw_key_in_cert)
      return base::Error{
          "tls: failed to find certificate PEM data in certificate input, but did find a private key; PEM inputs "
          "may have been switched"};
    return base::Error{
        "tls: failed to find \"CERTIFICATE\" PEM block in certificate input after skipping PEM "
        "blocks of the following types: [" +
        cert_blocks.front().type + "]"};
  }
  auto key_blocks = PemBlocks(key_pem);
  const PemBlock* key_block = nullptr;
  for (const auto& b : key_blocks) {
    if (IsKeyBlock(b.type)) {
      key_block = &b;
      break;
    }
  }
  if (!key_block) {
    if (key_blocks.empty()) return base::Error{"tls: failed to find any PEM data in key input"};
    if (key_blocks.front().type == "CERTIFICATE")
      return base::Error{"tls: found a certificate rather than a key in the PEM for the private key"};
    return base::Error{
        "tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input after "
        "skipping PEM blocks of the following types: [" +
        key_blocks.front().type + "]"};
  }
  const auto* kp = reinterpret_cast<const unsigned char*>(key_block->der.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_AutoPrivateKey(nullptr, &kp, static_cast<long>(key_block->der.size())), EVP_PKEY_free);
  ERR_clear_error();
  if (!key) return base::Error{"tls: failed to parse private key"};
  const int id = EVP_PKEY_get_base_id(key.get());
  if (id != EVP_PKEY_RSA && id != EVP_PKEY_EC && id != EVP_PKEY_ED25519)
    return base::Error{"tls: failed to parse private key"};

  const auto* cp = reinterpret_cast<const unsigned char*>(pair.chain.front().data());
  std::unique_ptr<X509, decltype(&X509_free)> leaf(d2i_X509(nullptr, &cp, static_cast<long>(pair.chain.front().size())),
                                                   X509_free);
  if (!leaf) {
    ERR_clear_error();
    return base::Error{"x509: malformed certificate"};
  }
  EVP_PKEY* pub = X509_get0_pubkey(leaf.get());
  if (!pub) {
    ERR_clear_error();
    return base::Error{"tls: failed to parse certificate public key"};
  }
  if (EVP_PKEY_get_base_id(pub) != id) {
    ERR_clear_error();
    return base::Error{"tls: private key type does not match public key type"};
  }
  if (EVP_PKEY_eq(pub, key.get()) != 1) {
    ERR_clear_error();
    return base::Error{"tls: private key does not match public key"};
  }
  return pair;
}

std::string Base64(const std::string& der) {
  std::string out(4 * ((der.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Go's path.Clean for the URL path of the exchange endpoint.
std::string CleanPath(const std::string& p) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string seg = p.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& s : parts) out += "/" + s;
  return out.empty() ? "/" : out;
}

// The server URL with the segment "auth" joined to its path.
base::Result<std::string> ExchangeURL(const std::string& server) {
  auto u = api::url::Parse(server);
  if (!u.ok()) return u.error();
  api::url::URL url = *u;
  url.path = CleanPath(url.path + "/auth");
  return url.String();
}

// The exchange's reply body.
struct CreateTokenResp {
  std::string token{};
  std::string message{};
};

}  // namespace
}  // namespace kestrelon::provider

template <>
struct kestrelon::apiclient::v20231101::RecordTraits<kestrelon::provider::CreateTokenResp> {
  static constexpr std::string_view kName = "createTokenResp";
  static constexpr auto Fields() {
    return std::make_tuple(MakeField("token", &kestrelon::provider::CreateTokenResp::token),
                           MakeField("message", &kestrelon::provider::CreateTokenResp::message));
  }
};

namespace kestrelon::provider {
namespace {

struct TokenHolder {
  std::shared_mutex mu;
  std::string token;
};

struct Exchange {
  std::string url;
  std::string body;  // encoded once; every exchange sends the same bytes
  std::shared_ptr<api::HttpRequestDoer> doer;
  std::shared_ptr<TokenHolder> holder;
  std::string user_agent;

  // One exchange. It ends when `ctx` (the provider's lifetime, or the
  // Configure call) or `lifetime` is cancelled: a platform that never
  // answers must not hold Configure, or Ctrl-C, forever.
  base::Status Run(const base::Context& ctx, const base::Context& lifetime) const {
    api::Request req;
    req.method = "POST";
    req.url = url;
    req.body = body;
    // The token exchange is no API operation, so it sets the version itself.
    req.header.Set(api::kAPIVersionHeader, api::kAPIVersion);
    req.header.Set("Content-Type", "application/json");
    if (!user_agent.empty()) req.header.Set("User-Agent", user_agent);
    req.context = lifetime;
    auto resp = doer->Do(ctx, req);
    if (!resp.ok()) return resp.error();
    if (resp->status_code != 201) {
      return base::Error{
          "Failed to create Kestrelon API token with provided client certificate - the certificate may be expired "
          "or invalid. Response: " +
          std::to_string(resp->status_code) + ". Details: " +
          (resp->body_error ? std::string(messages::kReadResponseFailed) : messages::APIErrorMsg(resp->body))};
    }
    if (resp->body_error) return *resp->body_error;
    CreateTokenResp decoded;
    if (auto st = api::Unmarshal(resp->body, &decoded); !st.ok()) return st.error();
    {
      std::unique_lock lock(holder->mu);
      holder->token = decoded.token;
    }
    tf::log::Info(ctx, "Created new Kestrelon API token with client certificate");
    return {};
  }
};

}  // namespace

base::Result<std::shared_ptr<api::Client>> ApiClientWithClientCert(
    const base::Context& ctx, const std::string& server_url, const std::string& team_id, const std::string& certificate,
    const std::string& private_key, const CertClientOptions& options) {
  if (!identifiers::IsUUID(team_id)) return base::Error{"team-id argument must be a valid UUID"};
  auto pair = ParseKeyPair(certificate, private_key);
  if (!pair.ok()) return pair.error();
  auto url = ExchangeURL(server_url);
  if (!url.ok()) return url.error();

  nlohmann::ordered_json body;
  body["teamID"] = team_id;
  body["bundle"] = nlohmann::ordered_json::array();
  for (const auto& der : pair->chain) body["bundle"].push_back(Base64(der));

  auto exchange = std::make_shared<Exchange>();
  exchange->url = *url;
  exchange->body = body.dump();
  exchange->holder = std::make_shared<TokenHolder>();
  if (options.exchange_doer) {
    exchange->doer = options.exchange_doer;
  } else {
    api::CurlDoerOptions doer_options;
    doer_options.client_cert_pem = certificate;
    doer_options.client_key_pem = private_key;
    exchange->doer = std::make_shared<api::CurlDoer>(doer_options);
  }
  if (options.log_requests) exchange->doer = NewLoggingDoer(exchange->doer);
  exchange->user_agent = options.user_agent;

  if (auto st = exchange->Run(ctx, options.lifetime); !st.ok()) return st.error();

  // A renewal every `delay`, before each token expires, for as long as the
  // provider lives: bound to its lifetime rather than to the Configure call,
  // which ends at once. A failed renewal keeps the last token and tries
  // again after the next delay.
  std::thread([exchange, lifetime = options.lifetime, delay = options.renewal_delay] {
    while (!lifetime.WaitFor(delay)) {
      if (!exchange->Run(lifetime, lifetime).ok() && !lifetime.Cancelled())
        tf::log::Error(lifetime, "Failed to get Kestrelon API token with client certificate");
    }
  }).detach();

  auto holder = exchange->holder;
  std::vector<api::ClientOption> client_options{
      api::WithRequestEditorFn([holder](const base::Context&, api::Request& req) -> base::Status {
        std::shared_lock lock(holder->mu);
        req.header.Set("Authorization", "Bearer " + holder->token);
        return {};
      })};
  if (!options.user_agent.empty())
    client_options.push_back(api::WithRequestEditorFn(UserAgentEditor(options.user_agent)));
  if (options.api_doer) client_options.push_back(api::WithHTTPClient(options.api_doer));
  return api::NewClient(server_url, client_options);
}

}  // namespace kestrelon::provider
