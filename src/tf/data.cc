/*
 * Reads and writes single attributes of an object value by walking a path one step at a time,
 * carrying the expected type beside the value. Reading loops over Step, which goes down one level
 * and answers null for a child that the type allows but the value lacks. Writing recurses through
 * SetAt, which rebuilds each container from the new leaf back up to the root. State's writers then
 * replace raw_ and turn on set_, so a write that fails leaves both as they were.
 */
#include "tf/data.h"

namespace tf {

namespace {

const char kReadPrefix[] =
    "An unexpected error was encountered trying to read an attribute. This is always an error in the provider. "
    "Please report the following to the provider developer:\n\n";
const char kWritePrefix[] =
    "An unexpected error was encountered trying to write the state. This is always an error in the provider. "
    "Please report the following to the provider developer:\n\n";

// The value one step below `cur` (of type `t`), with its type; a step below
// a null or unknown value gives null. False when the step does not fit t.
bool Step(const Value& cur, const Type& t, const PathStep& s, Value* out, Type* out_type) {
  switch (s.kind) {
    case PathStep::Kind::kAttributeName: {
      if (t.kind() != TypeKind::kObject) return false;
      const Type* at = t.Attribute(s.name);
      if (!at) return false;
      *out_type = *at;
      const Value* v = cur.Attribute(s.name);
      *out = v ? *v : Value::Null(*at);
      return true;
    }
    case PathStep::Kind::kElementKeyInt: {
      if (t.kind() != TypeKind::kList) return false;
      *out_type = t.element();
      // An index outside the list is not an error when reading: with two elements, index 2 or -1
      // gives a null of the element type. Only a step of the wrong kind for the type fails.
      const auto& el = cur.Elements();
      *out = s.index >= 0 && static_cast<size_t>(s.index) < el.size() ? el[static_cast<size_t>(s.index)]
                                                                      : Value::Null(t.element());
      return true;
    }
    case PathStep::Kind::kElementKeyString: {
      if (t.kind() != TypeKind::kMap) return false;
      *out_type = t.element();
      auto it = cur.MapElements().find(s.name);
      *out = it != cur.MapElements().end() ? it->second : Value::Null(t.element());
      return true;
    }
    case PathStep::Kind::kElementKeyValue: {
      if (t.kind() != TypeKind::kSet) return false;
      *out_type = t.element();
      *out = Value::Null(t.element());
      // Set elements have no key, so the step's name is compared with each element's display text.
      // Without a match the null set above stands.
      for (const auto& e : cur.Elements())
        if (e.Display() == s.name) *out = e;
      return true;
    }
  }
  return false;
}

}  // namespace

Diagnostics Data::GetAttributeValue(const Context& ctx, const Path& path, Value* target) const {
  (void)ctx;
  Diagnostics diags;
  // With a schema at hand, a raw value that is not an object is replaced by a null of the schema's
  // object type. A wrong path is then still told apart from an absent value. The next line tests
  // the same condition, so t and cur always agree.
  Type t = raw_.type().kind() == TypeKind::kObject || !schema_ ? raw_.type() : schema_->ObjectType();
  Value cur = raw_.type().kind() == TypeKind::kObject || !schema_ ? raw_ : Value::Null(t);
  for (const auto& s : path.steps()) {
    Value next;
    Type nt;
    if (!Step(cur, t, s, &next, &nt)) {
      // Returning here leaves *target untouched.
      diags.AddAttributeError(path, "Data Read Error",
                              std::string(kReadPrefix) + "The path " + path.String() +
                                  " does not exist in the schema of type " + t.FriendlyName() + ".");
      return diags;
    }
    // Below a null or unknown parent everything reads as null.
    if (!cur.IsKnown()) next = Value::Null(nt);
    // The value and its type must advance together, because the next Step checks against t, not
    // against the type the value reports.
    cur = std::move(next);
    t = std::move(nt);
  }
  *target = std::move(cur);
  return diags;
}

namespace {

// Writes `value` at steps[i..] below `cur` (of type t), building up null or
// unknown parents on the way.
bool SetAt(const Value& cur, const Type& t, const std::vector<PathStep>& steps, size_t i, const Value& value,
           Value* out, std::string* err) {
  // End of the path. The types must be equal, as nothing is converted here. An empty path arrives
  // here at once and replaces the whole root.
  if (i == steps.size()) {
    if (value.type() != t) {
      *err = "Expected a value of type " + t.FriendlyName() + ", got " + value.type().FriendlyName() + ".";
      return false;
    }
    *out = value;
    return true;
  }
  const PathStep& s = steps[i];
  switch (s.kind) {
    case PathStep::Kind::kAttributeName: {
      const Type* at = t.kind() == TypeKind::kObject ? t.Attribute(s.name) : nullptr;
      if (!at) {
        *err = "The attribute " + s.name + " does not exist.";
        return false;
      }
      std::map<std::string, Value> attrs;
      if (cur.IsKnown()) {
        attrs = cur.Attributes();
      } else {
        // A null parent gets null siblings, an unknown one unknown siblings.
        for (const auto& [name, st] : t.attributes())
          attrs[name] = cur.IsUnknown() ? Value::Unknown(st) : Value::Null(st);
      }
      Value child;
      // The new child is built apart from the old one, which the recursion still reads, and takes
      // its place only after success.
      if (!SetAt(attrs[s.name], *at, steps, i + 1, value, &child, err)) return false;
      attrs[s.name] = std::move(child);
      *out = Value::Object(t, std::move(attrs));
      return true;
    }
    case PathStep::Kind::kElementKeyInt: {
      if (t.kind() != TypeKind::kList || cur.IsUnknown()) {
        *err = "A list element can only be set in a known or null list.";
        return false;
      }
      std::vector<Value> el = cur.Elements();
      // An index equal to the size is allowed and appends: with two elements, 0 and 1 replace, 2
      // appends and 3 is an error.
      if (s.index < 0 || static_cast<size_t>(s.index) > el.size()) {
        *err = "The list index " + std::to_string(s.index) + " is out of range.";
        return false;
      }
      // An appended element starts out null, so a longer path, say to an attribute of a new
      // object, builds that object around the leaf with null siblings.
      Value base =
          static_cast<size_t>(s.index) < el.size() ? el[static_cast<size_t>(s.index)] : Value::Null(t.element());
      Value child;
      if (!SetAt(base, t.element(), steps, i + 1, value, &child, err)) return false;
      if (static_cast<size_t>(s.index) < el.size())
        el[static_cast<size_t>(s.index)] = std::move(child);
      else
        el.push_back(std::move(child));
      *out = Value::List(t.element(), std::move(el));
      return true;
    }
    case PathStep::Kind::kElementKeyString: {
      if (t.kind() != TypeKind::kMap || cur.IsUnknown()) {
        *err = "A map element can only be set in a known or null map.";
        return false;
      }
      std::map<std::string, Value> el = cur.MapElements();
      auto it = el.find(s.name);
      // A new key starts from null for the same reason as an appended list element.
      Value base = it != el.end() ? it->second : Value::Null(t.element());
      Value child;
      if (!SetAt(base, t.element(), steps, i + 1, value, &child, err)) return false;
      el[s.name] = std::move(child);
      *out = Value::Map(t.element(), std::move(el));
      return true;
    }
    case PathStep::Kind::kElementKeyValue:
      *err = "Set elements cannot be written by path; write the whole set.";
      return false;
  }
  return false;
}

}  // namespace

Diagnostics State::SetAttribute(const Context& ctx, const Path& path, const Value& value) {
  (void)ctx;
  Diagnostics diags;
  Type root = raw_.type().kind() == TypeKind::kObject || !schema_ ? raw_.type() : schema_->ObjectType();
  // The types differ only when raw_ is not an object and a schema supplies the root; the write
  // then starts from a null object.
  Value cur = raw_.type() == root ? raw_ : Value::Null(root);
  Value out;
  std::string err;
  if (!SetAt(cur, root, path.steps(), 0, value, &out, &err)) {
    diags.AddAttributeError(path, "State Write Error",
                            std::string(kWritePrefix) + "Path: " + path.String() + "\n" + err);
    return diags;
  }
  raw_ = std::move(out);
  set_ = true;
  return diags;
}

void State::RemoveResource(const Context& ctx) {
  (void)ctx;
  // Here the schema's type comes first, while SetAttribute keeps the type of an object already in
  // raw_. Removal counts as a write, so WasSet tells it from an operation that left the state
  // alone.
  Type root = schema_ ? schema_->ObjectType() : raw_.type();
  raw_ = Value::Null(root);
  set_ = true;
}

}  // namespace tf
