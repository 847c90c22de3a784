#include "platforms/linux/PhysicalMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace q64::live {

PhysicalMemory::~PhysicalMemory() {
  for (auto& [number, page] : pages_) {
    if (page.Base != nullptr) munmap(const_cast<uint8_t*>(page.Base), kPageSize);
  }
  if (syncFd_ >= 0) close(syncFd_);
  if (plainFd_ >= 0) close(plainFd_);
}

int PhysicalMemory::Open() {
  syncFd_ = open(path_.c_str(), O_RDONLY | O_SYNC | O_CLOEXEC);
  if (syncFd_ < 0) return errno;
  plainFd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (plainFd_ < 0) return errno;
  // A memory image (a regular file, in tests) holds only its own length:
  // pages past its end are refused, as a page the kernel keeps would be.
  struct stat info {};
  if (fstat(plainFd_, &info) == 0 && S_ISREG(info.st_mode))
    imageSize_ = static_cast<uint64_t>(info.st_size);
  return 0;
}

const PhysicalMemory::Page& PhysicalMemory::PageOf(uint64_t pageNumber) {
  auto found = pages_.find(pageNumber);
  if (found != pages_.end()) return found->second;
  Page page{nullptr, EBADF};
  const uint64_t offset = pageNumber * kPageSize;
  if (imageSize_ && offset + kPageSize > *imageSize_) {
    page.Error = EPERM;
  } else if (syncFd_ >= 0 && offset <= static_cast<uint64_t>(INT64_MAX)) {
    void* base =
        mmap(nullptr, kPageSize, PROT_READ, MAP_SHARED, syncFd_, static_cast<off_t>(offset));
    if (base == MAP_FAILED && errno == EAGAIN && plainFd_ >= 0) {
      base = mmap(nullptr, kPageSize, PROT_READ, MAP_SHARED, plainFd_, static_cast<off_t>(offset));
    }
    if (base == MAP_FAILED) {
      page.Error = errno;
    } else {
      page.Base = static_cast<const volatile uint8_t*>(base);
      page.Error = 0;
    }
  }
  return pages_.emplace(pageNumber, page).first->second;
}

int PhysicalMemory::MapError(uint64_t address) { return PageOf(address / kPageSize).Error; }

void PhysicalMemory::Refuse(uint64_t address, int error) {
  uint64_t base = address & ~(kPageSize - 1);
  auto next = refused_.upper_bound(base);
  if (next != refused_.begin()) {
    auto previous = std::prev(next);
    // Extends the range that ends at or covers this page.
    if (previous->second.Base + previous->second.Length >= base &&
        previous->second.Error == error) {
      uint64_t end = std::max(previous->second.Base + previous->second.Length, base + kPageSize);
      previous->second.Length = end - previous->second.Base;
      return;
    }
  }
  refused_[base] = RefusedRange{base, kPageSize, error};
}

template <typename T>
T PhysicalMemory::Read(uint64_t address) {
  const uint64_t offset = address % kPageSize;
  if (offset + sizeof(T) <= kPageSize) {
    const Page& page = PageOf(address / kPageSize);
    if (page.Base == nullptr) {
      Refuse(address, page.Error);
      return static_cast<T>(~T{0});
    }
    // One access of exactly this width: device registers answer per access.
    return *reinterpret_cast<const volatile T*>(page.Base + offset);
  }
  // An access across two pages cannot be one access; bytes, low first.
  T value = 0;
  for (uint32_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<T>(Read<uint8_t>(address + i)) << (8 * i));
  }
  return value;
}

template uint8_t PhysicalMemory::Read<uint8_t>(uint64_t);
template uint16_t PhysicalMemory::Read<uint16_t>(uint64_t);
template uint32_t PhysicalMemory::Read<uint32_t>(uint64_t);
template uint64_t PhysicalMemory::Read<uint64_t>(uint64_t);

void PhysicalMemory::ReadBlock(uint64_t address, void* destination, uint64_t length) {
  auto* out = static_cast<uint8_t*>(destination);
  while (length > 0) {
    const uint64_t offset = address % kPageSize;
    const uint64_t chunk = std::min(length, kPageSize - offset);
    const Page& page = PageOf(address / kPageSize);
    if (page.Base == nullptr) {
      Refuse(address, page.Error);
      std::memset(out, 0xFF, chunk);
    } else {
      // Byte by byte through the volatile mapping: memcpy may use wide or
      // repeated accesses, which device memory need not tolerate.
      for (uint64_t i = 0; i < chunk; ++i) out[i] = page.Base[offset + i];
    }
    out += chunk;
    address += chunk;
    length -= chunk;
    if (address == 0) break;  // wrapped past the top of the address space
  }
}

std::vector<RefusedRange> PhysicalMemory::Refusals() const {
  std::vector<RefusedRange> ranges;
  for (const auto& [base, range] : refused_) ranges.push_back(range);
  return ranges;
}

}  // namespace q64::live
