#include "loxtyper/io/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace loxtyper::io {
namespace {

namespace fs = std::filesystem;

// Buffered bytes beyond this go to the file at once.
constexpr std::size_t kBufferSize = std::size_t{1} << 16;

// Writes all of [data, data + size), continuing after interrupted and partial
// writes. 0 on success, otherwise the errno of the failure.
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// The requests that end the process unless it handles them.
constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

// While a set of files is renamed into place, an interrupt or termination
// request is held back and delivered once the last rename is done, so the set
// is replaced whole or not at all. The process keeps its own handlers.
volatile sig_atomic_t held_signal = 0;

extern "C" void hold_signal(int signo) { held_signal = signo; }

class SignalHold {
public:
    SignalHold() {
        struct sigaction hold {};
        hold.sa_handler = hold_signal;
        sigemptyset(&hold.sa_mask);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            installed_[i] = ::sigaction(kEndingSignals[i], &hold, &old_[i]) == 0;
        }
    }
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
    ~SignalHold() {
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            if (installed_[i]) ::sigaction(kEndingSignals[i], &old_[i], nullptr);
        }
        if (const int signo = held_signal; signo != 0) {
            held_signal = 0;
            ::raise(signo);
        }
    }

private:
    std::array<struct sigaction, kEndingSignals.size()> old_{};
    std::array<bool, kEndingSignals.size()> installed_{};
};

// The temporary files being written, so that an interrupt or termination
// request that ends the process does not leave them beside the outputs. The
// handler may run on any thread at any moment: the table is fixed, each slot
// is claimed and released through one lock-free atomic, and the handler only
// unlinks. A file that finds no slot (or a path too long for one) is simply
// not cleaned up on a signal.
constexpr std::size_t kLiveSlots = 128;
constexpr std::size_t kLivePathMax = 1024;

struct LiveSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 live
    char path[kLivePathMax] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

LiveSlot live_slots[kLiveSlots];

extern "C" void remove_live_files(int signo) {
    for (LiveSlot& slot : live_slots) {
        if (slot.state.load() == 2) ::unlink(slot.path);
    }
    // Then end the way the signal would have ended the process.
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

// Installed once, and only for signals the process leaves at their default:
// a program that handles or ignores them keeps its own behaviour.
void install_cleanup_handlers() {
    static const bool installed = [] {
        for (const int signo : kEndingSignals) {
            struct sigaction current {};
            if (::sigaction(signo, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction cleanup {};
            cleanup.sa_handler = remove_live_files;
            sigemptyset(&cleanup.sa_mask);
            ::sigaction(signo, &cleanup, nullptr);
        }
        return true;
    }();
    (void)installed;
}

// The slot now holding `path`, or -1.
int register_live_file(const fs::path& path) {
    const std::string& text = path.native();
    if (text.size() >= kLivePathMax) return -1;
    install_cleanup_handlers();
    for (std::size_t i = 0; i < kLiveSlots; ++i) {
        int expected = 0;
        if (!live_slots[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(live_slots[i].path, text.c_str(), text.size() + 1);
        live_slots[i].state.store(2);
        return static_cast<int>(i);
    }
    return -1;
}

void release_live_file(int slot) {
    if (slot >= 0) live_slots[slot].state.store(0);
}

}  // namespace

Result<OutputFile> OutputFile::create(const fs::path& final_path) {
    static std::atomic<unsigned> counter{0};
    fs::path dir = final_path.parent_path();
    if (dir.empty()) dir = ".";
    const std::string base = final_path.filename().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path temp = dir / fmt::format(".{}.tmp.{}.{}", base, static_cast<long>(::getpid()), counter++);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            OutputFile file(fd, std::move(temp), final_path);
            file.live_slot_ = register_live_file(file.temp_path_);
            return file;
        }
        if (errno != EEXIST) {
            return make_error(fmt::format("Could not create {}: {}", final_path.string(), std::strerror(errno)));
        }
    }
    return make_error(fmt::format("Could not create a temporary file beside {}", final_path.string()));
}

OutputFile::OutputFile(int fd, fs::path temp_path, fs::path final_path)
    : fd_(fd), temp_path_(std::move(temp_path)), final_path_(std::move(final_path)) {
    buffer_.reserve(kBufferSize);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      error_(std::move(other.error_)),
      temp_path_(std::exchange(other.temp_path_, {})),
      final_path_(std::move(other.final_path_)),
      live_slot_(std::exchange(other.live_slot_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        error_ = std::move(other.error_);
        temp_path_ = std::exchange(other.temp_path_, {});
        final_path_ = std::move(other.final_path_);
        live_slot_ = std::exchange(other.live_slot_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
    release_live_file(std::exchange(live_slot_, -1));
    buffer_.clear();
}

Status OutputFile::fail(std::string_view what, int err) {
    if (error_.empty()) error_ = fmt::format("Could not {} {}: {}", what, final_path_.string(), std::strerror(err));
    return make_error(error_);
}

Status OutputFile::flush() {
    if (!error_.empty()) return make_error(error_);
    if (buffer_.empty()) return {};
    const int err = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    if (err != 0) return fail("write", err);
    return {};
}

Status OutputFile::write(std::string_view bytes) {
    if (!error_.empty()) return make_error(error_);
    if (fd_ < 0) return make_error(fmt::format("{} is not open for writing", final_path_.string()));
    if (buffer_.size() + bytes.size() <= kBufferSize) {
        buffer_.append(bytes);
        return {};
    }
    if (auto st = flush(); !st) return st;
    if (bytes.size() < kBufferSize) {
        buffer_.append(bytes);
        return {};
    }
    if (const int err = write_all(fd_, bytes.data(), bytes.size()); err != 0) return fail("write", err);
    return {};
}

Status OutputFile::close() {
    if (fd_ < 0) {
        if (!error_.empty()) return make_error(error_);
        if (temp_path_.empty()) return make_error(fmt::format("{} is no longer open", final_path_.string()));
        return {};
    }
    const Status flushed = flush();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && flushed) return fail("close", errno);
    return flushed;
}

Status OutputFile::commit() {
    if (auto st = close(); !st) return st;
    if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) return fail("move into place", errno);
    temp_path_.clear();
    release_live_file(std::exchange(live_slot_, -1));
    return {};
}

Status commit_all(std::span<OutputFile> files) {
    Status status;
    for (OutputFile& f : files) {
        if (auto st = f.close(); !st && status) status = st;
    }
    // A directory under a final name would stop the renames half-way; it is
    // found before the first one.
    for (const OutputFile& f : files) {
        std::error_code ec;
        if (status && fs::is_directory(fs::symlink_status(f.path(), ec))) {
            status =
                make_error(fmt::format("Could not move into place {}: {}", f.path().string(), std::strerror(EISDIR)));
        }
    }
    const SignalHold hold;
    for (OutputFile& f : files) {
        if (status) {
            if (auto st = f.commit(); !st) status = st;
        } else {
            f.discard();
        }
    }
    return status;
}

Status write_file(const fs::path& path, std::string_view bytes) {
    auto file = OutputFile::create(path);
    if (!file) return file.error();
    if (auto st = file->write(bytes); !st) return st;
    return file->commit();
}

}  // namespace loxtyper::io
