// Writes what a Recorder kept as a platform profile (docs/profile.md, with
// its "capture" section), the text both programs save.
#pragma once

#include <cstdint>

#include "platforms/record/CaptureStore.h"
#include "platforms/record/Recorder.h"

namespace q64::record {

// The profile as UTF-8 text with LF line ends, appended to out. False when
// memory ran out (out then holds a cut text that must not be saved).
bool WriteCapture(const Recorder& recorder, PoolArray<uint8_t>& out);

}  // namespace q64::record
