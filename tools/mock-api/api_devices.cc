// The workloads of a device collection.
#include "api.h"

namespace kestrelon::mockapi {

namespace {

using enum check::Kind;

// Works on a copy, so the stored workload keeps the administrators that PutWorkload carries over.
Json WithoutAdmins(Json record) {
  record.erase("adminEmails");  // never returned by the platform
  return record;
}

// The platform leaves empty texts and lists out of what it stores.
void DropEmpty(Json& obj) {
  if (!obj.is_object()) return;
  for (auto it = obj.begin(); it != obj.end();) {
    // Nested objects are cleaned first, but an object that ends up empty is kept: {"renew":
    // {"shell": "", "after": []}} becomes {"renew": {}}.
    if (it->is_object()) DropEmpty(*it);
    bool empty =
        (it->is_string() && it->get<std::string>().empty()) || (it->is_array() && it->empty()) || it->is_null();
    // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
    // Numbers and booleans are never seen as empty, so a gid of 0 or a false stays.
    it = empty ? obj.erase(it) : std::next(it);
  }
}

// Checks a workload and also rewrites it into the form that is stored: defaults are filled in, the
// duration is normalised and empty members are dropped. After an error the body may be partly
// rewritten, so the caller must pass a copy it can throw away.
std::optional<ApiReply> CheckWorkload(Json& body) {
  if (auto e = check::Types(body, {{"adminEmails", kStringArray},
                                   {"certificateInfo", kObject},
                                   {"displayName", kString},
                                   {"hooks", kObject},
                                   {"keyInfo", kObject},
                                   {"reloadInfo", kObject},
                                   {"slug", kString},
                                   {"workloadType", kString},
                                   {"commonName", kObject},
                                   {"country", kObject},
                                   {"locality", kObject},
                                   {"organization", kObject},
                                   {"organizationalUnit", kObject},
                                   {"postalCode", kObject},
                                   {"province", kObject},
                                   {"sans", kObject},
                                   {"streetAddress", kObject}})) {
    return e;
  }
  if (auto e = check::Required(body, {"displayName", "slug", "workloadType"})) return e;
  if (auto e = check::Emails(body, "adminEmails", /*required=*/false)) return e;
  // certificateInfo is optional and gets no default when absent, but one that is sent must name
  // its type.
  if (body.contains("certificateInfo")) {
    Json& ci = body["certificateInfo"];
    if (auto e = check::Types(ci,
                              {{"crtFile", kString},
                               {"duration", kString},
                               {"gid", kInteger},
                               {"keyFile", kString},
                               {"mode", kInteger},
                               {"rootFile", kString},
                               {"type", kString},
                               {"uid", kInteger}},
                              "certificateInfo")) {
      return e;
    }
    if (auto e = check::Required(ci, {"type"}, "certificateInfo")) return e;
    if (auto e = check::OneOf(ci, "type", {"X509", "SSH_USER", "SSH_HOST"}, "certificateInfo")) return e;
    if (auto e = check::Duration(ci, "duration", "certificateInfo")) return e;
    // Runs after the duration has been checked, so only text that parses is rewritten.
    check::NormalizeDuration(ci, "duration");
    // An absent or empty duration becomes one day, written in the canonical form. It is filled in
    // before DropEmpty runs, which would otherwise just remove an empty one.
    if (!ci.contains("duration") || ci["duration"] == "") ci["duration"] = "24h0m0s";
  }
  // A workload sent without a key gets the platform's default kind and format.
  if (!body.contains("keyInfo") || body["keyInfo"].is_null())
    body["keyInfo"] = {{"format", "DEFAULT"}, {"type", "DEFAULT"}};
  {
    // No member is required here. The defaults above apply only when the whole object is missing,
    // so a keyInfo sent with just a type is stored without a format.
    Json& ki = body["keyInfo"];
    if (auto e = check::Types(
            ki, {{"format", kString}, {"protection", kString}, {"pubFile", kString}, {"type", kString}}, "keyInfo"))
      return e;
    if (auto e = check::OneOf(ki, "format", {"DEFAULT", "PKCS8", "OPENSSH", "TSS2", "CLASSIC"}, "keyInfo")) return e;
    if (auto e =
            check::OneOf(ki, "protection",
                         {"DEFAULT", "NONE", "HARDWARE", "HARDWARE_WITH_FALLBACK", "HARDWARE_ATTESTED"}, "keyInfo")) {
      return e;
    }
    if (auto e = check::OneOf(
            ki, "type",
            {"DEFAULT", "ECDSA_P256", "ECDSA_P384", "ECDSA_P521", "RSA_2048", "RSA_3072", "RSA_4096", "ED25519"},
            "keyInfo")) {
      return e;
    }
  }
  // The default method needs no further members, so it passes the checks below unchanged.
  if (!body.contains("reloadInfo") || body["reloadInfo"].is_null()) body["reloadInfo"] = {{"method", "AUTOMATIC"}};
  Json& ri = body["reloadInfo"];
  if (auto e = check::Types(
          ri, {{"method", kString}, {"pidFile", kString}, {"signal", kInteger}, {"unitName", kString}}, "reloadInfo"))
    return e;
  // A reloadInfo that is sent must name its method; {"pidFile": "x"} alone gets a 422 and does not
  // fall back to AUTOMATIC.
  if (auto e = check::Required(ri, {"method"}, "reloadInfo")) return e;
  if (auto e = check::OneOf(ri, "method", {"AUTOMATIC", "CUSTOM", "SIGNAL", "DBUS"}, "reloadInfo")) return e;
  // SIGNAL needs a pidFile and a signal, and DBUS needs a unitName. AUTOMATIC and CUSTOM need
  // nothing more.
  if (ri["method"] == "SIGNAL") {
    if (auto e = check::Required(ri, {"pidFile", "signal"}, "reloadInfo")) return e;
  }
  if (ri["method"] == "DBUS") {
    if (auto e = check::Required(ri, {"unitName"}, "reloadInfo")) return e;
  }
  if (body.contains("hooks")) {
    for (const char* h : {"renew", "sign"}) {
      // Each hook must be shown to be an object before its own members are checked. Both hooks are
      // optional, and only these two names are looked at.
      if (auto e = check::Types(body["hooks"], {{h, kObject}}, "hooks")) return e;
      if (body["hooks"].contains(h)) {
        if (auto e = check::Types(
                body["hooks"][h],
                {{"after", kStringArray}, {"before", kStringArray}, {"onError", kStringArray}, {"shell", kString}},
                std::string("hooks.") + h)) {
          return e;
        }
      }
    }
  }
  if (body.contains("commonName")) {
    const Json& cn = body["commonName"];
    if (auto e = check::Types(cn, {{"static", kString}, {"deviceMetadata", kString}}, "commonName")) return e;
    // One source is enough and both may be given. Only presence counts here, so an empty string
    // satisfies the test.
    if (!cn.contains("static") && !cn.contains("deviceMetadata")) {
      return ErrorReply(422, "commonName needs static or deviceMetadata");
    }
  }
  // Unlike commonName, these fields take lists in both members, and an object with neither is
  // accepted.
  for (const char* f : {"country", "locality", "organization", "organizationalUnit", "postalCode", "province", "sans",
                        "streetAddress"}) {
    if (body.contains(f)) {
      if (auto e = check::Types(body[f], {{"static", kStringArray}, {"deviceMetadata", kStringArray}}, f)) return e;
    }
  }
  // Comes last so that the checks above see the members as they were sent. The name fields are not
  // cleaned: a country of {"static": []} is stored as it is.
  for (const char* part : {"certificateInfo", "keyInfo", "reloadInfo", "hooks"}) {
    if (body.contains(part)) DropEmpty(body[part]);
  }
  return std::nullopt;
}

}  // namespace

// Handles the list and single workloads of one device collection. DeviceCollections has already
// found that collection, so dc is not null and an unknown one was answered with 404 before this
// call.
ApiReply Api::Workloads(const ApiRequest& req, DeviceCollection* dc) {
  const auto& s = req.segments;
  if (s.size() == 3) {
    if (req.method != "GET") return ErrorReply(405, "method not allowed");
    Json list = Json::array();
    for (const auto& [slug, w] : dc->workloads) list.push_back(WithoutAdmins(w));
    return {200, list};
  }
  if (s.size() != 4) return ErrorReply(404, "not found");
  const std::string& slug = s[3];
  // Goes ahead of the lookup because PutWorkload both creates and replaces.
  if (req.method == "PUT") {
    Json body;
    if (auto e = check::ParseObject(req.body, &body)) return *e;
    return PutWorkload(dc, slug, body);
  }
  auto it = dc->workloads.find(slug);
  if (req.method == "DELETE") {
    // Deleting a workload that is already gone succeeds.
    if (it != dc->workloads.end()) dc->workloads.erase(it);
    return {204, std::nullopt};
  }
  if (it == dc->workloads.end()) return ErrorReply(404, "workload " + slug + " not found");
  if (req.method == "GET") return {200, WithoutAdmins(it->second)};
  return ErrorReply(405, "method not allowed");
}

// Stores the workload whole, replacing any earlier one, so members left out of the request
// disappear. The reply is 200 whether it was created or replaced.
ApiReply Api::PutWorkload(DeviceCollection* dc, const std::string& slug, const Json& in) {
  // CheckWorkload rewrites what it is given and the input is const, so it works on this copy,
  // which is then stored.
  Json body = in;
  if (auto e = CheckWorkload(body)) return *e;
  // Compared after CheckWorkload, which has shown that the slug is present.
  if (body["slug"] != slug) return ErrorReply(422, "slug in the body does not match the path");
  auto it = dc->workloads.find(slug);
  if (it != dc->workloads.end()) {
    // On a replacement the administrators sent are always discarded and the stored ones put back.
    // A workload created without any therefore still has none after a put that sends some.
    body.erase("adminEmails");
    if (it->second.contains("adminEmails")) body["adminEmails"] = it->second["adminEmails"];
  }
  dc->workloads[slug] = body;
  return {200, WithoutAdmins(body)};
}

}  // namespace kestrelon::mockapi
