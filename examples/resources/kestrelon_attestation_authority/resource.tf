# Devices attest with certificates that chain to these roots (for example a
# TPM manufacturer's roots). Any change replaces the attestation authority.
resource "kestrelon_attestation_authority" "tpm" {
  name                   = "TPM Fleet"
  attestor_roots         = file("${path.module}/tpm-roots.pem")
  attestor_intermediates = file("${path.module}/tpm-intermediates.pem")
}

# The platform's root for this attestation authority, to hand to a
# provisioner that uses device attestation.
output "attestation_root" {
  value = kestrelon_attestation_authority.tpm.root
}
