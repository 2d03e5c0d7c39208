/*
 * Builds a client from options and carries each request from its parts to the transport.
 * NewRequest turns server, path, query and body into a Request or an error, and Send takes either,
 * so a failed build comes back through the same return path. Send then runs the editors and hands
 * the request to `doer`.
 */
#include "apiclient/v20231101/client.h"

namespace kestrelon::apiclient::v20231101 {

base::Result<std::shared_ptr<Client>> NewClient(std::string server, const std::vector<ClientOption>& opts) {
  auto c = std::make_shared<Client>();
  c->server = std::move(server);
  for (const auto& opt : opts) {
    auto st = opt(*c);
    if (!st.ok()) return st.error();
  }
  // Runs after the options, so a server set by one is covered too. The slash makes the last
  // segment count as a directory when paths are resolved.
  if (c->server.empty() || c->server.back() != '/') c->server += '/';
  if (!c->doer) c->doer = NewDefaultDoer();
  return c;
}

ClientOption WithRequestEditorFn(RequestEditorFn fn) {
  return [fn = std::move(fn)](Client& c) {
    // Copies `fn`, so one option can configure several clients.
    c.request_editors.push_back(fn);
    return base::Status::Ok();
  };
}

ClientOption WithHTTPClient(std::shared_ptr<HttpRequestDoer> doer) {
  return [doer = std::move(doer)](Client& c) {
    c.doer = doer;
    return base::Status::Ok();
  };
}

base::Result<Response> Client::Send(const base::Context& ctx, base::Result<Request> req,
                                    const std::vector<RequestEditorFn>& editors) const {
  if (!req.ok()) return req.error();
  // Set before the editors run, so they see the request with its context.
  req->context = ctx;
  for (const auto& fn : request_editors) {
    auto st = fn(ctx, *req);
    if (!st.ok()) return st.error();
  }
  // The call's editors run last and can override what the client's set.
  for (const auto& fn : editors) {
    auto st = fn(ctx, *req);
    if (!st.ok()) return st.error();
  }
  base::Result<Response> reply = doer->Do(ctx, *req);
  // Taken after editing, so it is the URL actually requested.
  if (reply.ok()) reply->url = req->url;
  return reply;
}

namespace internal {

base::Result<Request> NewRequest(std::string_view server, std::string_view method, std::string_view path,
                                 const std::vector<std::pair<std::string, std::string>>* query,
                                 std::optional<std::string> body, std::optional<std::string_view> content_type,
                                 const std::optional<std::string>* x_request_id,
                                 const std::optional<std::string>* accept) {
  auto base = url::Parse(server);
  if (!base.ok()) return base.error();
  std::string ref = ".";
  ref.append(path);
  url::URL u = url::ResolvePath(*base, ref);
  if (query && !query->empty()) u.query = url::EncodeQuery(*query);
  Request req;
  req.method.assign(method);
  req.url = u.String();
  req.body = std::move(body);
  if (content_type) req.header.Add("Content-Type", *content_type);
  req.header.Set(kAPIVersionHeader, kAPIVersion);
  // A null pointer or an empty optional both leave the header out.
  if (x_request_id && *x_request_id) req.header.Set("X-Request-Id", **x_request_id);
  if (accept && *accept) req.header.Set("Accept", **accept);
  return req;
}

void AddPagination(std::vector<std::pair<std::string, std::string>>& query, const Pagination& p) {
  // Pairs are built from the values themselves rather than from query text
  // that is split again, so a cursor holding & or = stays one value.
  if (p.After) query.emplace_back("pagination[after]", *p.After);
  if (p.First) query.emplace_back("pagination[first]", std::to_string(*p.First));
}

}  // namespace internal
}  // namespace kestrelon::apiclient::v20231101
