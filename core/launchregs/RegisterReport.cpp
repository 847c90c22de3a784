// The "launch_registers" section of the JSON report, with the error code
// decoded as the register section prints it.
#include "launchregs/LaunchRegisters.h"

#include "chipset/Chipset.h"
#include "report/ReportSection.h"
#include "report/TextCapture.h"

namespace q64 {
namespace {

// The captured text under key, one string a line, blank lines left out.
void WriteLines(JsonOut& o, const char* key, const TextCapture& capture) {
  o.w.Key(key);
  o.w.BeginArray();
  const char16_t* text = capture.Text();
  size_t start = 0;
  for (size_t i = 0; i <= capture.Length(); ++i) {
    if (i < capture.Length() && text[i] != u'\r' && text[i] != u'\n') continue;
    if (i > start) o.w.String(text + start, i - start);
    start = i + 1;
  }
  o.w.EndArray();
}

// The decoded QEL.ERRORCODE lines exactly as the register section prints
// them, then what the code says beyond them.
void WriteErrorCode(JsonOut& o, uint64_t errorCode, uint64_t mchFamily) {
  TextCapture decoded;
  if (mchFamily <= 2) {
    DecodeErrorCodeClassic(decoded, errorCode, mchFamily);
  } else {
    DecodeErrorCodeExtended(decoded, errorCode);
  }
  WriteLines(o, "ErrorCodeText", decoded);
  const ErrorCodeReading reading = ReadErrorCode(errorCode, mchFamily > 2);
  o.HexIf("ProcessorErrorCode", reading.FromProcessor, reading.ProcessorCode);
  o.HexIf("MinorErrorCodeHigh", reading.MinorHighSet, reading.MinorHigh);
  TextCapture notes;
  PrintErrorCodeReading(notes, reading);
  WriteLines(o, "ErrorCodeNotes", notes);
}

// QEL.DIDVID field by field; the console shows bits 31:0 alone.
void WriteDidVidFields(JsonOut& o, uint64_t didVid) {
  o.w.Key("DidVidFields");
  o.w.BeginObject();
  o.Hex("VendorId", didVid & 0xFFFF);
  o.Hex("DeviceId", (didVid >> 16) & 0xFFFF);
  o.Hex("RevisionId", (didVid >> 32) & 0xFFFF);
  o.Hex("ExtendedId", didVid >> 48);
  o.w.EndObject();
}

constexpr uint64_t kVerFsbifNotImplemented = 0xFFFFFFFF;
constexpr uint64_t kBit31 = 1ull << 31;

// Bit 31 of VER.FSBIF (null when its low 32 bits are all ones: the register
// is not implemented) and of VER.EMIF, named by position only: what the bit
// means is not settled.
void WriteVerBit31(JsonOut& o, const LaunchRegisterSnapshot& s) {
  if ((s.VerFsbif & 0xFFFFFFFF) == kVerFsbifNotImplemented) {
    o.Null("VerFsbifBit31");
  } else {
    o.Flag("VerFsbifBit31", s.VerFsbif & kBit31);
  }
  o.Flag("VerEmifBit31", s.VerEmif & kBit31);
}

// What the registers say that the rest of the machine contradicts, each as
// an id and a text. A measured launch needs SMX on every processor, so a
// status that says launched while the ILP reports no SMX is not to be
// trusted. After a launch only the ILP is described, so it is the one
// processor the report can judge.
void WriteContradictions(JsonOut& o, const ProcessorTable& processors, bool senterDone) {
  o.w.Key("Contradictions");
  o.w.BeginArray();
  const ProcessorRecord* ilp = ProcessorSlot(processors, processors.IlpIndex);
  if (senterDone && ilp != nullptr && ilp->SmxSupported == 0) {
    o.w.BeginObject();
    o.Text("id", "launched-without-smx");
    o.Text("text",
           "QEL.STS says launched (SENTER.DONE.STS = 1), but the processor the program runs on "
           "reports no SMX (CPUID.1.ECX[6] = 0), which a launch needs");
    o.w.EndObject();
  }
  o.w.EndArray();
}

}  // namespace

void WriteLaunchRegistersReport(JsonOut& o, const LaunchRegisterSnapshot& s,
                                const ChipsetIdentity& chipset, const ProcessorTable& processors,
                                bool collected, bool senterDone,
                                const UnavailableFacts& unavailable) {
  if (!BeginSection(o, "launch_registers", collected, unavailable, {Facility::ErrorStatus2})) {
    return;
  }
  o.Hex("Sts", s.Sts);
  o.Hex("Ests", s.Ests);
  o.Hex("ErrorCode", s.ErrorCode);
  WriteErrorCode(o, s.ErrorCode, chipset.MchFamily);
  o.Hex("VerFsbif", s.VerFsbif);
  o.Hex("DidVid", s.DidVid);
  WriteDidVidFields(o, s.DidVid);
  o.Hex("VerEmif", s.VerEmif);
  o.Hex("SinitBase", s.SinitBase);
  o.Hex("SinitSize", s.SinitSize);
  o.Hex("HeapBase", s.HeapBase);
  o.Hex("HeapSize", s.HeapSize);
  o.Hex("Register310", s.Register310);
  o.Hex("Register318", s.Register318);
  o.Hex("Dpr", s.Dpr);
  o.HexWords("PublicKey", s.PublicKey, 4);
  o.Flag("SenterDone", senterDone);
  WriteVerBit31(o, s);
  o.HexIf("ErrorStatus2", s.ErrorStatus2Read, s.ErrorStatus2);
  WriteContradictions(o, processors, senterDone);
  EndSection(o);
}

}  // namespace q64
