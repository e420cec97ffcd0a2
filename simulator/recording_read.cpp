// Reading a recording line by line, from text or from a file a piece at a
// time: each line at most 1 MiB, the file at most 64 MiB, each line's JSON
// checked as a record (recording.cpp) and every failure naming its line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/trace/terminal_text.h"
#include "simulator/recording.h"

namespace lmup::sim {

using detail::headerFields;
using detail::recordFields;

namespace {

// The lines of a recording, one after another: the header, then the records.
class LineReader {
public:
    explicit LineReader(Recording& out) : mOut(out) { mOut = {}; }

    size_t line() const { return mLine; }

    // One line, without its '\n'; `terminated` unless it ends the file without one.
    bool take(std::string_view content, bool terminated, std::string& error) {
        ++mLine;
        const std::string where = "line " + std::to_string(mLine) + ": ";
        if (content.size() > kMaxRecordingLine) {
            error = where + "longer than 1 MiB";
            return false;
        }
        JsonValue object;
        std::string why;
        if (!parseJson(content, object, why)) {
            if (!terminated && mLine > 1) {
                // Said again at the end of a replay, on the terminal: a key it quotes is escaped.
                mOut.cutShort = where + "cut off in the middle (" + Printable(why) + "), left out";
                return true;
            }
            error = where + "not a JSON object: " + why;
            return false;
        }
        if (object.type != JsonValue::Type::Object) {
            error = where + "not a JSON object";
            return false;
        }
        mOut.lines = mLine;
        if (mLine == 1) {
            if (!headerFields(object, mOut, why)) {
                error = where + (object.member("format") ? why : "not the header of a recording: " + why);
                return false;
            }
            return true;
        }
        if (mOut.ended) {
            error = where + "a record after \"end\"";
            return false;
        }
        Record r;
        r.line = mLine;
        if (!recordFields(object, r, why)) {
            error = where + why;
            return false;
        }
        if (r.op == RecordOp::End) mOut.ended = true;
        mOut.records.push_back(std::move(r));
        return true;
    }

    bool finish(std::string& error) const {
        if (mLine > 0) return true;
        error = "line 1: empty file, not a recording";
        return false;
    }

private:
    Recording& mOut;
    size_t mLine = 0;
};

const char* fileKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

bool parseRecording(std::string_view text, Recording& out, std::string& error) {
    LineReader reader(out);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        const bool terminated = end != std::string_view::npos;
        const std::string_view content = text.substr(pos, (terminated ? end : text.size()) - pos);
        pos = terminated ? end + 1 : text.size();
        if (!reader.take(content, terminated, error)) return false;
    }
    return reader.finish(error);
}

// Read a piece at a time, each line as it ends: memory for the records kept
// and one line, whatever the file holds. Opened without waiting, so that a
// FIFO with no writer is refused rather than waited on.
bool readRecording(const std::string& path, Recording& out, std::string& error) {
    out = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = path + ": a folder, not a recording";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": " + fileKind(st.st_mode) + ", not a recording (a recording is a regular file)";
        return false;
    }
    const std::string tooLarge = path + ": larger than " + std::to_string(kMaxRecordingBytes >> 20) +
                                 " MiB, more than a recording lmup-sim replays";
    if (uint64_t(st.st_size) > kMaxRecordingBytes) {
        error = tooLarge;
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    LineReader reader(out);
    std::string line;
    std::vector<char> piece(size_t(1) << 16);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        total += uint64_t(n);
        if (total > kMaxRecordingBytes) {  // grown since it was looked at
            error = tooLarge;
            return false;
        }
        for (size_t at = 0; at < size_t(n);) {
            const char* from = piece.data() + at;
            const void* newline = std::memchr(from, '\n', size_t(n) - at);
            const size_t length = newline ? size_t(static_cast<const char*>(newline) - from) : size_t(n) - at;
            if (line.size() + length > kMaxRecordingLine) {
                error = path + ": line " + std::to_string(reader.line() + 1) + ": longer than 1 MiB";
                return false;
            }
            line.append(from, length);
            at += length;
            if (!newline) break;
            ++at;
            if (!reader.take(line, true, error)) {
                error = path + ": " + error;
                return false;
            }
            line.clear();
        }
    }
    if ((!line.empty() && !reader.take(line, false, error)) || !reader.finish(error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace lmup::sim
