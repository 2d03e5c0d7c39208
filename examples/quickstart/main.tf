# Quickstart: a certificate authority, a collection of devices with two
# instances, and an attestation authority for the devices' TPMs.
#
#   export KESTRELON_API_URL=...   KESTRELON_API_TOKEN=...
#   terraform apply -var attestor_roots_pem="$(cat tpm-roots.pem)"
#
# `make demo` runs it against the local platform stand-in.
terraform {
  required_providers {
    kestrelon = {
      source = "kestrelon/kestrelon"
    }
  }
}

# The API URL and token come from KESTRELON_API_URL and KESTRELON_API_TOKEN.
provider "kestrelon" {}

variable "attestor_roots_pem" {
  description = "PEM certificates that device attestation certificates must chain to (for example a TPM maker's roots)."
  type        = string
}

resource "kestrelon_authority" "devices" {
  name         = "Device CA"
  type         = "devops"
  subdomain    = "devices"
  admin_emails = ["pki-admins@example.com"]
}

resource "kestrelon_collection" "laptops" {
  slug         = "laptops"
  display_name = "Company laptops"
}

# Instances carry free-form JSON. The platform creates a missing collection on
# the first put, so wait for the one managed above.
resource "kestrelon_collection_instance" "laptop" {
  for_each = {
    "laptop-0012" = { serial = "PF3XK2LM", owner = "jane@example.com" }
    "laptop-0013" = { serial = "PF3XK9QA", owner = "omar@example.com" }
  }

  collection_slug = kestrelon_collection.laptops.slug
  id              = each.key
  data            = jsonencode(each.value)
  depends_on      = [kestrelon_collection.laptops]
}

resource "kestrelon_attestation_authority" "tpm" {
  name           = "Laptop TPMs"
  attestor_roots = var.attestor_roots_pem
}

# Read the collection and one instance back as another configuration would.
data "kestrelon_collection" "laptops" {
  slug       = kestrelon_collection.laptops.slug
  depends_on = [kestrelon_collection_instance.laptop]
}

data "kestrelon_collection_instance" "first" {
  collection_slug = kestrelon_collection.laptops.slug
  id              = kestrelon_collection_instance.laptop["laptop-0012"].id
}
