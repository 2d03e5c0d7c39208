// Diagnostics: what an operation tells the user. Appending one that equals
// an entry already in the list is a no-op, as Terraform users expect.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tf/path.h"

namespace tf {

enum class Severity { kInvalid = 0, kError = 1, kWarning = 2 };

struct Diagnostic {
  Severity severity = Severity::kError;
  std::string summary;
  std::string detail;
  std::optional<Path> path;  // set for attribute diagnostics
  bool operator==(const Diagnostic&) const = default;
};

class Diagnostics {
 public:
  void AddError(std::string summary, std::string detail);
  void AddWarning(std::string summary, std::string detail);
  void AddAttributeError(const Path& path, std::string summary, std::string detail);
  void AddAttributeWarning(const Path& path, std::string summary, std::string detail);
  void Append(const Diagnostic& d);
  void Append(const Diagnostics& other);
  bool HasError() const;
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  const Diagnostic& operator[](size_t i) const { return items_[i]; }
  std::vector<Diagnostic>::const_iterator begin() const { return items_.begin(); }
  std::vector<Diagnostic>::const_iterator end() const { return items_.end(); }
  const std::vector<Diagnostic>& items() const { return items_; }

 private:
  std::vector<Diagnostic> items_;
};

}  // namespace tf
