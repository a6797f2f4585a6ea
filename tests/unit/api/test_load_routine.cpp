// The loader's answer: success for every notification, whichever it is.
#include <gtest/gtest.h>

#include <cstdint>

#include "api/load_routine.hpp"

namespace {

// A failure at process attach would make LoadLibrary refuse the DLL; the
// answer must also stay success for notifications a later loader may add.
TEST(LoadRoutine, AnswersSuccessToEveryNotification) {
  constexpr std::uint32_t kReasons[] = {
      0,           // process detach
      1,           // process attach
      2,           // thread attach
      3,           // thread detach
      4,           // not sent today
      0xFFFFFFFFu  // nor this
  };
  for (const std::uint32_t reason : kReasons) {
    SCOPED_TRACE(testing::Message() << "reason " << reason);
    EXPECT_EQ(sarvelo::answer_load_notification(reason), 1);
  }
}

}  // namespace
