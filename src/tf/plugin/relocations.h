// The dynamic loader reads every object's relocation table once, before the
// program's first line runs, and never again; its file pages stay resident
// all the same. The release binary's table alone is about 1 MiB (it cannot
// use packed relocations), libcrypto's 0.4 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tf::plugin {

struct PageRange {
  uintptr_t start = 0;
  size_t size = 0;
};

// The whole pages of the loaded objects' relocation tables (DT_RELA, less
// the lazily bound DT_JMPREL entries) that lie in read-only segments of
// objects without text relocations: pages the loader only read.
std::vector<PageRange> RelocationTablePages();

// Drops those pages from the process's resident set (they are clean file
// pages: should anything read them again, they come back from the file).
// Returns the bytes released.
size_t ReleaseRelocationTables();

}  // namespace tf::plugin
