// The in-memory platform: objects, their rules, and the routing of /api paths.
// Knows nothing of HTTP transport; server.cc feeds it decoded requests.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace kestrelon::mockapi {

struct ApiRequest {
  std::string method;
  std::vector<std::string> segments;              // decoded path segments after /api
  std::multimap<std::string, std::string> query;  // decoded query pairs
  std::string body;
};

struct ApiReply {
  int status = 200;
  std::optional<Json> body;  // no body when absent (204)
};

ApiReply ErrorReply(int status, const std::string& message);

// A stored webhook as the API returns it: never the credentials the platform
// holds for calling out, and the secret only when `with_secret` (the create
// reply of an external webhook).
Json WebhookReply(Json w, bool with_secret);

class Api {
 public:
  // team: the label between an authority's subdomain and the fixed domain suffix.
  explicit Api(std::string team);

  // force: delete behind the platform's own rules (non-empty collections,
  // devices and workloads are removed with their parent).
  ApiReply Handle(const ApiRequest& req, bool force = false);

  // Everything stored, keyed by kind (replies as the API would send them,
  // plus the members the API never returns).
  Json Dump() const;

  // Applies a JSON merge patch to the stored object at an API path
  // (segments after /api). 200 with the patched object, or 404.
  ApiReply Patch(const std::vector<std::string>& segments, const Json& patch);

  // Whether an object is stored at the API path (segments after /api).
  bool Has(const std::vector<std::string>& segments);

  std::string DomainFor(const std::string& subdomain) const;

 private:
  struct Collection {
    Json record;
    std::map<std::string, Json> instances;
  };
  struct Provisioner {
    Json record;
    std::map<std::string, Json> webhooks;  // id -> full record (credentials included)
  };
  struct DeviceCollection {
    Json record;  // adminEmails included; replies leave it out
    std::map<std::string, Json> workloads;
  };

  ApiReply Authorities(const ApiRequest& req);
  ApiReply CreateAuthority(const Json& body);
  ApiReply AttestationAuthorities(const ApiRequest& req);
  ApiReply CreateAttestationAuthority(const Json& body);
  ApiReply Collections(const ApiRequest& req, bool force);
  ApiReply CollectionInstances(const ApiRequest& req, Collection* collection, const std::string& slug);
  ApiReply PutInstance(const std::string& slug, const std::string& id, const Json& data);
  Json CollectionReply(const Collection& c) const;
  ApiReply Provisioners(const ApiRequest& req, const std::string& authority_id);
  ApiReply CreateProvisioner(const std::string& authority_id, Json body);
  ApiReply Webhooks(const ApiRequest& req, Provisioner* p);
  ApiReply CreateWebhook(Provisioner* p, const Json& body);
  Json ProvisionerReply(const Provisioner& p) const;
  Provisioner* FindProvisioner(const std::string& authority_id, const std::string& name_or_id);
  ApiReply DeviceCollections(const ApiRequest& req, bool force);
  ApiReply PutDeviceCollection(const std::string& slug, const Json& body);
  ApiReply Workloads(const ApiRequest& req, DeviceCollection* dc);
  ApiReply PutWorkload(DeviceCollection* dc, const std::string& slug, const Json& body);
  Json* Locate(const std::vector<std::string>& segments);

  std::string team_;
  mutable std::mutex mu_;
  std::map<std::string, Json> authorities_;                                 // id -> reply
  std::map<std::string, Json> attestation_authorities_;                     // id -> reply
  std::map<std::string, Collection> collections_;                           // slug ->
  std::map<std::string, std::map<std::string, Provisioner>> provisioners_;  // authority id -> id ->
  std::map<std::string, DeviceCollection> device_collections_;              // slug ->
};

// Request-body checks shared by the handlers.
namespace check {

// Parses body as a JSON object; a 400 reply when it is not one. Top-level
// members set to null count as absent and are dropped unless keep_nulls.
std::optional<ApiReply> ParseObject(const std::string& body, Json* out, bool keep_nulls = false,
                                    bool keep_numbers = false);

enum class Kind { kString, kBool, kInteger, kStringArray, kObject, kAny };
// 400 when a present (non-null) member has the wrong JSON type.
std::optional<ApiReply> Types(const Json& obj, std::initializer_list<std::pair<const char*, Kind>> members,
                              const std::string& where = "");
// 422 when a member is missing or (for strings) empty.
std::optional<ApiReply> Required(const Json& obj, std::initializer_list<const char*> members,
                                 const std::string& where = "", bool allow_empty = false);
// 422 when the member is present and not one of the values.
std::optional<ApiReply> OneOf(const Json& obj, const char* member, std::initializer_list<const char*> values,
                              const std::string& where = "");
// 422 when a present string member does not parse as a duration.
std::optional<ApiReply> Duration(const Json& obj, const char* member, const std::string& where = "");
// Rewrites a present duration member to its canonical text, as the platform stores it.
void NormalizeDuration(Json& obj, const char* member);
// 422 unless each array element is unique and an e-mail address.
std::optional<ApiReply> Emails(const Json& obj, const char* member, bool required);

}  // namespace check

}  // namespace kestrelon::mockapi
