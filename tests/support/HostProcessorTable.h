// A Processor table over host memory, for tests that build one by hand
// rather than collect it.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/Processors.h"

namespace q64::test {

class HostProcessorTable {
 public:
  explicit HostProcessorTable(uint64_t count, uint64_t ilp = 0)
      : records_(ProcessorSlotsNeeded(count, ilp)) {
    table_.Records = records_.data();
    table_.SlotCount = records_.size();
    table_.ProcessorCount = count;
    table_.IlpIndex = ilp;
  }
  HostProcessorTable(const HostProcessorTable&) = delete;
  HostProcessorTable& operator=(const HostProcessorTable&) = delete;

  ProcessorTable& table() { return table_; }
  // The record of processor `number`; it must have one.
  ProcessorRecord& operator[](uint64_t number) { return *ProcessorSlot(table_, number); }

 private:
  std::vector<ProcessorRecord> records_;
  ProcessorTable table_{};
};

}  // namespace q64::test
