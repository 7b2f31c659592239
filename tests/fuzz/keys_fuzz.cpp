// The key decoder as the terminal feeds it: reads of bytes at times the
// input chooses, each decoded key taken at once, and a pending Esc resolved
// when its time-out comes, as the platform's wait wakes for it.
//
// Input: the key state byte that stands for the Linux console's modifiers,
// then reads (fuzz_input.h): the gap before each in milliseconds (the flag
// adds 128 ms).
//
// What must hold: every key is one character, or code 0 and its scan code;
// a terminal's reply is whole (ESC [, a private marker, a final byte) and
// short; no read gives more keys than it has bytes; a deadline is never in
// the past, so the wait never spins, and once it has passed nothing is left
// pending. And the cuts do not matter: the same bytes at the same moments,
// read one byte at a time, give the same keys and replies (of which a long
// read may have dropped some).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "terminal/key_decoder.h"

namespace {

using namespace talvex;
using fuzz::shown;

constexpr Micros kMilli = 1000;

std::string describe(const KeyPress& k) {
    return "[" + shown(k.text) + "] state " + std::to_string(k.state) + " scan " +
           std::to_string(k.scan);
}

struct Decoded {
    std::vector<KeyPress> keys;
    std::vector<std::string> replies;
};

class Feeder {
public:
    explicit Feeder(std::uint8_t state) { decoder_.setExternalState(state); }

    // A read at `at`: first whatever time-out fell due before it, as the
    // platform's wait would have woken for it.
    void feed(const std::string& bytes, Micros at) {
        expireUntil(at);
        decoder_.feed(bytes.data(), bytes.size(), at);
        const Micros deadline = decoder_.nextDeadline();
        FUZZ_CHECK(deadline == kForever || deadline > at,
                   "a deadline in the past: " + std::to_string(deadline));
        fed_ += bytes.size();
        take();
    }

    // Lets every time-out pass.
    void finish() {
        expireUntil(kForever - 1);
        FUZZ_CHECK(decoder_.nextDeadline() == kForever, "still pending after its time-out");
    }

    const Decoded& decoded() const { return out_; }

private:
    void expireUntil(Micros at) {
        for (Micros due = decoder_.nextDeadline(); due != kForever && due <= at;
             due = decoder_.nextDeadline()) {
            decoder_.expire(due);
            take();
            FUZZ_CHECK(decoder_.nextDeadline() == kForever, "still pending after its time-out");
        }
    }

    void take() {
        while (!decoder_.empty()) {
            const KeyPress k = decoder_.pop();
            const bool plain = k.text.size() == 1 && k.text[0] != '\0';
            const bool extended = k.text.size() == 2 && k.text[0] == '\0' &&
                                  static_cast<std::uint8_t>(k.text[1]) == k.scan && k.scan != 0;
            FUZZ_CHECK(plain || extended, describe(k));
            out_.keys.push_back(k);
        }
        while (auto reply = decoder_.takeReply()) {
            const std::string& r = *reply;
            FUZZ_CHECK(r.size() >= 3 && r.size() <= 32 && r[0] == '\x1b' && r[1] == '[' &&
                           std::string("<=>?").find(r[2]) != std::string::npos &&
                           r.back() >= 0x40 && r.back() <= 0x7e,
                       shown(r));
            out_.replies.push_back(r);
        }
        FUZZ_CHECK(out_.keys.size() <= fed_, std::to_string(out_.keys.size()) + " keys from " +
                                                 std::to_string(fed_) + " bytes");
    }

    KeyDecoder decoder_;
    Decoded out_;
    std::size_t fed_ = 0;
};

std::string describe(const Decoded& d) {
    std::string s;
    for (const KeyPress& k : d.keys) s += describe(k) + " ";
    for (const std::string& r : d.replies) s += "reply [" + shown(r) + "] ";
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    const std::uint8_t state = in.byte();
    Feeder asRead(state), byteByByte(state);
    Micros t = 0;
    while (!in.empty()) {
        const fuzz::Read r = fuzz::nextRead(in);
        t += (r.gap + (r.flag ? 128 : 0)) * kMilli;
        asRead.feed(r.bytes, t);
        for (char c : r.bytes) byteByByte.feed(std::string(1, c), t);
    }
    asRead.finish();
    byteByByte.finish();
    const Decoded& a = asRead.decoded();
    const Decoded& b = byteByByte.decoded();
    // Replies not taken are dropped, the oldest first, past the few kept:
    // taken after each byte, none are.
    std::size_t next = 0;
    for (const std::string& r : a.replies) {
        while (next < b.replies.size() && b.replies[next] != r) ++next;
        FUZZ_CHECK(next < b.replies.size(),
                   "as read: " + describe(a) + "\nbyte by byte: " + describe(b));
        ++next;
    }
    FUZZ_CHECK(a.keys == b.keys, "as read: " + describe(a) + "\nbyte by byte: " + describe(b));
    return 0;
}
