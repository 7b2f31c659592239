// The record of everything that crossed the line, one timestamped line per
// event, so that tests can check order and pacing from outside.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace modemsim {

// Printable bytes as they are; every other byte (and '<') as <code>.
std::string visibleBytes(std::string_view bytes);

class Transcript {
public:
    // Writes to the file at path, or to stderr when path is empty.
    explicit Transcript(const std::string& path);
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    bool ok() const { return out_ != nullptr; }
    bool toTerminal() const { return toTerminal_; }

    // "<seconds> <text>", flushed at once so a reader sees it immediately.
    void line(double seconds, std::string_view text);
    // One line per received byte.
    void received(double seconds, std::string_view bytes);
    void sent(double seconds, std::string_view bytes);

private:
    std::FILE* out_ = nullptr;
    bool ownsFile_ = false;
    bool toTerminal_ = false;
};

}  // namespace modemsim
