// The platform's API description (OpenAPI 3.1), carried inside the binary.
//
// The build compresses openapi.json and embeds it as base64 pieces (the
// CMake step beside this file). They are decoded once, at first use (not at start: the
// plugin's handshake should not wait for it); the result, bytes or error, is
// kept and handed to every later load, so a broken blob never stops the
// provider: it only makes each description lookup fail with the same error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrelon::apiclient::v20231101 {

// Returns the document's bytes, or the error of decoding them.
using RawSpecFunc = std::function<base::Result<std::string>()>;

// Joins the embedded pieces, decodes the base64 text and decompresses the
// gzip stream. Errors: "error base64 decoding spec: %s" and
// "error decompressing spec: %s".
base::Result<std::string> DecodeSpec();

// Runs DecodeSpec once and returns a function that hands out that same result
// on every call.
RawSpecFunc DecodeSpecCached();

// A map from document paths to byte sources: empty for an empty path, else the
// one entry path_to_file -> the process-wide cached decoding.
std::map<std::string, RawSpecFunc> PathToRawSpec(const std::string& path_to_file);

// A loaded API description: the JSON document with every "$ref" replaced by
// the node it points to, so a property that refers to a component holds that
// component's schema directly. Document order is kept (enumeration order
// matters to the descriptions).
class Swagger {
 public:
  explicit Swagger(nlohmann::ordered_json doc) : doc_(std::move(doc)) {}

  const nlohmann::ordered_json& Json() const { return doc_; }
  // The schema component `name` (components.schemas[name]), or nullptr.
  const nlohmann::ordered_json* Schema(std::string_view name) const;

 private:
  nlohmann::ordered_json doc_;
};

// Reads references that point outside the document (a URL or path text).
using ExternalRefReader = std::function<base::Result<std::string>(const std::string& location)>;

// Parses `bytes` as an OpenAPI document and resolves its references. A
// reference outside the document is read with `external` (when given) and
// must name a JSON document; "#fragment" parts select inside it.
base::Result<Swagger> LoadSwaggerFromData(std::string_view bytes, const ExternalRefReader& external = nullptr);

// Loads the embedded document. Each call returns a document of its own,
// which the caller may change freely; a decoding failure at start is returned
// by every call.
base::Result<Swagger> GetSwagger();

// The embedded document, shared read-only by every caller that holds it at
// the same time; the fast path for description lookups. It is released when
// the last holder lets go and loaded again (identically) by the next call.
// It holds the same error as GetSwagger when decoding or loading failed.
base::Result<std::shared_ptr<const Swagger>> SharedSwagger();

// Identifies the embedded pieces in effect: it changes only when
// ScopedSpecPiecesForTest swaps them, so values derived from the document can
// be kept as long as it stays the same.
uint64_t SpecGeneration();

// True unless ScopedSpecPiecesForTest has put other pieces in place. Cheap:
// it decodes nothing.
bool UsingEmbeddedPieces();

// Test seam: while alive, the process acts as if `pieces` had been embedded
// instead of the built-in document; the pieces are decoded at once, as at
// start. The destructor restores the built-in pieces and their decoding.
// Instances must not overlap.
class ScopedSpecPiecesForTest {
 public:
  explicit ScopedSpecPiecesForTest(std::vector<std::string> pieces);
  ~ScopedSpecPiecesForTest();
  ScopedSpecPiecesForTest(const ScopedSpecPiecesForTest&) = delete;
  ScopedSpecPiecesForTest& operator=(const ScopedSpecPiecesForTest&) = delete;
};

namespace internal {
// The base64 pieces that spec.cmake generates from openapi.json.
std::span<const char* const> EmbeddedSpecPieces();
}  // namespace internal

}  // namespace kestrelon::apiclient::v20231101
