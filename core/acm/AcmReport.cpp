// The "acm" section of the JSON report: each module's header, info table,
// ID lists, digests and findings.
#include "acm/Acm.h"

#include "acm/AcmFormat.h"
#include "acm/AcmModule.h"
#include "common/ByteView.h"
#include "report/ReportSection.h"

namespace q64 {
namespace {

void WriteAcmHeader(JsonOut& o, const ByteView& m) {
  using namespace acm;
  o.w.Key("Header");
  if (!m.Has(0, kFixedHeaderBytes)) {
    o.w.Null();
    return;
  }
  o.w.BeginObject();
  o.Hex("ModuleType", m.U32(kModuleType));
  o.Hex("HeaderLen", m.U32(kHeaderLen));
  o.Hex("HeaderVersion", m.U32(kHeaderVersion));
  o.Hex("ChipsetId", m.U16(kChipsetId));
  o.Hex("Flags", m.U16(kFlags));
  o.Hex("ModuleVendor", m.U32(kModuleVendor));
  o.Hex("Date", m.U32(kDate));
  o.Hex("Size", m.U32(kSize));
  o.Hex("CpuMinAcmVersion", m.U32(kCpuMinAcmVersion));
  o.Hex("CodeControl", m.U32(kCodeControl));
  o.Hex("ErrorEntryPoint", m.U32(kErrorEntryPoint));
  o.Hex("GdtLimit", m.U32(kGdtLimit));
  o.Hex("GdtBasePtr", m.U32(kGdtBasePtr));
  o.Hex("SegSel", m.U32(kSegSel));
  o.Hex("EntryPoint", m.U32(kEntryPoint));
  o.Hex("KeySize", m.U32(kKeySize));
  o.Hex("ScratchSize", m.U32(kScratchSize));
  o.Hex("RsaPubExp", m.U32(kRsaPubExp));
  o.w.EndObject();
}

void WriteAcmInfoTable(JsonOut& o, const ByteView& m) {
  using namespace acm;
  o.w.Key("InfoTable");
  const uint64_t t = InfoTableOffset(m);
  if (!m.Has(t, kInfoTableBytes)) {
    o.w.Null();
    return;
  }
  o.w.BeginObject();
  // The table's UUID as the section shows it: four 32-bit words.
  o.Hex("Uuid0", m.U32(t + kInfoUuid));
  o.Hex("Uuid1", m.U32(t + kInfoUuid + 4));
  o.Hex("Uuid2", m.U32(t + kInfoUuid + 8));
  o.Hex("Uuid3", m.U32(t + kInfoUuid + 12));
  o.Hex("ChipsetAcmType", m.U8(t + kInfoChipsetAcmType));
  o.Hex("Version", m.U8(t + kInfoVersion));
  o.Hex("Length", m.U16(t + kInfoLength));
  o.Hex("ChipsetIdList", m.U32(t + kInfoChipsetIdList));
  o.Hex("OsSinitDataVer", m.U32(t + kInfoOsSinitDataVer));
  o.Hex("MinMleHeaderVer", m.U32(t + kInfoMinMleHeaderVer));
  o.Hex("Capabilities", m.U32(t + kInfoCapabilities));
  o.Hex("AcmVersion", m.U8(t + kInfoAcmVersion));
  o.Hex("AcmRevision", static_cast<uint64_t>(m.U8(t + kInfoAcmRevision + 2)) << 16 |
                           static_cast<uint64_t>(m.U8(t + kInfoAcmRevision + 1)) << 8 |
                           m.U8(t + kInfoAcmRevision));
  if (m.U8(t + kInfoVersion) >= kInfoVersionProcessorList) {
    o.Hex("ProcessorIdList", m.U32(t + kInfoProcessorIdList));
  }
  o.w.EndObject();
}

// Entries that lie wholly inside the module, as the section shows them.
void WriteAcmLists(JsonOut& o, const ByteView& m) {
  using namespace acm;
  const uint64_t t = InfoTableOffset(m);
  const bool hasInfo = m.Has(t, kInfoTableBytes);
  o.w.Key("ChipsetIdList");
  o.w.BeginArray();
  if (hasInfo) {
    const IdListPlace place = ChipsetList(m);
    for (uint64_t j = 0; j < place.EntriesInside; ++j) {
      const uint64_t e = place.Offset + kListEntries + j * kChipsetEntryBytes;
      o.w.BeginObject();
      o.Hex("Flags", m.U32(e + kChipsetEntryFlags));
      o.Hex("VendorId", m.U16(e + kChipsetEntryVendorId));
      o.Hex("DeviceId", m.U16(e + kChipsetEntryDeviceId));
      o.Hex("RevisionId", m.U16(e + kChipsetEntryRevisionId));
      o.w.EndObject();
    }
  }
  o.w.EndArray();
  o.w.Key("ProcessorIdList");
  o.w.BeginArray();
  if (hasInfo && m.U8(t + kInfoVersion) >= kInfoVersionProcessorList) {
    const IdListPlace place = ProcessorList(m);
    for (uint64_t j = 0; j < place.EntriesInside; ++j) {
      const uint64_t e = place.Offset + kListEntries + j * kProcessorEntryBytes;
      o.w.BeginObject();
      o.Hex("Fms", m.U32(e + kProcessorEntryFms));
      o.Hex("FmsMask", m.U32(e + kProcessorEntryFmsMask));
      o.Hex("PlatformId", m.U64(e + kProcessorEntryPlatformId));
      o.Hex("PlatformMask", m.U64(e + kProcessorEntryPlatformMask));
      o.w.EndObject();
    }
  }
  o.w.EndArray();
}

void WriteAcmModule(JsonOut& o, const AcmList& list, uint64_t i) {
  const ByteView m{list.Image[i], list.Image[i] != nullptr ? list.ImageSize[i] : 0};
  o.w.BeginObject();
  o.Num("Number", i);
  o.HexIf("FlashAddress", list.FromFlash, list.FlashAddress[i]);
  o.Num("ImageSize", m.Size);
  WriteAcmHeader(o, m);
  // Where the table was read: (HeaderLen + ScratchSize) x 4, once the copy
  // holds both fields.
  o.HexIf("InfoTableOffset", m.Has(0, acm::kRsaPubKey), acm::InfoTableOffset(m));
  // The whole key, KeySize x 4 bytes from 0x80, when the copy holds it.
  const uint64_t keyBytes = static_cast<uint64_t>(m.U32(acm::kKeySize)) * 4;
  if (const uint8_t* key = m.Has(0, acm::kRsaPubKey) ? m.Bytes(acm::kRsaPubKey, keyBytes) : nullptr;
      key != nullptr) {
    o.Bytes("RsaPubKey", key, keyBytes);
  } else {
    o.Null("RsaPubKey");
  }
  WriteAcmInfoTable(o, m);
  WriteAcmLists(o, m);
  if (list.PublicKeyHash[i] != nullptr) {
    o.Bytes("PublicKeyHash", list.PublicKeyHash[i], kAcmDigestBytes);
  } else {
    o.Null("PublicKeyHash");
  }
  if (list.ModuleHash[i] != nullptr) {
    o.Bytes("ModuleHash", list.ModuleHash[i], kAcmDigestBytes);
  } else {
    o.Null("ModuleHash");
  }
  const uint64_t errors = list.AcmErrorsMask[i];
  o.Hex("ErrorsMask", errors);
  o.w.Key("Findings");
  o.w.BeginArray();
  const MessageTable table = AcmErrorsTable();
  for (size_t r = 0; r < table.Count; ++r) {
    if ((errors & table.Rows[r].Bit) == 0) continue;
    char id[48];
    FindingId("acm", table.Rows[r].Bit, id);
    o.w.BeginObject();
    o.Text("id", id);
    o.Hex("bit", table.Rows[r].Bit);
    o.w.Key("message");
    WriteMessage(o.w, table.Rows[r].Message);
    o.w.EndObject();
  }
  o.w.EndArray();
  const char* verdict =
      errors != 0 ? "failure" : (list.ModuleHash[i] != nullptr ? "success" : "not verified");
  o.Text("Verdict", verdict);
  o.w.EndObject();
}

}  // namespace

void WriteAcmReport(JsonOut& o, const AcmList& list, const FlashBiosAcmList& flash, bool loaded) {
  if (!BeginSection(o, "acm", loaded)) return;
  o.Text("Source", list.FromFlash ? "flash" : "file");
  if (list.FromFlash) {
    o.Null("FileName");
  } else {
    o.w.Key("FileName");
    o.w.String(list.FileName);
  }
  o.w.Key("Modules");
  o.w.BeginArray();
  for (uint64_t i = 0; i < list.Count && i < kMaxAcms; ++i) WriteAcmModule(o, list, i);
  o.w.EndArray();
  o.w.Key("FlashBiosAcms");
  o.w.BeginArray();
  for (uint64_t i = 0; i < flash.Count && i < kFlashBiosAcmSlots; ++i) o.w.Hex(flash.Address[i]);
  o.w.EndArray();
  EndSection(o);
}

}  // namespace q64
