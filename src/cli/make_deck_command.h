// The make-deck subcommand of the command line: CSV files in, a card deck
// and its labels file out.
#pragma once

#include <functional>
#include <iosfwd>

#include <CLI/CLI.hpp>

namespace talvoren::cli {

// Adds "make-deck [OPTIONS] CSV... -o DECK" to `app`. When the subcommand
// runs, it reports what it wrote on `out` and calls set_status(0), or writes
// "talvoren make-deck: MESSAGE" on `err` and calls set_status(1). A deck
// whose problem needs more than the classic work array is written, with a
// note on `err` that it runs with --capacity auto.
void add_make_deck_command(CLI::App& app, std::function<void(int)> set_status, std::ostream& out,
                           std::ostream& err);

}  // namespace talvoren::cli
