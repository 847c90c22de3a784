// Writes the manual page or the bash completion made from the options
// table, at build time:
//   q64_option_docs man DATE OUTPUT
//   q64_option_docs completion OUTPUT
#include <fstream>
#include <iostream>
#include <string>

#include "host/OptionsDocs.h"

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  std::string text;
  const char* output = nullptr;
  if (what == "man" && argc == 4) {
    text = q64::host::ManPage(argv[2]);
    output = argv[3];
  } else if (what == "completion" && argc == 3) {
    text = q64::host::BashCompletion();
    output = argv[2];
  } else {
    std::cerr << "usage: q64_option_docs man DATE OUTPUT | completion OUTPUT\n";
    return 2;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "q64_option_docs: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
