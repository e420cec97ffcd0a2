// A recording made in a test: its lines as written, each read back as JSON,
// the questions the tests ask of it, and the copy written to
// $LMUP_WRITE_RECORDINGS/<name>.jsonl when that is set (how the fixtures in
// tests/recordings/ are made).
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ticks/ticks.h"
#include "platform/trace/recording_backend.h"

namespace lmtest {

struct Recorded {
    std::vector<std::string> lines;  // each with its '\n'

    lmup::trace::RecordingBackend::Sink sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }

    // The records after the header; an object with "bad" for a line that is
    // not one JSON object ending in a newline.
    std::vector<QJsonObject> records() const {
        std::vector<QJsonObject> out;
        for (size_t i = 1; i < lines.size(); ++i) out.push_back(parse(lines[i]));
        return out;
    }
    static QJsonObject parse(const std::string& line) {
        QJsonParseError error{};
        const bool ended = !line.empty() && line.back() == '\n';
        const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        if (!ended || error.error != QJsonParseError::NoError || !d.isObject())
            return QJsonObject{{"bad", QString::fromStdString(line)}};
        return d.object();
    }
    std::vector<QJsonObject> of(const char* op) const {
        std::vector<QJsonObject> out;
        for (const QJsonObject& r : records())
            if (r["op"].toString() == op) out.push_back(r);
        return out;
    }
    std::string text() const {
        std::string all;
        for (const std::string& l : lines) all += l;
        return all;
    }

    // Kept as a fixture when asked to.
    void keep(const std::string& name) const {
        const char* folder = std::getenv("LMUP_WRITE_RECORDINGS");
        if (!folder || !*folder) return;
        std::ofstream(std::string(folder) + "/" + name + ".jsonl", std::ios::binary) << text();
    }
};

// Record times from the test clock, read without moving it: the same run
// records the same times, the pacing waits among them.
inline lmup::trace::RecordingBackend::Clock TestClockTime(lmup::ticks::TestClock& clock) {
    return [&clock] { return uint64_t(clock.elapsed()) * 1000000u / 60u; };
}

inline std::string HexOf(const uint8_t* data, size_t length) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
    return out;
}

}  // namespace lmtest
