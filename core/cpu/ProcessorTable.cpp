// Where each processor's record sits in the Processor table.
#include <cstddef>

#include "cpu/Processors.h"

namespace q64 {
namespace {

// Read by callers that need the ILP's facts when no record was collected.
constexpr ProcessorRecord kNoProcessor{};

// The slot of the ILP: its own number when firmware counted it, otherwise
// the one after the counted processors.
uint64_t IlpSlot(const ProcessorTable& table) {
  return table.IlpIndex < table.ProcessorCount ? table.IlpIndex : table.ProcessorCount;
}

}  // namespace

uint64_t ProcessorSlotsNeeded(uint64_t processorCount, uint64_t ilpIndex) {
  constexpr uint64_t kMaxSlots = UINT64_MAX / sizeof(ProcessorRecord);
  uint64_t extra = ilpIndex < processorCount ? 0 : 1;
  if (processorCount > kMaxSlots - extra) return 0;
  return processorCount + extra;
}

const ProcessorRecord* ProcessorSlot(const ProcessorTable& table, uint64_t number) {
  if (table.Records == nullptr) return nullptr;
  uint64_t slot;
  if (number == table.IlpIndex) {
    slot = IlpSlot(table);
  } else if (number < table.ProcessorCount) {
    slot = number;
  } else {
    return nullptr;
  }
  return slot < table.SlotCount ? &table.Records[slot] : nullptr;
}

ProcessorRecord* ProcessorSlot(ProcessorTable& table, uint64_t number) {
  return const_cast<ProcessorRecord*>(
      ProcessorSlot(static_cast<const ProcessorTable&>(table), number));
}

const ProcessorRecord& IlpRecord(const ProcessorTable& table) {
  const ProcessorRecord* ilp = ProcessorSlot(table, table.IlpIndex);
  return ilp != nullptr ? *ilp : kNoProcessor;
}

void ReleaseProcessors(Platform& platform, ProcessorTable& table) {
  if (table.Records != nullptr) platform.FreeBuffer(table.Records);
  table.Records = nullptr;
  table.SlotCount = 0;
}

}  // namespace q64
