// The "launch_registers" section of the JSON report, with the error code
// decoded as the register section prints it.
#include "launchregs/LaunchRegisters.h"

#include "chipset/Chipset.h"
#include "report/ReportSection.h"
#include "report/TextCapture.h"

namespace q64 {
namespace {

// The decoded QEL.ERRORCODE lines exactly as the register section prints
// them, one string a line, blank lines left out.
void WriteErrorCodeText(JsonOut& o, uint64_t errorCode, uint64_t mchFamily) {
  TextCapture capture;
  if (mchFamily <= 2) {
    DecodeErrorCodeClassic(capture, errorCode, mchFamily);
  } else {
    DecodeErrorCodeExtended(capture, errorCode);
  }
  o.w.Key("ErrorCodeText");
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

}  // namespace

void WriteLaunchRegistersReport(JsonOut& o, const LaunchRegisterSnapshot& s,
                                const ChipsetIdentity& chipset, bool collected, bool senterDone) {
  if (!BeginSection(o, "launch_registers", collected)) return;
  o.Hex("Sts", s.Sts);
  o.Hex("Ests", s.Ests);
  o.Hex("ErrorCode", s.ErrorCode);
  WriteErrorCodeText(o, s.ErrorCode, chipset.MchFamily);
  o.Hex("VerFsbif", s.VerFsbif);
  o.Hex("DidVid", s.DidVid);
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
  EndSection(o);
}

}  // namespace q64
