// The simulated TPM: a TPM 1.2 or TPM 2.0 chip answering commands from the
// state the profile gives, its TIS register block of locality 0 at
// 0xFED40000 (a FIFO state machine), and the firmware TCG and TCG2 protocols
// that reach the same chip.
#pragma once

#include <cstdint>
#include <string>
#include <functional>
#include <vector>

#include "platform/Platform.h"
#include "platforms/profile/ProfileTpm.h"
#include "platforms/sim/SimMmio.h"

namespace q64::sim {

// One command the chip received, and the way it came.
struct TpmCommandRecord {
  enum class Path { Tis, Tcg, Tcg2 };
  Path path;
  std::vector<uint8_t> bytes;
  uint32_t responseSize = 0;  // the output room the caller gave (firmware paths)
};

class SimTpmChip {
 public:
  explicit SimTpmChip(const TpmProfile& profile);
  // A complete command in, the complete response out.
  std::vector<uint8_t> Execute(const std::vector<uint8_t>& command);
  uint64_t StartupCount() const { return startups_; }
  // A capture's chip: the response recorded for this command on this path
  // (and, on a firmware path, the call's status). When the capture has
  // none, Lacking() names the command and the answer is a bare failure.
  std::vector<uint8_t> Replayed(TpmExchangePath path, const std::vector<uint8_t>& command,
                                uint64_t* status);
  const std::string& Lacking() const { return lacking_; }
  // Lets a test or a fuzz target change or replace every response the chip
  // gives, whatever the path the command came by.
  using ResponseFilter =
      std::function<void(const std::vector<uint8_t>& command, std::vector<uint8_t>& response)>;
  void SetResponseFilter(ResponseFilter filter) { filter_ = std::move(filter); }

 private:
  std::vector<uint8_t> ExecuteCommand(const std::vector<uint8_t>& command);
  std::vector<uint8_t> Execute12(const std::vector<uint8_t>& command);
  std::vector<uint8_t> Execute20(const std::vector<uint8_t>& command);
  const TpmNvIndexProfile* FindNv(uint32_t index) const;

  const TpmProfile& profile_;
  bool started_;
  uint64_t startups_ = 0;
  uint64_t nvReadRetries_;
  std::vector<bool> replayed_;  // exchanges already answered
  std::string lacking_;
  ResponseFilter filter_;
};

// Register accesses the program made, by register.
struct TisCounters {
  uint64_t accesses = 0;  // every read and write in the block
  uint64_t stsReads = 0;
  uint64_t stsWrites = 0;
  uint64_t fifoReads = 0;
  uint64_t fifoWrites = 0;
  uint64_t accessWrites = 0;
};

class SimTis final : public MmioDevice {
 public:
  SimTis(const TpmProfile& profile, SimTpmChip& chip, std::vector<TpmCommandRecord>& log);
  uint64_t Base() const override;
  uint64_t Size() const override;
  uint64_t Read(uint64_t offset, uint32_t width) override;
  void Write(uint64_t offset, uint64_t value, uint32_t width) override;
  const TisCounters& Counters() const { return counters_; }

 private:
  enum class State { Idle, Ready, Reception, Completion };
  bool Present() const { return profile_.Family != TpmFamily::None; }
  bool LocalityActive() const { return (access_ & 0x20) != 0; }
  uint32_t StsValue();
  uint8_t RegisterByte(uint64_t offset, uint32_t sts) const;
  uint8_t FifoRead();
  void FifoWrite(uint8_t value);
  void StsWrite(uint8_t value);
  bool CommandComplete() const;

  const TpmProfile& profile_;
  SimTpmChip& chip_;
  std::vector<TpmCommandRecord>& log_;
  uint8_t access_;
  State state_ = State::Idle;
  std::vector<uint8_t> command_;
  std::vector<uint8_t> response_;
  size_t responseRead_ = 0;
  uint64_t busyReads_ = 0;
  TisCounters counters_;
};

class SimTpm {
 public:
  explicit SimTpm(const TpmProfile& profile);
  SimTis& Tis() { return tis_; }
  const SimTis& Tis() const { return tis_; }
  const SimTpmChip& Chip() const { return chip_; }
  SimTpmChip& Chip() { return chip_; }
  const std::vector<TpmCommandRecord>& Commands() const { return log_; }
  uint64_t FirmwareCalls() const { return firmwareCalls_; }

  bool TcgLocate() const { return profile_.Firmware == TpmFirmwareProtocol::Tcg; }
  bool Tcg2Locate() const { return profile_.Firmware == TpmFirmwareProtocol::Tcg2; }
  // Both protocols hand the command to the chip and copy its response.
  EfiStatus Submit(TpmCommandRecord::Path path, const uint8_t* command, uint32_t commandSize,
                   uint8_t* response, uint32_t responseSize);

 private:
  const TpmProfile& profile_;
  std::vector<TpmCommandRecord> log_;
  SimTpmChip chip_;
  SimTis tis_;
  uint64_t firmwareCalls_ = 0;
};

}  // namespace q64::sim
