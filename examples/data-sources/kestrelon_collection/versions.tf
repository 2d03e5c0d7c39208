terraform {
  required_providers {
    kestrelon = {
      source = "kestrelon/kestrelon"
    }
  }
}
