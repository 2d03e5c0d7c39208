/*
 * Routes mock API requests by their first path segment, and holds the body checks plus direct ways
 * to read and alter the stored state. A check returns an empty optional when the body passes and a
 * ready error reply when it does not, so a caller can return the first reply it gets. Wrong JSON
 * or a wrong type gives 400, while a missing or unacceptable value gives 422. The stored maps are
 * shared by all requests, and the public entry points that touch them take one mutex first.
 */
#include "api.h"

#include <algorithm>

namespace kestrelon::mockapi {

ApiReply ErrorReply(int status, const std::string& message) { return {status, Json{{"message", message}}}; }

namespace check {

namespace {
// Builds the member path used in error messages: where "config" and member "ttl" give
// "config.ttl", and an empty where gives just "ttl".
std::string Name(const std::string& where, const char* member) {
  return where.empty() ? std::string(member) : where + "." + member;
}
}  // namespace

// Writes *out only on success, so after an error reply the caller's value is unchanged.
std::optional<ApiReply> ParseObject(const std::string& body, Json* out, bool keep_nulls, bool keep_numbers) {
  Json parsed;
  if (keep_numbers) {
    auto exact = ParseKeepingNumbers(body);
    if (!exact) return ErrorReply(400, "request body is not valid JSON");
    parsed = std::move(*exact);
  } else {
    // With exceptions off, bad input yields a discarded value, which must be tested before
    // is_object() to keep the two error messages apart.
    parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return ErrorReply(400, "request body is not valid JSON");
  }
  if (!parsed.is_object()) return ErrorReply(400, "request body must be a JSON object");
  if (!keep_nulls) {
    // Only top-level nulls go: {"a":null,"b":{"c":null}} becomes {"b":{"c":null}}. Erasing
    // invalidates the iterator, so the loop carries on from the one erase() returns.
    for (auto it = parsed.begin(); it != parsed.end();) it = it->is_null() ? parsed.erase(it) : std::next(it);
  }
  *out = std::move(parsed);
  return std::nullopt;
}

// Absent and null members pass here; Required is what rejects them. The first mismatch in list
// order decides the reply.
std::optional<ApiReply> Types(const Json& obj, std::initializer_list<std::pair<const char*, Kind>> members,
                              const std::string& where) {
  for (const auto& [member, kind] : members) {
    auto it = obj.find(member);
    if (it == obj.end() || it->is_null()) continue;
    bool ok = true;
    const char* want = "";
    switch (kind) {
      case Kind::kString:
        ok = it->is_string();
        want = "a string";
        break;
      case Kind::kBool:
        ok = it->is_boolean();
        want = "a boolean";
        break;
      case Kind::kInteger:
        // Tests how the number is stored, not its value, so 5 passes but a 5.0 held as floating
        // point fails.
        ok = it->is_number_integer();
        want = "an integer";
        break;
      case Kind::kObject:
        ok = it->is_object();
        want = "an object";
        break;
      case Kind::kAny:
        break;
      case Kind::kStringArray:
        want = "an array of strings";
        ok = it->is_array();
        // Iterating a scalar visits the scalar itself, so the running ok keeps a bare string from
        // passing as an array of strings.
        for (const auto& e : *it) ok = ok && e.is_string();
        break;
    }
    if (!ok) return ErrorReply(400, Name(where, member) + " must be " + want);
  }
  return std::nullopt;
}

// The emptiness test covers strings only: with allow_empty false, "" is refused but an empty array
// or object passes.
std::optional<ApiReply> Required(const Json& obj, std::initializer_list<const char*> members, const std::string& where,
                                 bool allow_empty) {
  for (const char* member : members) {
    auto it = obj.find(member);
    if (it == obj.end() || it->is_null() || (!allow_empty && it->is_string() && it->get<std::string>().empty())) {
      return ErrorReply(422, Name(where, member) + " is required");
    }
  }
  return std::nullopt;
}

std::optional<ApiReply> OneOf(const Json& obj, const char* member, std::initializer_list<const char*> values,
                              const std::string& where) {
  auto it = obj.find(member);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  for (const char* v : values) {
    // A value that is not a string never equals a candidate, so it ends in the 422 below.
    if (*it == v) return std::nullopt;
  }
  std::string allowed;
  for (const char* v : values) allowed += (allowed.empty() ? "" : ", ") + std::string(v);
  return ErrorReply(422, Name(where, member) + " must be one of " + allowed);
}

// Lets a member that is absent or not a string through, leaving the type error to Types.
std::optional<ApiReply> Duration(const Json& obj, const char* member, const std::string& where) {
  auto it = obj.find(member);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  if (!ParseDuration(it->get<std::string>())) {
    return ErrorReply(422, Name(where, member) + " is not a valid duration: " + it->get<std::string>());
  }
  return std::nullopt;
}

// Rewrites the member in place in FormatDuration's form, so different spellings of one duration
// are stored alike. Text that does not parse stays as it was.
void NormalizeDuration(Json& obj, const char* member) {
  auto it = obj.find(member);
  if (it == obj.end() || !it->is_string()) return;
  if (auto d = ParseDuration(it->get<std::string>())) *it = FormatDuration(*d);
}

// Run Types with kStringArray first, because get<std::string>() throws on an element that is not a
// string. An empty array passes unless required is set.
std::optional<ApiReply> Emails(const Json& obj, const char* member, bool required) {
  auto it = obj.find(member);
  if (it == obj.end() || it->is_null()) {
    if (required) return ErrorReply(422, std::string(member) + " must hold at least one e-mail address");
    return std::nullopt;
  }
  if (required && it->empty()) return ErrorReply(422, std::string(member) + " must hold at least one e-mail address");
  std::vector<std::string> seen;
  for (const auto& e : *it) {
    std::string text = e.get<std::string>();
    if (!IsEmail(text)) return ErrorReply(422, std::string(member) + ": not an e-mail address: " + text);
    // Compares exact text, so two addresses that differ only in letter case are not duplicates.
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) {
      return ErrorReply(422, std::string(member) + ": duplicate address: " + text);
    }
    seen.push_back(text);
  }
  return std::nullopt;
}

}  // namespace check

Api::Api(std::string team) : team_(std::move(team)) {}

std::string Api::DomainFor(const std::string& subdomain) const {
  return subdomain + "." + team_ + ".ca.kestrelon.test";
}

ApiReply Api::Handle(const ApiRequest& req, bool force) {
  // Held until the handler returns, so each request sees and changes the state as one step.
  // std::mutex is not recursive: a handler that called Has, Patch or Dump would lock it a second
  // time.
  std::lock_guard<std::mutex> lock(mu_);
  const auto& s = req.segments;
  if (s.empty()) return ErrorReply(404, "not found");
  if (s[0] == "authorities") return Authorities(req);
  if (s[0] == "attestation-authorities") return AttestationAuthorities(req);
  if (s[0] == "collections") return Collections(req, force);
  if (s[0] == "device-collections") return DeviceCollections(req, force);
  return ErrorReply(404, "not found");
}

// Flattens the nested state into one array per kind. Nested entries are copied before their
// parent's keys are added, so those keys never reach the stored records.
Json Api::Dump() const {
  std::lock_guard<std::mutex> lock(mu_);
  Json out = {{"authorities", Json::array()}, {"attestationAuthorities", Json::array()},
              {"collections", Json::array()}, {"provisioners", Json::array()},
              {"webhooks", Json::array()},    {"deviceCollections", Json::array()},
              {"workloads", Json::array()},   {"collectionInstances", Json::array()}};
  for (const auto& [id, a] : authorities_) out["authorities"].push_back(a);
  for (const auto& [id, a] : attestation_authorities_) out["attestationAuthorities"].push_back(a);
  for (const auto& [slug, c] : collections_) {
    out["collections"].push_back(CollectionReply(c));
    for (const auto& [id, inst] : c.instances) {
      Json entry = inst;
      entry["collectionSlug"] = slug;
      out["collectionInstances"].push_back(entry);
    }
  }
  for (const auto& [aid, ps] : provisioners_) {
    for (const auto& [pid, p] : ps) {
      Json entry = p.record;
      entry["authorityID"] = aid;
      out["provisioners"].push_back(entry);
      for (const auto& [wid, w] : p.webhooks) {
        Json hook = w;
        hook["authorityID"] = aid;
        hook["provisionerID"] = pid;
        out["webhooks"].push_back(hook);
      }
    }
  }
  for (const auto& [slug, dc] : device_collections_) {
    out["deviceCollections"].push_back(dc.record);
    for (const auto& [ws, w] : dc.workloads) {
      Json entry = w;
      entry["deviceCollectionSlug"] = slug;
      out["workloads"].push_back(entry);
    }
  }
  return out;
}

// Takes no lock: the caller must hold mu_, and keep it while using the returned pointer, which
// points straight into the maps. An unknown path or missing parent gives nullptr.
Json* Api::Locate(const std::vector<std::string>& s) {
  // The return type follows the map's value type, so one lambda serves maps of plain Json and maps
  // of structs that wrap a record.
  auto find = [](auto& map, const std::string& key) -> decltype(&map.begin()->second) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  };
  if (s.size() == 2 && s[0] == "authorities") return find(authorities_, s[1]);
  if (s.size() == 2 && s[0] == "attestation-authorities") return find(attestation_authorities_, s[1]);
  if (s.size() >= 2 && s[0] == "collections") {
    Collection* c = find(collections_, s[1]);
    if (c == nullptr) return nullptr;
    if (s.size() == 2) return &c->record;
    if (s.size() == 4 && s[2] == "instances") return find(c->instances, s[3]);
    return nullptr;
  }
  if (s.size() >= 4 && s[0] == "authorities" && s[2] == "provisioners") {
    Provisioner* p = FindProvisioner(s[1], s[3]);
    if (p == nullptr) return nullptr;
    if (s.size() == 4) return &p->record;
    if (s.size() == 6 && s[4] == "webhooks") {
      for (auto& [id, w] : p->webhooks) {
        // A webhook answers to its id or its name; the first match in map order wins.
        if (id == s[5] || w.value("name", "") == s[5]) return &w;
      }
    }
    return nullptr;
  }
  if (s.size() >= 2 && s[0] == "device-collections") {
    DeviceCollection* dc = find(device_collections_, s[1]);
    if (dc == nullptr) return nullptr;
    if (s.size() == 2) return &dc->record;
    if (s.size() == 4 && s[2] == "workloads") return find(dc->workloads, s[3]);
  }
  return nullptr;
}

bool Api::Has(const std::vector<std::string>& segments) {
  std::lock_guard<std::mutex> lock(mu_);
  return Locate(segments) != nullptr;
}

// Applies a JSON merge patch directly to the stored record, without the checks above. A null in
// the patch removes that member: {"a":1,"b":2} patched with {"a":null} leaves {"b":2}. A patch
// that is not an object replaces the whole record.
ApiReply Api::Patch(const std::vector<std::string>& segments, const Json& patch) {
  std::lock_guard<std::mutex> lock(mu_);
  Json* target = Locate(segments);
  if (target == nullptr) return ErrorReply(404, "no object at that path");
  target->merge_patch(patch);
  return {200, *target};
}

}  // namespace kestrelon::mockapi
