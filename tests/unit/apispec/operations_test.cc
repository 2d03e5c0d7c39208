// The document against the client's contract: the 50 operations and the
// records that the client and the resources exchange.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "apiclient/v20231101/spec.h"

namespace v = kestrelon::apiclient::v20231101;
using nlohmann::ordered_json;

namespace {

// Splits at whitespace. An empty string gives an empty vector, so "" in the tables below stands
// for no parameters, keys or required entries.
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Loads the document on first use and shares it among the tests, which only read it. References
// into its JSON stay valid until the program exits, so tests may hold them across calls. A failed
// load throws, which gtest reports as a failure of the calling test, and the next call tries again
// because the static was never initialised.
const v::Swagger& Doc() {
  static const v::Swagger doc = [] {
    auto loaded = v::GetSwagger();
    if (!loaded.ok()) throw std::runtime_error(loaded.error().message);
    return std::move(loaded).value();
  }();
  return doc;
}

// One row of the contract. The first test derives the expected operationId, the parameter list and
// the request body from it.
struct Operation {
  // Starts with a capital; the document's operationId is the same name with a lower-case first
  // letter.
  const char* name;
  const char* method;
  // Serves both as the key below "paths" and as the source of the expected path parameters, so the
  // names in braces must match the document's exactly.
  const char* path;
  const char* query;  // query parameters in order, blank-separated
  const char* body;   // a schema component, "inline:<keys>", "any", or "" for none
  // A status that must be among the operation's responses. Other statuses are not checked.
  const char* success;
};

// Method, path template, query parameters, body and success status of each
// client operation.
const Operation kOperations[] = {
    {"GetAttestationAuthorities", "get", "/attestation-authorities", "", "", "200"},
    {"PostAttestationAuthorities", "post", "/attestation-authorities", "", "attestationAuthority", "201"},
    {"DeleteAttestationAuthority", "delete", "/attestation-authorities/{attestationAuthorityID}", "", "", "204"},
    {"GetAttestationAuthority", "get", "/attestation-authorities/{attestationAuthorityID}", "", "", "200"},
    {"PostAuth", "post", "/auth", "", "inline:audience bundle teamID teamSlug", "201"},
    {"GetAuthorities", "get", "/authorities", "", "", "200"},
    {"PostAuthorities", "post", "/authorities", "", "newAuthority", "201"},
    {"PostAuthoritiesCsr", "post", "/authorities/csr", "", "newAuthorityCsr", "201"},
    {"DeleteAuthority", "delete", "/authorities/{authorityID}", "", "", "204"},
    {"GetAuthority", "get", "/authorities/{authorityID}", "", "", "200"},
    {"ListAuthorityProvisioners", "get", "/authorities/{authorityID}/provisioners", "", "", "200"},
    {"PostAuthorityProvisioners", "post", "/authorities/{authorityID}/provisioners", "", "provisioner", "201"},
    {"DeleteProvisioner", "delete", "/authorities/{authorityID}/provisioners/{provisionerNameOrID}", "", "", "204"},
    {"GetProvisioner", "get", "/authorities/{authorityID}/provisioners/{provisionerNameOrID}", "", "", "200"},
    {"PostWebhooks", "post", "/authorities/{authorityID}/provisioners/{provisionerNameOrID}/webhooks", "",
     "provisionerWebhook", "201"},
    {"DeleteWebhook", "delete",
     "/authorities/{authorityID}/provisioners/{provisionerNameOrID}/webhooks/{webhookNameOrID}", "", "", "204"},
    {"GetWebhook", "get", "/authorities/{authorityID}/provisioners/{provisionerNameOrID}/webhooks/{webhookNameOrID}",
     "", "", "200"},
    {"PostAuthorityRoot", "post", "/authorities/{authorityID}/root", "",
     "inline:adminEmails id intermediatePEM rootName rootPEM", "200"},
    {"ListCollections", "get", "/collections", "pagination", "", "200"},
    {"PostCollections", "post", "/collections", "", "newCollection", "201"},
    {"DeleteCollection", "delete", "/collections/{collectionSlug}", "", "", "204"},
    {"GetCollection", "get", "/collections/{collectionSlug}", "", "", "200"},
    {"PutCollection", "put", "/collections/{collectionSlug}", "", "collection", "200"},
    {"DeleteCollectionInstance", "delete", "/collections/{collectionSlug}/instances/{instanceID}", "", "", "204"},
    {"GetCollectionInstance", "get", "/collections/{collectionSlug}/instances/{instanceID}", "", "", "200"},
    {"PutCollectionInstance", "put", "/collections/{collectionSlug}/instances/{instanceID}", "", "inline:data", "200"},
    {"GetCollectionInstanceData", "get", "/collections/{collectionSlug}/instances/{instanceID}/data", "", "", "200"},
    {"PutCollectionInstanceData", "put", "/collections/{collectionSlug}/instances/{instanceID}/data", "", "any", "200"},
    {"ListCollectionInstances", "get", "/collections/{collectionSlug}/items", "pagination", "", "200"},
    {"DeleteDeviceCollection", "delete", "/device-collections/{collectionSlug}", "purge", "", "204"},
    {"GetDeviceCollection", "get", "/device-collections/{collectionSlug}", "", "", "200"},
    {"PutDeviceCollection", "put", "/device-collections/{collectionSlug}", "", "deviceCollection", "200"},
    {"DeleteWorkload", "delete", "/device-collections/{collectionSlug}/workloads/{workloadSlug}", "", "", "204"},
    {"GetWorkload", "get", "/device-collections/{collectionSlug}/workloads/{workloadSlug}", "", "", "200"},
    {"PutWorkload", "put", "/device-collections/{collectionSlug}/workloads/{workloadSlug}", "", "workload", "200"},
    {"PostDeviceEnrollmentToken", "post", "/device-collections/{collectionSlug}/{instanceID}/enrollment-token", "",
     "newEnrollmentToken", "201"},
    {"GetSshGrants", "get", "/grants", "", "", "200"},
    {"PostSshGrants", "post", "/grants", "", "newGrant", "201"},
    {"DeleteSshGrant", "delete", "/grants/{grantID}", "", "", "204"},
    {"GetSshGrant", "get", "/grants/{grantID}", "", "", "200"},
    {"GetSshGroups", "get", "/groups", "pagination", "", "200"},
    {"GetSshGroup", "get", "/groups/{groupID}", "", "", "200"},
    {"GetSshHosts", "get", "/hosts", "active bastion pagination", "", "200"},
    {"GetSshHost", "get", "/hosts/{hostID}", "", "", "200"},
    {"PostHostsHostIDTags", "post", "/hosts/{hostID}/tags", "", "newTag", "201"},
    {"UnregisterSshHost", "post", "/hosts/{hostID}/unregister", "", "", "200"},
    {"GetPlatforms", "get", "/platforms", "pagination", "", "200"},
    {"PutPlatform", "put", "/platforms/{platformSlug}", "", "newPlatform", "200"},
    {"GetSshHostTags", "get", "/tags", "pagination", "", "200"},
    {"GetSshUsers", "get", "/users", "pagination", "", "200"},
};

}  // namespace

// The match is exact in both directions: equal counts, together with each row being found, leave
// no room for an operation that the table lacks. This relies on the rows being distinct.
TEST(OperationsTest, DocumentHoldsExactlyTheClientOperations) {
  const ordered_json& paths = Doc().Json()["paths"];
  size_t in_document = 0;
  // Each member of a path item is one operation, so the sizes add up to the number of operations.
  for (const auto& [path, item] : paths.items()) in_document += item.size();
  EXPECT_EQ(in_document, std::size(kOperations));

  for (const Operation& want : kOperations) {
    SCOPED_TRACE(want.name);
    // The document is const, and operator[] on a const object needs the key to exist. These
    // assertions therefore have to come before the lookup of `op`.
    ASSERT_TRUE(paths.contains(want.path));
    ASSERT_TRUE(paths[want.path].contains(want.method));
    const ordered_json& op = paths[want.path][want.method];
    std::string id = want.name;
    // "GetAuthority" becomes "getAuthority".
    id[0] = static_cast<char>(std::tolower(id[0]));
    EXPECT_EQ(op["operationId"], id);

    // Path parameters in template order, then the query parameters, then the
    // two headers that every operation but PostAuth carries.
    std::vector<std::string> want_params;
    std::string path = want.path;
    // Copies the text between each pair of braces. In "/hosts/{hostID}/tags" the "{" is at 7 and
    // the "}" at 14, so substr(8, 14 - 7 - 1) takes the six characters "hostID" and gives
    // "path:hostID". The search then resumes at 8 and finds no further brace, which ends the loop.
    for (size_t at = path.find('{'); at != std::string::npos; at = path.find('{', at + 1)) {
      want_params.push_back("path:" + path.substr(at + 1, path.find('}', at) - at - 1));
    }
    for (const auto& q : Words(want.query)) want_params.push_back("query:" + q);
    if (std::string(want.name) != "PostAuth") {
      want_params.push_back("header:X-Request-Id");
      want_params.push_back("header:Accept");
    }
    // Location and name are joined into one text and compared as vectors, so a wrong location, a
    // missing parameter or a different order all fail. For GetSshHosts the list is query:active,
    // query:bastion, query:pagination and then the two headers.
    std::vector<std::string> got_params;
    for (const auto& p : op.value("parameters", ordered_json::array())) {
      got_params.push_back(p["in"].get<std::string>() + ":" + p["name"].get<std::string>());
      if (p["in"] == "header") {
        // "required" defaults to false in OpenAPI, so a header that leaves it out counts as
        // optional, just like one that states false.
        EXPECT_EQ(p.value("required", false), false) << p["name"];
      }
    }
    EXPECT_EQ(got_params, want_params);

    std::string body = want.body;
    // The four forms of `body` are told apart in this order: none, any JSON value, an inline
    // object given by its keys, and otherwise the name of a schema component.
    if (body.empty()) {
      EXPECT_FALSE(op.contains("requestBody"));
    } else {
      const ordered_json& schema = op["requestBody"]["content"]["application/json"]["schema"];
      if (body == "any") {
        // A schema without "type" does not limit the kind of JSON value, which is what "any"
        // stands for.
        EXPECT_FALSE(schema.contains("type"));
      } else if (body.starts_with("inline:")) {
        std::vector<std::string> keys;
        for (const auto& [k, unused] : schema["properties"].items()) keys.push_back(k);
        // substr(7) drops the seven characters of "inline:". ordered_json keeps the document's key
        // order, so the keys must also come in the order of the table.
        EXPECT_EQ(keys, Words(body.substr(7)));
      } else {
        // References are already resolved in this document, so the body holds the full content of
        // the component and is compared by value. The reference's name is no longer there to
        // check.
        EXPECT_EQ(schema, *Doc().Schema(body)) << "body is not component " << body;
      }
    }
    EXPECT_TRUE(op["responses"].contains(want.success));
  }
}

// Checks how query values are to be written into the URL. With deepObject each member becomes its
// own parameter, as in pagination[first]=10, while form gives plain name=value pairs such as
// active=true.
TEST(OperationsTest, QueryParameterStyles) {
  struct Case {
    const char* path;
    const char* method;
    const char* name;
    const char* style;
    const char* type;
  };
  const Case cases[] = {
      {"/device-collections/{collectionSlug}", "delete", "purge", "form", "boolean"},
      {"/hosts", "get", "active", "form", "boolean"},
      {"/hosts", "get", "bastion", "form", "boolean"},
      {"/hosts", "get", "pagination", "deepObject", "object"},
      {"/collections", "get", "pagination", "deepObject", "object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.name);
    const ordered_json* found = nullptr;
    // Iterates over the document's own array and not a copy, so the address kept in `found` stays
    // valid after the loop.
    for (const auto& p : Doc().Json()["paths"][c.path][c.method]["parameters"]) {
      if (p["name"] == c.name) found = &p;
    }
    // Reports a missing parameter and returns before the pointer is used.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["style"], c.style);
    EXPECT_EQ((*found)["explode"], true);
    EXPECT_EQ((*found)["schema"]["type"], c.type);
  }
  // The shared pagination component itself: `after` is a string and `first` runs from 1 to 1000,
  // both limits included in JSON Schema.
  const ordered_json& page = Doc().Json()["components"]["parameters"]["pagination"]["schema"];
  EXPECT_EQ(page["properties"]["after"]["type"], "string");
  EXPECT_EQ(page["properties"]["first"]["minimum"], 1);
  EXPECT_EQ(page["properties"]["first"]["maximum"], 1000);
}

// In OpenAPI the top-level "security" applies to an operation unless it has a list of its own,
// which then replaces the default entirely. So /auth asks for mutual TLS and no bearer token.
// Overrides on other operations are not looked for here.
TEST(OperationsTest, SecurityIsBearerExceptTheTokenExchange) {
  const ordered_json& doc = Doc().Json();
  // The empty array is the list of scopes for the scheme. Whole lists are compared, so an
  // additional alternative scheme would fail too.
  EXPECT_EQ(doc["security"], ordered_json::parse(R"([{"JWT":[]}])"));
  EXPECT_EQ(doc["paths"]["/auth"]["post"]["security"], ordered_json::parse(R"([{"mtls":[]}])"));
}

// Keys (in order) and the required subset of every record the client or a
// resource exchanges. For the allOf components the record's own sub-schema.
TEST(OperationsTest, RecordsHaveTheirKeysAndRequiredLists) {
  // One expected object schema. The key texts are split by Words, so adjoining string literals in
  // the table need a blank at the seam, or two keys would merge into one.
  struct Record {
    const char* component;
    // The position differs between the allOf components: provisioner has its own record at 0 and
    // workload at 1, with the variants in the other entry.
    int all_of;  // -1: the component itself, else that allOf entry
    const char* keys;
    // In document order, which need not follow the order of `keys`: azureProvisioner lists
    // tenantID before resourceGroups here but after it among its keys.
    const char* required;
  };
  const Record records[] = {
      {"newAuthority", -1, "activeRevocation adminEmails intermediateIssuer name rootIssuer subdomain type",
       "adminEmails name subdomain type"},
      {"x509Issuer", -1, "duration keyVersion maxPathLength name nameConstraints subject", "keyVersion name"},
      {"nameConstraints", -1,
       "critical excludedDNSDomains excludedEmailAddresses excludedIPRanges excludedURIDomains permittedDNSDomains "
       "permittedEmailAddresses permittedIPRanges permittedURIDomains",
       ""},
      {"distinguishedName", -1,
       "commonName country emailAddress locality organization organizationalUnit postalCode province serialNumber "
       "streetAddress",
       ""},
      {"authority", -1, "activeRevocation adminEmails createdAt domain fingerprint id name root type",
       "createdAt domain id name type"},
      {"provisioner", 0, "claims createdAt id name options type", "name type"},
      {"provisionerClaims", -1,
       "allowRenewalAfterExpiry defaultHostSSHCertDuration defaultTLSCertDuration defaultUserSSHCertDuration "
       "disableRenewal enableSSHCA maxHostSSHCertDuration maxTLSCertDuration maxUserSSHCertDuration "
       "minHostSSHCertDuration minTLSCertDuration minUserSSHCertDuration",
       ""},
      {"provisionerOptions", -1, "ssh webhooks x509", ""},
      {"x509Options", -1, "template templateData", ""},
      {"sshOptions", -1, "template templateData", ""},
      {"oidcProvisioner", -1,
       "admins clientID clientSecret configurationEndpoint domains groups listenAddress tenantID",
       "clientID clientSecret configurationEndpoint"},
      {"jwkProvisioner", -1, "encryptedKey key", "key"},
      {"acmeProvisioner", -1, "challenges forceCN requireEAB", "challenges requireEAB"},
      {"acmeAttestationProvisioner", -1, "attestationFormats attestationRoots forceCN requireEAB",
       "attestationFormats"},
      {"x5cProvisioner", -1, "roots", "roots"},
      {"awsProvisioner", -1, "accounts disableCustomSANs disableTrustOnFirstUse instanceAge", "accounts"},
      {"gcpProvisioner", -1, "disableCustomSANs disableTrustOnFirstUse instanceAge projectIDs serviceAccounts", ""},
      {"azureProvisioner", -1, "audience disableCustomSANs disableTrustOnFirstUse resourceGroups tenantID",
       "tenantID resourceGroups"},
      {"scepProvisioner", -1,
       "autogenerateDecrypter challenge decrypterCertificate decrypterKey decrypterKeyPassword "
       "encryptionAlgorithmIdentifier excludeIntermediate forceCN includeRoot minimumPublicKeyLength",
       ""},
      {"provisionerWebhook", -1,
       "basicAuth bearerToken certType collectionSlug disableTLSClientAuth id kind name secret serverType url",
       "name kind certType serverType"},
      {"basicAuth", -1, "password username", "password username"},
      {"attestationAuthority", -1, "attestorIntermediates attestorRoots createdAt id name root slug",
       "name attestorRoots"},
      {"collection", -1, "createdAt displayName instanceCount schemaURI slug updatedAt",
       "createdAt displayName instanceCount slug updatedAt"},
      {"newCollection", -1, "displayName schemaURI slug", "slug"},
      {"collectionInstance", -1, "createdAt data id updatedAt", "createdAt data id updatedAt"},
      {"deviceCollection", -1, "adminEmails deviceType deviceTypeConfiguration displayName slug",
       "slug displayName deviceType deviceTypeConfiguration"},
      {"awsVM", -1, "accounts disableCustomSANs", "accounts"},
      {"azureVM", -1, "audience disableCustomSANs resourceGroups tenantID", "resourceGroups tenantID"},
      {"gcpVM", -1, "disableCustomSANs projectIDs serviceAccounts", ""},
      {"tpm", -1, "attestorIntermediates attestorRoots forceCN requireEAB", ""},
      {"workload", 1, "adminEmails certificateInfo displayName hooks keyInfo reloadInfo slug workloadType",
       "workloadType displayName slug"},
      {"x509Fields", -1,
       "commonName country locality organization organizationalUnit postalCode province sans streetAddress", ""},
      {"certificateFieldStatic", -1, "static", "static"},
      {"certificateFieldDeviceMetadata", -1, "deviceMetadata", "deviceMetadata"},
      {"certificateFieldList", -1, "deviceMetadata static", ""},
      {"endpointCertificateInfo", -1, "crtFile duration gid keyFile mode rootFile type uid", "type"},
      {"endpointKeyInfo", -1, "format protection pubFile type", ""},
      {"endpointReloadInfo", -1, "method pidFile signal unitName", "method"},
      {"endpointHooks", -1, "renew sign", ""},
      {"endpointHook", -1, "after before onError shell", ""},
      {"newAuthorityCsr", -1, "activeRevocation intermediateIssuer name subdomain",
       "intermediateIssuer name subdomain"},
      {"newEnrollmentToken", -1, "title", ""},
      {"newGrant", -1, "groupID name sudo value", "groupID name"},
      {"newTag", -1, "name value", ""},
      {"newPlatform", -1, "displayName platformConfiguration platformType slug",
       "displayName platformConfiguration platformType slug"},
      {"awsPlatform", -1, "accountId name roleArn", "accountId name"},
      {"azurePlatform", -1, "clientId clientSecret name resourceGroups tenantId", "name resourceGroups tenantId"},
      {"gcpPlatform", -1, "name projectIds serviceAccountKey serviceAccounts", "name projectIds"},
      {"error", -1, "message", "message"},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.component);
    // Points into the shared document, so it can be moved to a sub-schema below without copying.
    const ordered_json* schema = Doc().Schema(r.component);
    ASSERT_NE(schema, nullptr);
    // For provisioner and workload the keys and the type sit in an allOf entry. The outer schema
    // is first checked to have no properties, as those would otherwise go unnoticed, and then
    // `schema` moves to the entry.
    if (r.all_of >= 0) {
      EXPECT_FALSE(schema->contains("properties")) << "allOf components have no properties of their own";
      schema = &(*schema)["allOf"][r.all_of];
    }
    EXPECT_EQ((*schema)["type"], "object");
    std::vector<std::string> keys;
    // Collected in a vector to keep the document's order, so inserting a key in another place
    // fails even when the set of keys is right.
    for (const auto& [k, unused] : (*schema)["properties"].items()) keys.push_back(k);
    EXPECT_EQ(keys, Words(r.keys));
    std::vector<std::string> required;
    // An absent "required" is read as an empty list, so both forms satisfy an empty text in the
    // table.
    for (const auto& k : schema->value("required", ordered_json::array())) required.push_back(k);
    EXPECT_EQ(required, Words(r.required));
  }
}

// Covers what the record table leaves out: which component schemas may stand in each oneOf.
// Because references are resolved, every variant is compared with the full content of its
// component.
TEST(OperationsTest, AllOfAndOneOfShapes) {
  // Copies a JSON array into a vector, so that the lists are compared element by element, with
  // order and length both counting.
  auto variants = [](const ordered_json& one_of) {
    std::vector<ordered_json> out(one_of.begin(), one_of.end());
    return out;
  };
  const ordered_json& provisioner = *Doc().Schema("provisioner");
  // Fixes the number of allOf entries and guards the index used further down. A third entry would
  // add constraints that neither this test nor the record table looks at.
  ASSERT_EQ(provisioner["allOf"].size(), 2u);
  std::vector<ordered_json> kinds;
  // These nine names must follow the order of the oneOf in the document. A new kind of provisioner
  // has to be added both there and here, at the same position.
  for (const char* k : {"oidcProvisioner", "jwkProvisioner", "acmeProvisioner", "acmeAttestationProvisioner",
                        "x5cProvisioner", "awsProvisioner", "gcpProvisioner", "azureProvisioner", "scepProvisioner"}) {
    kinds.push_back(*Doc().Schema(k));
  }
  // Entry 1 holds the variants; entry 0 is the common record that the table checks with all_of set
  // to 0.
  EXPECT_EQ(variants(provisioner["allOf"][1]["oneOf"]), kinds);

  const ordered_json& workload = *Doc().Schema("workload");
  ASSERT_EQ(workload["allOf"].size(), 2u);
  // Workload is the other way round, with the variants in entry 0 and its record in entry 1. The
  // oneOf has just one variant, so the expected vector has a single element.
  EXPECT_EQ(variants(workload["allOf"][0]["oneOf"]), std::vector<ordered_json>{*Doc().Schema("x509Fields")});
  // Properties in this entry would escape the record table, which reads entry 1 only.
  EXPECT_FALSE(workload["allOf"][0].contains("properties"));

  // A certificate field is either a static value or taken from device metadata.
  // certificateFieldList, which has both keys in one object, is not among the variants.
  EXPECT_EQ(variants((*Doc().Schema("certificateField"))["oneOf"]),
            (std::vector<ordered_json>{*Doc().Schema("certificateFieldStatic"),
                                       *Doc().Schema("certificateFieldDeviceMetadata")}));
  // The configuration is nested in a property instead of an allOf, so the path runs through
  // "properties". The record table sees only the key deviceTypeConfiguration; its four possible
  // shapes are fixed here.
  EXPECT_EQ(variants((*Doc().Schema("deviceCollection"))["properties"]["deviceTypeConfiguration"]["oneOf"]),
            (std::vector<ordered_json>{*Doc().Schema("awsVM"), *Doc().Schema("azureVM"), *Doc().Schema("gcpVM"),
                                       *Doc().Schema("tpm")}));
  // Same layout as the device configuration, but with three variants: tpm has no counterpart among
  // the platforms.
  EXPECT_EQ(variants((*Doc().Schema("newPlatform"))["properties"]["platformConfiguration"]["oneOf"]),
            (std::vector<ordered_json>{*Doc().Schema("awsPlatform"), *Doc().Schema("azurePlatform"),
                                       *Doc().Schema("gcpPlatform")}));
}
