#include "modem/caller_id.h"

#include <array>
#include <optional>

namespace talvex {
namespace {

enum class Field { date, time, number, name, message, numberReason, nameReason };

struct Key {
    std::string_view text;  // upper case
    Field field;
};

constexpr std::array<Key, 10> kKeys{{
    {"DATE", Field::date},
    {"TIME", Field::time},
    {"NMBR", Field::number},
    {"DDN_NMBR", Field::number},
    {"NAME", Field::name},
    {"MESG", Field::message},
    {"CALLER NUMBER", Field::number},
    {"CALLER NAME", Field::name},
    {"REASON FOR NO CALLER NUMBER", Field::numberReason},
    {"REASON FOR NO CALLER NAME", Field::nameReason},
}};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameText(std::string_view a, std::string_view upperCase) {
    if (a.size() != upperCase.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upperCase[i]) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The line with every byte outside printable ASCII dropped, trimmed.
std::string printable(std::string_view raw) {
    std::string s;
    for (char c : raw) {
        if (c >= 32 && c <= 126) s += c;
    }
    return std::string(trim(s));
}

struct Entry {
    Field field;
    std::string value;  // trimmed, possibly empty
};

const Key* keyOf(std::string_view key) {
    key = trim(key);
    for (const Key& k : kKeys)
        if (sameText(key, k.text)) return &k;
    return nullptr;
}

// A line of a caller ID report: a known key, '=' or ':', its value.
std::optional<Entry> readEntry(const std::string& line) {
    std::size_t sep = line.find_first_of("=:");
    if (sep == std::string::npos) return std::nullopt;
    const Key* k = keyOf(std::string_view(line).substr(0, sep));
    if (k == nullptr) return std::nullopt;
    return Entry{k->field, std::string(trim(std::string_view(line).substr(sep + 1)))};
}

// Why a number or a name is missing, from the value that stands for it.
CallerIdReport::Withheld reason(std::string_view value) {
    if (sameText(value, "P") || sameText(value, "PRIVATE")) {
        return CallerIdReport::Withheld::privateNumber;
    }
    if (sameText(value, "O") || sameText(value, "OUT OF AREA")) {
        return CallerIdReport::Withheld::outOfArea;
    }
    return CallerIdReport::Withheld::no;
}

class Reader {
public:
    // Takes one whole line; false once the report is complete.
    bool take(const std::string& line) {
        // Modems in verbose mode put a line end before each line as well as
        // after it, so that an empty line stands between two fields: it is
        // no line at all, and ends nothing.
        if (line.empty()) return true;
        std::optional<Entry> e = readEntry(line);
        if (!e) {
            // Whatever is not part of a report ends one whose number came.
            if (r_.hasNumber()) r_.complete = true;
            return !r_.complete;
        }
        const std::string& v = e->value;
        switch (e->field) {
            case Field::date:
                keepFirst(r_.date, v);
                break;
            case Field::time: {
                // "12-21 05:13": the date, then the time.
                std::size_t blank = v.find(' ');
                if (blank == std::string::npos) {
                    keepFirst(r_.time, v);
                } else {
                    keepFirst(r_.date, v.substr(0, blank));
                    keepFirst(r_.time, std::string(trim(std::string_view(v).substr(blank))));
                }
                break;
            }
            case Field::number:
            case Field::numberReason:
                if (!r_.hasNumber()) {
                    r_.withheld = reason(v);
                    if (r_.withheld == CallerIdReport::Withheld::no && e->field == Field::number) {
                        r_.number = v;
                    }
                }
                break;
            case Field::name:
            case Field::nameReason:
                if (!nameDone_) {
                    if (reason(v) != CallerIdReport::Withheld::no) {
                        nameDone_ = true;
                    } else if (e->field == Field::name && !v.empty()) {
                        r_.name = v;
                        nameDone_ = true;
                    }
                }
                break;
            case Field::message:
                break;
        }
        if (r_.hasNumber() && nameDone_) r_.complete = true;
        return !r_.complete;
    }

    CallerIdReport report() const { return r_; }

private:
    static void keepFirst(std::string& field, const std::string& value) {
        if (field.empty()) field = value;
    }

    CallerIdReport r_;
    bool nameDone_ = false;  // a name, or the reason for none
};

}  // namespace

bool isReportKey(std::string_view key) { return keyOf(key) != nullptr; }

CallerIdReport parseCallerId(std::string_view text) {
    Reader reader;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        std::string line = printable(text.substr(start, i - start));
        if (c == '\r') {
            while (i < text.size() && text[i] == '\r') ++i;
            if (i < text.size() && text[i] == '\n') ++i;
        } else {
            ++i;
        }
        start = i;
        if (!reader.take(line)) break;
    }
    return reader.report();
}

}  // namespace talvex
