#include <iostream>

#include "app/Shell.h"
#include "storage/Console.h"

int main() {
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    console::prepareProcess();
    return runShell(std::cin);
}
