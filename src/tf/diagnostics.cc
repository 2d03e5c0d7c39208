/*
 * Collects errors and warnings in the order they first arrive. The Add methods build a Diagnostic
 * and pass it to Append, the one place that grows the list.
 */
#include "tf/diagnostics.h"

#include <algorithm>

namespace tf {

void Diagnostics::AddError(std::string summary, std::string detail) {
  Append(Diagnostic{Severity::kError, std::move(summary), std::move(detail), std::nullopt});
}
void Diagnostics::AddWarning(std::string summary, std::string detail) {
  Append(Diagnostic{Severity::kWarning, std::move(summary), std::move(detail), std::nullopt});
}
void Diagnostics::AddAttributeError(const Path& path, std::string summary, std::string detail) {
  Append(Diagnostic{Severity::kError, std::move(summary), std::move(detail), path});
}
void Diagnostics::AddAttributeWarning(const Path& path, std::string summary, std::string detail) {
  Append(Diagnostic{Severity::kWarning, std::move(summary), std::move(detail), path});
}

// Equality covers severity, summary, detail and path, so the same text on two paths stays as two
// entries.
void Diagnostics::Append(const Diagnostic& d) {
  // Identical diagnostics from several attributes or steps collapse into one.
  if (std::find(items_.begin(), items_.end(), d) != items_.end()) return;
  items_.push_back(d);
}

void Diagnostics::Append(const Diagnostics& other) {
  for (const auto& d : other.items_) Append(d);
}

// Warnings alone, or an empty list, give false.
bool Diagnostics::HasError() const {
  return std::any_of(items_.begin(), items_.end(), [](const Diagnostic& d) { return d.severity == Severity::kError; });
}

}  // namespace tf
