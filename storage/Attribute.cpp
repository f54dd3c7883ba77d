/*
 * Settles whether a column is an integer one at construction, and builds its display type on each
 * call.
 */
#include "storage/Attribute.h"

#include <string>
#include <utility>

Attribute::Attribute(std::string attributeName, std::string typeText, bool isKeyAttribute)
    : Attribute(std::move(attributeName), std::move(typeText), isKeyAttribute, 20) {}

// integer reads the member type, as typeText is moved from by then, so type must stay declared
// before it.
Attribute::Attribute(std::string attributeName, std::string typeText, bool isKeyAttribute,
                     int declaredLength)
    : name(std::move(attributeName)),
      type(std::move(typeText)),
      key(isKeyAttribute),
      length(declaredLength),
      integer(type == "INTEGER") {}

std::string Attribute::typeLabel() const {
    // VARCHAR with length 20 gives VARCHAR(20); a type already declared as VARCHAR(20) doesn't
    // match and gains no second length.
    if (type == "VARCHAR") {
        return type + "(" + std::to_string(length) + ")";
    }
    return type;
}
