#include <iostream>

#include "app/Shell.h"

int main() {
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    return runShell(std::cin);
}
