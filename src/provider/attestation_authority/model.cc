/*
 * Ties each model member to its API record member, API name and schema flags in one table, and
 * converts in both directions through it. ToApi and FromApi add no diagnostics of their own.
 */
#include "provider/attestation_authority/model.h"

namespace kestrelon::provider::attestation_authority {

using namespace attributes;  // NOLINT(google-build-using-namespace): the table's flags

const Table& Attributes() {
  using A = api::AttestationAuthority;
  // Set by the platform; a plan shows the value in state rather than an unknown one.
  constexpr Flags kAssigned = kComputed | kUseStateForUnknown;
  constexpr Flags kFixed = kRequired | kRequiresReplace;
  // Built once, on the first call. Resource flags come before data source flags, so id is
  // kAssigned in the resource but kRequired in the data source. Only kSend rows reach the create
  // body.
  static const Table kTable(
      "attestationAuthority",
      {
          Table::Row("id", &Model::id, &A::id, "id", kAssigned, kRequired),
          Table::Row("slug", &Model::slug, &A::slug, "slug", kAssigned, kComputed),
          Table::Row("name", &Model::name, &A::name, "name", kFixed, kComputed, kSend),
          Table::Row("root", &Model::root, &A::root, "root", kAssigned, kComputed),
          Table::Row("attestor_roots", &Model::attestor_roots, &A::attestor_roots, "attestorRoots", kFixed, kComputed,
                     kSend),
          Table::Row("attestor_intermediates", &Model::attestor_intermediates, &A::attestor_intermediates,
                     "attestorIntermediates", kOptional | kRequiresReplace, kComputed, kSend | kKeepEmpty),
          Table::Row("created_at", &Model::created_at, &A::created_at, "createdAt", kAssigned, kComputed),
      });
  return kTable;
}

Converted<api::AttestationAuthority> ToApi(const Model& model) { return {Attributes().ToApi(model), {}}; }

Converted<Model> FromApi(const api::AttestationAuthority& reply, const Model& prior) {
  return {Attributes().FromApi(reply, prior), {}};
}

}  // namespace kestrelon::provider::attestation_authority
