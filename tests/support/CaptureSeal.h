// Tests edit captures and write small ones by hand; a loader accepts a
// capture only whole, so such a text is sealed again as the writer seals it.
#pragma once

#include <string>

namespace q64::test {

// text with the capture's first line put in front (when it lacks it) and its
// end record, if any, replaced by one that matches the bytes before it.
std::string SealCapture(const std::string& text);

}  // namespace q64::test
