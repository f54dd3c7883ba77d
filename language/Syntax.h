#pragma once

// Helpers shared by the statement handlers and the evaluators. None of them prints or ends the
// run; those given an Outcome note there the message of a statement that ended early.

#include <cstddef>
#include <optional>
#include <string_view>

#include "language/Outcome.h"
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

// Notes the message of a statement that ended before it was complete.
inline void reportIncomplete(Outcome& outcome) {
    outcome.note(Note{.message = &message::incomplete, .fault = Fault::syntax});
}

// A list in parentheses whose items are single tokens: the tokens up to the first ")" and
// those after it.
struct Enclosed {
    TokenList inside;
    TokenList after;
};

// The tokens from after a "(" split at the first ")"; nothing when there is none (the message
// of an incomplete statement has then been noted).
inline std::optional<Enclosed> upToClose(TokenList tokens, Outcome& outcome) {
    std::size_t end = 0;
    while (end < tokens.size() && tokens[end] != ")") {
        ++end;
    }
    if (end == tokens.size()) {
        reportIncomplete(outcome);
        return std::nullopt;
    }
    return Enclosed{tokens.first(end), tokens.subspan(end + 1)};
}

// Reads a list in parentheses, from after its "(" up to and past its ")". At each place where
// the list goes on, `item` gets the tokens from there and gives the tokens after its item, or
// nothing to stop the list (having noted its message). Gives the tokens after the ")", or
// nothing when an item stopped or the statement ended first (its message has then been
// noted).
template <typename Item>
std::optional<TokenList> readList(TokenList tokens, Outcome& outcome, Item&& item) {
    while (true) {
        if (tokens.empty()) {
            reportIncomplete(outcome);
            return std::nullopt;
        }
        if (tokens.front() == ")") {
            return drop(tokens);
        }
        const std::optional<TokenList> next = item(tokens);
        if (!next) {
            return std::nullopt;
        }
        tokens = *next;
    }
}

}  // namespace syntax
