terraform {
  required_providers {
    kestrelon = {
      source = "kestrelon/kestrelon"
    }
  }
}

# With an API token; KESTRELON_API_TOKEN works too when bearer_token is left out.
# KESTRELON_API_URL points the provider at another API endpoint.
provider "kestrelon" {
  bearer_token = var.kestrelon_api_token
}

variable "kestrelon_api_token" {
  type      = string
  sensitive = true
}
