// The baseline: what starting any C++ program with the standard library costs.
#include <iostream>

int main() {
  std::cout << "ok\n";
  return 0;
}
