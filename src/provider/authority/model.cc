/*
 * Describes an authority and its issuer blocks as attribute tables and converts between the
 * Terraform model and the API records. The subject and constraints tables nest in the issuer
 * table, which serves both issuer blocks of the authority table. ToApi fills the create request by
 * hand, since the authority table is typed on the reply record, and leaves only the issuer blocks
 * to a table. FromApi runs the authority table over the reply, then settles the members that table
 * does not convert. The tables are function-local statics built on first use, because outer rows
 * keep pointers to inner tables.
 */
#include "provider/authority/model.h"

#include <vector>

namespace kestrelon::provider::authority {

using namespace attributes;  // NOLINT(google-build-using-namespace): the table's flags

namespace {

// The issuer blocks are the resource's alone and are only sent.
constexpr Flags kSet = kOptional;

// With kAbsent in the data-source column of each row, DataSourceFields() of this table is empty;
// the blocks that use it are absent from the data source too.
const attributes::Table<DistinguishedNameModel, api::DistinguishedName>& SubjectAttributes() {
  using M = DistinguishedNameModel;
  using R = api::DistinguishedName;
  using T = attributes::Table<M, R>;
  static const T kTable(
      "distinguishedName", "Parse Kestrelon OpenAPI x509-issuer schema",
      {
          T::Row("common_name", &M::common_name, &R::common_name, "commonName", kSet, kAbsent, kSend),
          T::Row("country", &M::country, &R::country, "country", kSet, kAbsent, kSend),
          T::Row("organization", &M::organization, &R::organization, "organization", kSet, kAbsent, kSend),
          T::Row("organizational_unit", &M::organizational_unit, &R::organizational_unit, "organizationalUnit", kSet,
                 kAbsent, kSend),
          T::Row("locality", &M::locality, &R::locality, "locality", kSet, kAbsent, kSend),
          T::Row("province", &M::province, &R::province, "province", kSet, kAbsent, kSend),
          T::Row("street_address", &M::street_address, &R::street_address, "streetAddress", kSet, kAbsent, kSend),
          T::Row("email_address", &M::email_address, &R::email_address, "emailAddress", kSet, kAbsent, kSend),
          T::Row("postal_code", &M::postal_code, &R::postal_code, "postalCode", kSet, kAbsent, kSend),
          T::Row("serial_number", &M::serial_number, &R::serial_number, "serialNumber", kSet, kAbsent, kSend),
      });
  return kTable;
}

// No row here has kSendZero, so a null member reaches Put as null and is not first turned into a
// zero value: an unset "critical" is not rewritten to false.
const attributes::Table<NameConstraintsModel, api::NameConstraints>& ConstraintsAttributes() {
  using M = NameConstraintsModel;
  using R = api::NameConstraints;
  using T = attributes::Table<M, R>;
  static const T kTable("nameConstraints", "Parse Kestrelon OpenAPI x509-issuer schema",
                        {
                            T::Row("critical", &M::critical, &R::critical, "critical", kSet, kAbsent, kSend),
                            T::Row("permitted_dns_domains", &M::permitted_dns_domains, &R::permitted_dns_domains,
                                   "permittedDNSDomains", kSet, kAbsent, kSend),
                            T::Row("excluded_dns_domains", &M::excluded_dns_domains, &R::excluded_dns_domains,
                                   "excludedDNSDomains", kSet, kAbsent, kSend),
                            T::Row("permitted_ip_ranges", &M::permitted_ip_ranges, &R::permitted_ip_ranges,
                                   "permittedIPRanges", kSet, kAbsent, kSend),
                            T::Row("excluded_ip_ranges", &M::excluded_ip_ranges, &R::excluded_ip_ranges,
                                   "excludedIPRanges", kSet, kAbsent, kSend),
                            T::Row("permitted_email_addresses", &M::permitted_email_addresses,
                                   &R::permitted_email_addresses, "permittedEmailAddresses", kSet, kAbsent, kSend),
                            T::Row("excluded_email_addresses", &M::excluded_email_addresses,
                                   &R::excluded_email_addresses, "excludedEmailAddresses", kSet, kAbsent, kSend),
                            T::Row("permitted_uri_domains", &M::permitted_uri_domains, &R::permitted_uri_domains,
                                   "permittedURIDomains", kSet, kAbsent, kSend),
                            T::Row("excluded_uri_domains", &M::excluded_uri_domains, &R::excluded_uri_domains,
                                   "excludedURIDomains", kSet, kAbsent, kSend),
                        });
  return kTable;
}

// Building this table calls ConstraintsAttributes() and SubjectAttributes(), so both inner statics
// are complete before this one and are destroyed after it. That order matters because the object
// rows hold their addresses. In ToApi an unset name_constraints or subject is skipped, leaving the
// record's member at its default.
const attributes::Table<IssuerModel, api::X509Issuer>& IssuerAttributes() {
  using M = IssuerModel;
  using R = api::X509Issuer;
  using T = attributes::Table<M, R>;
  // The second argument is the summary of the diagnostic for a failed description lookup. The
  // default Undescribed::kStop applies, so one failed lookup, here or in an inner table, leaves
  // the whole authority resource without a schema.
  static const T kTable(
      "x509Issuer", "Parse Kestrelon OpenAPI x509-issuer schema",
      {
          T::Row("name", &M::name, &R::name, "name", kRequired, kAbsent, kSend),
          T::Row("key_version", &M::key_version, &R::key_version, "keyVersion", kRequired, kAbsent, kSend),
          T::Row("duration", &M::duration, &R::duration, "duration", kSet, kAbsent, kSend),
          // The platform reads a missing length as unlimited; the resource
          // always sends one, 0 when the user set none.
          T::Row("max_path_length", &M::max_path_length, &R::max_path_length, "maxPathLength", kSet, kAbsent,
                 kSend | kSendZero),
          T::Object("name_constraints", &M::name_constraints, &R::name_constraints, ConstraintsAttributes(),
                    "nameConstraints", kSet, kAbsent, kSend),
          T::Object("subject", &M::subject, &R::subject, SubjectAttributes(), "subject", kSet, kAbsent, kSend),
      });
  return kTable;
}

// The texts of a set of strings. A null set gives an absent list; an unknown
// set, or one holding unknown elements, cannot be sent and is an error.
std::optional<std::vector<std::string>> SetToStrings(const tf::Set& set, tf::Diagnostics& diags) {
  if (set.IsNull()) return std::nullopt;
  bool unknown = set.IsUnknown();
  // A known set can still hold unknown elements, so checking the set alone would let them through
  // to Strings().
  for (const auto& e : set.Elements()) unknown = unknown || !e.IsKnown();
  if (unknown) {
    diags.AddError("Value Conversion Error",
                   "An unexpected error was encountered trying to build a value. This is always an error in the "
                   "provider. Please report the following to the provider developer:\n\n"
                   "Received unknown value, however the target type cannot handle unknown values.\n\n"
                   "Target Type: std::vector<std::string>\nSuggested Type: tf::Set");
    // This is the same nullopt a null set gives; only the error in diags tells the two apart, so
    // callers must check it.
    return std::nullopt;
  }
  return set.Strings();
}

}  // namespace

const Table& Attributes() {
  using A = api::Authority;
  // Nothing of an authority changes in place.
  constexpr Flags kFixed = kUseStateForUnknown | kRequiresReplace | kStateBeforeReplace;
  // In kFixed, kStateBeforeReplace makes Apply() add UseStateForUnknown ahead of RequiresReplace,
  // so an unknown planned value takes the state's value before the replacement check. For
  // active_revocation, kKeepEmpty and NullIsFalse work together: a prior null survives an empty
  // reply, and going from unset to false replaces nothing. The empty property of admin_emails
  // gives the resource an empty description and keeps the row out of Renamed().
  static const Table kTable(
      "authority", "Parse Kestrelon OpenAPI authority schema",
      {
          Table::Row("id", &Model::id, &A::id, "id", kComputed | kUseStateForUnknown, kRequired),
          Table::Row("name", &Model::name, &A::name, "name", kRequired | kFixed, kComputed),
          Table::Row("type", &Model::type, &A::type, "type", kRequired | kFixed, kComputed),
          Table::Own("subdomain", &Model::subdomain, "", kRequired | kFixed, kAbsent).DescribedBy("domain"),
          Table::Row("domain", &Model::domain, &A::domain, "domain", kComputed, kComputed),
          Table::Row("fingerprint", &Model::fingerprint, &A::fingerprint, "fingerprint", kComputed, kComputed),
          Table::Row("root", &Model::root, &A::root, "root", kComputed, kComputed),
          Table::Row("created_at", &Model::created_at, &A::created_at, "createdAt", kComputed, kComputed),
          Table::Row("active_revocation", &Model::active_revocation, &A::active_revocation, "activeRevocation",
                     kOptional | kFixed, kComputed, kKeepEmpty)
              .SemanticEquality(tf::Equality::NullIsFalse()),
          Table::Row("admin_emails", &Model::admin_emails, &A::admin_emails, "", kRequired | kFixed, kComputed,
                     kKeepEmpty)
              .DataSourceDescribedBy("adminEmails"),
          Table::OwnObject("intermediate_issuer", &Model::intermediate_issuer, IssuerAttributes(), "",
                           kOptional | kFixed, kAbsent)
              .DescribedBy("intermediateIssuer"),
          Table::OwnObject("root_issuer", &Model::root_issuer, IssuerAttributes(), "", kOptional | kFixed, kAbsent)
              .DescribedBy("rootIssuer"),
      });
  return kTable;
}

Converted<api::NewAuthority> ToApi(const Model& model) {
  Converted<api::NewAuthority> out;
  // The set is converted first because it is the one step here that can fail; on an error the body
  // is returned with no member filled in.
  std::optional<std::vector<std::string>> emails = SetToStrings(model.admin_emails, out.diags);
  if (out.diags.HasError()) return out;
  api::NewAuthority& body = out.value;
  Put(model.name, &body.name);
  Put(model.subdomain, &body.subdomain);
  Put(model.type, &body.type);
  Put(model.active_revocation, &body.active_revocation);
  // A null set adds no error and leaves the body's member at its default.
  if (emails) body.admin_emails = std::move(*emails);
  // Both blocks go through the same issuer table, so a present block without max_path_length is
  // sent with 0, while an absent block leaves the body's member untouched.
  if (model.intermediate_issuer) body.intermediate_issuer = IssuerAttributes().ToApi(*model.intermediate_issuer);
  if (model.root_issuer) body.root_issuer = IssuerAttributes().ToApi(*model.root_issuer);
  return out;
}

Converted<Model> FromApi(const api::Authority& reply, const Model& prior) {
  Converted<Model> out;
  Model& m = out.value = Attributes().FromApi(reply, prior);
  // The reply holds the full domain, not the subdomain. A prior value is kept as written; only a
  // null one is derived from the domain.
  m.subdomain = prior.subdomain.IsNull() ? tf::String::Of(SubdomainOf(reply.domain)) : prior.subdomain;
  // The table starts from an empty Model and has no from_api for these rows. Without the copies
  // the blocks would drop out of the state, and the next plan would take a configured block for a
  // change and, through kFixed, replace the authority.
  m.intermediate_issuer = prior.intermediate_issuer;
  m.root_issuer = prior.root_issuer;
  return out;
}

// Takes the text before the first dot: for "abc.def.ghi" find gives 3 and the result is "abc".
// Without a dot find gives npos, so substr returns the whole string; an empty domain gives an
// empty string.
std::string SubdomainOf(const std::string& domain) { return domain.substr(0, domain.find('.')); }

}  // namespace kestrelon::provider::authority
