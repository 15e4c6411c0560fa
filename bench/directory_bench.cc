// Directory layer costs on the temporary folder the program uses: replacing a
// 2 KB meta.json the way a commit does (directory sync, atomic write), and
// registering a new managed file (which rewrites .managed.json).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/directory/managed_directory.h"
#include "engine/directory/mmap_directory.h"

namespace lumidex {
namespace {

void BM_AtomicWriteMetaJson(benchmark::State& state) {
  MmapDirectory directory = *MmapDirectory::create_from_tempdir();
  std::vector<uint8_t> meta(2048, ' ');
  for (auto _ : state) {
    if (!directory.sync_directory()) std::abort();
    if (!directory.atomic_write("meta.json", meta)) std::abort();
  }
  state.SetLabel(directory.root_path().parent_path().native());
}
BENCHMARK(BM_AtomicWriteMetaJson)->Unit(benchmark::kMicrosecond);

void BM_RegisterManagedFile(benchmark::State& state) {
  MmapDirectory mmap = *MmapDirectory::create_from_tempdir();
  ManagedDirectory managed = *ManagedDirectory::wrap(mmap.box_clone());
  // A directory already holding a few segments' worth of files.
  for (int i = 0; i < 64; ++i) {
    if (!managed.open_write("existing" + std::to_string(i))) std::abort();
  }
  size_t n = 0;
  for (auto _ : state) {
    auto handle = managed.open_write("file" + std::to_string(n++));
    if (!handle) std::abort();
    benchmark::DoNotOptimize(handle);
  }
}
BENCHMARK(BM_RegisterManagedFile)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
}  // namespace lumidex
