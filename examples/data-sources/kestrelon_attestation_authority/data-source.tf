# Look up an existing attestation authority by its ID.
data "kestrelon_attestation_authority" "tpm" {
  id = "0f8c3d52-7a41-4e6b-9d2a-3b5c6e7f8a90"
}

output "attestation_slug" {
  value = data.kestrelon_attestation_authority.tpm.slug
}
