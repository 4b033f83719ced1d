// The ffmpeg command-line program as the video encoder (see encoder.h).
#include "encoder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace capture {

namespace {

constexpr int videoChildFd = 3;
constexpr int audioChildFd = 4;
constexpr int outputChildFd = 5;
constexpr int firstHighFd = 10;  // where the child's descriptors wait, clear of 3 to 5
constexpr std::size_t keptLines = 32;

// "2997/100": a frame rate as the fraction ffmpeg reads exactly.
std::string fractionText(const Decimal& value) {
    std::string denominator = "1";
    denominator.append(static_cast<std::size_t>(value.digits), '0');
    return std::to_string(static_cast<unsigned long long>(value.numerator)) + "/" + denominator;
}

// Raw inputs need no probing; left to probe, ffmpeg reads seconds of one
// input before it takes any of the other. -xerror makes a failed last write
// of the file fail the run; -shortest ends the sound with the picture, which
// may have been stopped early while the sound ran ahead.
std::vector<std::string> ffmpegArguments(const EncoderSetup& setup) {
    const bool mp4 = setup.container == Container::mp4;
    std::vector<std::string> args = {
        setup.program, "-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-y",
        "-probesize", "32", "-analyzeduration", "1",
        "-f", "rawvideo", "-pix_fmt", "rgb24",
        "-video_size", std::to_string(setup.size.width) + "x" + std::to_string(setup.size.height),
        "-framerate", fractionText(setup.fps), "-i", "pipe:" + std::to_string(videoChildFd),
    };
    const std::vector<std::string> sound = {
        "-probesize", "32", "-analyzeduration", "1",
        "-f", soundFormatOf(setup.container) == tools::SampleFormat::float32 ? "f32le" : "s24le",
        "-ar", std::to_string(sampleRate), "-ac", "2", "-i", "pipe:" + std::to_string(audioChildFd),
        "-map", "0:v:0", "-map", "1:a:0", "-shortest",
    };
    if (setup.sound)
        args.insert(args.end(), sound.begin(), sound.end());
    else
        args.insert(args.end(), {"-map", "0:v:0"});
    const std::vector<std::string> codecs =
        mp4 ? std::vector<std::string>{"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p",
                                       "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"}
            : std::vector<std::string>{"-c:v", "ffv1", "-level", "3", "-pix_fmt", "bgr0",
                                       "-c:a", "flac", "-f", "matroska"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    if (!setup.tag.empty()) args.insert(args.end(), {"-metadata", setup.tag});
    // Opened anew from the inherited descriptor: seekable when it is a file,
    // and the same file even once its name is gone.
    args.push_back("file:/dev/fd/" + std::to_string(outputChildFd));
    return args;
}

// ffmpeg's line as a person should read it: without the address of the
// part that speaks, and with the output's own name.
std::string readableLine(std::string line, const std::string& outputName) {
    const std::size_t at = line.find(" @ 0x");
    if (line[0] == '[' && at != std::string::npos && line.find(']', at) != std::string::npos)
        line.erase(at, line.find(']', at) - at);
    for (const std::string& path : {"file:/dev/fd/" + std::to_string(outputChildFd),
                                   "/dev/fd/" + std::to_string(outputChildFd)}) {
        for (std::size_t found; (found = line.find(path)) != std::string::npos;)
            line.replace(found, path.size(), outputName);
    }
    return line;
}

bool writeAll(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::optional<std::string> findFfmpeg() {
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        const std::string directory = end > start ? directories.substr(start, end - start) : ".";
        const std::string candidate = directory + "/ffmpeg";
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

tools::SampleFormat soundFormatOf(Container container) {
    return container == Container::mp4 ? tools::SampleFormat::float32 : tools::SampleFormat::integer24;
}

std::unique_ptr<Encoder> Encoder::start(const EncoderSetup& setup, std::string& error) {
    int video[2], audio[2], errors[2];
    if (pipe2(video, O_CLOEXEC) != 0 || pipe2(audio, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
        error = std::string("cannot make pipes for ffmpeg: ") + std::strerror(errno);
        return nullptr;
    }
    // The child's descriptors above 3 to 5, so that dup2 onto those never finds them there already.
    const int videoRead = fcntl(video[0], F_DUPFD_CLOEXEC, firstHighFd);
    const int audioRead = fcntl(audio[0], F_DUPFD_CLOEXEC, firstHighFd);
    const int output = fcntl(setup.outputFd, F_DUPFD_CLOEXEC, firstHighFd);
    ::close(video[0]);
    ::close(audio[0]);

    const std::vector<std::string> args = ffmpegArguments(setup);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. Killed with the thread that
        // started it; if that has already gone, not started at all.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(errors[1], 2) < 0 ||
            dup2(videoRead, videoChildFd) < 0 || dup2(audioRead, audioChildFd) < 0 ||
            dup2(output, outputChildFd) < 0)
            _exit(127);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    const int forkError = errno;
    ::close(videoRead);
    ::close(audioRead);
    ::close(output);
    ::close(errors[1]);
    std::unique_ptr<Encoder> encoder(new Encoder());
    encoder->videoFd_ = video[1];
    encoder->audioFd_ = audio[1];
    encoder->stderrFd_ = errors[0];
    encoder->outputName_ = setup.outputName;
    if (pid < 0) {
        error = "cannot start " + setup.program + ": " + std::strerror(forkError);
        return nullptr;
    }
    encoder->pid_ = pid;
    Encoder* self = encoder.get();
    encoder->stderrReader_ = std::thread([self] {
        std::string pending;
        char buffer[4096];
        ssize_t n;
        const auto keep = [self](std::string line) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::lock_guard<std::mutex> lock(self->linesMutex_);
            if (!line.empty() && self->lines_.size() < keptLines) self->lines_.push_back(line);
        };
        while ((n = ::read(self->stderrFd_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            pending.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
            for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
                keep(pending.substr(0, newline));
                pending.erase(0, newline + 1);
            }
        }
        keep(pending);
    });
    return encoder;
}

Encoder::~Encoder() {
    std::string ignored;
    if (pid_ > 0) finish(ignored);
    closeFd(videoFd_);
    closeFd(audioFd_);
    closeFd(stderrFd_);
}

bool Encoder::writeVideo(const unsigned char* rgb, std::size_t size) { return writeAll(videoFd_, rgb, size); }

bool Encoder::writeAudio(const unsigned char* bytes, std::size_t size) { return writeAll(audioFd_, bytes, size); }

void Encoder::closeVideo() { closeFd(videoFd_); }

void Encoder::closeAudio() { closeFd(audioFd_); }

void Encoder::end() {
    std::lock_guard<std::mutex> lock(processMutex_);
    if (pid_ <= 0 || reaped_) return;
    ended_ = true;
    kill(pid_, SIGKILL);
}

bool Encoder::finish(std::string& error) {
    closeVideo();
    closeAudio();
    int status = 0;
    bool ended = false;
    if (pid_ > 0) {
        // Waited for without reaping, so that end() never signals a reused id.
        siginfo_t info;
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(processMutex_);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        ended = ended_;
        pid_ = -1;
    }
    if (stderrReader_.joinable()) stderrReader_.join();
    closeFd(stderrFd_);
    std::lock_guard<std::mutex> lock(linesMutex_);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && lines_.empty()) return true;
    std::string why = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                          : "exit status " + std::to_string(WEXITSTATUS(status));
    if (ended) why = "ended";
    // The first line names the cause; the lines after it are its consequences.
    error = "ffmpeg failed (" + why + ")" + (lines_.empty() ? std::string() : ": " + readableLine(lines_[0], outputName_));
    return false;
}

namespace {

bool readAt(int fd, std::uint64_t at, unsigned char* bytes, std::size_t size) {
    return pread(fd, bytes, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
}

// The top-level boxes of an MP4 file, each a 32-bit size (or 1 and a 64-bit
// one) and a type; where the next one starts, or 0 when `at` holds none.
std::uint64_t nextMp4Box(int fd, std::uint64_t at, bool& movie) {
    unsigned char head[16];
    if (!readAt(fd, at, head, 8)) return 0;
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | head[i];
    if (size == 1) {
        if (!readAt(fd, at + 8, head + 8, 8)) return 0;
        size = 0;
        for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
    }
    if (size < 8) return 0;  // 0 is "to the end": a box whose size was never written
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

// The top-level elements of a Matroska file: the EBML header, then the
// segment, whose size ffmpeg writes last; where the next one starts, or 0.
std::uint64_t nextMatroskaElement(int fd, std::uint64_t at, bool& segment) {
    std::uint64_t id, size;
    bool unknown;
    if (!readEbmlNumber(fd, at, true, id, unknown) || !readEbmlNumber(fd, at, false, size, unknown) || unknown)
        return 0;
    segment = segment || id == 0x18538067;
    return at + size;
}

}  // namespace

bool isWholeContainer(int fd, Container container, std::string& why) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    bool found = false;  // the movie's index, or the segment
    std::uint64_t at = 0;
    while (at < fileSize) {
        const std::uint64_t next =
            container == Container::mp4 ? nextMp4Box(fd, at, found) : nextMatroskaElement(fd, at, found);
        if (next == 0 || next > fileSize) break;
        at = next;
    }
    if (at == fileSize && found) return true;
    why = "the file ffmpeg wrote is cut short (" + std::to_string(fileSize) + " bytes)";
    return false;
}

}  // namespace capture
