// The "pcr_replay" section of the JSON report.
#include "measure/Pcr.h"

#include "report/ReportSection.h"

namespace q64 {
namespace {

// Both keys are written either way: without a replay they are null, even if a register value was
// read, and neither pointer is then dereferenced here.
void PcrReplay(JsonOut& o, const char* key, bool replayed, const uint8_t* expected,
               const uint8_t* read) {
  o.w.Key(key);
  o.w.BeginObject();
  o.Flag("Replayed", replayed);
  if (replayed) {
    o.Bytes("Expected", expected, kPcrDigestBytes);
    o.Bytes("Read", read, kPcrDigestBytes);
  } else {
    o.Null("Expected");
    o.Null("Read");
  }
  o.w.EndObject();
}

}  // namespace

void WritePcrReplayReport(JsonOut& o, const PcrCheck& pcr, const TpmState& tpm,
                          const PcrReplayFacts& facts) {
  if (!BeginSection(o, "pcr_replay", facts.Ran)) return;
  if (!facts.SinitMeasured) {
    o.Null("Layout");
  } else {
    o.Text("Layout", facts.DetailsLayout ? "details" : "legacy");
  }
  o.Bytes("SinitPcr17", pcr.SinitPcr17, kPcrDigestBytes);
  // Without SinitMeasured this flag still picks a pair of arrays below, but PcrReplay uses the
  // pointers only when that register's own replay flag is set.
  const bool details = facts.DetailsLayout;
  PcrReplay(o, "Pcr17", pcr.Pcr17Replayed, details ? pcr.DetailsPcr17 : pcr.LegacyPcr17,
            tpm.Pcr17Value);
  PcrReplay(o, "Pcr18", pcr.Pcr18Replayed, details ? pcr.AuthoritiesPcr18 : pcr.LegacyPcr18,
            tpm.Pcr18Value);
  EndSection(o);
}

}  // namespace q64
