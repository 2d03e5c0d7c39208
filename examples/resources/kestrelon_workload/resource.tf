terraform {
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}

# The device collection the workload is placed in.
resource "kestrelon_device_collection" "web" {
  slug         = "web-servers"
  display_name = "Web servers"
  device_type  = "aws-vm"
  admin_emails = ["ops@example.com"]

  aws_vm = {
    accounts = ["123456789012"]
  }
}

# An nginx certificate on every device of the "web-servers" device collection.
# The common name is the device's "hostname" metadata; the names in the
# certificate are one literal and the device's "fqdn" metadata. Left out,
# the certificate's duration, the reload method and the hooks are the
# platform's; here nginx is told to reload by a signal. A new slug, type or
# device collection replaces the workload; anything else changes in place.
resource "kestrelon_workload" "nginx" {
  device_collection_slug = kestrelon_device_collection.web.slug
  slug                   = "nginx"
  workload_type          = "nginx"
  display_name           = "Web front end"
  admin_emails           = ["ops@example.com"]

  certificate_info = {
    type     = "X509"
    duration = "168h"
    crt_file = "/etc/nginx/tls/server.crt"
    key_file = "/etc/nginx/tls/server.key"
    mode     = 256 # octal 400
  }

  key_info = {
    type   = "ECDSA_P256"
    format = "DEFAULT"
  }

  certificate_data = {
    common_name  = { device_metadata = "hostname" }
    sans         = { static = ["www.example.com"], device_metadata = ["fqdn"] }
    organization = { static = ["Example Ltd"] }
  }

  reload_info = {
    method   = "SIGNAL"
    pid_file = "/run/nginx.pid"
    signal   = 1 # SIGHUP
  }

  hooks = {
    renew = {
      after = ["logger 'nginx certificate renewed'"]
    }
  }
}
