# What teams build together, each object taking what it needs from the one
# before: an authority, an ACME provisioner on it, and a webhook that the
# provisioner calls; a device collection of AWS machines, and a workload
# placed on them. It applies as it is against an empty platform (or the local
# stand-in, see the README):
#
#   export KESTRELON_API_URL=...   KESTRELON_API_TOKEN=...
#   terraform apply
terraform {
  required_providers {
    kestrelon = {
      source = "kestrelon/kestrelon"
    }
  }
}

provider "kestrelon" {}

resource "kestrelon_authority" "web" {
  name         = "Web CA"
  type         = "devops"
  subdomain    = "web"
  admin_emails = ["pki-admins@example.com"]
}

resource "kestrelon_provisioner" "acme" {
  authority_id = kestrelon_authority.web.id
  name         = "acme"
  type         = "ACME"

  acme = {
    challenges  = ["http-01", "dns-01"]
    require_eab = true
  }

  claims = {
    default_tls_cert_duration = "24h"
    max_tls_cert_duration     = "168h"
  }
}

# The platform calls this server while it handles each ACME order; the
# signing secret it returns once is kept in the state.
resource "kestrelon_provisioner_webhook" "inventory" {
  authority_id   = kestrelon_authority.web.id
  provisioner_id = kestrelon_provisioner.acme.id
  name           = "inventory"
  kind           = "ENRICHING"
  cert_type      = "X509"
  server_type    = "EXTERNAL"
  url            = "https://inventory.example.com/kestrelon/webhook"
}

resource "kestrelon_device_collection" "web" {
  slug         = "web-servers"
  display_name = "Web servers"
  device_type  = "aws-vm"
  admin_emails = ["ops@example.com"]

  aws_vm = {
    accounts = ["123456789012"]
  }
}

# An nginx certificate on every machine of the device collection, named by
# the machine's "hostname" metadata.
resource "kestrelon_workload" "nginx" {
  device_collection_slug = kestrelon_device_collection.web.slug
  slug                   = "nginx"
  workload_type          = "nginx"
  display_name           = "Web front end"
  admin_emails           = ["ops@example.com"]

  certificate_info = {
    type     = "X509"
    crt_file = "/etc/nginx/tls/server.crt"
    key_file = "/etc/nginx/tls/server.key"
  }

  key_info = {
    type   = "ECDSA_P256"
    format = "DEFAULT"
  }

  certificate_data = {
    common_name = { device_metadata = "hostname" }
  }
}

output "webhook_secret" {
  value     = kestrelon_provisioner_webhook.inventory.secret
  sensitive = true
}

output "workload_id" {
  value = kestrelon_workload.nginx.id
}
