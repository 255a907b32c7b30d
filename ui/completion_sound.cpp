/*
 * Plays the completion sound without making the caller wait. CompletionSound::playIf checks the
 * setting, finds the file and passes it to a player made on first use. The player keeps one
 * QSoundEffect: a file already loaded plays at once, while a new one is only marked as pending and
 * is started by the status signal when loading ends.
 */
#include "ui/completion_sound.h"

#include <sys/stat.h>

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <vector>

#include "core/data_folders.h"
#include "core/logger.h"
#include "ui/settings.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// One effect, kept for the next sound; a new file is loaded first and played once it is ready.
class SoundEffectPlayer : public ISoundPlayer {
public:
    void play(const std::string& file) override {
        if (QMediaDevices::audioOutputs().isEmpty()) {
            Logger().LogFmt(TLogLevel::Info, "completion sound: no sound device to play %s on", file);
            return;
        }
        if (!fEffect) {
            fEffect = std::make_unique<QSoundEffect>();
            QObject::connect(fEffect.get(), &QSoundEffect::statusChanged, fEffect.get(),
                             [this] { statusChanged(); });
        }
        // Kept for the log, since a loading error is reported after play() has returned.
        fFile = file;
        const QUrl url = QUrl::fromLocalFile(qs(file));
        if (fEffect->source() == url && fEffect->status() == QSoundEffect::Ready) {
            fEffect->play();
            return;
        }
        // Set before setSource, so that the request is already noted whenever the status changes.
        fPending = true;
        if (fEffect->source() != url) fEffect->setSource(url);
    }

private:
    void statusChanged() {
        // The flag makes one request play once; becoming ready without a request plays nothing.
        if (fEffect->status() == QSoundEffect::Ready && fPending) {
            fPending = false;
            fEffect->play();
        } else if (fEffect->status() == QSoundEffect::Error) {
            fPending = false;
            Logger().LogFmt(TLogLevel::Warning, "completion sound: %s cannot be played", fFile);
        }
    }

    std::unique_ptr<QSoundEffect> fEffect;
    std::string fFile;
    bool fPending = false;
};

// "sounds/<name>.wav" beside the program (development builds: also in the source tree); empty when
// there is none.
std::string findSoundFile(const std::string& name) {
    // No slash is added after GetExeDir(), so its result has to end with one. The folder beside
    // the program is tried first.
    std::vector<std::string> paths{GetExeDir() + "sounds/" + name + ".wav"};
#ifdef SALVOR_UI_DIR
    paths.push_back(std::string(SALVOR_UI_DIR) + "/sounds/" + name + ".wav");
#endif
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return {};
}

}  // namespace

std::unique_ptr<ISoundPlayer> makeSoundEffectPlayer() {
    return std::make_unique<SoundEffectPlayer>();
}

CompletionSound::CompletionSound() = default;
CompletionSound::~CompletionSound() = default;

void CompletionSound::setPlayer(std::unique_ptr<ISoundPlayer> player) {
    // After a null player, the next sound makes the desktop's player again.
    fPlayer = std::move(player);
}

bool CompletionSound::playIf(std::string_view section, std::string_view key) {
    if (!settingBool(section, key, false)) return false;
    const std::string file = findSoundFile("complete");
    if (file.empty()) {
        Logger().Log(TLogLevel::Warning, "completion sound: sounds/complete.wav is missing");
        return false;
    }
    if (!fPlayer) fPlayer = makeSoundEffectPlayer();
    fPlayer->play(file);
    // Means that the file was handed to the player; play() reports nothing back, even without a
    // sound device.
    return true;
}

}  // namespace salvor
