/*
 * Renders a path as text, walking its steps from the root. Path's operator< compares this text, so
 * changing the format also changes how paths sort.
 */
#include "tf/path.h"

#include "tf/value.h"

namespace tf {

std::string Path::String() const {
  std::string out;
  for (const auto& s : steps_) {
    switch (s.kind) {
      case PathStep::Kind::kAttributeName:
        // Only names take a dot, and never at the start: a, b, index 3 gives a.b[3].
        if (!out.empty()) out += '.';
        out += s.name;
        break;
      case PathStep::Kind::kElementKeyInt:
        out += "[" + std::to_string(s.index) + "]";
        break;
      case PathStep::Kind::kElementKeyString:
        out += "[" + GoQuote(s.name) + "]";
        break;
      case PathStep::Kind::kElementKeyValue:
        out += "[Value(" + s.name + ")]";
        break;
    }
  }
  return out;
}

}  // namespace tf
