# An authority is imported by its ID. The platform does not return the issuer
# blocks, and an authority without revocation checking reads back with
# active_revocation unset. A configuration that sets any of them would plan a
# replacement of the imported CA, so leave them to the platform:
import {
  to = kestrelon_authority.imported
  id = "5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a"
}

resource "kestrelon_authority" "imported" {
  name              = "Legacy Services CA"
  type              = "advanced"
  subdomain         = "legacy"
  active_revocation = false
  admin_emails      = ["pki-admins@example.com"]

  root_issuer = {
    name        = "Legacy Services Root"
    key_version = "EC_SIGN_P384_SHA384"
  }

  lifecycle {
    ignore_changes = [root_issuer, intermediate_issuer, active_revocation]
  }
}
