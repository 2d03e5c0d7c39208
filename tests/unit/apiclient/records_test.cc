#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "apiclient/v20231101/client.h"

namespace kestrelon::apiclient::v20231101 {
namespace {

struct EncodeCase {
  std::string name;
  std::function<base::Result<std::string>()> encode;
  std::string want;
};

TEST(Records, EncodeKeyOrderPresenceAndEmptyLists) {
  const EncodeCase cases[] = {
      {"new authority with nothing set: plain members only, null list", [] { return Marshal(NewAuthority{}); },
       R"({"adminEmails":null,"name":"","subdomain":"","type":""})"},
      {"new authority in key order, present empty list",
       [] {
         NewAuthority a;
         a.active_revocation = false;
         a.admin_emails = std::vector<std::string>{};
         a.name = "ca";
         a.subdomain = "sub";
         a.type = std::string(kNewAuthorityTypeDevops);
         X509Issuer root;
         root.key_version = "EC_SIGN_P256_SHA256";
         root.max_path_length = 0;
         root.name = "root";
         a.root_issuer = root;
         return Marshal(a);
       },
       R"({"activeRevocation":false,"adminEmails":[],"name":"ca","rootIssuer":{"keyVersion":"EC_SIGN_P256_SHA256",)"
       R"("maxPathLength":0,"name":"root"},"subdomain":"sub","type":"devops"})"},
      {"name constraints: present empty set vs absent",
       [] {
         NameConstraints n;
         n.permitted_dns_domains = std::vector<std::string>{};
         n.excluded_ip_ranges = std::vector<std::string>{"10.0.0.0/8"};
         return Marshal(n);
       },
       R"({"excludedIPRanges":["10.0.0.0/8"],"permittedDNSDomains":[]})"},
      {"JWK key absent is null", [] { return Marshal(JwkProvisioner{}); }, R"({"key":null})"},
      {"OIDC always writes the secret", [] { return Marshal(OidcProvisioner{}); },
       R"({"clientID":"","clientSecret":"","configurationEndpoint":""})"},
      {"ACME writes requireEAB false", [] { return Marshal(AcmeProvisioner{}); },
       R"({"challenges":null,"requireEAB":false})"},
      {"ACME attestation leaves requireEAB out", [] { return Marshal(AcmeAttestationProvisioner{}); },
       R"({"attestationFormats":null})"},
      {"certificate field list with an empty static list",
       [] {
         CertificateFieldList l;
         l.static_value = std::vector<std::string>{};
         return Marshal(l);
       },
       R"({"static":[]})"},
      {"template data: any JSON, keys sorted, HTML escaped",
       [] {
         X509Options o;
         o.template_text = "{{ .Subject }} <x>";
         o.template_data = nlohmann::json::parse(R"({"b":1.0,"a":[12345678901234567890]})");
         return Marshal(o);
       },
       R"({"template":"{{ .Subject }} \u003cx\u003e","templateData":{"a":[12345678901234567000],"b":1}})"},
      {"collection with zero times",
       [] {
         Collection c;
         c.slug = "s";
         return Marshal(c);
       },
       R"({"createdAt":"0001-01-01T00:00:00Z","displayName":"","instanceCount":0,"slug":"s",)"
       R"("updatedAt":"0001-01-01T00:00:00Z"})"},
      {"auth bundle bytes are base64",
       [] {
         PostAuthJSONRequestBody b;
         b.bundle = std::vector<Bytes>{{std::string("\x00\xff\x10", 3)}, {"ab"}};
         b.team_id = "t";
         return Marshal(b);
       },
       R"({"bundle":["AP8Q","YWI="],"teamID":"t"})"},
      {"webhook with basic auth",
       [] {
         ProvisionerWebhook w;
         w.basic_auth = BasicAuth{"p", "u"};
         w.name = "h";
         return Marshal(w);
       },
       R"({"basicAuth":{"password":"p","username":"u"},"certType":"","kind":"","name":"h","serverType":""})"},
      {"any-JSON body value", [] { return Marshal(nlohmann::json::parse(R"({"z":[1.50],"a":"&"})")); },
       R"({"a":"\u0026","z":[1.5]})"},
  };
  for (const auto& c : cases) {
    auto got = c.encode();
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(Records, EncodeErrors) {
  X509Options o;
  o.template_data = nlohmann::json(NAN);
  EXPECT_EQ(Marshal(o).error().message, "json: unsupported value: NaN");
  Collection c;
  c.created_at = Time::FromUnix(Time::kZeroUnix - 86400 * 400);  // year 0 minus a bit: before year 0
  EXPECT_EQ(Marshal(c).error().message,
            "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of range [0,9999]");
}

TEST(Records, DecodeAuthority) {
  Authority a;
  ASSERT_TRUE(Unmarshal(R"({"id":"u-1","name":"ca","domain":"ca.example.com","type":"devops",
      "createdAt":"2023-11-01T10:20:30.5+02:00","extra":{"x":[1,2]},"adminEmails":["a@b"]})",
                        &a)
                  .ok());
  EXPECT_EQ(a.id, "u-1");
  EXPECT_EQ(a.domain, "ca.example.com");
  EXPECT_FALSE(a.fingerprint.has_value());
  EXPECT_FALSE(a.root.has_value());
  ASSERT_TRUE(a.admin_emails.has_value());
  EXPECT_EQ(*a.admin_emails, std::vector<std::string>{"a@b"});
  EXPECT_EQ(a.created_at.FormatRFC3339(), "2023-11-01T10:20:30+02:00");
  EXPECT_EQ(a.created_at.FormatRFC3339Nano(), "2023-11-01T10:20:30.5+02:00");
  EXPECT_EQ(a.created_at.unix_seconds, 1698826830);

  Authority missing;
  ASSERT_TRUE(Unmarshal("{}", &missing).ok());
  EXPECT_TRUE(missing.created_at.IsZero());
  EXPECT_EQ(missing.created_at.FormatRFC3339(), "0001-01-01T00:00:00Z");
}

TEST(Records, DecodeErrorsKeepFillingLikeGo) {
  struct Case {
    std::string name, text, want;
  } cases[] = {
      {"string member holds a number", R"({"name":5,"domain":"d"})",
       "json: cannot unmarshal number into Go struct field Authority.name of type string"},
      {"list member holds an object", R"({"adminEmails":{},"domain":"d"})",
       "json: cannot unmarshal object into Go struct field Authority.adminEmails of type []string"},
      {"bool member holds a string", R"({"activeRevocation":"yes","domain":"d"})",
       "json: cannot unmarshal string into Go struct field Authority.activeRevocation of type bool"},
      {"bad time", R"({"createdAt":"yesterday","domain":"d"})",
       "parsing time \"yesterday\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"yesterday\" as RFC 3339"},
      {"time not a string", R"({"createdAt":1})", "Time.UnmarshalJSON: input is not a JSON string"},
      {"not an object", "[1]", "json: cannot unmarshal array into Go value of type v20231101.Authority"},
      {"syntax", R"({"name":)", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    Authority a;
    auto st = Unmarshal(c.text, &a);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().message, c.want) << c.name;
  }
  Authority a;
  ASSERT_FALSE(Unmarshal(R"({"name":5,"domain":"d"})", &a).ok());
  EXPECT_EQ(a.domain, "d");  // the rest is still filled in

  EndpointCertificateInfo info;
  EXPECT_EQ(Unmarshal(R"({"mode":1.5})", &info).error().message,
            "json: cannot unmarshal number 1.5 into Go struct field EndpointCertificateInfo.mode of type int");
  EXPECT_EQ(Unmarshal(R"({"uid":99999999999999999999})", &info).error().message,
            "json: cannot unmarshal number 99999999999999999999 into Go struct field EndpointCertificateInfo.uid of "
            "type int");
  ProvisionerOptions opts;
  EXPECT_EQ(Unmarshal(R"({"webhooks":[{"name":1}]})", &opts).error().message,
            "json: cannot unmarshal number into Go struct field ProvisionerWebhook.webhooks.name of type string");
}

TEST(Records, DecodeNullsAndLists) {
  AwsProvisioner p;
  p.accounts = {"old"};
  p.instance_age = "1h";
  ASSERT_TRUE(Unmarshal(R"({"accounts":null,"instanceAge":null})", &p).ok());
  EXPECT_TRUE(p.accounts.IsNull());
  EXPECT_FALSE(p.instance_age.has_value());
  ASSERT_TRUE(Unmarshal(R"({"accounts":[]})", &p).ok());
  EXPECT_FALSE(p.accounts.IsNull());
  EXPECT_TRUE(p.accounts.empty());
  CollectionInstance ci;
  ASSERT_TRUE(Unmarshal(R"({"data":{"b":[1,"x"],"a":null},"id":"i"})", &ci).ok());
  EXPECT_EQ(CanonicalJSON(ci.data), R"({"a":null,"b":[1,"x"]})");
  Error e;
  ASSERT_TRUE(Unmarshal(R"({"message":"not found","status":404})", &e).ok());
  EXPECT_EQ(e.message, "not found");
}

TEST(Time, ParseAndFormat) {
  struct Case {
    std::string in, rfc3339, nano;
  } cases[] = {
      {"2023-11-01T10:20:30Z", "2023-11-01T10:20:30Z", "2023-11-01T10:20:30Z"},
      {"2023-11-01T10:20:30.123456789-07:30", "2023-11-01T10:20:30-07:30", "2023-11-01T10:20:30.123456789-07:30"},
      {"2024-02-29T00:00:00+00:00", "2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.100Z", "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.1Z"},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.in);
    ASSERT_TRUE(t.ok()) << c.in;
    EXPECT_EQ(t->FormatRFC3339(), c.rfc3339);
    EXPECT_EQ(t->FormatRFC3339Nano(), c.nano);
  }
  for (std::string bad : {"2023-02-29T00:00:00Z", "2023-11-01 10:20:30Z", "2023-11-01T24:00:00Z", "2023-11-01T10:20:30",
                          "2023-11-01T10:20:30.Z", "2023-11-01T10:20:30+0200"}) {
    EXPECT_FALSE(Time::Parse(bad).ok()) << bad;
  }
  EXPECT_TRUE(Time::Parse("2023-11-01T12:00:00+02:00")->Equal(*Time::Parse("2023-11-01T10:00:00Z")));
}

}  // namespace
}  // namespace kestrelon::apiclient::v20231101
