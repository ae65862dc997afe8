/*
 * Passes the arguments to the command-line code and returns its status.
 */
#include "cli/cli.h"

int main(int argc, char** argv) { return talvoren::cli::main(argc, argv); }
