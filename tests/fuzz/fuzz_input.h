// A fuzzer's input as the harnesses take it apart: single bytes and runs of
// bytes, never past its end (what is missing reads as zero, or as fewer
// bytes). The same input always comes apart the same way, so whatever a
// run found replays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvex::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    // Up to n bytes.
    std::string bytes(std::size_t n) {
        const std::size_t take = n < size_ - pos_ ? n : size_ - pos_;
        std::string s(reinterpret_cast<const char*>(data_ + pos_), take);
        pos_ += take;
        return s;
    }
    std::string rest() { return bytes(size_ - pos_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// One read of outside bytes: how long after the previous read it came (in
// the target's own unit), a bit of its own, and the bytes. An input after
// its header is a row of these, each as a control byte (the low seven bits
// the gap, the top bit the flag), a length byte and that many bytes.
struct Read {
    int gap = 0;
    bool flag = false;
    std::string bytes;
};

inline Read nextRead(FuzzInput& in) {
    Read r;
    const std::uint8_t control = in.byte();
    r.gap = control & 0x7f;
    r.flag = (control & 0x80) != 0;
    r.bytes = in.bytes(in.byte());
    return r;
}

}  // namespace talvex::fuzz
