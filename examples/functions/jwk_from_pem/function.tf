terraform {
  required_version = ">= 1.8"
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}

variable "authority_id" {
  type        = string
  description = "The UUID of the authority the provisioner is attached to."
}

# A JWK provisioner for a CI system that signs its tokens with its own key
# pair, made with
#   openssl ecparam -name prime256v1 -genkey -noout -out ci.key
#   openssl ec -in ci.key -pubout -out ci.pub
# Only the public key leaves the CI system; jwk_from_pem turns its PEM into
# the JSON Web Key the provisioner takes.
resource "kestrelon_provisioner" "ci" {
  authority_id = var.authority_id
  name         = "ci"
  type         = "JWK"
  jwk = {
    key = provider::kestrelon::jwk_from_pem(file("${path.module}/ci.pub"))
  }
}

# The key's ID (its RFC 7638 thumbprint), which the CI system puts in the
# "kid" header of its tokens.
output "ci_key_id" {
  value = jsondecode(kestrelon_provisioner.ci.jwk.key).kid
}
