// Physical memory through /dev/mem (or, in tests, a memory image file):
// each page mapped once, on first use, and read with accesses of exactly the
// width asked for. read() cannot reach MMIO above low RAM, so every access
// goes through mmap. Pages are mapped uncached (O_SYNC) first; RAM-typed
// pages whose caching the kernel has fixed otherwise (ACPI memory, PAT)
// refuse that with EAGAIN and are mapped again without O_SYNC.
//
// Nothing here writes: the mappings are read-only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace q64::live {

inline constexpr uint64_t kPageSize = 4096;

// A range of physical memory the kernel refused to map, with its errno.
struct RefusedRange {
  uint64_t Base;
  uint64_t Length;
  int Error;
};

class PhysicalMemory {
 public:
  explicit PhysicalMemory(std::string path) : path_(std::move(path)) {}
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

  // 0, or the errno of opening the device.
  int Open();
  // 0 when the page holding address maps, else the errno of the refusal.
  int MapError(uint64_t address);

  // One access of the width of T; all ones where the kernel refuses the
  // page (what a read of nothing returns), and the refusal is recorded.
  template <typename T>
  T Read(uint64_t address);
  // Byte copy, page by page; refused bytes read as 0xFF.
  void ReadBlock(uint64_t address, void* destination, uint64_t length);

  // Every refused range so far, merged, in address order.
  std::vector<RefusedRange> Refusals() const;

 private:
  struct Page {
    const volatile uint8_t* Base;
    int Error;
  };
  const Page& PageOf(uint64_t pageNumber);
  void Refuse(uint64_t address, int error);

  std::string path_;
  int syncFd_ = -1;
  int plainFd_ = -1;
  std::map<uint64_t, Page> pages_;
  std::map<uint64_t, RefusedRange> refused_;  // by base
  std::optional<uint64_t> imageSize_;         // a regular file's length
};

}  // namespace q64::live
