#include "apiclient/v20231101/spec_encoding.h"

#include <zlib.h>

namespace kestrelon::apiclient::v20231101::internal {

// Standard base64 with "=" padding, as Go's StdEncoding reads it: line breaks
// are skipped, anything else outside the alphabet is an error at its offset.
base::Result<std::string> SpecBase64Decode(std::string_view in) {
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
base::Result<std::string> SpecGunzip(std::string_view in) {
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

}  // namespace kestrelon::apiclient::v20231101::internal
