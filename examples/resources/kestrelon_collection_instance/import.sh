# An instance is imported as "<collection_slug>/<id>".
terraform import kestrelon_collection_instance.laptop_0012 laptops/laptop-0012
