#include "tf/plugin/relocations.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace tf::plugin {
namespace {

struct Search {
  uintptr_t page = 4096;
  std::vector<PageRange>* out = nullptr;
};

// The PT_LOAD segment of `info` holding [addr, addr + size), or nullptr.
const ElfW(Phdr) * SegmentOf(const dl_phdr_info* info, uintptr_t addr, size_t size) {
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && addr >= begin && addr + size <= begin + ph.p_filesz) return &ph;
  }
  return nullptr;
}

// A d_ptr of the dynamic section as an address: glibc rewrites the entries
// of a writable dynamic section to absolute addresses, otherwise they are
// relative to the load address. Whichever lies in a segment is the one.
uintptr_t Address(const dl_phdr_info* info, uintptr_t d_ptr, size_t size) {
  if (d_ptr >= info->dlpi_addr && SegmentOf(info, d_ptr, size)) return d_ptr;
  return SegmentOf(info, info->dlpi_addr + d_ptr, size) ? info->dlpi_addr + d_ptr : 0;
}

int Collect(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  const ElfW(Dyn)* dyn = nullptr;
  for (int i = 0; i < info->dlpi_phnum; i++)
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the loader gives addresses as integers
      dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
  if (!dyn) return 0;
  uintptr_t rela = 0;
  uintptr_t jmprel = 0;
  size_t rela_size = 0;
  size_t jmprel_size = 0;
  for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; d++) {
    switch (d->d_tag) {
      case DT_RELA:
        rela = d->d_un.d_ptr;
        break;
      case DT_RELASZ:
        rela_size = d->d_un.d_val;
        break;
      case DT_JMPREL:
        jmprel = d->d_un.d_ptr;
        break;
      case DT_PLTRELSZ:
        jmprel_size = d->d_un.d_val;
        break;
      case DT_TEXTREL:
        return 0;  // the loader wrote to read-only pages
      case DT_FLAGS:
        if (d->d_un.d_val & DF_TEXTREL) return 0;
        break;
      default:
        break;
    }
  }
  if (!rela || !rela_size) return 0;
  uintptr_t start = Address(info, rela, rela_size);
  if (!start) return 0;
  const ElfW(Phdr)* segment = SegmentOf(info, start, rela_size);
  if (segment->p_flags & PF_W) return 0;  // relocated data may share its pages
  uintptr_t end = start + rela_size;
  // The table may take in the entries of lazily bound functions, which the
  // loader reads at each first call.
  if (jmprel && jmprel_size) {
    if (const uintptr_t j = Address(info, jmprel, jmprel_size)) {
      if (j >= start && j < end) end = j;
      if (j < start && j + jmprel_size > start) start = j + jmprel_size;
    }
  }
  start = (start + search->page - 1) & ~(search->page - 1);
  end &= ~(search->page - 1);
  if (end > start) search->out->push_back({start, end - start});
  return 0;
}

}  // namespace

std::vector<PageRange> RelocationTablePages() {
  std::vector<PageRange> out;
  Search search;
  search.page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  search.out = &out;
  dl_iterate_phdr(Collect, &search);
  return out;
}

size_t ReleaseRelocationTables() {
  size_t released = 0;
  for (const PageRange& r : RelocationTablePages())
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the ranges are the loader's integer addresses
    if (madvise(reinterpret_cast<void*>(r.start), r.size, MADV_DONTNEED) == 0) released += r.size;
  return released;
}

}  // namespace tf::plugin
