// libFuzzer entry for the recent_store properties (see checks.hpp).
#include "fuzz/checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    brindlex::fuzz::check_recent_store(data, size);
    return 0;
}
