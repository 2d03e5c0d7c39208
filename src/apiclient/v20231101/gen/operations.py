#!/usr/bin/env python3
"""Writes operations.h (parameter records, body aliases, request builders),
client_methods.inc (the Client methods, included inside class Client) and
operations.cc from the operation table below. Run from this folder:
python3 gen/operations.py && clang-format -i operations.h operations.cc
"""
import re

# name, method, path template, query members, body type (None: no body)
OPS = [
    ("GetAttestationAuthorities", "GET", "/attestation-authorities", [], None),
    ("PostAttestationAuthorities", "POST", "/attestation-authorities", [], "AttestationAuthority"),
    ("DeleteAttestationAuthority", "DELETE", "/attestation-authorities/{attestationAuthorityID}", [], None),
    ("GetAttestationAuthority", "GET", "/attestation-authorities/{attestationAuthorityID}", [], None),
    ("PostAuth", "POST", "/auth", [], "PostAuthJSONRequestBody"),
    ("GetAuthorities", "GET", "/authorities", [], None),
    ("PostAuthorities", "POST", "/authorities", [], "NewAuthority"),
    ("PostAuthoritiesCsr", "POST", "/authorities/csr", [], "NewAuthorityCsr"),
    ("DeleteAuthority", "DELETE", "/authorities/{authorityID}", [], None),
    ("GetAuthority", "GET", "/authorities/{authorityID}", [], None),
    ("ListAuthorityProvisioners", "GET", "/authorities/{authorityID}/provisioners", [], None),
    ("PostAuthorityProvisioners", "POST", "/authorities/{authorityID}/provisioners", [], "Provisioner"),
    ("DeleteProvisioner", "DELETE", "/authorities/{authorityID}/provisioners/{provisionerNameOrID}", [], None),
    ("GetProvisioner", "GET", "/authorities/{authorityID}/provisioners/{provisionerNameOrID}", [], None),
    ("PostWebhooks", "POST", "/authorities/{authorityID}/provisioners/{provisionerNameOrID}/webhooks", [],
     "ProvisionerWebhook"),
    ("DeleteWebhook", "DELETE",
     "/authorities/{authorityID}/provisioners/{provisionerNameOrID}/webhooks/{webhookNameOrID}", [], None),
    ("GetWebhook", "GET", "/authorities/{authorityID}/provisioners/{provisionerNameOrID}/webhooks/{webhookNameOrID}",
     [], None),
    ("PostAuthorityRoot", "POST", "/authorities/{authorityID}/root", [], "PostAuthorityRootJSONRequestBody"),
    ("ListCollections", "GET", "/collections", ["pagination"], None),
    ("PostCollections", "POST", "/collections", [], "NewCollection"),
    ("DeleteCollection", "DELETE", "/collections/{collectionSlug}", [], None),
    ("GetCollection", "GET", "/collections/{collectionSlug}", [], None),
    ("PutCollection", "PUT", "/collections/{collectionSlug}", [], "Collection"),
    ("DeleteCollectionInstance", "DELETE", "/collections/{collectionSlug}/instances/{instanceID}", [], None),
    ("GetCollectionInstance", "GET", "/collections/{collectionSlug}/instances/{instanceID}", [], None),
    ("PutCollectionInstance", "PUT", "/collections/{collectionSlug}/instances/{instanceID}", [],
     "PutCollectionInstanceJSONRequestBody"),
    ("GetCollectionInstanceData", "GET", "/collections/{collectionSlug}/instances/{instanceID}/data", [], None),
    ("PutCollectionInstanceData", "PUT", "/collections/{collectionSlug}/instances/{instanceID}/data", [],
     "nlohmann::json"),
    ("ListCollectionInstances", "GET", "/collections/{collectionSlug}/items", ["pagination"], None),
    ("DeleteDeviceCollection", "DELETE", "/device-collections/{collectionSlug}", ["purge"], None),
    ("GetDeviceCollection", "GET", "/device-collections/{collectionSlug}", [], None),
    ("PutDeviceCollection", "PUT", "/device-collections/{collectionSlug}", [], "DeviceCollection"),
    ("DeleteWorkload", "DELETE", "/device-collections/{collectionSlug}/workloads/{workloadSlug}", [], None),
    ("GetWorkload", "GET", "/device-collections/{collectionSlug}/workloads/{workloadSlug}", [], None),
    ("PutWorkload", "PUT", "/device-collections/{collectionSlug}/workloads/{workloadSlug}", [], "Workload"),
    ("PostDeviceEnrollmentToken", "POST", "/device-collections/{collectionSlug}/{instanceID}/enrollment-token", [],
     "NewEnrollmentToken"),
    ("GetSshGrants", "GET", "/grants", [], None),
    ("PostSshGrants", "POST", "/grants", [], "NewGrant"),
    ("DeleteSshGrant", "DELETE", "/grants/{grantID}", [], None),
    ("GetSshGrant", "GET", "/grants/{grantID}", [], None),
    ("GetSshGroups", "GET", "/groups", ["pagination"], None),
    ("GetSshGroup", "GET", "/groups/{groupID}", [], None),
    ("GetSshHosts", "GET", "/hosts", ["active", "bastion", "pagination"], None),
    ("GetSshHost", "GET", "/hosts/{hostID}", [], None),
    ("PostHostsHostIDTags", "POST", "/hosts/{hostID}/tags", [], "NewTag"),
    ("UnregisterSshHost", "POST", "/hosts/{hostID}/unregister", [], None),
    ("GetPlatforms", "GET", "/platforms", ["pagination"], None),
    ("PutPlatform", "PUT", "/platforms/{platformSlug}", [], "NewPlatform"),
    ("GetSshHostTags", "GET", "/tags", ["pagination"], None),
    ("GetSshUsers", "GET", "/users", ["pagination"], None),
]

QUERY = {
    "purge": ("purge", "std::optional<bool>"),
    "active": ("active", "std::optional<bool>"),
    "bastion": ("bastion", "std::optional<bool>"),
    "pagination": ("pagination", "std::optional<v20231101::Pagination>"),
}


def path_params(path):
    return re.findall(r"\{(\w+)\}", path)


def snake(name):
    """The C++ name of a path parameter: collectionSlug -> collection_slug,
    authorityID -> authority_id."""
    name = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    return re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", name).lower()


def body_alias(name, body):
    alias = f"{name}JSONRequestBody"
    return alias


def has_params(name):
    return name != "PostAuth"


def sig_tail(name, body, with_body):
    parts = []
    if has_params(name):
        parts.append(f"const {name}Params& params")
    if body:
        if with_body:
            parts.append("std::string_view content_type, std::string body")
        else:
            parts.append(f"const {body_alias(name, body)}& body")
    return parts


def path_args(path):
    return [f"std::string_view {snake(p)}" for p in path_params(path)]


def main():
    h, inc, cc = [], [], []
    h.append("// Generated by gen/operations.py from its operation table; edit the table, not this file.")
    h.append("// Parameter records, request body names and request builders of every API")
    h.append("// operation. A builder returns the request or an error and sends nothing.")
    h.append("#pragma once\n")
    h.append("#include <optional>\n#include <string>\n#include <string_view>\n")
    h.append('#include "apiclient/v20231101/http.h"\n#include "apiclient/v20231101/provisioner.h"\n'
             '#include "apiclient/v20231101/records.h"\n#include "apiclient/v20231101/workload.h"\n')
    h.append("namespace kestrelon::apiclient::v20231101 {\n")
    for name, method, path, query, body in OPS:
        if has_params(name):
            h.append(f"struct {name}Params {{")
            for q in query:
                member, typ = QUERY[q]
                h.append(f'  {typ} {member};  // query "{q}"')
            h.append('  std::optional<std::string> x_request_id;  // header "X-Request-Id"')
            h.append('  std::optional<std::string> accept;        // header "Accept"')
            h.append("};")
        if body and body_alias(name, body) != body:
            h.append(f"using {body_alias(name, body)} = {body};")
    h.append("")
    for name, method, path, query, body in OPS:
        args = ["std::string_view server"] + path_args(path) + sig_tail(name, body, False)
        h.append(f"// {method} {path}")
        h.append(f"base::Result<Request> New{name}Request({', '.join(args)});")
        if body:
            args = ["std::string_view server"] + path_args(path) + sig_tail(name, body, True)
            h.append(f"base::Result<Request> New{name}RequestWithBody({', '.join(args)});")
    h.append("\n}  // namespace kestrelon::apiclient::v20231101")

    inc.append("// Generated by gen/operations.py; included inside class Client.")
    for name, method, path, query, body in OPS:
        editors = "const std::vector<RequestEditorFn>& editors = {}"
        args = ["const base::Context& ctx"] + path_args(path) + sig_tail(name, body, False) + [editors]
        inc.append(f"// {method} {path}")
        inc.append(f"base::Result<Response> {name}({', '.join(args)}) const;")
        if body:
            args = ["const base::Context& ctx"] + path_args(path) + sig_tail(name, body, True) + [editors]
            inc.append(f"base::Result<Response> {name}WithBody({', '.join(args)}) const;")

    cc.append("// Generated by gen/operations.py from its operation table; edit the table, not this file.")
    cc.append('#include "apiclient/v20231101/client.h"\n')
    cc.append("namespace kestrelon::apiclient::v20231101 {\n")
    for name, method, path, query, body in OPS:
        pp = path_params(path)
        pieces = re.split(r"\{\w+\}", path)
        expr = " + ".join(
            [f'std::string("{pieces[0]}")'] +
            sum([[f"url::PathSegmentEscape({snake(p)})", f'"{pieces[i + 1]}"'] for i, p in enumerate(pp)], []))
        expr = expr.replace(' + ""', "")
        params_hdr = "&params.x_request_id, &params.accept" if has_params(name) else "nullptr, nullptr"

        def builder_body(body_expr, ctype_expr):
            # An empty identifier would name the collection of objects
            # (or another route) rather than one object: refused unsent.
            out = [f'  if ({snake(p)}.empty()) return base::Error{{"{p} is empty: no request is sent without it"}};'
                   for p in pp]
            out.append(f"  std::string path = {expr};")
            if query:
                out.append("  std::vector<std::pair<std::string, std::string>> query;")
                for q in query:
                    member, _ = QUERY[q]
                    if q == "pagination":
                        out.append(f"  if (params.{member}) internal::AddPagination(query, *params.{member});")
                    else:
                        out.append(f'  if (params.{member}) query.emplace_back("{q}", *params.{member} ? "true" : "false");')
                qarg = "&query"
            else:
                qarg = "nullptr"
            out.append(f'  return internal::NewRequest(server, "{method}", path, {qarg}, {body_expr}, {ctype_expr}, '
                       f"{params_hdr});")
            return out

        call_params = (["params"] if has_params(name) else [])
        if body:
            args = ["std::string_view server"] + path_args(path) + sig_tail(name, body, False)
            cc.append(f"base::Result<Request> New{name}Request({', '.join(args)}) {{")
            cc.append("  auto buf = Marshal(body);")
            cc.append("  if (!buf.ok()) return buf.error();")
            call = ", ".join(["server"] + [snake(p) for p in pp] + call_params + ['"application/json"', "std::move(*buf)"])
            cc.append(f"  return New{name}RequestWithBody({call});")
            cc.append("}\n")
            args = ["std::string_view server"] + path_args(path) + sig_tail(name, body, True)
            cc.append(f"base::Result<Request> New{name}RequestWithBody({', '.join(args)}) {{")
            cc.extend(builder_body("std::optional<std::string>(std::move(body))", "content_type"))
            cc.append("}\n")
        else:
            args = ["std::string_view server"] + path_args(path) + sig_tail(name, body, False)
            cc.append(f"base::Result<Request> New{name}Request({', '.join(args)}) {{")
            cc.extend(builder_body("std::nullopt", "std::nullopt"))
            cc.append("}\n")
    for name, method, path, query, body in OPS:
        pp = path_params(path)
        call_params = (["params"] if has_params(name) else [])
        editors = "const std::vector<RequestEditorFn>& editors"
        args = ["const base::Context& ctx"] + path_args(path) + sig_tail(name, body, False) + [editors]
        cc.append(f"base::Result<Response> Client::{name}({', '.join(args)}) const {{")
        call = ", ".join(["server"] + [snake(p) for p in pp] + call_params + (["body"] if body else []))
        cc.append(f"  return Send(ctx, New{name}Request({call}), editors);")
        cc.append("}\n")
        if body:
            args = ["const base::Context& ctx"] + path_args(path) + sig_tail(name, body, True) + [editors]
            cc.append(f"base::Result<Response> Client::{name}WithBody({', '.join(args)}) const {{")
            call = ", ".join(["server"] + [snake(p) for p in pp] + call_params + ["content_type", "std::move(body)"])
            cc.append(f"  return Send(ctx, New{name}RequestWithBody({call}), editors);")
            cc.append("}\n")
    cc.append("}  // namespace kestrelon::apiclient::v20231101")
    open("operations.h", "w").write("\n".join(h) + "\n")
    open("client_methods.inc", "w").write("\n".join(inc) + "\n")
    open("operations.cc", "w").write("\n".join(cc) + "\n")


main()
