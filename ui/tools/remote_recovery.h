#pragma once
// The logic of the remote recovery window, without the toolkit: the supporter's side starts a VNC viewer
// that listens on a port, the user's side starts a VNC server that connects out to the supporter's
// address and port. Both are outside programs whose command lines come from the settings; they are
// started as argument vectors (never through a shell) as the desktop's user (StartDesktopProcess), the
// address and port typed by the user are checked and each fills exactly one argument, and both programs
// are ended when the session goes.
//
// The command keys are read only from the settings beside the program (the default and setup layers):
// the program runs with the right to read disks, and the user's own settings file must not decide what
// it starts.
//
// Owned by the remote recovery window; GUI thread only.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/dialogs.h"

namespace salvor {

class TProcessUNC;

enum class ViewerState { Stopped = 0, Running = 1 };
enum class ConnectionState { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

// What the window reads from the settings, with the defaults of this platform.
struct RemoteRecSettings {
    bool enabled = true;
    // The supporter's side.
    std::string defaultViewerIP;
    int64_t defaultViewerPort = 5900;
    std::string viewerRun = "vncviewer -listen %d";
    bool formatRunWithViewerPort = true;
    std::string viewerKillName = "vncviewer";
    // The user's side. No supporting host is preset: the user types the supporter's address.
    std::string defaultConnectIP;
    int64_t defaultConnectPort = 5900;
    std::string lastConnectIP, lastConnectPort;
    // Without a listening port of its own, and ending when its connection fails or ends.
    std::string connectProgram = "x11vnc";
    std::string connectParams = "-rfbport 0 -nopw -connect_or_exit %ipaddress%:%port%";
    std::string preconnect;
    int64_t preconnectWaitSec = 3;
    int64_t connectWaitSec = 3;
    bool readVNCRegSettings = false;
    std::string disconnect = "TERMINATEPROCESS";
    bool asyncDisconnect = false;
    // A server that is no longer running when the connect is done is disconnected at once (its disconnect
    // command run); otherwise only this side's programs are ended.
    bool disconnectIfProcNotRunning = false;
    std::string serverKillName = "x11vnc";
};

// The settings of the global store (the defaults above without one).
RemoteRecSettings remoteRecSettingsFromConfig();

// A port typed by the user: decimal digits only, 1..65535.
std::optional<int> parseRemotePort(std::string_view text);
// A host name (letters, digits, '-' and '.', no label beginning or ending with '-'), an IPv4 address or
// an IPv6 address; never anything a program could take for an option or split into two arguments.
bool isValidRemoteHost(std::string_view host, std::string* why = nullptr);

// The viewer's arguments: the command split, the macros replaced, and with the format setting the first
// "%d" replaced by the port ("%%" gives "%"). Empty (with the reason) when the command is empty or does
// not split.
std::vector<std::string> viewerArguments(const RemoteRecSettings& s, int port, std::string* why = nullptr);
// The connect program and its parameters with "%ipaddress%" and "%port%" replaced inside each argument.
// Empty when the address is not valid or the texts do not split.
std::vector<std::string> connectArguments(const RemoteRecSettings& s, const std::string& host, int port,
                                          std::string* why = nullptr);

// The key of the text that says why remote control cannot work on this desktop (no X display, or a
// Wayland session without one); empty when it can. The values are those of DISPLAY and WAYLAND_DISPLAY.
std::string remoteDisplayProblem(const char* display, const char* waylandDisplay);

class TRemoteRecSession {
public:
    // Waits the given time while the window goes on serving its events (the default just sleeps).
    using Waiter = std::function<void(std::chrono::milliseconds)>;
    // What each side keeps of its program's output (the newest part).
    static constexpr size_t kMaxOutputBytes = 64 * 1024;

    TRemoteRecSession(RemoteRecSettings settings, IAsker& asker, Waiter wait = {});
    // Ends both programs.
    ~TRemoteRecSession();
    TRemoteRecSession(const TRemoteRecSession&) = delete;
    TRemoteRecSession& operator=(const TRemoteRecSession&) = delete;

    const RemoteRecSettings& settings() const { return fSettings; }
    void setSettings(RemoteRecSettings settings) { fSettings = std::move(settings); }

    // The supporter's side.
    void Startviewer(int port);
    void Stopviewer();
    // Ends the started viewer; with searchByName also, after asking each time, programs whose name holds
    // the viewer's kill name.
    void TerminateViewerProcess(bool searchByName);
    ViewerState viewerState() const { return fViewerState; }
    bool viewerRunning();
    pid_t viewerPid() const;
    const std::string& viewerOutput() const { return fViewerOutput; }

    // The user's side.
    void Connect(const std::string& host, int port);
    void Disconnect();
    void TerminateServerProcess(bool searchByName);
    ConnectionState connectionState() const { return fConnState; }
    bool serverRunning();
    pid_t serverPid() const;
    const std::string& serverOutput() const { return fServerOutput; }
    // Why the last connect did not start (translated); empty after one that did.
    const std::string& connectError() const { return fConnectError; }

    // Reads what the programs wrote and notices programs that ended; true when a side's state changed.
    bool poll();
    // True while a connect or disconnect runs (the window must not close then).
    bool busy() const { return fBusy; }

private:
    std::unique_ptr<TProcessUNC> start(const std::vector<std::string>& args, const char* what);
    void drain(TProcessUNC* process, std::string& output, std::string& partial, const char* prefix);
    void terminateSimilar(const std::string& name, const char* what);
    void waitSeconds(int64_t seconds);
    void endServer();
    // The disconnect command, then the end of this side's programs.
    void runDisconnect();

    RemoteRecSettings fSettings;
    IAsker& fAsker;
    Waiter fWait;
    bool fBusy = false;

    std::unique_ptr<TProcessUNC> fViewer;
    ViewerState fViewerState = ViewerState::Stopped;
    std::string fViewerOutput, fViewerPartial;

    std::unique_ptr<TProcessUNC> fServer;  // the program watched as the VNC server
    std::unique_ptr<TProcessUNC> fHelper;  // the connect command, when a program started before it
    ConnectionState fConnState = ConnectionState::Disconnected;
    std::string fServerOutput, fServerPartial;
    std::string fConnectError;
};

}  // namespace salvor
