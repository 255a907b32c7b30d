#pragma once
// What the window tests hand the main window in place of the machine: a disk list without the machine's
// own disks (images and folders are opened as the user opens them), and question boxes that turn the
// event loop while they wait for their scripted answer, as a modal box does.

#include <QCoreApplication>

#include "disk/disk_manager.h"
#include "ui/dialogs.h"

namespace salvor::test {

class NoMachineDisks : public TDiskManager {
public:
    void scanForDisks() override {
        ++scans;
        clearDisks();
    }
    int scans = 0;
};

class LoopingAsker : public ScriptedAsker {
public:
    int32_t ask(const std::string& caption, const std::string& text, QuestionKind kind,
                const std::vector<QuestionButton>& buttons) override {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
        return ScriptedAsker::ask(caption, text, kind, buttons);
    }
};

}  // namespace salvor::test
