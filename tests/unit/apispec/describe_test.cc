// Describe: the texts that resource schemas take from the document.
#include "provider/descriptions/describe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "apiclient/v20231101/spec.h"
#include "embed.h"

namespace u = kestrelon::provider::descriptions;
namespace v = kestrelon::apiclient::v20231101;

namespace {

// Splits on whitespace, so the tables can keep lists of names in one string: "id name" gives two
// words. An empty string gives none, and the loop over that column then checks nothing.
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Reports a failed lookup without stopping, because the fatal assertions of gtest cannot be used
// in a function that returns a value. The caller then gets an empty Description and its own checks
// run on that, so no error result is ever dereferenced.
u::Description MustDescribe(const std::string& component) {
  auto d = u::Describe(component);
  if (!d.ok()) ADD_FAILURE() << component << ": " << d.error().message;
  return d.ok() ? d.value() : u::Description{};
}

}  // namespace

// What each resource and data source reads: the properties whose text it
// shows (must be non-empty), the ones it relies on being empty, and the ones
// it relies on being absent.
TEST(DescribeTest, ComponentsThatResourcesRead) {
  // One row per component. The three name lists are split by Words; an empty list makes no claim,
  // so a property that is in none of them goes unchecked here.
  struct Case {
    const char* component;
    // Checked both ways: false demands that the component has no text of its own, so a text added
    // to the document later makes the row fail.
    bool has_description;
    const char* described;  // properties with text
    const char* empty;      // properties present without text
    const char* absent;     // names the component must not have
  };
  const Case cases[] = {
      {"authority", true, "id name type domain fingerprint root createdAt activeRevocation adminEmails", "",
       "intermediateIssuer rootIssuer"},
      {"x509Issuer", true, "name keyVersion duration maxPathLength nameConstraints subject", "", ""},
      {"nameConstraints", true,
       "critical permittedDNSDomains excludedDNSDomains permittedIPRanges excludedIPRanges permittedEmailAddresses "
       "excludedEmailAddresses permittedURIDomains excludedURIDomains",
       "", ""},
      {"distinguishedName", true,
       "commonName country organization organizationalUnit locality province streetAddress emailAddress postalCode "
       "serialNumber",
       "", ""},
      {"provisioner", true, "id name type createdAt claims options", "", ""},
      {"provisionerClaims", true,
       "disableRenewal allowRenewalAfterExpiry enableSSHCA minTLSCertDuration maxTLSCertDuration "
       "defaultTLSCertDuration minUserSSHCertDuration maxUserSSHCertDuration defaultUserSSHCertDuration "
       "minHostSSHCertDuration maxHostSSHCertDuration defaultHostSSHCertDuration",
       "", ""},
      {"provisionerOptions", true, "x509 ssh webhooks", "", ""},
      {"x509Options", true, "template templateData", "", ""},
      {"sshOptions", true, "template templateData", "", ""},
      // The provisioner schema has its own texts for these two blocks.
      {"jwkProvisioner", false, "key encryptedKey", "", ""},
      {"oidcProvisioner", false,
       "clientID clientSecret configurationEndpoint admins domains groups listenAddress tenantID", "", ""},
      {"acmeProvisioner", true, "challenges requireEAB forceCN", "", ""},
      {"acmeAttestationProvisioner", true, "attestationFormats attestationRoots requireEAB forceCN", "", ""},
      {"x5cProvisioner", true, "roots", "", ""},
      {"awsProvisioner", true, "accounts instanceAge disableTrustOnFirstUse disableCustomSANs", "", ""},
      {"gcpProvisioner", true, "projectIDs serviceAccounts instanceAge disableTrustOnFirstUse disableCustomSANs", "",
       ""},
      {"azureProvisioner", true, "tenantID resourceGroups audience disableTrustOnFirstUse disableCustomSANs", "", ""},
      {"provisionerWebhook", true,
       "id name kind certType serverType url secret collectionSlug disableTLSClientAuth bearerToken basicAuth", "",
       "provisionerID authorityID provisionerId authorityId"},
      {"basicAuth", true, "", "username password", ""},
      {"attestationAuthority", true, "id slug name root attestorRoots attestorIntermediates createdAt", "", ""},
      {"collection", true, "slug displayName schemaURI instanceCount createdAt updatedAt", "", "id"},
      {"collectionInstance", true, "data createdAt updatedAt", "id", "collectionSlug"},
      {"deviceCollection", true, "slug adminEmails deviceType deviceTypeConfiguration", "displayName", ""},
      {"awsVM", true, "accounts disableCustomSANs", "", ""},
      {"azureVM", false, "resourceGroups disableCustomSANs tenantID audience", "", ""},
      {"gcpVM", true, "serviceAccounts projectIDs disableCustomSANs", "", ""},
      {"tpm", true, "attestorRoots attestorIntermediates forceCN requireEAB", "", ""},
      {"workload", true, "displayName workloadType slug adminEmails certificateInfo keyInfo reloadInfo hooks", "",
       "commonName sans"},
      {"endpointCertificateInfo", true, "type duration crtFile keyFile rootFile uid gid mode", "", ""},
      {"endpointKeyInfo", true, "type format pubFile protection", "", ""},
      {"endpointReloadInfo", true, "method pidFile signal unitName", "", ""},
      {"endpointHooks", true, "sign renew", "", ""},
      {"endpointHook", true, "shell before after onError", "", ""},
      {"x509Fields", false, "", "", ""},
  };
  for (const auto& c : cases) {
    // Adds the component's name to each failure inside the loop, which would otherwise show only
    // the property.
    SCOPED_TRACE(c.component);
    u::Description d = MustDescribe(c.component);
    EXPECT_EQ(!d.description.empty(), c.has_description) << d.description;
    for (const auto& p : Words(c.described)) {
      // Presence and text are separate checks, so a failure tells a property that is gone from one
      // that lost its text.
      EXPECT_TRUE(d.properties.count(p)) << p;
      EXPECT_FALSE(d.Prop(p).empty()) << p;
    }
    for (const auto& p : Words(c.empty)) {
      // Prop returns an empty string for an unknown name as well, so only the count shows that the
      // property exists and merely lacks a text.
      EXPECT_TRUE(d.properties.count(p)) << p;
      EXPECT_EQ(d.Prop(p), "") << p;
    }
    for (const auto& p : Words(c.absent)) {
      // The reverse of the check above: the name must be missing from the map, and asking for it
      // must still give an empty string.
      EXPECT_FALSE(d.properties.count(p)) << p;
      EXPECT_EQ(d.Prop(p), "") << p;
    }
  }
}

// Enumerated properties end with their values in document order; for arrays
// the values of the items.
TEST(DescribeTest, AllowedValuesInDocumentOrder) {
  // The values are listed in the order the text must show them; a sorted or reordered list in the
  // text fails the comparison.
  struct Case {
    const char* component;
    const char* property;
    const char* values;
  };
  const Case cases[] = {
      {"authority", "type", "devops advanced managed"},
      {"newAuthority", "type", "devops advanced"},
      {"x509Issuer", "keyVersion",
       "EC_SIGN_P256_SHA256 EC_SIGN_P384_SHA384 RSA_SIGN_PKCS1_2048_SHA256 RSA_SIGN_PKCS1_3072_SHA256 "
       "RSA_SIGN_PKCS1_4096_SHA256 RSA_SIGN_PKCS1_4096_SHA512 RSA_SIGN_PSS_2048_SHA256 RSA_SIGN_PSS_3072_SHA256 "
       "RSA_SIGN_PSS_4096_SHA256 RSA_SIGN_PSS_4096_SHA512"},
      {"provisioner", "type", "OIDC JWK ACME ACME_ATTESTATION X5C AWS GCP AZURE SCEP"},
      {"acmeProvisioner", "challenges", "http-01 dns-01 tls-alpn-01"},
      {"acmeAttestationProvisioner", "attestationFormats", "apple vorn tpm"},
      {"provisionerWebhook", "kind", "ENRICHING"},
      {"provisionerWebhook", "certType", "ALL X509 SSH"},
      {"provisionerWebhook", "serverType", "EXTERNAL HOSTED_ATTESTATION"},
      {"scepProvisioner", "encryptionAlgorithmIdentifier", "DES_CBC AES_128_CBC AES_128_GCM AES_256_CBC AES_256_GCM"},
      {"deviceCollection", "deviceType", "aws-vm azure-vm gcp-vm tpm"},
      {"endpointCertificateInfo", "type", "X509 SSH_USER SSH_HOST"},
      {"endpointKeyInfo", "format", "DEFAULT PKCS8 OPENSSH TSS2 CLASSIC"},
      {"endpointKeyInfo", "protection", "DEFAULT NONE HARDWARE HARDWARE_WITH_FALLBACK HARDWARE_ATTESTED"},
      {"endpointKeyInfo", "type", "DEFAULT ECDSA_P256 ECDSA_P384 ECDSA_P521 RSA_2048 RSA_3072 RSA_4096 ED25519"},
      {"endpointReloadInfo", "method", "AUTOMATIC CUSTOM SIGNAL DBUS"},
      {"newPlatform", "platformType", "aws azure gcp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.component) + "." + c.property);
    // Builds the exact ending, leading space included. For the kind property of provisionerWebhook
    // it is " Allowed values: `ENRICHING`".
    std::string suffix = " Allowed values:";
    for (const auto& value : Words(c.values)) suffix += " `" + value + "`";
    const std::string text = MustDescribe(c.component).Prop(c.property);
    // This must be fatal and come first: the sizes are unsigned, so with a shorter text the
    // subtraction below would wrap and substr would throw. Asking for strictly more than the
    // suffix also demands some text before the values.
    ASSERT_GT(text.size(), suffix.size()) << "the property needs a text before its values: " << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    // find returns the first match, so its being at the start of the suffix proves that the list
    // does not appear earlier in the text as well.
    EXPECT_EQ(text.find(" Allowed values:"), text.size() - suffix.size()) << "values listed once";
  }
}

// Uses the embedded document, so the names and counts here have to follow it when it changes.
TEST(DescribeTest, EdgeCasesOfTheEmbeddedDocument) {
  // collection: one entry per property, none of them enumerated.
  u::Description collection = MustDescribe("collection");
  EXPECT_FALSE(collection.description.empty());
  // Collecting the keys in a set allows an exact comparison: an extra property fails as surely as
  // a missing one, and order plays no part.
  std::set<std::string> keys;
  for (const auto& [k, text] : collection.properties) {
    keys.insert(k);
    EXPECT_EQ(text.find("Allowed values"), std::string::npos) << k;
  }
  EXPECT_EQ(keys,
            (std::set<std::string>{"createdAt", "displayName", "instanceCount", "schemaURI", "slug", "updatedAt"}));

  // A single allowed value is listed in the same form as several.
  EXPECT_TRUE(MustDescribe("provisionerWebhook").Prop("kind").ends_with(" Allowed values: `ENRICHING`"));

  // A property that refers to a component carries that component's texts.
  EXPECT_EQ(MustDescribe("x509Issuer").Prop("subject"), MustDescribe("distinguishedName").description);
  EXPECT_EQ(MustDescribe("provisionerWebhook").Prop("basicAuth"), MustDescribe("basicAuth").description);
  EXPECT_EQ(MustDescribe("endpointHooks").Prop("sign"), MustDescribe("endpointHook").description);

  // The allOf components: provisioner's first sub-schema, workload's second.
  EXPECT_EQ(MustDescribe("provisioner").properties.size(), 6u);
  // These are the eight names in the workload row of the first table, so the count shows that
  // nothing else got in, such as the members of its one-of.
  EXPECT_EQ(MustDescribe("workload").properties.size(), 8u);

  // Pairs a name that must not be found with the full message expected for it.
  struct Missing {
    std::string name;
    std::string error;
  };
  const Missing missing[] = {
      {"nope", R"(no schema found for "nope" in OpenAPI spec)"},
      {"", R"(no schema found for "" in OpenAPI spec)"},
      {"Collection", R"(no schema found for "Collection" in OpenAPI spec)"},
      {"a\"b\\c\n\t\x01\x7f", R"(no schema found for "a\"b\\c\n\t\x01\x7f" in OpenAPI spec)"},
      {"caf\xc3\xa9 \xff \xc2\x85", R"(no schema found for "café \xff \u0085" in OpenAPI spec)"},
  };
  for (const auto& m : missing) {
    auto d = u::Describe(m.name);
    ASSERT_FALSE(d.ok()) << m.name;
    EXPECT_EQ(d.error().message, m.error);
  }
}

// The lookup rules on a small document of our own behind the test seam.
TEST(DescribeTest, LookupRules) {
  // While this object lives, Describe answers from the small document instead of the embedded one.
  // It has to be created before the first lookup and stays in force to the end of the test.
  v::ScopedSpecPiecesForTest seam(apispec_test::Embed(R"({
    "openapi": "3.1.0", "info": {"title": "t", "version": "1"},
    "components": {"schemas": {
      "plain": {"description": "P", "properties": {"a": {"description": "A"}, "b": {}}},
      "enumOnly": {"properties": {"e": {"type": "string", "enum": ["z", "a", "m"]}}},
      "arrays": {"properties": {
        "list": {"type": "array", "description": "L", "items": {"type": "string", "enum": ["x", "y"]}},
        "nullable": {"type": ["array", "null"], "items": {"enum": ["q"]}},
        "ownFirst": {"type": "array", "enum": [["k"]], "items": {"enum": ["i"]}},
        "notArray": {"type": "object", "items": {"enum": ["n"]}}}},
      "refs": {"properties": {"r": {"$ref": "#/components/schemas/target"}}},
      "target": {"description": "T", "type": "string", "enum": ["t1", "t2"]},
      "composed": {"description": "C", "properties": {"own": {"description": "O"}},
        "allOf": [null, {"properties": {}}, {"properties": {"first": {"description": "F"}}},
                  {"description": "no properties"}, {"properties": {"second": {"description": "S"}}}]},
      "composedEmpty": {"properties": {"own": {}}, "allOf": [{"oneOf": [{"$ref": "#/components/schemas/target"}]}]},
      "nothing": null,
      "number": 5
    }}})"));

  // Holds the complete expected result. The property map is compared as a whole, so a property
  // that should have been dropped fails the case.
  struct Case {
    const char* component;
    std::string description;
    std::map<std::string, std::string> properties;
  };
  // Values follow the description, or stand alone after a space if there is none. A property's own
  // enum goes before that of its items, and items count only when the type is or includes array. A
  // value that is not a string is shown as JSON, as in ["k"]. A reference takes its target's text
  // and values, yet the target looked up directly has just T. In composed, only the properties of
  // the last sub-schema that has some remain: own and first are gone. In composedEmpty no
  // sub-schema has properties, so own stays.
  const Case cases[] = {
      {"plain", "P", {{"a", "A"}, {"b", ""}}},
      {"enumOnly", "", {{"e", " Allowed values: `z` `a` `m`"}}},
      {"arrays",
       "",
       {{"list", "L Allowed values: `x` `y`"},
        {"nullable", " Allowed values: `q`"},
        {"ownFirst", R"( Allowed values: `["k"]`)"},
        {"notArray", ""}}},
      {"refs", "", {{"r", "T Allowed values: `t1` `t2`"}}},
      {"target", "T", {}},
      {"composed", "C", {{"second", "S"}}},
      {"composedEmpty", "", {{"own", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component);
    u::Description d = MustDescribe(c.component);
    EXPECT_EQ(d.description, c.description);
    EXPECT_EQ(d.properties, c.properties);
  }
  // A schema that is null or a number counts as not found. The name collection exists in the
  // embedded document but not in this one, so its failure proves that the lookup really goes to
  // the document behind the seam.
  for (const char* name : {"nothing", "number", "collection"}) {
    auto d = u::Describe(name);
    ASSERT_FALSE(d.ok()) << name;
    EXPECT_EQ(d.error().message, std::string("no schema found for \"") + name + "\" in OpenAPI spec");
  }
}

// A document without a components section gives the same message as an unknown name, not an error
// of its own about the missing section.
TEST(DescribeTest, NoComponentsAtAll) {
  v::ScopedSpecPiecesForTest seam(apispec_test::Embed(R"({"openapi":"3.1.0","info":{"title":"t","version":"1"}})"));
  auto d = u::Describe("collection");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message, R"(no schema found for "collection" in OpenAPI spec)");
}

// A document that cannot be decoded is reported as such for known and unknown names alike, since
// there is nothing to look a name up in.
TEST(DescribeTest, UndecodableDocumentFailsEveryLookupAlike) {
  {
    // The error's position counts across the joined pieces: the first is four characters long, so
    // the bad character that forms the second is byte 4. The inner block limits the seam to these
    // checks.
    v::ScopedSpecPiecesForTest seam({"QUJD", "!"});
    const std::string stored = v::DecodeSpec().error().message;
    EXPECT_EQ(stored, "error base64 decoding spec: illegal base64 data at input byte 4");
    // The name collection comes twice to show that a repeated lookup gives the same error, and
    // nope must report the decoding error instead of a missing schema.
    for (const char* name : {"collection", "workload", "collection", "nope"}) {
      auto d = u::Describe(name);
      ASSERT_FALSE(d.ok()) << name;
      EXPECT_EQ(d.error().message, stored) << name;
    }
  }
  // The seam ended with the block above, so this lookup reads the embedded document again; the
  // earlier failure must not stick.
  EXPECT_TRUE(u::Describe("collection").ok());
}

// Eight threads make 200 lookups each, 1600 in all, and every result must equal the one obtained
// before they started.
TEST(DescribeTest, ConcurrentLookupsAgree) {
  const u::Description want = MustDescribe("provisionerWebhook");
  // Threads only count differences, and the single check follows after they have ended. The
  // counter is atomic because all of them may raise it at once.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The lambda holds references to want and mismatches, so the threads must be joined before
    // those go out of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto d = u::Describe("provisionerWebhook");
        if (!d.ok() || d->description != want.description || d->properties != want.properties) ++mismatches;
      }
    });
  }
  // Joining also ensures that the count read below is final.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Describe answers from texts the build made from the embedded document; the
// same document behind the test seam has them made at run time. Both agree on
// every component.
TEST(DescribeTest, BuiltTextsMatchTheDocument) {
  auto doc = v::GetSwagger();
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  std::vector<std::string> names;
  for (const auto& [name, schema] : doc->Json()["components"]["schemas"].items()) {
    // Schemas that are not objects are skipped, because Describe treats them as not found and
    // MustDescribe would report a failure.
    if (schema.is_object()) names.push_back(name);
  }
  // Without any names both loops below would do nothing and the test would pass without having
  // compared a single text.
  ASSERT_FALSE(names.empty());
  std::map<std::string, u::Description> built;
  // All of these must be fetched before the seam is set up. Once it exists, Describe answers from
  // the document behind it, and the test would compare the run-time texts with themselves.
  for (const auto& name : names) built[name] = MustDescribe(name);

  // The same pieces are copied into strings for the seam, so the content is identical and only the
  // way the texts are made differs.
  auto embedded = v::internal::EmbeddedSpecPieces();
  v::ScopedSpecPiecesForTest seam(std::vector<std::string>(embedded.begin(), embedded.end()));
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    u::Description made = MustDescribe(name);
    // Description and properties are compared separately, so a failure shows which of the two
    // differs.
    EXPECT_EQ(made.description, built[name].description);
    EXPECT_EQ(made.properties, built[name].properties);
  }
  // Still behind the seam: an unknown name must give the same message here as it does with the
  // built texts.
  EXPECT_EQ(u::Describe("nope").error().message, R"(no schema found for "nope" in OpenAPI spec)");
}
