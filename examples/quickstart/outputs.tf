output "authority_domain" {
  description = "Host name at which the authority is reached."
  value       = kestrelon_authority.devices.domain
}

output "authority_fingerprint" {
  description = "SHA-256 fingerprint of the authority's root certificate."
  value       = kestrelon_authority.devices.fingerprint
}

output "collection" {
  description = "The collection as the data source reads it once both instances are in."
  value = {
    slug           = data.kestrelon_collection.laptops.slug
    display_name   = data.kestrelon_collection.laptops.display_name
    instance_count = data.kestrelon_collection.laptops.instance_count
  }
}

output "instance_ids" {
  value = sort([for i in kestrelon_collection_instance.laptop : i.id])
}

output "first_instance_owner" {
  description = "Read through the data source."
  value       = jsondecode(data.kestrelon_collection_instance.first.data).owner
}

output "attestation_authority_slug" {
  value = kestrelon_attestation_authority.tpm.slug
}
