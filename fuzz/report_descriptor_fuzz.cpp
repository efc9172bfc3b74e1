// Any bytes as a report descriptor, as a device may send it: the parser reads only
// the bytes it is given (the sanitizers watch) and always comes to an end.
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::parse_report_descriptor(data, size);
    return 0;
}
