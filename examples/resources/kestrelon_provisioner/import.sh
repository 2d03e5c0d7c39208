# A provisioner is imported by its authority's UUID and its name.
terraform import kestrelon_provisioner.aws 4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac/aws
