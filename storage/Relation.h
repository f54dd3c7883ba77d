#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Attribute.h"

// How Relation::display prints: column by column, or as an aligned table (--table).
enum class DisplayStyle { columns, table };
void setDisplayStyle(DisplayStyle style);
DisplayStyle displayStyle();

// A named, ordered list of attributes. Tuple i is cell i of every attribute, in order.
class Relation {
  public:
    explicit Relation(std::string name = "");
    Relation(std::string name, std::vector<Attribute> list);

    void insertAttributes(const std::vector<Attribute>& more);
    const std::string& getTableName() const { return tableName; }
    void setTableName(std::string name) { tableName = std::move(name); }
    Attribute operator[](std::size_t index) const { return attributes[index]; }
    std::vector<std::string> getTuple(std::size_t index) const;
    std::vector<Attribute> getAttributes() const { return attributes; }
    const std::vector<Attribute>& attributeList() const { return attributes; }
    Attribute& attributeAt(std::size_t index) { return attributes[index]; }
    std::vector<std::string> getAttributeNames() const;
    // The first attribute of that name, itself. For a missing name the failure message is
    // printed and a detached empty attribute is given, which belongs to no relation.
    Attribute& getAttributeByName(std::string_view name);
    bool isAttribute(std::string_view name) const { return findAttribute(name) != npos; }
    // Position of the first attribute of that name, or npos.
    std::size_t findAttribute(std::string_view name) const;
    void renameAttribute(std::string_view oldName, std::string newName);
    std::size_t getSize() const { return attributes.size(); }
    // The number of tuples: the cell count of the first attribute (0 without attributes).
    std::size_t tupleCount() const;
    // Prints the relation in the display style chosen (column by column unless told otherwise).
    void display() const;
    void insertTuple(const std::vector<std::string>& values);
    void insertTuple(const std::vector<std::string_view>& values);
    void insertFromRelation(const Relation& other);
    void removeTuple(std::size_t index);
    void removeFromTuple(std::size_t attributeIndex, std::size_t cellIndex);

    // Tuples i and j of two relations of the same arity hold equal values.
    static bool sameTuple(const Relation& a, std::size_t i, const Relation& b, std::size_t j);
    // Appends, in order, the tuples of another relation of the same arity whose flag is set.
    void appendTuplesFrom(const Relation& other, const std::vector<char>& flags);
    // Appends tuple i of another relation of the same arity for every i of `rows`, in order.
    // Every position must be a valid tuple index of `other`.
    void appendRows(const Relation& other, const std::vector<std::size_t>& rows);
    // A relation with the same name and attributes, holding the tuples whose flag is set.
    Relation keepTuples(const std::vector<char>& keep) const;
    // Memory taken by the cells of all attributes.
    std::size_t footprint() const;
    // The same name and attributes with no cells.
    Relation emptyCopy() const;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  private:
    void displayTable() const;
    template <typename Values>
    void appendValues(const Values& values);

    std::string tableName;
    std::vector<Attribute> attributes;
};
