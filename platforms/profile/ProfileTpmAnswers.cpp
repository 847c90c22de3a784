// The `answers` list of a profile's `tpm:` section: commands the chip answers
// with a chosen response code instead of running them (docs/profile.md).
#include <map>

#include "platforms/profile/ProfileTpmLoader.h"
#include "platforms/profile/YamlFields.h"

namespace q64::sim {
namespace {

struct CommandName {
  TpmAnswerCommand Command;
  bool Tpm12;    // a command a TPM 1.2 is sent
  bool Tpm20;    // a command a TPM 2.0 is sent
  bool Indexed;  // takes `index`
};

const std::map<std::string, CommandName>& CommandNames() {
  static const std::map<std::string, CommandName> names = {
      {"nv-read", {TpmAnswerCommand::NvRead, true, true, true}},
      {"pcr-read", {TpmAnswerCommand::PcrRead, true, true, true}},
      {"permanent-flags", {TpmAnswerCommand::PermanentFlags, true, false, false}},
      {"volatile-flags", {TpmAnswerCommand::VolatileFlags, true, false, false}},
      {"version", {TpmAnswerCommand::Version, true, false, false}},
      {"nv-public", {TpmAnswerCommand::NvPublic, true, false, true}},
      {"startup", {TpmAnswerCommand::Startup, false, true, false}},
  };
  return names;
}

}  // namespace

void LoadTpmAnswers(const yaml::Node& node, const std::string& file, TpmProfile& tpm) {
  if (!node.IsSequence()) throw ProfileError(file, LineOf(node), "'answers' must be a list");
  if (tpm.Family == TpmFamily::None && node.size() != 0) {
    throw ProfileError(file, LineOf(node), "'answers' needs a TPM: give 'family'");
  }
  for (const yaml::Node& item : node) {
    YamlFields fields(item, file, "tpm answers entry");
    TpmAnswerProfile answer;
    answer.Line = LineOf(item);
    yaml::Node command = fields.Get("command");
    if (!command.IsDefined()) fields.Fail(item, "missing key 'command'");
    const auto& names = CommandNames();
    auto named = command.IsScalar() ? names.find(command.Scalar()) : names.end();
    bool indexed = false;
    if (named != names.end()) {
      const CommandName& c = named->second;
      bool sent = tpm.Family == TpmFamily::Tpm12 ? c.Tpm12 : c.Tpm20;
      if (!sent) {
        fields.Fail(command, "'" + command.Scalar() + "' is not a command a TPM " +
                                 (tpm.Family == TpmFamily::Tpm12 ? "1.2" : "2.0") + " is sent");
      }
      answer.Command = c.Command;
      indexed = c.Indexed;
    } else if (command.IsScalar() && !command.Scalar().empty() &&
               (command.Scalar()[0] >= '0' && command.Scalar()[0] <= '9')) {
      answer.Command = TpmAnswerCommand::Ordinal;
      answer.Ordinal = static_cast<uint32_t>(ParseNumber(command, file, 0, 0xFFFFFFFF));
    } else {
      fields.Fail(command,
                  "'command' must be nv-read, pcr-read, permanent-flags, volatile-flags, "
                  "version, nv-public, startup or an ordinal number");
    }
    if (fields.Has("index")) {
      if (!indexed) fields.Fail(fields.Get("index"), "this command takes no 'index'");
      uint64_t max = answer.Command == TpmAnswerCommand::PcrRead ? 23 : 0xFFFFFFFF;
      answer.Index = static_cast<uint32_t>(fields.Number("index", 0, 0, max));
    }
    // 0 is the chip's own success; a command that should succeed needs no entry.
    answer.Code = static_cast<uint32_t>(fields.RequiredNumber("code", 1, 0xFFFFFFFF));
    fields.Finish();
    tpm.Answers.push_back(answer);
  }
}

}  // namespace q64::sim
