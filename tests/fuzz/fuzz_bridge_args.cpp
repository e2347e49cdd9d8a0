// libFuzzer entry for the bridge_args properties (see checks.hpp).
#include "fuzz/checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    brindlex::fuzz::check_bridge_args(data, size);
    return 0;
}
