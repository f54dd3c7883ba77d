#include "engine/Condition.h"

#include <vector>

#include "storage/Console.h"

Relation equality(std::string_view attributeName, std::string_view value,
                  const Relation& relation) {
    Relation result = relation.emptyCopy();
    result.setTableName("TEMP");
    const std::size_t column = relation.findAttribute(attributeName);
    if (column == Relation::npos) {
        // No selecting column: nothing can match.
        console::out() << "Failure to return: the requested attribute does not exist.";
        return result;
    }
    const Attribute& selecting = relation.attributeList()[column];
    const std::size_t n = selecting.getSize();
    std::vector<char> keep(relation.tupleCount(), 0);
    for (std::size_t j = 0; j < n && j < keep.size(); ++j) {
        keep[j] = selecting.cell(j) == value ? 1 : 0;
    }
    result = relation.keepTuples(keep);
    result.setTableName("TEMP");
    return result;
}
