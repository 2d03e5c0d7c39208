terraform {
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}

variable "authority_id" {
  type = string
}

variable "provisioner_id" {
  type = string
}

# Look up a provisioner's webhook by its name (or set "id" instead).
data "kestrelon_provisioner_webhook" "inventory" {
  authority_id   = var.authority_id
  provisioner_id = var.provisioner_id
  name           = "inventory"
}

output "inventory_webhook_url" {
  value = data.kestrelon_provisioner_webhook.inventory.url
}
