#include <iostream>

#include "run/run.h"

int main() { return talvoren::run_program(std::cin, std::cout, std::cerr); }
