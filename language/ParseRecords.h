#pragma once

#include <cstdint>
#include <string>

// Small records in which the statement handlers collect the pieces of a statement. Every
// text field starts as "~", which marks a field that nothing has set yet. None of them prints
// or can fail but by running out of memory.

// The name of the relation a statement is about.
class PRelation {
  public:
    PRelation() = default;
    explicit PRelation(std::string relationName) : name(std::move(relationName)) {}
    void setPRelation(std::string relationName) { name = std::move(relationName); }
    std::string getName() const { return name; }

  private:
    std::string name = "~";
};

// One attribute of CREATE TABLE (name, type text, key flag, length), or one assignment of
// UPDATE (name only).
class PAttribute {
  public:
    void setPAttributeName(std::string attributeName) { name = std::move(attributeName); }
    void setPAttributeType(std::string attributeType) { type = std::move(attributeType); }
    void setPAttributeKey() { key = true; }
    void setPAttributeSize(std::int32_t attributeSize) { size = attributeSize; }
    std::string getPAttribute() const { return name; }
    std::string getPAttributeType() const { return type; }
    bool getPAttributeKey() const { return key; }
    std::int32_t getPAttributeSize() const { return size; }

  private:
    std::string name = "~";
    std::string type = "~";
    bool key = false;
    std::int32_t size = 0;
};

// The records of one comparison of a condition. Conditions are evaluated from their tokens
// (language/Condition), so no handler fills these; they stay for the tests of their copies.
class POperand {
  public:
    void setPOperand(std::string value) { operand = std::move(value); }
    std::string getPOperand() const { return operand; }

  private:
    std::string operand = "~";
};

class POp {
  public:
    void setPOp(std::string value) { op = std::move(value); }
    std::string getPOp() const { return op; }

  private:
    std::string op = "~";
};

class PComparison {
  public:
    void setPComparison(std::string leftOperand, std::string oper, std::string rightOperand) {
        left.setPOperand(std::move(leftOperand));
        op.setPOp(std::move(oper));
        right.setPOperand(std::move(rightOperand));
    }
    // Read access, for tests; the handlers never read a filled comparison.
    const POp& getOp() const { return op; }
    const POperand& getLeft() const { return left; }
    const POperand& getRight() const { return right; }

  private:
    POp op;
    POperand left;
    POperand right;
};
