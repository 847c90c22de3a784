// The TIS transport against the simulated register block.
#include <gtest/gtest.h>

#include <cstring>

#include "support/TestPlatform.h"
#include "tpm/Tis.h"
#include "tpm/TpmCommands.h"
#include "tpm/TpmProfiles.h"

namespace q64 {
namespace {

using sim::SimPlatform;

// What one exchange did, as seen from the simulated hardware. Together the FIFO counts and the go
// flag show how far it came before it ended.
struct Outcome {
  uint32_t status;
  uint64_t stalls;
  uint64_t fifoWrites;
  uint64_t fifoReads;
  bool tpmGoWritten;
  size_t commandsExecuted;
};

// Sends an NV read of the PS index (22 bytes) through TisExchange.
Outcome ExchangeNvRead(SimPlatform& platform) {
  uint8_t block[kTpm12NvBlockSize] = {};
  BuildTpm12NvRead(block, 0x50000001, 34);
  uint8_t response[kTisResponseCapacity] = {};
  // Zeroed so that tpmGoWritten stays false unless the loop below finds the write.
  Outcome o{};
  o.status = TisExchange(platform, block, sizeof block, response, sizeof response);
  o.stalls = platform.StallCount();
  o.fifoWrites = platform.Tpm().Tis().Counters().fifoWrites;
  o.fifoReads = platform.Tpm().Tis().Counters().fifoReads;
  // The go write is what starts the command, so finding it separates failures of the send from
  // failures of the receive.
  for (const auto& w : platform.Writes()) {
    if (w.address == kTisSts && w.value == kTisStsGo && w.width == 4) o.tpmGoWritten = true;
  }
  o.commandsExecuted = platform.Tpm().Commands().size();
  return o;
}

TEST(TisTransport, ExchangeOutcomes) {
  // Stalls are one for each run of the send plus one for a receive that gets data. Burst count 8
  // sends 22 bytes as 8 + 8 + 6, so 3 + 1 = 4 stalls; burst count 1 gives 22 + 1 = 23. A receive
  // wait polls 750 times and costs no stall when it finds nothing: 101 waits use up 75750 busy
  // reads, while 75000 leave the last wait to succeed. With a response burst count of zero each of
  // the 101 attempts stalls once, hence 1 + 101 = 102.
  struct Case {
    const char* name;
    std::string tpmExtra;  // keys of the tpm: mapping
    uint32_t status;
    uint64_t stalls;
    uint64_t fifoWrites;
    uint64_t fifoReads;
    bool tpmGo;
  };
  // A 34-byte NV read answers with 14 + 34 = 48 bytes.
  const Case cases[] = {
      {"burst count covers the command", "", 0, 2, 22, 48, true},
      {"burst count 8: three runs of the send", "  burst-count: 8\n", 0, 4, 22, 48, true},
      {"burst count 1: one byte a run", "  burst-count: 1\n", 0, 23, 22, 48, true},
      {"burst count stuck at zero", "  burst-count: 0\n", kTisTimeOut, 1, 0, 0, false},
      {"Expect stuck", "  faults:\n    expect-stuck: true\n", kTisExpectHigh, 1, 22, 0, false},
      {"busy for two receive waits", "  faults:\n    busy-reads: 1500\n", 0, 2, 22, 48, true},
      {"busy for all 101 receive waits", "  faults:\n    busy-reads: 75750\n", kTisNoData, 1, 22,
       0, true},
      {"busy for 100 waits: the last attempt succeeds", "  faults:\n    busy-reads: 75000\n", 0, 2,
       22, 48, true},
      // A failed header is read again on each of the 101 attempts; the FIFO
      // has nothing more to give after the first 48 bytes.
      {"response burst count zero", "  response-burst-count: 0\n", kTisTimeOut, 102, 22, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = test::MakePlatform(test::Tpm12Profile(c.tpmExtra));
    Outcome o = ExchangeNvRead(*platform);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.stalls, c.stalls);
    EXPECT_EQ(o.fifoWrites, c.fifoWrites);
    EXPECT_EQ(o.fifoReads, c.fifoReads);
    EXPECT_EQ(o.tpmGoWritten, c.tpmGo);
    // Even the failing exchanges must not make an access that the simulator reports as a fault.
    EXPECT_TRUE(platform->Faults().empty());
  }
}

TEST(TisTransport, BurstCountZeroReads750TimesThenStallsOnce) {
  auto platform = test::MakePlatform(test::Tpm12Profile("  burst-count: 0\n"));
  // A value that is neither zero nor a likely count, so the check for 0 shows that the function
  // did write its output.
  uint16_t burst = 0xAAAA;
  EXPECT_EQ(TisReadBurstCount(*platform, &burst), kTisTimeOut);
  EXPECT_EQ(burst, 0);
  EXPECT_EQ(platform->Tpm().Tis().Counters().stsReads, 750u);
  EXPECT_EQ(platform->StallCount(), 1u);
  EXPECT_EQ(platform->SimulatedMicroseconds(), 1000u);
}

// One receive after a completed send, so the FIFO reads are those of a
// single attempt.
TEST(TisTransport, ReceiveRejectsBadResponsesAfterTheHeader) {
  // fifoReads tells where the receive stopped: 10 means that the header was read and rejected
  // before any of the body was fetched.
  struct Case {
    const char* name;
    std::string tpmExtra;
    uint32_t status;
    uint64_t fifoReads;
  };
  // The limit is the 256 bytes of room: 256 is read in full, 257 is refused. The last case uses up
  // exactly one wait of 750 polls, so a single receive gives up without touching the FIFO.
  const Case cases[] = {
      {"request tag in the response", "  faults:\n    response-tag: 0x00C1\n", kTisBadTag, 10},
      {"300 bytes announced, 256 room", "  faults:\n    response-size: 300\n", kTisTooLarge, 10},
      {"257 bytes announced", "  faults:\n    response-size: 257\n", kTisTooLarge, 10},
      {"exactly 256 bytes announced", "  faults:\n    response-size: 256\n", 0, 256},
      {"no dataAvail nor stsValid", "  faults:\n    busy-reads: 750\n", kTisNoData, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = test::MakePlatform(test::Tpm12Profile(c.tpmExtra));
    uint8_t block[kTpm12NvBlockSize] = {};
    BuildTpm12NvRead(block, 0x50000001, 34);
    // The receive needs a command that was sent completely, so a failed send ends the test here.
    ASSERT_EQ(TisSend(*platform, block, sizeof block), 0u);
    uint8_t response[kTisResponseCapacity] = {};
    EXPECT_EQ(TisReceive(*platform, response, sizeof response), c.status);
    EXPECT_EQ(platform->Tpm().Tis().Counters().fifoReads, c.fifoReads);
  }
}

TEST(TisTransport, HeaderOnlyResponseSucceedsAfterTenBytes) {
  // PS index undefined: the TPM answers TPM_BADINDEX with a bare header.
  auto platform = test::MakePlatform("format: 1\ntpm:\n  family: '1.2'\n");
  uint8_t block[kTpm12NvBlockSize] = {};
  BuildTpm12NvRead(block, 0x50000001, 34);
  uint8_t response[kTisResponseCapacity] = {};
  // The transport returns 0 because the bytes arrived. The TPM's own error is left in the response
  // for the caller to read.
  EXPECT_EQ(TisExchange(*platform, block, sizeof block, response, sizeof response), 0u);
  EXPECT_EQ(platform->Tpm().Tis().Counters().fifoReads, 10u);
  // Response tag 00C4, total size 10, return code 2.
  const uint8_t header[10] = {0x00, 0xC4, 0, 0, 0, 10, 0, 0, 0, 0x02};
  EXPECT_EQ(std::memcmp(response, header, sizeof header), 0);
}

TEST(TisTransport, AbsentDevicePassesTheBurstReadAndFailsOnExpect) {
  auto platform = test::MakePlatform("format: 1\n");
  uint8_t block[kTpm12NvBlockSize] = {};
  BuildTpm12NvRead(block, 0x50000001, 34);
  // The burst count reads as 0xFFFF, which covers all 22 bytes at once, so the missing device
  // shows up only when Expect is still set after the last byte.
  EXPECT_EQ(TisSend(*platform, block, sizeof block), kTisExpectHigh);
  EXPECT_EQ(platform->StallCount(), 1u);  // one run: burst count 0xFFFF
  EXPECT_TRUE(platform->Faults().empty());
}

TEST(TisTransport, WritesOnlyStsAndFifo) {
  auto platform = test::MakePlatform(test::Tpm12Profile("  burst-count: 5\n"));
  ExchangeNvRead(*platform);
  std::vector<uint8_t> fifo;
  // front() and back() below need at least one write.
  ASSERT_FALSE(platform->Writes().empty());
  const auto& writes = platform->Writes();
  // Command-ready has to come first and go last, with nothing but FIFO bytes in between.
  EXPECT_EQ(writes.front().address, kTisSts);
  EXPECT_EQ(writes.front().value, kTisStsCommandReady);
  EXPECT_EQ(writes.front().width, 4u);
  EXPECT_EQ(writes.back().address, kTisSts);
  EXPECT_EQ(writes.back().value, kTisStsGo);
  EXPECT_EQ(writes.back().width, 4u);
  // Skips the first and last write. Writing the bound as i + 1 avoids subtracting from an unsigned
  // size.
  for (size_t i = 1; i + 1 < writes.size(); ++i) {
    EXPECT_EQ(writes[i].address, kTisDataFifo);
    EXPECT_EQ(writes[i].width, 1u);
    fifo.push_back(static_cast<uint8_t>(writes[i].value));
  }
  uint8_t block[kTpm12NvBlockSize] = {};
  BuildTpm12NvRead(block, 0x50000001, 34);
  // The 22 bytes went out in runs of 5, 5, 5, 5 and 2; joined again they must equal the block,
  // with no byte lost, repeated or moved at the borders.
  EXPECT_EQ(fifo, std::vector<uint8_t>(block, block + sizeof block));
}

}  // namespace
}  // namespace q64
