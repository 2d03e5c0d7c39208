# Read one instance of a collection; "data" and "out_data" both hold the
# stored JSON text.
data "kestrelon_collection_instance" "laptop_0012" {
  collection_slug = "laptops"
  id              = "laptop-0012"
}

output "laptop_owner" {
  value = jsondecode(data.kestrelon_collection_instance.laptop_0012.data).owner
}
