# A DevOps authority with the platform's default issuers.
resource "kestrelon_authority" "devops" {
  name         = "Platform CA"
  type         = "devops"
  subdomain    = "platform"
  admin_emails = ["pki-admins@example.com"]
}

# An advanced authority with revocation checking and customised issuers.
# Authorities cannot be changed in place: any change here replaces it.
resource "kestrelon_authority" "advanced" {
  name              = "Internal Services CA"
  type              = "advanced"
  subdomain         = "internal"
  active_revocation = true
  admin_emails      = ["pki-admins@example.com", "security@example.com"]

  root_issuer = {
    name        = "Internal Services Root"
    key_version = "EC_SIGN_P384_SHA384"
    duration    = "87600h"
    subject = {
      common_name  = "Internal Services Root CA"
      organization = "Example Inc."
      country      = "US"
    }
  }

  intermediate_issuer = {
    name            = "Internal Services Intermediate"
    key_version     = "EC_SIGN_P256_SHA256"
    duration        = "43800h"
    max_path_length = 0
    name_constraints = {
      critical              = true
      permitted_dns_domains = ["internal.example.com"]
      excluded_ip_ranges    = ["0.0.0.0/0"]
    }
  }
}

output "internal_ca_root" {
  value = kestrelon_authority.advanced.root
}
