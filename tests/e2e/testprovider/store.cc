#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tftest {

std::string WithStore(const std::function<bool(nlohmann::json& doc)>& fn) {
  static std::mutex mu;
  std::lock_guard<std::mutex> guard(mu);
  const char* path = std::getenv("TFTEST_STORE");
  if (!path || !*path) return "TFTEST_STORE is not set";
  int fd = open(path, O_RDWR | O_CREAT, 0600);
  if (fd < 0) return std::string("cannot open ") + path;
  flock(fd, LOCK_EX);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  nlohmann::json doc = nlohmann::json::object();
  if (!text.empty()) doc = nlohmann::json::parse(text, nullptr, false);
  std::string err;
  if (doc.is_discarded() || !doc.is_object()) {
    err = std::string("store ") + path + " is not a JSON object";
  } else if (fn(doc)) {
    std::string out = doc.dump(2) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
      err = std::string("cannot write ") + path;
  }
  flock(fd, LOCK_UN);
  close(fd);
  return err;
}

nlohmann::json ToJSON(const tf::Value& v) {
  if (!v.IsKnown()) return nullptr;
  switch (v.type().kind()) {
    case tf::TypeKind::kString:
      return v.AsString();
    case tf::TypeKind::kBool:
      return v.AsBool();
    case tf::TypeKind::kNumber:
      return nlohmann::json::parse(v.AsNumber());
    case tf::TypeKind::kList:
    case tf::TypeKind::kSet: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& e : v.Elements()) a.push_back(ToJSON(e));
      return a;
    }
    case tf::TypeKind::kMap: {
      nlohmann::json o = nlohmann::json::object();
      for (const auto& [k, e] : v.MapElements()) o[k] = ToJSON(e);
      return o;
    }
    case tf::TypeKind::kObject: {
      nlohmann::json o = nlohmann::json::object();
      for (const auto& [k, e] : v.Attributes()) o[k] = ToJSON(e);
      return o;
    }
    case tf::TypeKind::kDynamic:
      return nullptr;
  }
  return nullptr;
}

tf::Value FromJSON(const nlohmann::json& j, const tf::Type& t) {
  if (j.is_null()) return tf::Value::Null(t);
  switch (t.kind()) {
    case tf::TypeKind::kString:
      return tf::Value::String(j.get<std::string>());
    case tf::TypeKind::kBool:
      return tf::Value::Bool(j.get<bool>());
    case tf::TypeKind::kNumber:
      return tf::Value::Number(j.dump());
    case tf::TypeKind::kList:
    case tf::TypeKind::kSet: {
      std::vector<tf::Value> elems;
      for (const auto& e : j) elems.push_back(FromJSON(e, t.element()));
      return t.kind() == tf::TypeKind::kList ? tf::Value::List(t.element(), elems) : tf::Value::Set(t.element(), elems);
    }
    case tf::TypeKind::kMap: {
      std::map<std::string, tf::Value> elems;
      for (const auto& [k, e] : j.items()) elems[k] = FromJSON(e, t.element());
      return tf::Value::Map(t.element(), elems);
    }
    case tf::TypeKind::kObject: {
      std::map<std::string, tf::Value> attrs;
      for (const auto& [name, at] : t.attributes())
        attrs[name] = FromJSON(j.contains(name) ? j[name] : nlohmann::json(nullptr), at);
      return tf::Value::Object(t, attrs);
    }
    case tf::TypeKind::kDynamic:
      break;
  }
  return tf::Value::Null(t);
}

}  // namespace tftest
