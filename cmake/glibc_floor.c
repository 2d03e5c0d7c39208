// Three symbols that the toolchain's own archives (libstdc++, libgcc's
// unwinder) use when built on a newer C library than the oldest one the
// release binary runs on (glibc 2.31), which lacks them. The release binary
// is linked against glibc 2.31 (cmake/KestrelonRelease.cmake), so these
// definitions stay inside the executable; on newer systems the C library's
// own copies are simply not used by it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

// glibc 2.32 tells libstdc++ whether the process has only ever had one
// thread, so that reference counts may skip atomic instructions. 0 means
// "use them always", which is right in every process.
char __libc_single_threaded = 0;

// glibc 2.36's arc4random family, which std::random_device uses: getrandom,
// retried when interrupted; like glibc, abort if the kernel has no entropy
// to give at all.
void arc4random_buf(void* buffer, size_t length) {
  unsigned char* p = buffer;
  while (length > 0) {
    ssize_t n = getrandom(p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      abort();
    }
    p += n;
    length -= (size_t)n;
  }
}

uint32_t arc4random(void) {
  uint32_t v;
  arc4random_buf(&v, sizeof v);
  return v;
}

uint32_t arc4random_uniform(uint32_t upper_bound) {
  if (upper_bound < 2) return 0;
  // Rejects the low values that would make the remainder uneven.
  const uint32_t min = -upper_bound % upper_bound;
  for (;;) {
    uint32_t r = arc4random();
    if (r >= min) return r % upper_bound;
  }
}

// glibc 2.35's _dl_find_object, which libgcc's unwinder calls to find the
// exception tables of the object holding a code address (for every thrown
// exception). Built on dl_iterate_phdr, as the unwinder did before it.
struct FindObject {
  uintptr_t pc;
  struct dl_find_object* out;
};

static int VisitObject(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct FindObject* find = data;
  uintptr_t low = UINTPTR_MAX, high = 0;
  int inside = 0;
  void* eh_frame = NULL;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
    if (ph->p_type == PT_LOAD) {
      const uintptr_t start = info->dlpi_addr + ph->p_vaddr, end = start + ph->p_memsz;
      if (start < low) low = start;
      if (end > high) high = end;
      if (find->pc >= start && find->pc < end) inside = 1;
    } else if (ph->p_type == PT_GNU_EH_FRAME) {
      eh_frame = (void*)(info->dlpi_addr + ph->p_vaddr);
    }
  }
  if (!inside) return 0;
  find->out->dlfo_flags = 0;
  find->out->dlfo_map_start = (void*)low;
  find->out->dlfo_map_end = (void*)high;
  find->out->dlfo_link_map = NULL;
  find->out->dlfo_eh_frame = eh_frame;
  return 1;
}

int _dl_find_object(void* pc, struct dl_find_object* result) {
  struct FindObject find = {(uintptr_t)pc, result};
  return dl_iterate_phdr(VisitObject, &find) ? 0 : -1;
}
