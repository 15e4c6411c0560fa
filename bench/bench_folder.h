// Scratch index folders for the indexing benchmarks: on disk (the temporary
// folder, with real syncs) or in memory (the folder the desktop program uses).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quarvix::bench {

// The writers' memory budget in the indexing benchmarks.
inline constexpr size_t HEAP = 50'000'000;

inline std::filesystem::path ram_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && std::filesystem::is_directory(runtime)) {
    return runtime;
  }
  return "/dev/shm";
}

// A fresh folder under `parent`, removed with its contents at the end.
struct Folder {
  explicit Folder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "lumidex-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Bytes of the files directly in the folder.
  uint64_t bytes() const {
    uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
  }
  std::filesystem::path path;
};

}  // namespace quarvix::bench
