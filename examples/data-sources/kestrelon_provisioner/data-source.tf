terraform {
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}

variable "authority_id" {
  type = string
}

# Look up a provisioner by its name (or by its ID with `id`).
data "kestrelon_provisioner" "aws" {
  authority_id = var.authority_id
  name         = "aws"
}

output "aws_accounts" {
  value = data.kestrelon_provisioner.aws.aws.accounts
}
