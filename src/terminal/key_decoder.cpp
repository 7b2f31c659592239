#include "terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "terminal/cp437.h"

namespace talvex {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::size_t kMaxSequence = 32;  // longer is no key: dropped whole
constexpr std::size_t kMaxReplies = 16;
constexpr std::uint8_t kShift = keyLeftShift | keyRightShift;

// Scan codes of the US PC keyboard for the ASCII characters, built from the
// rows of keys: each row's keys have consecutive codes.
constexpr std::array<std::uint8_t, 128> kAsciiScan = [] {
    struct Row {
        std::string_view keys;
        std::uint8_t first;
    };
    constexpr Row rows[] = {
        {"1234567890-=", 2},  {"!@#$%^&*()_+", 2},   {"qwertyuiop[]", 16}, {"QWERTYUIOP{}", 16},
        {"asdfghjkl;'`", 30}, {"ASDFGHJKL:\"~", 30}, {"\\zxcvbnm,./", 43}, {"|ZXCVBNM<>?", 43},
    };
    std::array<std::uint8_t, 128> scan{};
    for (const Row& row : rows)
        for (std::size_t i = 0; i < row.keys.size(); ++i)
            scan[static_cast<unsigned char>(row.keys[i])] =
                static_cast<std::uint8_t>(row.first + i);
    scan[' '] = 57;
    scan['\b'] = 14;
    scan['\t'] = 15;
    scan['\r'] = 28;
    scan[0x1b] = 1;
    return scan;
}();

KeyPress twoCharKey(std::uint8_t scan, std::uint8_t state) {
    return {std::string{'\0', static_cast<char>(scan)}, state, scan};
}

// The control byte Ctrl gives with character c, or -1 if none.
int controlByte(char32_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 1);
    if (c >= '@' && c <= '_') return static_cast<int>(c - '@');
    if (c == '2') return 0;
    if (c == '6') return 0x1e;
    if (c == '-') return 0x1f;
    return -1;
}

// The key that types character c (ASCII, or a Unicode character that is the
// glyph of a printable code), as the PC gives it with the modifiers: Alt
// turns a key into code 0 and its scan code, Ctrl a character into its
// control byte. Any other character is no key at all, as no PC key types it:
// the euro sign, and the pictures the screen shows for the controls (U+2190
// for Esc, U+25D8 for Backspace, U+266A for Enter), so that a pasted picture
// of Esc ends nothing. No key text would do instead: the text field takes
// every one, and as a single code it would be some editing key or Esc.
std::optional<KeyPress> charKey(char32_t c, std::uint8_t state) {
    const int code = c < 128 ? static_cast<int>(c) : cp437FromUnicode(c);
    if (code < 0) return std::nullopt;
    const std::uint8_t scan = c < 128 ? kAsciiScan[c] : 0;
    if ((state & keyAlt) && scan != 0 && c != ' ') return twoCharKey(scan, state);
    int byte = code;
    if (state & keyCtrl) {
        const int control = controlByte(c);
        if (control == 0) return twoCharKey(scan, state);  // NUL is Ctrl+2's code 0, scan 3
        if (control > 0) byte = control;
    }
    return KeyPress{std::string(1, static_cast<char>(byte)), state, scan};
}

// A byte typed on its own (state holds Alt when an ESC came first).
std::optional<KeyPress> byteKey(unsigned char b, std::uint8_t state) {
    switch (b) {
        case 0x7f:
        case '\b':
            return charKey('\b', state);
        case '\t':
        case '\r':
        case 0x1b:
            return charKey(b, state);
        default:
            break;
    }
    if (b < 0x20) return charKey(b + '@', state | keyCtrl);  // 1 is Ctrl+A ... 31 Ctrl+_
    if (b < 0x80) return charKey(b, state);
    return std::nullopt;
}

// A key given by its Unicode value, as the kitty and modifyOtherKeys
// sequences give it.
std::optional<KeyPress> codeKey(int code, std::uint8_t state) {
    if (code < 0x80) return byteKey(static_cast<unsigned char>(code), state);
    if (code >= 0xE000 && code <= 0xF8FF) return std::nullopt;  // kitty's own function keys
    return charKey(static_cast<char32_t>(code), state);
}

// The modifier parameter m = 1 + bits of the CSI sequences.
std::optional<std::uint8_t> modifierState(int m) {
    if (m < 1 || m > 256) return std::nullopt;
    const int bits = m - 1;
    std::uint8_t state = 0;
    if (bits & 1) state |= kShift;
    if (bits & 2) state |= keyAlt;
    if (bits & 4) state |= keyCtrl;
    if (bits & 64) state |= keyCapsLock;
    if (bits & 128) state |= keyNumLock;
    return state;
}

struct NamedKey {
    int id;  // final byte, or the number of a CSI n ~ sequence
    std::uint8_t scan;
    std::uint8_t state;
};

// clang-format off
constexpr NamedKey kFinalKeys[] = {
    {'A', 72, keyCursorBlock}, {'B', 80, keyCursorBlock}, {'C', 77, keyCursorBlock},
    {'D', 75, keyCursorBlock}, {'H', 71, keyCursorBlock}, {'F', 79, keyCursorBlock},
    {'P', 59, 0}, {'Q', 60, 0}, {'R', 61, 0}, {'S', 62, 0},
};

constexpr NamedKey kTildeKeys[] = {
    {1, 71, keyCursorBlock}, {2, 82, keyCursorBlock}, {3, 83, keyCursorBlock},
    {4, 79, keyCursorBlock}, {5, 73, keyCursorBlock}, {6, 81, keyCursorBlock},
    {7, 71, keyCursorBlock}, {8, 79, keyCursorBlock},
    {11, 59, 0}, {12, 60, 0}, {13, 61, 0}, {14, 62, 0}, {15, 63, 0},
    {17, 64, 0}, {18, 65, 0}, {19, 66, 0}, {20, 67, 0}, {21, 68, 0},
    {23, 133, 0}, {24, 134, 0},
    // Shift+F3..F10 of the Linux console and rxvt (their Shift+F1/F2 are
    // the same bytes as F11/F12).
    {25, 61, kShift}, {26, 62, kShift}, {28, 63, kShift}, {29, 64, kShift},
    {31, 65, kShift}, {32, 66, kShift}, {33, 67, kShift}, {34, 68, kShift},
};
// clang-format on

template <std::size_t N>
std::optional<KeyPress> namedKey(const NamedKey (&table)[N], int id, std::uint8_t state) {
    for (const NamedKey& key : table)
        if (key.id == id) return twoCharKey(key.scan, key.state | state);
    return std::nullopt;
}

// "1;5" -> {1, 5}. Kitty's sub-parameters after ':' are ignored. False for
// anything else (empty fields, intermediates, private markers).
bool parseParams(std::string_view body, std::vector<int>& params) {
    if (body.empty()) return true;
    int value = -1;
    bool sub = false;
    for (const char c : body) {
        if (c == ';') {
            if (value < 0) return false;
            params.push_back(value);
            value = -1;
            sub = false;
        } else if (c == ':') {
            if (value < 0) return false;
            sub = true;
        } else if (c >= '0' && c <= '9') {
            if (!sub) value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), 99999);
        } else {
            return false;
        }
    }
    if (value < 0) return false;
    params.push_back(value);
    return true;
}

// The key of a complete CSI sequence (without private marker): parameter
// bytes `body` and the final byte.
std::optional<KeyPress> csiKey(std::string_view body, char final, std::uint8_t state) {
    std::vector<int> p;
    if (!parseParams(body, p)) return std::nullopt;
    const auto mods = [&](std::size_t i) {
        return i < p.size() ? modifierState(p[i]) : std::uint8_t{0};
    };

    switch (final) {
        case '~':
        case '$':
        case '^':
        case '@': {
            if (final == '~' && p.size() == 3 && p[0] == 27) {  // xterm modifyOtherKeys
                const auto m = mods(1);
                return m ? codeKey(p[2], *m | state) : std::nullopt;
            }
            const std::size_t maxParams = final == '~' ? 2 : 1;
            if (p.empty() || p.size() > maxParams) return std::nullopt;
            const auto m = mods(1);
            if (!m) return std::nullopt;
            const std::uint8_t rxvt = final == '$'   ? kShift
                                      : final == '^' ? keyCtrl
                                      : final == '@' ? (kShift | keyCtrl)
                                                     : 0;
            return namedKey(kTildeKeys, p[0], *m | rxvt | state);
        }
        case 'u': {  // kitty: code;m u
            if (p.empty() || p.size() > 2) return std::nullopt;
            const auto m = mods(1);
            return m ? codeKey(p[0], *m | state) : std::nullopt;
        }
        case 'a':
        case 'b':
        case 'c':
        case 'd':  // rxvt Shift+arrows
            if (!p.empty()) return std::nullopt;
            return namedKey(kFinalKeys, final - 'a' + 'A', kShift | state);
        default:
            break;
    }

    // Letter finals: none, "1" or "1;m". "row;col R" with row > 1 is a
    // cursor position report; "1;2R" is Shift+F3.
    if (p.size() > 2 || (!p.empty() && p[0] != 1)) return std::nullopt;
    const auto m = mods(1);
    if (!m) return std::nullopt;
    if (final == 'R' && p.size() == 2 && p[1] == 1) return std::nullopt;
    if (final == 'Z') return twoCharKey(15, kShift | *m | state);  // Shift+Tab
    return namedKey(kFinalKeys, final, *m | state);
}

struct Step {
    enum Kind { needMore, key, reply, drop, overlong } kind = drop;
    std::size_t len = 0;
    KeyPress press{};
};

Step needMore() { return {Step::needMore, 0, {}}; }
Step dropped(std::size_t len) { return {Step::drop, len, {}}; }
Step keyStep(std::size_t len, std::optional<KeyPress> press) {
    return press ? Step{Step::key, len, std::move(*press)} : dropped(len);
}

bool isFinalByte(unsigned char c) { return c >= 0x40 && c <= 0x7e; }

// One UTF-8 character; invalid bytes are dropped one by one so that what
// follows still decodes.
Step utf8Step(std::string_view s, std::uint8_t state) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    const std::size_t len = lead >= 0xc2 && lead < 0xe0   ? 2
                            : lead >= 0xe0 && lead < 0xf0 ? 3
                            : lead >= 0xf0 && lead < 0xf5 ? 4
                                                          : 0;
    if (len == 0) return dropped(1);
    char32_t c = lead & (0x7f >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if (i >= s.size()) return needMore();
        if ((byte(i) & 0xc0) != 0x80) return dropped(i);
        c = c << 6 | (byte(i) & 0x3f);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[len] || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) return dropped(len);
    if (c == 0x9b) return keyStep(len, charKey(0x1b, state | keyAlt));  // xterm's Alt+Esc
    return keyStep(len, charKey(c, state));
}

// s starts with ESC [.
Step csiStep(std::string_view s, std::uint8_t state) {
    if (s.size() < 3) return needMore();
    if (s[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
        if (s.size() < 4) return needMore();
        if (s[3] >= 'A' && s[3] <= 'E')
            return keyStep(4, twoCharKey(static_cast<std::uint8_t>(59 + s[3] - 'A'), state));
        return dropped(isFinalByte(static_cast<unsigned char>(s[3])) ? 4 : 3);
    }
    const bool isPrivate = std::string_view("<=>?").find(s[2]) != std::string_view::npos;
    for (std::size_t i = 2; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (isFinalByte(c) || (c == '$' && !isPrivate)) {  // rxvt ends Shift+key with '$'
            if (isPrivate) return {Step::reply, i + 1, {}};
            return keyStep(i + 1, csiKey(s.substr(2, i - 2), static_cast<char>(c), state));
        }
        if (c < 0x20 || c > 0x3f)
            return i == 2 ? keyStep(2, byteKey('[', state | keyAlt)) : dropped(i);
        if (i + 1 >= kMaxSequence) return {Step::overlong, i + 1, {}};
    }
    return needMore();
}

// s starts with ESC O.
Step ss3Step(std::string_view s, std::uint8_t state) {
    if (s.size() < 3) return needMore();
    const char c = s[2];
    if (!isFinalByte(static_cast<unsigned char>(c)))
        return keyStep(2, byteKey('O', state | keyAlt));
    if (c >= 'a' && c <= 'd')
        return keyStep(3, namedKey(kFinalKeys, c - 'a' + 'A', keyCtrl | state));  // rxvt
    return keyStep(3, namedKey(kFinalKeys, c, state));
}

// s starts with ESC.
Step escapeStep(std::string_view s, std::uint8_t state) {
    if (s.size() < 2) return needMore();
    switch (s[1]) {
        case '[':
            return csiStep(s, state);
        case 'O':
            return ss3Step(s, state);
        case kEsc: {
            if (s.size() < 3) return needMore();
            if (s[2] != '[' && s[2] != 'O') return keyStep(2, byteKey(0x1b, state | keyAlt));
            // ESC before a sequence: the same key with Alt.
            Step inner = escapeStep(s.substr(1), state | keyAlt);
            if (inner.kind == Step::needMore) return inner;
            if (inner.kind == Step::reply) inner.kind = Step::drop;
            inner.len += 1;
            return inner;
        }
        default:
            break;
    }
    const auto b = static_cast<unsigned char>(s[1]);
    if (b < 0x80) return keyStep(2, byteKey(b, state | keyAlt));
    Step ch = utf8Step(s.substr(1), state | keyAlt);
    if (ch.kind != Step::needMore) ch.len += 1;
    return ch;
}

Step parse(std::string_view s) {
    if (s[0] == kEsc) return escapeStep(s, 0);
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return keyStep(1, byteKey(b, 0));
    return utf8Step(s, 0);
}

// An unfinished sequence whose time is up: a lone ESC is the Esc key, ESC
// and one byte is Alt with that key; anything longer is dropped.
Step resolveUnfinished(std::string_view s) {
    if (s.size() == 1 && s[0] == kEsc) return keyStep(1, byteKey(0x1b, 0));
    if (s.size() == 2 && s[0] == kEsc)
        return keyStep(2, byteKey(static_cast<unsigned char>(s[1]), keyAlt));
    return dropped(s.size());
}

}  // namespace

void KeyDecoder::feed(const char* bytes, std::size_t n, Micros at) {
    expire(at);
    if (n == 0) return;
    pending_.append(bytes, n);
    decode(false);
    if (!pending_.empty() || discarding_) pendingSince_ = at;
}

void KeyDecoder::expire(Micros now) {
    if (nextDeadline() > now) return;
    decode(true);
    discarding_ = false;
}

Micros KeyDecoder::nextDeadline() const {
    return pending_.empty() && !discarding_ ? kForever : pendingSince_ + escTimeout;
}

KeyPress KeyDecoder::pop() {
    if (keys_.empty()) return {};
    KeyPress key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

std::optional<std::string> KeyDecoder::takeReply() {
    if (replies_.empty()) return std::nullopt;
    std::string reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
}

void KeyDecoder::decode(bool final) {
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        const std::string_view rest = std::string_view(pending_).substr(pos);
        if (discarding_) {
            const auto c = static_cast<unsigned char>(rest[0]);
            if (c >= 0x20 && c <= 0x7e) {  // parameter bytes, then the final byte ends it
                ++pos;
                discarding_ = c <= 0x3f;
                continue;
            }
            discarding_ = false;
        }
        Step step = parse(rest);
        if (step.kind == Step::needMore) {
            if (!final) break;
            step = resolveUnfinished(rest);
        }
        switch (step.kind) {
            case Step::key:
                step.press.state |= externalState_;
                keys_.push_back(std::move(step.press));
                break;
            case Step::reply:
                if (replies_.size() == kMaxReplies) replies_.pop_front();
                replies_.emplace_back(rest.substr(0, step.len));
                break;
            case Step::overlong:
                discarding_ = true;
                break;
            case Step::drop:
            case Step::needMore:
                break;
        }
        pos += step.len;
    }
    pending_.erase(0, pos);
}

}  // namespace talvex
