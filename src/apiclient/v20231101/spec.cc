#include "apiclient/v20231101/spec.h"

#include <zlib.h>

#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace kestrelon::apiclient::v20231101 {
namespace {

using nlohmann::ordered_json;

// Standard base64 with "=" padding, as Go's StdEncoding reads it: line breaks
// are skipped, anything else outside the alphabet is an error at its offset.
base::Result<std::string> Base64Decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  auto fail = [](size_t at) { return base::Error{"illegal base64 data at input byte " + std::to_string(at)}; };
  std::string out;
  out.reserve(in.size() / 4 * 3);
  unsigned quantum[4] = {0, 0, 0, 0};
  int n = 0;
  size_t quantum_start = 0;
  size_t i = 0;
  for (; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') break;
    int v = value(c);
    if (v < 0) return fail(i);
    if (n == 0) quantum_start = i;
    quantum[n++] = static_cast<unsigned>(v);
    if (n == 4) {
      out.push_back(static_cast<char>((quantum[0] << 2) | (quantum[1] >> 4)));
      out.push_back(static_cast<char>(((quantum[1] & 0xf) << 4) | (quantum[2] >> 2)));
      out.push_back(static_cast<char>(((quantum[2] & 0x3) << 6) | quantum[3]));
      n = 0;
    }
  }
  if (i == in.size()) {
    // Without padding only whole quanta are valid.
    if (n != 0) return fail(quantum_start);
    return out;
  }
  // Padding: two data characters take "==", three take "=", then only line
  // breaks may follow.
  if (n < 2) return fail(i);
  size_t k = i + 1;
  if (n == 2) {
    while (k < in.size() && (in[k] == '\r' || in[k] == '\n')) ++k;
    if (k == in.size()) return fail(in.size());
    if (in[k] != '=') return fail(k - 1);
    ++k;
  }
  while (k < in.size() && (in[k] == '\r' || in[k] == '\n')) ++k;
  if (k < in.size()) return fail(k);
  out.push_back(static_cast<char>((quantum[0] << 2) | (quantum[1] >> 4)));
  if (n == 3) out.push_back(static_cast<char>(((quantum[1] & 0xf) << 4) | (quantum[2] >> 2)));
  return out;
}

// Reads one whole gzip stream. The messages follow Go's gzip reader, which
// is what readers of these errors know.
base::Result<std::string> Gunzip(std::string_view in) {
  if (in.empty()) return base::Error{"EOF"};
  if (in.size() >= 2 && (static_cast<unsigned char>(in[0]) != 0x1f || static_cast<unsigned char>(in[1]) != 0x8b)) {
    return base::Error{"gzip: invalid header"};
  }
  if (in.size() < 10) return base::Error{"unexpected EOF"};
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return base::Error{"gzip: cannot initialise inflater"};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[64 * 1024];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended early
  }
  std::string msg = zs.msg ? zs.msg : "";
  size_t rest = zs.avail_in;
  inflateEnd(&zs);
  if (rc == Z_STREAM_END) {
    // Another member would have to follow; anything else is not gzip.
    if (rest != 0) return base::Error{"gzip: invalid header"};
    return out;
  }
  if (rc == Z_BUF_ERROR) return base::Error{"unexpected EOF"};
  if (msg == "incorrect data check" || msg == "incorrect length check") return base::Error{"gzip: invalid checksum"};
  if (msg == "incorrect header check" || msg == "unknown compression method" || msg == "unknown header flags set") {
    return base::Error{"gzip: invalid header"};
  }
  return base::Error{"flate: corrupt input: " + (msg.empty() ? std::to_string(rc) : msg)};
}

// Go's path.Clean: removes ".", "..", and doubled slashes.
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
    done_.emplace(ref, copy);
    return copy;
  }

  const ordered_json& root_;
  const ExternalRefReader& external_;
  std::map<std::string, ordered_json> done_;
  std::set<std::string> active_;
  std::map<std::string, ordered_json> external_docs_;
};

// Where decodeSpec takes its pieces from: the embedded array, unless a test
// has put others in place.
std::mutex pieces_mu;
std::optional<std::vector<std::string>> override_pieces;  // guarded by pieces_mu

std::string JoinedPieces() {
  std::lock_guard<std::mutex> lock(pieces_mu);
  std::string out;
  if (override_pieces) {
    for (const auto& p : *override_pieces) out += p;
  } else {
    for (const char* p : internal::EmbeddedSpecPieces()) out += p;
  }
  return out;
}

// One decoding of the pieces and the shared document. The document is held
// only while callers use it (it takes a few MB, and a plugin process needs it
// just while it builds its schemas); loading is deterministic, so a later
// caller gets an identical one. A loading error is small and kept.
struct LoadedSpec {
  RawSpecFunc raw;
  uint64_t generation = 0;
  std::mutex mu;
  std::optional<base::Error> error;       // guarded by mu
  std::weak_ptr<const Swagger> document;  // guarded by mu
};

std::mutex state_mu;
std::shared_ptr<LoadedSpec> state;  // guarded by state_mu
uint64_t last_generation = 0;       // guarded by state_mu

std::shared_ptr<LoadedSpec> NewState() {
  auto s = std::make_shared<LoadedSpec>();
  s->raw = decodeSpecCached();
  return s;
}

// Installs `fresh` as the state in effect; the caller holds state_mu.
void InstallLocked(std::shared_ptr<LoadedSpec> fresh) {
  fresh->generation = ++last_generation;
  state = std::move(fresh);
}

std::shared_ptr<LoadedSpec> CurrentState() {
  std::lock_guard<std::mutex> lock(state_mu);
  if (!state) InstallLocked(NewState());
  return state;
}

// The reader for references outside the document: it may only return what
// the resolver map holds, and the map is empty, so every such reference fails.
ExternalRefReader MapReader(std::map<std::string, RawSpecFunc> resolve_path) {
  return [resolve_path = std::move(resolve_path)](const std::string& location) -> base::Result<std::string> {
    std::string path = CleanPath(location);
    auto it = resolve_path.find(path);
    if (it == resolve_path.end()) return base::Error{"path not found: " + path};
    return it->second();
  };
}

}  // namespace

const ordered_json* Swagger::Schema(std::string_view name) const {
  auto components = doc_.find("components");
  if (components == doc_.end() || !components->is_object()) return nullptr;
  auto schemas = components->find("schemas");
  if (schemas == components->end() || !schemas->is_object()) return nullptr;
  auto it = schemas->find(std::string(name));
  if (it == schemas->end()) return nullptr;
  return &*it;
}

base::Result<std::string> decodeSpec() {
  auto zipped = Base64Decode(JoinedPieces());
  if (!zipped.ok()) return base::Error{"error base64 decoding spec: " + zipped.error().message};
  auto doc = Gunzip(zipped.value());
  if (!doc.ok()) return base::Error{"error decompressing spec: " + doc.error().message};
  return doc;
}

RawSpecFunc decodeSpecCached() {
  auto result = std::make_shared<const base::Result<std::string>>(decodeSpec());
  return [result] { return *result; };
}

std::map<std::string, RawSpecFunc> PathToRawSpec(const std::string& path_to_file) {
  std::map<std::string, RawSpecFunc> out;
  if (!path_to_file.empty()) out.emplace(path_to_file, CurrentState()->raw);
  return out;
}

base::Result<Swagger> LoadSwaggerFromData(std::string_view bytes, const ExternalRefReader& external) {
  ordered_json doc;
  try {
    doc = ordered_json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    return base::Error{std::string("error parsing OpenAPI document: ") + e.what()};
  }
  if (!doc.is_object()) return base::Error{"invalid OpenAPI document: not a JSON object"};
  auto version = doc.find("openapi");
  if (version == doc.end() || !version->is_string() || !version->get<std::string>().starts_with("3.")) {
    return base::Error{"invalid OpenAPI document: \"openapi\" must be a 3.x version text"};
  }
  auto info = doc.find("info");
  if (info == doc.end() || !info->is_object())
    return base::Error{"invalid OpenAPI document: \"info\" must be an object"};
  for (const char* member : {"paths", "components"}) {
    auto it = doc.find(member);
    if (it != doc.end() && !it->is_object()) {
      return base::Error{std::string("invalid OpenAPI document: \"") + member + "\" must be an object"};
    }
  }
  // Targets are read from an untouched copy so that resolving one node
  // never sees another half-resolved.
  const ordered_json original = doc;
  Resolver resolver(original, external);
  if (auto st = resolver.Resolve(doc); !st.ok()) return st.error();
  return Swagger(std::move(doc));
}

base::Result<std::shared_ptr<const Swagger>> SharedSwagger() {
  auto s = CurrentState();
  std::lock_guard<std::mutex> lock(s->mu);
  if (s->error) return *s->error;
  if (auto doc = s->document.lock()) return doc;
  auto raw = s->raw();
  if (!raw.ok()) {
    s->error = raw.error();
    return *s->error;
  }
  auto loaded = LoadSwaggerFromData(raw.value(), MapReader(PathToRawSpec("")));
  if (!loaded.ok()) {
    s->error = loaded.error();
    return *s->error;
  }
  auto doc = std::make_shared<const Swagger>(std::move(loaded).value());
  s->document = doc;
  return doc;
}

bool UsingEmbeddedPieces() {
  std::lock_guard<std::mutex> lock(pieces_mu);
  return !override_pieces;
}

uint64_t SpecGeneration() { return CurrentState()->generation; }

base::Result<Swagger> GetSwagger() {
  // Loading is deterministic, so every caller's document is a copy of the one
  // loaded at first use; a failure is likewise the same for every caller.
  auto shared = SharedSwagger();
  if (!shared.ok()) return shared.error();
  return Swagger(shared.value()->Json());
}

ScopedSpecPiecesForTest::ScopedSpecPiecesForTest(std::vector<std::string> pieces) {
  {
    std::lock_guard<std::mutex> lock(pieces_mu);
    override_pieces = std::move(pieces);
  }
  auto fresh = NewState();
  std::lock_guard<std::mutex> lock(state_mu);
  InstallLocked(std::move(fresh));
}

ScopedSpecPiecesForTest::~ScopedSpecPiecesForTest() {
  {
    std::lock_guard<std::mutex> lock(pieces_mu);
    override_pieces.reset();
  }
  auto fresh = NewState();
  std::lock_guard<std::mutex> lock(state_mu);
  InstallLocked(std::move(fresh));
}

}  // namespace kestrelon::apiclient::v20231101
