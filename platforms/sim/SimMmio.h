// Memory-mapped devices of the simulated platform: physical reads and writes
// inside a device's range reach the device model, with their exact width,
// instead of plain memory.
#pragma once

#include <cstdint>
#include <vector>

namespace q64::sim {

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint64_t Base() const = 0;
  virtual uint64_t Size() const = 0;
  // offset is from Base(); width is 1, 2, 4 or 8 bytes; little-endian.
  virtual uint64_t Read(uint64_t offset, uint32_t width) = 0;
  virtual void Write(uint64_t offset, uint64_t value, uint32_t width) = 0;
};

class MmioBus {
 public:
  // The bus does not own the devices.
  void Attach(MmioDevice* device) { devices_.push_back(device); }
  // The device whose range holds the whole access, or null.
  MmioDevice* Find(uint64_t address, uint32_t width) const;
  // A device whose range holds any byte of the access, or null.
  MmioDevice* Touching(uint64_t address, uint64_t length) const;

 private:
  std::vector<MmioDevice*> devices_;
};

}  // namespace q64::sim
