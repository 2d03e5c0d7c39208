# The ID is "<collection_slug>/<id>".
import {
  to = kestrelon_collection_instance.laptop_0012
  id = "laptops/laptop-0012"
}
