#include "app/Driver.h"

namespace q64 {

// __DATE__ and __TIME__ already have the banner's forms. GCC and clang take
// them from SOURCE_DATE_EPOCH when it is set, which makes builds
// reproducible.
// The revision is fixed when the build is configured, from the checkout
// alone, so it does not change with the build's time either.
#ifndef Q64_SOURCE_REVISION
#define Q64_SOURCE_REVISION "unknown"
#endif

BuildStamp CurrentBuildStamp() { return BuildStamp{__DATE__, __TIME__, Q64_SOURCE_REVISION}; }

}  // namespace q64
