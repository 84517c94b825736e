#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

namespace vintrel {

// The two modal boxes of the program, built but not yet run. Both carry the application's
// title as caption and one OK button: the message box has no icon, the error box a stop icon.
// Details, when there are any, sit behind the box's "Show Details..." button.
[[nodiscard]] std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text,
                                                          const QString& details = {});
[[nodiscard]] std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& text);

}  // namespace vintrel
