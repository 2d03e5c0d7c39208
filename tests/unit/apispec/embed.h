// Builds embedded-document pieces the way the build does (gzip, base64, 80-character
// pieces), so tests can put any document behind the test seam.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace apispec_test {

std::string Gzip(std::string_view bytes);
std::string Base64(std::string_view bytes);
// Splits text into pieces of 80 characters, the last one shorter.
std::vector<std::string> Pieces(std::string_view text);
// Pieces(Base64(Gzip(json))).
std::vector<std::string> Embed(std::string_view json);

}  // namespace apispec_test
