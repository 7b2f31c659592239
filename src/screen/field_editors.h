// The two field editors of the configuration screen. A field ends by itself
// the moment it is full; backspace is the only editing key, and a key of
// code 27 ends the field early.
#pragma once

#include <string>

namespace talvex {

class Runtime;

class FieldEditors {
public:
    explicit FieldEditors(Runtime& rt) : rt_(rt) {}

    // Takes any key; an extended key is appended whole.
    void editTextField(int row, int column, int length) { edit(row, column, length, false); }
    // Takes only the digits, backspace and code 27; drops every other key.
    void editDigitField(int row, int column, int length) { edit(row, column, length, true); }

    // The text of the last field edited.
    std::string fieldText;

private:
    void edit(int row, int column, int length, bool digitsOnly);
    std::string waitForKey();

    Runtime& rt_;
};

}  // namespace talvex
