// The host program's two streams and what it knows of its terminal.
#pragma once

#include <ostream>

namespace q64::host {

struct HostIo {
  std::ostream& out;
  std::ostream& err;
  bool outIsTerminal;
  bool noColorSet;  // NO_COLOR present and not empty
};

}  // namespace q64::host
