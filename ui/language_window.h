#pragma once
// TLanguageForm: lists the languages the program has a file for and switches the translation table at
// once when one is picked; the start-up stores the choice after OK. GUI thread only.

#include <QDialog>
#include <string>
#include <vector>

class QComboBox;
class QLabel;

namespace salvor {

class TLanguageForm : public QDialog {
    Q_OBJECT
public:
    explicit TLanguageForm(QWidget* parent = nullptr);

    // Fills the list from the translation table (sorted by code, so the order is the same on every
    // machine) and selects the current language.
    void fillLanguages();
    const std::vector<std::string>& locales() const { return fLocales; }
    QComboBox* comboBox() const { return fCombo; }

private slots:
    void comboBoxChanged(int index);

private:
    std::vector<std::string> fLocales;
    QComboBox* fCombo;
    QLabel* fLabel;
    QLabel* fImage;
};

}  // namespace salvor
