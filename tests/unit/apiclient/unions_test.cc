/*
 * Runs the API client's one-of records through JSON encoding and decoding and compares the exact
 * output or the exact error text. Encoding checks are tables of lambdas handed to RunCases, each
 * building its own record, so cases share no state. Decoding checks fill a record from text and
 * then read a variant through its As function, which decodes the text the record kept. Provisioner
 * and Workload spread the one-of's members among their own in a single object, while
 * DeviceCollection and NewPlatform hold the one-of under a key of its own. Strings are compared
 * byte for byte, so key order and number spelling count too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "apiclient/v20231101/client.h"

namespace kestrelon::apiclient::v20231101 {
namespace {

// One table row. The work sits in a callable so that it runs inside RunCases, where a failure is
// reported with the row's name; rows that expect success can leave out the last member.
struct Case {
  std::string name;
  std::function<base::Result<std::string>()> run;
  std::string want;  // the JSON text, or the error text when want_error
  bool want_error = false;
};

void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto got = c.run();
    if (c.want_error) {
      // A fatal assertion returns from RunCases, so a wrong outcome skips the remaining rows,
      // while a mere text mismatch lets the loop go on. The value is dereferenced only when the
      // assertion fails, which is when there is one.
      ASSERT_FALSE(got.ok()) << c.name << " gave " << *got;
      EXPECT_EQ(got.error().message, c.want) << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

// The nested object has b before a, a stray space and the number 1.50, so a test can tell whether
// an unknown member was copied as text or parsed and written anew.
constexpr char kJwkReply[] =
    R"({"type":"JWK","name":"p1","id":"i-1","createdAt":"2023-11-01T10:00:00Z","key":{"kty":"EC","crv":"P-256"},
       "encryptedKey":"e.n.c","futureMember":{"b":2, "a":1.50},"claims":{"disableRenewal":true}})";

// The expected texts fix the merge rule: the union's members and the typed ones go into one object
// with sorted keys, and a typed member replaces the union's member of the same name. Name and type
// are written even when empty; an unset optional member writes nothing.
TEST(OneOf, ProvisionerEncoding) {
  RunCases({
      {"name and type only",
       [] {
         Provisioner p;
         p.name = "p";
         p.type = std::string(kProvisionerTypeJWK);
         return Marshal(p);
       },
       R"({"name":"p","type":"JWK"})"},
      {"empty type still written", [] { return Marshal(Provisioner{}); }, R"({"name":"","type":""})"},
      {"JWK variant with common members, all in key order",
       [] {
         Provisioner p;
         p.name = "p";
         p.type = "JWK";
         p.id = "i";
         p.claims = ProvisionerClaims{};
         p.claims->enable_ssh_ca = true;
         // Options is set but has nothing in it, and still comes out as {} instead of being left
         // out.
         p.options = ProvisionerOptions{};
         JwkProvisioner jwk;
         jwk.key = nlohmann::json::parse(R"({"kty":"OKP"})");
         jwk.encrypted_key = "ek";
         // The status is wrapped in a Result because all return statements of a lambda without a
         // declared return type must yield the same type, here that of Marshal.
         if (auto st = p.FromJwkProvisioner(jwk); !st.ok()) return base::Result<std::string>(st.error());
         return Marshal(p);
       },
       R"({"claims":{"enableSSHCA":true},"encryptedKey":"ek","id":"i","key":{"kty":"OKP"},"name":"p",)"
       R"("options":{},"type":"JWK"})"},
      {"AWS provisioner: accounts, id, name, type",
       [] {
         Provisioner p;
         p.name = "aws-prov";
         p.type = "AWS";
         p.id = "x";
         AwsProvisioner aws;
         aws.accounts = {"123"};
         // A false that was set is written out; it is not taken for an absent value.
         aws.disable_custom_sans = false;
         (void)p.FromAwsProvisioner(aws);
         return Marshal(p);
       },
       R"({"accounts":["123"],"disableCustomSANs":false,"id":"x","name":"aws-prov","type":"AWS"})"},
      {"reply encoded again keeps unknown members, typed commons win",
       [] {
         Provisioner p;
         if (auto st = Unmarshal(kJwkReply, &p); !st.ok()) return base::Result<std::string>(st.error());
         p.name = "renamed";
         // Clearing the typed field does not remove the member. The union still holds the whole
         // reply, so with no typed claims to replace it the reply's own claims come out again.
         p.claims.reset();
         return Marshal(p);
       },
       R"({"claims":{"disableRenewal":true},"createdAt":"2023-11-01T10:00:00Z","encryptedKey":"e.n.c",)"
       R"("futureMember":{"b":2,"a":1.50},"id":"i-1","key":{"kty":"EC","crv":"P-256"},"name":"renamed","type":"JWK"})"},
      {"FromX after a reply drops the reply's other members",
       [] {
         Provisioner p;
         (void)Unmarshal(kJwkReply, &p);
         JwkProvisioner jwk;
         // The new record replaces the union's text, so futureMember and encryptedKey disappear.
         // The id, createdAt and claims survive because decoding had also put them into typed
         // fields.
         jwk.key = "k";
         (void)p.FromJwkProvisioner(jwk);
         return Marshal(p);
       },
       R"({"claims":{"disableRenewal":true},"createdAt":"2023-11-01T10:00:00Z","id":"i-1","key":"k","name":"p1",)"
       R"("type":"JWK"})"},
      {"MergeX keeps the values held and adds the record's others",
       [] {
         Provisioner p;
         (void)Unmarshal(R"({"forceCN":true,"name":"a","type":"ACME"})", &p);
         AcmeProvisioner acme;
         // The union already says true for forceCN, and that value stays; the false given here
         // loses. The challenges and requireEAB were not held yet, so the merge adds them.
         acme.force_cn = false;
         acme.challenges = {"http-01"};
         (void)p.MergeAcmeProvisioner(acme);
         return Marshal(p);
       },
       R"({"challenges":["http-01"],"forceCN":true,"name":"a","requireEAB":false,"type":"ACME"})"},
      {"raw union holding null encodes the common members",
       [] {
         Provisioner p;
         (void)p.UnmarshalJSON("null");
         // Set after the decode, so the output shows that a null union counts as an object without
         // members and does not stop the typed ones from being written.
         p.name = "n";
         return Marshal(p);
       },
       R"({"name":"n","type":""})"},
      {"raw union not an object",
       [] {
         Provisioner p;
         (void)p.UnmarshalJSON("[1]");
         // The text was kept although it is an array, and encoding fails because members can only
         // be merged into an object. Calling MarshalJSON directly gives the bare message, without
         // the prefix that Marshal puts before it for a nested value.
         return p.MarshalJSON();
       },
       "json: cannot unmarshal array into Go value of type map[string]json.RawMessage", true},
      {"a common field that cannot be encoded",
       [] {
         Provisioner p;
         p.options = ProvisionerOptions{};
         p.options->x509 = X509Options{};
         // JSON has no way to write infinity. The error names the top-level member, options, and
         // not the nested path to the value.
         p.options->x509->template_data = nlohmann::json(INFINITY);
         return p.MarshalJSON();
       },
       "error marshaling 'options': json: unsupported value: +Inf", true},
      {"a time that cannot be encoded",
       [] {
         Provisioner p;
         // This many seconds after 1970 falls around the year 14645, past the four digits that the
         // time format allows.
         p.created_at = Time::FromUnix(400000000000);
         return p.MarshalJSON();
       },
       "error marshaling 'createdAt': json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year "
       "outside of range [0,9999]",
       true},
  });
}

// Decoding fills the typed fields and keeps the full text beside them, so the variant can be read
// later from the same record.
TEST(OneOf, ProvisionerDecoding) {
  Provisioner p;
  ASSERT_TRUE(Unmarshal(kJwkReply, &p).ok());
  EXPECT_EQ(p.name, "p1");
  EXPECT_EQ(p.type, "JWK");
  EXPECT_EQ(p.id, "i-1");
  ASSERT_TRUE(p.created_at.has_value());
  EXPECT_EQ(p.created_at->FormatRFC3339(), "2023-11-01T10:00:00Z");
  auto jwk = p.AsJwkProvisioner();
  ASSERT_TRUE(jwk.ok());
  EXPECT_EQ(jwk->encrypted_key, "e.n.c");
  // The reply has kty before crv; the canonical form sorts the keys, which makes the comparison
  // independent of the order received.
  EXPECT_EQ(CanonicalJSON(jwk->key), R"({"crv":"P-256","kty":"EC"})");
  // Another variant's record decodes too, with only shared members filled.
  auto oidc = p.AsOidcProvisioner();
  // The reply says JWK and reading it as OIDC still succeeds: the As functions do not check the
  // type member. Callers must choose the variant by type themselves.
  ASSERT_TRUE(oidc.ok());
  EXPECT_EQ(oidc->client_id, "");

  Provisioner unknown_type;
  // A type value outside the known kinds is kept as plain text and is no error.
  EXPECT_TRUE(Unmarshal(R"({"type":"NEW_KIND","name":"x"})", &unknown_type).ok());
  EXPECT_EQ(unknown_type.type, "NEW_KIND");

  // Errors in a typed member name that member first. The last entry has no such prefix, since a
  // text that is not an object fails before any member is read.
  struct Err {
    std::string text, want;
  } errs[] = {
      {R"({"claims":"x"})",
       "error reading 'claims': json: cannot unmarshal string into Go value of type v20231101.ProvisionerClaims"},
      {R"({"createdAt":"soon"})",
       "error reading 'createdAt': parsing time \"soon\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"soon\" as "
       "RFC 3339"},
      {R"({"name":["x"]})", "error reading 'name': json: cannot unmarshal array into Go value of type string"},
      {R"("text")", "json: cannot unmarshal string into Go value of type map[string]json.RawMessage"},
  };
  for (const auto& e : errs) {
    Provisioner q;
    auto st = q.UnmarshalJSON(e.text);
    ASSERT_FALSE(st.ok()) << e.text;
    EXPECT_EQ(st.error().message, e.want);
    EXPECT_EQ(q.raw(), e.text);  // the copy is kept whatever happened
  }

  // A list reply decodes each element through the one-of's own decoding.
  std::vector<Provisioner> list;
  ASSERT_TRUE(Unmarshal(R"([{"name":"a","type":"X5C","roots":["pem"]},{"name":"b","type":"AWS"}])", &list).ok());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "b");
  EXPECT_EQ(list[0].AsX5cProvisioner()->roots, NullableList<std::string>({"pem"}));
  // An element's error comes through as it is, with no list index added.
  EXPECT_EQ(Unmarshal(R"([{"name":1}])", &list).error().message,
            "error reading 'name': json: cannot unmarshal number into Go value of type string");

  Provisioner absent;
  // A union that was never filled has no text at all, so reading a variant fails as it would on
  // empty input.
  EXPECT_EQ(absent.AsAwsProvisioner().error().message, "unexpected end of JSON input");
  Provisioner null_claims;
  // Claims are set beforehand so that the last check proves null clears them; on a fresh record it
  // would pass even if null were ignored.
  null_claims.claims = ProvisionerClaims{};
  ASSERT_TRUE(null_claims.UnmarshalJSON(R"({"claims":null})").ok());
  EXPECT_FALSE(null_claims.claims.has_value());
}

// Here the one-of is a nested value. Its text goes in under its own key, and an unfilled one is
// written as null instead of being left out.
TEST(OneOf, PlainOneOfs) {
  RunCases({
      {"never filled encodes as null",
       [] {
         DeviceCollection d;
         d.slug = "s";
         return Marshal(d);
       },
       R"({"deviceType":"","deviceTypeConfiguration":null,"displayName":"","slug":"s"})"},
      {"decoded text comes out exactly, compacted",
       [] {
         // Only the spaces go and the angle brackets are escaped; zeta stays ahead of accounts and
         // 1.0 keeps its zero.
         DeviceCollection d;
         (void)d.device_type_configuration.UnmarshalJSON(R"( { "zeta" : 1.0, "accounts" : [ "<1>" ] } )");
         return Marshal(d);
       },
       R"({"deviceType":"","deviceTypeConfiguration":{"zeta":1.0,"accounts":["\u003c1\u003e"]},"displayName":"",)"
       R"("slug":""})"},
      {"held text that is not JSON fails the enclosing encoding",
       [] {
         // Broken text is accepted when stored and shows up only when the enclosing record is
         // encoded, with the one-of's type named in the error.
         DeviceCollection d;
         (void)d.device_type_configuration.UnmarshalJSON("{oops");
         return Marshal(d);
       },
       "json: error calling MarshalJSON for type v20231101.DeviceCollection_DeviceTypeConfiguration: invalid "
       "character 'o' looking for beginning of object key string",
       true},
      {"FromX then encode inside the record",
       [] {
         DeviceCollection d;
         d.device_type = std::string(kDeviceCollectionDeviceTypeTpm);
         Tpm tpm;
         tpm.require_eab = true;
         (void)d.device_type_configuration.FromTpm(tpm);
         return Marshal(d);
       },
       R"({"deviceType":"tpm","deviceTypeConfiguration":{"requireEAB":true},"displayName":"","slug":""})"},
      {"new platform variant",
       [] {
         NewPlatform np;
         np.platform_type = "aws";
         AwsPlatform aws;
         aws.account_id = "1";
         aws.name = "n";
         (void)np.platform_configuration.FromAwsPlatform(aws);
         return Marshal(np);
       },
       R"({"displayName":"","platformConfiguration":{"accountId":"1","name":"n"},"platformType":"aws","slug":""})"},
  });

  // One value is read as two variants. The text has no accounts, so the AwsVM list stays empty,
  // while Tpm finds both of its members.
  DeviceCollection_DeviceTypeConfiguration cfg;
  ASSERT_TRUE(cfg.UnmarshalJSON(R"({"attestorRoots":"pem","forceCN":true})").ok());
  auto aws = cfg.AsAwsVM();
  ASSERT_TRUE(aws.ok());
  EXPECT_TRUE(aws->accounts.empty());
  auto tpm = cfg.AsTpm();
  ASSERT_TRUE(tpm.ok());
  EXPECT_EQ(tpm->attestor_roots, "pem");
  EXPECT_EQ(tpm->force_cn, true);
  ASSERT_TRUE(cfg.UnmarshalJSON(R"({"accounts":5})").ok());  // copied unchecked
  // This overload fills a record the caller owns and returns only a status, which names the field
  // and the type it expected.
  AwsVM partial;
  EXPECT_EQ(cfg.AsAwsVM(&partial).error().message,
            "json: cannot unmarshal number into Go struct field AwsVM.accounts of type []string");

  CertificateField cn;
  ASSERT_TRUE(cn.UnmarshalJSON(R"({"deviceMetadata":"host"})").ok());
  EXPECT_EQ(cn.AsCertificateFieldStatic()->static_value, "");
  EXPECT_EQ(cn.AsCertificateFieldDeviceMetadata()->device_metadata, "host");
  CertificateFieldStatic s;
  s.static_value = "x";
  // Merging adds a member and keeps the one held, so the text now has the members of both
  // variants.
  ASSERT_TRUE(cn.MergeCertificateFieldStatic(s).ok());
  EXPECT_EQ(*cn.raw(), R"({"deviceMetadata":"host","static":"x"})");
}

// Workload is flat like Provisioner: the members of X509Fields stand beside the fixed ones, and
// sorting mixes the two groups.
TEST(OneOf, Workload) {
  RunCases({
      {"no one-of value, no optional parts",
       [] {
         Workload w;
         w.display_name = "db";
         w.slug = "db1";
         w.workload_type = "postgres";
         return Marshal(w);
       },
       R"({"displayName":"db","slug":"db1","workloadType":"postgres"})"},
      {"subject fields stand at the top level",
       [] {
         Workload w;
         w.display_name = "d";
         X509Fields f;
         f.common_name = CertificateField{};
         CertificateFieldStatic cn;
         cn.static_value = "host.example";
         (void)f.common_name->FromCertificateFieldStatic(cn);
         f.country = CertificateFieldList{};
         f.country->static_value = std::vector<std::string>{"DE"};
         (void)w.FromX509Fields(f);
         w.certificate_info = EndpointCertificateInfo{};
         w.certificate_info->type = "X509";
         w.certificate_info->mode = 256;
         return Marshal(w);
       },
       R"({"certificateInfo":{"mode":256,"type":"X509"},"commonName":{"static":"host.example"},)"
       R"("country":{"static":["DE"]},"displayName":"d","slug":"","workloadType":""})"},
      {"a fixed key wins over the one-of's member of that name",
       [] {
         Workload w;
         (void)w.UnmarshalJSON(R"({"slug":"from-union","sans":{"static":["a"]}})");
         // The union's text still says from-union; the typed value replaces it only in the output.
         w.slug = "typed";
         return Marshal(w);
       },
       R"({"displayName":"","sans":{"static":["a"]},"slug":"typed","workloadType":""})"},
      {"common name set to neither variant is null",
       [] {
         X509Fields f;
         // A set optional around an unfilled one-of writes null, whereas the unset members of the
         // same record write nothing.
         f.common_name = CertificateField{};
         return Marshal(f);
       },
       R"({"commonName":null})"},
  });
  Workload w;
  EXPECT_EQ(w.UnmarshalJSON(R"({"hooks":"sh"})").error().message,
            "error reading 'hooks': json: cannot unmarshal string into Go value of type v20231101.EndpointHooks");
  Workload ok;
  ASSERT_TRUE(Unmarshal(R"({"displayName":"d","slug":"s","workloadType":"nginx","hooks":{"sign":{"after":["x"]}},
      "commonName":{"deviceMetadata":"id"},"sans":{"static":["a","b"]}})",
                        &ok)
                  .ok());
  EXPECT_EQ(ok.workload_type, "nginx");
  // Each optional is checked fatally before it is dereferenced, as reading an empty one is
  // undefined behaviour.
  ASSERT_TRUE(ok.hooks && ok.hooks->sign && ok.hooks->sign->after);
  EXPECT_EQ(*ok.hooks->sign->after, std::vector<std::string>{"x"});
  auto f = ok.AsX509Fields();
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f->common_name && f->sans && f->sans->static_value);
  EXPECT_EQ(f->common_name->AsCertificateFieldDeviceMetadata()->device_metadata, "id");
  EXPECT_EQ(f->sans->static_value->size(), 2u);
  // The reply has no country, and the variant leaves it unset instead of making an empty list.
  EXPECT_FALSE(f->country.has_value());
}

}  // namespace
}  // namespace kestrelon::apiclient::v20231101
