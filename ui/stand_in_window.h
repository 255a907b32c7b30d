#pragma once
// A window that the start-up creates but whose content is still to be built: it exists, hidden, under
// its name, so the start-up and the windows that refer to it have their places.

#include <QDialog>

namespace salvor {

class StandInWindow : public QDialog {
    Q_OBJECT
public:
    StandInWindow(const QString& name, QWidget* parent) : QDialog(parent) { setObjectName(name); }
};

}  // namespace salvor
