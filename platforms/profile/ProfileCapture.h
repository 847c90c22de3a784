// The `capture` section of a platform profile (docs/profile.md): the facts of
// a captured run that no other section holds, and the mark that makes the
// platform answer only what the profile gives.
#pragma once

#include <string>

#include "platforms/profile/Profile.h"
#include "platforms/profile/YamlTree.h"
#include "platforms/record/CaptureWriter.h"

namespace q64::sim {

// A capture's first line (platforms/record/CaptureWriter.h): a text that
// starts with it is a capture, and must then prove itself whole.
inline constexpr const char* kCaptureMarker = record::kCaptureFirstLine;

bool IsCaptureText(const std::string& text);

// The capture's last line is its end record, which counts the bytes before
// it and gives their SHA-256; a capture that lacks it or does not match it
// is cut or damaged, a ProfileError.
void CheckCaptureSeal(const std::string& text, const std::string& file);

void LoadCapture(const yaml::Node& node, Profile& profile);

}  // namespace q64::sim
