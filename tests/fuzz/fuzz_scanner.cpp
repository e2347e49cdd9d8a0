// libFuzzer entry for the scanner properties (see checks.hpp).
#include "fuzz/checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    brindlex::fuzz::check_scanner(data, size);
    return 0;
}
