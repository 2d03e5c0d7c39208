import {
  to = kestrelon_attestation_authority.tpm
  id = "0f8c3d52-7a41-4e6b-9d2a-3b5c6e7f8a90"
}
