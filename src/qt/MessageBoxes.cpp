#include "MessageBoxes.h"

#include "frontend/AppTitle.h"

namespace vintrel {
namespace {

std::unique_ptr<QMessageBox> MakeBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  auto box = std::make_unique<QMessageBox>(icon, QString::fromUtf8(kAppTitle), text, QMessageBox::Ok, parent);
  // Messages come from file names and device descriptions: never let them be read as markup.
  box->setTextFormat(Qt::PlainText);
  return box;
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text, const QString& details) {
  auto box = MakeBox(parent, QMessageBox::NoIcon, text);
  if (!details.isEmpty()) box->setDetailedText(details);  // always plain text
  return box;
}

std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& text) {
  return MakeBox(parent, QMessageBox::Critical, text);
}

}  // namespace vintrel
