/*
 * Turns raw big-endian TPM command bytes into response bytes, using a TpmProfile plus a few values
 * that change as commands run. Commands come in two ways: SimTis gathers one byte by byte from
 * register writes until tpmGo, while SimTpm::Submit takes a whole one at once. Both append to one
 * log and reach one chip, so a TPM2_Startup sent one way counts for the other; in a replay,
 * recorded answers replace execution. On the TIS the working order is requestUse, commandReady,
 * FIFO writes, tpmGo, status polling, then FIFO reads.
 */
#include "platforms/sim/SimTpm.h"

#include <algorithm>
#include <cstring>

#include "platforms/sim/SimTpmAnswers.h"

namespace q64::sim {
namespace {

// TPM 1.2 (TPM Main Part 2, 6 and 16) and TPM 2.0 (Library Part 2, 6).
constexpr uint16_t kTagRquCommand = 0x00C1;
// Also the tag of the errors ExecuteCommand gives before it knows the family, and of a TPM 2.0's
// answer to a foreign tag.
constexpr uint16_t kTagRspCommand = 0x00C4;
constexpr uint16_t kStNoSessions = 0x8001;
constexpr uint16_t kStSessions = 0x8002;

constexpr uint32_t kTpmBadParameter = 0x03;
constexpr uint32_t kTpmBadIndex = 0x02;
constexpr uint32_t kTpmBadOrdinal = 0x0A;
constexpr uint32_t kTpmNoSpace = 0x11;
constexpr uint32_t kTpmBadParamSize = 0x19;
constexpr uint32_t kTpmBadTag = 0x1E;
constexpr uint32_t kTpmBadMode = 0x2C;
constexpr uint32_t kTpmAuthConflict = 0x3B;
constexpr uint32_t kTpmDisabledCmd = 0x78;

constexpr uint32_t kRcInitialize = 0x100;
constexpr uint32_t kRcBadTag = 0x01E;
constexpr uint32_t kRcCommandSize = 0x142;
constexpr uint32_t kRcCommandCode = 0x143;
constexpr uint32_t kRcNvRange = 0x146;
constexpr uint32_t kRcNvAuthorization = 0x149;
constexpr uint32_t kRcNvUninitialized = 0x14A;
constexpr uint32_t kRcAuthMissing = 0x125;
constexpr uint32_t kRcValue = 0x084;
constexpr uint32_t kRcHandle1 = 0x18B;
constexpr uint32_t kRcSize = 0x095;
constexpr uint32_t kRcRetry = 0x922;

// The kNv masks apply to TPM 1.2 attributes and the kTpmaNv masks to TPM 2.0 ones. Both read the
// same profile field, Attributes, so the family decides which set is meant.
constexpr uint32_t kNvPerReadStClear = 1u << 31;
constexpr uint32_t kNvPerAuthRead = 1u << 18;
constexpr uint32_t kNvPerOwnerRead = 1u << 17;
constexpr uint32_t kTpmaNvAuthRead = 1u << 18;
constexpr uint32_t kTpmaNvWritten = 1u << 29;

constexpr uint32_t kTpmRsPw = 0x40000009;
constexpr uint16_t kAlgSha256 = 0x000B;

// Neither Be16 nor Be32 checks bounds: the caller must have proved that at + 1 or at + 3 lies
// inside the vector.
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  // The casts come before the shifts because a byte promotes to signed int, where a value of 0x80
  // or more shifted by 24 would reach the sign bit.
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A response: tag, size (filled in), code, then the parameters.
std::vector<uint8_t> Response(uint16_t tag, uint32_t code, const std::vector<uint8_t>& body = {}) {
  std::vector<uint8_t> r;
  Put16(r, tag);
  // Placeholder: the size counts the whole response, header included, so it is known only after
  // the body is in. An empty body gives 10.
  Put32(r, 0);
  Put32(r, code);
  r.insert(r.end(), body.begin(), body.end());
  Set32(r, 2, static_cast<uint32_t>(r.size()));
  return r;
}

// TPM 1.2 responses carrying a size-prefixed blob (NV_ReadValue, GetCapability).
std::vector<uint8_t> SizedBlob(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body;
  Put32(body, static_cast<uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  return Response(kTagRspCommand, 0, body);
}

// PCRs 17 to 22 are reset to all ones at power-on; a dynamic launch resets
// them to zero and extends them.
std::vector<uint8_t> DefaultPcr(uint32_t index, size_t size) {
  return std::vector<uint8_t>(size, index >= 17 && index <= 22 ? 0xFF : 0x00);
}

}  // namespace

// ---- chip ----

SimTpmChip::SimTpmChip(const TpmProfile& profile) : profile_(profile), started_(profile.Started), nvReadRetries_(profile.NvReadRetries) {}

// The first entry with the index wins. The pointer leads into the profile, so it holds only while
// the profile's list stays unchanged.
const TpmNvIndexProfile* SimTpmChip::FindNv(uint32_t index) const {
  for (const TpmNvIndexProfile& nv : profile_.Nv) {
    if (nv.Index == index) return &nv;
  }
  return nullptr;
}

std::vector<uint8_t> SimTpmChip::Execute(const std::vector<uint8_t>& command) {
  std::vector<uint8_t> response = ExecuteCommand(command);
  // Runs last, so it also sees error responses and chosen answers, and what it leaves in response
  // is what the caller gets.
  if (filter_) filter_(command, response);
  return response;
}

std::vector<uint8_t> SimTpmChip::ExecuteCommand(const std::vector<uint8_t>& command) {
  // Guarantees the 10-byte header, so the tag at 0, the size at 2 and the code at 6 can be read
  // below without further checks.
  if (command.size() < 10) return Response(kTagRspCommand, kTpmBadParamSize);
  // A response code the profile chose wins over what the chip would answer.
  if (std::vector<uint8_t> chosen; ChosenAnswer(profile_, command, &chosen)) return chosen;
  uint16_t tag = Be16(command, 0);
  if (profile_.Family == TpmFamily::Tpm12) {
    if (tag != kTagRquCommand) return Response(kTagRspCommand, kTpmBadTag);
    return Execute12(command);
  }
  // A TPM 2.0 answers a TPM 1.2 command as its specification asks (Part 1,
  // section on TPM 1.2 compatibility): the old response tag, TPM_RC_BAD_TAG.
  if (tag != kStNoSessions && tag != kStSessions) return Response(kTagRspCommand, kRcBadTag);
  return Execute20(command);
}

std::vector<uint8_t> SimTpmChip::Execute12(const std::vector<uint8_t>& c) {
  if (Be32(c, 2) != c.size()) return Response(kTagRspCommand, kTpmBadParamSize);
  uint32_t ordinal = Be32(c, 6);
  // PermanentFlags is stored without its 2-byte structure tag, which GetCapability puts in front,
  // so index 15 here is byte 17 of the capability data.
  const bool nvLocked = profile_.PermanentFlags[15] != 0;
  switch (ordinal) {
    case 0xCF: {  // TPM_NV_ReadValue
      if (c.size() != 22) return Response(kTagRspCommand, kTpmBadParamSize);
      const TpmNvIndexProfile* nv = FindNv(Be32(c, 10));
      if (nv == nullptr) return Response(kTagRspCommand, kTpmBadIndex);
      // Without nvLocked the TPM checks no authorisation at all.
      if (nvLocked && !nv->Readable && (nv->Attributes & (kNvPerAuthRead | kNvPerOwnerRead)) != 0) {
        return Response(kTagRspCommand, kTpmAuthConflict);
      }
      if ((nv->Attributes & kNvPerReadStClear) != 0 && nv->ReadStClear) {
        return Response(kTagRspCommand, kTpmDisabledCmd);
      }
      // Held in 64 bits so the sum below cannot wrap: offset 0xFFFFFFFF with size 1 would come to
      // 0 in 32 bits and pass the range check.
      uint64_t offset = Be32(c, 14);
      uint64_t size = Be32(c, 18);
      if (offset + size > nv->Data.size()) return Response(kTagRspCommand, kTpmNoSpace);
      return SizedBlob(std::vector<uint8_t>(nv->Data.begin() + offset,
                                            nv->Data.begin() + offset + size));
    }
    case 0x65: {  // TPM_GetCapability
      // The length test comes first: it keeps the read at 14 in bounds and c.size() - 18 from
      // going below zero. A 4-byte subCap makes a command of 22 bytes.
      if (c.size() < 18 || Be32(c, 14) != c.size() - 18) {
        return Response(kTagRspCommand, kTpmBadParamSize);
      }
      uint32_t area = Be32(c, 10);
      uint32_t subCapSize = Be32(c, 14);
      // Another size leaves 0 here; areas 0x04 and 0x11 then refuse the command, while 0x1A does
      // not look at subCap.
      uint32_t subCap = subCapSize == 4 ? Be32(c, 18) : 0;
      std::vector<uint8_t> data;
      if (area == 0x04) {
        if (subCapSize != 4) return Response(kTagRspCommand, kTpmBadParameter);
        if (subCap == 0x108) {
          Put16(data, 0x001F);  // TPM_TAG_PERMANENT_FLAGS
          data.insert(data.end(), profile_.PermanentFlags.begin(), profile_.PermanentFlags.end());
        } else if (subCap == 0x109) {
          Put16(data, 0x0020);  // TPM_TAG_STCLEAR_FLAGS
          data.insert(data.end(), profile_.VolatileFlags.begin(), profile_.VolatileFlags.end());
        } else {
          return Response(kTagRspCommand, kTpmBadMode);
        }
      } else if (area == 0x1A) {
        const TpmVersionProfile& v = profile_.Version;
        Put16(data, 0x0030);  // TPM_TAG_CAP_VERSION_INFO
        data.insert(data.end(), {v.Major, v.Minor, v.RevMajor, v.RevMinor});
        Put16(data, v.SpecLevel);
        data.push_back(v.ErrataRev);
        Put32(data, v.VendorId);
        Put16(data, static_cast<uint16_t>(v.VendorSpecific.size()));
        data.insert(data.end(), v.VendorSpecific.begin(), v.VendorSpecific.end());
      } else if (area == 0x11) {
        if (subCapSize != 4) return Response(kTagRspCommand, kTpmBadParameter);
        const TpmNvIndexProfile* nv = FindNv(subCap);
        if (nv == nullptr) return Response(kTagRspCommand, kTpmBadIndex);
        // TPM_NV_DATA_PUBLIC with PCR-less read and write info.
        Put16(data, 0x0018);
        Put32(data, nv->Index);
        // One round for the read side and one for the write side, 26 bytes each: a 2-byte select
        // size, three empty select bytes, the locality byte 0x1F and a 20-byte zero digest.
        for (int i = 0; i < 2; ++i) {
          Put16(data, 3);
          data.insert(data.end(), {0, 0, 0, 0x1F});
          data.insert(data.end(), 20, 0);
        }
        Put16(data, 0x0017);  // TPM_TAG_NV_ATTRIBUTES
        Put32(data, nv->Attributes);
        data.push_back(nv->ReadStClear);
        data.push_back(nv->WriteStClear);
        data.push_back(nv->WriteDefine);
        Put32(data, static_cast<uint32_t>(nv->Data.size()));
      } else {
        return Response(kTagRspCommand, kTpmBadMode);
      }
      return SizedBlob(data);
    }
    case 0x15: {  // TPM_PcrRead
      if (c.size() != 14) return Response(kTagRspCommand, kTpmBadParamSize);
      uint32_t index = Be32(c, 10);
      if (index >= 24) return Response(kTagRspCommand, kTpmBadIndex);
      std::vector<uint8_t> value = DefaultPcr(index, 20);
      // There is no break, so the last profile entry for an index wins, unlike FindNv, where the
      // first does. The value goes out at the length the profile gives it.
      for (const TpmPcrProfile& pcr : profile_.Pcrs) {
        if (pcr.Index == index) value = pcr.Value;
      }
      return Response(kTagRspCommand, 0, value);
    }
    default:
      return Response(kTagRspCommand, kTpmBadOrdinal);
  }
}

std::vector<uint8_t> SimTpmChip::Execute20(const std::vector<uint8_t>& c) {
  uint16_t tag = Be16(c, 0);
  if (Be32(c, 2) != c.size()) return Response(kStNoSessions, kRcCommandSize);
  uint32_t code = Be32(c, 6);
  // Handled ahead of the started_ check because it is the one command that must work before
  // startup. A chip whose profile has Started set refuses it, and startups_ counts only the
  // accepted ones.
  if (code == 0x144) {  // TPM2_Startup
    if (c.size() != 12) return Response(kStNoSessions, kRcCommandSize);
    if (Be16(c, 10) > 1) return Response(kStNoSessions, kRcValue | 0x100);
    if (started_) return Response(kStNoSessions, kRcInitialize);
    started_ = true;
    ++startups_;
    return Response(kStNoSessions, 0);
  }
  if (!started_) return Response(kStNoSessions, kRcInitialize);
  switch (code) {
    case 0x14E: {  // TPM2_NV_Read
      // Checked before anything else in the command, so even a malformed read uses up a retry.
      // With NvReadRetries 2, the first two reads get 0x922 whatever their index, and the third is
      // carried out.
      if (nvReadRetries_ > 0) {  // busy: the command did not run
        --nvReadRetries_;
        return Response(kStNoSessions, kRcRetry);
      }
      if (tag != kStSessions) return Response(kStNoSessions, kRcAuthMissing);
      if (c.size() < 22) return Response(kStNoSessions, kRcCommandSize);
      uint32_t authHandle = Be32(c, 10);
      uint32_t nvIndex = Be32(c, 14);
      uint64_t authSize = Be32(c, 18);
      // Nine bytes is the smallest password session: handle 4, nonce size 2, attributes 1,
      // password size 2. The 4 after it are the read's size and offset, so an empty password makes
      // a 35-byte command. The 64-bit authSize keeps the sum from wrapping, and passing this test
      // puts the reads at 22 and at p in bounds.
      if (authSize < 9 || 22 + authSize + 4 != c.size()) return Response(kStNoSessions, kRcSize);
      if (Be32(c, 22) != kTpmRsPw) return Response(kStNoSessions, kRcValue);
      size_t p = 22 + authSize;
      // Size comes before offset here, the reverse of TPM_NV_ReadValue. Both are 16-bit values
      // held in 32 bits, so their sum cannot wrap.
      uint32_t size = Be16(c, p);
      uint32_t offset = Be16(c, p + 2);
      const TpmNvIndexProfile* nv = FindNv(nvIndex);
      // The index has to authorise its own read: a different handle gets the same error as an
      // unknown index.
      if (nv == nullptr || authHandle != nvIndex) return Response(kStNoSessions, kRcHandle1);
      if (!nv->Readable && (nv->Attributes & kTpmaNvAuthRead) == 0) {
        return Response(kStNoSessions, kRcNvAuthorization);
      }
      if ((nv->Attributes & kTpmaNvWritten) == 0) return Response(kStNoSessions, kRcNvUninitialized);
      if (offset + size > nv->Data.size()) return Response(kStNoSessions, kRcNvRange);
      std::vector<uint8_t> body;
      // Counts the size field and the data but not the session bytes after them. A 32-byte read
      // gives 34 here and a response of 10 + 4 + 34 + 5 = 53 bytes.
      Put32(body, 2 + size);  // parameterSize
      Put16(body, static_cast<uint16_t>(size));
      body.insert(body.end(), nv->Data.begin() + offset, nv->Data.begin() + offset + size);
      body.insert(body.end(), {0, 0, 0x01, 0, 0});  // password session: no nonce, no hmac
      return Response(kStSessions, 0, body);
    }
    case 0x17E: {  // TPM2_PCR_Read
      if (c.size() < 14) return Response(kStNoSessions, kRcCommandSize);
      uint32_t count = Be32(c, 10);
      std::vector<uint8_t> selections;
      std::vector<std::vector<uint8_t>> digests;
      size_t p = 14;
      for (uint32_t i = 0; i < count; ++i) {
        // The first test must stay first, since it makes c[p + 2] readable for the second. Each
        // round uses at least 3 bytes, so a huge count ends here once the command runs out.
        if (p + 3 > c.size() || p + 3 + c[p + 2] > c.size()) {
          return Response(kStNoSessions, kRcCommandSize);
        }
        uint16_t alg = Be16(c, p);
        uint8_t select = c[p + 2];
        Put16(selections, alg);
        selections.push_back(select);
        for (uint8_t k = 0; k < select; ++k) {
          // Only the SHA-256 bank is allocated.
          uint8_t bits = alg == kAlgSha256 ? c[p + 3 + k] : 0;
          selections.push_back(bits);
          for (uint32_t bit = 0; bit < 8; ++bit) {
            if ((bits & (1u << bit)) == 0) continue;
            // Byte 2, bit 1 of the selection is PCR 17. Digests are therefore collected in rising
            // index order within a selection, the order in which the caller matches them to the
            // echoed bits.
            uint32_t index = k * 8 + bit;
            std::vector<uint8_t> value = DefaultPcr(index, 32);
            for (const TpmPcrProfile& pcr : profile_.Pcrs) {
              if (pcr.Index == index) value = pcr.Value;
            }
            digests.push_back(value);
          }
        }
        p += 3 + select;
      }
      if (p != c.size()) return Response(kStNoSessions, kRcCommandSize);
      std::vector<uint8_t> body;
      Put32(body, 1);  // pcrUpdateCounter
      Put32(body, count);
      body.insert(body.end(), selections.begin(), selections.end());
      Put32(body, static_cast<uint32_t>(digests.size()));
      for (const std::vector<uint8_t>& d : digests) {
        Put16(body, static_cast<uint16_t>(d.size()));
        body.insert(body.end(), d.begin(), d.end());
      }
      return Response(kStNoSessions, 0, body);
    }
    default:
      return Response(kStNoSessions, kRcCommandCode);
  }
}

// ---- TIS ----

SimTis::SimTis(const TpmProfile& profile, SimTpmChip& chip, std::vector<TpmCommandRecord>& log)
    : profile_(profile), chip_(chip), log_(log), access_(profile.Access) {}

uint64_t SimTis::Base() const { return kSimTisBase; }
uint64_t SimTis::Size() const { return kSimTisSize; }

// The announced size sits in bytes 2 to 5, so nothing is complete before six bytes are in. A
// header announcing 12 completes at the twelfth byte, and one announcing less than 6 completes at
// the sixth.
bool SimTis::CommandComplete() const {
  return command_.size() >= 6 && command_.size() >= Be32(command_, 2);
}

// Builds the 32-bit register with the status bits in the low byte and the burst count from bit 8.
// It has side effects, counting the read and using up a busy read, so it must run once per
// register access and not once per byte.
uint32_t SimTis::StsValue() {
  ++counters_.stsReads;
  // A capture of a device that never took a command answers what it read.
  if (profile_.Replay && profile_.Sts) return *profile_.Sts;
  if (!LocalityActive()) return 0xFFFFFFFF;
  uint32_t burst = 0;
  uint32_t sts = 0x80;  // stsValid
  switch (state_) {
    case State::Idle:
      break;
    case State::Ready:
      sts |= 0x40;
      burst = profile_.BurstCount;
      break;
    case State::Reception:
      // ExpectStuck only keeps this bit showing; tpmGo goes by CommandComplete and still starts
      // the command.
      if (profile_.ExpectStuck || !CommandComplete()) sts |= 0x08;
      burst = profile_.BurstCount;
      break;
    case State::Completion: {
      if (busyReads_ > 0) {
        // Still executing: neither stsValid nor dataAvail.
        --busyReads_;
        return 0;
      }
      size_t remaining = response_.size() - responseRead_;
      if (remaining > 0) sts |= 0x10;
      // The burst never promises more than is left: with a FIFO of 8, 20 remaining bytes show as 8
      // and the last 3 as 3. At 0, dataAvail is off too.
      uint32_t fifo = profile_.ResponseBurstCount.value_or(profile_.BurstCount);
      burst = static_cast<uint32_t>(std::min<size_t>(fifo, remaining));
      break;
    }
  }
  return sts | burst << 8;
}

// Takes the status value ready-made so that a 4-byte read sees one consistent snapshot. Offset
// 0x19 gives its second byte, the low half of the burst count.
uint8_t SimTis::RegisterByte(uint64_t offset, uint32_t sts) const {
  if (offset >= 0x18 && offset < 0x1C) return static_cast<uint8_t>(sts >> (8 * (offset - 0x18)));
  switch (offset) {
    case 0x000:
      return access_;
    case 0xF00:
      return static_cast<uint8_t>(profile_.Vid);
    case 0xF01:
      return static_cast<uint8_t>(profile_.Vid >> 8);
    case 0xF02:
      return static_cast<uint8_t>(profile_.Did);
    case 0xF03:
      return static_cast<uint8_t>(profile_.Did >> 8);
    case 0xF04:
      return profile_.Rid;
    default:
      return 0x00;  // reserved registers read as zero
  }
}

// A read with nothing to give returns 0xFF and does not move the read position. Refused reads
// still count in fifoReads.
uint8_t SimTis::FifoRead() {
  ++counters_.fifoReads;
  if (!LocalityActive()) return 0xFF;
  if (state_ != State::Completion || busyReads_ > 0 || responseRead_ >= response_.size()) {
    return 0xFF;
  }
  return response_[responseRead_++];
}

void SimTis::FifoWrite(uint8_t value) {
  ++counters_.fifoWrites;
  if (!LocalityActive()) return;
  // Bytes are taken only after commandReady, which also emptied the buffers. In Idle, or while a
  // response is held, they are counted and dropped.
  if (state_ != State::Ready && state_ != State::Reception) return;
  state_ = State::Reception;
  // Bytes beyond the size the header announced are dropped.
  if (!CommandComplete()) command_.push_back(value);
}

void SimTis::StsWrite(uint8_t value) {
  ++counters_.stsWrites;
  if (!LocalityActive()) return;
  if ((value & 0x40) != 0) {  // commandReady: abort whatever was going on
    state_ = State::Ready;
    command_.clear();
    response_.clear();
    responseRead_ = 0;
    busyReads_ = 0;
    return;
  }
  // An early tpmGo, with the command still short of its announced size, changes nothing, and the
  // program can go on writing bytes.
  if ((value & 0x20) != 0 && state_ == State::Reception && CommandComplete()) {  // tpmGo
    log_.push_back(TpmCommandRecord{TpmCommandRecord::Path::Tis, command_});
    // The whole response is ready at once; busyReads_ merely hides it for the given number of
    // status reads.
    response_ = profile_.Replay ? chip_.Replayed(TpmExchangePath::Tis, command_, nullptr)
                                : chip_.Execute(command_);
    // These overrides come after the chip and its filter, so they have the last word on the
    // header. ResponseSize rewrites only the size field: dataAvail and the burst count still
    // follow the real number of bytes.
    if (profile_.ResponseTag) {
      response_[0] = static_cast<uint8_t>(*profile_.ResponseTag >> 8);
      response_[1] = static_cast<uint8_t>(*profile_.ResponseTag);
    }
    if (profile_.ResponseSize) Set32(response_, 2, *profile_.ResponseSize);
    responseRead_ = 0;
    busyReads_ = profile_.BusyReads;
    state_ = State::Completion;
    return;
  }
  if ((value & 0x02) != 0 && state_ == State::Completion) responseRead_ = 0;  // responseRetry
}

uint64_t SimTis::Read(uint64_t offset, uint32_t width) {
  ++counters_.accesses;
  // An absent device reads as all ones: 0xFFFF for width 2. Width 8 has its own case because
  // shifting a 64-bit value by 64 is undefined.
  if (!Present()) return width >= 8 ? UINT64_MAX : (1ull << (8 * width)) - 1;
  if (offset >= 0x1000) return width >= 8 ? UINT64_MAX : (1ull << (8 * width)) - 1;
  uint64_t value = 0;
  if (offset == 0x24) {
    // Every byte of a wide read takes the next response byte, the first landing in the lowest
    // position, so a 4-byte read moves the FIFO on by four.
    for (uint32_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(FifoRead()) << (8 * i);
    return value;
  }
  // Any overlap with 0x18 to 0x1B counts, such as an 8-byte read at 0x14. Other reads must not
  // call StsValue, or they would use up busy reads.
  bool touchesSts = offset < 0x1C && offset + width > 0x18;
  uint32_t sts = touchesSts ? StsValue() : 0;
  for (uint32_t i = 0; i < width; ++i) {
    value |= static_cast<uint64_t>(RegisterByte(offset + i, sts)) << (8 * i);
  }
  return value;
}

void SimTis::Write(uint64_t offset, uint64_t value, uint32_t width) {
  ++counters_.accesses;
  if (!Present() || offset >= 0x1000) return;
  if (offset == 0x24) {
    for (uint32_t i = 0; i < width; ++i) FifoWrite(static_cast<uint8_t>(value >> (8 * i)));
    return;
  }
  if (offset == 0x18) {
    // Only the low byte matters, as it holds the command bits; the burst count above it cannot be
    // written.
    StsWrite(static_cast<uint8_t>(value));
    return;
  }
  if (offset == 0x000) {
    ++counters_.accessWrites;
    // A capture answers ACCESS with what the run read there: the device it
    // came from may not be a TIS at all (a CRB interface's LOC_STATE, at
    // the same offset, ignores this write), so nothing is simulated over it.
    if (profile_.Replay) return;
    uint8_t bits = static_cast<uint8_t>(value);
    // Bit 0x20 of access_ is what LocalityActive tests, and without it FIFO and status writes do
    // nothing. requestUse wins when both bits are written. Relinquishing leaves state_ and the
    // buffers alone.
    if ((bits & 0x02) != 0) access_ |= 0x20;        // requestUse: locality 0 granted
    else if ((bits & 0x20) != 0) access_ &= ~0x20;  // activeLocality: relinquish
  }
}

// ---- firmware protocols ----

SimTpm::SimTpm(const TpmProfile& profile)
    : profile_(profile), chip_(profile), tis_(profile, chip_, log_) {}

EfiStatus SimTpm::Submit(TpmCommandRecord::Path path, const uint8_t* command, uint32_t commandSize,
                         uint8_t* response, uint32_t responseSize) {
  // Numbered from 1 and counted before any failure. A FirmwareFailCalls of {2} fails the second
  // call alone, while an empty list fails every call. A call failed this way is neither logged nor
  // passed to the chip.
  uint64_t ordinal = ++firmwareCalls_;
  if (profile_.FirmwareStatus != 0 &&
      (profile_.FirmwareFailCalls.empty() ||
       std::find(profile_.FirmwareFailCalls.begin(), profile_.FirmwareFailCalls.end(), ordinal) !=
           profile_.FirmwareFailCalls.end())) {
    return profile_.FirmwareStatus;
  }
  if (profile_.Family == TpmFamily::None) return kEfiDeviceError;
  std::vector<uint8_t> bytes(command, command + commandSize);
  log_.push_back(TpmCommandRecord{path, bytes, responseSize});
  std::vector<uint8_t> answer;
  if (profile_.Replay) {
    uint64_t status = kEfiSuccess;
    answer = chip_.Replayed(
        path == TpmCommandRecord::Path::Tcg ? TpmExchangePath::Tcg : TpmExchangePath::Tcg2, bytes,
        &status);
    // A recorded failure is returned as it was, with the caller's buffer untouched.
    if (status != kEfiSuccess) return status;
  } else {
    answer = chip_.Execute(bytes);
  }
  // The chip has already run the command by now, so its effects stay, such as a finished startup,
  // although the caller gets no response bytes.
  if (answer.size() > responseSize) return kEfiBufferTooSmall;
  if (!answer.empty()) std::memcpy(response, answer.data(), answer.size());
  return kEfiSuccess;
}

}  // namespace q64::sim
