// Webhooks of a provisioner. The platform generates an external webhook's
// secret and returns it once, in the create reply; it keeps the credentials
// for calling the webhook server and never returns them.
#include "api.h"

namespace kestrelon::mockapi {

// Works on its own copy, so the stored webhook keeps its credentials and secret. Erasing a member
// that is not there does nothing, so hosted webhooks, which have none of the three, pass
// unchanged.
Json WebhookReply(Json w, bool with_secret) {
  w.erase("bearerToken");
  w.erase("basicAuth");
  if (!with_secret) w.erase("secret");
  return w;
}

// Five segments address the collection, six a single webhook by the ID or name in s[5]. p must not
// be null; Provisioners answers 404 before calling when the provisioner is missing.
ApiReply Api::Webhooks(const ApiRequest& req, Provisioner* p) {
  const auto& s = req.segments;
  if (s.size() == 5) {
    if (req.method == "GET") {
      Json list = Json::array();
      for (const auto& [id, w] : p->webhooks) list.push_back(WebhookReply(w, false));
      return {200, list};
    }
    if (req.method != "POST") return ErrorReply(405, "method not allowed");
    Json body;
    if (auto e = check::ParseObject(req.body, &body)) return *e;
    return CreateWebhook(p, body);
  }
  if (s.size() != 6) return ErrorReply(404, "not found");
  // A scan rather than a find, because the map is keyed by ID and s[5] may be a name. It runs
  // before the method is looked at, so deleting a missing webhook gives 404, where deleting a
  // missing provisioner gives 204.
  auto it = p->webhooks.begin();
  while (it != p->webhooks.end() && it->first != s[5] && it->second.value("name", "") != s[5]) ++it;
  if (it == p->webhooks.end()) return ErrorReply(404, "webhook " + s[5] + " not found");
  if (req.method == "GET") return {200, WebhookReply(it->second, false)};
  if (req.method == "DELETE") {
    p->webhooks.erase(it);
    return {204, std::nullopt};
  }
  return ErrorReply(405, "method not allowed");
}

// The API's rules on credentials and collections are 400s: at most one of
// bearerToken and basicAuth, both and disableTLSClientAuth for external
// servers only; collectionSlug required for hosted attestation servers and
// refused for external ones.
ApiReply Api::CreateWebhook(Provisioner* p, const Json& body) {
  using check::Kind;
  const Kind S = Kind::kString;
  if (auto e = check::Types(body, {{"basicAuth", Kind::kObject},
                                   {"bearerToken", S},
                                   {"certType", S},
                                   {"collectionSlug", S},
                                   {"disableTLSClientAuth", Kind::kBool},
                                   {"id", S},
                                   {"kind", S},
                                   {"name", S},
                                   {"secret", S},
                                   {"serverType", S},
                                   {"url", S}})) {
    return *e;
  }
  if (auto e = check::Required(body, {"name", "kind", "certType", "serverType"})) return *e;
  if (auto e = check::OneOf(body, "kind", {"ENRICHING"})) return *e;
  if (auto e = check::OneOf(body, "certType", {"ALL", "X509", "SSH"})) return *e;
  if (auto e = check::OneOf(body, "serverType", {"EXTERNAL", "HOSTED_ATTESTATION"})) return *e;
  std::string name = body["name"];
  // Names are unique within one provisioner; another provisioner may use the same name.
  for (const auto& [id, w] : p->webhooks) {
    if (w["name"] == name) return ErrorReply(409, "a webhook named " + name + " already exists");
  }
  // An explicit null counts as not sent, so a null bearerToken beside a basicAuth object is
  // accepted. contains must come first: body is const, and indexing a const Json with a missing
  // key is undefined.
  auto has = [&](const char* m) { return body.contains(m) && !body[m].is_null(); };
  if (has("bearerToken") && has("basicAuth")) {
    return ErrorReply(400, "a webhook takes a bearerToken or basicAuth, not both");
  }
  const bool external = body["serverType"] == "EXTERNAL";
  // Made before the record is filled in, since a hosted webhook's URL ends in it.
  std::string id = NewUUID();
  // The record is built from chosen members instead of copying the body, so an id or secret sent
  // by the client is type-checked but not kept.
  Json record = {{"certType", body["certType"]},
                 {"id", id},
                 {"kind", body["kind"]},
                 {"name", name},
                 {"serverType", body["serverType"]}};
  if (external) {
    if (has("collectionSlug")) return ErrorReply(400, "collectionSlug is only for HOSTED_ATTESTATION webhooks");
    if (auto e = check::Required(body, {"url"})) return *e;
    if (has("basicAuth")) {
      // The outer check only covers basicAuth being an object; its two members are checked here,
      // and both are required.
      if (auto e = check::Types(body["basicAuth"], {{"password", S}, {"username", S}}, "basicAuth")) return *e;
      if (auto e = check::Required(body["basicAuth"], {"password", "username"}, "basicAuth")) return *e;
      record["basicAuth"] = body["basicAuth"];
    }
    if (has("bearerToken")) record["bearerToken"] = body["bearerToken"];
    if (has("disableTLSClientAuth")) record["disableTLSClientAuth"] = body["disableTLSClientAuth"];
    record["url"] = body["url"];
    record["secret"] = Base64Encode(RandomHex(32));
  } else {
    for (const char* m : {"bearerToken", "basicAuth", "disableTLSClientAuth"}) {
      // has looks at presence, not at the value, so disableTLSClientAuth set to false is refused
      // here as well.
      if (has(m)) return ErrorReply(400, std::string(m) + " is only for EXTERNAL webhooks");
    }
    // An empty slug counts as missing. has runs first, so the string conversion does not meet a
    // null.
    if (!has("collectionSlug") || body["collectionSlug"].get<std::string>().empty()) {
      return ErrorReply(400, "collectionSlug is required for HOSTED_ATTESTATION webhooks");
    }
    record["collectionSlug"] = body["collectionSlug"];
    record["url"] = "https://hosted-attestation.kestrelon.test/webhooks/" + id;
  }
  // The first write to the provisioner, after the last check. The stored record keeps everything;
  // the reply is trimmed from a separate copy.
  p->webhooks[id] = record;
  return {201, WebhookReply(record, true)};
}

}  // namespace kestrelon::mockapi
