#pragma once

// Helpers shared by the statement handlers and the evaluators. None of them prints, but
// reportIncomplete, and none ends the run.

#include <cstddef>
#include <string_view>

#include "language/Tokens.h"
#include "storage/Messages.h"

namespace syntax {

// Whether the first token is `text`; false for no tokens.
inline bool frontIs(TokenList tokens, std::string_view text) {
    return !tokens.empty() && tokens.front() == text;
}

// The tokens after the first `count`; no tokens when there are fewer.
inline TokenList drop(TokenList tokens, std::size_t count = 1) {
    return tokens.subspan(count < tokens.size() ? count : tokens.size());
}

// Whether the token is a quoted literal: one that begins with a double quote.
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

// Prints the message of a statement that ended before it was complete.
inline void reportIncomplete() {
    message::print(message::incomplete);
}

// Position of the first `text` in the list, or its size when there is none.
inline std::size_t findToken(TokenList tokens, std::string_view text) {
    std::size_t at = 0;
    while (at < tokens.size() && tokens[at] != text) {
        ++at;
    }
    return at;
}

}  // namespace syntax
