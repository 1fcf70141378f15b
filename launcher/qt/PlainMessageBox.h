// Message boxes whose text is always plain: a QMessageBox left to itself takes text that looks
// like markup as rich text, and the launcher's messages carry texts from the lists.
#pragma once

#include <QMessageBox>

QMessageBox::StandardButton ShowPlainMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
    const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok);
