# The ID is "<authority_id>/<provisioner_id>/<name>". The platform does not
# return the webhook's credentials or secret: see the notes below.
import {
  to = kestrelon_provisioner_webhook.inventory
  id = "4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac/my-provisioner/inventory"
}
