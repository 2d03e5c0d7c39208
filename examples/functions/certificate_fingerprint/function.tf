terraform {
  required_version = ">= 1.8"
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}

variable "authority_id" {
  type        = string
  description = "The UUID of the authority whose root is pinned."
}

data "kestrelon_authority" "ca" {
  id = var.authority_id
}

# Warns on every plan and apply when the authority's root certificate is not
# the one kept in root.pem beside this configuration.
check "root_pinned" {
  assert {
    condition     = data.kestrelon_authority.ca.fingerprint == provider::kestrelon::certificate_fingerprint(file("${path.module}/root.pem"))
    error_message = "The root certificate of authority ${var.authority_id} is not the one in root.pem."
  }
}
