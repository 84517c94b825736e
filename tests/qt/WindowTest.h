#pragma once
// Helpers shared by the window tests.
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextBlock>
#include <QtTest>

#include "MainWindow.h"
#include "support/Borrowed.h"

namespace vintrel::test {

// The log pane's lines, one per text block: an empty line stays an entry of its own.
inline QStringList Lines(const QPlainTextEdit& memo) {
  QStringList lines;
  for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next()) lines << block.text();
  return lines;
}

inline QStringList Lines(const MainWindow& window) { return Lines(*window.findChild<QPlainTextEdit*>("Memo1")); }

// "2. Load" runs on a worker: a click returns at once, the command ends later.
[[nodiscard]] inline bool WaitForCommandEnd(const MainWindow& window, int timeoutMs = 30000) {
  return QTest::qWaitFor([&] { return !window.CommandRunning(); }, timeoutMs);
}

}  // namespace vintrel::test
