// What safe-output-probe writes: 256 KiB, more than a pipe holds, in a
// pattern that shows a lost, repeated or foreign byte.
#pragma once

#include <string>

namespace tooltest {

inline std::string probePayload() {
    std::string payload(256 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7 + i / 251) % 251);
    return payload;
}

}  // namespace tooltest
