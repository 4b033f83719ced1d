// Whether a file is a whole container of its kind (see container_check.h).
#include "container_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace capture {

namespace {

bool readAt(int fd, std::uint64_t at, unsigned char* bytes, std::size_t size) {
    return pread(fd, bytes, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
}

// The top-level boxes of an MP4 file, each a 32-bit size (or 1 and a 64-bit
// one) and a type; where the next one starts, or 0 when `at` holds none or
// one that runs past `fileSize` (a 64-bit size may be anything).
std::uint64_t nextMp4Box(int fd, std::uint64_t at, std::uint64_t fileSize, bool& movie) {
    unsigned char head[16];
    if (!readAt(fd, at, head, 8)) return 0;
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | head[i];
    if (size == 1) {
        if (!readAt(fd, at + 8, head + 8, 8)) return 0;
        size = 0;
        for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
    }
    if (size < 8 || size > fileSize - at) return 0;  // 0 is "to the end": a box whose size was never written
    movie = movie || std::memcmp(head + 4, "moov", 4) == 0;
    return at + size;
}

// An EBML number: its length is told by the first byte's leading zeros.
bool readEbmlNumber(int fd, std::uint64_t& at, bool keepMarker, std::uint64_t& value, bool& allOnes) {
    unsigned char first;
    if (!readAt(fd, at, &first, 1) || first == 0) return false;
    int length = 1;
    while (!(first & (0x80 >> (length - 1)))) ++length;
    unsigned char rest[8];
    if (length > 1 && !readAt(fd, at + 1, rest, static_cast<std::size_t>(length - 1))) return false;
    value = keepMarker ? first : first & (0xFFu >> length);
    allOnes = value == (0xFFu >> length);
    for (int i = 0; i < length - 1; ++i) {
        value = value << 8 | rest[i];
        allOnes = allOnes && rest[i] == 0xFF;
    }
    at += static_cast<std::uint64_t>(length);
    return true;
}

constexpr std::uint64_t ebmlHeaderId = 0x1A45DFA3;
constexpr std::uint64_t segmentId = 0x18538067;

// A Matroska file as ffmpeg writes it: the EBML header, then the segment,
// whose size ffmpeg writes last, reaching the file's end exactly. Bytes
// after the segment are no part of it, however they read.
bool isWholeMatroska(int fd, std::uint64_t fileSize) {
    std::uint64_t at = 0;
    for (const std::uint64_t expected : {ebmlHeaderId, segmentId}) {
        std::uint64_t id, size;
        bool unknown;
        if (!readEbmlNumber(fd, at, true, id, unknown) || id != expected ||
            !readEbmlNumber(fd, at, false, size, unknown) || unknown || at > fileSize || size > fileSize - at)
            return false;
        at += size;
    }
    return at == fileSize;
}

}  // namespace

bool isWholeContainer(int fd, Container container, std::string& why) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    bool whole = false;
    if (container == Container::mkv) {
        whole = isWholeMatroska(fd, fileSize);
    } else {
        bool movie = false;  // the movie's index
        std::uint64_t at = 0;
        while (at < fileSize) {
            const std::uint64_t next = nextMp4Box(fd, at, fileSize, movie);
            if (next == 0) break;
            at = next;
        }
        whole = at == fileSize && movie;
    }
    if (whole) return true;
    why = "the file ffmpeg wrote is cut short (" + std::to_string(fileSize) + " bytes)";
    return false;
}

}  // namespace capture
