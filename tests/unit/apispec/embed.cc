/*
 * Turns a JSON text into embedded-document pieces by compressing it to gzip, encoding that as
 * padded base64 and cutting the result. Embed runs the three steps in that order. Each step can
 * also be called alone, so a test can damage the data between them. They share no state, and
 * compression failures are thrown as std::runtime_error.
 */
#include "embed.h"

#include <zlib.h>

#include <stdexcept>

namespace apispec_test {

std::string Gzip(std::string_view bytes) {
  z_stream zs{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own wrapper.
  if (deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  // Room for the whole stream, since the single Z_FINISH call must reach Z_STREAM_END.
  std::string out(deflateBound(&zs, bytes.size()) + 32, '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string Base64(std::string_view bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One leftover byte gives two characters and "==", two give three and "=".
  if (size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<std::string> Pieces(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); i += 80) out.emplace_back(text.substr(i, 80));
  return out;
}

std::vector<std::string> Embed(std::string_view json) { return Pieces(Base64(Gzip(json))); }

}  // namespace apispec_test
