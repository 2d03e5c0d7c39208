terraform {
  required_version = ">= 1.11"
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}

variable "authority_id" {
  type        = string
  description = "The UUID of the authority whose provisioner calls the webhooks."
}

variable "provisioner_id" {
  type        = string
  description = "The provisioner's id (or name)."
}

# Ephemeral: the token is in no plan or state file.
variable "webhook_token" {
  type      = string
  sensitive = true
  ephemeral = true
}

# An enriching webhook on a server of your own. The platform sends a bearer
# token on each call: bearer_token_wo hands it over without Terraform keeping
# it anywhere, and raising bearer_token_wo_version sends a new one (which
# replaces the webhook). The platform signs its calls with a secret that it
# returns only once, when the webhook is created; Terraform keeps that one
# in the state.
resource "kestrelon_provisioner_webhook" "inventory" {
  authority_id   = var.authority_id
  provisioner_id = var.provisioner_id
  name           = "inventory"
  kind           = "ENRICHING"
  cert_type      = "X509"
  server_type    = "EXTERNAL"
  url            = "https://inventory.example.com/kestrelon/webhook"

  bearer_token_wo         = var.webhook_token
  bearer_token_wo_version = 1
}

# A webhook the platform hosts: it allows certificates only for devices that
# are instances of the collection.
resource "kestrelon_collection" "devices" {
  slug = "devices"
}

resource "kestrelon_provisioner_webhook" "devices" {
  authority_id    = var.authority_id
  provisioner_id  = var.provisioner_id
  name            = "devices"
  kind            = "ENRICHING"
  cert_type       = "ALL"
  server_type     = "HOSTED_ATTESTATION"
  collection_slug = kestrelon_collection.devices.slug
}

output "inventory_webhook_secret" {
  value     = kestrelon_provisioner_webhook.inventory.secret
  sensitive = true
}
