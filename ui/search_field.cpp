#include "ui/search_field.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include "ui/pictures.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

QToolButton* pictureButton(QWidget* parent, const char* name, const char* picture, const char* themeIcon) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setIcon(loadIcon(picture, themeIcon));
    return b;
}

}  // namespace

SearchField::SearchField(QWidget* parent) : QWidget(parent) {
    // A row of the field's height: the views below take what is left.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    fSearch = pictureButton(this, "ImageSearch", "search", "edit-find");
    fSearch->setAccessibleName(trq("action_search"));
    fSearch->setToolTip(trq("hint_search"));
    fEdit = new QLineEdit(this);
    fEdit->setObjectName(QStringLiteral("EditSearch"));
    fEdit->setPlaceholderText(trq("other_searchkeyword"));
    fEdit->setAccessibleName(trq("action_search"));
    fEdit->setClearButtonEnabled(true);
    fMenuButton = pictureButton(this, "ImageSearchPopup", "details3", "pan-down");
    fMenuButton->setAccessibleName(trq("action_fuzzysearch"));
    fMenuButton->setToolTip(trq("hint_fuzzysearch"));
    fMenu = new QMenu(this);
    fMenu->setObjectName(QStringLiteral("PopupMenuSearch"));
    // A click or Space on the picture opens the menu under it (its own picture is the arrow), its first
    // entry highlighted as in a menu bar's menu opened by a key: Return takes it at once.
    connect(fMenuButton, &QToolButton::clicked, this, [this] {
        fMenu->popup(fMenuButton->mapToGlobal(QPoint(0, fMenuButton->height())));
        for (QAction* entry : fMenu->actions())
            if (entry->isVisible() && entry->isEnabled() && !entry->isSeparator()) {
                fMenu->setActiveAction(entry);
                break;
            }
    });
    connect(fSearch, &QToolButton::clicked, this, [this] {
        if (fSearchAction) fSearchAction->trigger();
    });
    row->addWidget(fSearch);
    row->addWidget(fEdit, 1);
    row->addWidget(fMenuButton);
}

void SearchField::setActions(QAction* search, QAction* fuzzy) {
    fSearchAction = search;
    if (search) {
        connect(search, &QAction::changed, this, &SearchField::followSearchAction);
        followSearchAction();
    }
    fMenu->clear();
    if (fuzzy) fMenu->addAction(fuzzy);
    fMenuButton->setEnabled(fuzzy != nullptr);
}

void SearchField::followSearchAction() {
    if (!fSearchAction) return;
    fSearch->setVisible(fSearchAction->isVisible());
    fSearch->setEnabled(fSearchAction->isEnabled());
}

}  // namespace salvor
