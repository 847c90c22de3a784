#include "app/Driver.h"

namespace q64 {

// __DATE__ and __TIME__ already have the banner's forms. GCC and clang take
// them from SOURCE_DATE_EPOCH when it is set, which makes builds
// reproducible.
BuildStamp CurrentBuildStamp() { return BuildStamp{__DATE__, __TIME__}; }

}  // namespace q64
