// Collections and their instances.
#include "api.h"

namespace kestrelon::mockapi {

namespace {

using check::Kind;

// Lists honour pagination[first] (1..1000) and pagination[after] (the key of
// the last item of the previous page); items come in key order.
template <typename Map, typename Fn>
ApiReply Page(const ApiRequest& req, const Map& items, Fn reply_of) {
  // Without pagination[first] the limit is larger than any map, so all items are returned.
  size_t first = SIZE_MAX;
  std::string after;
  if (auto it = req.query.find("pagination[first]"); it != req.query.end()) {
    char* end = nullptr;
    long n = std::strtol(it->second.c_str(), &end, 10);
    // The whole text must be a number: "12x" leaves end at the "x" and is refused. A value too
    // large for long is clamped by strtol to the largest long, which then fails the upper bound.
    if (it->second.empty() || *end != '\0' || n < 1 || n > 1000) {
      return ErrorReply(400, "pagination[first] must be a number from 1 to 1000");
    }
    first = static_cast<size_t>(n);
  }
  if (auto it = req.query.find("pagination[after]"); it != req.query.end()) after = it->second;
  Json list = Json::array();
  // upper_bound starts strictly after the given key, so that key need not exist any more; deleting
  // the last item seen does not break the next page. With keys a, b and c, after=a and first=1
  // give b.
  for (auto it = after.empty() ? items.begin() : items.upper_bound(after); it != items.end() && list.size() < first;
       ++it) {
    list.push_back(reply_of(it->second));
  }
  return {200, list};
}

}  // namespace

// The count is taken from the map for each reply and is not written by the create and put
// handlers, so it cannot fall behind the instances.
Json Api::CollectionReply(const Collection& c) const {
  Json out = c.record;
  out["instanceCount"] = c.instances.size();
  return out;
}

// One segment lists or creates, two address a single collection, and three or more go to
// CollectionInstances. With force, a collection is deleted together with its instances.
ApiReply Api::Collections(const ApiRequest& req, bool force) {
  const auto& s = req.segments;
  if (s.size() == 1) {
    if (req.method == "GET") return Page(req, collections_, [this](const Collection& c) { return CollectionReply(c); });
    if (req.method != "POST") return ErrorReply(405, "method not allowed");
    Json body;
    if (auto e = check::ParseObject(req.body, &body)) return *e;
    if (auto e = check::Types(
            body, {{"displayName", Kind::kString}, {"schemaURI", Kind::kString}, {"slug", Kind::kString}})) {
      return *e;
    }
    if (auto e = check::Required(body, {"slug"})) return *e;
    std::string slug = body["slug"];
    if (collections_.count(slug) != 0) return ErrorReply(409, "collection " + slug + " already exists");
    std::string now = NowRFC3339Millis();
    Collection c;
    c.record = {{"createdAt", now}, {"displayName", body.value("displayName", "")}, {"slug", slug}, {"updatedAt", now}};
    if (body.contains("schemaURI") && body["schemaURI"].is_string()) c.record["schemaURI"] = body["schemaURI"];
    // The reply is built from the stored entry because c has been moved from and no longer holds
    // the record.
    auto& stored = collections_[slug] = std::move(c);
    return {201, CollectionReply(stored)};
  }

  const std::string& slug = s[1];
  auto it = collections_.find(slug);
  if (s.size() >= 3) {
    // Putting an instance creates its collection; everything else needs it.
    // A collection has a slug, so an empty one names none to create.
    bool creates = s.size() == 4 && s[2] == "instances" && req.method == "PUT" && !slug.empty();
    if (it == collections_.end() && !creates) return ErrorReply(404, "collection " + slug + " not found");
    // A null collection is passed only for a PUT of one instance, the one path in
    // CollectionInstances that does not use the pointer. The condition in creates and that branch
    // must be kept in step.
    return CollectionInstances(req, it == collections_.end() ? nullptr : &it->second, slug);
  }
  if (it == collections_.end()) return ErrorReply(404, "collection " + slug + " not found");
  Collection& c = it->second;
  if (req.method == "GET") return {200, CollectionReply(c)};
  if (req.method == "DELETE") {
    if (!c.instances.empty() && !force) {
      return ErrorReply(422,
                        "collection " + slug + " is not empty (" + std::to_string(c.instances.size()) + " instances)");
    }
    collections_.erase(it);
    return {204, std::nullopt};
  }
  // Replaces an existing collection only; an unknown slug was answered with 404 above. The caller
  // must send the full record, but only displayName and schemaURI are taken from it. The
  // timestamps and the count must be present, yet their values are not used.
  if (req.method == "PUT") {
    Json body;
    if (auto e = check::ParseObject(req.body, &body)) return *e;
    if (auto e = check::Types(body, {{"createdAt", Kind::kString},
                                     {"displayName", Kind::kString},
                                     {"instanceCount", Kind::kInteger},
                                     {"schemaURI", Kind::kString},
                                     {"slug", Kind::kString},
                                     {"updatedAt", Kind::kString}})) {
      return *e;
    }
    // Empty strings are allowed because a collection created without a displayName has "" there,
    // and a client must be able to send back what it read.
    if (auto e = check::Required(body, {"createdAt", "displayName", "instanceCount", "slug", "updatedAt"}, "",
                                 /*allow_empty=*/true)) {
      return *e;
    }
    // The slug is also the map key, so a change through the body would leave the record and its
    // key apart.
    if (body["slug"] != slug) return ErrorReply(422, "slug in the body does not match the path");
    c.record["displayName"] = body["displayName"];
    if (body.contains("schemaURI") && body["schemaURI"].is_string()) {
      c.record["schemaURI"] = body["schemaURI"];
    } else {
      // This is a replacement and not a merge: leaving schemaURI out, or sending it as null,
      // removes the stored one.
      c.record.erase("schemaURI");
    }
    c.record["updatedAt"] = NowRFC3339Millis();
    return {200, CollectionReply(c)};
  }
  return ErrorReply(405, "method not allowed");
}

// The caller guarantees at least three segments. c may be null for a PUT of a single instance,
// which goes through PutInstance by slug instead.
ApiReply Api::CollectionInstances(const ApiRequest& req, Collection* c, const std::string& slug) {
  const auto& s = req.segments;
  if (s.size() == 3 && s[2] == "items") {
    if (req.method != "GET") return ErrorReply(405, "method not allowed");
    return Page(req, c->instances, [](const Json& inst) { return inst; });
  }
  // Lets through instances/<id> and instances/<id>/data only. It also guarantees that s[3] exists
  // before it is read.
  if (s[2] != "instances" || s.size() < 4 || s.size() > 5 || (s.size() == 5 && s[4] != "data")) {
    return ErrorReply(404, "not found");
  }
  const std::string& id = s[3];
  if (s.size() == 4 && req.method == "PUT") {
    Json body;
    // Instance data is the user's: its numbers are kept exactly as sent.
    if (auto e = check::ParseObject(req.body, &body, /*keep_nulls=*/true, /*keep_numbers=*/true)) return *e;
    // Nulls were kept in parsing, so {"data": null} is accepted and stores a null; only a body
    // without the member is refused.
    if (!body.contains("data")) return ErrorReply(422, "data is required");
    return PutInstance(slug, id, body["data"]);
  }
  // The pointer is valid from here on, since the one request that may come without a collection
  // has returned above.
  auto it = c->instances.find(id);
  if (it == c->instances.end()) return ErrorReply(404, "instance " + id + " not found in collection " + slug);
  if (s.size() == 5) {
    if (req.method == "GET") return {200, it->second["data"]};
    if (req.method != "PUT") return ErrorReply(405, "method not allowed");
    // Here the body is the bare data, of any JSON type, with no object around it. Unlike the
    // shorter path, this one needs the instance to exist already.
    std::optional<Json> data = ParseKeepingNumbers(req.body);
    if (!data) return ErrorReply(400, "request body is not valid JSON");
    ApiReply r = PutInstance(slug, id, *data);
    // PutInstance returns the whole instance, so the reply is cut down to the part that a GET on
    // this path returns.
    if (r.status == 200) r.body = (*r.body)["data"];
    return r;
  }
  if (req.method == "GET") return {200, it->second};
  if (req.method == "DELETE") {
    c->instances.erase(it);
    return {204, std::nullopt};
  }
  return ErrorReply(405, "method not allowed");
}

// Creates or replaces an instance for both PUT routes, creating the collection too when needed.
// One timestamp is used throughout, so a new instance has equal createdAt and updatedAt.
ApiReply Api::PutInstance(const std::string& slug, const std::string& id, const Json& data) {
  std::string now = NowRFC3339Millis();
  auto [cit, created] = collections_.try_emplace(slug);
  // Only a collection made just now gets a record; an existing one is left as it was, including
  // its updatedAt.
  if (created) cit->second.record = {{"createdAt", now}, {"displayName", ""}, {"slug", slug}, {"updatedAt", now}};
  Collection& c = cit->second;
  // Indexing adds a null for an unknown id, and the next line uses that null to recognise a new
  // instance. createdAt and id are therefore set once and survive later puts.
  Json& inst = c.instances[id];
  if (inst.is_null()) inst = {{"createdAt", now}, {"id", id}};
  Json stored = data;
  // Devices of a device collection get the platform's host ID added to their data.
  if (device_collections_.count(slug) != 0 && stored.is_object()) {
    // A host ID already stored is kept, so replacing a device's data does not change it, and one
    // sent by the caller is overwritten. This has to read the old data before it is replaced
    // below.
    std::string host_id = inst.contains("data") && inst["data"].is_object() && inst["data"].contains("hostID")
                              ? inst["data"]["hostID"].get<std::string>()
                              : NewUUID();
    stored["hostID"] = host_id;
  }
  inst["data"] = std::move(stored);
  inst["updatedAt"] = now;
  return {200, inst};
}

}  // namespace kestrelon::mockapi
