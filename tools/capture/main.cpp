// tarnwick-capture: a still of any moment of the piece as a PNG, drawn by the
// scene shader through the headless renderer, with the clock and the uniforms
// of the full-screen programs. Run with --help for its use.
//
// Order of work: parse the command line, claim a temporary file beside the
// output (so an unwritable path fails before the slow part), open the GL,
// check the size against the driver, build the shader, draw, encode, and
// rename the finished file into place. Any failure removes the temporary file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_args.h"
#include "timing.h"
#include "headless.h"
#include "png_writer.h"
#include "scene_shader.h"

namespace {

constexpr int exitBadInput = 2;
constexpr int exitFailure = 1;

// The temporary file, removed on every failure and on an interrupt.
char temporaryPath[4096] = {0};

void removeTemporary() {
    if (temporaryPath[0]) unlink(temporaryPath);
    temporaryPath[0] = '\0';
}

extern "C" void onSignal(int signal) {
    if (temporaryPath[0]) unlink(temporaryPath);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int fail(int status, const std::string& message) {
    removeTemporary();
    std::fprintf(stderr, "tarnwick-capture: %s\n", message.c_str());
    return status;
}

// Claims "DIR/.NAME.XXXXXX" beside `output`; returns its descriptor or -1.
int claimTemporary(const std::string& output, std::string& error) {
    struct stat info;
    if (stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "cannot write '" + output + "': it is a directory";
        return -1;
    }
    const std::size_t slash = output.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : output.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    const std::string pattern = directory + "/." + name + ".XXXXXX";
    if (pattern.size() + 1 > sizeof temporaryPath) {
        error = "cannot write '" + output + "': the path is too long";
        return -1;
    }
    std::memcpy(temporaryPath, pattern.c_str(), pattern.size() + 1);
    const int fd = mkstemp(temporaryPath);
    if (fd < 0) {
        error = "cannot write '" + output + "': " + std::strerror(errno);
        temporaryPath[0] = '\0';
        return -1;
    }
    // mkstemp makes the file private; give it the mode a newly created file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

bool writeAll(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string clockText(std::uint32_t position) {
    const double seconds = position / 44100.0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d:%06.3f", static_cast<int>(seconds / 60), seconds - 60 * static_cast<int>(seconds / 60));
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = capture::parseOptions(args, error);
    if (!options) return fail(exitBadInput, error);
    if (options->help) {
        std::fputs(capture::usage().c_str(), stdout);
        return 0;
    }
    const int width = options->size.width;
    const int height = options->size.height;
    if (static_cast<long long>(width) * 9 != static_cast<long long>(height) * 16)
        std::fprintf(stderr,
                     "tarnwick-capture: note: %dx%d is not 16:9; the piece is framed for 16:9, so the "
                     "framing of this image differs from the piece's\n",
                     width, height);

    const int fd = claimTemporary(options->output, error);
    if (fd < 0) return fail(exitBadInput, error);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    auto renderer = headless::Renderer::open(error);
    if (!renderer) {
        close(fd);
        return fail(exitFailure, error);
    }
    if (!renderer->setTarget(width, height, headless::TargetFormat::rgba8, error)) {
        close(fd);
        return fail(exitBadInput, error);
    }

    const auto start = std::chrono::steady_clock::now();
    std::fprintf(stderr, "tarnwick-capture: building the scene shader (%s)\n",
                 renderer->driverDescription().c_str());
    const unsigned program = renderer->buildProgram(sceneShaderText, error);
    if (!program) {
        close(fd);
        return fail(exitFailure, "the scene shader does not build; the driver says:\n" + error);
    }

    const float moment = patternTime(options->position);
    std::fprintf(stderr, "tarnwick-capture: rendering %s (position %u, pattern time %.6f) at %dx%d\n",
                 clockText(options->position).c_str(), options->position, static_cast<double>(moment), width,
                 height);
    const auto drawStart = std::chrono::steady_clock::now();
    renderer->draw(program, moment, static_cast<float>(width), static_cast<float>(height));
    const auto drawEnd = std::chrono::steady_clock::now();

    // The shader's alpha carries the marched distance, which the piece never
    // shows (no blending): the image keeps colour only.
    const std::vector<unsigned char> rgba = renderer->readImage();
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0, j = 0; j < rgb.size(); i += 4, j += 3) {
        rgb[j] = rgba[i];
        rgb[j + 1] = rgba[i + 1];
        rgb[j + 2] = rgba[i + 2];
    }
    const std::vector<unsigned char> png = capture::encodePng(rgb.data(), width, height, 3);
    if (png.empty()) {
        close(fd);
        return fail(exitFailure, "could not encode the PNG");
    }
    if (!writeAll(fd, png)) {
        const std::string why = std::strerror(errno);
        close(fd);
        return fail(exitFailure, "cannot write '" + options->output + "': " + why);
    }
    if (fsync(fd) != 0 || close(fd) != 0) return fail(exitFailure, "cannot write '" + options->output + "': " + std::strerror(errno));
    if (std::rename(temporaryPath, options->output.c_str()) != 0)
        return fail(exitFailure, "cannot write '" + options->output + "': " + std::strerror(errno));
    temporaryPath[0] = '\0';

    const auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::fprintf(stderr, "tarnwick-capture: wrote %s (%dx%d; frame %.2f s, total %.2f s)\n", options->output.c_str(),
                 width, height, seconds(drawStart, drawEnd), seconds(start, std::chrono::steady_clock::now()));
    return 0;
}
