#include "storage/Attribute.h"

#include <string>
#include <utility>

#include "storage/Console.h"
#include "storage/Visible.h"

Attribute::Attribute(std::string attributeName, std::string typeText, bool isKeyAttribute)
    : Attribute(std::move(attributeName), std::move(typeText), isKeyAttribute, 20) {}

Attribute::Attribute(std::string attributeName, std::string typeText, bool isKeyAttribute,
                     int declaredLength)
    : name(std::move(attributeName)),
      type(std::move(typeText)),
      key(isKeyAttribute),
      length(declaredLength),
      integer(type == "INTEGER") {}

void Attribute::removeCell(std::size_t index) {
    if (index < values.size()) {
        values.erase(index);
    }
}

std::vector<std::string> Attribute::getValues() const {
    std::vector<std::string> result;
    result.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        result.emplace_back(values[i]);
    }
    return result;
}

void Attribute::setValue(std::string_view value, std::size_t index) {
    if (index < values.size()) {
        values.set(index, value);
    }
}

std::string Attribute::typeLabel() const {
    if (type == "VARCHAR") {
        return type + "(" + std::to_string(length) + ")";
    }
    return type;
}

void Attribute::display() const {
    console::BufferedWriter out;
    std::string scratch;
    out.text("-------------\n");
    out.line(shownText(name, scratch));
    out.line(shownText(typeLabel(), scratch));
    out.text("\n");
    for (std::size_t i = 0; i < values.size(); ++i) {
        out.line(shownText(values[i], scratch));
    }
    out.text("-------------\n");
    out.flush();
}
