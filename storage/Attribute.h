#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/CellColumn.h"

// One named, typed column, holding its cells as texts. An attribute on its own may be built
// and changed freely; once it is part of a Relation, only the relation changes it (a relation
// hands out its attributes read-only). Nothing here prints or ends the run;
// a failed allocation throws std::bad_alloc and leaves the attribute as it was.
class Attribute {
  public:
    Attribute() = default;
    // A declared length of 20.
    Attribute(std::string attributeName, std::string typeText, bool isKeyAttribute);
    Attribute(std::string attributeName, std::string typeText, bool isKeyAttribute,
              int declaredLength);

    void addCell(std::string_view value) { values.push_back(value); }
    // A copy of the cell at a position, which must exist.
    std::string operator[](std::size_t index) const { return std::string(cell(index)); }
    // The cell at a position, which must exist, without copying it; valid until the attribute
    // changes.
    std::string_view cell(std::size_t index) const { return values[index]; }
    const CellColumn& cells() const { return values; }
    CellColumn& cells() { return values; }

    const std::string& getName() const { return name; }
    void setName(std::string newName) noexcept { name = std::move(newName); }
    // The type text as declared ("INTEGER", "VARCHAR", "VARCHAR(20)", or any other word).
    const std::string& getType() const { return type; }
    // The type text is exactly "INTEGER".
    bool isInteger() const { return integer; }
    bool isKey() const { return key; }
    int getLength() const { return length; }
    // The number of cells (Relation::attributeCount, by contrast, counts attributes).
    std::size_t getSize() const { return values.size(); }

    // The type line as the display shows it: a plain "VARCHAR" carries its declared length.
    std::string typeLabel() const;

  private:
    CellColumn values;
    std::string name;
    std::string type;
    bool key = false;
    int length = 0;
    bool integer = false;
};
