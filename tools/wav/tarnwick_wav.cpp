// tarnwick-wav: renders the song and writes it as a RIFF/WAVE file, stereo,
// 32-bit float by default or 16-bit PCM with --pcm16, to a file or to standard
// output ("-"). The song renders on its own thread, as in the piece, and the
// file is written behind it from the frames already published, through the
// tools' safe output (see safe_output.h).
//
//   tarnwick-wav [--pcm16] [-o] OUT.wav | -
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "exit_status.h"
#include "program_name.h"
#include "safe_output.h"
#include "song_samples.h"
#include "standard_streams.h"
#include "synth.h"
#include "wav_request.h"

namespace {

std::string usage() {
    char song[160];
    std::snprintf(song, sizeof song,
                  "Renders the song (%u frames, %.2f s) and writes it to OUT.wav as a\n"
                  "RIFF/WAVE file: %u Hz, 2 channels, 32-bit IEEE float.\n",
                  timing::songFrames, static_cast<double>(timing::songFrames) / timing::sampleRate, timing::sampleRate);
    return "Usage: " + std::string(process::programName()) + " [--pcm16] [-o] OUT.wav\n\n" + song +
           "  --pcm16        write 16-bit PCM instead (rounded, clipped)\n"
           "  -o, --output OUT.wav\n"
           "                 where to write; OUT.wav alone does the same. - writes to\n"
           "                 standard output, which must not be a terminal.\n"
           "  --             ends the options (for a name that begins with a dash)\n"
           "  -h, --help     show this text\n"
           "\n"
           "A file is written beside OUT.wav under a temporary name and renamed when\n"
           "complete, so a failed or interrupted run leaves no file behind. A symlink\n"
           "is written through, an existing file keeps its mode, and a FIFO or a device\n"
           "is written directly. Progress goes to standard error when it is a terminal.\n"
           "Exit status: 0 when written, 1 when the output cannot be written, 2 for a\n"
           "bad command line or binary data headed for a terminal.\n";
}

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", process::programName(), message.c_str());
    return status;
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
    const std::uint32_t dataBytes = timing::songFrames * blockAlign;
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
    putLe(h, timing::sampleRate, 4);
    putLe(h, timing::sampleRate * blockAlign, 4);
    putLe(h, blockAlign, 2);
    putLe(h, 8 * bytesPerSample, 2);
    if (!pcm16) {
        putLe(h, 0, 2);  // no extension bytes
        putTag(h, "fact");
        putLe(h, 4, 4);
        putLe(h, timing::songFrames, 4);
    }
    putTag(h, "data");
    putLe(h, dataBytes, 4);
    return h;
}

// Writes the header and then every frame as soon as the render thread has
// published it. False with one line in `error` when a write fails.
bool writeSong(process::SafeOutput& out, bool pcm16, bool showProgress, std::string& error) {
    const std::vector<std::uint8_t> header = waveHeader(pcm16);
    if (!out.write(header.data(), header.size(), error)) return false;
    int shownPercent = -1;
    const auto format = pcm16 ? tools::SampleFormat::integer16 : tools::SampleFormat::float32;
    const bool written =
        tools::writeSongSamples(0, timing::songFrames, format, [&](const std::uint8_t* bytes, std::size_t size, std::uint32_t, std::uint32_t end) {
            if (!out.write(bytes, size, error)) return false;
            const int percent = static_cast<int>(100.0 * end / timing::songFrames);
            if (showProgress && percent != shownPercent) {
                std::fprintf(stderr, "\r%s: rendering %3d%%", process::programName(), percent);
                shownPercent = percent;
            }
            return true;
        });
    if (showProgress) std::fprintf(stderr, "\n");
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    process::setProgramName("tarnwick-wav");
    process::openStandardDescriptors();
    process::removeTemporaryFilesOnSignals();
    std::string error;
    const auto request = parseWavRequest({argv + 1, argv + argc}, error);
    if (!request) return fail(process::exitUsage, error);
    if (request->help) return process::writeHelp(process::programName(), usage().c_str());
    const bool pcm16 = request->pcm16;

    int status = 0;
    auto out = process::SafeOutput::open(request->output, error, status);
    if (!out) return fail(status, error);

    std::thread renderer([] { synth::renderSong(synth::soundBuffer); });
    const bool written = writeSong(*out, pcm16, isatty(STDERR_FILENO) == 1, error);
    renderer.join();
    if (!written || !out->commit(error)) return fail(process::exitFailure, error);
    std::fprintf(stderr, "%s: wrote %s (%u frames, %s)\n", process::programName(), out->name().c_str(), timing::songFrames,
                 pcm16 ? "16-bit PCM" : "32-bit float");
    return 0;
}
