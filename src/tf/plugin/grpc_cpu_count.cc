// The core count that gRPC sizes its thread pools by, for the provider binary
// linked against the static gRPC archives (cmake/KestrelonStaticDeps.cmake
// links it with --wrap for both functions below, so gRPC's calls land here).
//
// gRPC 1.51 starts an event-engine pool of one thread per core before the
// server listens (15 threads on a 15-core machine) and offers no setting for
// it. A plugin process serves one Terraform client with at most a handful of
// calls in flight, and the pools still grow on demand; starting the threads
// costs each plugin start about 2 ms and a quarter MiB of stacks.
//
// gRPC also keeps per-core tables (statistics, call counters) that it sizes
// by the core count and indexes by the core a thread runs on, so the current
// core has to be folded into the smaller count as well: an index past the
// end of those tables corrupts the heap.
#include <grpc/support/cpu.h>

#include <algorithm>

// The linker's --wrap fixes these names.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {

unsigned __real_gpr_cpu_num_cores(void);
unsigned __real_gpr_cpu_current_cpu(void);

unsigned __wrap_gpr_cpu_num_cores(void) {
  constexpr unsigned kPluginCores = 2;
  return std::max(1u, std::min(__real_gpr_cpu_num_cores(), kPluginCores));
}

unsigned __wrap_gpr_cpu_current_cpu(void) { return __real_gpr_cpu_current_cpu() % __wrap_gpr_cpu_num_cores(); }

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
