terraform {
  required_version = ">= 1.8"
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}

variable "provisioner_key" {
  type        = string
  description = "A JSON Web Key as JSON text, for instance a JWK provisioner's key."
}

# The thumbprint names the key independently of how its JSON is written:
# members out of order, blanks, "alg" or "kid" do not change it.
output "key_id" {
  value = provider::kestrelon::jwk_thumbprint(var.provisioner_key)
}
