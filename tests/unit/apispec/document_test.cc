// The embedded document: its OpenAPI 3.1 shape, its decoding, and how
// failures reach every caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apiclient/v20231101/spec.h"
#include "embed.h"

namespace v = kestrelon::apiclient::v20231101;
using nlohmann::ordered_json;

namespace {

// Gives the decoded bytes as parsed JSON with each "$ref" still in place, unlike GetSwagger, whose
// document has them resolved. The check is an EXPECT because gtest's ASSERT macros can only be
// used in functions that return void.
ordered_json RawDocument() {
  auto bytes = v::DecodeSpec();
  EXPECT_TRUE(bytes.ok()) << bytes.error().message;
  return ordered_json::parse(bytes.value());
}

// Depth-first walk that visits a node before its children, scalars included. `where` grows by "/"
// plus a key or index and keys are not escaped, so "/hosts" under "paths" shows as
// "/paths//hosts": good for messages, not usable as a JSON pointer.
void Walk(const ordered_json& node, const std::string& where,
          const std::function<void(const ordered_json&, const std::string&)>& visit) {
  visit(node, where);
  if (node.is_object()) {
    for (const auto& [k, child] : node.items()) Walk(child, where + "/" + k, visit);
  } else if (node.is_array()) {
    for (size_t i = 0; i < node.size(); ++i) Walk(node[i], where + "/" + std::to_string(i), visit);
  }
}

// Every schema reachable from `schema` through the schema keywords.
void WalkSchemas(const ordered_json& schema, const std::string& where,
                 const std::function<void(const ordered_json&, const std::string&)>& visit) {
  // A boolean schema is valid in OpenAPI 3.1 but has no keywords to check, so it is passed over
  // without a visit. References are not followed either, which keeps the recursion finite on the
  // raw document.
  if (!schema.is_object()) return;
  visit(schema, where);
  // The keys below "properties" are names chosen by the API, not keywords. Only their values are
  // visited as schemas, so a property called "type", as in authority, is not mistaken for the type
  // keyword. Walk makes no such distinction.
  if (auto p = schema.find("properties"); p != schema.end()) {
    for (const auto& [k, child] : p->items()) WalkSchemas(child, where + ".properties." + k, visit);
  }
  if (auto it = schema.find("items"); it != schema.end()) WalkSchemas(*it, where + ".items", visit);
  // The index is appended straight to the keyword, so the second allOf entry of provisioner is
  // reported as "provisioner.allOf1".
  for (const char* key : {"allOf", "oneOf", "anyOf"}) {
    if (auto it = schema.find(key); it != schema.end()) {
      for (size_t i = 0; i < it->size(); ++i) WalkSchemas((*it)[i], where + "." + key + std::to_string(i), visit);
    }
  }
}

// Returning a sorted set makes comparisons independent of document order. Where order matters, a
// test has to collect the keys in a vector instead.
std::set<std::string> Keys(const ordered_json& object) {
  std::set<std::string> out;
  for (const auto& [k, unused] : object.items()) out.insert(k);
  return out;
}

// Lower-case method names that a path item may hold. Other path item members, such as a shared
// "parameters" list, are not in the set and fail the operations test.
const std::set<std::string> kMethods = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};

}  // namespace

TEST(DocumentTest, TopLevelAndComponents) {
  // A mutable copy: operator[] on an absent key inserts null, so a missing member shows up as a
  // failed comparison.
  ordered_json doc = RawDocument();
  EXPECT_EQ(doc["openapi"], "3.1.0");
  EXPECT_EQ(doc["info"]["version"], "2023-11-01");
  EXPECT_TRUE(doc["info"]["title"].is_string());
  ASSERT_TRUE(doc["paths"].is_object());
  // Paths, not operations: one path can carry several methods, which is how 31 paths hold the 50
  // operations counted in the next test.
  EXPECT_EQ(doc["paths"].size(), 31u);

  const ordered_json& c = doc["components"];
  EXPECT_EQ(Keys(c["headers"]), (std::set<std::string>{"X-Created-At", "X-Next-Cursor", "X-Request-Id",
                                                       "X-Kestrelon-Api-Version", "X-Updated-At"}));
  EXPECT_EQ(Keys(c["responses"]),
            (std::set<std::string>{"204", "400", "401", "403", "404", "409", "412", "422", "500"}));
  // Runs on the raw document, so the error schema is still visible as the text of its reference
  // and can be compared by name.
  for (const auto& [status, response] : c["responses"].items()) {
    EXPECT_TRUE(response["description"].is_string()) << status;
    // Status 204 means no content, so that response has no body schema to look up.
    if (status != "204") {
      EXPECT_EQ(response["content"]["application/json"]["schema"]["$ref"], "#/components/schemas/error") << status;
    }
  }
  EXPECT_EQ(Keys(c["securitySchemes"]), (std::set<std::string>{"JWT", "mtls"}));
  EXPECT_EQ(c["securitySchemes"]["JWT"]["type"], "http");
  EXPECT_EQ(c["securitySchemes"]["JWT"]["scheme"], "bearer");
  EXPECT_EQ(c["securitySchemes"]["mtls"]["type"], "mutualTLS");
  EXPECT_FALSE(c["parameters"].empty());

  // Compared as a whole set, so a schema that is added, removed or renamed in the document fails
  // the test until this list follows.
  const std::set<std::string> kSchemas = {"acmeAttestationProvisioner",
                                          "acmeProvisioner",
                                          "attestationAuthority",
                                          "authority",
                                          "authorityCsr",
                                          "authorityType",
                                          "awsAccounts",
                                          "awsDisableCustomSANs",
                                          "awsPlatform",
                                          "awsProvisioner",
                                          "awsVM",
                                          "azureAudience",
                                          "azureDisableCustomSANs",
                                          "azurePlatform",
                                          "azureProvisioner",
                                          "azureResourceGroups",
                                          "azureTenantID",
                                          "azureVM",
                                          "basicAuth",
                                          "certificateField",
                                          "certificateFieldDeviceMetadata",
                                          "certificateFieldList",
                                          "certificateFieldStatic",
                                          "collection",
                                          "collectionInstance",
                                          "deviceCollection",
                                          "distinguishedName",
                                          "email",
                                          "endpointCertificateInfo",
                                          "endpointHook",
                                          "endpointHooks",
                                          "endpointKeyInfo",
                                          "endpointReloadInfo",
                                          "enrollmentToken",
                                          "error",
                                          "gcpDisableCustomSANs",
                                          "gcpPlatform",
                                          "gcpProjectIDs",
                                          "gcpProvisioner",
                                          "gcpServiceAccounts",
                                          "gcpVM",
                                          "grant",
                                          "group",
                                          "host",
                                          "instanceAge",
                                          "jwkProvisioner",
                                          "nameConstraints",
                                          "newAuthority",
                                          "newAuthorityCsr",
                                          "newCollection",
                                          "newEnrollmentToken",
                                          "newGrant",
                                          "newPlatform",
                                          "newTag",
                                          "oidcProvisioner",
                                          "platform",
                                          "posixGroup",
                                          "posixUser",
                                          "provisioner",
                                          "provisionerClaims",
                                          "provisionerOptions",
                                          "provisionerWebhook",
                                          "scepProvisioner",
                                          "sshOptions",
                                          "tag",
                                          "tpm",
                                          "user",
                                          "workload",
                                          "x509Fields",
                                          "x509Issuer",
                                          "x509Options",
                                          "x5cProvisioner"};
  EXPECT_EQ(Keys(c["schemas"]), kSchemas);
}

// Uses the loaded document rather than the raw one, because parameters and responses may be
// references there and their "name", "in" and "description" can be read only after resolution.
TEST(DocumentTest, OperationsAndParametersAreWellFormed) {
  auto loaded = v::GetSwagger();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  const ordered_json& doc = loaded->Json();
  // Declared outside both loops, since an operationId has to be unique across the whole document
  // and not just within its path.
  std::set<std::string> ids;
  size_t operations = 0;
  for (const auto& [path, item] : doc["paths"].items()) {
    ASSERT_TRUE(path.starts_with("/")) << path;
    std::set<std::string> template_names;
    // Captures the text between braces: "/collections/{collectionSlug}/instances/{instanceID}"
    // yields collectionSlug and instanceID.
    std::regex var(R"(\{([^}]+)\})");
    for (auto it = std::sregex_iterator(path.begin(), path.end(), var); it != std::sregex_iterator(); ++it) {
      template_names.insert((*it)[1]);
    }
    for (const auto& [method, op] : item.items()) {
      ASSERT_TRUE(kMethods.count(method)) << path << " " << method;
      ++operations;
      std::string where = method + " " + path;
      ASSERT_TRUE(op["operationId"].is_string()) << where;
      // insert() reports false in `second` when the id was already there, which is how a duplicate
      // is found.
      EXPECT_TRUE(ids.insert(op["operationId"]).second) << "duplicate " << op["operationId"];
      ASSERT_TRUE(op["responses"].is_object() && !op["responses"].empty()) << where;
      for (const auto& [status, response] : op["responses"].items()) {
        // Accepts three-digit codes only. OpenAPI also permits "default" and ranges such as "2XX";
        // this document must not use them.
        EXPECT_TRUE(std::regex_match(status, std::regex("[1-5][0-9][0-9]"))) << where << " " << status;
        EXPECT_TRUE(response["description"].is_string()) << where << " " << status;
      }
      std::set<std::string> path_params;
      // An operation may leave "parameters" out; the empty array then makes the loop do nothing.
      for (const auto& p : op.value("parameters", ordered_json::array())) {
        ASSERT_TRUE(p["name"].is_string()) << where;
        const std::string in = p["in"];
        EXPECT_TRUE(in == "query" || in == "header" || in == "path" || in == "cookie") << where << " " << in;
        EXPECT_TRUE(p["schema"].is_object()) << where << " " << p["name"];
        if (in == "path") {
          // OpenAPI demands required: true for path parameters, as a URL cannot be built with a
          // template variable left blank.
          EXPECT_EQ(p["required"], true) << where << " " << p["name"];
          path_params.insert(p["name"]);
        }
      }
      // Equality works both ways: a template variable without a parameter fails, and so does a
      // path parameter that the template does not mention. Order is not compared here.
      EXPECT_EQ(path_params, template_names) << where;
      if (op.contains("requestBody")) {
        EXPECT_TRUE(op["requestBody"]["content"]["application/json"].contains("schema")) << where;
      }
    }
  }
  EXPECT_EQ(operations, 50u);
}

// Works on the raw document, so each component is checked once at its own definition and not again
// at each place that refers to it. A bare reference node has none of the checked keywords and
// passes through.
TEST(DocumentTest, SchemasUseValidTypesRequiredListsAndEnums) {
  ordered_json doc = RawDocument();
  const std::set<std::string> kTypes = {"null", "boolean", "object", "array", "number", "string", "integer"};
  for (const auto& [name, component] : doc["components"]["schemas"].items()) {
    // A failed ASSERT inside this lambda returns from the lambda only. The rest of that schema's
    // checks are skipped, while WalkSchemas carries on with its children and the other schemas.
    WalkSchemas(component, name, [&](const ordered_json& s, const std::string& where) {
      if (auto t = s.find("type"); t != s.end()) {
        // OpenAPI 3.1 also allows a list of types; a single type name is the rule kept here.
        ASSERT_TRUE(t->is_string()) << where;
        EXPECT_TRUE(kTypes.count(*t)) << where << " " << *t;
      }
      if (auto r = s.find("required"); r != s.end()) {
        ASSERT_TRUE(r->is_array()) << where;
        // Required keys must be declared in the same schema object. A key declared only in a
        // sibling allOf entry does not count.
        for (const auto& key : *r) EXPECT_TRUE(s["properties"].contains(key)) << where << " requires " << key;
      }
      if (auto e = s.find("enum"); e != s.end()) {
        ASSERT_TRUE(e->is_array() && !e->empty()) << where;
        std::set<std::string> seen;
        // Values are compared by their JSON text, which keeps types apart: the string "1" dumps
        // with its quotes and the number 1 without.
        for (const auto& value : *e) EXPECT_TRUE(seen.insert(value.dump()).second) << where << " " << value;
      }
      if (auto d = s.find("description"); d != s.end()) {
        EXPECT_TRUE(d->is_string() && !d->empty()) << where;
      }
    });
  }
}

// First checks the references in the raw document, then that loading leaves none behind and puts
// the right schema in their place.
TEST(DocumentTest, EveryReferenceIsInternalAndResolves) {
  ordered_json doc = RawDocument();
  size_t refs = 0;
  Walk(doc, "", [&](const ordered_json& node, const std::string& where) {
    if (!node.is_object() || !node.contains("$ref")) return;
    ++refs;
    const std::string ref = node["$ref"];
    // Guards the next step as well: json_pointer throws on text that does not begin with "/", and
    // the lambda returns here before building one.
    ASSERT_TRUE(ref.starts_with("#/")) << where << " " << ref;
    // substr(1) drops the "#", turning "#/components/schemas/error" into the pointer
    // "/components/schemas/error".
    EXPECT_TRUE(doc.contains(ordered_json::json_pointer(ref.substr(1)))) << where << " " << ref;
    EXPECT_EQ(node.size(), 1u) << where << ": a reference carries no other members";
  });
  // Without a lower bound the walk would also pass on a document in which it found no references
  // at all.
  EXPECT_GT(refs, 100u);

  auto loaded = v::GetSwagger();
  ASSERT_TRUE(loaded.ok());
  Walk(loaded->Json(), "", [](const ordered_json& node, const std::string& where) {
    EXPECT_FALSE(node.is_object() && node.contains("$ref")) << "unresolved at " << where;
  });
  // A reference gives the referenced component's schema itself.
  const ordered_json* authority = loaded->Schema("authority");
  ASSERT_NE(authority, nullptr);
  // The first "type" here is the property of that name in authority, not the keyword. Its schema
  // must equal the whole authorityType component.
  EXPECT_EQ((*authority)["properties"]["type"], *loaded->Schema("authorityType"));
}

TEST(DocumentTest, EachGetSwaggerCallOwnsItsDocument) {
  auto a = v::GetSwagger();
  auto b = v::GetSwagger();
  ASSERT_TRUE(a.ok() && b.ok());
  // Different addresses but equal content: each load has its own JSON tree, so holders cannot
  // affect one another.
  EXPECT_NE(&a->Json(), &b->Json());
  EXPECT_EQ(a->Json(), b->Json());
  // Changing one leaves the other and every later load untouched.
  ordered_json changed = a->Json();
  // Erases from a copy, because Json() gives read-only access to the loaded document. The altered
  // copy then gets a Swagger of its own, where Schema answers nullptr for the name that is gone.
  changed["components"]["schemas"].erase("collection");
  v::Swagger mine(std::move(changed));
  EXPECT_EQ(mine.Schema("collection"), nullptr);
  EXPECT_NE(b->Schema("collection"), nullptr);
  // The temporary document lives until the end of this statement, so the pointer may be compared
  // here but must not be kept.
  EXPECT_NE(v::GetSwagger()->Schema("collection"), nullptr);
}

TEST(DocumentTest, DecodingIsCachedAndPathMapHoldsAtMostOneEntry) {
  auto cached = v::DecodeSpecCached();
  auto first = cached();
  auto second = cached();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), second.value());
  // The cached function must give the same bytes as a fresh, uncached decode.
  EXPECT_EQ(first.value(), v::DecodeSpec().value());

  // An empty path gives an empty map, while a named one gives a single entry under exactly that
  // name.
  EXPECT_TRUE(v::PathToRawSpec("").empty());
  auto map = v::PathToRawSpec("openapi.json");
  ASSERT_EQ(map.size(), 1u);
  ASSERT_EQ(map.begin()->first, "openapi.json");
  // The mapped value is a function; the bytes, or the decoding error, come out when it is called.
  EXPECT_EQ(map.begin()->second().value(), first.value());
}

TEST(DocumentTest, EmbeddedPiecesHaveTheBuiltForm) {
  auto pieces = v::internal::EmbeddedSpecPieces();
  // Ensures that the loop below has at least one full piece to check and that back() is not called
  // on an empty list.
  ASSERT_GT(pieces.size(), 1u);
  // All but the last piece must be exactly 80 characters; the last may be shorter or just as long.
  for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(std::string_view(pieces[i]).size(), 80u) << i;
  EXPECT_LE(std::string_view(pieces.back()).size(), 80u);
}

// Bytes that cannot be decoded are reported by every load, while the built-in
// document comes back when the seam goes away.
TEST(DocumentTest, BrokenBlobFailsEveryLoadWithTheStoredError) {
  // Copied before a seam is installed, so that the damaged variants start from the built-in
  // pieces.
  std::vector<std::string> good;
  for (const char* p : v::internal::EmbeddedSpecPieces()) good.emplace_back(p);
  std::string zipped = apispec_test::Gzip(R"({"openapi":"3.1.0","info":{"title":"t","version":"1"}})");
  std::string bad_crc = zipped;
  // A gzip trailer is eight bytes, the CRC-32 and then the length, each four long. The sixth byte
  // from the end is thus the third CRC byte, and XOR with a nonzero value is sure to change it.
  bad_crc[bad_crc.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
  // Cuts between whole pieces. Each holds 80 characters, or 20 complete base64 groups, so the
  // base64 still decodes and the failure comes from the gzip stream ending early.
  std::vector<std::string> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<std::string> flipped = good;
  // Swaps one character for a different one that is also in the base64 alphabet, so decoding
  // succeeds and the damage surfaces only during decompression.
  flipped[flipped.size() / 2][40] = flipped[flipped.size() / 2][40] == 'A' ? 'B' : 'A';

  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::string error;  // exact text, or a prefix when `prefix_only`
    // For damage whose exact message depends on where the decompressor trips over it.
    bool prefix_only = false;
  };
  // Offsets count across the joined pieces: in "QUJD" + "RE*F" the star is 4 + 2 = 6. "QUJDRA"
  // reports 4, the start of the group that lacks its padding. No pieces at all is valid base64 for
  // zero bytes, so the error is the decompressor's EOF. Bytes after a complete gzip member are
  // read as the header of another member, which is why "xyz" gives an invalid header.
  const std::vector<Case> cases = {
      {"not base64", {"!!!!"}, "error base64 decoding spec: illegal base64 data at input byte 0"},
      {"bad char in later piece", {"QUJD", "RE*F"}, "error base64 decoding spec: illegal base64 data at input byte 6"},
      {"missing padding", {"QUJDRA"}, "error base64 decoding spec: illegal base64 data at input byte 4"},
      {"empty", {}, "error decompressing spec: EOF"},
      {"not gzip", apispec_test::Pieces(apispec_test::Base64("plain text, no gzip")),
       "error decompressing spec: gzip: invalid header"},
      {"truncated gzip", truncated, "error decompressing spec: unexpected EOF"},
      {"bad checksum", apispec_test::Pieces(apispec_test::Base64(bad_crc)),
       "error decompressing spec: gzip: invalid checksum"},
      {"corrupt deflate data", flipped, "error decompressing spec: ", true},
      {"trailing garbage", apispec_test::Pieces(apispec_test::Base64(zipped + "xyz")),
       "error decompressing spec: gzip: invalid header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stored;
    {
      // Bound to the inner block: leaving it, even through a failed ASSERT, ends the replacement
      // before the next case or test runs.
      v::ScopedSpecPiecesForTest seam(c.pieces);
      auto raw = v::DecodeSpec();
      ASSERT_FALSE(raw.ok());
      stored = raw.error().message;
      if (c.prefix_only) {
        EXPECT_TRUE(stored.starts_with(c.error)) << stored;
      } else {
        EXPECT_EQ(stored, c.error);
      }
      // Repeated so that a later load, cached or not, must give the same error text as the first,
      // through both GetSwagger and SharedSwagger.
      for (int i = 0; i < 3; ++i) {
        auto doc = v::GetSwagger();
        ASSERT_FALSE(doc.ok());
        EXPECT_EQ(doc.error().message, stored);
        auto shared = v::SharedSwagger();
        ASSERT_FALSE(shared.ok());
        EXPECT_EQ(shared.error().message, stored);
      }
      // The map is still built for a broken blob; the error appears only when its function is
      // called.
      auto map = v::PathToRawSpec("x.json");
      EXPECT_EQ(map.at("x.json")().error().message, stored);
    }
    ASSERT_TRUE(v::GetSwagger().ok());
  }
}

// The counterpart for pieces that decode properly but hold a document the loader must refuse.
TEST(DocumentTest, LoaderErrors) {
  struct Case {
    std::string name;
    std::string json;
    std::string error_part;
  };
  // The circular case has schema a refer to itself through its property x, so expanding it would
  // never end. In the external case the message quotes the reference as written but names the file
  // in reduced form: "./dir/../other.json" becomes "other.json".
  const std::vector<Case> cases = {
      {"not JSON", "{\"openapi\":", "error parsing OpenAPI document: "},
      {"not an object", "[]", "not a JSON object"},
      {"no version", R"({"info":{}})", "\"openapi\" must be a 3.x version text"},
      {"version 2", R"({"openapi":"2.0","info":{}})", "\"openapi\" must be a 3.x version text"},
      {"no info", R"({"openapi":"3.1.0"})", "\"info\" must be an object"},
      {"dangling reference",
       R"({"openapi":"3.1.0","info":{},"components":{"schemas":{"a":{"$ref":"#/components/schemas/b"}}}})",
       "error resolving reference \"#/components/schemas/b\": no such node"},
      {"circular reference",
       R"({"openapi":"3.1.0","info":{},"components":{"schemas":{"a":{"properties":{"x":{"$ref":"#/components/schemas/a"}}}}}})",
       "circular reference"},
      {"external reference",
       R"({"openapi":"3.1.0","info":{},"components":{"schemas":{"a":{"$ref":"./dir/../other.json#/x"}}}})",
       "error resolving reference \"./dir/../other.json#/x\": path not found: other.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v::ScopedSpecPiecesForTest seam(apispec_test::Embed(c.json));
    // Proves that the failure below comes from parsing, checking or resolving the document and not
    // from decoding.
    ASSERT_TRUE(v::DecodeSpec().ok());
    auto doc = v::GetSwagger();
    ASSERT_FALSE(doc.ok());
    // Searches for a part of the message, as the JSON parser adds its own detail after the prefix.
    EXPECT_NE(doc.error().message.find(c.error_part), std::string::npos) << doc.error().message;
  }
}

TEST(DocumentTest, ConcurrentLoadsAgree) {
  // Taken as a copy before the threads start; a reference would dangle once the temporary result
  // is gone.
  const ordered_json expected = v::GetSwagger()->Json();
  std::vector<std::thread> threads;
  // Threads only count disagreements, and the single assertion runs on the main thread. Eight
  // threads with five loads each make 40 comparisons.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto doc = v::GetSwagger();
        if (!doc.ok() || doc->Json() != expected) ++mismatches;
      }
    });
  }
  // Joining comes before the count is read and before the locals that the threads hold by
  // reference go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}
