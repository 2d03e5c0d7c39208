# Look up an existing authority by its ID, for example to trust its root.
data "kestrelon_authority" "platform" {
  id = "5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a"
}

output "platform_ca_domain" {
  value = data.kestrelon_authority.platform.domain
}

output "platform_ca_fingerprint" {
  value = data.kestrelon_authority.platform.fingerprint
}
