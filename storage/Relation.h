#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Attribute.h"

// A named, ordered list of attributes. Tuple i is cell i of every attribute, in order.
//
// The relation keeps its own rule: every attribute holds the same number of cells. No one
// outside gets to change an attribute in place; every change goes through the operations
// below, each of which changes whole tuples, or none when it fails (a failed allocation
// throws std::bad_alloc or std::length_error and leaves the relation as it was, unless said
// otherwise). Nothing here prints or ends the run; how a relation is displayed is
// storage/TableDisplay.h.
class Relation {
  public:
    explicit Relation(std::string name = "");
    // The attributes are taken as they are. Attributes of different lengths make a relation
    // that only the reading calls accept (they read past a short attribute's end as empty);
    // every operation that changes a relation expects equal lengths (checked in debug builds).
    Relation(std::string name, std::vector<Attribute> list);

    const std::string& getTableName() const { return tableName; }
    void setTableName(std::string name) { tableName = std::move(name); }

    // The number of attributes (not of tuples: see tupleCount).
    std::size_t attributeCount() const { return attributes.size(); }
    // The number of tuples: the cell count of every attribute (0 without attributes).
    std::size_t tupleCount() const;

    // A copy of attribute `index`, which must exist.
    Attribute operator[](std::size_t index) const { return attributes[index]; }
    // Copies of the attributes, and the attributes themselves, read-only.
    std::vector<Attribute> getAttributes() const { return attributes; }
    const std::vector<Attribute>& attributeList() const { return attributes; }
    std::vector<std::string> getAttributeNames() const;
    bool isAttribute(std::string_view name) const { return findAttribute(name) != npos; }
    // Position of the first attribute of that name, or npos.
    std::size_t findAttribute(std::string_view name) const;
    // Tuple `index` as texts; empty texts past the last tuple.
    std::vector<std::string> getTuple(std::size_t index) const;

    // Gives the first attribute named `oldName` the name `newName`; false, and nothing
    // changed, for a missing name.
    bool renameAttribute(std::string_view oldName, std::string newName);
    // Gives the attributes, in order, the names of `names` (one per attribute), moving them
    // out of the list; allocates nothing, so it cannot fail.
    void takeAttributeNames(std::vector<std::string>& names) noexcept;

    // Appends one tuple. A tuple of another width than the relation is not stored: false.
    bool insertTuple(const std::vector<std::string>& values);
    bool insertTuple(const std::vector<std::string_view>& values);
    // Makes room for a tuple of these values in every attribute, so that insertTuple of them
    // that follows allocates nothing and cannot fail. Values of another width are ignored.
    void makeRoomForTuple(const std::vector<std::string>& values);
    void makeRoomForTuple(const std::vector<std::string_view>& values);
    // Appends every tuple of another relation of the same arity, in order, matching
    // attributes by position (names and types are not compared).
    void appendTuplesOf(const Relation& other);
    // Drops every tuple from position `count` on. Taking back tuples appended since the
    // relation was last copied allocates nothing.
    void dropTuplesFrom(std::size_t count);

    // Tuples i and j of two relations of the same arity hold equal values. Both must exist.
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
    template <typename Values>
    bool appendValues(const Values& values);
    template <typename Values>
    void makeRoomFor(const Values& values);
    // Every attribute holds tupleCount() cells (for debug assertions).
    bool wholeTuples() const;

    std::string tableName;
    std::vector<Attribute> attributes;

  public:
    // Appends one tuple of attributeCount() values, as insertTuple does, from an array.
    void appendTuple(const std::string_view* values);
};
