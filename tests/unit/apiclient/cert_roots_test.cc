// Where the default transport finds its roots: SSL_CERT_FILE or the first
// bundle file that exists, plus every file of SSL_CERT_DIR or the default
// directories, each certificate once; a clear error when there are none.
#include "apiclient/v20231101/cert_roots.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace kestrelon::apiclient::v20231101 {
namespace {

namespace fs = std::filesystem;

std::string Cert(const std::string& body) {
  return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n";
}

class CertRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cert-roots-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "certs");
    fs::create_directories(dir_ / "more");
    Write("rhel.crt", Cert("ONE") + Cert("TWO"));
    Write("alpine.pem", Cert("THREE"));
    // A directory the way Debian keeps one: a certificate, a hash-named link
    // to it, a bundle that repeats it, and a key that is no certificate.
    Write("certs/local.pem", Cert("FOUR"));
    fs::create_symlink("local.pem", dir_ / "certs/1a2b3c4d.0");
    Write("certs/bundle.crt", Cert("ONE") + "-----BEGIN PRIVATE KEY-----\nX\n-----END PRIVATE KEY-----\n");
    Write("more/extra.pem", Cert("FIVE"));
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(CertRootsTest, FilesThenDirectories) {
  const CertRootSources sources{{Path("missing.crt"), Path("rhel.crt"), Path("alpine.pem")}, {Path("certs")}};
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::size_t count;
  } cases[] = {
      // The first file that is there (not the later ones), and the directory:
      // ONE, TWO, FOUR (ONE again in the bundle, the link to FOUR skipped).
      {"defaults", {}, 3},
      // SSL_CERT_FILE instead of the list: THREE, plus the directory's ONE, FOUR.
      {"cert file", {{"SSL_CERT_FILE", Path("alpine.pem")}}, 3},
      // SSL_CERT_DIR instead of the directories, a colon-separated list.
      {"cert dir", {{"SSL_CERT_DIR", Path("more") + ":" + Path("certs")}}, 4},
      {"both", {{"SSL_CERT_FILE", Path("alpine.pem")}, {"SSL_CERT_DIR", Path("more")}}, 2},
  };
  for (const auto& c : cases) {
    const CertRoots roots = LoadCertRoots(
        [&](const char* name) {
          auto it = c.env.find(name);
          return it == c.env.end() ? std::string() : it->second;
        },
        sources);
    EXPECT_EQ(roots.count, c.count) << c.name << "\n" << roots.pem;
    EXPECT_TRUE(roots.error.empty()) << c.name;
    EXPECT_EQ(roots.pem.find("PRIVATE KEY"), std::string::npos) << c.name;
  }
}

TEST_F(CertRootsTest, NoneFoundNamesTheSetting) {
  const CertRootSources sources{{Path("missing.crt"), Path("gone.pem")}, {Path("nowhere")}};
  struct Case {
    std::map<std::string, std::string> env;
    std::string mentions;
  } cases[] = {
      {{}, Path("gone.pem")},
      {{{"SSL_CERT_FILE", Path("typo.pem")}}, "SSL_CERT_FILE=" + Path("typo.pem")},
      // A directory in place of a file cannot be read, and says so.
      {{{"SSL_CERT_FILE", Path("more")}, {"SSL_CERT_DIR", Path("nowhere")}}, "is a directory"},
  };
  for (const auto& c : cases) {
    const CertRoots roots = LoadCertRoots(
        [&](const char* name) {
          auto it = c.env.find(name);
          return it == c.env.end() ? std::string() : it->second;
        },
        sources);
    EXPECT_EQ(roots.count, 0u);
    EXPECT_NE(roots.error.find("no trusted certificate roots found"), std::string::npos) << roots.error;
    EXPECT_NE(roots.error.find("set SSL_CERT_FILE to a PEM file"), std::string::npos) << roots.error;
    EXPECT_NE(roots.error.find(c.mentions), std::string::npos) << roots.error;
  }
}

}  // namespace
}  // namespace kestrelon::apiclient::v20231101
