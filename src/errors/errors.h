// The project's errors: one base type, with a kind for each way a run can
// fail. Normal stops are outcomes (a report message ends the run with the
// normal stop), never one of these.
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

class RequestError : public Error {
 public:
  explicit RequestError(const std::string& what) : Error(Kind::Request, what) {}
};

class InputError : public Error {
 public:
  explicit InputError(const std::string& what) : Error(Kind::Input, what) {}

 protected:
  InputError(Kind kind, const std::string& what) : Error(kind, what) {}
};

class InternalError : public Error {
 public:
  explicit InternalError(const std::string& what) : Error(Kind::Internal, what) {}
};

}  // namespace talvoren
