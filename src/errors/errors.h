// The project's errors: one base type (errors/error.h, also the library's
// <talvoren/error.h>), with a kind for each way a run can fail, and a class
// for each kind that the program's own code throws. Normal stops are
// outcomes (a report message ends the run with the normal stop), never one
// of these.
#pragma once

#include <string>

#include "errors/error.h"

namespace talvoren {

class RequestError : public Error {
 public:
  explicit RequestError(const std::string& what) : Error(Kind::Request, what) {}
};

class InputError : public Error {
 public:
  explicit InputError(const std::string& what) : Error(Kind::Input, what) {}
};

// The caller asked to end the run (the library's interrupt check): the run
// ends at once, as on a card that cannot be read, keeping what it recorded.
class Interrupted : public InputError {
 public:
  Interrupted() : InputError("interrupted") {}
};

// A caller's matrix provider failed; the message names the subject.
class ProviderError : public InputError {
 public:
  explicit ProviderError(const std::string& what) : InputError(what) {}
};

class InternalError : public Error {
 public:
  explicit InternalError(const std::string& what) : Error(Kind::Internal, what) {}
};

}  // namespace talvoren
