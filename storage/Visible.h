#pragma once

#include <string>
#include <string_view>

// Control characters in what the data holds (cells, relation and attribute names, types, the
// file names in messages, the literals of a condition's trace, the names hints quote) shown
// visibly, so that a database file cannot drive the terminal it
// is shown on: a control byte as in caret notation (ESC as ^[, DEL as ^?), a C1 control
// character as \u0080 to \u009f. A run turns it on (SessionOptions::visibleControls, part of
// its DisplayStyle) when standard output is a terminal, the page may turn it on too; otherwise
// every byte is written as it is.
//
// The text as it is shown: itself, unless `visible` is on and it holds a control character;
// then the visible form, kept in `scratch` (the view is valid until it changes).
std::string_view shownText(std::string_view text, bool visible, std::string& scratch);
