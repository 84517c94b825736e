// The error box's text: a full stop added by the rule, and the message of whatever was thrown.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/IoError.h"
#include "session/ErrorBoxText.h"

namespace vintrel {
namespace {

TEST(ErrorBoxText, AddsAStopAfterACharacterThatSortsAfterIt) {
  struct Case {
    std::string message;
    std::string shown;
  };
  for (const Case& c :
       {Case{"Не удалось прочитать файл", "Не удалось прочитать файл."},  // Cyrillic last letter
        Case{"Read error", "Read error."}, Case{"error 5", "error 5."},
        Case{"/tmp/", "/tmp/."},  // a slash sorts after the stop
        Case{"Ошибка.", "Ошибка."}, Case{"Ошибка!", "Ошибка!"}, Case{"a-", "a-"}, Case{"(x)", "(x)"}, Case{"", ""}}) {
    EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
  }
}

TEST(CaughtErrorMessage, IsTheMessageOfWhatWasThrown) {
  const auto caught = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return CaughtErrorMessage();
    }
  };
  EXPECT_EQ(caught(IoError("Ошибка чтения файла a.bin: файл закрыт")), "Ошибка чтения файла a.bin: файл закрыт");
  EXPECT_EQ(caught(std::runtime_error("port factory failed")), "port factory failed");
  EXPECT_EQ(caught(42), "Непредвиденная ошибка");
}

}  // namespace
}  // namespace vintrel
