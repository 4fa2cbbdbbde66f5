/*
 * Passes the arguments after the program name to CommandLine::run and returns its result.
 */
#include <iostream>
#include <string>
#include <vector>

#include "CLI/CommandLine.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return velloran::CommandLine::run(arguments, std::cout, std::cerr);
}
