// The "chipset" section of the JSON report.
#include "chipset/Chipset.h"

#include "report/ReportSection.h"
#include "report/Unavailable.h"

namespace q64 {
namespace {

// A family equal to kFamilyUnknown (777) is written as null under the same key, so a reader of the
// report cannot take 777 for a real family number. Other values, 0 included, go out as plain
// numbers.
void Family(JsonOut& o, const char* key, uint64_t family) {
  if (family == kFamilyUnknown) {
    o.Null(key);
  } else {
    o.Num(key, family);
  }
}

}  // namespace

// The section is passed as collected on every call, so the result of BeginSection is not tested
// here.
void WriteChipsetReport(JsonOut& o, const ChipsetIdentity& c, const UnavailableFacts& unavailable) {
  BeginSection(o, "chipset", true, unavailable, {Facility::TsegEnd});
  o.Hex("PlatformId", c.PlatformId);
  o.Hex("CpuSignature", c.CpuSignature);
  o.Hex("MchDid", c.MchDid);
  o.Hex("MchRid", c.MchRid);
  Family(o, "MchFamily", c.MchFamily);
  o.Hex("PchDid", c.PchDid);
  o.Hex("PchRid", c.PchRid);
  Family(o, "PchFamily", c.PchFamily);
  o.Hex("MchBar", c.MchBar);
  o.Hex("PchLpcE8", c.PchLpcE8);
  o.Hex("PchLpcE4", c.PchLpcE4);
  o.Hex("ImcCfgD8", c.ImcCfgD8);
  o.Hex("ImcCfgD4", c.ImcCfgD4);
  o.Hex("ImcRemapBar", c.ImcRemapBar);
  o.Hex("MchQelEnable", c.MchQelEnable);
  o.Hex("MchProductionKey", c.MchProductionKey);
  o.Hex("QelEnable", c.QelEnable);
  o.Hex("PchFeatureBits", c.PchFeatureBits);
  o.Hex("MchBar50FC", c.MchBar50FC);
  o.Hex("McDpr", c.McDpr);
  o.Hex("TsegBase", c.TsegBase);
  o.Hex("D22Reg6C", c.D22Reg6C);
  // Bgsm holds a register value only when BgsmRead is set, so the flag goes along with it.
  o.HexIf("Bgsm", c.BgsmRead, c.Bgsm);
  EndSection(o);
}

}  // namespace q64
