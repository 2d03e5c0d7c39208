# Look up an existing collection by its slug.
data "kestrelon_collection" "laptops" {
  slug = "laptops"
}

output "laptops_display_name" {
  value = data.kestrelon_collection.laptops.display_name
}
