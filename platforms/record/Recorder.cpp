#include "platforms/record/Recorder.h"

namespace q64::record {
namespace {

// Kept apart from the other MSRs, since its answer depends on what was written to it and whether
// CPUID leaf 1 ran afterwards; see MsrRead.
constexpr uint32_t kMsrBiosSignId = 0x8B;
constexpr uint32_t kMsrApicBase = 0x1B;
constexpr uint64_t kApicEnable = 1ull << 11;
// Bits 35:12. The bits below are flags, the enable bit among them, and must not leak into the
// address.
constexpr uint64_t kApicBaseMask = 0x0000000FFFFFF000ull;
constexpr uint64_t kDefaultApicBase = 0xFEE00000;
constexpr uint64_t kApicPageSize = 0x1000;
constexpr uint64_t kApicIdRegister = 0x20;

// TIS registers of locality 0 (TCG PC Client TPM Interface Specification).
constexpr uint64_t kTisAccess = 0x000;
constexpr uint64_t kTisSts = 0x018;
constexpr uint64_t kTisDataFifo = 0x024;
constexpr uint64_t kTisVid = 0xF00;
constexpr uint64_t kTisDid = 0xF02;
constexpr uint64_t kTisRid = 0xF04;
// Command bits written to STS. TisWrite uses them to find where a command ends and where an
// exchange is over.
constexpr uint8_t kTisStsCommandReady = 0x40;
constexpr uint8_t kTisStsGo = 0x20;

// The response's paramSize (bytes 2..5, big-endian), which counts the whole
// response; the bytes the caller's buffer holds when it is not believable.
uint64_t ResponseLength(const uint8_t* response, uint32_t room) {
  // With fewer than six bytes there is no complete size field to read.
  if (room < 6) return room;
  uint64_t size = static_cast<uint64_t>(response[2]) << 24 | response[3] << 16 |
                  response[4] << 8 | response[5];
  // Bytes 2..5 of 00 00 00 0A give 10, so ten bytes are kept from a larger buffer. A size of 5000
  // in a 4096-byte buffer, or one below the six bytes already read, falls back to the whole
  // buffer.
  return size < 6 || size > room ? room : size;
}

// Lives on the stack of RunOnProcessor, so it is valid only until the inner call returns.
struct RoutineCallData {
  Recorder* recorder;
  ProcessorRoutine routine;
  void* argument;
};

}  // namespace

// Runs a routine on another processor with the recorder, not the platform
// below it, as the routine's platform.
struct RoutineCall {
  // The platform passed in is ignored: handing it on would let the routine's reads bypass the
  // recorder.
  static void Run(Platform&, void* argument) {
    auto* call = static_cast<RoutineCallData*>(argument);
    call->routine(*call->recorder, call->argument);
  }
};

Recorder::Recorder(Platform& inner, CaptureMemory& memory)
    : inner_(inner),
      memory_(memory),
      aps_(memory),
      pci_(memory),
      windows_(memory),
      extents_(memory),
      exchanges_(memory),
      files_(memory),
      arguments_(memory),
      bytes_(memory) {}

Recorder::~Recorder() { ReleaseFacts(); }

void Recorder::ReleaseFacts() {
  for (uint64_t i = 0; i < extents_.Size(); ++i) memory_.Free(extents_[i].Bytes);
  extents_.Release();
  aps_.Release();
  pci_.Release();
  windows_.Release();
  exchanges_.Release();
  files_.Release();
  arguments_.Release();
  bytes_.Release();
}

void Recorder::KeepArguments(uint64_t count, const char16_t* const* arguments) {
  arguments_.Erase(0, arguments_.Size());
  argumentsKept_ = true;
  for (uint64_t i = 0; i < count; ++i) {
    const char16_t* text = arguments[i] != nullptr ? arguments[i] : u"";
    uint64_t length = 0;
    while (text[length] != 0) ++length;
    ArgumentFact fact{bytes_.Size(), length};
    if (!bytes_.Reserve(2 * length) || !arguments_.Append(fact)) {
      // A command line cut short would replay as another run: keep none.
      arguments_.Erase(0, arguments_.Size());
      argumentsKept_ = false;
      Lost();
      return;
    }
    for (uint64_t k = 0; k < length; ++k) {
      bytes_.Push(static_cast<uint8_t>(text[k]));
      bytes_.Push(static_cast<uint8_t>(text[k] >> 8));
    }
  }
}

void Recorder::SetFinishHook(FinishHook hook, void* context) {
  hook_ = hook;
  hookContext_ = context;
}

void Recorder::Finish() {
  if (finished_) return;
  // Set before the hook runs, so that a hook which reaches Finish again does not start a second
  // round.
  finished_ = true;
  // Ends a TIS exchange still under way; later FIFO reads then add nothing to it.
  tis_.Open = false;
  if (hook_ != nullptr) hook_(*this, hookContext_);
}

ProcessorFacts& Recorder::Current() {
  // The slot for another processor must already exist; RunOnProcessor grows the array before it
  // sets onAp_.
  ProcessorFacts& facts = onAp_ ? aps_[apNumber_] : bsp_;
  facts.Seen = true;
  return facts;
}

bool Recorder::KeepBytes(const void* bytes, uint64_t length, uint64_t* offset) {
  *offset = bytes_.Size();
  // The offset is valid even for nothing, and the pointer is not touched, so callers may pass null
  // with a length of zero.
  if (length == 0) return true;
  if (!bytes_.AppendAll(static_cast<const uint8_t*>(bytes), length)) {
    Lost();
    return false;
  }
  return true;
}

// ---- Firmware and shell ----

void Recorder::ShellExit(uint32_t status) {
  // Must come first, because the inner exit need not return and the hook would then never see the
  // facts.
  Finish();
  inner_.ShellExit(status);
}

void Recorder::ShellEnablePageBreak() { inner_.ShellEnablePageBreak(); }

FileReadStatus Recorder::FileReadAll(const char16_t* name, uint8_t** data, uint64_t* size) {
  FileReadStatus status = inner_.FileReadAll(name, data, size);
  // Running out of memory says nothing about the file itself, so no fact is made and a later read
  // of the same name can still be recorded.
  if (name == nullptr || status == FileReadStatus::NoMemory) return status;
  uint64_t length = 0;
  while (name[length] != 0) ++length;
  for (uint64_t i = 0; i < files_.Size(); ++i) {
    const FileFact& known = files_[i];
    if (known.NameLength != length) continue;
    bool same = true;
    for (uint64_t k = 0; k < length && same; ++k) {
      // Names are stored as two bytes a unit, low byte first: 0x0041 is kept as 41 00. The match
      // is exact, including case, and a name already known keeps its first result.
      const uint8_t* unit = &bytes_[known.NameOffset + 2 * k];
      same = (unit[0] | unit[1] << 8) == name[k];
    }
    if (same) return status;
  }
  FileFact fact{};
  fact.NameLength = length;
  fact.Status = status;
  // Reserving both bytes of every unit up front means the pushes below need no check, and a name
  // is stored whole or not at all.
  bool kept = bytes_.Reserve(2 * length);
  fact.NameOffset = bytes_.Size();
  for (uint64_t k = 0; kept && k < length; ++k) {
    bytes_.Push(static_cast<uint8_t>(name[k]));
    bytes_.Push(static_cast<uint8_t>(name[k] >> 8));
  }
  if (!kept) {
    Lost();
    return status;
  }
  if (status == FileReadStatus::Ok) {
    fact.DataLength = *size;
    // Returning here skips the append below, so no fact ever claims contents that were not kept.
    if (!KeepBytes(*data, *size, &fact.DataOffset)) return status;
  }
  if (!files_.Append(fact)) Lost();
  return status;
}

void* Recorder::AllocateBuffer(uint64_t size) { return inner_.AllocateBuffer(size); }
void Recorder::FreeBuffer(void* buffer) { inner_.FreeBuffer(buffer); }
void Recorder::ConsoleWrite(const char16_t* text, size_t length) {
  inner_.ConsoleWrite(text, length);
}

bool Recorder::LocateTextOutput() {
  bool located = inner_.LocateTextOutput();
  if (!textOutputKnown_) {
    textOutputKnown_ = true;
    textOutput_ = located;
  }
  return located;
}

void Recorder::ConsoleSetAttribute(uint32_t attribute) { inner_.ConsoleSetAttribute(attribute); }

bool Recorder::MpLocate(MpProtocol protocol) {
  bool located = inner_.MpLocate(protocol);
  // Slot 0 is the PI protocol and slot 1 the other one, here and in ProcessorCount; the capture
  // writer reads them by the same numbers.
  int p = protocol == MpProtocol::Pi ? 0 : 1;
  if (!mp_.LocateKnown[p]) {
    mp_.LocateKnown[p] = true;
    mp_.Located[p] = located;
  }
  return located;
}

EfiStatus Recorder::ProcessorCount(MpProtocol protocol, uint64_t* count) {
  EfiStatus status = inner_.ProcessorCount(protocol, count);
  int p = protocol == MpProtocol::Pi ? 0 : 1;
  // The count is read only on success; after a failure the caller's variable may hold nothing
  // useful.
  if (status == kEfiSuccess && !mp_.CountKnown[p]) {
    mp_.CountKnown[p] = true;
    mp_.Count[p] = *count;
  }
  return status;
}

EfiStatus Recorder::CurrentProcessorIndex(MpProtocol protocol, uint64_t* index) {
  EfiStatus status = inner_.CurrentProcessorIndex(protocol, index);
  // Inside a routine the answer is the number of the processor running it, so only an answer given
  // outside one can name the processor that runs the program.
  if (status == kEfiSuccess && !mp_.IlpKnown && !onAp_) {
    mp_.IlpKnown = true;
    mp_.Ilp = *index;
  }
  return status;
}

EfiStatus Recorder::RunOnProcessor(MpProtocol protocol, uint64_t n, ProcessorRoutine routine,
                                   void* argument) {
  if (onAp_ || n >= kMaxRecordedProcessors) {
    // Not recorded: the facts of a routine started from a routine, or on a
    // processor number no platform has, have nowhere to go.
    Lost();
    return inner_.RunOnProcessor(protocol, n, routine, argument);
  }
  // Every slot the routine may touch exists before it runs: a routine on
  // another processor must not reach pool memory.
  while (aps_.Size() <= n) {
    // Slots are filled up to n: with one slot present and n = 3, three are appended. Processors
    // skipped over get empty facts.
    if (!aps_.Append(ProcessorFacts{})) {
      Lost();
      // Without a slot the routine still runs, but directly on the inner platform, so none of its
      // reads are recorded.
      return inner_.RunOnProcessor(protocol, n, routine, argument);
    }
  }
  RoutineCallData call{this, routine, argument};
  // From here until the flag is cleared, Current() answers with slot n and RecordBytes fills the
  // fixed buffer instead of allocating.
  onAp_ = true;
  apNumber_ = n;
  apReadCount_ = 0;
  EfiStatus status = inner_.RunOnProcessor(protocol, n, &RoutineCall::Run, &call);
  onAp_ = false;
  // Back on the calling processor, where pool memory may be used again, the buffered bytes can
  // join the extents.
  FlushApReads();
  ProcessorFacts& facts = aps_[n];
  // Runs counts successes, and the first failure stores how many came before it. Two good runs and
  // then an error give RunErrorAfter = 2; later errors change nothing.
  if (status == kEfiSuccess) {
    ++facts.Runs;
  } else if (!facts.RunErrorKnown) {
    facts.RunErrorKnown = true;
    facts.RunError = status;
    facts.RunErrorAfter = facts.Runs;
  }
  return status;
}

bool Recorder::TcgLocate() {
  bool located = inner_.TcgLocate();
  // Once located stays located: a later failed attempt does not take it back.
  tcgLocated_ = tcgLocated_ || located;
  return located;
}

EfiStatus Recorder::TcgPassThrough(const uint8_t* command, uint32_t commandSize, uint8_t* response,
                                   uint32_t responseSize) {
  EfiStatus status = inner_.TcgPassThrough(command, commandSize, response, responseSize);
  RecordExchange(TpmPath::Tcg, command, commandSize, response, responseSize, status);
  return status;
}

bool Recorder::Tcg2Locate() {
  bool located = inner_.Tcg2Locate();
  tcg2Located_ = tcg2Located_ || located;
  return located;
}

EfiStatus Recorder::Tcg2SubmitCommand(const uint8_t* command, uint32_t commandSize,
                                      uint8_t* response, uint32_t responseSize) {
  EfiStatus status = inner_.Tcg2SubmitCommand(command, commandSize, response, responseSize);
  RecordExchange(TpmPath::Tcg2, command, commandSize, response, responseSize, status);
  return status;
}

void Recorder::RecordExchange(TpmPath path, const uint8_t* command, uint32_t commandSize,
                              const uint8_t* response, uint32_t responseSize, EfiStatus status) {
  TpmExchangeFact fact{};
  fact.Path = path;
  fact.Status = status;
  // A null command is recorded with length zero, which keeps KeepBytes from reading through the
  // pointer.
  fact.CommandLength = command == nullptr ? 0 : commandSize;
  if (!KeepBytes(command, fact.CommandLength, &fact.CommandOffset)) return;
  // After a failed call the response buffer is not taken as an answer; the exchange is kept with
  // its status and an empty response.
  fact.ResponseLength =
      status == kEfiSuccess && response != nullptr ? ResponseLength(response, responseSize) : 0;
  if (!KeepBytes(response, fact.ResponseLength, &fact.ResponseOffset)) return;
  if (!exchanges_.Append(fact)) Lost();
}

bool Recorder::ConfigTableFind(const Guid& guid, uint64_t* address) {
  bool found = inner_.ConfigTableFind(guid, address);
  // The first answer for a GUID stands, whether found or not, and a repeat takes no further slot.
  for (uint32_t i = 0; i < configCount_; ++i) {
    if (config_[i].VendorGuid == guid) return found;
  }
  if (configCount_ == kConfigTableSlots) {
    Lost();
    return found;
  }
  // The address is read only when the table was found; otherwise zero is stored in its place.
  config_[configCount_++] = ConfigTableFact{guid, found, found ? *address : 0};
  return found;
}

bool Recorder::Available(Facility facility) {
  bool available = inner_.Available(facility);
  // Bits are only ever set, so one refusal marks the facility for the whole run. The facility's
  // number is the bit position and must stay below 32.
  if (!available) unavailableMask_ |= 1u << static_cast<uint32_t>(facility);
  return available;
}

void Recorder::StallMicroseconds(uint64_t microseconds) {
  inner_.StallMicroseconds(microseconds);
}

// ---- Physical memory ----

bool Recorder::ApicRead(uint64_t address, uint32_t width, uint64_t value) {
  // Returns true when the address lies in this processor's APIC page, which tells RecordRead not
  // to keep the value as ordinary memory.
  ProcessorFacts& facts = Current();
  // Used until this processor's base MSR has been recorded, after which the recorded value
  // decides.
  uint64_t base = kDefaultApicBase;
  for (uint32_t i = 0; i < facts.MsrCount; ++i) {
    if (facts.Msrs[i].Index == kMsrApicBase) {
      // With the APIC switched off, the addresses are plain memory and are recorded as such.
      if ((facts.Msrs[i].Value & kApicEnable) == 0) return false;
      base = facts.Msrs[i].Value & kApicBaseMask;
    }
  }
  // The first test keeps the subtraction in the second from wrapping below zero.
  if (address < base || address - base >= kApicPageSize) return false;
  uint64_t offset = address - base;
  // The APIC ID register holds the ID in bits 31:24: a 32-bit read of the
  // register or a byte read of its top byte.
  if (!facts.ApicIdKnown) {
    if (offset == kApicIdRegister && width == 4) {
      facts.ApicIdKnown = true;
      // A 32-bit value of 0x03000000 gives ID 3; the byte read of the same register's top byte
      // would return 3 directly.
      facts.ApicId = static_cast<uint32_t>(value >> 24) & 0xFF;
    } else if (offset == kApicIdRegister + 3 && width == 1) {
      facts.ApicIdKnown = true;
      facts.ApicId = static_cast<uint32_t>(value) & 0xFF;
    }
  }
  // Other registers in the page are claimed as well and dropped. They differ between processors,
  // while the extents hold one value for an address.
  return true;
}

void Recorder::RecordRead(uint64_t address, uint64_t value, uint32_t width) {
  // Device registers are sorted out before memory: TIS first, then the APIC. What neither claims
  // goes into the extents.
  if (address >= kTisBase && address - kTisBase < kTisSize) {
    TisRead(address - kTisBase, value, width);
    return;
  }
  if (ApicRead(address, width, value)) return;
  uint8_t bytes[8];
  // Split low byte first, as it lies in memory: 0x11223344 becomes 44 33 22 11. The width must not
  // exceed the eight bytes of the buffer.
  for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  RecordBytes(address, bytes, width);
}

void Recorder::RecordBytes(uint64_t address, const uint8_t* bytes, uint64_t length) {
  if (onAp_) {
    for (uint64_t i = 0; i < length; ++i) {
      // Each byte takes a slot, so a 32-bit read needs four. When the buffer is full, bytes
      // already in it are still kept.
      if (apReadCount_ == kApReadSlots) {
        Lost();
        return;
      }
      apReads_[apReadCount_++] = ApRead{address + i, bytes[i]};
    }
    return;
  }
  MergeExtent(address, bytes, length);
}

void Recorder::FlushApReads() {
  // Replayed in the order of reading, so that the first value seen for an address wins.
  // MergeExtent is called directly, one byte at a time.
  for (uint32_t i = 0; i < apReadCount_; ++i) MergeExtent(apReads_[i].Address, &apReads_[i].Value, 1);
  apReadCount_ = 0;
}

// Keeps the bytes in the sorted list of extents, joining every extent they
// touch or adjoin into one. A byte already known keeps its first value.
void Recorder::MergeExtent(uint64_t address, const uint8_t* bytes, uint64_t length) {
  if (length == 0) return;
  if (length > ~0ull - address) length = ~0ull - address;  // the top of the address space
  const uint64_t end = address + length;
  // First extent that ends at or after the read's start (adjoining counts).
  uint64_t lo = 0, hi = extents_.Size();
  // Works because the extents are sorted and disjoint. With [0x100, 0x110) and [0x200, 0x210)
  // known, a 4-byte read at 0x110 finds the first one, whose end equals the start of the read; the
  // joined range becomes [0x100, 0x114).
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (extents_[mid].Base + extents_[mid].Length < address) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  uint64_t first = lo;
  uint64_t last = first;  // one past the last extent joined
  while (last < extents_.Size() && extents_[last].Base <= end) ++last;
  if (last == first + 1 && extents_[first].Base <= address &&
      end <= extents_[first].Base + extents_[first].Length) {
    return;  // every byte is already known
  }
  uint64_t base = address;
  uint64_t top = end;
  // Only the outermost extents can reach beyond the read, so looking at the first and the last is
  // enough.
  if (last > first) {
    if (extents_[first].Base < base) base = extents_[first].Base;
    uint64_t lastEnd = extents_[last - 1].Base + extents_[last - 1].Length;
    if (lastEnd > top) top = lastEnd;
  }
  auto* joined = static_cast<uint8_t*>(memory_.Allocate(top - base));
  if (joined == nullptr) {
    Lost();
    return;
  }
  // The new bytes go in first and the old extents are copied over them, which is what lets known
  // bytes keep their first value. No gap remains, since each joined extent touches or overlaps the
  // read.
  CopyBytes(joined + (address - base), bytes, length);
  for (uint64_t i = first; i < last; ++i) {
    CopyBytes(joined + (extents_[i].Base - base), extents_[i].Bytes, extents_[i].Length);
    memory_.Free(extents_[i].Bytes);
  }
  MemoryExtent extent{base, top - base, joined};
  // Joined extents leave a slot to reuse, so the list need not grow after their blocks have been
  // freed. Only a read that touches nothing inserts an entry, and if that fails the new block has
  // no owner and is freed here.
  if (last > first) {
    extents_.Erase(first + 1, last - first - 1);
    extents_[first] = extent;
  } else if (!extents_.Insert(first, extent)) {
    memory_.Free(joined);
    Lost();
  }
}

uint8_t Recorder::PhysRead8(uint64_t address) {
  // The inner platform is read once and that value is both recorded and returned, as a second read
  // of a device register could have side effects or give another answer.
  uint8_t value = inner_.PhysRead8(address);
  RecordRead(address, value, 1);
  return value;
}

uint16_t Recorder::PhysRead16(uint64_t address) {
  uint16_t value = inner_.PhysRead16(address);
  RecordRead(address, value, 2);
  return value;
}

uint32_t Recorder::PhysRead32(uint64_t address) {
  uint32_t value = inner_.PhysRead32(address);
  RecordRead(address, value, 4);
  return value;
}

uint64_t Recorder::PhysRead64(uint64_t address) {
  uint64_t value = inner_.PhysRead64(address);
  RecordRead(address, value, 8);
  return value;
}

void Recorder::PhysReadBlock(uint64_t address, void* destination, uint64_t length) {
  inner_.PhysReadBlock(address, destination, length);
  // Goes straight to the bytes, without the TIS and APIC checks that single reads pass through.
  RecordBytes(address, static_cast<const uint8_t*>(destination), length);
}

void Recorder::PhysWrite8(uint64_t address, uint8_t value) {
  inner_.PhysWrite8(address, value);
  // Writes to ordinary memory are not recorded; those to the TIS are followed because they carry
  // the commands.
  if (address >= kTisBase && address - kTisBase < kTisSize) TisWrite(address - kTisBase, value, 1);
}

void Recorder::PhysWrite32(uint64_t address, uint32_t value) {
  inner_.PhysWrite32(address, value);
  if (address >= kTisBase && address - kTisBase < kTisSize) TisWrite(address - kTisBase, value, 4);
}

// ---- TIS: the identification registers, and each command and response
// that passes through the FIFO ----

void Recorder::TisRead(uint64_t offset, uint64_t value, uint32_t width) {
  if (offset == kTisAccess && width == 1 && !tis_.AccessKnown) {
    tis_.AccessKnown = true;
    tis_.Access = static_cast<uint8_t>(value);
  } else if (offset == kTisVid && (width == 2 || width == 4)) {
    if (!tis_.VidKnown) tis_.Vid = static_cast<uint16_t>(value);
    tis_.VidKnown = true;
    if (width == 4 && !tis_.DidKnown) {
      tis_.DidKnown = true;
      tis_.Did = static_cast<uint16_t>(value >> 16);
    }
  } else if (offset == kTisDid && width == 2 && !tis_.DidKnown) {
    tis_.DidKnown = true;
    tis_.Did = static_cast<uint16_t>(value);
  } else if (offset == kTisSts && width == 4 && !tis_.StsKnown && exchanges_.Size() == 0) {
    tis_.StsKnown = true;
    tis_.Sts = static_cast<uint32_t>(value);
  } else if (offset == kTisRid && width == 1 && !tis_.RidKnown) {
    tis_.RidKnown = true;
    tis_.Rid = static_cast<uint8_t>(value);
  } else if (offset == kTisDataFifo && width == 1 && tis_.Open && tis_.Sent) {
    uint8_t byte = static_cast<uint8_t>(value);
    uint64_t at;
    if (KeepBytes(&byte, 1, &at)) ++exchanges_[exchanges_.Size() - 1].ResponseLength;
  }
}

void Recorder::TisWrite(uint64_t offset, uint64_t value, uint32_t width) {
  if (offset == kTisDataFifo && width == 1) {
    // A byte written when no exchange is open, or after the last command was sent, starts a new
    // one. Further bytes extend the same command.
    if (!tis_.Open || tis_.Sent) {
      TpmExchangeFact fact{};
      fact.Path = TpmPath::Tis;
      fact.CommandOffset = bytes_.Size();
      if (!exchanges_.Append(fact)) {
        Lost();
        // Keeps the bytes that follow from being counted on an earlier exchange.
        tis_.Open = false;
        return;
      }
      tis_.Open = true;
      tis_.Sent = false;
    }
    uint8_t byte = static_cast<uint8_t>(value);
    uint64_t at;
    if (KeepBytes(&byte, 1, &at)) ++exchanges_[exchanges_.Size() - 1].CommandLength;
  } else if (offset == kTisSts && tis_.Open) {
    if ((value & kTisStsGo) != 0 && !tis_.Sent) {
      tis_.Sent = true;
      // The command is complete, so the response begins at the present end of the pool; from now
      // on FIFO reads count as response bytes.
      exchanges_[exchanges_.Size() - 1].ResponseOffset = bytes_.Size();
    } else if ((value & kTisStsCommandReady) != 0) {
      // Ready for the next command (or an abort): this exchange is over.
      tis_.Open = false;
    }
  }
}

// ---- Processor ----

uint64_t Recorder::MsrRead(uint32_t index) {
  uint64_t value = inner_.MsrRead(index);
  ProcessorFacts& facts = Current();
  if (index == kMsrBiosSignId) {
    // The revision is in the upper half once zero has been written and CPUID leaf 1 has run:
    // 0x000000F000000000 gives 0xF0. A read before that keeps the raw value as a separate fact.
    if (facts.RevisionLoaded) {
      if (!facts.MicrocodeKnown) {
        facts.MicrocodeKnown = true;
        facts.Microcode = value >> 32;
      }
    } else if (!facts.BiosSignIdKnown) {
      facts.BiosSignIdKnown = true;
      facts.BiosSignId = value;
    }
    // Returns before the general list, so this MSR never takes one of its slots.
    return value;
  }
  for (uint32_t i = 0; i < facts.MsrCount; ++i) {
    if (facts.Msrs[i].Index == index) return value;
  }
  if (facts.MsrCount == kMsrSlots) {
    Lost();
    return value;
  }
  facts.Msrs[facts.MsrCount++] = MsrFact{index, value};
  return value;
}

void Recorder::MsrWrite(uint32_t index, uint64_t value) {
  inner_.MsrWrite(index, value);
  // Writing zero is the first half of asking for the microcode revision; another value cancels a
  // request still pending.
  if (index == kMsrBiosSignId) Current().RevisionRequested = value == 0;
}

CpuidResult Recorder::CpuidQuery(uint32_t leaf, uint32_t subLeaf) {
  CpuidResult result = inner_.CpuidQuery(leaf, subLeaf);
  ProcessorFacts& facts = Current();
  if (leaf == 1) {
    // The second half: leaf 1 after the zero write loads the revision. This is checked on every
    // leaf 1 query, even when the leaf's own result is already known.
    if (facts.RevisionRequested) {
      facts.RevisionRequested = false;
      facts.RevisionLoaded = true;
    }
    if (!facts.Leaf1Known) {
      facts.Leaf1Known = true;
      facts.Leaf1 = result;
    }
  } else if (leaf == 7 && subLeaf == 0) {
    if (!facts.Leaf7Known) {
      facts.Leaf7Known = true;
      facts.Leaf7 = result;
    }
  } else {
    // A platform profile holds leaves 1 and 7 only; a replay needing
    // another will say so.
    Lost();
  }
  return result;
}

uint64_t Recorder::Cr4Read() {
  uint64_t value = inner_.Cr4Read();
  ProcessorFacts& facts = Current();
  // The first value read is kept, so later changes through Cr4Write do not alter it.
  if (!facts.Cr4Known) {
    facts.Cr4Known = true;
    facts.Cr4 = value;
  }
  return value;
}

void Recorder::Cr4Write(uint64_t value) { inner_.Cr4Write(value); }

uint32_t Recorder::GetsecLeaf(uint32_t leaf) {
  uint32_t value = inner_.GetsecLeaf(leaf);
  ProcessorFacts& facts = Current();
  // Only leaf 0, the capabilities, has a place in the facts.
  if (leaf == 0 && !facts.GetsecKnown) {
    facts.GetsecKnown = true;
    facts.GetsecCapabilities = value;
  } else if (leaf != 0) {
    Lost();
  }
  return value;
}

void Recorder::CpuPause() { inner_.CpuPause(); }

// ---- PCI ----

uint32_t Recorder::PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function,
                                   uint32_t reg) {
  uint32_t value = inner_.PciConfigRead32(bus, device, function, reg);
  // Calls from a routine are refused because recording would grow an array there. The limits are
  // those of PCI configuration space: 32 devices, 8 functions, and aligned registers up to 0xFC.
  if (onAp_ || bus > 0xFF || device > 0x1F || function > 7 || reg > 0xFC || reg % 4 != 0) {
    Lost();
    return value;
  }
  PciFact fact{bus, device, function, PciFactKind::Register, reg, value};
  for (uint64_t i = 0; i < windows_.Size(); ++i) {
    PciWindow& window = windows_[i];
    if (window.Bus != bus || window.Device != device || window.Function != function) continue;
    if (reg == 0xE4) return value;  // reads back the index last written
    if (reg == 0xE8) {
      fact.Kind = PciFactKind::WindowData;
      // The index replaces the register number as the key. After 0x10 is written to 0xE4, a read
      // of 0xE8 is stored under 0x10, so values behind different indexes stay distinct.
      fact.Key = window.Index;
    }
  }
  for (uint64_t i = 0; i < pci_.Size(); ++i) {
    const PciFact& known = pci_[i];
    if (known.Bus == bus && known.Device == device && known.Function == function &&
        known.Kind == fact.Kind && known.Key == fact.Key) {
      return value;
    }
  }
  if (!pci_.Append(fact)) Lost();
  return value;
}

void Recorder::PciConfigWrite32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                                uint32_t value) {
  inner_.PciConfigWrite32(bus, device, function, reg, value);
  // A write to 0xE4 is what selects the data seen at 0xE8; other writes leave no fact.
  if (reg != 0xE4 || onAp_) return;
  for (uint64_t i = 0; i < windows_.Size(); ++i) {
    PciWindow& window = windows_[i];
    if (window.Bus == bus && window.Device == device && window.Function == function) {
      window.Index = value;
      return;
    }
  }
  // The first write makes the function a window: a read of 0xE4 before it
  // was the initial index.
  PciWindow window{bus, device, function, false, 0, value};
  // If no earlier read of 0xE4 is found, the initial index stays marked unknown.
  for (uint64_t i = 0; i < pci_.Size(); ++i) {
    const PciFact& known = pci_[i];
    if (known.Bus == bus && known.Device == device && known.Function == function &&
        known.Kind == PciFactKind::Register && known.Key == 0xE4) {
      window.InitialKnown = true;
      window.Initial = known.Value;
    }
  }
  if (!windows_.Append(window)) Lost();
}

}  // namespace q64::record
