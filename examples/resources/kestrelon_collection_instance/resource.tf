resource "kestrelon_collection" "laptops" {
  slug         = "laptops"
  display_name = "Company laptops"
}

# One device in the collection. "data" is any JSON value; changing it updates
# the instance in place, while a new id or collection_slug replaces it.
resource "kestrelon_collection_instance" "laptop_0012" {
  collection_slug = kestrelon_collection.laptops.slug
  id              = "laptop-0012"
  data = jsonencode({
    serial = "PF3XK2LM"
    owner  = "jane@example.com"
    tags   = ["engineering", "remote"]
  })

  # The platform creates a missing collection on the first put; wait for the
  # one managed above instead of racing it.
  depends_on = [kestrelon_collection.laptops]
}

# The data as the platform stores it (re-encoded, plus any members the
# platform adds, such as a host ID in a device collection).
output "stored_data" {
  value = kestrelon_collection_instance.laptop_0012.out_data
}
