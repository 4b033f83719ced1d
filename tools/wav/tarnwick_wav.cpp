// tarnwick-wav: renders the song and writes it as a RIFF/WAVE file, 44,100 Hz
// stereo, 32-bit float by default or 16-bit PCM with --pcm16, to a path or to
// standard output ("-"). The song renders on its own thread, as in the piece,
// and the file is written behind it from the frames already published. A file
// is written beside its target and renamed into place only when complete.
//
//   tarnwick-wav [--pcm16] OUT.wav | -
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "synth.h"

namespace {

const char* const usage =
    "usage: tarnwick-wav [--pcm16] OUT.wav\n"
    "Renders the song (5,997,056 frames, 135.99 s) and writes it to OUT.wav as a\n"
    "RIFF/WAVE file: 44,100 Hz, 2 channels, 32-bit IEEE float.\n"
    "  --pcm16   write 16-bit PCM instead (rounded, clipped)\n"
    "  -         as OUT.wav: write the file to standard output\n"
    "  --help    show this text\n"
    "Progress goes to standard error when it is a terminal. A failed run leaves no\n"
    "file behind.\n";

constexpr std::uint32_t chunkFrames = 65536;

struct Options {
    bool pcm16 = false;
    std::string output;
};

void fail(const std::string& message) {
    std::fprintf(stderr, "tarnwick-wav: %s\n", message.c_str());
}

// Returns 0 when parsed, 1 on a bad command line, 2 when --help was asked.
int parseOptions(int argc, char** argv, Options& options) {
    bool haveOutput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return 2;
        if (arg == "--pcm16") {
            options.pcm16 = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            fail("unknown option '" + arg + "' (see --help)");
            return 1;
        } else if (haveOutput) {
            fail("more than one output path ('" + options.output + "', '" + arg + "')");
            return 1;
        } else {
            options.output = arg;
            haveOutput = true;
        }
    }
    if (!haveOutput) {
        fail("missing output path (OUT.wav, or - for standard output; see --help)");
        return 1;
    }
    return 0;
}

void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// RIFF header up to the start of the sample data. Float data carries the
// extended format chunk and a fact chunk, as non-PCM WAVE data should.
std::vector<std::uint8_t> waveHeader(bool pcm16) {
    const std::uint32_t bytesPerSample = pcm16 ? 2 : 4;
    const std::uint32_t blockAlign = 2 * bytesPerSample;
    const std::uint32_t dataBytes = songFrames * blockAlign;
    const std::uint32_t fmtBytes = pcm16 ? 16 : 18;
    const std::uint32_t factBytes = pcm16 ? 0 : 12;
    std::vector<std::uint8_t> h;
    putTag(h, "RIFF");
    putLe(h, 4 + (8 + fmtBytes) + factBytes + (8 + dataBytes), 4);
    putTag(h, "WAVE");
    putTag(h, "fmt ");
    putLe(h, fmtBytes, 4);
    putLe(h, pcm16 ? 1 : 3, 2);  // PCM, or IEEE float
    putLe(h, 2, 2);
    putLe(h, sampleRate, 4);
    putLe(h, sampleRate * blockAlign, 4);
    putLe(h, blockAlign, 2);
    putLe(h, 8 * bytesPerSample, 2);
    if (!pcm16) {
        putLe(h, 0, 2);  // no extension bytes
        putTag(h, "fact");
        putLe(h, 4, 4);
        putLe(h, songFrames, 4);
    }
    putTag(h, "data");
    putLe(h, dataBytes, 4);
    return h;
}

// Frames as little-endian sample bytes.
void encode(const float* frames, std::uint32_t count, bool pcm16, std::vector<std::uint8_t>& out) {
    out.clear();
    for (std::uint32_t i = 0; i < 2 * count; ++i) {
        if (pcm16) {
            const double scaled = std::nearbyint(static_cast<double>(frames[i]) * 32768.0);
            const double clipped = scaled > 32767.0 ? 32767.0 : scaled < -32768.0 ? -32768.0 : scaled;
            putLe(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(clipped)), 2);
        } else {
            putLe(out, std::bit_cast<std::uint32_t>(frames[i]), 4);
        }
    }
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the header and then every frame as soon as the render thread has
// published it. Returns false with errno set when a write fails.
bool writeSong(int fd, bool pcm16, bool showProgress) {
    const std::vector<std::uint8_t> header = waveHeader(pcm16);
    if (!writeAll(fd, header.data(), header.size())) return false;
    static float frames[2 * chunkFrames];
    std::vector<std::uint8_t> bytes;
    int shownPercent = -1;
    for (std::uint32_t from = 0; from < songFrames; from += chunkFrames) {
        const std::uint32_t count = std::min(chunkFrames, songFrames - from);
        while (synth::framesWritten.load(std::memory_order_acquire) < from + count)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        synth::copyWrittenFrames(synth::soundBuffer, from, count, frames);
        encode(frames, count, pcm16, bytes);
        if (!writeAll(fd, bytes.data(), bytes.size())) return false;
        const int percent = static_cast<int>(100.0 * (from + count) / songFrames);
        if (showProgress && percent != shownPercent) {
            std::fprintf(stderr, "\rtarnwick-wav: rendering %3d%%", percent);
            shownPercent = percent;
        }
    }
    if (showProgress) std::fprintf(stderr, "\n");
    return true;
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = parseOptions(argc, argv, options);
    if (parsed == 2) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (parsed != 0) return 2;

    const bool toStdout = options.output == "-";
    std::string temporary;
    int fd = STDOUT_FILENO;
    if (!toStdout) {
        struct stat target;
        if (::stat(options.output.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
            fail("cannot write " + options.output + ": is a directory");
            return 1;
        }
        const std::string dir = directoryOf(options.output);
        const std::size_t slash = options.output.find_last_of('/');
        const std::string base = slash == std::string::npos ? options.output : options.output.substr(slash + 1);
        temporary = dir + "/." + base + ".XXXXXX";
        fd = ::mkstemp(temporary.data());
        if (fd < 0) {
            fail("cannot write " + options.output + ": " + std::strerror(errno));
            return 1;
        }
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }

    std::thread renderer([] { synth::renderSong(synth::soundBuffer); });
    const bool written = writeSong(fd, options.pcm16, ::isatty(STDERR_FILENO) == 1);
    const int writeErrno = errno;
    renderer.join();

    if (toStdout) {
        if (!written) {
            fail(std::string("cannot write to standard output: ") + std::strerror(writeErrno));
            return 1;
        }
        return 0;
    }
    if (!written || ::close(fd) != 0) {
        fail("cannot write " + options.output + ": " + std::strerror(written ? errno : writeErrno));
        ::unlink(temporary.c_str());
        return 1;
    }
    if (::rename(temporary.c_str(), options.output.c_str()) != 0) {
        fail("cannot write " + options.output + ": " + std::strerror(errno));
        ::unlink(temporary.c_str());
        return 1;
    }
    std::fprintf(stderr, "tarnwick-wav: wrote %s (%u frames, %s)\n", options.output.c_str(), songFrames,
                 options.pcm16 ? "16-bit PCM" : "32-bit float");
    return 0;
}
