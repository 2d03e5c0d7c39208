import {
  to = kestrelon_collection.laptops
  id = "laptops"
}
