#!/usr/bin/env python3
"""Writes records.h from the table below: one struct and one field table per
API record. Run from this folder: python3 gen/records.py > records.h && clang-format -i records.h

Field syntax: KEY TYPE, where TYPE is s (text), b (bool), i (integer),
j (any JSON value), t (point in time), bytes, a record or one-of name,
[T] for a list, and a leading ? for an optional member (omitted when absent).
A plain list [T] is a NullableList (always written, null when never filled).
"""
import re

ENUMS = [
    ("NewAuthorityType", ["devops", "advanced"]),
    ("AuthorityType", ["devops", "advanced", "managed"]),
    ("X509IssuerKeyVersion", ["EC_SIGN_P256_SHA256", "EC_SIGN_P384_SHA384", "RSA_SIGN_PKCS1_2048_SHA256",
                              "RSA_SIGN_PKCS1_3072_SHA256", "RSA_SIGN_PKCS1_4096_SHA256", "RSA_SIGN_PKCS1_4096_SHA512",
                              "RSA_SIGN_PSS_2048_SHA256", "RSA_SIGN_PSS_3072_SHA256", "RSA_SIGN_PSS_4096_SHA256",
                              "RSA_SIGN_PSS_4096_SHA512"]),
    ("ProvisionerType", ["OIDC", "JWK", "ACME", "ACME_ATTESTATION", "X5C", "AWS", "GCP", "AZURE", "SCEP"]),
    ("AcmeProvisionerChallenges", ["http-01", "dns-01", "tls-alpn-01"]),
    ("AcmeAttestationProvisionerAttestationFormats", ["apple", "vorn", "tpm"]),
    ("ScepProvisionerEncryptionAlgorithmIdentifier", ["DES_CBC", "AES_128_CBC", "AES_128_GCM", "AES_256_CBC",
                                                      "AES_256_GCM"]),
    ("ProvisionerWebhookCertType", ["ALL", "X509", "SSH"]),
    ("ProvisionerWebhookKind", ["ENRICHING"]),
    ("ProvisionerWebhookServerType", ["EXTERNAL", "HOSTED_ATTESTATION"]),
    ("DeviceCollectionDeviceType", ["aws-vm", "azure-vm", "gcp-vm", "tpm"]),
    ("EndpointCertificateInfoType", ["X509", "SSH_USER", "SSH_HOST"]),
    ("EndpointKeyInfoFormat", ["DEFAULT", "PKCS8", "OPENSSH", "TSS2", "CLASSIC"]),
    ("EndpointKeyInfoProtection", ["DEFAULT", "NONE", "HARDWARE", "HARDWARE_WITH_FALLBACK", "HARDWARE_ATTESTED"]),
    ("EndpointKeyInfoType", ["DEFAULT", "ECDSA_P256", "ECDSA_P384", "ECDSA_P521", "RSA_2048", "RSA_3072", "RSA_4096",
                             "ED25519"]),
    ("EndpointReloadInfoMethod", ["AUTOMATIC", "CUSTOM", "SIGNAL", "DBUS"]),
    ("PostAuthJSONBodyAudience", ["vorn-agent"]),
    ("NewPlatformPlatformType", ["aws", "azure", "gcp"]),
]

# (record, comment, [(key, type, enum-or-None)])
RECORDS = """
Error | the API's error body
  message s
Pagination | a cursor page request (sent as the deepObject query parameter "pagination")
  after ?s
  first ?i
BasicAuth | credentials for calls to a webhook server
  password s
  username s
ProvisionerWebhook | a provisioner's webhook; create body and reply
  basicAuth ?BasicAuth
  bearerToken ?s
  certType s ProvisionerWebhookCertType
  collectionSlug ?s
  disableTLSClientAuth ?b
  id ?s
  kind s ProvisionerWebhookKind
  name s
  secret ?s
  serverType s ProvisionerWebhookServerType
  url ?s
DistinguishedName | a certificate subject
  commonName ?s
  country ?s
  emailAddress ?s
  locality ?s
  organization ?s
  organizationalUnit ?s
  postalCode ?s
  province ?s
  serialNumber ?s
  streetAddress ?s
NameConstraints | X.509 name constraints of an issuer
  critical ?b
  excludedDNSDomains ?[s]
  excludedEmailAddresses ?[s]
  excludedIPRanges ?[s]
  excludedURIDomains ?[s]
  permittedDNSDomains ?[s]
  permittedEmailAddresses ?[s]
  permittedIPRanges ?[s]
  permittedURIDomains ?[s]
X509Issuer | settings of a root or intermediate issuer
  duration ?s
  keyVersion s X509IssuerKeyVersion
  maxPathLength ?i
  name s
  nameConstraints ?NameConstraints
  subject ?DistinguishedName
NewAuthority | body of PostAuthorities
  activeRevocation ?b
  adminEmails [s]
  intermediateIssuer ?X509Issuer
  name s
  rootIssuer ?X509Issuer
  subdomain s
  type s NewAuthorityType
Authority | an authority as the API returns it
  activeRevocation ?b
  adminEmails ?[s]
  createdAt t
  domain s
  fingerprint ?s
  id s
  name s
  root ?s
  type s AuthorityType
NewAuthorityCsr | body of PostAuthoritiesCsr
  activeRevocation ?b
  intermediateIssuer X509Issuer
  name s
  subdomain s
X509Options | options for X.509 certificates
  template ?s
  templateData ?j
SshOptions | options for SSH certificates
  template ?s
  templateData ?j
ProvisionerOptions | a provisioner's certificate options and webhooks
  ssh ?SshOptions
  webhooks ?[ProvisionerWebhook]
  x509 ?X509Options
ProvisionerClaims | constraints on the certificates a provisioner issues
  allowRenewalAfterExpiry ?b
  defaultHostSSHCertDuration ?s
  defaultTLSCertDuration ?s
  defaultUserSSHCertDuration ?s
  disableRenewal ?b
  enableSSHCA ?b
  maxHostSSHCertDuration ?s
  maxTLSCertDuration ?s
  maxUserSSHCertDuration ?s
  minHostSSHCertDuration ?s
  minTLSCertDuration ?s
  minUserSSHCertDuration ?s
OidcProvisioner | variant "OIDC" of Provisioner
  admins ?[s]
  clientID s
  clientSecret s
  configurationEndpoint s
  domains ?[s]
  groups ?[s]
  listenAddress ?s
  tenantID ?s
JwkProvisioner | variant "JWK" of Provisioner
  encryptedKey ?s
  key j
AcmeProvisioner | variant "ACME" of Provisioner
  challenges [s]
  forceCN ?b
  requireEAB b
AcmeAttestationProvisioner | variant "ACME_ATTESTATION" of Provisioner
  attestationFormats [s]
  attestationRoots ?[s]
  forceCN ?b
  requireEAB ?b
X5cProvisioner | variant "X5C" of Provisioner
  roots [s]
AwsProvisioner | variant "AWS" of Provisioner
  accounts [s]
  disableCustomSANs ?b
  disableTrustOnFirstUse ?b
  instanceAge ?s
GcpProvisioner | variant "GCP" of Provisioner
  disableCustomSANs ?b
  disableTrustOnFirstUse ?b
  instanceAge ?s
  projectIDs ?[s]
  serviceAccounts ?[s]
AzureProvisioner | variant "AZURE" of Provisioner
  audience ?s
  disableCustomSANs ?b
  disableTrustOnFirstUse ?b
  resourceGroups [s]
  tenantID s
ScepProvisioner | variant "SCEP" of Provisioner
  autogenerateDecrypter ?b
  challenge ?s
  decrypterCertificate ?s
  decrypterKey ?s
  decrypterKeyPassword ?s
  encryptionAlgorithmIdentifier ?s ScepProvisionerEncryptionAlgorithmIdentifier
  excludeIntermediate ?b
  forceCN ?b
  includeRoot ?b
  minimumPublicKeyLength ?i
AttestationAuthority | an attestation authority; create body and reply
  attestorIntermediates ?s
  attestorRoots s
  createdAt ?t
  id ?s
  name s
  root ?s
  slug ?s
Collection | a collection; reply of every collection operation and body of PutCollection
  createdAt t
  displayName s
  instanceCount i
  schemaURI ?s
  slug s
  updatedAt t
NewCollection | body of PostCollections
  displayName ?s
  schemaURI ?s
  slug s
CollectionInstance | a collection instance as the API returns it
  createdAt t
  data j
  id s
  updatedAt t
PutCollectionInstanceJSONRequestBody | body of PutCollectionInstance
  data j
AwsVM | variant "aws-vm" of DeviceCollection_DeviceTypeConfiguration
  accounts [s]
  disableCustomSANs ?b
AzureVM | variant "azure-vm" of DeviceCollection_DeviceTypeConfiguration
  audience ?s
  disableCustomSANs ?b
  resourceGroups [s]
  tenantID s
GcpVM | variant "gcp-vm" of DeviceCollection_DeviceTypeConfiguration
  disableCustomSANs ?b
  projectIDs ?[s]
  serviceAccounts ?[s]
Tpm | variant "tpm" of DeviceCollection_DeviceTypeConfiguration
  attestorIntermediates ?s
  attestorRoots ?s
  forceCN ?b
  requireEAB ?b
DeviceCollection | a device collection; body and reply of PutDeviceCollection
  adminEmails ?[s]
  deviceType s DeviceCollectionDeviceType
  deviceTypeConfiguration DeviceCollection_DeviceTypeConfiguration
  displayName s
  slug s
CertificateFieldStatic | variant of CertificateField: a literal value
  static s
CertificateFieldDeviceMetadata | variant of CertificateField: a device-metadata key
  deviceMetadata s
CertificateFieldList | a certificate field with several values
  deviceMetadata ?[s]
  static ?[s]
X509Fields | the subject of a workload's certificate (the variant of Workload)
  commonName ?CertificateField
  country ?CertificateFieldList
  locality ?CertificateFieldList
  organization ?CertificateFieldList
  organizationalUnit ?CertificateFieldList
  postalCode ?CertificateFieldList
  province ?CertificateFieldList
  sans ?CertificateFieldList
  streetAddress ?CertificateFieldList
EndpointCertificateInfo | a workload's managed certificate
  crtFile ?s
  duration ?s
  gid ?i
  keyFile ?s
  mode ?i
  rootFile ?s
  type s EndpointCertificateInfoType
  uid ?i
EndpointKeyInfo | a workload's private key
  format ?s EndpointKeyInfoFormat
  protection ?s EndpointKeyInfoProtection
  pubFile ?s
  type ?s EndpointKeyInfoType
EndpointReloadInfo | how a workload's service is reloaded
  method s EndpointReloadInfoMethod
  pidFile ?s
  signal ?i
  unitName ?s
EndpointHook | commands around one certificate operation
  after ?[s]
  before ?[s]
  onError ?[s]
  shell ?s
EndpointHooks | commands around signing and renewal
  renew ?EndpointHook
  sign ?EndpointHook
PostAuthJSONRequestBody | body of PostAuth
  audience ?s PostAuthJSONBodyAudience
  bundle ?[bytes]
  teamID ?s
  teamSlug ?s
PostAuthorityRootJSONRequestBody | body of PostAuthorityRoot
  adminEmails [s]
  id s
  intermediatePEM s
  rootName s
  rootPEM s
NewEnrollmentToken | body of PostDeviceEnrollmentToken
  title ?s
NewGrant | body of PostSshGrants
  groupID s
  name s
  sudo ?b
  value ?s
NewTag | body of PostHostsHostIDTags
  name ?s
  value ?s
AwsPlatform | variant "aws" of NewPlatform_PlatformConfiguration
  accountId s
  name s
  roleArn ?s
AzurePlatform | variant "azure" of NewPlatform_PlatformConfiguration
  clientId ?s
  clientSecret ?s
  name s
  resourceGroups [s]
  tenantId s
GcpPlatform | variant "gcp" of NewPlatform_PlatformConfiguration
  name s
  projectIds [s]
  serviceAccountKey ?s
  serviceAccounts ?[s]
NewPlatform | body of PutPlatform
  displayName s
  platformConfiguration NewPlatform_PlatformConfiguration
  platformType s NewPlatformPlatformType
  slug s
"""

BASIC = {"s": "std::string", "b": "bool", "i": "std::int64_t", "j": "nlohmann::json", "t": "Time",
         "bytes": "Bytes"}


def cxx_type(t, enum):
    opt = t.startswith("?")
    if opt:
        t = t[1:]
    if t.startswith("["):
        inner = cxx_type(t[1:-1], None)
        base = f"std::vector<{inner}>" if opt else f"NullableList<{inner}>"
        return f"std::optional<{base}>" if opt else base
    base = enum if enum else BASIC.get(t, "v20231101::" + t)
    return f"std::optional<{base}>" if opt else base


# Member names that the rule below would split wrongly or that are C++ keywords.
MEMBER_NAMES = {"disableCustomSANs": "disable_custom_sans", "enableSSHCA": "enable_ssh_ca", "static": "static_value",
                "template": "template_text"}


def member(key):
    """The C++ member of a wire key, in snake_case: adminEmails -> admin_emails,
    disableTLSClientAuth -> disable_tls_client_auth."""
    if key in MEMBER_NAMES:
        return MEMBER_NAMES[key]
    name = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", key)
    return re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", name).lower()


def const_name(v):
    return "".join(p[:1].upper() + p[1:] for p in re.split(r"[^A-Za-z0-9]+", v) if p)


def parse():
    recs = []
    for line in RECORDS.strip("\n").splitlines():
        if not line.startswith("  "):
            name, comment = [x.strip() for x in line.split("|")]
            recs.append((name, comment, []))
        else:
            parts = line.split()
            recs[-1][2].append((parts[0], parts[1], parts[2] if len(parts) > 2 else None))
    return recs


def main():
    out = []
    w = out.append
    w("// Generated by gen/records.py from its record table; edit the table, not this file.")
    w("// The API records of version 2023-11-01: members in wire order, optional")
    w("// members as std::optional. Marshal / Unmarshal (codec.h) encode and decode them.")
    w("#pragma once\n")
    w("#include <cstdint>\n#include <optional>\n#include <string>\n#include <string_view>\n#include <vector>\n")
    w("#include <nlohmann/json.hpp>\n")
    w('#include "apiclient/v20231101/codec.h"\n#include "apiclient/v20231101/datetime.h"\n'
      '#include "apiclient/v20231101/unions.h"\n')
    w("namespace kestrelon::apiclient::v20231101 {\n")
    w("// Enumerations are plain texts; the API's values are listed for convenience.")
    for name, values in ENUMS:
        w(f"using {name} = std::string;")
        for v in values:
            w(f'inline constexpr std::string_view k{name}{const_name(v)} = "{v}";')
        w("")
    for name, comment, fields in parse():
        w(f"// {comment}")
        w(f"struct {name} {{")
        for key, t, enum in fields:
            w(f"  {cxx_type(t, enum)} {member(key)}{{}};")
        w(f"  bool operator==(const {name}&) const = default;")
        w("};")
        w(f"template <>\nstruct RecordTraits<{name}> {{")
        w(f'  static constexpr std::string_view kName = "{name}";')
        w("  static constexpr auto Fields() {")
        w("    return std::make_tuple(")
        lines = [f'        MakeField("{key}", &{name}::{member(key)})' for key, _, _ in fields]
        w(",\n".join(lines) + ");")
        w("  }\n};\n")
    w("}  // namespace kestrelon::apiclient::v20231101")
    print("\n".join(out))


main()
