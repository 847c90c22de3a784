// Writes what a Recorder kept as a platform profile (docs/profile.md, with
// its "capture" section), the text both programs save.
#pragma once

#include <cstdint>

#include "platforms/record/CaptureStore.h"
#include "platforms/record/Recorder.h"

namespace q64::record {

// A capture's first line, which tells a loader what the text is; its last
// line is the end record, "# end of capture: N bytes, sha256 H", N the
// bytes before that line and H their SHA-256 in lowercase hex
// (docs/profile.md, "capture").
inline constexpr char kCaptureFirstLine[] = "# QUORLIN64 capture";
inline constexpr char kCaptureEndRecord[] = "# end of capture: ";
inline constexpr char kCaptureEndDigest[] = " bytes, sha256 ";

// The profile as UTF-8 text with LF line ends, appended to out. False when
// memory ran out (out then holds a cut text that must not be saved).
bool WriteCapture(const Recorder& recorder, PoolArray<uint8_t>& out);

}  // namespace q64::record
