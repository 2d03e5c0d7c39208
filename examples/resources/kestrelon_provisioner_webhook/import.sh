# A webhook is imported by "<authority_id>/<provisioner_id>/<name>"; the
# authority's part is its UUID, the provisioner's its id or name. The
# secret, the credentials and the collection are not returned by the
# platform, so they are empty after an import.
terraform import kestrelon_provisioner_webhook.inventory 4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac/my-provisioner/inventory
