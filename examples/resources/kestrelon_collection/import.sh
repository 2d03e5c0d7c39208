# A collection is imported by its slug.
terraform import kestrelon_collection.laptops laptops
