# The ID is "<authority_id>/<name>".
import {
  to = kestrelon_provisioner.aws
  id = "4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac/aws"
}
