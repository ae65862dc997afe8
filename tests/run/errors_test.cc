// The project's errors: every kind has its base, and the run's fatal
// message says an internal fault is one and gives the others as they are.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cv/cv.h"
#include "errors/errors.h"
#include "files/files.h"
#include "run/run.h"
#include "stress/stress.h"
#include "trust/trust.h"

namespace talvoren {
namespace {

// Each is caught as the base (the record layer's and std::invalid_argument
// are no bases of the errors that are not the record layer's), with its kind
// and its message as the run's fatal message; what is not the project's
// is an internal error or the want of memory.
TEST(Errors, HaveOneBaseAndAKindAndGiveTheRunsFatalMessage) {
  struct Case {
    std::function<void()> raise;
    std::optional<Error::Kind> kind;
    std::string message;
    bool record_layer = false;
  };
  const Case cases[] = {
      {[] { throw records::RecordError("reading parameter card 1: card 3"); }, Error::Kind::Input,
       "reading parameter card 1: card 3", true},
      {[] { throw files::Refusal("the report would overwrite the deck"); }, Error::Kind::Refusal,
       "the report would overwrite the deck"},
      {[] { throw trust::OptionError("the number of starts must be at least 1"); }, Error::Kind::Request,
       "the number of starts must be at least 1"},
      {[] { throw Interrupted(); }, Error::Kind::Input, "interrupted"},
      {[] { throw ProviderError("the matrix provider, subject 2: failed"); }, Error::Kind::Input,
       "the matrix provider, subject 2: failed"},
      {[] { throw stress::DataError("subject 3 has no present pair"); }, Error::Kind::Input,
       "subject 3 has no present pair"},
      {[] { throw cv::FoldsError("--cv 1: at least 2 folds"); }, Error::Kind::Request, "--cv 1: at least 2 folds"},
      {[] { throw InternalError("pieces out of the work array"); }, Error::Kind::Internal,
       "internal error: pieces out of the work array"},
      {[] { throw std::logic_error("fit_pass: DIM above 10"); }, std::nullopt,
       "internal error: fit_pass: DIM above 10"},
      {[] { throw std::bad_alloc(); }, std::nullopt, "out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.raise();
      ADD_FAILURE() << "nothing thrown";
    } catch (const Error& e) {
      ASSERT_TRUE(c.kind.has_value());
      EXPECT_EQ(e.kind(), *c.kind);
      EXPECT_EQ(fatal_message(e), c.message);
      EXPECT_EQ(dynamic_cast<const records::RecordError*>(&e) != nullptr, c.record_layer);
      EXPECT_EQ(dynamic_cast<const std::invalid_argument*>(&e), nullptr);
    } catch (const std::exception& e) {
      EXPECT_FALSE(c.kind.has_value());
      EXPECT_EQ(fatal_message(e), c.message);
    }
  }
}

}  // namespace
}  // namespace talvoren
