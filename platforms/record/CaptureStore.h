// Storage for a capture that follows the core's rules: no standard
// containers, memory only from an allocator the caller supplies (pool memory
// in the firmware program), nothing allocated while a routine runs on
// another processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/Platform.h"

namespace q64::record {

class CaptureMemory {
 public:
  // Zero-filled memory, or null.
  virtual void* Allocate(uint64_t size) = 0;
  virtual void Free(void* buffer) = 0;

 protected:
  ~CaptureMemory() = default;
};

// Pool memory of a platform: what the firmware program records into.
class PlatformMemory final : public CaptureMemory {
 public:
  explicit PlatformMemory(Platform& platform) : platform_(platform) {}
  void* Allocate(uint64_t size) override { return platform_.AllocateBuffer(size); }
  void Free(void* buffer) override { platform_.FreeBuffer(buffer); }

 private:
  Platform& platform_;
};

inline void CopyBytes(void* to, const void* from, uint64_t length) {
  auto* out = static_cast<uint8_t*>(to);
  const auto* in = static_cast<const uint8_t*>(from);
  for (uint64_t i = 0; i < length; ++i) out[i] = in[i];
}

// A growable array of plain records. Reserve() is the only operation that
// allocates; Push() on a full array fails instead of allocating.
template <typename T>
class PoolArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit PoolArray(CaptureMemory& memory) : memory_(memory) {}
  ~PoolArray() { Release(); }
  PoolArray(const PoolArray&) = delete;
  PoolArray& operator=(const PoolArray&) = delete;

  uint64_t Size() const { return size_; }
  T& operator[](uint64_t i) { return items_[i]; }
  const T& operator[](uint64_t i) const { return items_[i]; }
  T* Data() { return items_; }
  const T* Data() const { return items_; }

  // Room for at least extra more items without allocating; false when the
  // memory is not there.
  bool Reserve(uint64_t extra) {
    if (extra > kMaxItems || size_ > kMaxItems - extra) return false;
    if (size_ + extra <= capacity_) return true;
    uint64_t capacity = capacity_ == 0 ? 16 : capacity_;
    while (capacity < size_ + extra) capacity *= 2;
    T* items = static_cast<T*>(memory_.Allocate(capacity * sizeof(T)));
    if (items == nullptr) return false;
    if (size_ != 0) CopyBytes(items, items_, size_ * sizeof(T));
    if (items_ != nullptr) memory_.Free(items_);
    items_ = items;
    capacity_ = capacity;
    return true;
  }
  // Appends without allocating; false when there is no room.
  bool Push(const T& item) {
    if (size_ == capacity_) return false;
    items_[size_++] = item;
    return true;
  }
  // Appends, allocating when needed.
  bool Append(const T& item) { return Reserve(1) && Push(item); }
  bool AppendAll(const T* items, uint64_t count) {
    if (!Reserve(count)) return false;
    for (uint64_t i = 0; i < count; ++i) items_[size_++] = items[i];
    return true;
  }
  // Puts item at position i, moving the later ones up (allocating).
  bool Insert(uint64_t i, const T& item) {
    if (!Reserve(1)) return false;
    for (uint64_t k = size_; k > i; --k) items_[k] = items_[k - 1];
    items_[i] = item;
    ++size_;
    return true;
  }
  // Removes count items from position i.
  void Erase(uint64_t i, uint64_t count) {
    for (uint64_t k = i; k + count < size_; ++k) items_[k] = items_[k + count];
    size_ -= count;
  }
  void Release() {
    if (items_ != nullptr) memory_.Free(items_);
    items_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  static constexpr uint64_t kMaxItems = (1ull << 40) / sizeof(T);
  CaptureMemory& memory_;
  T* items_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace q64::record
