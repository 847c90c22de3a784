/*
 * Turns a launch error code given as text into console lines and JSON fields. The console path
 * runs the register section's decoders on a simulated platform and records what they print; the
 * JSON path cuts the numbers out with shifts and masks, then adds the recorded text of the same
 * decoders. Families up to 2 take the classic layout and higher ones, 777 included, the extended
 * one. That split is repeated in Decode, DecoderText and DecodeErrorCodeFields, which have to
 * agree or the text and the fields of one decoding would differ.
 */
#include "host/offline/ErrorCodeCommand.h"

#include "host/offline/OfflineOutputs.h"

#include "host/offline/ConsoleCapture.h"
#include "launchregs/LaunchRegisters.h"
#include "report/Console.h"

namespace q64::host::offline {
namespace {

constexpr uint64_t kUnidentifiedFamily = 777;
constexpr uint64_t kHighestFamily = 7;
constexpr uint64_t kValidBit = 1ull << 31;
constexpr uint64_t kExtendedNoError = 0xC0000001;

// The decoder the register section takes for the family, a line saying why
// it showed nothing when it did, then the reading beyond the decoder.
void Decode(sim::SimPlatform& platform, uint64_t value, uint64_t family) {
  // The decoders return nothing here, so the event count before and after tells whether the
  // decoder or the reading printed a line.
  size_t before = platform.ConsoleEvents().size();
  bool classic = family <= 2;
  if (classic) {
    DecodeErrorCodeClassic(platform, value, family);
  } else {
    DecodeErrorCodeExtended(platform, value);
  }
  PrintErrorCodeReading(platform, ReadErrorCode(value, !classic));
  if (platform.ConsoleEvents().size() != before) return;
  if ((value & kValidBit) == 0) {
    ConsolePrint(platform, u"(no fields: bit 31 is clear, the register holds no error)\n");
  } else if (!classic && value == kExtendedNoError) {
    ConsolePrint(platform, u"(no fields: 0xC0000001 is a valid SINIT code without an error)\n");
  }
}

bool ParseDigits(const std::string& text, unsigned base, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // The test runs before the multiplication, because unsigned overflow would wrap unnoticed. In
    // base 10, 1844674407370955161 may still take a 5, which gives exactly UINT64_MAX, but a 6
    // lowers the limit to 1844674407370955160 and is refused.
    if (digit >= base || result > (UINT64_MAX - digit) / base) return false;
    result = result * base + digit;
  }
  *value = result;
  return true;
}

}  // namespace

bool ParseErrorCodeValue(const std::string& text, uint64_t* value) {
  // A bare "0x" is too short for this branch and goes to the decimal parser, which refuses the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseDigits(text.substr(2), 16, value);
  }
  return ParseDigits(text, 10, value);
}

bool ParseMchFamily(const std::string& text, uint64_t* family) {
  uint64_t number = 0;
  if (!ParseDigits(text, 10, &number)) return false;
  // The range has a gap: 8 to 776 are refused, and so is everything above 777. The output is
  // written only after this check.
  if (number > kHighestFamily && number != kUnidentifiedFamily) return false;
  *family = number;
  return true;
}

std::vector<sim::ConsoleEvent> DecodeErrorCodeText(uint64_t value, std::optional<uint64_t> family) {
  return CaptureConsole([&](sim::SimPlatform& platform) {
    ConsolePrint(platform, u"QEL.ERRORCODE                               = 0x%X\n", value);
    if (family) {
      Decode(platform, value, *family);
      return;
    }
    struct Choice {
      const char16_t* title;
      uint64_t family;
    };
    static const Choice kChoices[] = {
        {u"MCH family 0: classic layout, message table A", 0},
        {u"MCH families 1 and 2: classic layout, message table B", 1},
        {u"Every other MCH family, and an unidentified MCH: extended layout", kUnidentifiedFamily},
    };
    // One family stands for each decoder: 1 also speaks for 2, and 777 for every family above 2.
    for (const Choice& choice : kChoices) {
      ConsolePrint(platform, u"\n");
      PrintHighlighted(platform, choice.title);
      Decode(platform, value, choice.family);
    }
  });
}

std::vector<sim::ConsoleEvent> DecoderText(uint64_t value, uint64_t family) {
  return CaptureConsole([&](sim::SimPlatform& platform) {
    if (family <= 2) {
      DecodeErrorCodeClassic(platform, value, family);
    } else {
      DecodeErrorCodeExtended(platform, value);
    }
  });
}

std::vector<sim::ConsoleEvent> ReadingText(const ErrorCodeReading& reading) {
  return CaptureConsole([&](sim::SimPlatform& platform) { PrintErrorCodeReading(platform, reading); });
}

std::vector<ErrorCodeDecoding> DecodeErrorCodeFields(uint64_t value, std::optional<uint64_t> family) {
  // Both bounds are inclusive. For 0x80002C51, bits(14, 10) shifts right by 10 and masks with
  // 0x1F, giving 11; bits(9, 4) gives 5 and bits(3, 0) gives 1.
  auto bits = [&](unsigned high, unsigned low) { return (value >> low) & ((1ull << (high - low + 1)) - 1); };
  const ErrorCodeDecoding classicA{"classic-table-a", {0}, 0,
      {{"31", "Valid", bits(31, 31)},
       {"30", "External", bits(30, 30)},
       {"14:10", "AcmErrorCode", bits(14, 10)},
       {"9:4", "AcmProgressCode", bits(9, 4)},
       {"3:0", "AcModuleType", bits(3, 0)}},
      {}};
  // The two classic decodings have the same field positions and numbers, so a copy needs only its
  // own name and families.
  ErrorCodeDecoding classicB = classicA;
  classicB.decoder = "classic-table-b";
  classicB.families = {1, 2};
  classicB.family = 1;
  ErrorCodeDecoding extended{"extended", {3, 4, 5, 6, 7, kUnidentifiedFamily}, kUnidentifiedFamily,
      {{"31", "Valid", bits(31, 31)},
       {"30", "External", bits(30, 30)},
       {"24:16", "MinorErrorCode", bits(24, 16)},
       {"15", "MleSource", bits(15, 15)},
       {"14:10", "MajorErrorCode", bits(14, 10)},
       {"9:4", "ClassCode", bits(9, 4)},
       {"3:0", "ModuleType", bits(3, 0)}},
      {}};
  // A code the MLE set (bit 15) has an MLE's own layout below bit 15: the
  // decoder stops at the source bit, and so do the fields.
  if (bits(15, 15) == 1) {
    // The whole list is replaced, which also drops the minor code in bits 24:16, above the source
    // bit.
    extended.fields = {{"31", "Valid", bits(31, 31)}, {"30", "External", bits(30, 30)}, {"15", "MleSource", 1}};
  }
  std::vector<ErrorCodeDecoding> decodings;
  if (family) {
    decodings.push_back(*family == 0 ? classicA : *family <= 2 ? classicB : extended);
    // The templates carry a representative family, so the requested one replaces it. Family 2
    // picks classicB, which holds 1, and must become 2 because the reading below and DecoderText
    // in the command both go by this field.
    decodings.back().family = *family;
  } else {
    decodings = {classicA, classicB, extended};
  }
  // Readings are filled in last, once each family is final; above 2 selects the extended reading,
  // as Decode does with !classic.
  for (ErrorCodeDecoding& d : decodings) d.reading = ReadErrorCode(value, d.family > 2);
  return decodings;
}

using report::HexText;
using report::Json;

int RunDecodeError(const Outputs& o) {
  uint64_t value = 0;
  if (!ParseErrorCodeValue(o.options.value, &value)) {
    o.err << "quorlin64: --decode-error takes a number, decimal or 0x and hex digits, of up to "
             "64 bits, not '"
          << o.options.value << "'\n";
    return kExitHostError;
  }
  // Stays empty without the option, which asks for all three decodings; family 0 is a real choice
  // and must not be taken for absence.
  std::optional<uint64_t> family;
  if (o.options.mchFamily) {
    uint64_t number = 0;
    if (!ParseMchFamily(*o.options.mchFamily, &number)) {
      o.err << "quorlin64: --mch-family must be 0 to 7, or 777 for an unidentified MCH, not '"
            << *o.options.mchFamily << "'\n";
      return kExitHostError;
    }
    family = number;
  }
  // Both inputs have been parsed by now, so a bad family prints an error and no partial decoding.
  if (o.TextWanted()) o.show(DecodeErrorCodeText(value, family));
  if (!o.options.json) return 0;
  Json decodings = Json::array();
  for (const ErrorCodeDecoding& d : DecodeErrorCodeFields(value, family)) {
    Json fields = Json::array();
    for (const ErrorCodeField& f : d.fields) {
      fields.push_back(Json{{"Bits", f.bits}, {"Name", f.name}, {"Value", f.value}});
    }
    // A default Json is null, which keeps "no processor code" apart from a code of 0; the minor
    // code's high bits are treated alike.
    Json processorCode = d.reading.FromProcessor ? Json(d.reading.ProcessorCode) : Json();
    Json minorHigh = d.reading.MinorHighSet ? Json(d.reading.MinorHigh) : Json();
    // ErrorCodeText and ErrorCodeNotes are recorded separately, so the decoder's own lines stay
    // apart from those of the reading.
    decodings.push_back(Json{{"Decoder", d.decoder},
                             {"Families", d.families},
                             {"Fields", fields},
                             {"ErrorCodeText", ConsoleLines(DecoderText(value, d.family))},
                             {"ProcessorErrorCode", processorCode},
                             {"MinorErrorCodeHigh", minorHigh},
                             {"ErrorCodeNotes", ConsoleLines(ReadingText(d.reading))}});
  }
  Json json{{"ErrorCode", HexText(value)}, {"MchFamily", family ? Json(*family) : Json()},
            {"Decodings", decodings}};
  return o.WriteJson(json) ? 0 : kExitHostError;
}

}  // namespace q64::host::offline
