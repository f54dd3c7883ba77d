#pragma once

// Helpers shared by the statement handlers and the evaluators.

#include <string_view>

#include "language/Parser.h"
#include "storage/Console.h"

namespace syntax {

inline constexpr std::string_view incompleteMessage =
    "Syntax error! the statement ended before it was complete.";

inline bool frontIs(TokenList tokens, std::string_view text) {
    return !tokens.empty() && tokens.front() == text;
}

inline TokenList drop(TokenList tokens, std::size_t count = 1) {
    return tokens.subspan(count < tokens.size() ? count : tokens.size());
}

inline bool isQuoted(std::string_view token) {
    return !token.empty() && token.front() == '"';
}

// The value of a quoted token: from after the first character up to the last double quote,
// or the whole rest when the first character is the only double quote.
inline std::string_view unquote(std::string_view token) {
    const std::size_t last = token.rfind('"');
    if (last == 0 || last == std::string_view::npos) {
        return token.substr(token.empty() ? 0 : 1);
    }
    return token.substr(1, last - 1);
}

inline void reportIncomplete() {
    console::line(incompleteMessage);
}

}  // namespace syntax
