// Provisioners of an authority (their webhooks are in api_webhooks.cc).
#include <set>

#include "api.h"
#include "certs.h"

namespace kestrelon::mockapi {

namespace {

using check::Kind;

// CreateProvisioner runs each of these claims through a type check, a duration check and
// normalization, so a name added here gets all three.
const char* const kClaimDurations[] = {
    "defaultHostSSHCertDuration", "defaultTLSCertDuration", "defaultUserSSHCertDuration",
    "maxHostSSHCertDuration",     "maxTLSCertDuration",     "maxUserSSHCertDuration",
    "minHostSSHCertDuration",     "minTLSCertDuration",     "minUserSSHCertDuration"};

// 422 unless the array member holds at least one element, without repeats,
// each one of the allowed values (any value when allowed is empty).
std::optional<ApiReply> NonEmptySet(const Json& obj, const char* member, std::set<std::string> allowed) {
  if (!obj.contains(member) || !obj[member].is_array() || obj[member].empty()) {
    return ErrorReply(422, std::string(member) + " must hold at least one value");
  }
  std::set<std::string> seen;
  for (const auto& v : obj[member]) {
    // This conversion throws for an element that is not a string, so callers first check the
    // member as a string array.
    std::string text = v;
    if (!allowed.empty() && allowed.count(text) == 0) {
      return ErrorReply(422, std::string(member) + ": unsupported value " + text);
    }
    // insert reports false for a text already in the set, so ["tpm", "tpm"] is refused at its
    // second element.
    if (!seen.insert(text).second) return ErrorReply(422, std::string(member) + ": repeated value " + text);
  }
  return std::nullopt;
}

// Checks only what the array holds: a missing member, one that is not an array and an empty array
// all pass, so a caller that needs roots must test for them itself. Each element must hold at
// least one certificate that parses, and may hold several.
std::optional<ApiReply> PemList(const Json& obj, const char* member) {
  if (!obj.contains(member) || !obj[member].is_array()) return std::nullopt;
  for (const auto& v : obj[member]) {
    if (CountPemCertificates(v.get<std::string>()) == 0) {
      return ErrorReply(422, std::string(member) + " must hold PEM certificates");
    }
  }
  return std::nullopt;
}

// Applies the rules of one provisioner type and returns the first error, or nothing when the body
// passes. CreateProvisioner has by then limited type to the known names; one without a branch here
// would pass unchecked. The body is not const because the cloud branch normalizes instanceAge in
// it.
std::optional<ApiReply> CheckVariant(Json& body) {
  const std::string type = body["type"];
  const Kind S = Kind::kString, B = Kind::kBool, A = Kind::kStringArray;
  if (type == "OIDC") {
    if (auto e = check::Types(body, {{"admins", A},
                                     {"clientID", S},
                                     {"clientSecret", S},
                                     {"configurationEndpoint", S},
                                     {"domains", A},
                                     {"groups", A},
                                     {"listenAddress", S},
                                     {"tenantID", S}})) {
      return e;
    }
    // A public client has no secret: the provider then sends the empty text.
    return check::Required(body, {"clientID", "configurationEndpoint"});
  }
  if (type == "JWK") {
    if (auto e = check::Types(body, {{"encryptedKey", S}, {"key", Kind::kObject}})) return e;
    // contains comes before the index because indexing a missing member of a non-const Json adds
    // it as null, and this body becomes the stored record.
    if (!body.contains("key") || !body["key"].is_object() || !body["key"].contains("kty")) {
      return ErrorReply(422, "key must be a JSON Web Key");
    }
    return std::nullopt;
  }
  if (type == "ACME") {
    if (auto e = check::Types(body, {{"challenges", A}, {"forceCN", B}, {"requireEAB", B}})) return e;
    if (auto e = NonEmptySet(body, "challenges", {"http-01", "dns-01", "tls-alpn-01"})) return e;
    // Leaving requireEAB out is refused just like false.
    if (!body.contains("requireEAB") || body["requireEAB"] != true) {
      return ErrorReply(422, "requireEAB must be true for new ACME provisioners");
    }
    return std::nullopt;
  }
  if (type == "ACME_ATTESTATION") {
    if (auto e = check::Types(
            body, {{"attestationFormats", A}, {"attestationRoots", A}, {"forceCN", B}, {"requireEAB", B}})) {
      return e;
    }
    if (auto e = NonEmptySet(body, "attestationFormats", {"apple", "vorn", "tpm"})) return e;
    if (auto e = PemList(body, "attestationRoots")) return e;
    bool tpm = false;
    // NonEmptySet has already shown that this is a filled array, so the loop needs no test of its
    // own.
    for (const auto& f : body["attestationFormats"]) tpm = tpm || f == "tpm";
    // One tpm among the formats is enough to need roots: ["apple", "tpm"] without them is refused,
    // while ["apple"] alone passes.
    if (tpm && (!body.contains("attestationRoots") || !body["attestationRoots"].is_array() ||
                body["attestationRoots"].empty())) {
      return ErrorReply(422, "the tpm attestation format needs at least one attestation root");
    }
    return std::nullopt;
  }
  if (type == "X5C") {
    if (auto e = check::Types(body, {{"roots", A}})) return e;
    // Tested here because PemList lets a missing or empty list pass.
    if (!body.contains("roots") || !body["roots"].is_array() || body["roots"].empty()) {
      return ErrorReply(422, "roots must hold at least one certificate");
    }
    return PemList(body, "roots");
  }
  // The three cloud types share one table of member types, so a member that matters to one of them
  // is type-checked for the others too and stays in their record. The rules that differ follow
  // below.
  if (type == "AWS" || type == "GCP" || type == "AZURE") {
    if (auto e = check::Types(body, {{"accounts", A},
                                     {"disableCustomSANs", B},
                                     {"disableTrustOnFirstUse", B},
                                     {"instanceAge", S},
                                     {"projectIDs", A},
                                     {"serviceAccounts", A},
                                     {"audience", S},
                                     {"resourceGroups", A},
                                     {"tenantID", S}})) {
      return e;
    }
    // The text is checked before it is normalized, and the body then carries the normalized form
    // into the stored record.
    if (auto e = check::Duration(body, "instanceAge")) return e;
    check::NormalizeDuration(body, "instanceAge");
    if (type == "AWS") {
      if (!body.contains("accounts") || !body["accounts"].is_array() || body["accounts"].empty()) {
        return ErrorReply(422, "accounts must hold at least one AWS account ID");
      }
    } else if (type == "GCP") {
      // A missing list counts as 0 and either list will do: no projectIDs and one entry in
      // serviceAccounts give n = 1, which passes.
      size_t n = body.value("projectIDs", Json::array()).size() + body.value("serviceAccounts", Json::array()).size();
      if (n == 0) return ErrorReply(422, "at least one service account or project ID is required");
    } else {
      if (auto e = check::Required(body, {"tenantID"})) return e;
      // Only the presence of the array is required here; an empty one passes, unlike accounts for
      // AWS.
      if (!body.contains("resourceGroups") || !body["resourceGroups"].is_array()) {
        return ErrorReply(422, "resourceGroups is required");
      }
    }
    return std::nullopt;
  }
  if (type == "SCEP") {
    if (auto e = check::Types(body, {{"minimumPublicKeyLength", Kind::kInteger}})) return e;
    if (body.contains("minimumPublicKeyLength")) {
      int64_t n = body["minimumPublicKeyLength"];
      // The lower bound is needed because 0 and -8 are multiples of 8 too. 2048 passes; 2050
      // leaves a remainder of 2 and is refused.
      if (n < 1 || n > 8192 || n % 8 != 0)
        return ErrorReply(422, "minimumPublicKeyLength must be 8 to 8192 in steps of 8");
    }
  }
  return std::nullopt;
}

}  // namespace

// Finds a provisioner by ID or by name, scanning all of the authority's entries because the inner
// map is keyed by ID only. The pointer leads to the stored object, so changes made through it
// last, and it must not be used after that entry is erased. An unknown authority gives null
// without being added to the map.
Api::Provisioner* Api::FindProvisioner(const std::string& authority_id, const std::string& key) {
  auto ait = provisioners_.find(authority_id);
  if (ait == provisioners_.end()) return nullptr;
  for (auto& [id, p] : ait->second) {
    if (id == key || p.record.value("name", "") == key) return &p;
  }
  return nullptr;
}

// Webhooks are stored beside the record, not in it, and are merged into a copy here, without their
// secrets. options is created when the record has none; without webhooks it stays as it was sent.
Json Api::ProvisionerReply(const Provisioner& p) const {
  Json out = p.record;
  if (!p.webhooks.empty()) {
    Json hooks = Json::array();
    for (const auto& [id, w] : p.webhooks) hooks.push_back(WebhookReply(w, false));
    out["options"]["webhooks"] = hooks;
  }
  return out;
}

// Routes by the number of path segments: three for the collection, four for one provisioner, whose
// ID or name is s[3], and more for its webhooks. The caller must pass at least three, since s[3]
// is read whenever the count is not three.
ApiReply Api::Provisioners(const ApiRequest& req, const std::string& authority_id) {
  const auto& s = req.segments;
  if (s.size() == 3) {
    if (req.method == "GET") {
      Json list = Json::array();
      // Indexing adds an empty entry for an authority that has none yet, so its list comes out
      // empty instead of failing.
      for (const auto& [id, p] : provisioners_[authority_id]) list.push_back(ProvisionerReply(p));
      return {200, list};
    }
    if (req.method != "POST") return ErrorReply(405, "method not allowed");
    Json body;
    if (auto e = check::ParseObject(req.body, &body)) return *e;
    return CreateProvisioner(authority_id, std::move(body));
  }
  Provisioner* p = FindProvisioner(authority_id, s[3]);
  // Tested before the segment count, so that longer webhook paths reach Webhooks, which does its
  // own counting.
  if (s.size() >= 5 && s[4] == "webhooks") {
    if (p == nullptr) return ErrorReply(404, "provisioner " + s[3] + " not found");
    return Webhooks(req, p);
  }
  if (s.size() != 4) return ErrorReply(404, "not found");
  if (req.method == "DELETE") {
    // Deleting a provisioner that is already gone succeeds.
    if (p != nullptr) provisioners_[authority_id].erase(p->record["id"].get<std::string>());
    return {204, std::nullopt};
  }
  // Must stay below the DELETE branch, where a missing provisioner is no error.
  if (p == nullptr) return ErrorReply(404, "provisioner " + s[3] + " not found");
  if (req.method == "GET") return {200, ProvisionerReply(*p)};
  return ErrorReply(405, "method not allowed");
}

// Checks and normalizes its own copy of the body, then moves it into the map as the record.
// Nothing is stored until the last check has passed, so a refused request leaves the authority's
// provisioners as they were.
ApiReply Api::CreateProvisioner(const std::string& authority_id, Json body) {
  if (auto e = check::Types(
          body,
          {{"claims", Kind::kObject}, {"name", Kind::kString}, {"options", Kind::kObject}, {"type", Kind::kString}})) {
    return *e;
  }
  if (auto e = check::Required(body, {"name", "type"})) return *e;
  if (auto e = check::OneOf(body, "type",
                            {"OIDC", "JWK", "ACME", "ACME_ATTESTATION", "X5C", "AWS", "GCP", "AZURE", "SCEP"})) {
    return *e;
  }
  std::string name = body["name"];
  // The lookup matches IDs as well, so a name equal to another provisioner's ID is also a
  // conflict. Names need to be unique only within one authority.
  if (FindProvisioner(authority_id, name) != nullptr) {
    return ErrorReply(409, "a provisioner named " + name + " already exists");
  }
  // Missing and null claims become an empty object, so the checks below have an object to work on
  // and the record always holds one.
  if (!body.contains("claims") || body["claims"].is_null()) body["claims"] = Json::object();
  Json& claims = body["claims"];
  if (auto e = check::Types(
          claims,
          {{"allowRenewalAfterExpiry", Kind::kBool}, {"disableRenewal", Kind::kBool}, {"enableSSHCA", Kind::kBool}},
          "claims")) {
    return *e;
  }
  for (const char* d : kClaimDurations) {
    if (auto e = check::Types(claims, {{d, Kind::kString}}, "claims")) return *e;
    if (auto e = check::Duration(claims, d, "claims")) return *e;
    check::NormalizeDuration(claims, d);
  }
  if (body.contains("options") && body["options"].is_object()) {
    body["options"].erase("webhooks");  // webhooks are made through their own operation
    for (const char* kind : {"x509", "ssh"}) {
      if (auto e = check::Types(body["options"], {{kind, Kind::kObject}}, "options")) return *e;
      if (body["options"].contains(kind)) {
        if (auto e =
                check::Types(body["options"][kind], {{"template", Kind::kString}}, std::string("options.") + kind)) {
          return *e;
        }
      }
    }
  }
  if (auto e = CheckVariant(body)) return *e;
  // Set after the checks, and in place of any id or createdAt that the client sent.
  body["id"] = NewUUID();
  body["createdAt"] = NowRFC3339Millis();
  // The key is read from the body here, before the next line moves the body away.
  Provisioner& p = provisioners_[authority_id][body["id"].get<std::string>()];
  p.record = std::move(body);
  return {201, ProvisionerReply(p)};
}

}  // namespace kestrelon::mockapi
