// Device collections: put creates or replaces, get, delete.
#include "api.h"
#include "certs.h"

namespace kestrelon::mockapi {

namespace {

using enum check::Kind;

// Takes the record by value, so the member is erased from a copy and the stored record keeps its
// administrators for later puts.
Json WithoutAdmins(Json record) {
  record.erase("adminEmails");  // never returned by the platform
  return record;
}

// Stricter than the type check, which accepts an absent or null member. An empty array is enough
// to pass.
std::optional<ApiReply> RequireArray(const Json& obj, const char* member, const std::string& where) {
  if (!obj.contains(member) || !obj[member].is_array()) return ErrorReply(422, where + "." + member + " is required");
  return std::nullopt;
}

// Applies the rules of one device type and returns the first error. The type must already be one
// of the four known ones, because whatever is not matched by name falls through to the tpm rules;
// a new type needs its own branch before them.
std::optional<ApiReply> CheckConfiguration(const std::string& type, const Json& c, bool have_attestation_authority) {
  const std::string where = "deviceTypeConfiguration";
  if (type == "aws-vm") {
    if (auto e = check::Types(c, {{"accounts", kStringArray}, {"disableCustomSANs", kBool}}, where)) return e;
    return RequireArray(c, "accounts", where);
  }
  if (type == "azure-vm") {
    if (auto e = check::Types(c,
                              {{"audience", kString},
                               {"disableCustomSANs", kBool},
                               {"resourceGroups", kStringArray},
                               {"tenantID", kString}},
                              where)) {
      return e;
    }
    // tenantID must be non-empty text, while resourceGroups must be present but may be an empty
    // list.
    if (auto e = check::Required(c, {"tenantID"}, where)) return e;
    return RequireArray(c, "resourceGroups", where);
  }
  if (type == "gcp-vm") {
    if (auto e = check::Types(
            c, {{"disableCustomSANs", kBool}, {"projectIDs", kStringArray}, {"serviceAccounts", kStringArray}},
            where)) {
      return e;
    }
    // Either list will do, so their lengths are added: no project IDs and one service account give
    // 1 and pass. Missing and empty lists both count as 0.
    size_t n = c.value("projectIDs", Json::array()).size() + c.value("serviceAccounts", Json::array()).size();
    if (n == 0) return ErrorReply(422, "at least one service account or project ID is required");
    return std::nullopt;
  }
  // tpm
  if (auto e = check::Types(
          c,
          {{"attestorIntermediates", kString}, {"attestorRoots", kString}, {"forceCN", kBool}, {"requireEAB", kBool}},
          where)) {
    return e;
  }
  // Absent, null and empty roots are all treated as an empty string, which leaves two cases to
  // decide: text that must contain a certificate, and no text at all.
  std::string roots =
      c.contains("attestorRoots") && c["attestorRoots"].is_string() ? c["attestorRoots"].get<std::string>() : "";
  if (!roots.empty() && CountPemCertificates(roots) == 0) {
    return ErrorReply(422, "attestorRoots must hold PEM certificates");
  }
  // A tpm collection may leave its roots out only when at least one attestation authority is
  // stored at the time of the put.
  if (roots.empty() && !have_attestation_authority) {
    return ErrorReply(422, "attestorRoots is required while the team has no attestation authority");
  }
  return std::nullopt;
}

}  // namespace

// Serves the list, single device collections and, through Workloads, what lies beneath them. There
// is no POST: a PUT on the slug creates as well as replaces.
ApiReply Api::DeviceCollections(const ApiRequest& req, bool force) {
  const auto& s = req.segments;
  if (s.size() == 1) {
    if (req.method != "GET") return ErrorReply(405, "method not allowed");
    Json list = Json::array();
    for (const auto& [slug, dc] : device_collections_) list.push_back(WithoutAdmins(dc.record));
    return {200, list};
  }
  const std::string& slug = s[1];
  auto it = device_collections_.find(slug);
  // Handled before the test for a missing entry, because a PUT to an unknown slug is how a device
  // collection is created.
  if (s.size() == 2 && req.method == "PUT") {
    Json body;
    if (auto e = check::ParseObject(req.body, &body)) return *e;
    return PutDeviceCollection(slug, body);
  }
  if (it == device_collections_.end()) return ErrorReply(404, "device collection " + slug + " not found");
  // Comes before the enrollment-token test, so a workload with that slug is still treated as a
  // workload.
  if (s.size() >= 3 && s[2] == "workloads") return Workloads(req, &it->second);
  if (s.size() == 4 && s[3] == "enrollment-token") {
    return ErrorReply(501, "enrollment tokens are not supported by the mock API");
  }
  if (s.size() != 2) return ErrorReply(404, "not found");
  if (req.method == "GET") return {200, WithoutAdmins(it->second.record)};
  if (req.method != "DELETE") return ErrorReply(405, "method not allowed");
  bool purge = force;
  // The query can only add permission: purge=true acts like force, but purge=false does not cancel
  // a force passed by the caller.
  if (auto q = req.query.find("purge"); q != req.query.end()) purge = purge || q->second == "true";
  // Devices are not held in the device collection itself. They are the instances of the ordinary
  // collection with the same slug, which may not exist and then counts as 0 devices.
  auto devices = collections_.find(slug);
  size_t device_count = devices == collections_.end() ? 0 : devices->second.instances.size();
  if (!purge && (!it->second.workloads.empty() || device_count > 0)) {
    return ErrorReply(422, "device collection " + slug + " still holds " + std::to_string(it->second.workloads.size()) +
                               " workloads and " + std::to_string(device_count) + " devices");
  }
  // Only the devices are removed; the ordinary collection stays, with no instances. The workloads
  // go with the entry erased on the next line.
  if (devices != collections_.end()) devices->second.instances.clear();
  device_collections_.erase(it);
  return {204, std::nullopt};
}

// Creates or replaces a device collection and answers 200 in both cases. All checks run before
// anything is stored.
ApiReply Api::PutDeviceCollection(const std::string& slug, const Json& body) {
  if (auto e = check::Types(body, {{"adminEmails", kStringArray},
                                   {"deviceType", kString},
                                   {"deviceTypeConfiguration", kObject},
                                   {"displayName", kString},
                                   {"slug", kString}})) {
    return *e;
  }
  if (auto e = check::Required(body, {"slug", "deviceType", "deviceTypeConfiguration"})) return *e;
  // Checked apart from the other members because it must be present but may be empty.
  if (auto e = check::Required(body, {"displayName"}, "", /*allow_empty=*/true)) return *e;
  if (body["slug"] != slug) return ErrorReply(422, "slug in the body does not match the path");
  if (auto e = check::OneOf(body, "deviceType", {"aws-vm", "azure-vm", "gcp-vm", "tpm"})) return *e;
  if (auto e = check::Emails(body, "adminEmails", /*required=*/false)) return *e;
  std::string type = body["deviceType"];
  auto it = device_collections_.find(slug);
  // The type is fixed by the first put. Changing an "aws-vm" collection to "tpm" gets a 422, and
  // the collection has to be deleted and created again.
  if (it != device_collections_.end() && it->second.record["deviceType"] != type) {
    return ErrorReply(422, "the device type of a device collection cannot change");
  }
  if (auto e = CheckConfiguration(type, body["deviceTypeConfiguration"], !attestation_authorities_.empty())) return *e;
  // Built afresh from the request, so a replacement keeps nothing of the old record except the
  // administrators carried over below.
  Json record = {{"deviceType", type},
                 {"deviceTypeConfiguration", body["deviceTypeConfiguration"]},
                 {"displayName", body["displayName"]},
                 {"slug", slug}};
  if (it != device_collections_.end()) {
    // The agent authority's administrators are set once, when it is created.
    if (it->second.record.contains("adminEmails")) record["adminEmails"] = it->second.record["adminEmails"];
    // Only the record is assigned; the workloads in the same entry are kept.
    it->second.record = record;
    return {200, WithoutAdmins(record)};
  }
  // This is the only put that takes administrators from the body. If none are sent now, a later
  // put cannot add them, since it copies them from the stored record.
  if (body.contains("adminEmails")) record["adminEmails"] = body["adminEmails"];
  device_collections_[slug].record = record;
  return {200, WithoutAdmins(record)};
}

}  // namespace kestrelon::mockapi
