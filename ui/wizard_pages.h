#pragma once
// The main window's wizard pages: each a widget of the window's page stack that owns its controls and
// the state only it shows (tile pictures, the hint arrow's swing). What the user's choices mean (the
// WizardFlow, the engine, the disks) stays with the window, which the pages tell through their On...
// callbacks. GUI thread only.

#include <QList>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/recovery_types.h"
#include "ui/volume_hint.h"
#include "ui/wizard_flow.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace salvor {

class DetailsSwitch;
class DiskTreeView;
class TChooser;
class TDisk;
struct DiskRow;

// The wizard's colours of the settings, [main] "wizardHeaderBGColor" (the header), "wizardBGColor" (the
// welcome page and the pages of media, source, save folder, scenario and check) and
// "wizardWelcomeImageBGColor" (the welcome page's picture panel; the welcome colour when not set), each
// 0x00BBGGRR. The text on them is black or white, whichever reads. A colour not set, or a system colour
// of the other platform's settings (beyond 0x00FFFFFF), leaves the desktop's palette.
void applyWizardColours(QWidget* window);

// A picture drawn at its own size from the top left (cut off where the widget is smaller), at exactly its
// size (autoSize), or scaled to the widget's width keeping its aspect (stretch).
class WizardPicture : public QWidget {
public:
    explicit WizardPicture(QWidget* parent);
    void setPicture(const QPixmap& picture, bool autoSize, bool stretch);
    const QPixmap& picture() const { return fPicture; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return fStretch && !fPicture.isNull(); }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap fPicture;
    bool fStretch = false;
};

// The first page: the program's picture at the left, what it does at the right. With [main]
// "wiz_welcome_right_enabled" the picture "wiz_welcome_right" stands above the texts in place of the
// program's name and maker ("wiz_welcome_right_autosize", "wiz_welcome_right_stretch": how it is sized).
class WelcomePage : public QWidget {
public:
    explicit WelcomePage(QWidget* parent);
    void setTexts();

private:
    std::map<std::string, QLabel*> fLabels;  // by object name
    WizardPicture* fRightPicture = nullptr;
};

// A page of tiles: the chooser, the line telling about the tile under the mouse (else the selected one),
// and a double click to go on. A page with more below the tiles adds it to pageLayout().
class TilePage : public QWidget {
public:
    using HintKey = const char* (*)(int32_t tag);
    TilePage(QWidget* parent, const char* pageName, const char* chooserName, const char* infoName,
             HintKey hintKey, bool moreBelow = false);

    TChooser* chooser() const { return fChooser; }
    // The tiles' pictures, by image index; a tile without its picture file shows its theme icon.
    template <typename Spec, size_t N> void setPictures(const Spec (&specs)[N]) {
        std::vector<std::pair<const char*, const char*>> names;
        for (const Spec& s : specs) names.emplace_back(s.picture, s.themeIcon);
        setPictures(names);
    }
    // The tiles as the flow offers them (caption keys by tag), in place of those shown.
    template <typename Spec, size_t N>
    void setTiles(const Spec (&specs)[N], const std::vector<TileState>& tiles) {
        std::vector<std::pair<TileState, const char*>> captioned;
        for (const TileState& t : tiles) captioned.emplace_back(t, specs[t.tag].captionKey);
        setTiles(captioned);
    }
    // The tile of that tag becomes the selected one; false when none has it.
    bool selectTag(int32_t tag);
    // The info line follows the hovered or selected tile.
    void updateHint();

    std::function<void()> OnChosen;    // another tile became the selected one
    std::function<void()> OnContinue;  // a tile was double-clicked

protected:
    QVBoxLayout* pageLayout() const { return fLayout; }

private:
    void setPictures(const std::vector<std::pair<const char*, const char*>>& names);
    void setTiles(const std::vector<std::pair<TileState, const char*>>& tiles);

    QVBoxLayout* fLayout;
    TChooser* fChooser;
    QLabel* fInfo;
    HintKey fHintKey;
    QList<QPixmap> fPictures;
};

// The scenario's tiles, and below them the file systems to look for and the quick scan switch.
class ScenarioPage : public TilePage {
public:
    explicit ScenarioPage(QWidget* parent);
    void setTexts();
    QCheckBox* fileSystemBox(TFileSystemType type) const { return fFsBoxes.at(type); }
    // The set of the checked boxes (bit per TFileSystemType).
    uint32_t checkedFileSystems() const;
    // Checks the boxes of the set (quietly) and the quick scan switch.
    void checkFileSystems(uint32_t boxes, bool quickScan);
    bool quickScan() const;
    // The switch that shows and hides the file-system boxes.
    DetailsSwitch* detailsSwitch() const { return fDetailsSwitch; }
    // The switch, its text and the boxes are there only for a scenario that searches file systems; the
    // boxes come back folded or open as the switch was left.
    void showFileSystemChoice(bool shown);

private:
    DetailsSwitch* fDetailsSwitch;
    QLabel* fDetailsText;
    QWidget* fDetailsPanel;
    std::map<TFileSystemType, QCheckBox*> fFsBoxes;
    QCheckBox* fQuickScanBox;
};

// The source: the tree of disks, volumes and folders, the buttons that add an image or a folder, and the
// note below, with an arrow that swings beside it once a disk is chosen.
class VolumePage : public QWidget {
public:
    explicit VolumePage(QWidget* parent);
    void setTexts();
    DiskTreeView* tree() const { return fTree; }
    void setNote(const QString& text);
    // The arrow swings for a moment.
    void swingHint();
    // The tree's pop-up menu: continue (its default), back, the chosen disk's information and its bytes.
    void setMenuActions(QAction* next, QAction* back, QAction* diskInfo, QAction* viewDisk);
    QMenu* menu() const { return fMenu; }
    void closeMenu();
    // The details button of the chosen source: shown (and usable) only while it is a RAID set.
    void showDetailsButton(bool shown);
    QPushButton* detailsButton() const { return fDetails; }

    std::function<void()> OnMenu;       // the menu is about to show: its entries' states are refreshed
    std::function<void()> OnSelected;   // the tree's selected row changed
    std::function<void()> OnActivated;  // a row was double-clicked
    std::function<void()> OnOpenImage;
    std::function<void()> OnOpenFolder;
    std::function<void()> OnDetails;

private:
    QLabel* fHeader;
    DiskTreeView* fTree;
    QPushButton* fDetails;
    QLabel* fNote;
    QLabel* fHintArrow;
    QTimer* fHintTimer;  // 20 ms steps of the swing
    VolumeHintSwing fHint;
    QMenu* fMenu = nullptr;
};

// Where a save goes: the volumes that may take it and the folder on one of them.
class SaveVolumePage : public QWidget {
public:
    explicit SaveVolumePage(QWidget* parent);
    void setTexts();
    DiskTreeView* tree() const { return fTree; }
    // The volumes offered; an empty list says why and where to go instead.
    void setRows(const std::vector<DiskRow>& rows);
    QLineEdit* folderEdit() const { return fFolder; }
    // The folder proposed on the chosen volume: [save] "defaultSavePath" below its mount point, or below
    // the user's home when "preferUserPathOnSaveVol" (on by default) and the home lies on it. A disk that
    // takes no saved files (a whole disk, an image, a set, no mount point) empties the folder.
    void proposeFolder(const TDisk& disk);

    std::function<void()> OnSelected;
    std::function<void()> OnActivated;
    std::function<void()> OnChooseFolder;                     // the folder button
    std::function<void(const QString& text)> OnFolderEdited;  // the folder's text changed

private:
    QLabel* fAvailable;
    DiskTreeView* fTree;
    QLabel* fFolderLabel;
    QLineEdit* fFolder;
};

// What is about to run: the media, the source (and target), the scenario, the file systems looked for
// and the save folder, each under its caption.
class CheckPage : public QWidget {
public:
    explicit CheckPage(QWidget* parent);
    void setTexts();
    // An empty fileSystems line hides its row; the save folder's row shows only when asked.
    void showPlan(const QString& media, const QString& volume, const QString& scenario,
                  const QString& fileSystems, const QString& saveFolder, bool saveFolderShown);

private:
    std::map<std::string, QLabel*> fLabels;  // by object name
};

}  // namespace salvor
