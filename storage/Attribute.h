#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/CellColumn.h"

// One named, typed column of a relation, holding its cells as texts.
class Attribute {
  public:
    Attribute() = default;
    Attribute(std::string attributeName, std::string typeText, bool isKeyAttribute);
    Attribute(std::string attributeName, std::string typeText, bool isKeyAttribute,
              int declaredLength);

    void addCell(std::string_view value) { values.push_back(value); }
    void removeCell(std::size_t index);
    std::string operator[](std::size_t index) const { return std::string(cell(index)); }
    // The cell at a position, without copying it; valid until the attribute changes.
    std::string_view cell(std::size_t index) const { return values[index]; }
    std::vector<std::string> getValues() const;
    const CellColumn& cells() const { return values; }
    CellColumn& cells() { return values; }

    const std::string& getName() const { return name; }
    void setName(std::string newName) { name = std::move(newName); }
    void setValue(std::string_view value, std::size_t index);
    const std::string& getType() const { return type; }
    // The type text is exactly "INTEGER".
    bool isInteger() const { return integer; }
    bool isKey() const { return key; }
    int getLength() const { return length; }
    std::size_t getSize() const { return values.size(); }

    // The type line as the display shows it: a plain "VARCHAR" carries its declared length.
    std::string typeLabel() const;
    void display() const;
    void clearAllValues() { values.clear(); }

  private:
    CellColumn values;
    std::string name;
    std::string type;
    bool key = false;
    int length = 0;
    bool integer = false;
};
