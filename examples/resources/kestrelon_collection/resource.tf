# A collection of device records. The display name and schema URI change in
# place; a new slug replaces the collection.
resource "kestrelon_collection" "laptops" {
  slug         = "laptops"
  display_name = "Company laptops"
}

output "laptop_count" {
  value = kestrelon_collection.laptops.instance_count
}
