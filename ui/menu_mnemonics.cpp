/*
 * Hands out Alt letters in two passes over groups of actions, one group for the bar and one for
 * each menu. The first pass collects the letters that texts already carry; the second inserts an
 * '&' into the texts without one. An action found in several groups reserves its letter in each of
 * them.
 */
#include "ui/menu_mnemonics.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <map>

namespace salvor {

namespace {

// Where a letter may go: the start of a word first, then any letter or digit.
std::vector<qsizetype> candidates(const QString& text) {
    // "Save as" yields 0 and 5, then 1, 2, 3 and 6.
    std::vector<qsizetype> starts;
    std::vector<qsizetype> others;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text[i].isLetterOrNumber()) continue;
        const bool wordStart = i == 0 || !text[i - 1].isLetterOrNumber();
        (wordStart ? starts : others).push_back(i);
    }
    starts.insert(starts.end(), others.begin(), others.end());
    return starts;
}

}  // namespace

QChar mnemonicOf(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (text[i + 1] != u'&') return text[i + 1].toLower();
        // Steps over the pair, so that "&&&x" still finds x.
        ++i;  // "&&"
    }
    return {};
}

void addMnemonics(QMenuBar* bar, const std::vector<QMenu*>& menus) {
    // The groups whose letters must differ: the bar's titles, and each menu's entries.
    std::vector<QList<QAction*>> groups;
    if (bar) groups.push_back(bar->actions());
    for (QMenu* menu : menus)
        if (menu) groups.push_back(menu->actions());
    std::vector<QSet<QChar>> taken(groups.size());
    std::map<QAction*, std::vector<size_t>> groupsOf;
    // Finished for all groups before a letter is given, or an early entry could take one that a
    // later entry already carries.
    for (size_t g = 0; g < groups.size(); ++g) {
        for (QAction* a : groups[g]) {
            if (a->isSeparator() || a->text().isEmpty()) continue;
            groupsOf[a].push_back(g);
            if (const QChar letter = mnemonicOf(a->text()); !letter.isNull()) taken[g].insert(letter);
        }
    }
    for (const QList<QAction*>& group : groups) {
        for (QAction* a : group) {
            const auto where = groupsOf.find(a);
            // This also passes over an action that got its letter in an earlier group.
            if (where == groupsOf.end() || !mnemonicOf(a->text()).isNull()) continue;
            QSet<QChar> used;
            for (const size_t g : where->second) used.unite(taken[g]);
            QString text = a->text();
            for (const qsizetype i : candidates(text)) {
                const QChar letter = text[i].toLower();
                if (used.contains(letter)) continue;
                // Shifts the text, so the remaining candidate positions no longer fit and the loop
                // has to end.
                text.insert(i, u'&');
                for (const size_t g : where->second) taken[g].insert(letter);
                break;
            }
            // A text whose every letter is taken keeps none.
            if (text != a->text()) a->setText(text);
        }
    }
}

}  // namespace salvor
