#include "platforms/record/CaptureWriter.h"

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED  // the SHA-256 the core uses too
#endif
#include <openssl/sha.h>

#include "report/Format.h"
#include "report/Unavailable.h"

namespace q64::record {
namespace {

// The flash part a capture describes: the top 16 MiB below 4 GiB, where the
// program looks for modules.
constexpr uint64_t k4GiB = 0x100000000ull;
constexpr uint64_t kFlashBase = k4GiB - 0x1000000;
constexpr uint64_t kBytesPerLine = 32;
constexpr uint64_t kBytesPerGroup = 8;  // a blank between groups
// Parts of memory closer than this go into one region, the bytes between
// them written as ".." (not captured): a replay answers exactly the same
// reads, and a loader reads far fewer entries.
constexpr uint64_t kMaxHole = 256;

class Text {
 public:
  explicit Text(PoolArray<uint8_t>& out) : out_(out) {}
  bool Ok() const { return ok_; }

  void Raw(const char* text) {
    for (; *text != 0; ++text) Byte(static_cast<uint8_t>(*text));
  }
  void Byte(uint8_t byte) {
    if (ok_ && !out_.Append(byte)) ok_ = false;
  }
  // The core formatter's conversions; every text here is ASCII.
  template <typename... Args>
  void Print(const char16_t* format, Args... args) {
    const PrintArg list[] = {PrintArg(args)..., PrintArg(0)};
    char16_t units[kPrintLimit];
    size_t length = FormatText(units, kPrintLimit, format, list, sizeof...(Args));
    for (size_t i = 0; i < length; ++i) {
      // The formatter ends console lines with CR LF; a capture's lines end
      // with LF alone.
      if (units[i] == u'\r' && i + 1 < length && units[i + 1] == u'\n') continue;
      Byte(static_cast<uint8_t>(units[i]));
    }
  }
  // A 64-bit number in hexadecimal (the formatter converts 32 bits).
  void Hex(uint64_t value) {
    if (value >> 32 != 0) {
      Print(u"0x%X%08X", static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value));
    } else {
      Print(u"0x%X", static_cast<uint32_t>(value));
    }
  }
  void Decimal(uint64_t value) {
    char digits[21];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) Byte(static_cast<uint8_t>(digits[--n]));
  }
  void Key(const char* indent, const char* key, uint64_t value) {
    Raw(indent);
    Raw(key);
    Raw(": ");
    Hex(value);
    Raw("\n");
  }
  void HexBytesInline(const uint8_t* bytes, uint64_t length) {
    Raw("'");
    for (uint64_t i = 0; i < length; ++i) {
      if (i != 0) Raw(" ");
      Print(u"%02X", bytes[i]);
    }
    Raw("'");
  }
  // "hex:" and length bytes, byteAt(i) giving each in turn (null for a byte
  // not captured, written ".."): on its line when they fit, else as a block
  // of kBytesPerLine to a line under indent, in groups of kBytesPerGroup.
  template <typename ByteAt>
  void HexBytes(const char* indent, uint64_t length, ByteAt byteAt) {
    const bool block = length > kBytesPerLine;
    Raw(indent);
    Raw(block ? "hex: |\n" : "hex: '");
    for (uint64_t i = 0; i < length; ++i) {
      if (block && i % kBytesPerLine == 0) {
        Raw(indent);
        Raw("  ");
      } else if (i != 0 && i % kBytesPerGroup == 0) {
        Raw(" ");
      }
      const uint8_t* byte = byteAt(i);
      if (byte != nullptr) {
        Print(u"%02X", *byte);
      } else {
        Raw("..");
      }
      if (block && (i % kBytesPerLine == kBytesPerLine - 1 || i + 1 == length)) Raw("\n");
    }
    if (!block) Raw("'\n");
  }
  void Leaf(const char* indent, const char* key, const CpuidResult& leaf) {
    Raw(indent);
    Raw(key);
    Raw(": {eax: ");
    Hex(leaf.Eax);
    Raw(", ebx: ");
    Hex(leaf.Ebx);
    Raw(", ecx: ");
    Hex(leaf.Ecx);
    Raw(", edx: ");
    Hex(leaf.Edx);
    Raw("}\n");
  }

 private:
  PoolArray<uint8_t>& out_;
  bool ok_ = true;
};

void WriteFirmware(const Recorder& r, Text& t) {
  const MpFacts& mp = r.Mp();
  bool pi = mp.LocateKnown[0] && mp.Located[0];
  bool framework = mp.LocateKnown[1] && mp.Located[1];
  t.Raw("firmware:\n");
  t.Raw(r.TextOutputKnown() && !r.TextOutput() ? "  text-output: false\n"
                                                : "  text-output: true\n");
  t.Raw(pi && framework ? "  mp-services: both\n"
        : pi            ? "  mp-services: pi\n"
        : framework     ? "  mp-services: framework\n"
                        : "  mp-services: none\n");
  if (r.UnavailableMask() == 0) return;
  // The ids of the facilities the platform could not reach, so that the
  // replay leaves them out as the run did.
  t.Raw("  unavailable: [");
  const UnavailableFact* facts = UnavailableFactTable();
  bool first = true;
  for (uint32_t i = 0; i < kFacilityCount; ++i) {
    if ((r.UnavailableMask() & (1u << static_cast<uint32_t>(facts[i].Which))) == 0) continue;
    if (!first) t.Raw(", ");
    t.Raw(facts[i].Id);
    first = false;
  }
  t.Raw("]\n");
}

// A UCS-2 text of the byte pool as a YAML double-quoted scalar: units
// outside printable ASCII as \u escapes.
void WriteUcs2(const Recorder& r, uint64_t offset, uint64_t length, Text& t) {
  t.Raw("\"");
  for (uint64_t k = 0; k < length; ++k) {
    const uint8_t* unit = &r.Bytes()[offset + 2 * k];
    uint32_t c = unit[0] | unit[1] << 8;
    if (c == '"' || c == '\\') {
      t.Byte('\\');
      t.Byte(static_cast<uint8_t>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      t.Byte(static_cast<uint8_t>(c));
    } else {
      t.Print(u"\\u%04X", c);
    }
  }
  t.Raw("\"");
}

void WriteFiles(const Recorder& r, Text& t) {
  if (r.Files().Size() == 0) return;
  t.Raw("files:\n");
  for (uint64_t i = 0; i < r.Files().Size(); ++i) {
    const FileFact& file = r.Files()[i];
    t.Raw("  - name: ");
    WriteUcs2(r, file.NameOffset, file.NameLength, t);
    t.Raw("\n");
    switch (file.Status) {
      case FileReadStatus::Ok:
        if (file.DataLength != 0) {
          const uint8_t* data = &r.Bytes()[file.DataOffset];
          t.HexBytes("    ", file.DataLength, [&](uint64_t i) { return data + i; });
        }
        break;
      case FileReadStatus::CannotOpen:
        t.Raw("    open-fails: true\n");
        break;
      case FileReadStatus::ReadError:
        t.Raw("    read-fails: true\n");
        break;
      case FileReadStatus::NoMemory:
        break;
    }
  }
}

// The part of extent e inside [low, high), as [start, end); false when none.
bool Clip(const MemoryExtent& e, uint64_t low, uint64_t high, uint64_t& start, uint64_t& end) {
  if (e.Base >= high || e.Base + e.Length <= low) return false;
  start = e.Base < low ? low : e.Base;
  end = e.Length > high - e.Base ? high : e.Base + e.Length;
  return start < end;
}

// Writes the extents inside [low, high) as entries: header(start) and then
// "hex:" with the bytes of extents at most kMaxHole bytes apart, a byte
// between them as "..". The extents are sorted and do not overlap.
template <typename Header>
void WriteGroups(const Recorder& r, uint64_t low, uint64_t high, const char* indent, Text& t,
                 Header header) {
  const PoolArray<MemoryExtent>& m = r.Memory();
  uint64_t start = 0, end = 0;
  for (uint64_t i = 0; i < m.Size();) {
    if (!Clip(m[i], low, high, start, end)) {
      ++i;
      continue;
    }
    uint64_t last = i + 1, groupEnd = end;
    for (uint64_t s, e; last < m.Size() && Clip(m[last], low, high, s, e); ++last) {
      if (s - groupEnd > kMaxHole) break;
      groupEnd = e;
    }
    const uint64_t groupStart = start;
    header(groupStart);
    // The bytes are asked for in order: an extent at a time.
    t.HexBytes(indent, groupEnd - groupStart, [&](uint64_t k) -> const uint8_t* {
      uint64_t at = groupStart + k;
      while (at >= end && i + 1 < last) Clip(m[++i], low, high, start, end);
      return at >= start && at < end ? m[i].Bytes + (at - m[i].Base) : nullptr;
    });
    i = last;
  }
}

void WriteMemory(const Recorder& r, Text& t) {
  bool any = false;
  auto header = [&](uint64_t base) {
    if (!any) t.Raw("memory:\n");
    any = true;
    t.Raw("  - base: ");
    t.Hex(base);
    t.Raw("\n");
  };
  WriteGroups(r, 0, kFlashBase, "    ", t, header);
  WriteGroups(r, k4GiB, ~0ull, "    ", t, header);
}

void WriteFlash(const Recorder& r, Text& t) {
  bool any = false;
  WriteGroups(r, kFlashBase, k4GiB, "      ", t, [&](uint64_t base) {
    if (!any) t.Raw("flash:\n  modules:\n");
    any = true;
    t.Raw("    - address: ");
    t.Hex(base);
    t.Raw("\n");
  });
}

bool SameFunction(const PciFact& a, const PciFact& b) {
  return a.Bus == b.Bus && a.Device == b.Device && a.Function == b.Function;
}

void WritePci(const Recorder& r, Text& t) {
  const PoolArray<PciFact>& facts = r.Pci();
  if (facts.Size() == 0) return;
  t.Raw("pci:\n");
  for (uint64_t i = 0; i < facts.Size(); ++i) {
    bool first = true;
    for (uint64_t k = 0; k < i && first; ++k) first = !SameFunction(facts[k], facts[i]);
    if (!first) continue;
    const PciWindow* window = nullptr;
    for (uint64_t w = 0; w < r.PciWindows().Size(); ++w) {
      const PciWindow& candidate = r.PciWindows()[w];
      if (candidate.Bus == facts[i].Bus && candidate.Device == facts[i].Device &&
          candidate.Function == facts[i].Function) {
        window = &candidate;
      }
    }
    t.Print(u"  - bus: %d\n", facts[i].Bus);
    t.Print(u"    device: %d\n", facts[i].Device);
    t.Print(u"    function: %d\n", facts[i].Function);
    t.Raw("    registers: {");
    bool separator = false;
    for (uint64_t k = i; k < facts.Size(); ++k) {
      const PciFact& f = facts[k];
      if (!SameFunction(f, facts[i]) || f.Kind != PciFactKind::Register) continue;
      // A window's own registers are the window's, below.
      if (window != nullptr && (f.Key == 0xE4 || f.Key == 0xE8)) continue;
      t.Raw(separator ? ", " : "");
      separator = true;
      t.Print(u"0x%02X: 0x%08X", f.Key, f.Value);
    }
    t.Raw("}\n");
    if (window == nullptr) continue;
    t.Raw("    feature-window:\n      index: ");
    t.Hex(window->InitialKnown ? window->Initial : 0);
    t.Raw("\n      data: {");
    separator = false;
    for (uint64_t k = i; k < facts.Size(); ++k) {
      const PciFact& f = facts[k];
      if (!SameFunction(f, facts[i]) || f.Kind != PciFactKind::WindowData) continue;
      t.Raw(separator ? ", " : "");
      separator = true;
      t.Print(u"0x%X: 0x%08X", f.Key, f.Value);
    }
    t.Raw("}\n");
  }
}

void WriteProcessor(const ProcessorFacts& facts, const ProcessorFacts* runs, uint32_t apicId,
                    Text& t) {
  t.Print(u"    - apic-id: 0x%X\n", apicId);
  if (facts.Leaf1Known) t.Leaf("      ", "cpuid-1", facts.Leaf1);
  if (facts.Leaf7Known) t.Leaf("      ", "cpuid-7", facts.Leaf7);
  if (facts.MsrCount != 0) {
    t.Raw("      msrs: {");
    for (uint32_t i = 0; i < facts.MsrCount; ++i) {
      t.Print(i == 0 ? u"0x%X: " : u", 0x%X: ", facts.Msrs[i].Index);
      t.Hex(facts.Msrs[i].Value);
    }
    t.Raw("}\n");
  }
  if (facts.MicrocodeKnown) t.Key("      ", "microcode", facts.Microcode);
  if (facts.BiosSignIdKnown) t.Key("      ", "bios-sign-id", facts.BiosSignId);
  if (facts.Cr4Known) t.Key("      ", "cr4", facts.Cr4);
  if (facts.GetsecKnown) t.Key("      ", "getsec-capabilities", facts.GetsecCapabilities);
  if (runs != nullptr && runs->RunErrorKnown) {
    t.Key("      ", "run-error", runs->RunError);
    if (runs->RunErrorAfter != 0) t.Key("      ", "run-error-after", runs->RunErrorAfter);
  }
}

void WriteProcessors(const Recorder& r, Text& t) {
  const MpFacts& mp = r.Mp();
  uint64_t ilp = mp.IlpKnown ? mp.Ilp : 0;
  uint64_t listed = r.Aps().Size();
  if (listed <= ilp) listed = ilp + 1;
  if (listed > kMaxRecordedProcessors) listed = kMaxRecordedProcessors;
  t.Raw("processors:\n");
  t.Key("  ", "ilp", ilp);
  if (mp.CountKnown[0]) t.Key("  ", "pi-count", mp.Count[0]);
  if (mp.CountKnown[1]) t.Key("  ", "framework-count", mp.Count[1]);
  t.Raw("  list:\n");
  // APIC IDs must be unique; a processor whose ID was never read takes the
  // lowest one no other processor holds.
  const ProcessorFacts none{};
  auto factsOf = [&](uint64_t n) -> const ProcessorFacts& {
    if (n == ilp) return r.Bsp();
    return n < r.Aps().Size() ? r.Aps()[n] : none;
  };
  bool used[256] = {};
  for (uint64_t n = 0; n < listed; ++n) {
    if (factsOf(n).ApicIdKnown) used[factsOf(n).ApicId & 0xFF] = true;
  }
  uint32_t spare = 0;
  for (uint64_t n = 0; n < listed; ++n) {
    const ProcessorFacts* runs = n < r.Aps().Size() ? &r.Aps()[n] : nullptr;
    const ProcessorFacts& facts = factsOf(n);
    uint32_t apicId = facts.ApicId;
    if (!facts.ApicIdKnown) {
      while (spare < 256 && used[spare]) ++spare;
      apicId = spare < 256 ? spare : 0xFF;
      if (spare < 256) used[spare] = true;
    }
    WriteProcessor(facts, runs, apicId, t);
  }
}

void WriteTpm(const Recorder& r, Text& t) {
  const TisFacts& tis = r.Tis();
  bool chip = (tis.AccessKnown && tis.Access != 0xFF) || (tis.VidKnown && tis.Vid != 0xFFFF);
  if (!chip && !r.TcgLocated() && !r.Tcg2Located()) return;
  // The family the chip answers as: the firmware protocol names it; on the
  // TIS alone the first command's tag does (TPM 1.2 tags are 0x00Cx).
  bool tpm12 = r.TcgLocated();
  if (!r.TcgLocated() && !r.Tcg2Located()) {
    for (uint64_t i = 0; i < r.TpmExchanges().Size(); ++i) {
      const TpmExchangeFact& e = r.TpmExchanges()[i];
      if (e.Path == TpmPath::Tis && e.CommandLength >= 2) {
        tpm12 = r.Bytes()[e.CommandOffset] == 0x00;
        break;
      }
    }
  }
  t.Raw("tpm:\n");
  t.Raw(tpm12 ? "  family: '1.2'\n" : "  family: '2.0'\n");
  t.Raw(r.Tcg2Located()  ? "  firmware-protocol: tcg2\n"
        : r.TcgLocated() ? "  firmware-protocol: tcg\n"
                         : "  firmware-protocol: none\n");
  if (tis.AccessKnown) t.Key("  ", "access", tis.Access);
  if (tis.VidKnown) t.Key("  ", "vid", tis.Vid);
  if (tis.DidKnown) t.Key("  ", "did", tis.Did);
  if (tis.RidKnown) t.Key("  ", "rid", tis.Rid);
  // A device that never took a command byte (nothing behind the registers,
  // or a TPM that never offered a burst count) answers STS as it did.
  bool tisExchange = false;
  for (uint64_t i = 0; i < r.TpmExchanges().Size(); ++i) {
    tisExchange = tisExchange || r.TpmExchanges()[i].Path == TpmPath::Tis;
  }
  if (tis.StsKnown && !tisExchange) t.Key("  ", "sts", tis.Sts);
}

void WriteCaptureSection(const Recorder& r, Text& t) {
  if (r.ConfigTableCount() == 0 && r.TpmExchanges().Size() == 0 && !r.ArgumentsKept()) {
    t.Raw("capture: {}\n");
    return;
  }
  t.Raw("capture:\n");
  if (r.ArgumentsKept()) {
    // The command line the run was started with, which its replay uses.
    t.Raw("  arguments: [");
    for (uint64_t i = 0; i < r.Arguments().Size(); ++i) {
      if (i != 0) t.Raw(", ");
      WriteUcs2(r, r.Arguments()[i].Offset, r.Arguments()[i].Length, t);
    }
    t.Raw("]\n");
  }
  if (r.ConfigTableCount() != 0) {
    t.Raw("  config-tables:\n");
    for (uint32_t i = 0; i < r.ConfigTableCount(); ++i) {
      const ConfigTableFact& c = r.ConfigTables()[i];
      const Guid& g = c.VendorGuid;
      t.Print(u"    - guid: %08X-%04X-%04X-%02X%02X-", g.Data1, g.Data2, g.Data3, g.Data4[0],
              g.Data4[1]);
      t.Print(u"%02X%02X%02X%02X%02X%02X\n", g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
              g.Data4[6], g.Data4[7]);
      if (c.Found) {
        t.Key("      ", "address", c.Address);
      } else {
        t.Raw("      present: false\n");
      }
    }
  }
  if (r.TpmExchanges().Size() != 0) {
    t.Raw("  tpm-exchanges:\n");
    for (uint64_t i = 0; i < r.TpmExchanges().Size(); ++i) {
      const TpmExchangeFact& e = r.TpmExchanges()[i];
      t.Raw(e.Path == TpmPath::Tis    ? "    - path: tis\n"
            : e.Path == TpmPath::Tcg  ? "    - path: tcg\n"
                                      : "    - path: tcg2\n");
      t.Raw("      command: ");
      t.HexBytesInline(&r.Bytes()[e.CommandOffset], e.CommandLength);
      t.Raw("\n      response: ");
      t.HexBytesInline(e.ResponseLength != 0 ? &r.Bytes()[e.ResponseOffset] : nullptr,
                       e.ResponseLength);
      t.Raw("\n");
      if (e.Status != kEfiSuccess) t.Key("      ", "status", e.Status);
    }
  }
}

// The last line: how many bytes come before it and their SHA-256, so that a
// loader tells a whole capture from a cut or damaged one.
void WriteEndRecord(PoolArray<uint8_t>& out, uint64_t start, Text& t) {
  if (!t.Ok()) return;
  uint64_t length = out.Size() - start;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, out.Data() + start, length);
  SHA256_Final(digest, &context);
  t.Raw(kCaptureEndRecord);
  t.Decimal(length);
  t.Raw(kCaptureEndDigest);
  for (uint8_t byte : digest) t.Print(u"%02x", byte);
  t.Raw("\n");
}

}  // namespace

bool WriteCapture(const Recorder& recorder, PoolArray<uint8_t>& out) {
  const uint64_t start = out.Size();
  Text t(out);
  t.Raw(kCaptureFirstLine);
  t.Raw(
      "\n# A capture: every fact one QUORLIN64 run read from its platform, as a\n"
      "# platform profile. Replay it with: quorlin64 --platform FILE [options]\n");
  if (!recorder.Complete()) {
    t.Raw("# Some facts could not be kept; a replay may stop for want of one.\n");
  }
  t.Raw("format: 3\nname: capture\n");
  WriteFirmware(recorder, t);
  WriteFiles(recorder, t);
  WriteMemory(recorder, t);
  WritePci(recorder, t);
  WriteProcessors(recorder, t);
  WriteTpm(recorder, t);
  WriteFlash(recorder, t);
  WriteCaptureSection(recorder, t);
  WriteEndRecord(out, start, t);
  return t.Ok();
}

}  // namespace q64::record
