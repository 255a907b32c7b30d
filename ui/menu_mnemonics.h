#pragma once
// Alt letters for the menu bar and its menus: a title or entry whose (translated) text carries one ('&'
// in the language file) keeps it; the others get the first of their letters, word starts first, that no
// other title of the bar or entry of the same menu has. An action listed in several menus gets a letter
// free in all of them. GUI thread only.

#include <QString>
#include <vector>

class QMenu;
class QMenuBar;

namespace salvor {

// The letter that follows a single '&' in the text, in lower case; a null QChar when there is none ("&&"
// is a plain '&').
QChar mnemonicOf(const QString& text);

// Gives the bar's titles and the menus' entries their letters (run again after their texts changed).
void addMnemonics(QMenuBar* bar, const std::vector<QMenu*>& menus);

}  // namespace salvor
