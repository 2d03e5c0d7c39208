// The REST client of the platform's API, version 2023-11-01. One method per
// API operation builds the request (operations.h), binds it to the caller's
// context, runs the request editors (the client's, then the call's) and
// sends it through the transport. The raw response comes back whatever its
// status; the client decodes nothing, retries nothing and sets no time limit.
//
//   auto client = NewClient("https://api.example.com/api", {WithRequestEditorFn(auth)});
//   auto resp = (*client)->GetCollection(ctx, "devices", GetCollectionParams{});
//   Collection c;
//   if (resp.ok() && resp->status_code == 200) Unmarshal(resp->body, &c);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apiclient/v20231101/codec.h"
#include "apiclient/v20231101/curl_doer.h"
#include "apiclient/v20231101/gojson.h"
#include "apiclient/v20231101/http.h"
#include "apiclient/v20231101/operations.h"
#include "apiclient/v20231101/provisioner.h"
#include "apiclient/v20231101/records.h"
#include "apiclient/v20231101/unions.h"
#include "apiclient/v20231101/workload.h"
#include "base/context.h"
#include "base/result.h"

namespace kestrelon::apiclient::v20231101 {

// The API version this client speaks, sent on every request in
// kAPIVersionHeader.
inline constexpr std::string_view kAPIVersion = "2023-11-01";
inline constexpr std::string_view kAPIVersionHeader = "X-Kestrelon-Api-Version";

// Changes a request before it is sent (headers, typically). An error stops
// the call; the request is not sent. Must be safe for concurrent use.
using RequestEditorFn = std::function<base::Status(const base::Context& ctx, Request& req)>;

class Client;
// Configures a client under construction.
using ClientOption = std::function<base::Status(Client& c)>;

// Read-only after NewClient; share it freely between threads.
class Client {
 public:
  std::string server;                            // always ends with "/"
  std::shared_ptr<HttpRequestDoer> doer;         // the transport
  std::vector<RequestEditorFn> request_editors;  // run in order on every request

#include "apiclient/v20231101/client_methods.inc"

 private:
  base::Result<Response> Send(const base::Context& ctx, base::Result<Request> req,
                              const std::vector<RequestEditorFn>& editors) const;
};

// Applies the options in order (the first error ends it), appends "/" to
// the server URL when missing and installs the default transport (CurlDoer)
// when no option set one.
base::Result<std::shared_ptr<Client>> NewClient(std::string server, const std::vector<ClientOption>& opts = {});

// Appends fn to the client's request editors. Never fails.
ClientOption WithRequestEditorFn(RequestEditorFn fn);
// Replaces the transport.
ClientOption WithHTTPClient(std::shared_ptr<HttpRequestDoer> doer);

namespace internal {
// Builds a request as every operation does: server URL parsed, "." + path
// resolved against it, the query (when the operation has one) sorted and
// form-encoded, Content-Type for a body, the API version, the two header
// parameters.
base::Result<Request> NewRequest(std::string_view server, std::string_view method, std::string_view path,
                                 const std::vector<std::pair<std::string, std::string>>* query,
                                 std::optional<std::string> body, std::optional<std::string_view> content_type,
                                 const std::optional<std::string>* x_request_id,
                                 const std::optional<std::string>* accept);
// The deepObject form of the "pagination" parameter.
void AddPagination(std::vector<std::pair<std::string, std::string>>& query, const Pagination& p);
}  // namespace internal

}  // namespace kestrelon::apiclient::v20231101
