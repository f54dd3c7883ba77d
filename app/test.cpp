#include <unistd.h>

#include <iostream>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/Shell.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    console::prepareProcess();
    // With no arguments and input that is not a terminal (a pipe or a file), the shell runs
    // exactly as it always has.
    if (argc <= 1 && ::isatty(STDIN_FILENO) != 1) {
        return runShell(std::cin);
    }
    return runCommandLine(argc, argv);
}
