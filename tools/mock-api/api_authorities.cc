// Authorities and attestation authorities.
#include <regex>

#include "api.h"
#include "certs.h"

namespace kestrelon::mockapi {

namespace {

using check::Kind;

// Counted in seconds with 365-day years, so 315,360,000; leap days are not included. It is the
// default lifetime of an authority's root and the fixed lifetime of an attestation root.
constexpr int64_t kTenYears = 10LL * 365 * 24 * 3600;

// Checks one optional issuer object of a create request and returns the first error found, or
// nullopt when the issuer is acceptable or absent. CreateAuthority calls it once its own type
// check has shown the member to be an object. The member name becomes the prefix of every message,
// as in "rootIssuer.maxPathLength must not be negative".
std::optional<ApiReply> CheckIssuer(const Json& body, const char* member) {
  auto it = body.find(member);
  if (it == body.end() || it->is_null()) return std::nullopt;
  const Json& issuer = *it;
  std::string where = member;
  if (auto e = check::Types(issuer,
                            {{"duration", Kind::kString},
                             {"keyVersion", Kind::kString},
                             {"maxPathLength", Kind::kInteger},
                             {"name", Kind::kString},
                             {"nameConstraints", Kind::kObject},
                             {"subject", Kind::kObject}},
                            where)) {
    return e;
  }
  // An issuer may be left out entirely, but one that is sent must carry both of these; an object
  // with only a subject gets a 422.
  if (auto e = check::Required(issuer, {"name", "keyVersion"}, where)) return e;
  if (auto e = check::OneOf(
          issuer, "keyVersion",
          {"EC_SIGN_P256_SHA256", "EC_SIGN_P384_SHA384", "RSA_SIGN_PKCS1_2048_SHA256", "RSA_SIGN_PKCS1_3072_SHA256",
           "RSA_SIGN_PKCS1_4096_SHA256", "RSA_SIGN_PKCS1_4096_SHA512", "RSA_SIGN_PSS_2048_SHA256",
           "RSA_SIGN_PSS_3072_SHA256", "RSA_SIGN_PSS_4096_SHA256", "RSA_SIGN_PSS_4096_SHA512"},
          where)) {
    return e;
  }
  // CreateAuthority later dereferences the result of ParseDuration on this text without testing
  // it, so text that does not parse has to be turned away here.
  if (auto e = check::Duration(issuer, "duration", where)) return e;
  // Zero is allowed: 0 passes and -1 gets a 422. The integer test comes before the read because
  // the type check lets a null through, and a null cannot be read as a number.
  if (issuer.contains("maxPathLength") && issuer["maxPathLength"].is_number_integer() &&
      issuer["maxPathLength"].get<int64_t>() < 0) {
    return ErrorReply(422, where + ".maxPathLength must not be negative");
  }
  if (issuer.contains("nameConstraints")) {
    // Only the JSON types are checked here; the domains, addresses and ranges themselves are not
    // parsed.
    if (auto e = check::Types(issuer["nameConstraints"],
                              {{"critical", Kind::kBool},
                               {"excludedDNSDomains", Kind::kStringArray},
                               {"excludedEmailAddresses", Kind::kStringArray},
                               {"excludedIPRanges", Kind::kStringArray},
                               {"excludedURIDomains", Kind::kStringArray},
                               {"permittedDNSDomains", Kind::kStringArray},
                               {"permittedEmailAddresses", Kind::kStringArray},
                               {"permittedIPRanges", Kind::kStringArray},
                               {"permittedURIDomains", Kind::kStringArray}},
                              where + ".nameConstraints")) {
      return e;
    }
  }
  if (issuer.contains("subject")) {
    // The subject has no fixed list of members, so any key is accepted as long as its value is a
    // string or null. The reply is 400, as for the other type errors, while bad values elsewhere
    // in this function get 422.
    for (const auto& [k, v] : issuer["subject"].items()) {
      if (!v.is_string() && !v.is_null()) return ErrorReply(400, where + ".subject." + k + " must be a string");
    }
  }
  return std::nullopt;
}

}  // namespace

// Routes by the number of segments: one is the whole set, two a single authority, three or more
// something beneath it. s[0] is the kind and s[1] the authority id, so at least one segment must
// be present.
ApiReply Api::Authorities(const ApiRequest& req) {
  const auto& s = req.segments;
  if (s.size() == 1) {
    if (req.method == "GET") {
      Json list = Json::array();
      // The map is keyed by generated ids, so the list comes out in id order, not in order of
      // creation.
      for (const auto& [id, a] : authorities_) list.push_back(a);
      return {200, list};
    }
    if (req.method == "POST") {
      Json body;
      if (auto e = check::ParseObject(req.body, &body)) return *e;
      return CreateAuthority(body);
    }
    return ErrorReply(405, "method not allowed");
  }
  // This must come before the lookup by id, since "csr" stands where an id would and would
  // otherwise be answered with a 404.
  if (s.size() == 2 && s[1] == "csr") {
    return ErrorReply(501, "creating an authority from a CSR is not supported by the mock API");
  }
  if (s.size() >= 3 && s[2] == "provisioners") {
    // Deleting a single provisioner is passed on even when its authority is gone, which leaves the
    // answer to Provisioners. Every other provisioner request under an unknown authority stops
    // here.
    if (authorities_.count(s[1]) == 0 && !(req.method == "DELETE" && s.size() == 4)) {
      return ErrorReply(404, "authority " + s[1] + " not found");
    }
    return Provisioners(req, s[1]);
  }
  auto it = authorities_.find(s[1]);
  if (s.size() == 3 && s[2] == "root") {
    if (it == authorities_.end()) return ErrorReply(404, "authority " + s[1] + " not found");
    return ErrorReply(501, "uploading a root is not supported by the mock API");
  }
  if (s.size() != 2) return ErrorReply(404, "not found");
  if (it == authorities_.end()) return ErrorReply(404, "authority " + s[1] + " not found");
  if (req.method == "GET") return {200, it->second};
  if (req.method == "DELETE") {
    // The order matters: it->first is the key held inside the authorities_ entry, and it is
    // destroyed by the erase on the next line.
    provisioners_.erase(it->first);  // provisioners and their webhooks go with it
    authorities_.erase(it);
    return {204, std::nullopt};
  }
  return ErrorReply(405, "method not allowed");
}

// Runs every check before it issues a certificate or stores anything, so a rejected request leaves
// no trace. On success the same record is stored and returned with 201.
ApiReply Api::CreateAuthority(const Json& body) {
  if (auto e = check::Types(body, {{"activeRevocation", Kind::kBool},
                                   {"adminEmails", Kind::kStringArray},
                                   {"intermediateIssuer", Kind::kObject},
                                   {"name", Kind::kString},
                                   {"rootIssuer", Kind::kObject},
                                   {"subdomain", Kind::kString},
                                   {"type", Kind::kString}})) {
    return *e;
  }
  // The body is const, so the reads by name further down cannot create a missing member; these
  // three must be proven present first.
  if (auto e = check::Required(body, {"name", "subdomain", "type"})) return *e;
  if (auto e = check::OneOf(body, "type", {"devops", "advanced"})) return *e;
  if (auto e = check::Emails(body, "adminEmails", /*required=*/true)) return *e;
  if (auto e = CheckIssuer(body, "rootIssuer")) return *e;
  if (auto e = CheckIssuer(body, "intermediateIssuer")) return *e;
  std::string subdomain = body["subdomain"];
  // Allows 1 to 63 characters (1 + 61 + 1) with no hyphen at either end: "a" and "a-1" match,
  // "-a", "a-" and "A" do not. Being static, the expression is compiled once, on the first call
  // that gets here.
  static const std::regex kLabel("^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$");
  if (!std::regex_match(subdomain, kLabel)) {
    return ErrorReply(422, "subdomain must be a DNS label of lower-case letters, digits and hyphens");
  }
  std::string domain = DomainFor(subdomain);
  // Records keep the full domain and not the subdomain, and the map is keyed by id, so uniqueness
  // takes a scan that compares complete domains.
  for (const auto& [id, a] : authorities_) {
    if (a["domain"] == domain) return ErrorReply(409, "an authority with subdomain " + subdomain + " already exists");
  }

  std::string name = body["name"];
  // The common name is picked in three steps, the last match winning. For an authority named
  // "Demo" it starts as "Demo Root CA", is replaced by rootIssuer.name, and then by
  // rootIssuer.subject.commonName when that is a string.
  std::string common_name = name + " Root CA";
  int64_t validity = kTenYears;
  if (body.contains("rootIssuer")) {
    const Json& root = body["rootIssuer"];
    common_name = root.value("name", common_name);
    if (root.contains("subject") && root["subject"].contains("commonName") &&
        root["subject"]["commonName"].is_string()) {
      common_name = root["subject"]["commonName"].get<std::string>();
    }
    // The parsed duration is in nanoseconds and validity is in seconds. Integer division drops the
    // fraction, so 1,500,000,000 becomes 1 and 500,000,000 becomes 0.
    if (root.contains("duration")) validity = *ParseDuration(root["duration"].get<std::string>()) / 1000000000LL;
  }
  // Besides zero and negative durations this catches those shorter than a second, which the
  // division has cut to 0.
  if (validity <= 0) return ErrorReply(422, "rootIssuer.duration must be positive");
  CertKeyPem root = IssueCertificate(common_name, nullptr, /*is_ca=*/true, validity);

  // Only the certificate is copied into the record; the key in root is dropped when the function
  // returns. The fingerprint is taken from the same certificate that is stored, so the two agree.
  Json record = {{"adminEmails", body["adminEmails"]},
                 {"createdAt", NowRFC3339Millis()},
                 {"domain", domain},
                 {"fingerprint", FingerprintSHA256(root.cert)},
                 {"id", NewUUID()},
                 {"name", name},
                 {"root", root.cert},
                 {"type", body["type"]}};
  // The member is stored only when the caller sent it, so a reply can tell "not given" from false.
  if (body.contains("activeRevocation") && !body["activeRevocation"].is_null()) {
    record["activeRevocation"] = body["activeRevocation"];
  }
  authorities_[record["id"]] = record;
  return {201, record};
}

ApiReply Api::AttestationAuthorities(const ApiRequest& req) {
  const auto& s = req.segments;
  if (s.size() == 1) {
    if (req.method == "GET") {
      Json list = Json::array();
      for (const auto& [id, a] : attestation_authorities_) list.push_back(a);
      return {200, list};
    }
    if (req.method == "POST") {
      Json body;
      if (auto e = check::ParseObject(req.body, &body)) return *e;
      return CreateAttestationAuthority(body);
    }
    return ErrorReply(405, "method not allowed");
  }
  if (s.size() != 2) return ErrorReply(404, "not found");
  auto it = attestation_authorities_.find(s[1]);
  if (it == attestation_authorities_.end()) return ErrorReply(404, "attestation authority " + s[1] + " not found");
  if (req.method == "GET") return {200, it->second};
  if (req.method == "DELETE") {
    attestation_authorities_.erase(it);
    return {204, std::nullopt};
  }
  return ErrorReply(405, "method not allowed");
}

// Follows the same pattern as CreateAuthority: check everything, issue a root, then store and
// return one record. Names may repeat here, because the slug is made unique instead of being
// refused.
ApiReply Api::CreateAttestationAuthority(const Json& body) {
  if (auto e = check::Types(
          body,
          {{"attestorIntermediates", Kind::kString}, {"attestorRoots", Kind::kString}, {"name", Kind::kString}})) {
    return *e;
  }
  if (auto e = check::Required(body, {"name", "attestorRoots"})) return *e;
  if (CountPemCertificates(body["attestorRoots"]) == 0) {
    return ErrorReply(422, "attestorRoots must hold at least one PEM certificate");
  }
  // An empty string counts as present. It skips the PEM check below and is stored as sent, while
  // non-empty text must hold at least one certificate.
  bool has_intermediates = body.contains("attestorIntermediates") && body["attestorIntermediates"].is_string();
  if (has_intermediates && !body["attestorIntermediates"].get<std::string>().empty() &&
      CountPemCertificates(body["attestorIntermediates"]) == 0) {
    return ErrorReply(422, "attestorIntermediates must hold PEM certificates");
  }
  std::string name = body["name"];
  std::string base = Slugify(name), slug = base;
  // Tries the plain slug first and then adds numbers from 2 upward: with "lab" and "lab-2" taken,
  // the result is "lab-3". The loop ends because only finitely many slugs are stored.
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const auto& [id, a] : attestation_authorities_) taken = taken || a["slug"] == slug;
    if (!taken) break;
    slug = base + "-" + std::to_string(n);
  }
  CertKeyPem root = IssueCertificate(name + " Attestation Root", nullptr, /*is_ca=*/true, kTenYears);
  Json record = {{"attestorRoots", body["attestorRoots"]},
                 {"createdAt", NowRFC3339Millis()},
                 {"id", NewUUID()},
                 {"name", name},
                 {"root", root.cert},
                 {"slug", slug}};
  if (has_intermediates) record["attestorIntermediates"] = body["attestorIntermediates"];
  attestation_authorities_[record["id"]] = record;
  return {201, record};
}

}  // namespace kestrelon::mockapi
