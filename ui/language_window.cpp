/*
 * Builds the language dialog and applies a pick at once. The constructor lays out the controls,
 * fills the list and connects the combo box last; from then on a change of row sets the locale of
 * the shared translation table, and the label is read from it again. fLocales and the rows of the
 * combo box run in parallel, so a row's index finds its locale code.
 */
#include "ui/language_window.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/data_folders.h"
#include "core/language.h"
#include "core/logger.h"
#include "ui/pictures.h"
#include "ui/ui_text.h"

namespace salvor {

TLanguageForm::TLanguageForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TLanguageForm"));
    // The one caption that stays English: the user has not chosen a language yet.
    setWindowTitle(QStringLiteral("Language selection"));
    fImage = new QLabel(this);
    fImage->setObjectName(QStringLiteral("Image1"));
    if (!LoadImageIntoImage(fImage, "ico_lang")) fImage->hide();
    fLabel = new QLabel(trq("lang_choose"), this);
    fLabel->setObjectName(QStringLiteral("Label1"));
    fCombo = new QComboBox(this);
    fCombo->setObjectName(QStringLiteral("ComboBox1"));
    fCombo->setAccessibleName(QStringLiteral("Language"));
    fLabel->setBuddy(fCombo);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(trq("gui_OK"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("Button1"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(fImage, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->addWidget(fLabel);
    column->addWidget(fCombo);
    row->addLayout(column, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    setMinimumWidth(360);
    fillLanguages();
    connect(fCombo, &QComboBox::currentIndexChanged, this, &TLanguageForm::comboBoxChanged);
}

void TLanguageForm::fillLanguages() {
    // clear() and the first addItem() change the current index; unblocked on a later refill, they
    // would reach comboBoxChanged and switch the language.
    const QSignalBlocker block(fCombo);
    fLocales = Language().locales();
    std::sort(fLocales.begin(), fLocales.end());
    fCombo->clear();
    const std::string current = TLanguage::getLanguageName(Language().currentLocale());
    for (const std::string& locale : fLocales) {
        fCombo->addItem(qs(TLanguage::getLanguageName(locale)));
        // Compares names, not codes, so a current code that shares its name with a listed one
        // still finds a row; if several match, the last wins.
        if (TLanguage::getLanguageName(locale) == current) fCombo->setCurrentIndex(fCombo->count() - 1);
    }
}

void TLanguageForm::comboBoxChanged(int index) {
    // The index is -1 when no row is selected.
    if (index < 0 || static_cast<size_t>(index) >= fLocales.size()) return;
    Language().setLocale(fLocales[static_cast<size_t>(index)]);
    refreshLocaleMacros();
    fLabel->setText(trq("lang_choose"));
}

}  // namespace salvor
