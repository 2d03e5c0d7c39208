terraform {
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}

# Device collections: machines of one device type, and the rules by which the
# platform admits them. Set the block of the collection's device type only.
# The display name, administrators and the block change in place; a new slug
# or device type replaces the collection. The administrators are given to the
# collection's agent authority when the platform first creates it.

# AWS virtual machines of the listed accounts.
resource "kestrelon_device_collection" "aws" {
  slug         = "aws-web"
  display_name = "AWS web servers"
  device_type  = "aws-vm"
  admin_emails = ["platform-team@example.com"]

  aws_vm = {
    accounts            = ["123456789012"]
    disable_custom_sans = true
  }
}

# Azure virtual machines of one tenant and its resource groups.
resource "kestrelon_device_collection" "azure" {
  slug         = "azure-db"
  display_name = "Azure databases"
  device_type  = "azure-vm"
  admin_emails = ["platform-team@example.com"]

  azure_vm = {
    tenant_id       = "00000000-0000-4000-8000-000000000000"
    resource_groups = ["rg-databases"]
  }
}

# GCP virtual machines of the listed projects or service accounts.
resource "kestrelon_device_collection" "gcp" {
  slug         = "gcp-batch"
  display_name = "GCP batch workers"
  device_type  = "gcp-vm"
  admin_emails = ["platform-team@example.com"]

  gcp_vm = {
    project_ids      = ["batch-prod"]
    service_accounts = ["worker@batch-prod.iam.gserviceaccount.com"]
  }
}

# Machines that attest with their TPM. The roots are needed while the team
# has no attestation authority of its own.
variable "tpm_attestor_roots" {
  description = "PEM roots of the TPM manufacturers to trust"
  type        = string
}

resource "kestrelon_device_collection" "tpm" {
  slug         = "tpm-laptops"
  display_name = "Company laptops"
  device_type  = "tpm"
  admin_emails = ["platform-team@example.com"]

  tpm = {
    attestor_roots = var.tpm_attestor_roots
    force_cn       = true
  }
}
