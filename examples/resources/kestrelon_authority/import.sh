# An authority is imported by its ID. The issuer blocks are not read back from
# the platform, so an import leaves them unset.
terraform import kestrelon_authority.devops 5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a
