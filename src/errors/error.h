// The base of every error this project throws, with its kind. It is part of
// the library's public headers (installed as <talvoren/error.h>), so it
// needs nothing but the standard library.
//
//   Request   a request or option the program refuses (a wrong option, a
//             problem the options cannot serve)
//   Input     a card, a format, a data file or a matrix provider that
//             cannot be read
//   Refusal   a file the program refuses to open, read or write
//   Internal  a broken consistency check of the program itself
//
// what() is the whole message as the console shows it, without the
// program's name.
#pragma once

#include <stdexcept>
#include <string>

namespace talvoren {

class Error : public std::runtime_error {
 public:
  enum class Kind { Request, Input, Refusal, Internal };
  Error(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace talvoren
