// The file of --record: opened before any device is touched, never one the
// run reads, one write(2) per record, "end" written at a normal exit.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/trace/recording_backend.h"

namespace lmup::trace {

namespace {

// The file of the run. Each record goes out in one write(2) as it is made:
// nothing is held back for a crash to lose.
struct RecordingFile {
    int fd = -1;
    bool pipe = false;  // a reader that goes away must not end the run with SIGPIPE
    std::string path, program;
    RecordingBackend* backend = nullptr;

    void write(std::string_view line) {
        if (fd < 0) return;
        sigset_t pipeSignal, before;
        if (pipe) {
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
        }
        int error = 0;
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : EIO;
                break;
            }
            done += size_t(n);
        }
        if (pipe) {
            if (error == EPIPE) {
                // Take the signal the write raised while it is blocked.
                const timespec none{};
                while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
                }
            }
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
        if (error != 0) {
            // The update matters more than its recording: say so once, go on.
            std::fprintf(stderr, "%s: the recording %s stopped: %s\n", program.c_str(), path.c_str(),
                         std::strerror(error));
            ::close(fd);
            fd = -1;
        }
    }
};

RecordingFile& runFile() {
    static RecordingFile* file = new RecordingFile;  // for the run, as the backend it serves
    return *file;
}

void endRecording() {
    RecordingFile& file = runFile();
    if (file.backend) file.backend->end();
}

}  // namespace

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

const ReadByTheRun* readAs(const struct stat& file, const std::vector<ReadByTheRun>& readByTheRun) {
    for (const ReadByTheRun& r : readByTheRun) {
        struct stat st {};
        if (::stat(r.path.c_str(), &st) == 0 && sameFile(st, file)) return &r;
    }
    return nullptr;
}

}  // namespace

bool openRecording(const std::string& path, const std::string& program, std::string* why,
                   const std::vector<ReadByTheRun>& readByTheRun) {
    RecordingFile& file = runFile();
    auto refuse = [&](const ReadByTheRun& r) {
        if (why)
            *why = "cannot write the recording " + path + ": it is " + r.what + "; record to another file";
        return false;
    };
    // Made empty only once it is known to be no file the run reads: a data file
    // overwritten by the recording would be lost, and sent as paper data.
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    if (existed) {
        if (const ReadByTheRun* r = readAs(before, readByTheRun)) return refuse(*r);
    }
    // Not opened for writing until a reader is there, a FIFO would hold the
    // run forever: without one it is refused instead.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int error = errno;
        if (why)
            *why = "cannot write the recording " + path + ": " +
                   (error == ENXIO ? "a FIFO with nothing reading it" : std::strerror(error));
        return false;
    }
    struct stat st {};
    const bool described = fstat(fd, &st) == 0;
    // A name that the search for a data file would find once it exists (a new
    // file in a data folder, a dangling link into one).
    if (const ReadByTheRun* r = described ? readAs(st, readByTheRun) : nullptr) {
        if (!existed) {
            char* created = ::realpath(path.c_str(), nullptr);
            if (created) ::unlink(created);
            std::free(created);
        }
        ::close(fd);
        return refuse(*r);
    }
    if (described && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        if (why) *why = "cannot write the recording " + path + ": " + std::strerror(error);
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.pipe = described && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    if (file.fd >= 0) ::close(file.fd);
    file.fd = fd;
    file.path = path;
    file.program = program;
    return true;
}

void recordRun(const RecordingBackend::Identity& identity) {
    RecordingFile& file = runFile();
    if (file.backend) return;
    file.backend = new RecordingBackend(
        &usb::backend(), [&file](std::string_view line) { file.write(line); }, identity);
    usb::setBackend(file.backend);
    std::atexit(endRecording);
}

}  // namespace lmup::trace
