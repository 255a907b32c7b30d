#pragma once
// The sound the program plays when a long operation has ended: "complete.wav" of its "sounds" folder,
// started without waiting when its settings switch is on. The player is replaceable (tests count what
// it was asked to play). A missing sound file or sound device is told in the log and nothing more. GUI
// thread only.

#include <memory>
#include <string>
#include <string_view>

namespace salvor {

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // Starts playing the WAV file and returns at once.
    virtual void play(const std::string& file) = 0;
};

// Qt Multimedia's QSoundEffect on the desktop's default sound output.
std::unique_ptr<ISoundPlayer> makeSoundEffectPlayer();

class CompletionSound {
public:
    // With the desktop's player, made at the first sound.
    CompletionSound();
    ~CompletionSound();
    void setPlayer(std::unique_ptr<ISoundPlayer> player);
    // Plays "complete.wav" when the switch [section] key is on (off by default); true when it started.
    bool playIf(std::string_view section, std::string_view key);

private:
    std::unique_ptr<ISoundPlayer> fPlayer;
};

}  // namespace salvor
