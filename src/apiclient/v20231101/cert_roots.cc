/*
 * Collects PEM certificate blocks from one bundle file and from a set of directories into a single
 * string, dropping repeats. LoadCertRoots picks the places to look, reads them through ReadFile
 * and UniqueEntries, and passes the text to AddCertificates, which shares one `seen` set across
 * all sources. If nothing turns up, it composes an error naming the places tried. SystemCertRoots
 * puts a mutex-guarded cache of one result in front of it.
 */
#include "apiclient/v20231101/cert_roots.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

namespace kestrelon::apiclient::v20231101 {
namespace {

// The file's bytes, or nullopt with errno's text in `why`.
std::optional<std::string> ReadFile(const std::string& path, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  // Checked apart because opening a directory for reading can succeed on Linux and fail only at
  // the first read.
  if (S_ISDIR(st.st_mode)) {
    *why = "is a directory";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream out;
  out << in.rdbuf();
  // An empty file yields an empty string, not nullopt, so callers count it as read.
  return std::move(out).str();
}

// Keeps empty parts: "a::b" gives "a", "" and "b", and an empty string gives one empty part.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = s.find(sep, at);
    parts.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return parts;
    at = end + 1;
  }
}

// The directory's entries, less the symbolic links that point to another
// entry of the same directory (the hash-named links OpenSSL's tools make),
// which would only repeat a certificate.
std::vector<std::string> UniqueEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened counts as one without entries.
  if (!d) return names;
  while (const dirent* ent = ::readdir(d)) {
    const std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      // readlink adds no terminating zero, hence the explicit length. A target without a slash,
      // such as "root.pem", lies in this directory and is listed by itself; "../root.pem" is kept.
      // If readlink fails, the name is kept too.
      if (n > 0 && std::string_view(target, n).find('/') == std::string_view::npos) continue;
    }
    names.push_back(name);
  }
  ::closedir(d);
  return names;
}

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Adds each CERTIFICATE block of `pem` not seen before.
void AddCertificates(std::string_view pem, std::set<std::string>& seen, CertRoots& roots) {
  std::size_t at = 0;
  while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
    const std::size_t end = pem.find(kEnd, at);
    // A block without an end marker ends the scan, but blocks added before it stay.
    if (end == std::string_view::npos) return;
    std::string block(pem.substr(at, end + kEnd.size() - at));
    at = end + kEnd.size();
    // Line ends differ between files of the same certificate.
    std::erase(block, '\r');
    // Compares text, not decoded certificates, so the same certificate wrapped at another width
    // counts as a second one.
    if (!seen.insert(block).second) continue;
    roots.pem += block;
    roots.pem += '\n';
    ++roots.count;
  }
}

}  // namespace

CertRoots LoadCertRoots(const std::function<std::string(const char*)>& getenv, const CertRootSources& sources) {
  CertRoots roots;
  std::set<std::string> seen;
  std::string first_error;  // a file or directory that is there but cannot be read

  const std::string env_file = getenv(kCertFileEnv);
  // A set variable replaces the built-in list entirely; there is no fallback to it if that file is
  // unreadable.
  const std::vector<std::string> files = env_file.empty() ? sources.files : std::vector<std::string>{env_file};
  for (const auto& file : files) {
    std::string why;
    if (auto data = ReadFile(file, &why)) {
      AddCertificates(*data, seen, roots);
      // The first readable file ends the search, even if it held no certificate.
      break;
    }
    // Missing files are normal, as the list covers several distributions, so only other failures
    // are remembered, and only the first.
    if (first_error.empty() && why != std::strerror(ENOENT)) first_error = file + ": " + why;
  }

  const std::string env_dir = getenv(kCertDirEnv);
  const std::vector<std::string> dirs = env_dir.empty() ? sources.dirs : Split(env_dir, ':');
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    for (const auto& name : UniqueEntries(dir)) {
      std::string why;
      // Directories add to what the bundle gave, and an unreadable entry is passed over.
      if (auto data = ReadFile(dir + "/" + name, &why)) AddCertificates(*data, seen, roots);
    }
  }

  if (roots.count > 0) return roots;
  std::string looked;
  if (!env_file.empty()) {
    looked = std::string(kCertFileEnv) + "=" + env_file;
  } else {
    for (const auto& f : files) looked += (looked.empty() ? "" : ", ") + f;
  }
  looked += env_dir.empty() ? ", and the directories " : ", and " + std::string(kCertDirEnv) + "=";
  // Rejoins the parts with ":" when they came from the variable, so the message shows its value as
  // it was set.
  for (std::size_t i = 0; i < dirs.size(); ++i) looked += (i ? (env_dir.empty() ? ", " : ":") : "") + dirs[i];
  roots.error = "no trusted certificate roots found (looked in " + looked + ")" +
                (first_error.empty() ? "" : "; cannot read " + first_error) + ": set " + kCertFileEnv +
                " to a PEM file of the roots to trust";
  return roots;
}

// Holds the lock while loading, so concurrent first callers wait for one load instead of each
// reading the files. Only the latest pair of values is kept, and a result without roots is cached
// as well. Earlier callers keep their roots alive through the shared pointer.
std::shared_ptr<const CertRoots> SystemCertRoots(const std::string& cert_file, const std::string& cert_dir) {
  static std::mutex mu;
  static std::optional<std::pair<std::string, std::string>> key;
  static std::shared_ptr<const CertRoots> cached;
  std::pair<std::string, std::string> now{cert_file, cert_dir};
  std::lock_guard<std::mutex> lock(mu);
  if (!key || *key != now) {
    cached = std::make_shared<const CertRoots>(LoadCertRoots([&](const char* name) {
      return std::string(name) == kCertFileEnv ? cert_file : std::string(name) == kCertDirEnv ? cert_dir : "";
    }));
    // Set after the load, so if loading throws, the old key still matches the old result.
    key = std::move(now);
  }
  return cached;
}

}  // namespace kestrelon::apiclient::v20231101
