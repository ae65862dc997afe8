// A program with only the make-deck subcommand, for the tests of the
// command line until it joins the main program.
#include <iostream>

#include "cli/make_deck_command.h"

int main(int argc, char** argv) {
  CLI::App app("talvoren");
  app.require_subcommand(1);
  int status = 0;
  talvoren::cli::add_make_deck_command(app, [&](int s) { status = s; }, std::cout, std::cerr);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return status;
}
