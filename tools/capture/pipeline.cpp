// tarnwick-capture's one loop (see pipeline.h).
#include "pipeline.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "safe_output.h"
#include "signals.h"

namespace capture {

namespace {

// The frames taken and not yet written, at most two, in order.
class FrameQueue {
public:
    // False when the writer has failed and takes no more, or a stop is asked
    // for while the writer is busy (a signal handler cannot wake this wait).
    bool push(std::uint32_t frame, std::vector<unsigned char>& rgb) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!failed_ && pending_.size() >= 2 && !process::signalSeen)
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        if (failed_ || pending_.size() >= 2) return false;
        pending_.emplace_back(frame, std::move(rgb));
        changed_.notify_all();
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // Runs on the writer thread until the queue is closed and empty or a write fails.
    void drain(FrameSink& sink, std::uint32_t& written, std::string& error) {
        for (;;) {
            std::pair<std::uint32_t, std::vector<unsigned char>> next;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return closed_ || !pending_.empty(); });
                if (pending_.empty()) return;
                next = std::move(pending_.front());
            }
            const bool ok = sink.write(next.first, next.second, error);
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.pop_front();
            if (!ok) {
                failed_ = true;
                changed_.notify_all();
                return;
            }
            ++written;
            changed_.notify_all();
        }
    }
    bool failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }
    // The source failed: the writer takes no more and does not close the sink.
    void fail() {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        closed_ = true;
        changed_.notify_all();
    }
    // The writer's last word, after it has also closed the sink.
    void writerDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        writerDone_ = true;
        changed_.notify_all();
    }
    // Waits until writerDone(), or `until`; whether it came.
    bool waitWriterDone(std::chrono::steady_clock::time_point until) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_until(lock, until, [&] { return writerDone_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::uint32_t, std::vector<unsigned char>>> pending_;
    bool closed_ = false;
    bool failed_ = false;
    bool writerDone_ = false;
};

}  // namespace

void stopOnSignals() {
    process::onSignals({SIGINT, SIGTERM}, process::OnSignal::stopFirst);
    // A write to a sink's child that has gone fails, and the sink says why.
    process::onSignals({SIGPIPE}, process::OnSignal::ignore);
}

RunResult runPipeline(FrameSource& source, FrameSink& sink, const ProgressReport& progress, std::string& error) {
    RunResult result;
    if (!sink.start(error)) return result;
    FrameQueue queue;
    std::string writeError, closeError;
    std::uint32_t written = 0;
    bool closed = false;
    std::thread writer([&] {
        queue.drain(sink, written, writeError);
        // The sink's close, here too, so that a stop can bound it.
        if (!queue.failed()) closed = sink.close(written, closeError);
        queue.writerDone();
    });

    const auto start = std::chrono::steady_clock::now();
    const std::uint32_t total = source.frameCount();
    std::vector<unsigned char> rgb;
    std::uint32_t taken = 0;
    std::string sourceError;
    bool sourceFailed = false;
    while (taken < total && !process::signalSeen) {
        if (!source.next(taken, rgb, sourceError)) {
            sourceFailed = true;
            queue.fail();
            break;
        }
        if (!queue.push(taken, rgb)) break;
        ++taken;
        progress(taken, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    queue.close();
    // After a stop, the sink has a grace period to close; then it is aborted.
    std::optional<std::string> ended;  // what the abort ended, as the sink names it
    auto abortAt = std::chrono::steady_clock::time_point::max();
    while (!queue.waitWriterDone(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
        const auto now = std::chrono::steady_clock::now();
        if (!process::signalSeen || ended) continue;
        if (abortAt == std::chrono::steady_clock::time_point::max())
            abortAt = now + std::chrono::seconds(stopGraceSeconds);
        if (now >= abortAt) ended = sink.abort();
    }
    writer.join();
    result.framesWritten = written;
    const bool stoppedEarly = written < total && !queue.failed() && process::signalSeen;
    if (ended) {
        error = *ended + " did not finish the " + sink.kind() + " within " + std::to_string(stopGraceSeconds) +
                " s of the stop and was ended: no " + sink.kind() + " written";
        result.outcome = Outcome::aborted;
    } else if (sourceFailed) {
        error = sourceError;
    } else if (queue.failed()) {
        error = writeError;
    } else if (!closed) {
        error = closeError;
        result.outcome = stoppedEarly ? Outcome::refused : Outcome::failed;
    } else {
        result.outcome = stoppedEarly ? Outcome::stopped : Outcome::complete;
    }
    return result;
}

}  // namespace capture
