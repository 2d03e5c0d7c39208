/*
 * Inlines the references of a parsed API description and tidies slash-separated paths. ResolveRefs
 * builds a Resolver for one call and walks the document; Resolve and Target call each other, one
 * descending the tree, the other fetching and finishing what a reference points at. Finished
 * targets, references in progress and loaded external documents are remembered for that call only.
 * The first error ends the walk and may leave doc partly resolved.
 */
#include "apiclient/v20231101/spec_refs.h"

#include <map>
#include <set>
#include <utility>

namespace kestrelon::apiclient::v20231101::internal {

using nlohmann::ordered_json;

// Splits at slashes and keeps a stack of parts: "a//b/../c" pushes a and b, drops b at "..", then
// pushes c, giving "a/c".
std::string CleanPath(const std::string& p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(start, end - start);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // With nothing to cancel, ".." is kept in a relative path but dropped at the root: "../x"
      // stays, "/../x" becomes "/x".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

namespace {

// Replaces every {"$ref": ...} node by a resolved copy of its target. Targets
// are resolved once and memoised; a reference that leads back to itself is an
// error, since an inlined tree cannot hold a cycle.
class Resolver {
 public:
  Resolver(const ordered_json& root, const ExternalRefReader& external) : root_(root), external_(external) {}

  base::Status Resolve(ordered_json& node) {
    if (node.is_object()) {
      auto it = node.find("$ref");
      if (it != node.end() && it->is_string()) {
        // The whole node is replaced, so members beside $ref are lost. A $ref that is no string is
        // walked like any other member.
        auto target = Target(it->get<std::string>());
        if (!target.ok()) return target.error();
        node = std::move(target).value();
        return {};
      }
      for (auto& [key, value] : node.items()) {
        if (auto st = Resolve(value); !st.ok()) return st;
      }
    } else if (node.is_array()) {
      for (auto& value : node) {
        if (auto st = Resolve(value); !st.ok()) return st;
      }
    }
    return {};
  }

 private:
  base::Result<ordered_json> Target(const std::string& ref) {
    if (auto it = done_.find(ref); it != done_.end()) return it->second;
    auto fail = [&](const std::string& why) {
      return base::Error{"error resolving reference \"" + ref + "\": " + why};
    };
    // With A pointing to B and B back to A, the nested lookup of A finds it still active here,
    // which stops an endless recursion.
    if (active_.count(ref)) return fail("circular reference");
    size_t hash = ref.find('#');
    std::string location = ref.substr(0, hash);
    std::string fragment = hash == std::string::npos ? "" : ref.substr(hash + 1);
    const ordered_json* base = &root_;
    if (!location.empty()) {
      if (!external_) return fail("external references are not allowed");
      auto it = external_docs_.find(location);
      if (it == external_docs_.end()) {
        auto bytes = external_(location);
        if (!bytes.ok()) return fail(bytes.error().message);
        ordered_json doc = ordered_json::parse(bytes.value(), nullptr, false);
        if (doc.is_discarded()) return fail("not a JSON document");
        it = external_docs_.emplace(location, std::move(doc)).first;
      }
      // Map elements do not move, so this pointer stays valid when nested references load further
      // documents.
      base = &it->second;
    }
    const ordered_json* node = base;
    if (!fragment.empty()) {
      try {
        ordered_json::json_pointer ptr(fragment);
        if (!base->contains(ptr)) return fail("no such node");
        node = &base->at(ptr);
      } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
      }
    }
    ordered_json copy = *node;
    active_.insert(ref);
    auto st = Resolve(copy);
    active_.erase(ref);
    if (!st.ok()) return st.error();
    // Stored only after its own references are resolved, so a later hit can be handed out without
    // another walk.
    done_.emplace(ref, copy);
    return copy;
  }

  const ordered_json& root_;
  const ExternalRefReader& external_;
  std::map<std::string, ordered_json> done_;
  std::set<std::string> active_;
  std::map<std::string, ordered_json> external_docs_;
};

}  // namespace

base::Status ResolveRefs(const ordered_json& root, const ExternalRefReader& external, ordered_json& doc) {
  Resolver resolver(root, external);
  return resolver.Resolve(doc);
}

}  // namespace kestrelon::apiclient::v20231101::internal
