// The "tpm" section of the JSON report.
#include "tpm/Tpm.h"

#include "report/ReportSection.h"
#include "report/Unavailable.h"

namespace q64 {
namespace {

// Writes one entry of the index list. Content needs both a buffer and a read that did not fail:
// readResult counts as a failure only when readResultKnown is true, so a caller that has no result
// still gets its bytes shown. In the other cases the key stays, with null as its value.
void NvIndex(JsonOut& o, const char* name, uint32_t index, bool readResultKnown,
             uint64_t readResult, const uint8_t* content, size_t length, bool attributesRead,
             uint32_t attributes) {
  o.w.BeginObject();
  o.Text("Name", name);
  o.Hex("Index", index);
  o.HexIf("ReadResult", readResultKnown, readResult);
  if (content != nullptr && (!readResultKnown || readResult == 0)) {
    o.Bytes("Content", content, length);
  } else {
    o.Null("Content");
  }
  o.HexIf("Attributes", attributesRead, attributes);
  o.w.EndObject();
}

// Follows the same rule as NvIndex, with one more condition: a length of 0 also gives a null
// Value. The TPM 2.0 caller relies on this for lengths it cannot use.
void Pcr(JsonOut& o, uint32_t index, bool readResultKnown, uint32_t readResult,
         const uint8_t* value, size_t length) {
  o.w.BeginObject();
  o.Num("Index", index);
  o.HexIf("ReadResult", readResultKnown, readResult);
  if ((!readResultKnown || readResult == 0) && length > 0) {
    o.Bytes("Value", value, length);
  } else {
    o.Null("Value");
  }
  o.w.EndObject();
}

}  // namespace

void WriteTpmReport(JsonOut& o, const TpmState& t, const TpmModuleState& m, bool collected,
                    const UnavailableFacts& unavailable) {
  // When BeginSection returns false, nothing more may be written for this section, so the return
  // also skips EndSection.
  if (!BeginSection(o, "tpm", collected, unavailable,
                    {Facility::TisRegisters, Facility::TpmDevice})) {
    return;
  }
  const bool tpm2 = t.Tpm2Flag == 1;
  o.Text("Family", tpm2 ? "2.0" : "1.2");
  // The family decides first, so TcgProtocolFlag matters only for a 1.2 device; "tis" is what
  // remains when that flag is 0.
  o.Text("Path", tpm2 ? "tcg2" : (t.TcgProtocolFlag != 0 ? "tcg" : "tis"));
  // Without the TIS registers the identification was never read.
  if (IsUnavailable(unavailable, Facility::TisRegisters)) {
    o.Null("Access");
    o.Null("Vid");
    o.Null("Did");
    o.Null("Rid");
  } else {
    o.Hex("Access", t.Access);
    o.Hex("Vid", t.Vid);
    o.Hex("Did", t.Did);
    o.Hex("Rid", t.Rid);
  }
  o.w.Key("NvIndices");
  o.w.BeginArray();
  if (tpm2) {
    // A TPM 2.0 read shows its response code only when it failed, and then
    // no content.
    NvIndex(o, "AUX", kNvIndexTpm2Aux, m.Tpm2.AuxReadResult != 0, m.Tpm2.AuxReadResult, m.Tpm2.AuxContent,
            sizeof m.Tpm2.AuxContent, false, 0);
    NvIndex(o, "PS", kNvIndexTpm2Ps, m.Tpm2.PsReadResult != 0, m.Tpm2.PsReadResult, m.Tpm2.PsContent,
            sizeof m.Tpm2.PsContent, false, 0);
    if (m.QveNvIndexFlag) {
      NvIndex(o, "QVE", kNvIndexTpm2Qve, m.Tpm2.QveReadResult != 0, m.Tpm2.QveReadResult, m.Tpm2.QveContent,
              sizeof m.Tpm2.QveContent, false, 0);
    }
  } else {
    NvIndex(o, "PS", kNvIndexPs, true, t.PsReadResult, t.PsContent, sizeof t.PsContent,
            t.PsAttributesReadResult == 0, t.PsAttributes);
    NvIndex(o, "PO", kNvIndexPo, true, t.PoReadResult, t.PoContent, sizeof t.PoContent,
            t.PoAttributesReadResult == 0, t.PoAttributes);
    // On TPM 1.2 the AUX index number is itself a reading, and 0 leaves the entry out.
    if (t.AuxIndexInUse != 0) {
      NvIndex(o, "AUX", t.AuxIndexInUse, true, t.AuxReadResult, t.AuxContent, sizeof t.AuxContent,
              t.AuxAttributesReadResult == 0, t.AuxAttributes);
    }
    if (m.QveNvIndexFlag) {
      // There is no buffer to pass here, so the entry carries the name and index with a null
      // Content.
      NvIndex(o, "QVE", kNvIndexQve, false, 0, nullptr, 0, false, 0);
    }
  }
  o.w.EndArray();
  o.w.Key("Pcrs");
  o.w.BeginArray();
  if (tpm2) {
    if (m.Tpm2.Pcr17Length != 0) {
      // A length larger than the array is passed as 0, which keeps Bytes from reading past
      // Pcr17Value. The entry then appears with a null Value, while a reported length of 0 drops
      // the entry altogether.
      Pcr(o, 17, false, 0, m.Tpm2.Pcr17Value,
          m.Tpm2.Pcr17Length <= sizeof m.Tpm2.Pcr17Value ? m.Tpm2.Pcr17Length : 0);
    }
    if (m.Tpm2.Pcr18Length != 0) {
      Pcr(o, 18, false, 0, m.Tpm2.Pcr18Value,
          m.Tpm2.Pcr18Length <= sizeof m.Tpm2.Pcr18Value ? m.Tpm2.Pcr18Length : 0);
    }
  } else {
    Pcr(o, 17, true, t.Pcr17ReadResult, t.Pcr17Value, sizeof t.Pcr17Value);
    Pcr(o, 18, true, t.Pcr18ReadResult, t.Pcr18Value, sizeof t.Pcr18Value);
  }
  o.w.EndArray();
  if (tpm2) {
    // These four come from TPM 1.2 readings. Writing them as null gives both families the same set
    // of keys.
    o.Null("PermanentFlags");
    o.Null("VolatileFlags");
    o.Null("VersionInfo");
    o.Null("AuxIndexInUse");
  } else {
    o.BytesIfRead("PermanentFlags", t.PermanentFlagsReadResult, t.PermanentFlags,
                  sizeof t.PermanentFlags);
    o.BytesIfRead("VolatileFlags", t.VolatileFlagsReadResult, t.VolatileFlags,
                  sizeof t.VolatileFlags);
    o.BytesIfRead("VersionInfo", t.VersionReadResult, t.VersionInfo, sizeof t.VersionInfo);
    o.Hex("AuxIndexInUse", t.AuxIndexInUse);
  }
  o.Flag("QveNvIndexFlag", m.QveNvIndexFlag);
  EndSection(o);
}

}  // namespace q64
