// Attribute paths: steps from the schema's root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tf {

struct PathStep {
  enum class Kind { kAttributeName, kElementKeyString, kElementKeyInt, kElementKeyValue };
  Kind kind = Kind::kAttributeName;
  std::string name;   // attribute name, map key, or the display form of a set element
  int64_t index = 0;  // list index
  bool operator==(const PathStep&) const = default;
};

class Path {
 public:
  Path() = default;  // the empty path (the whole object)
  static Path Root(std::string name) { return Path().AtName(std::move(name)); }
  Path AtName(std::string name) const {
    Path p = *this;
    p.steps_.push_back({PathStep::Kind::kAttributeName, std::move(name), 0});
    return p;
  }
  Path AtListIndex(int64_t i) const {
    Path p = *this;
    p.steps_.push_back({PathStep::Kind::kElementKeyInt, "", i});
    return p;
  }
  Path AtMapKey(std::string key) const {
    Path p = *this;
    p.steps_.push_back({PathStep::Kind::kElementKeyString, std::move(key), 0});
    return p;
  }
  Path AtSetValue(std::string display) const {
    Path p = *this;
    p.steps_.push_back({PathStep::Kind::kElementKeyValue, std::move(display), 0});
    return p;
  }
  const std::vector<PathStep>& steps() const { return steps_; }
  bool empty() const { return steps_.empty(); }
  // a.b[3]["k"][Value("x")]
  std::string String() const;
  bool operator==(const Path&) const = default;
  bool operator<(const Path& o) const { return String() < o.String(); }

 private:
  std::vector<PathStep> steps_;
};

}  // namespace tf
