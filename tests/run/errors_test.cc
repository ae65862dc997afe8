// The project's errors: every kind has its base, and the run's fatal
// message says an internal fault is one and gives the others as they are.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "files/files.h"
#include "run/run.h"
#include "trust/trust.h"

namespace talvoren {
namespace {

TEST(Errors, HaveOneBaseAndAKindAndGiveTheRunsFatalMessage) {
  struct Case {
    std::function<void()> raise;
    std::optional<Error::Kind> kind;
    std::string message;
  };
  const Case cases[] = {
      {[] { throw records::RecordError("reading parameter card 1: card 3"); }, Error::Kind::Input,
       "reading parameter card 1: card 3"},
      {[] { throw files::Refusal("the report would overwrite the deck"); }, Error::Kind::Refusal,
       "the report would overwrite the deck"},
      {[] { throw trust::OptionError("the number of starts must be at least 1"); }, Error::Kind::Request,
       "the number of starts must be at least 1"},
      {[] { throw InternalError("pieces out of the work array"); }, Error::Kind::Internal,
       "internal error: pieces out of the work array"},
      {[] { throw std::logic_error("ALSFIT: DIM above 10"); }, std::nullopt, "internal error: ALSFIT: DIM above 10"},
      {[] { throw std::bad_alloc(); }, std::nullopt, "out of memory"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& e) {
      SCOPED_TRACE(c.message);
      const auto* error = dynamic_cast<const Error*>(&e);
      EXPECT_EQ(error != nullptr, c.kind.has_value());
      if (error && c.kind) {
        EXPECT_EQ(error->kind(), *c.kind);
      }
      EXPECT_EQ(fatal_message(e), c.message);
    }
  }
}

}  // namespace
}  // namespace talvoren
