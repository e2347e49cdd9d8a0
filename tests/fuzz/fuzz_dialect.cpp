// libFuzzer entry for the dialect properties (see checks.hpp).
#include "fuzz/checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    brindlex::fuzz::check_dialect(data, size);
    return 0;
}
