// Only pages the loader merely read are released: each range lies in a
// read-only mapping of a file, and reads the same after the release (a
// written page would come back as the file's bytes, not what was written).
#include "tf/plugin/relocations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tf::plugin {
namespace {

struct Mapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  std::string perms;
  std::string path;
};

std::vector<Mapping> Mappings() {
  std::vector<Mapping> out;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, offset, device, inode;
    Mapping m;
    fields >> range >> m.perms >> offset >> device >> inode >> m.path;
    std::sscanf(range.c_str(), "%lx-%lx", &m.start, &m.end);
    out.push_back(m);
  }
  return out;
}

TEST(RelocationsTest, ReleasesOnlyReadOnlyFilePagesAndKeepsTheirBytes) {
  const std::vector<PageRange> ranges = RelocationTablePages();
  // This test binary and its shared libraries carry relocation tables.
  ASSERT_FALSE(ranges.empty());
  std::vector<std::string> before;
  const std::vector<Mapping> maps = Mappings();
  for (const PageRange& r : ranges) {
    SCOPED_TRACE(std::to_string(r.start));
    bool inside = false;
    for (const Mapping& m : maps) {
      if (r.start >= m.start && r.start + r.size <= m.end) {
        inside = true;
        EXPECT_EQ(m.perms.find('w'), std::string::npos) << m.perms << " " << m.path;
        EXPECT_EQ(m.path.rfind('/', 0), 0u) << "not a file: " << m.path;
      }
    }
    EXPECT_TRUE(inside);
    before.emplace_back(reinterpret_cast<const char*>(r.start), r.size);
  }

  size_t total = 0;
  for (const PageRange& r : ranges) total += r.size;
  EXPECT_EQ(ReleaseRelocationTables(), total);
  for (size_t i = 0; i < ranges.size(); i++)
    EXPECT_EQ(std::memcmp(before[i].data(), reinterpret_cast<const char*>(ranges[i].start), ranges[i].size), 0);
}

}  // namespace
}  // namespace tf::plugin
