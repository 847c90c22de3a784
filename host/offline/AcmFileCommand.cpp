/*
 * Examines one ACM file away from the machine it is meant for and answers with text, JSON and an
 * exit status. RunAcmFile checks the signature option and leaves the work to ExamineAcmFile, which
 * reads the file, copies it into a buffer of a simulated platform and runs the verification, the
 * ACM section and CheckFile on it while the console output is captured. CheckFile prints each
 * layout test and records its outcome in AcmFileCheck, which later decides the exit status. These
 * steps share the one buffer, so it is released after the last of them.
 */
#include "host/offline/AcmFileCommand.h"

#include "host/offline/OfflineOutputs.h"

#include <filesystem>
#include <memory>

#include "acm/Acm.h"
#include "acm/AcmModule.h"
#include "app/RunReport.h"
#include "host/offline/ConsoleCapture.h"
#include "host/offline/ErrorCodeCommand.h"
#include "host/report/ReportFile.h"
#include "platforms/profile/HostFile.h"
#include "report/Console.h"

namespace q64::host::offline {
namespace {

using namespace acm;

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::string text;
  switch (sim::ReadRegularFile(path, kAcmFileLimit, text)) {
    case sim::FileProblem::None:
      bytes.assign(text.begin(), text.end());
      return true;
    case sim::FileProblem::CannotOpen:
      error = path + ": cannot open the file";
      return false;
    case sim::FileProblem::NotRegular:
      error = path + ": " + sim::DescribeFileProblem(sim::FileProblem::NotRegular, kAcmFileLimit);
      return false;
    case sim::FileProblem::TooLarge: {
      // The error_code form keeps file_size from throwing if the file has gone since it was read.
      std::error_code ec;
      const uintmax_t size = std::filesystem::file_size(path, ec);
      error = path + ": " + (ec ? std::string("more than") : std::to_string(size)) +
              " bytes; an ACM file holds at most " + std::to_string(kAcmFileLimit) + " bytes";
      return false;
    }
    case sim::FileProblem::CannotRead:
      break;
  }
  error = path + ": cannot read the file";
  return false;
}

// Ends a line that the caller began with its label and values, then sets light gray again so that
// the colour does not run into the next line. failure is printed only when ok is false.
void Verdict(Platform& platform, bool ok, const char16_t* failure) {
  if (ok) {
    SetColor(platform, kEfiGreen);
    ConsolePrint(platform, u"OK");
  } else {
    SetColor(platform, kEfiRed);
    ConsolePrint(platform, u"FAILED: %s", failure);
  }
  SetColor(platform, kEfiLightGray);
  ConsolePrint(platform, u"\n");
}

// One list's line: where it lies and how much of it fits the module.
bool CheckList(Platform& platform, const char16_t* label, const IdListPlace& place) {
  // Both must hold: a count that lies inside the module may still announce entries past its end.
  // With 8 entries announced and 5 inside, the line shows 0x5 of 0x8 and fails.
  bool ok = place.CountInside && place.Fits;
  // The label is passed as the format itself, so it must hold no percent sign.
  ConsolePrint(platform, label);
  if (!place.CountInside) {
    ConsolePrint(platform, u"offset 0x%X, count outside the module ", place.Offset);
    Verdict(platform, false, u"the list lies outside the module");
  } else {
    ConsolePrint(platform, u"offset 0x%X, 0x%X of 0x%X entries inside ", place.Offset,
                 place.EntriesInside, place.Count);
    Verdict(platform, ok, u"entries reach beyond the module");
  }
  return ok;
}

void CheckFile(Platform& platform, const ByteView& m, AcmFileCheck& check) {
  PrintSectionHeader(platform, u"ACM File Check", kEfiWhite);
  check.fileBytes = m.Size;
  const uint64_t table = InfoTableOffset(m);
  // The gate for the reads below: past it, the header and information table lie inside the file.
  // For a shorter file the function returns early, and the later results in check keep the values
  // they came with.
  if (const uint64_t required = RequiredBytes(m); !m.Has(0, required)) {
    ConsolePrint(platform, u"File length                                 = 0x%X bytes ", m.Size);
    SetColor(platform, kEfiRed);
    ConsolePrint(platform, u"FAILED: too short for the header and information table (0x%X bytes)",
                 Whole{required});
    SetColor(platform, kEfiLightGray);
    ConsolePrint(platform, u"\n");
    if (m.Has(0, kRsaPubKey)) {
      // What a HeaderLen or ScratchSize out of reason puts out of reach.
      ConsolePrint(platform, u"Information table (HeaderLen + ScratchSize) = offset 0x%X\n",
                   Whole{table});
    }
    return;
  }
  uint32_t type = m.U32(kModuleType);
  uint32_t vendor = m.U32(kModuleVendor);
  check.moduleTypeOk = type == kModuleTypeChipset && vendor == kModuleVendorId;
  ConsolePrint(platform, u"ModuleType, ModuleVendor                    = 0x%X, 0x%X ", type, vendor);
  Verdict(platform, check.moduleTypeOk, u"a chipset ACM has type 0x2 and vendor 0x8086");
  // The table fits the copy here, so its offset fits 32 bits.
  ConsolePrint(platform, u"Information table (HeaderLen + ScratchSize) = offset 0x%X\n", table);

  uint32_t uuid[4];
  bool allZero = true, allOnes = true;
  for (int w = 0; w < 4; ++w) {
    uuid[w] = m.U32(table + kInfoUuid + 4 * w);
    allZero = allZero && uuid[w] == 0;
    allOnes = allOnes && uuid[w] == 0xFFFFFFFF;
  }
  // A UUID of only zeros or only ones counts as not filled in. It cannot be both, so in the branch
  // below one that is not all zeros is all ones.
  check.uuidPresent = !allZero && !allOnes;
  ConsolePrint(platform, u"Information table UUID                      = %08X %08X %08X %08X", uuid[0],
               uuid[1], uuid[2], uuid[3]);
  if (!check.uuidPresent) {
    SetColor(platform, kEfiYellow);
    ConsolePrint(platform, allZero ? u" (all zeros)" : u" (all ones)");
    SetColor(platform, kEfiLightGray);
  }
  ConsolePrint(platform, u"\n");
  ConsolePrint(platform, u"ChipsetACMType                              = 0x%X %s\n",
               m.U8(table + kInfoChipsetAcmType),
               m.U8(table + kInfoChipsetAcmType) == kAcmTypeSinit ? u"SINIT" : u"BIOS");

  check.declaredBytes = DeclaredLength(m);
  AcmExtent extent = CheckAcmExtent(m);
  if (extent == AcmExtent::SizeOverflows) {
    ConsolePrint(platform, u"Size                                        = 0x%X ", m.U32(kSize));
  } else {
    // Below the overflow, Size x 4 and the file length (under the file
    // limit) fit the formatter's 32 bits.
    ConsolePrint(platform, u"Size x 4 against the file length            = 0x%X of 0x%X bytes ",
                 check.declaredBytes, m.Size);
  }
  switch (extent) {
    case AcmExtent::TooShort:
      Verdict(platform, false, u"Size x 4 cannot hold the header and information table");
      break;
    case AcmExtent::SizeOverflows:
      Verdict(platform, false, u"Size x 4 exceeds 32 bits");
      break;
    case AcmExtent::ShorterThanSize:
      Verdict(platform, false, u"the file is shorter than Size x 4");
      break;
    case AcmExtent::KeyBeyondModule:
    case AcmExtent::Ok:
      // A file shorter than declared has its own case above, so the subtraction cannot wrap. Size
      // counts units of four bytes: a Size of 0x7000 declares 0x1C000 bytes, which leaves 0x4000
      // of padding in a file of 0x20000.
      check.paddingBytes = m.Size - check.declaredBytes;
      Verdict(platform, true, u"");
      if (check.paddingBytes != 0) {
        ConsolePrint(platform, u"Padding after the module                    = 0x%X bytes\n",
                     check.paddingBytes);
      }
      break;
  }
  bool keyOk = extent == AcmExtent::Ok;
  // The key is judged only once the size has passed, as the module's end is what it is measured
  // against. KeyBeyondModule therefore prints OK for the size above and FAILED here.
  if (extent == AcmExtent::Ok || extent == AcmExtent::KeyBeyondModule) {
    ConsolePrint(platform, u"Public key (KeySize x 4 bytes at 0x80)      = 0x%X bytes ",
                 static_cast<uint64_t>(m.U32(kKeySize)) * 4);
    Verdict(platform, keyOk, u"the key reaches beyond the module");
  }
  check.extentOk = keyOk;

  // The lists are checked whatever the extent test gave, so one run shows the results for size and
  // lists together.
  check.chipsetListOk =
      CheckList(platform, u"Chipset ID List                             = ", ChipsetList(m));
  // A table below this version has no processor list, which is not a failure: processorListOk is
  // left alone and RunAcmFile writes null for it.
  check.processorListPresent = m.U8(table + kInfoVersion) >= kInfoVersionProcessorList;
  if (check.processorListPresent) {
    check.processorListOk =
        CheckList(platform, u"Processor ID List                           = ", ProcessorList(m));
  } else {
    ConsolePrint(platform, u"Processor ID List                           = none (table Version 0x%X)\n",
                 m.U8(table + kInfoVersion));
  }
}

// The findings about the module's own layout; the others compare it with a
// platform.
constexpr uint64_t kLayoutErrors = kAcmTooShort | kAcmSizeOverflows | kAcmShorterThanSize |
                                   kAcmKeyBeyondModule | kAcmChipsetListBeyondModule |
                                   kAcmProcessorListBeyondModule;

// The JSON report's text for a run that loaded only this module.
std::string ModuleReport(const AcmList& list) {
  auto records = std::make_unique<RunRecords>();
  records->Acm = list;  // the copy shares the buffers; nothing here frees them
  RunFacts facts{};
  facts.Stamp = CurrentBuildStamp();
  facts.AcmLoaded = true;
  // Called twice with the same records: without a buffer it returns the length needed, then it
  // fills a string of that length.
  std::string text(WriteRunReport(*records, facts, nullptr, 0), '\0');
  uint64_t written = WriteRunReport(*records, facts, reinterpret_cast<uint8_t*>(text.data()), text.size());
  text.resize(written);
  return text;
}

}  // namespace

bool ParseProcessorSignature(const std::string& text, uint32_t* signature) {
  uint64_t value = 0;
  // Shares the error-code parser and adds the limit of 32 bits: 0xFFFFFFFF passes, 0x100000000 is
  // refused. On failure signature is not written.
  if (!ParseErrorCodeValue(text, &value) || value > UINT32_MAX) return false;
  *signature = static_cast<uint32_t>(value);
  return true;
}

AcmFileReport ExamineAcmFile(const std::string& path, std::optional<uint32_t> signature) {
  AcmFileReport info;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, info.error)) return info;
  std::u16string name = sim::Ucs2FromUtf8(path);
  std::string report;
  info.events = CaptureConsole([&](sim::SimPlatform& platform) {
    AcmList list{};
    list.Count = 1;
    list.FromFlash = false;
    // Stops one short of the array's size, so the last element keeps the zero from list{} and ends
    // the name; a longer path is cut.
    for (size_t c = 0; c < name.size() && c + 1 < kAcmFileNameChars; ++c) list.FileName[c] = name[c];
    list.Image[0] = static_cast<uint8_t*>(platform.AllocateBuffer(bytes.empty() ? 1 : bytes.size()));
    if (list.Image[0] == nullptr) return;
    std::copy(bytes.begin(), bytes.end(), list.Image[0]);
    list.ImageSize[0] = bytes.size();
    // The digests depend on the module alone; the tests against a platform
    // that the verification also makes have nothing to compare with here,
    // so their outcome is dropped.
    AcmPlatformFacts facts{};
    CheckResults results{};
    VerifyAcms(platform, list, facts, results);
    // Must follow VerifyAcms and come before ModuleReport and ShowAcmSection, which both take the
    // list, so that the report and the printed section agree on the findings that remain.
    list.AcmErrorsMask[0] &= kLayoutErrors;
    report = ModuleReport(list);
    // The section reads nothing of the ILP's record but its signature.
    ProcessorRecord ilp{};
    ProcessorTable processors{};
    if (signature) {
      ilp.Signature = *signature;
      processors.Records = &ilp;
      processors.SlotCount = 1;
      processors.ProcessorCount = 1;
    }
    ShowAcmSection(platform, list, processors, 0);
    CheckFile(platform, ByteView{list.Image[0], list.ImageSize[0]}, info.check);
    FlashBiosAcmList flash{};
    // Comes last, because the report, the section and CheckFile all work on the buffer held in
    // list.
    ReleaseAcms(platform, list, flash);
  });
  // Parses without exceptions: bad text, an empty one included, gives a discarded value. That is
  // tested first; the non-const [] then adds null for a missing key, so a report object lacking
  // the section fails is_object rather than throwing.
  report::Json doc = report::Json::parse(report, nullptr, false);
  if (!doc.is_discarded() && doc["sections"]["acm"]["data"].is_object()) {
    report::Json module = doc["sections"]["acm"]["data"]["Modules"][0];
    // Replaces the verdict from the report, since no platform was there to verify the module
    // against.
    module["Verdict"] = "not verified";
    info.moduleJson = module.dump();
  }
  return info;
}

using report::HexText;
using report::Json;

int RunAcmFile(const Outputs& o) {
  std::optional<uint32_t> signature;
  if (o.options.signature) {
    uint32_t number = 0;
    // Settled before the file is read, so a bad signature is reported even when the file is also
    // at fault.
    if (!ParseProcessorSignature(*o.options.signature, &number)) {
      o.err << "quorlin64: --signature takes a number, decimal or 0x and hex digits, of up to "
               "32 bits, not '"
            << *o.options.signature << "'\n";
      return kExitHostError;
    }
    signature = number;
  }
  AcmFileReport info = ExamineAcmFile(o.options.value, signature);
  if (!info.error.empty()) {
    o.err << "quorlin64: " << info.error << "\n";
    return kExitHostError;
  }
  if (o.TextWanted()) o.show(info.events);
  const AcmFileCheck& c = info.check;
  // null marks what does not apply and stays distinct from false for a failed test: no signature
  // given, no processor list in the table, no module record.
  Json json{{"File", o.options.value},
            {"Signature", signature ? Json(HexText(*signature)) : Json()},
            {"FileBytes", c.fileBytes},
            {"DeclaredBytes", c.declaredBytes},
            {"PaddingBytes", c.paddingBytes},
            {"Check",
             Json{{"ModuleType", c.moduleTypeOk},
                  {"UuidPresent", c.uuidPresent},
                  {"Extent", c.extentOk},
                  {"ChipsetIdList", c.chipsetListOk},
                  {"ProcessorIdList", c.processorListPresent ? Json(c.processorListOk) : Json()},
                  {"Passed", c.Passed()}}},
            {"Module", info.moduleJson.empty() ? Json() : Json::parse(info.moduleJson)},
            {"Text", ConsoleLines(info.events)}};
  if (!o.WriteJson(json)) return kExitHostError;
  // The status tells a file that was examined but did not pass, kExitFindings, from a request,
  // file or JSON output that failed, kExitHostError.
  return c.Passed() ? 0 : kExitFindings;
}

}  // namespace q64::host::offline
