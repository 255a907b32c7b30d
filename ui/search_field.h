#pragma once
// SearchField: the results page's search row: the picture that runs the search, the keyword's field, and
// the picture that opens the field's pop-up menu (the fuzzy-search switch, the same action as the Search
// menu's, so the two never disagree; the first entry comes highlighted). The window's actions are lent to it;
// it owns its widgets and menu. GUI thread only.

#include <QPointer>
#include <QWidget>

class QAction;
class QLineEdit;
class QMenu;
class QToolButton;

namespace salvor {

class SearchField : public QWidget {
public:
    explicit SearchField(QWidget* parent);

    QLineEdit* edit() const { return fEdit; }
    QToolButton* searchButton() const { return fSearch; }
    QToolButton* menuButton() const { return fMenuButton; }
    QMenu* menu() const { return fMenu; }
    // The window's search action (run by the search picture, which follows its state) and its fuzzy
    // switch (the menu's entry).
    void setActions(QAction* search, QAction* fuzzy);

private:
    void followSearchAction();

    QToolButton* fSearch;
    QLineEdit* fEdit;
    QToolButton* fMenuButton;
    QMenu* fMenu;
    QPointer<QAction> fSearchAction;
};

}  // namespace salvor
