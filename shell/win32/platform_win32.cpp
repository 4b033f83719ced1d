// The platform layer on Win32: USER32 and GDI32 for the display, the window
// and the keyboard, WGL for the OpenGL context, WinMM's waveOut for the sound,
// KERNEL32 for the render thread and the end. See platform.h for the services.
//
// Compiled once per program: the display mode and the whole-song WAVEHDR are
// static records built from the program's resolution (TARNWICK_SCREEN_WIDTH,
// TARNWICK_SCREEN_HEIGHT) and the SoundBuffer, like every other record here.
//
// Display mode: CDS_FULLSCREEN makes it temporary, so Windows gives the desktop
// its mode back when the process ends; nothing here restores it. The picture
// is drawn into a framebuffer of the build's size (shell/picture.h), its GL
// calls looked up by name like the piece's, and stretched to the window at
// whatever size the window got, its shape kept: one to one in the build's
// mode.
//
// Audio: the device plays the SoundBuffer itself, one WAVEHDR for the whole
// song, while the render thread fills it; the reader is not needed. Where no
// device opens, the piece says so and ends: the picture has no clock.
//
// Standard streams: the programs are of the GUI subsystem, so a double click
// opens no console window. A stream redirected by whoever started the program
// (a file, a pipe) is kept; the others go to the console of the program that
// started this one (cmd, PowerShell), attached to where there is one. Where
// there is none, standard output goes nowhere and standard error into a pipe
// of this process: at a failure's end its lines are shown in a message box
// titled with the program's name, once the window and the mode are gone.
//
// Display scale: the manifest (packaging/windows/tarnwick.manifest) declares
// the programs DPI-aware, so the mode, the window and the picture are in the
// display's own pixels at any scale Windows is set to.
//
// Messages: the frame loop removes one per frame and dispatches none, so the
// window never handles a close request; Escape ends the piece.
//
// Where the piece goes beyond a start-up that tests nothing, on purpose, each
// because the bare piece would show a black or frozen picture, or hang:
// - no window, pixel format or OpenGL context: one line, exit code 1;
// - a context without a compatibility profile, glCreateShaderProgramv or the
//   uniform setters, or without framebuffer objects: one line, exit code 1;
// - a scene shader that the driver does not build: its first line, exit code 1;
// - no audio output: one line, exit code 1 (the picture would have no clock);
// - a playback position in another unit than samples: converted;
// - arguments that are not options (a file dropped on the program): passed over.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <mmsystem.h>
#include <mmreg.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device_position.h"
#include "picture.h"
#include "platform.h"
#include "program_name.h"
#include "synth.h"
#include "timing.h"

namespace {

constexpr int screenWidth = TARNWICK_SCREEN_WIDTH;
constexpr int screenHeight = TARNWICK_SCREEN_HEIGHT;
constexpr DWORD songBytes = timing::songFrames * 2 * sizeof(float);

// The records, alive for the whole process; fields not named are zero.

constinit DEVMODEA displayMode = [] {
    DEVMODEA mode{};
    mode.dmSize = sizeof(DEVMODEA);
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmPelsWidth = screenWidth;
    mode.dmPelsHeight = screenHeight;
    return mode;
}();

constinit PIXELFORMATDESCRIPTOR pixelFormat = [] {
    PIXELFORMATDESCRIPTOR format{};
    format.nSize = sizeof(PIXELFORMATDESCRIPTOR);
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cAlphaBits = 8;
    format.cDepthBits = 32;
    format.iLayerType = PFD_MAIN_PLANE;
    return format;
}();

constinit WAVEFORMATEX waveFormat = [] {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format.nChannels = 2;
    format.nSamplesPerSec = timing::sampleRate;
    format.nAvgBytesPerSec = timing::sampleRate * 8;
    format.nBlockAlign = 8;  // a stereo frame of 32-bit floats
    format.wBitsPerSample = 32;
    format.cbSize = 0;
    return format;
}();

// No loop flags: the song plays once.
WAVEHDR waveHeader = {reinterpret_cast<LPSTR>(synth::soundBuffer), songBytes, 0, 0, 0, 0, nullptr, 0};

constinit MMTIME playbackTime = [] {
    MMTIME time{};
    time.wType = TIME_SAMPLES;  // never set again
    return time;
}();

static_assert(TIME_MS == deviceTimeMilliseconds && TIME_SAMPLES == deviceTimeSamples && TIME_BYTES == deviceTimeBytes,
              "the units as device_position.h names them");
static_assert(sizeof(DEVMODEA) == 156 && sizeof(PIXELFORMATDESCRIPTOR) == 40, "the records as Windows lays them out");
static_assert((DM_PELSWIDTH | DM_PELSHEIGHT) == 0x00180000 && songBytes == 47976448 &&
                  (PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER) == 0x25,
              "the values the headers give");

// Kept for the process's life.
HWND window;
HDC deviceContext;
HWAVEOUT waveDevice;
HMODULE openGlLibrary;
std::uint32_t framesPlayed;  // as of the last query

char message[300];

// Standard error where no one reads it: a named pipe's reading end, and what
// was read from it at the end. The lines are few and short (the piece's own);
// the pipe holds far more, so a write never waits for a reader.
HANDLE unreadErrors;
constexpr DWORD unreadErrorsCapacity = 1 << 16;
char unreadErrorText[unreadErrorsCapacity + 1];

bool isUsable(HANDLE handle) { return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN; }

// Descriptor fd (1 or 2), its stream and the standard handle `which` on
// target (taken over), or on NUL where there is none; the stream unbuffered.
void reopen(FILE* stream, int fd, DWORD which, HANDLE target) {
    if (target == INVALID_HANDLE_VALUE)
        target = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    const int opened = _open_osfhandle(reinterpret_cast<std::intptr_t>(target), _O_WRONLY | _O_TEXT);
    if (opened < 0) {
        CloseHandle(target);
        return;
    }
    if (opened != fd) {
        _dup2(opened, fd);
        _close(opened);
    }
#if !defined(_UCRT)
    // The C runtime ties a stream that had no handle at start-up to no
    // descriptor, and not every freopen ties it again (Wine's does not).
    stream->_file = fd;
#endif
    std::setvbuf(stream, nullptr, _IONBF, 0);
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

HANDLE openConsoleOutput() {
    return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// The text kept from standard error, without its last line end; empty where
// nothing was written or nothing kept it.
const char* readUnreadErrors() {
    std::fflush(stderr);
    DWORD length = 0;
    for (DWORD available = 0, read = 0;
         PeekNamedPipe(unreadErrors, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
         length < unreadErrorsCapacity &&
         ReadFile(unreadErrors, unreadErrorText + length, unreadErrorsCapacity - length, &read, nullptr) && read > 0;)
        length += read;
    while (length > 0 && (unreadErrorText[length - 1] == '\n' || unreadErrorText[length - 1] == '\r')) --length;
    unreadErrorText[length] = '\0';
    return unreadErrorText;
}

const char* failed(const char* what) {
    std::snprintf(message, sizeof message, "%s (Windows error %lu)", what, GetLastError());
    return message;
}

}  // namespace

void platformOpenStandardStreams() {
    const bool outputUsable = isUsable(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool errorUsable = isUsable(GetStdHandle(STD_ERROR_HANDLE));
    if (outputUsable && errorUsable) return;
    const bool console = AttachConsole(ATTACH_PARENT_PROCESS);
    if (!outputUsable) reopen(stdout, 1, STD_OUTPUT_HANDLE, console ? openConsoleOutput() : INVALID_HANDLE_VALUE);
    if (errorUsable) return;
    if (console) {
        reopen(stderr, 2, STD_ERROR_HANDLE, openConsoleOutput());
        return;
    }
    char pipeName[64];
    std::snprintf(pipeName, sizeof pipeName, "\\\\.\\pipe\\tarnwick-errors-%lu", GetCurrentProcessId());
    unreadErrors = CreateNamedPipeA(pipeName, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0,
                                    unreadErrorsCapacity, 0, nullptr);
    if (unreadErrors == INVALID_HANDLE_VALUE) {
        unreadErrors = nullptr;
        return;
    }
    reopen(stderr, 2, STD_ERROR_HANDLE,
           CreateFileA(pipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

const char* platformOpenDisplay() { return nullptr; }

const char* platformSetDisplayMode(int width, int height) {
    if (width != screenWidth || height != screenHeight) return "this program is built for another display mode";
    const LONG result = ChangeDisplaySettingsA(&displayMode, CDS_FULLSCREEN);
    if (result == DISP_CHANGE_SUCCESSFUL) return nullptr;
    std::snprintf(message, sizeof message,
                  "the display could not switch to %dx%d (ChangeDisplaySettingsA: %ld): the picture covers "
                  "the desktop at its own mode",
                  width, height, result);
    return message;
}

void platformHidePointer() { ShowCursor(FALSE); }

// A class that the system registers under a name: a borderless popup of it,
// maximised over the screen, or of the build's size in the corner.
const char* platformOpenWindow(const char* title, int width, int height, bool fullScreen) {
    window =
        fullScreen ? CreateWindowExA(0, "static", nullptr, WS_POPUP | WS_VISIBLE | WS_MAXIMIZE, 0, 0, 0, 0, nullptr,
                                     nullptr, nullptr, nullptr)
                   : CreateWindowExA(0, "static", title, WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                                     nullptr, nullptr, nullptr);
    if (!window) return failed("no window: CreateWindowExA failed");
    deviceContext = GetDC(window);
    if (!deviceContext) return failed("no device context for the window: GetDC failed");
    const int format = ChoosePixelFormat(deviceContext, &pixelFormat);
    if (format == 0) return failed("no pixel format with OpenGL, RGBA and double buffering: ChoosePixelFormat failed");
    if (!SetPixelFormat(deviceContext, format, &pixelFormat))
        return failed("no pixel format for the window: SetPixelFormat failed");
    const HGLRC context = wglCreateContext(deviceContext);
    if (!context) return failed("no OpenGL context: wglCreateContext failed");
    if (!wglMakeCurrent(deviceContext, context)) return failed("no current OpenGL context: wglMakeCurrent failed");
    return openPicture(width, height);
}

// Entry points past OpenGL 1.1 through the context; those of 1.1 itself from
// the GL library, which is where Windows keeps them.
void* platformGlProcedure(const char* name) {
    const PROC procedure = wglGetProcAddress(name);
    const auto value = reinterpret_cast<INT_PTR>(procedure);
    if (value != 0 && value != 1 && value != 2 && value != 3 && value != -1)  // failures some drivers return
        return reinterpret_cast<void*>(procedure);
    if (!openGlLibrary) openGlLibrary = GetModuleHandleA("opengl32.dll");
    return reinterpret_cast<void*>(GetProcAddress(openGlLibrary, name));
}

void platformStartThread(PlatformThreadRoutine routine, void* argument) {
    // DWORD and std::uint32_t are both 32 bits: one calling convention.
    CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(routine), argument, 0, nullptr);
}

PlatformAudioStart platformPlayAudio(const float* buffer, std::uint32_t frameCount, PlatformFrameReader) {
    if (buffer != synth::soundBuffer || frameCount != timing::songFrames) return {"waveOut plays only the SoundBuffer", true};
    const MMRESULT result = waveOutOpen(&waveDevice, WAVE_MAPPER, &waveFormat, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        // Without a device waveOutGetPosition would hold the picture at its
        // first frame for good.
        std::snprintf(message, sizeof message, "no audio output: waveOutOpen failed (%u)", result);
        return {message, true};
    }
    waveOutPrepareHeader(waveDevice, &waveHeader, sizeof waveHeader);
    waveOutWrite(waveDevice, &waveHeader, sizeof waveHeader);
    return {nullptr, false};
}

void platformRemoveMessage() {
    MSG discarded;
    PeekMessageA(&discarded, nullptr, 0, 0, PM_REMOVE);
}

// The device may answer in another unit than the samples asked for, and says
// which in wType: the frames are converted from what it gave.
std::uint32_t platformFramesPlayed() {
    waveOutGetPosition(waveDevice, &playbackTime, sizeof playbackTime);
    if (playbackTime.wType == TIME_SMPTE) {
        const auto& t = playbackTime.u.smpte;
        const std::uint32_t seconds = t.hour * 3600u + t.min * 60u + t.sec;
        const std::uint32_t milliseconds = seconds * 1000u + (t.fps ? t.frame * 1000u / t.fps : 0u);
        framesPlayed = framesFromDeviceTime(TIME_MS, milliseconds, framesPlayed);
    } else {
        framesPlayed = framesFromDeviceTime(playbackTime.wType, playbackTime.u.sample, framesPlayed);
    }
    return framesPlayed;
}

void platformPresent(int width, int height) {
    RECT client{};
    GetClientRect(window, &client);
    showPicture(width, height, client.right - client.left, client.bottom - client.top);
    SwapBuffers(deviceContext);
    bindPicture();
}

int platformEscapePressed() { return GetAsyncKeyState(VK_ESCAPE); }

// No word of frames shown: the frame loop learns the display's latency.
PlatformDisplayTiming platformDisplayTiming() { return {"the driver's own", 0}; }
std::int64_t platformMonotonicMicros() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}
bool platformTakeShown(PlatformShown&) { return false; }

const char* platformNote() { return nullptr; }

int platformCloseRequested() { return 0; }

void platformEndProcess(int exitCode) {
    std::fflush(stdout);
    if (unreadErrors && exitCode != 0) {
        const char* text = readUnreadErrors();
        if (text[0]) {
            // Over the desktop in its own mode, not behind the piece's window.
            if (window) DestroyWindow(window);
            ChangeDisplaySettingsA(nullptr, 0);
            MessageBoxA(nullptr, text, process::programName(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        }
    }
    ExitProcess(static_cast<UINT>(exitCode));
}
