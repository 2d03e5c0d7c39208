terraform {
  required_version = ">= 1.11"
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}

# One provisioner of each type, all attached to one authority. Provisioners
# never change in place: any change to a block below replaces the provisioner.
variable "authority_id" {
  description = "The UUID of the authority the provisioners are attached to"
  type        = string
}

variable "oidc_client_secret" {
  type      = string
  sensitive = true
  ephemeral = true
}

variable "x5c_root_pem" {
  description = "PEM root certificate that x5c requests must chain up to"
  type        = string
}

# JSON Web Key: tokens signed by the private half of the public key in
# jwk.pub (PEM, as openssl writes it), which jwk_from_pem turns into a JWK.
resource "kestrelon_provisioner" "jwk" {
  authority_id = var.authority_id
  name         = "ci-jwk"
  type         = "JWK"
  jwk = {
    key = provider::kestrelon::jwk_from_pem(file("${path.module}/jwk.pub"))
  }
  claims = {
    max_tls_cert_duration     = "24h"
    default_tls_cert_duration = "8h"
  }
}

# OpenID Connect: ID tokens of the identity provider. The client secret is
# write-only: sent on create, kept in no plan or state; a new
# client_secret_wo_version sends a new one (replacing the provisioner).
resource "kestrelon_provisioner" "oidc" {
  authority_id = var.authority_id
  name         = "staff-sso"
  type         = "OIDC"
  oidc = {
    client_id                = "kestrelon"
    client_secret_wo         = var.oidc_client_secret
    client_secret_wo_version = 1
    configuration_endpoint   = "https://accounts.example.com/.well-known/openid-configuration"
    admins                   = ["security@example.com"]
    domains                  = ["example.com"]
  }
}

# ACME, with an X.509 template and its data.
resource "kestrelon_provisioner" "acme" {
  authority_id = var.authority_id
  name         = "acme"
  type         = "ACME"
  acme = {
    challenges  = ["http-01", "dns-01"]
    require_eab = true
  }
  options = {
    x509 = {
      template      = "{ \"subject\": {{ toJson .Subject }}, \"sans\": {{ toJson .SANs }} }"
      template_data = jsonencode({ team = "platform" })
    }
  }
}

# ACME with device attestation.
resource "kestrelon_provisioner" "acme_attestation" {
  authority_id = var.authority_id
  name         = "device-attestation"
  type         = "ACME_ATTESTATION"
  acme_attestation = {
    attestation_formats = ["apple", "vorn"]
  }
}

# X5C: requests signed by a certificate that chains up to these roots.
resource "kestrelon_provisioner" "x5c" {
  authority_id = var.authority_id
  name         = "x5c"
  type         = "X5C"
  x5c = {
    roots = [var.x5c_root_pem]
  }
}

# Instance identity documents of AWS, GCP and Azure machines.
resource "kestrelon_provisioner" "aws" {
  authority_id = var.authority_id
  name         = "aws"
  type         = "AWS"
  aws = {
    accounts     = ["123456789012"]
    instance_age = "1h"
  }
}

resource "kestrelon_provisioner" "gcp" {
  authority_id = var.authority_id
  name         = "gcp"
  type         = "GCP"
  gcp = {
    project_ids      = ["my-project"]
    service_accounts = []
    instance_age     = "1h"
  }
}

resource "kestrelon_provisioner" "azure" {
  authority_id = var.authority_id
  name         = "azure"
  type         = "AZURE"
  azure = {
    tenant_id       = "b17c6a4b-7c62-4a6e-8cf1-6a5d3f5e9a10"
    resource_groups = ["production"]
  }
}
