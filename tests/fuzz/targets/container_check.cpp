// The check that a file is a whole container (an MP4 or a Matroska file as
// ffmpeg finishes it), given any bytes as a file: it answers, never hangs
// or reads outside the file, and a file it takes stops being whole when a
// byte is cut from its end or added after it.
#include <sys/mman.h>
#include <unistd.h>

#include "container_check.h"
#include "fuzz_check.h"

namespace {

int fileOf(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("fuzzed-container", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
    return fd;
}

bool isWhole(const std::uint8_t* data, std::size_t size, capture::Container container) {
    const int fd = fileOf(data, size);
    std::string why;
    const bool whole = capture::isWholeContainer(fd, container, why);
    close(fd);
    FUZZ_CHECK(whole || isOneLine(why));
    return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const capture::Container container : {capture::Container::mp4, capture::Container::mkv}) {
        if (!isWhole(data, size, container)) continue;
        FUZZ_CHECK(size > 0);
        FUZZ_CHECK(!isWhole(data, size - 1, container));
        std::vector<std::uint8_t> padded(data, data + size);
        padded.push_back(0);
        FUZZ_CHECK(!isWhole(padded.data(), padded.size(), container));
    }
    return 0;
}
