// The ffmpeg command-line program as the video encoder (see encoder.h).
#include "encoder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace capture {

namespace {

constexpr int videoChildFd = 3;
constexpr int audioChildFd = 4;
constexpr int firstHighFd = 10;  // where the child's ends wait, clear of 3 and 4

std::string decimalText(const Decimal& value) {
    std::string denominator = "1";
    denominator.append(static_cast<std::size_t>(value.digits), '0');
    return std::to_string(static_cast<unsigned long long>(value.numerator)) + "/" + denominator;
}

// Raw inputs need no probing; left to probe, ffmpeg reads seconds of one
// input before it takes any of the other, which the paced pipes never give.
std::vector<std::string> ffmpegArguments(const EncoderSetup& setup) {
    const bool mp4 = setup.container == Container::mp4;
    std::vector<std::string> args = {
        setup.program, "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-probesize", "32", "-analyzeduration", "1",
        "-f", "rawvideo", "-pix_fmt", "rgb24",
        "-video_size", std::to_string(setup.size.width) + "x" + std::to_string(setup.size.height),
        "-framerate", decimalText(setup.fps), "-i", "pipe:" + std::to_string(videoChildFd),
        "-probesize", "32", "-analyzeduration", "1",
        "-f", soundFormatOf(setup.container) == SoundFormat::float32 ? "f32le" : "s24le",
        "-ar", std::to_string(sampleRate), "-ac", "2", "-i", "pipe:" + std::to_string(audioChildFd),
        "-map", "0:v:0", "-map", "1:a:0",
    };
    const std::vector<std::string> codecs =
        mp4 ? std::vector<std::string>{"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p",
                                       "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"}
            : std::vector<std::string>{"-c:v", "ffv1", "-level", "3", "-pix_fmt", "bgr0",
                                       "-c:a", "flac", "-f", "matroska"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back("file:" + setup.outputPath);  // never read as another protocol
    return args;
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

SoundFormat soundFormatOf(Container container) {
    return container == Container::mp4 ? SoundFormat::float32 : SoundFormat::integer24;
}

std::unique_ptr<Encoder> Encoder::start(const EncoderSetup& setup, std::string& error) {
    int video[2], audio[2], errors[2];
    if (pipe2(video, O_CLOEXEC) != 0 || pipe2(audio, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
        error = std::string("cannot make pipes for ffmpeg: ") + std::strerror(errno);
        return nullptr;
    }
    // The child's ends above 3 and 4, so that dup2 onto those never finds them there already.
    const int videoRead = fcntl(video[0], F_DUPFD_CLOEXEC, firstHighFd);
    const int audioRead = fcntl(audio[0], F_DUPFD_CLOEXEC, firstHighFd);
    ::close(video[0]);
    ::close(audio[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawn_file_actions_adddup2(&actions, videoRead, videoChildFd);
    posix_spawn_file_actions_adddup2(&actions, audioRead, audioChildFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const std::vector<std::string> args = ffmpegArguments(setup);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::unique_ptr<Encoder> encoder(new Encoder());
    const int spawned = posix_spawn(&encoder->pid_, setup.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(videoRead);
    ::close(audioRead);
    ::close(errors[1]);
    encoder->videoFd_ = video[1];
    encoder->audioFd_ = audio[1];
    encoder->stderrFd_ = errors[0];
    if (spawned != 0) {
        encoder->pid_ = -1;
        error = "cannot start " + setup.program + ": " + std::strerror(spawned);
        return nullptr;
    }
    Encoder* self = encoder.get();
    encoder->stderrReader_ = std::thread([self] {
        std::string pending;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(self->stderrFd_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            pending.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
            std::size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty()) continue;
                std::lock_guard<std::mutex> lock(self->lastLineMutex_);
                self->lastLine_ = line;
            }
        }
        if (!pending.empty()) {
            std::lock_guard<std::mutex> lock(self->lastLineMutex_);
            self->lastLine_ = pending;
        }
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

bool Encoder::finish(std::string& error) {
    closeVideo();
    closeAudio();
    int status = 0;
    while (pid_ > 0 && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (stderrReader_.joinable()) stderrReader_.join();
    closeFd(stderrFd_);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::lock_guard<std::mutex> lock(lastLineMutex_);
    const std::string why = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                : "exit status " + std::to_string(WEXITSTATUS(status));
    error = "ffmpeg failed (" + why + ")" + (lastLine_.empty() ? std::string() : ": " + lastLine_);
    return false;
}

}  // namespace capture
