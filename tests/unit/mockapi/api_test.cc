// Object kinds of the mock platform: statuses, members returned or left out, rules.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <set>

#include "certs.h"
#include "fixture.h"

namespace kestrelon::mockapi {
namespace {

// Sends requests to the mock server through the fixture's Call and compares the replies with what
// a client depends on. Object kinds are mostly walked from creation through reading back and
// provoked refusals to deletion; later steps use ids and slugs from earlier replies, so the order
// inside a test matters. Control is used once to look at the stored objects, where refused
// requests must have left nothing behind. kAuthority is a valid body that three tests post as it
// is or copy and change. The last test needs no server and checks the duration parser and
// formatter directly.
const Json kAuthority = {{"name", "my-ca"}, {"subdomain", "myca"}, {"type", "devops"}, {"adminEmails", {"a@b.io"}}};

// A missing or wrong version gives 400, while a missing, empty or wrong credential gives 401. Each
// case passes its whole header set, so leaving a header out of the table really leaves it out of
// the request.
TEST_F(MockApiTest, VersionAndTokenAreChecked) {
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no version", {{"Authorization", std::string("Bearer ") + kToken}}, 400},
      {"other version",
       {{"X-Kestrelon-Api-Version", "2024-01-01"}, {"Authorization", std::string("Bearer ") + kToken}},
       400},
      {"no token", {{"X-Kestrelon-Api-Version", "2023-11-01"}}, 401},
      {"empty token", {{"X-Kestrelon-Api-Version", "2023-11-01"}, {"Authorization", "Bearer "}}, 401},
      {"wrong token", ApiHeaders("nope"), 401},
      {"basic scheme",
       {{"X-Kestrelon-Api-Version", "2023-11-01"}, {"Authorization", std::string("Basic ") + kToken}},
       401},
      {"valid", ApiHeaders(), 200},
  };
  // Collects the ids over all cases, refused ones included. The set drops duplicates, so its size
  // equals the number of cases only if no two replies shared an id.
  std::set<std::string> request_ids;
  for (const auto& c : cases) {
    Reply r = Call("GET", "/collections", "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status != 200) {
      EXPECT_TRUE(r.body.contains("message") && r.body["message"].is_string()) << c.name;
    }
    // The empty default makes a reply without the header fail the UUID check below, and the case
    // name in the message tells which one it was.
    std::string id = httplib::detail::get_header_value(r.headers, "X-Request-Id", 0, "");
    EXPECT_TRUE(IsUUIDv4(id)) << c.name << ": " << id;
    request_ids.insert(id);
  }
  EXPECT_EQ(request_ids.size(), std::size(cases));
}

TEST_F(MockApiTest, AuthorityLifecycle) {
  Reply created = Call("POST", "/authorities", kAuthority);
  ASSERT_EQ(created.status, 201) << created.text;
  // A reference into created, not a copy, so created must stay unchanged while it is in use.
  const Json& a = created.body;
  EXPECT_TRUE(IsUUIDv4(a["id"]));
  // Derived from the subdomain that was sent: "myca" followed by the mock's fixed suffix.
  EXPECT_EQ(a["domain"], "myca.local.ca.kestrelon.test");
  EXPECT_EQ(a["adminEmails"], Json({"a@b.io"}));
  EXPECT_EQ(a["type"], "devops");
  EXPECT_TRUE(IsMillisTime(a["createdAt"]));
  EXPECT_FALSE(a.contains("activeRevocation"));  // not sent, not returned

  // The root is a real self-signed CA certificate and the fingerprint its SHA-256.
  std::string pem = a["root"];
  // The BIO only reads from pem's memory, so pem has to outlive it. The parsed certificate is an
  // object of its own, which is why the BIO can be freed before the certificate is looked at.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // Has to be an ASSERT: the OpenSSL calls below would be given a null pointer if the test went
  // on.
  ASSERT_NE(cert, nullptr);
  // Exactly 1 means a certificate whose basic constraints mark it as a CA. Other non-zero results
  // stand for older or weaker signs of a CA, so a test for non-zero would accept too much.
  EXPECT_EQ(X509_check_ca(cert), 1);
  // The certificate is passed as both issuer and subject, so its issuer name has to match its own
  // subject name.
  EXPECT_EQ(X509_check_issued(cert, cert), X509_V_OK);
  unsigned char md[32];
  unsigned int len = 0;
  // Hashes the DER encoding, not the PEM text, so line breaks in the PEM don't affect the
  // fingerprint. A SHA-256 digest fills the 32 bytes of md, and len receives that size.
  X509_digest(cert, EVP_sha256(), md, &len);
  X509_free(cert);
  EXPECT_EQ(a["fingerprint"], Hex(md, len));

  std::string path = "/authorities/" + a["id"].get<std::string>();
  Reply got = Call("GET", path);
  EXPECT_EQ(got.status, 200);
  // Compares the whole body, so reading must give back the same root, fingerprint and creation
  // time as the creation did, with no member added or lost.
  EXPECT_EQ(got.body, a);

  Json advanced = kAuthority;
  // Needed because the first authority still exists and a second one with its subdomain would be
  // answered with 409.
  advanced["subdomain"] = "other";
  advanced["type"] = "advanced";
  advanced["activeRevocation"] = false;
  Reply second = Call("POST", "/authorities", advanced);
  ASSERT_EQ(second.status, 201);
  // False was sent, so false comes back. Together with the check on the first authority this keeps
  // "not sent" and "false" apart.
  EXPECT_EQ(second.body["activeRevocation"], false);

  EXPECT_EQ(Call("POST", "/authorities", kAuthority).status, 409);  // same subdomain
  // Runs after the conflict check, which needs the first authority in place. A repeated delete
  // gives 404 here, whereas deleting a provisioner twice succeeds both times.
  EXPECT_EQ(Call("DELETE", path).status, 204);
  EXPECT_EQ(Call("GET", path).status, 404);
  EXPECT_EQ(Call("DELETE", path).status, 404);
}

// Each case changes one part of a valid body, so the status can be traced to that part. A member
// of the wrong JSON type gives 400 (a name of 5), while a missing or unacceptable value gives 422
// (no name at all).
TEST_F(MockApiTest, AuthorityCreateIsValidated) {
  struct Case {
    const char* name;
    Json patch;
    int status;
  };
  const Case cases[] = {
      {"managed type", {{"type", "managed"}}, 422},
      {"no admins", {{"adminEmails", Json::array()}}, 422},
      {"bad admin", {{"adminEmails", {"not-an-email"}}}, 422},
      {"repeated admin", {{"adminEmails", {"a@b.io", "a@b.io"}}}, 422},
      {"upper-case subdomain", {{"subdomain", "MyCA"}}, 422},
      {"no name", {{"name", nullptr}}, 422},
      {"name not text", {{"name", 5}}, 400},
      {"issuer without name", {{"rootIssuer", {{"keyVersion", "EC_SIGN_P256_SHA256"}, {"maxPathLength", 0}}}}, 422},
      {"issuer bad key", {{"rootIssuer", {{"name", "r"}, {"keyVersion", "DSA"}}}}, 422},
      {"issuer bad duration",
       {{"rootIssuer", {{"name", "r"}, {"keyVersion", "EC_SIGN_P256_SHA256"}, {"duration", "1y"}}}},
       422},
  };
  for (const auto& c : cases) {
    Json body = kAuthority;
    // A merge patch removes a member whose patch value is null, so {"name": null} yields a body
    // without a name. Arrays are replaced as a whole: the empty adminEmails array leaves no
    // address from kAuthority behind.
    body.merge_patch(c.patch);
    Reply r = Call("POST", "/authorities", body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.text;
    EXPECT_TRUE(r.body.contains("message")) << c.name;
  }
  // Given as a std::string, the text is sent as it stands; as a Json value it would become a valid
  // JSON string.
  EXPECT_EQ(Call("POST", "/authorities", std::string("{not json")).status, 400);
  // Must stay ahead of the valid create below, since it shows that none of the refused bodies was
  // stored.
  Json dump = Control("GET", "/objects").body;
  EXPECT_TRUE(dump["authorities"].empty());

  // The accepted counterpart to the issuer cases above. The duration is written in hours, 87600h
  // being 3650 days, because durations have no unit for days or years; "1y" was refused above.
  Json issuer = kAuthority;
  issuer["rootIssuer"] = {{"name", "Custom Root"},
                          {"keyVersion", "EC_SIGN_P256_SHA256"},
                          {"maxPathLength", 1},
                          {"duration", "87600h"},
                          {"subject", {{"commonName", "Lab Root"}}}};
  EXPECT_EQ(Call("POST", "/authorities", issuer).status, 201);
}

TEST_F(MockApiTest, AttestationAuthorityLifecycle) {
  // A freshly issued certificate, because the server looks into attestorRoots: the text "junk" is
  // refused further down.
  std::string roots = IssueCertificate("Attestor", nullptr, true, 3600).cert;
  Reply created = Call("POST", "/attestation-authorities", Json{{"name", "My Attestor"}, {"attestorRoots", roots}});
  ASSERT_EQ(created.status, 201) << created.text;
  const Json& aa = created.body;
  // The slug is made from the name, lower-cased and with the blank turned into a hyphen.
  EXPECT_EQ(aa["slug"], "my-attestor");
  EXPECT_EQ(aa["attestorRoots"], roots);
  EXPECT_FALSE(aa.contains("attestorIntermediates"));
  EXPECT_TRUE(IsUUIDv4(aa["id"]));
  EXPECT_TRUE(IsMillisTime(aa["createdAt"]));
  EXPECT_EQ(CountPemCertificates(aa["root"]), 1);

  // A repeated name is no conflict here, unlike a repeated authority subdomain. The server makes
  // the slug unique by a suffix, so the second "My Attestor" becomes "my-attestor-2".
  Reply again = Call("POST", "/attestation-authorities", Json{{"name", "My Attestor"}, {"attestorRoots", roots}});
  EXPECT_EQ(again.body["slug"], "my-attestor-2");
  EXPECT_EQ(Call("POST", "/attestation-authorities", Json{{"name", "x"}}).status, 422);
  EXPECT_EQ(Call("POST", "/attestation-authorities", Json{{"name", "x"}, {"attestorRoots", "junk"}}).status, 422);

  std::string path = "/attestation-authorities/" + aa["id"].get<std::string>();
  EXPECT_EQ(Call("GET", path).body, aa);
  EXPECT_EQ(Call("DELETE", path).status, 204);
  EXPECT_EQ(Call("GET", path).status, 404);
}

TEST_F(MockApiTest, CollectionsAndInstances) {
  Reply created = Call("POST", "/collections", Json{{"slug", "devices"}});
  ASSERT_EQ(created.status, 201);
  // An omitted displayName comes back as an empty string, while an omitted schemaURI is left out
  // of the reply. A client has to handle both forms.
  EXPECT_EQ(created.body["displayName"], "");
  EXPECT_EQ(created.body["instanceCount"], 0);
  EXPECT_FALSE(created.body.contains("schemaURI"));
  EXPECT_TRUE(IsMillisTime(created.body["createdAt"]));
  EXPECT_EQ(Call("POST", "/collections", Json{{"slug", "devices"}}).status, 409);
  EXPECT_EQ(Call("POST", "/collections", Json{{"displayName", "x"}}).status, 422);

  // Carries server-kept members too, with times in the year 1 and a count of 0. The PUT must
  // accept them without taking over the times.
  Json update = {{"slug", "devices"},
                 {"displayName", "Devices"},
                 {"schemaURI", "https://s"},
                 {"createdAt", "0001-01-01T00:00:00Z"},
                 {"updatedAt", "0001-01-01T00:00:00Z"},
                 {"instanceCount", 0}};
  Reply put = Call("PUT", "/collections/devices", update);
  ASSERT_EQ(put.status, 200);
  EXPECT_EQ(put.body["displayName"], "Devices");
  EXPECT_EQ(put.body["createdAt"], created.body["createdAt"]);  // the platform keeps its own times
  // PUT replaces the settings instead of merging them, so a member left out of the body is
  // cleared.
  update.erase("schemaURI");
  EXPECT_FALSE(Call("PUT", "/collections/devices", update).body.contains("schemaURI"));
  // A PUT on a collection does not create one, unlike a PUT on an instance. The body still says
  // "devices" here, so the missing collection is reported ahead of the slug mismatch, which would
  // be 422.
  EXPECT_EQ(Call("PUT", "/collections/missing", update).status, 404);
  update["slug"] = "other";
  EXPECT_EQ(Call("PUT", "/collections/devices", update).status, 422);  // body slug differs from the path
  update["slug"] = "devices";

  // Instances; an ID with a blank and a slash travels percent-encoded as one segment.
  Reply inst = Call("PUT", "/collections/devices/instances/laptop%2F1", Json{{"data", {{"b", 1}, {"a", {true}}}}});
  ASSERT_EQ(inst.status, 200);
  EXPECT_EQ(inst.body["id"], "laptop/1");
  EXPECT_EQ(inst.body["data"], Json({{"a", {true}}, {"b", 1}}));
  EXPECT_EQ(Call("PUT", "/collections/devices/instances/two", Json{{"data", "text"}}).status, 200);
  // The count follows the stored instances. Replacing "two" below must not raise it, which shows
  // at the end: after one delete the count is 1.
  EXPECT_EQ(Call("GET", "/collections/devices").body["instanceCount"], 2);

  // Null is a valid value for data and differs from leaving data out, which the empty object below
  // shows with 422.
  Reply replaced = Call("PUT", "/collections/devices/instances/two", Json{{"data", nullptr}});
  EXPECT_TRUE(replaced.body["data"].is_null());
  // The data path returns the bare value without the instance around it, so the raw text is
  // compared.
  EXPECT_EQ(Call("GET", "/collections/devices/instances/two/data").text, "null");
  EXPECT_EQ(Call("PUT", "/collections/devices/instances/two", std::string("{}")).status, 422);

  // %5B and %5D are the encoded brackets of pagination[first].
  Reply page = Call("GET", "/collections/devices/items?pagination%5Bfirst%5D=1");
  ASSERT_EQ(page.body.size(), 1u);
  EXPECT_EQ(page.body[0]["id"], "laptop/1");
  // The cursor is the ID of the last item seen and is itself excluded, so the page after
  // "laptop/1" starts with "two".
  EXPECT_EQ(Call("GET", "/collections/devices/items?pagination%5Bafter%5D=laptop%2F1").body[0]["id"], "two");

  EXPECT_EQ(Call("DELETE", "/collections/devices").status, 422);  // not empty
  EXPECT_EQ(Call("DELETE", "/collections/devices/instances/two").status, 204);
  EXPECT_EQ(Call("GET", "/collections/devices/instances/two").status, 404);
  EXPECT_EQ(Call("DELETE", "/collections/devices/instances/two").status, 404);
  EXPECT_EQ(Call("GET", "/collections/devices").body["instanceCount"], 1);

  // Putting an instance creates its collection.
  EXPECT_EQ(Call("PUT", "/collections/new%20one/instances/i", Json{{"data", 1}}).status, 200);
  // The slug is stored decoded and found again under the same encoded path.
  Reply implicit = Call("GET", "/collections/new%20one");
  EXPECT_EQ(implicit.status, 200);
  EXPECT_EQ(implicit.body["instanceCount"], 1);
  // Only putting an instance creates a collection; reading from an unknown one must not.
  EXPECT_EQ(Call("GET", "/collections/nope/instances/i").status, 404);
  EXPECT_EQ(Call("GET", "/collections/").status, 404);  // empty slug
  // ...but no collection without a slug: an instance put there is refused.
  EXPECT_EQ(Call("PUT", "/collections//instances/i", Json{{"data", 1}}).status, 404);
  // Asked again after the refused PUT, to show that it left no collection with an empty slug
  // behind.
  EXPECT_EQ(Call("GET", "/collections/").status, 404);
}

// The order matters: later steps rely on "aws-prov" and its webhooks existing, and the refused
// bodies in between must not add to them.
TEST_F(MockApiTest, ProvisionersAndWebhooks) {
  std::string aid = Call("POST", "/authorities", kAuthority).body["id"];
  std::string base = "/authorities/" + aid + "/provisioners";
  // The id is sent empty and the server fills in one of its own.
  Json aws = {{"name", "aws-prov"},
              {"type", "AWS"},
              {"id", ""},
              {"accounts", {"123456789012"}},
              {"instanceAge", "5m"},
              {"claims", {{"minTLSCertDuration", "1h"}, {"enableSSHCA", true}}}};
  Reply created = Call("POST", base, aws);
  ASSERT_EQ(created.status, 201) << created.text;
  const Json& p = created.body;
  EXPECT_TRUE(IsUUIDv4(p["id"]));
  EXPECT_TRUE(IsMillisTime(p["createdAt"]));
  EXPECT_EQ(p["instanceAge"], "5m0s");  // durations come back in canonical form
  EXPECT_EQ(p["claims"]["minTLSCertDuration"], "1h0m0s");
  // The name is taken within this authority, so the same body is refused the second time.
  EXPECT_EQ(Call("POST", base, aws).status, 409);

  Reply jwk =
      Call("POST", base, Json{{"name", "jwk"}, {"type", "JWK"}, {"key", {{"kty", "EC"}}}, {"encryptedKey", ""}});
  ASSERT_EQ(jwk.status, 201);
  EXPECT_EQ(jwk.body["claims"], Json::object());  // the platform always returns claims

  // Every type is kept as given, SCEP included; template data comes back as
  // the platform writes JSON (keys sorted), whatever order it was sent in.
  Json scep = {{"name", "scep"},
               {"type", "SCEP"},
               {"challenge", "c"},
               {"includeRoot", true},
               {"forceCN", false},
               {"minimumPublicKeyLength", 2048},
               {"encryptionAlgorithmIdentifier", "AES_256_CBC"}};
  Reply scep_made = Call("POST", base, scep);
  ASSERT_EQ(scep_made.status, 201) << scep_made.text;
  // Goes over the members that were sent, so members the server adds, such as claims, don't count
  // as a difference.
  for (const auto& [k, v] : scep.items()) EXPECT_EQ(scep_made.body[k], v) << k;
  // Sent as raw text so that "zone" really goes out before "app", with the extra blanks.
  Reply templated = Call("POST", base,
                         std::string(R"({"name":"t","type":"JWK","key":{"kty":"oct","k":"AQ"},)") +
                             R"("options":{"x509":{"templateData":{ "zone": "a", "app": [2, 1] }}}})");
  ASSERT_EQ(templated.status, 201) << templated.text;
  // Searches the reply text, because key order and spacing are gone once the reply is parsed.
  EXPECT_NE(templated.text.find(R"("templateData":{"app":[2,1],"zone":"a"})"), std::string::npos) << templated.text;

  struct Case {
    const char* name;
    Json body;
  };
  // The bodies can share the name "x" because none of them may be stored. If one were, its own
  // check would fail with 201.
  const Case invalid[] = {
      {"unknown type", {{"name", "x"}, {"type", "FOO"}}},
      {"acme without EAB", {{"name", "x"}, {"type", "ACME"}, {"challenges", {"http-01"}}, {"requireEAB", false}}},
      {"acme repeated",
       {{"name", "x"}, {"type", "ACME"}, {"challenges", {"http-01", "http-01"}}, {"requireEAB", true}}},
      {"tpm without roots", {{"name", "x"}, {"type", "ACME_ATTESTATION"}, {"attestationFormats", {"tpm"}}}},
      {"jwk without key", {{"name", "x"}, {"type", "JWK"}}},
      {"gcp without ids", {{"name", "x"}, {"type", "GCP"}}},
      {"bad claim duration",
       {{"name", "x"}, {"type", "AWS"}, {"accounts", {"1"}}, {"claims", {{"maxTLSCertDuration", "1d"}}}}},
  };
  for (const auto& c : invalid) EXPECT_EQ(Call("POST", base, c.body).status, 422) << c.name;
  // An OIDC public client: the provider sends the empty secret.
  Json oidc = {{"name", "sso"},
               {"type", "OIDC"},
               {"clientID", "c"},
               {"clientSecret", ""},
               {"configurationEndpoint", "https://idp.example/.well-known/openid-configuration"}};
  EXPECT_EQ(Call("POST", base, oidc).status, 201);
  // A new name keeps the next refusal clear of a conflict with "sso", so only the missing clientID
  // can cause the 422.
  oidc["name"] = "sso2";
  oidc.erase("clientID");
  EXPECT_EQ(Call("POST", base, oidc).status, 422);

  // Webhooks: the secret of an external webhook comes back once, credentials never.
  std::string hooks = base + "/aws-prov/webhooks";
  Json external = {{"name", "hook"},
                   {"kind", "ENRICHING"},
                   {"certType", "X509"},
                   {"serverType", "EXTERNAL"},
                   {"url", "https://hooks.example"},
                   {"bearerToken", "tok"},
                   {"id", ""},
                   {"secret", ""}};
  Reply hook = Call("POST", hooks, external);
  ASSERT_EQ(hook.status, 201) << hook.text;
  EXPECT_FALSE(hook.body["secret"].get<std::string>().empty());
  EXPECT_FALSE(hook.body.contains("bearerToken"));
  // Reads the webhook by name, and the matching id below shows that it is the one just created.
  // The secret was in the create reply only, so a client that loses that reply can't read it
  // again.
  Reply read = Call("GET", hooks + "/hook");
  EXPECT_EQ(read.status, 200);
  EXPECT_FALSE(read.body.contains("secret"));
  EXPECT_EQ(read.body["id"], hook.body["id"]);
  EXPECT_EQ(Call("POST", hooks, external).status, 409);

  Json hosted = {{"name", "att"},
                 {"kind", "ENRICHING"},
                 {"certType", "ALL"},
                 {"serverType", "HOSTED_ATTESTATION"},
                 {"collectionSlug", "devices"},
                 {"url", ""}};
  Reply h = Call("POST", hooks, hosted);
  ASSERT_EQ(h.status, 201);
  EXPECT_FALSE(h.body.contains("secret"));
  // For a hosted webhook the server supplies the URL in place of the empty one that was sent.
  EXPECT_NE(h.body["url"], "");
  // The name is changed so that the credential, not a conflict with "att", causes the refusal.
  hosted["name"] = "att2";
  hosted["bearerToken"] = "x";
  EXPECT_EQ(Call("POST", hooks, hosted).status, 400);

  // Webhooks also appear inside their provisioner, here looked up by id instead of name. The two
  // are "hook" and "att"; the refused duplicate and "att2" must not be among them.
  Reply with_hooks = Call("GET", base + "/" + p["id"].get<std::string>());
  EXPECT_EQ(with_hooks.body["options"]["webhooks"].size(), 2u);
  // Deletes by id and then reads by name, so both keys have to lead to the same webhook.
  EXPECT_EQ(Call("DELETE", hooks + "/" + hook.body["id"].get<std::string>()).status, 204);
  EXPECT_EQ(Call("GET", hooks + "/hook").status, 404);

  EXPECT_EQ(Call("DELETE", base + "/aws-prov").status, 204);
  EXPECT_EQ(Call("GET", base + "/aws-prov").status, 404);
  EXPECT_EQ(Call("DELETE", base + "/aws-prov").status, 204);  // already gone: still success
  // A provisioner "jwk" exists under the real authority, so the 404 here has to come from the
  // unknown authority id.
  EXPECT_EQ(Call("GET", "/authorities/" + NewUUID() + "/provisioners/jwk").status, 404);
  EXPECT_EQ(Call("GET", base + "/").status, 404);  // an empty key names no provisioner, not the list
}

TEST_F(MockApiTest, DeviceCollectionsAndWorkloads) {
  Json dc = {{"slug", "lab"},
             {"displayName", "Lab"},
             {"deviceType", "aws-vm"},
             {"adminEmails", {"a@b.io"}},
             {"deviceTypeConfiguration", {{"accounts", {"123"}}}}};
  // PUT creates the device collection and still answers 200, not the 201 that a POST gives
  // elsewhere.
  Reply created = Call("PUT", "/device-collections/lab", dc);
  ASSERT_EQ(created.status, 200) << created.text;
  // The addresses are accepted but never returned, so a client can't compare them with what it
  // sent.
  EXPECT_FALSE(created.body.contains("adminEmails"));
  EXPECT_EQ(created.body["deviceTypeConfiguration"], dc["deviceTypeConfiguration"]);
  EXPECT_EQ(Call("GET", "/device-collections/lab").body, created.body);

  Json changed = dc;
  changed["deviceType"] = "gcp-vm";
  // The configuration is changed to suit the new type, which leaves the change of deviceType as
  // the reason for the refusal.
  changed["deviceTypeConfiguration"] = {{"projectIDs", {"p"}}};
  EXPECT_EQ(Call("PUT", "/device-collections/lab", changed).status, 422);
  Json tpm = {
      {"slug", "tpms"}, {"displayName", "T"}, {"deviceType", "tpm"}, {"deviceTypeConfiguration", Json::object()}};
  EXPECT_EQ(Call("PUT", "/device-collections/tpms", tpm).status, 422);  // no attestation authority, no roots

  Json workload = {{"slug", "db"},
                   {"displayName", "DB"},
                   {"workloadType", "postgres"},
                   {"adminEmails", {"a@b.io"}},
                   {"certificateInfo", {{"type", "X509"}, {"crtFile", ""}}},
                   {"keyInfo", {{"type", "DEFAULT"}, {"format", "DEFAULT"}}},
                   {"commonName", {{"static", "db.local"}}},
                   {"sans", {{"static", {"db"}}}}};
  Reply w = Call("PUT", "/device-collections/lab/workloads/db", workload);
  ASSERT_EQ(w.status, 200) << w.text;
  EXPECT_FALSE(w.body.contains("adminEmails"));
  EXPECT_EQ(w.body["certificateInfo"], Json({{"duration", "24h0m0s"}, {"type", "X509"}}));  // default, empty dropped
  // Filled in by the server although the request had no reloadInfo, while hooks, also not sent,
  // stay absent.
  EXPECT_EQ(w.body["reloadInfo"], Json({{"method", "AUTOMATIC"}}));
  EXPECT_FALSE(w.body.contains("hooks"));
  EXPECT_EQ(w.body["commonName"], workload["commonName"]);
  EXPECT_EQ(Call("GET", "/device-collections/lab/workloads/db").body, w.body);
  EXPECT_EQ(Call("PUT", "/device-collections/none/workloads/db", workload).status, 404);

  // Devices of the collection get a host ID in their data.
  Reply device = Call("PUT", "/collections/lab/instances/vm-1", Json{{"data", {{"name", "vm"}}}});
  ASSERT_EQ(device.status, 200);
  // The device is put through the plain collection of the same slug, and the server adds the
  // hostID to its data.
  EXPECT_TRUE(IsUUIDv4(device.body["data"]["hostID"]));

  EXPECT_EQ(Call("DELETE", "/device-collections/lab").status, 422);  // workloads and devices remain
  EXPECT_EQ(Call("DELETE", "/device-collections/lab/workloads/db").status, 204);
  EXPECT_EQ(Call("GET", "/device-collections/lab/workloads/db").status, 404);
  // The workload is gone but vm-1 is still stored, so this delete relies on purge. It removes the
  // device and leaves the plain collection in place with a count of 0.
  EXPECT_EQ(Call("DELETE", "/device-collections/lab?purge=true").status, 204);
  EXPECT_EQ(Call("GET", "/device-collections/lab").status, 404);
  EXPECT_EQ(Call("GET", "/collections/lab").body["instanceCount"], 0);
}

// Once a larger unit is written the smaller ones follow even when zero: "1.5h" is 90 minutes and
// gives "1h30m0s". Below one second a single smaller unit is used, and "us" comes back with the
// micro sign, the two bytes C2 B5 in UTF-8.
TEST(DurationTest, CanonicalForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"1h", "1h0m0s"},   {"90m", "1h30m0s"},     {"1.5h", "1h30m0s"},   {"5m", "5m0s"},
      {"0", "0s"},        {"1.5s", "1.5s"},       {"300ms", "300ms"},    {"1us", "1\xc2\xb5s"},
      {"-2m3s", "-2m3s"}, {"24h0m0s", "24h0m0s"}, {"1h0.5s", "1h0m0.5s"}};
  for (const auto& [in, want] : cases) {
    auto d = ParseDuration(in);
    ASSERT_TRUE(d.has_value()) << in;
    EXPECT_EQ(FormatDuration(*d), want) << in;
  }
  // A number needs a unit, with "0" as the accepted exception above, and a sign may stand only at
  // the very front. Days are not a unit.
  for (const char* bad : {"", "1d", "h", "5", "1m-2s"}) EXPECT_FALSE(ParseDuration(bad).has_value()) << bad;
}

}  // namespace
}  // namespace kestrelon::mockapi
