// The serial line's bytes as the tty layer marks its line faults (PARMRK),
// unpacked from reads cut where the input chooses.
//
// Input: reads (fuzz_input.h); the gap is unused, the flag marks each byte
// of the read as damaged.
//
// What must hold: the raw bytes unpack the same however they are cut into
// reads, into no more bytes than came; and bytes marked as the tty layer
// marks them (a damaged byte after \377 \0, a real \377 doubled) unpack to
// exactly those bytes and faults, whatever the cuts.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "os/linux_parmrk.h"

namespace {

using namespace talvex;

std::vector<ReceivedByte> unpack(ParmrkState& state, const std::string& raw) {
    std::vector<ReceivedByte> out(raw.size());
    const std::size_t n = unpackParmrk(state, reinterpret_cast<const std::uint8_t*>(raw.data()),
                                       raw.size(), out.data());
    FUZZ_CHECK(n <= raw.size(), std::to_string(n) + " bytes from " + std::to_string(raw.size()));
    out.resize(n);
    return out;
}

bool sameBytes(const std::vector<ReceivedByte>& a, const std::vector<ReceivedByte>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].value != b[i].value || a[i].fault != b[i].fault) return false;
    return true;
}

std::string describe(const std::vector<ReceivedByte>& bytes) {
    std::string s;
    for (const ReceivedByte& b : bytes) s += std::to_string(b.value) + (b.fault ? "! " : " ");
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    std::vector<fuzz::Read> reads;
    while (!in.empty()) reads.push_back(fuzz::nextRead(in));

    // The raw bytes, as read and whole.
    std::string all;
    ParmrkState cut;
    std::vector<ReceivedByte> asRead;
    for (const fuzz::Read& r : reads) {
        all += r.bytes;
        for (const ReceivedByte& b : unpack(cut, r.bytes)) asRead.push_back(b);
    }
    ParmrkState whole;
    const std::vector<ReceivedByte> atOnce = unpack(whole, all);
    FUZZ_CHECK(sameBytes(asRead, atOnce) && cut.seen == whole.seen,
               "as read: " + describe(asRead) + "\nat once: " + describe(atOnce));

    // The bytes of the reads, marked as the tty layer marks them.
    ParmrkState marked;
    std::vector<ReceivedByte> sent, got;
    for (const fuzz::Read& r : reads) {
        std::string raw;
        for (char c : r.bytes) {
            const auto b = static_cast<std::uint8_t>(c);
            sent.push_back({b, r.flag});
            if (r.flag)
                raw += std::string("\xff\0", 2) + c;
            else if (b == 0xFF)
                raw += "\xff\xff";
            else
                raw += c;
        }
        for (const ReceivedByte& b : unpack(marked, raw)) got.push_back(b);
    }
    FUZZ_CHECK(sameBytes(sent, got) && marked.seen == 0,
               "sent: " + describe(sent) + "\ngot: " + describe(got));
    return 0;
}
