#include "apiclient/v20231101/spec.h"

#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "apiclient/v20231101/spec_encoding.h"
#include "apiclient/v20231101/spec_refs.h"

namespace kestrelon::apiclient::v20231101 {
namespace {

using nlohmann::ordered_json;

// Where DecodeSpec takes its pieces from: the embedded array, unless a test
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
  s->raw = DecodeSpecCached();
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
    std::string path = internal::CleanPath(location);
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

base::Result<std::string> DecodeSpec() {
  auto zipped = internal::SpecBase64Decode(JoinedPieces());
  if (!zipped.ok()) return base::Error{"error base64 decoding spec: " + zipped.error().message};
  auto doc = internal::SpecGunzip(zipped.value());
  if (!doc.ok()) return base::Error{"error decompressing spec: " + doc.error().message};
  return doc;
}

RawSpecFunc DecodeSpecCached() {
  auto result = std::make_shared<const base::Result<std::string>>(DecodeSpec());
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
  if (auto st = internal::ResolveRefs(original, external, doc); !st.ok()) return st.error();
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
