/*
 * Runs the programs of a remote support session as child processes: a viewer for the supporter and
 * a server for the user who is being helped. Command texts from the configuration are split into
 * arguments, get the port and host filled in, and are started with their output piped into the
 * log. Startviewer and Stopviewer move the viewer between its states, Connect and Disconnect the
 * server. The owner has to call poll regularly, since that is where a child that ended on its own
 * is noticed and its output is read between the other calls. fBusy keeps Connect, Disconnect and
 * poll's state changes from running inside one another.
 */
#include "ui/tools/remote_recovery.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <thread>

#include "core/config.h"
#include "core/format.h"
#include "core/ini_file.h"
#include "core/language.h"
#include "core/logger.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/process_lookup.h"
#include "platform/shell.h"

namespace salvor {

namespace {

constexpr const char* kServerSection = "remoterecServer";
// The viewer's keys stand under three spellings of one section name; sections compare without regard to
// letter case, so each key is read as spelled where it is used.
constexpr const char* kViewerSection = "RemoteRecView";
constexpr const char* kViewerFormatSection = "remoterecview";
constexpr const char* kViewerKillSection = "remoteRecView";
// A program that never answers the question to end it is asked about this often at most.
constexpr int kMaxNameSearches = 32;
// How long a disconnect command that is waited for may take.
constexpr std::chrono::seconds kDisconnectTimeout{30};

// A command key: only the layers beside the program count.
std::string commandSetting(const TConfig* cfg, const char* section, const char* key, const std::string& def) {
    std::string value = def;
    if (!cfg) return value;
    // The setup layer is read second, so its value wins over the default layer's; def remains when
    // neither has the key.
    for (const TEncryptedIniFile* layer : {cfg->defaultLayer(), cfg->setupLayer()})
        if (layer)
            if (const std::string* v = layer->findValue(section, key)) value = *v;
    return value;
}

bool commandBool(const TConfig* cfg, const char* section, const char* key, bool def) {
    const std::string text = commandSetting(cfg, section, key, def ? "true" : "false");
    if (sameTextAscii(text, "true")) return true;
    if (sameTextAscii(text, "false")) return false;
    // Other spellings: "0" is false, an empty text gives the default, and anything else, such as
    // "1", is true.
    return text.empty() ? def : text != "0";
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// isn't replaced again. what must not be empty, as an empty text is found everywhere and the loop
// would not end.
void replaceAll(std::string& text, std::string_view what, std::string_view by) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
        text.replace(at, what.size(), by);
}

bool isLdh(char c) {
    // The cast is needed because isalnum is undefined for negative char values.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

// Checks the DNS limits: 253 characters in all, 63 in a label, and no hyphen at either end of a
// label. Dotted IPv4 addresses pass here too, as labels made of digits.
bool isHostName(std::string_view host) {
    if (host.size() > 253) return false;
    size_t start = 0;
    // "<=" lets the loop see the empty label behind a trailing dot. For "a." start becomes 2, the
    // size, and the name is accepted; for "a.b" start ends at 4, past the size, and the loop
    // stops. "." and "a..b" are refused at their empty label.
    while (start <= host.size()) {
        size_t end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        const std::string_view label = host.substr(start, end - start);
        // A trailing dot (a fully qualified name) leaves one empty label at the very end.
        if (label.empty()) return end == host.size() && start == host.size() && start > 0;
        if (label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!isLdh(c)) return false;
        start = end + 1;
    }
    return true;
}

// A filter on length and characters, not a full parse. 45 characters is the longest text form, one
// with an embedded IPv4 part; a zone suffix such as "%eth0" is refused because of its '%'.
bool isIPv6(std::string_view host) {
    if (host.size() < 2 || host.size() > 45 || host.find(':') == std::string_view::npos) return false;
    for (char c : host)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
}

std::string portText(int port) {
    return std::to_string(port);
}

}  // namespace

// Each default comes from RemoteRecSettings itself, so a missing configuration or key leaves that
// member as the struct sets it. The texts that get executed are read with commandSetting, which
// looks at two layers only; names, ports and waits use the configuration's ordinary lookup.
RemoteRecSettings remoteRecSettingsFromConfig() {
    RemoteRecSettings s;
    const TConfig* cfg = Config();
    if (!cfg) return s;
    s.enabled = cfg->readBool(kServerSection, "enabled", s.enabled);
    s.defaultViewerIP = cfg->ReadValue(kViewerSection, "defaultViewerIP", s.defaultViewerIP);
    s.defaultViewerPort = cfg->ReadInt64(kViewerSection, "defaultViewerPort", s.defaultViewerPort);
    s.viewerRun = commandSetting(cfg, kViewerSection, "win_run", s.viewerRun);
    s.formatRunWithViewerPort =
        commandBool(cfg, kViewerFormatSection, "format_win_run_with_viewerport", s.formatRunWithViewerPort);
    s.viewerKillName = cfg->ReadValue(kViewerKillSection, "killProcName_Win", s.viewerKillName);
    s.defaultConnectIP = cfg->ReadValue(kServerSection, "defaultConnectIP", s.defaultConnectIP);
    s.defaultConnectPort = cfg->ReadInt64(kServerSection, "defaultConnectPort", s.defaultConnectPort);
    // Written by Connect. The port is kept as text here, so an absent value stays empty instead of
    // becoming a number.
    s.lastConnectIP = cfg->ReadValue(kServerSection, "lastConnectIP", "");
    s.lastConnectPort = cfg->ReadValue(kServerSection, "lastConnectPort", "");
    s.connectProgram = commandSetting(cfg, kServerSection, "win_connect", s.connectProgram);
    s.connectParams = commandSetting(cfg, kServerSection, "win_connectparams", s.connectParams);
    s.preconnect = commandSetting(cfg, kServerSection, "win_preconnect", s.preconnect);
    s.preconnectWaitSec = cfg->ReadInt64(kServerSection, "win_preconnect_waitsec", s.preconnectWaitSec);
    s.connectWaitSec = cfg->ReadInt64(kServerSection, "win_connectwaitsec", s.connectWaitSec);
    s.readVNCRegSettings = cfg->readBool(kServerSection, "win_readVNCRegSettings", s.readVNCRegSettings);
    s.disconnect = commandSetting(cfg, kServerSection, "win_disconnect", s.disconnect);
    s.asyncDisconnect = cfg->readBool(kServerSection, "asyncdisconnect", s.asyncDisconnect);
    s.disconnectIfProcNotRunning =
        cfg->readBool(kServerSection, "win_disconnectIfProcNotRunning", s.disconnectIfProcNotRunning);
    s.serverKillName = cfg->ReadValue(kServerSection, "killProcName_Win", s.serverKillName);
    return s;
}

std::optional<int> parseRemotePort(std::string_view text) {
    // Five digits at most keep the sum below 100000, so it can't overflow; the range is tested
    // afterwards. "00080" gives 80, while "0" and "65536" are refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

bool isValidRemoteHost(std::string_view host, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (host.empty()) return refuse("empty");
    // The host ends up in a program's argument, where a leading '-' could be taken for an option.
    // isHostName would refuse it as well, but without this specific reason.
    if (host.front() == '-') return refuse("begins with '-'");
    // The two forms can't be confused: an IPv6 address needs a colon and a host name can't contain
    // one.
    if (isIPv6(host) || isHostName(host)) return true;
    return refuse("not a host name or address");
}

// An empty result means failure, with the reason in why. The text is split first and the port put
// in afterwards, so the number stays inside the argument that held its placeholder.
std::vector<std::string> viewerArguments(const RemoteRecSettings& s, int port, std::string* why) {
    std::vector<std::string> args;
    if (!commandArgumentsFromSetting(s.viewerRun, args, why)) return {};
    if (args.empty()) {
        if (why) *why = "no viewer command";
        return {};
    }
    if (s.formatRunWithViewerPort) {
        // The command is a format with the port as its one argument: the first "%d" takes it.
        bool used = false;
        // used spans all arguments, so one "%d" in the whole command is replaced. With port 5500,
        // "-p%d" becomes "-p5500", a later "%d" is copied unchanged, and "%%" turns into "%"
        // wherever it stands.
        for (std::string& a : args) {
            std::string out;
            for (size_t i = 0; i < a.size(); ++i) {
                if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') {
                    out += '%';
                    ++i;
                } else if (!used && a[i] == '%' && i + 1 < a.size() && a[i + 1] == 'd') {
                    out += portText(port);
                    used = true;
                    ++i;
                } else {
                    out += a[i];
                }
            }
            a = std::move(out);
        }
    }
    return args;
}

std::vector<std::string> connectArguments(const RemoteRecSettings& s, const std::string& host, int port,
                                          std::string* why) {
    // The host is checked before anything is built, so no argument list exists for a refused one.
    if (!isValidRemoteHost(host, why)) return {};
    std::vector<std::string> program, params;
    if (!commandArgumentsFromSetting(s.connectProgram, program, why) ||
        !commandArgumentsFromSetting(s.connectParams, params, why))
        return {};
    if (program.empty()) {
        if (why) *why = "no connect program";
        return {};
    }
    // The program's own words stay in front, because Connect takes args[0] as the program to look
    // up.
    program.insert(program.end(), params.begin(), params.end());
    // Filled in after splitting, so the values can't add arguments: "%ipaddress%:%port%" with host
    // h and port 5500 becomes the single argument "h:5500". A valid host has no '%', so replacing
    // the port can't touch it.
    for (std::string& a : program) {
        replaceAll(a, "%ipaddress%", host);
        replaceAll(a, "%port%", portText(port));
    }
    return program;
}

// Gives a language key, or an empty text when an X display is set; that one wins even if a Wayland
// display is set as well. Null and empty count the same.
std::string remoteDisplayProblem(const char* display, const char* waylandDisplay) {
    if (display && *display) return {};
    return waylandDisplay && *waylandDisplay ? "remote_needsx11" : "remote_nodisplay";
}

// --- session ---

TRemoteRecSession::TRemoteRecSession(RemoteRecSettings settings, IAsker& asker, Waiter wait)
    : fSettings(std::move(settings)), fAsker(asker), fWait(std::move(wait)) {
    // Without a waiter of the caller's, a wait blocks the calling thread.
    if (!fWait) fWait = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

TRemoteRecSession::~TRemoteRecSession() {
    // An exception leaving a destructor would end the program, so it is logged instead. Both calls
    // pass false, which skips the search by name and with it the questions to the user.
    try {
        TerminateViewerProcess(false);
        TerminateServerProcess(false);
    } catch (const std::exception& e) {
        logException(e, "TRemoteRecSession: %s (at %p)");
    }
}

std::unique_ptr<TProcessUNC> TRemoteRecSession::start(const std::vector<std::string>& args,
                                                      const char* what) {
    // The viewer shows on the user's desktop and the server shares it: both run as the desktop's user.
    // Their output is read into the log; nothing is typed into them.
    std::unique_ptr<TProcessUNC> process;
    try {
        // Standard error joins standard output, so drain has a single descriptor to read.
        process = StartDesktopProcess(args, poUsePipes | poStderrToOutPut);
    } catch (const EProcess& e) {
        Logger().LogFmt(TLogLevel::Error, "%s: %s", what, e.what());
        // Callers take null as "not started"; the reason is already in the log.
        return nullptr;
    }
    // With its input closed, a child that reads from it gets end of file rather than waiting for
    // text.
    if (process) process->CloseInput();
    return process;
}

void TRemoteRecSession::waitSeconds(int64_t seconds) {
    // Zero or less means no wait, and a configured value is cut to 600 seconds, so a huge one
    // can't hold the session for longer than ten minutes.
    if (seconds > 0) fWait(std::chrono::seconds(std::min<int64_t>(seconds, 600)));
}

// Moves what the child has written into output, and its complete lines into the log. partial
// carries an unfinished line from one call to the next, so the caller must pass the same pair of
// strings for the same stream.
void TRemoteRecSession::drain(TProcessUNC* process, std::string& output, std::string& partial,
                              const char* prefix) {
    if (!process || process->OutputFd() < 0) return;
    char buf[4096];
    // At most 16 reads of 4096 bytes, 64 KiB a call, so a child that writes without pause can't
    // keep the caller here.
    for (int rounds = 0; rounds < 16; ++rounds) {
        pollfd p{process->OutputFd(), POLLIN, 0};
        // A zero timeout only asks whether data is there, so the read below doesn't block. The
        // "::" is needed because the class has a poll of its own.
        if (::poll(&p, 1, 0) <= 0) break;
        const ssize_t n = ::read(process->OutputFd(), buf, sizeof buf);
        if (n <= 0) {
            // End of file or a real error closes the pipe; an interrupted read leaves it open for
            // the next call.
            if (n == 0 || errno != EINTR) process->CloseOutput();
            break;
        }
        output.append(buf, static_cast<size_t>(n));
        partial.append(buf, static_cast<size_t>(n));
    }
    // Cut from the front, so the newest output is what remains.
    if (output.size() > kMaxOutputBytes) output.erase(0, output.size() - kMaxOutputBytes);
    // After "abc\nde" the line "abc" is logged and "de" waits for the rest of its line.
    for (size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
        std::string line = partial.substr(0, end);
        partial.erase(0, end + 1);
        // Takes out carriage returns, tabs and escape characters, so the child's output can't
        // disturb the log; a line left empty isn't logged.
        std::erase_if(line, [](char c) { return static_cast<unsigned char>(c) < 32; });
        if (!line.empty()) Logger().LogFmt(TLogLevel::Debug, "%s: %s", prefix, line);
    }
    // A line that grows past the limit without a line break is dropped, which bounds the memory it
    // can take.
    if (partial.size() > kMaxOutputBytes) partial.clear();
}

// Searches again after each process ended, as several may match the name, and asks about each one
// found. It stops when nothing matches, at an answer other than yes, or after kMaxNameSearches
// rounds.
void TRemoteRecSession::terminateSimilar(const std::string& name, const char* what) {
    for (int i = 0; i < kMaxNameSearches; ++i) {
        pid_t pid = 0;
        std::string exeName;
        if (!IsSimiliarProcessRunning(name, pid, exeName)) return;
        const int32_t answer =
            fAsker.ask(tr("gui_confirmation"), trFmt("remoterec_terminate", exeName),
                       QuestionKind::Confirmation, {{kResultYes, "yes"}, {kResultNo, "no"}});
        if (answer != kResultYes) return;
        // Without leaving here, the next search could find the same process and ask the same
        // question again.
        if (!TerminateProcessByPID(pid)) {
            Logger().LogFmt(TLogLevel::Warning, "%s: process %d (%s) did not end", what, int64_t(pid),
                            exeName);
            return;
        }
    }
}

// --- the supporter's side ---

bool TRemoteRecSession::viewerRunning() {
    return fViewer && fViewer->Running();
}

pid_t TRemoteRecSession::viewerPid() const {
    return fViewer ? fViewer->ProcessID() : 0;
}

void TRemoteRecSession::Startviewer(int port) {
    // A call while a viewer runs, or with a port out of range, does nothing and isn't logged.
    if (fViewerState != ViewerState::Stopped || port < 1 || port > 65535) return;
    Logger().LogFmt(TLogLevel::Info, "TRemoteRecFrm.Startviewer: port=%d", int64_t(port));
    std::string why;
    const std::vector<std::string> args = viewerArguments(fSettings, port, &why);
    // The joined text is for the log; the process is started from the argument vector.
    Logger().LogFmt(TLogLevel::Info, "TRemoteRecFrm.Startviewer: executing %s", joinCommandLine(args));
    if (args.empty()) {
        if (!why.empty()) Logger().LogFmt(TLogLevel::Warning, "TRemoteRecFrm.Startviewer: %s", why);
        return;
    }
    // Output of the previous viewer is dropped only now, so it stays available until a new start
    // is really attempted.
    fViewerOutput.clear();
    fViewerPartial.clear();
    fViewer = start(args, "TRemoteRecFrm.Startviewer");
    if (!fViewer) {
        Logger().Log(TLogLevel::Error, "TRemoteRecFrm.Startviewer: could not create process");
    } else if (fViewer->Running()) {
        fViewerState = ViewerState::Running;
        Logger().Log(TLogLevel::Info, "TRemoteRecFrm.Startviewer: process created and running");
    } else {
        Logger().Log(TLogLevel::Error, "TRemoteRecFrm.Startviewer: process created, but not running");
        // Read before the process object goes, since what the program printed before it ended
        // often tells why.
        drain(fViewer.get(), fViewerOutput, fViewerPartial, "vnc viewer");
        fViewer.reset();
    }
}

void TRemoteRecSession::Stopviewer() {
    Logger().Log(TLogLevel::Info, "TRemoteRecFrm.Stopviewer");
    if (fViewerState == ViewerState::Running) TerminateViewerProcess(false);
}

// Also serves when no viewer is left: the state becomes Stopped either way. With searchByName it
// then offers to end other processes that match viewerKillName.
void TRemoteRecSession::TerminateViewerProcess(bool searchByName) {
    Logger().Log(TLogLevel::Info, "TremoteRecFrm.TerminateViewerProcess");
    if (fViewer && fViewer->Running()) {
        Logger().Log(TLogLevel::Info, "Terminating running vnc viewer process...");
        // The last output is read while the pipe still exists, before the process is ended and
        // released.
        drain(fViewer.get(), fViewerOutput, fViewerPartial, "vnc viewer");
        fViewer->Terminate(0);
        Logger().Log(TLogLevel::Info, "done");
    }
    fViewer.reset();
    if (searchByName) terminateSimilar(fSettings.viewerKillName, "TremoteRecFrm.TerminateViewerProcess");
    fViewerState = ViewerState::Stopped;
}

// --- the user's side ---

bool TRemoteRecSession::serverRunning() {
    return fServer && fServer->Running();
}

pid_t TRemoteRecSession::serverPid() const {
    return fServer ? fServer->ProcessID() : 0;
}

// Runs the whole attempt before it returns, waits included: the optional program started
// beforehand, the lookup of the connect program, its start, and a check that the server still
// runs. The outcome is in fConnState, with the text for the user in fConnectError.
void TRemoteRecSession::Connect(const std::string& host, int port) {
    Logger().LogFmt(TLogLevel::Info, "TremoteRecFrm.Connect: Connect IP=%s", host);
    // fBusy refuses a second call made while the waiter or the asker is still at work for the
    // first. An ignored call leaves the earlier fConnectError as it was.
    if (host.empty() || port < 1 || port > 65535 || fConnState != ConnectionState::Disconnected || fBusy)
        return;
    fConnectError.clear();
    std::string why;
    if (!isValidRemoteHost(host, &why)) {
        Logger().LogFmt(TLogLevel::Warning, "TremoteRecFrm.Connect: address refused (%s)", why);
        fConnectError = trFmt("remote_badaddress", host);
        // No process has been started and neither fBusy nor the state has changed, so there is
        // nothing to undo.
        return;
    }
    fBusy = true;
    fConnState = ConnectionState::Connecting;
    bool failed = false;
    try {
        const std::vector<std::string> args = connectArguments(fSettings, host, port, &why);
        if (fSettings.readVNCRegSettings)
            Logger().Log(TLogLevel::Warning,
                         "TremoteRecFrm.Connect: VNC registry settings are not available on this platform");
        std::vector<std::string> pre;
        if (!commandArgumentsFromSetting(fSettings.preconnect, pre, &why)) failed = true;
        fServerOutput.clear();
        fServerPartial.clear();
        if (!pre.empty()) {
            // Kept in fServer, which makes it the process watched from here on and sends the
            // connect program into fHelper further down.
            fServer = start(pre, "TremoteRecFrm.Connect");
            if (fServer && fServer->Running()) {
                Logger().LogFmt(
                    TLogLevel::Info,
                    "TremoteRecFrm.Connect: Preconnection process created (%s). Waiting %d seconds.",
                    joinCommandLine(pre), fSettings.preconnectWaitSec);
                waitSeconds(fSettings.preconnectWaitSec);
            }
            // Tested after the wait: this program has to keep running, so one that has finished by
            // now counts as a failure.
            if (!fServer || !fServer->Running()) {
                Logger().LogFmt(TLogLevel::Error, "TremoteRecFrm.Connect: Preconnection of %s failed.",
                                joinCommandLine(pre));
                failed = true;
            }
        }
        // From here on args holds at least the program, which args[0] and args.begin() + 1 below
        // depend on.
        if (!failed && args.empty()) {
            Logger().LogFmt(TLogLevel::Error, "TremoteRecFrm.Connect: no connect command (%s)", why);
            failed = true;
        }
        if (!failed) {
            // Saved before the attempt, so the address is there to offer again even when the
            // connection fails.
            if (TConfig* cfg = Config()) {
                cfg->WriteValue(kServerSection, "lastConnectIP", host);
                cfg->WriteValue(kServerSection, "lastConnectPort", int64_t(port));
            }
            const std::string params =
                joinCommandLine(std::vector<std::string>(args.begin() + 1, args.end()));
            Logger().LogFmt(TLogLevel::Info,
                            "TremoteRecFrm.Connect: connectExec=%s; params=%s ; connectwaitSec=%d", args[0],
                            params, fSettings.connectWaitSec);
            // Looked up before the start so that the user is told which program is missing instead
            // of getting the general failure text.
            if (findProgram(args[0]).empty()) {
                fAsker.ask(tr("gui_Error"), trFmt("remote_vncnotfound", args[0]), QuestionKind::Error,
                           {{kResultOK, tr("gui_OK")}});
                Logger().LogFmt(TLogLevel::Error, "TremoteRecFrm.Connect: %s does not exist- exiting.",
                                args[0]);
                fConnectError = trFmt("remote_vncnotfound", args[0]);
                failed = true;
            } else {
                Logger().LogFmt(TLogLevel::Info, "TremoteRecFrm.Connect: executing %s %s", args[0], params);
                // Without a program started before, the connect program itself is the server watched;
                // otherwise it only tells that one where to connect.
                (fServer ? fHelper : fServer) = start(args, "TremoteRecFrm.Connect");
                // Looks at the watched server, not at fHelper, which may end as soon as it has
                // passed on the address.
                if (fServer && fServer->Running()) {
                    Logger().LogFmt(
                        TLogLevel::Info,
                        "TremoteRecFrm.Connect: Connection execution successfull (%s %s). Waiting %d "
                        "seconds.",
                        args[0], params, fSettings.connectWaitSec);
                    waitSeconds(fSettings.connectWaitSec);
                }
                // Drained before the check, so the log has the server's messages in front of the
                // line that reports its end.
                drain(fServer.get(), fServerOutput, fServerPartial, "vnc server");
                // A server that could not reach the supporter ends within the wait.
                if (!fServer || !fServer->Running()) {
                    Logger().LogFmt(
                        TLogLevel::Info,
                        "TremoteRecFrm.Connect: Connection execution failed/process terminated (%s %s).",
                        args[0], params);
                    fConnectError = tr("remote_connectfailed");
                    failed = true;
                }
            }
        }
    } catch (const std::exception& e) {
        logException(e, "TremoteRecFrm.Connect: exception occured. %s (at %p)");
        failed = true;
    }
    // Failures and exceptions after fBusy was set all meet here, so the children are ended and the
    // state reset in one place.
    if (failed) {
        // A more specific text set earlier, such as the missing program's, is kept.
        if (fConnectError.empty()) fConnectError = tr("remote_connectfailed");
        // Applies to a server that was started and has ended since. An exception from the command
        // is caught here, so endServer and the reset of fBusy still follow.
        if (fSettings.disconnectIfProcNotRunning && fServer && !fServer->Running()) {
            Logger().Log(TLogLevel::Info,
                         "TremoteRecFrm.Connect: disconnecting, since VNC process is not running");
            try {
                runDisconnect();
            } catch (const std::exception& e) {
                logException(e, "TremoteRecFrm.Connect: exception occured on disconnecting. %s (at %p)");
            }
        }
        // Also ends a program started beforehand that still runs, for example when the connect
        // program wasn't found.
        endServer();
        fConnState = ConnectionState::Disconnected;
    } else {
        fConnState = ConnectionState::Connected;
    }
    fBusy = false;
}

void TRemoteRecSession::Disconnect() {
    // Does nothing unless connected; an attempt still under way can't be broken off from here.
    if (fConnState != ConnectionState::Connected || fBusy) return;
    fBusy = true;
    Logger().Log(TLogLevel::Info, "TremoteRecFrm.Disconnect");
    fConnState = ConnectionState::Disconnecting;
    // Caught here so that a failing command can't leave the state at Disconnecting or fBusy set.
    try {
        runDisconnect();
    } catch (const std::exception& e) {
        logException(e, "TremoteRecFrm.Disconnect: exception occured. %s (at %p)");
    }
    // Whatever the command did, the server this window started does not outlive the connection.
    endServer();
    fConnState = ConnectionState::Disconnected;
    Logger().Log(TLogLevel::Info, "TremoteRecFrm.Disconnect: disconnected");
    fBusy = false;
}

// Runs the configured disconnect command, if there is one, and then ends the server. Both
// Disconnect and a failed Connect come through here, and each sets fConnState itself afterwards.
void TRemoteRecSession::runDisconnect() {
    const std::string& command = fSettings.disconnect;
    if (!command.empty()) {
        Logger().LogFmt(TLogLevel::Info, "TremoteRecFrm.Disconnect: executing %s", command);
        std::vector<std::string> args;
        std::string why;
        // A keyword rather than a program, matched without regard to letter case: it ends the
        // server directly and starts nothing.
        if (sameTextAscii(command, "TERMINATEPROCESS")) {
            TerminateServerProcess(false);
        } else if (!commandArgumentsFromSetting(command, args, &why) || args.empty()) {
            Logger().LogFmt(TLogLevel::Error, "TremoteRecFrm.Disconnect: %s", why);
        } else if (std::unique_ptr<TProcessUNC> p = start(args, "TremoteRecFrm.Disconnect")) {
            // Waiting gives the command time to reach the server before endServer below terminates
            // it; kDisconnectTimeout bounds that wait.
            if (!fSettings.asyncDisconnect) p->WaitOnExit(kDisconnectTimeout);
        }
    }
    endServer();
}

// Drains, terminates and releases the helper first and then the server, both into the same output
// strings. Empty pointers are skipped, so it can be called again at no cost, as several callers
// do.
void TRemoteRecSession::endServer() {
    for (std::unique_ptr<TProcessUNC>* p : {&fHelper, &fServer}) {
        if (!*p) continue;
        drain(p->get(), fServerOutput, fServerPartial, "vnc server");
        if ((*p)->Running()) (*p)->Terminate(0);
        p->reset();
    }
}

void TRemoteRecSession::TerminateServerProcess(bool searchByName) {
    Logger().Log(TLogLevel::Info, "TremoteRecFrm.TerminateServerProcess");
    if (fServer && fServer->Running()) {
        Logger().Log(TLogLevel::Info, "Terminating running vnc server process...");
        endServer();
        Logger().Log(TLogLevel::Info, "done");
    }
    // Needed besides the call above: it releases a server that has already ended, and a helper
    // that is left when no server runs.
    endServer();
    if (searchByName) terminateSimilar(fSettings.serverKillName, "TremoteRecFrm.TerminateServerProcess");
    fConnState = ConnectionState::Disconnected;
}

// True when a process was found to have ended and a state changed, which tells the caller to
// refresh what it shows.
bool TRemoteRecSession::poll() {
    drain(fViewer.get(), fViewerOutput, fViewerPartial, "vnc viewer");
    drain(fServer.get(), fServerOutput, fServerPartial, "vnc server");
    // The pipes are read even while busy, so a child doesn't stall on a full one, but the state
    // belongs to the Connect or Disconnect under way.
    if (fBusy) return false;
    bool changed = false;
    if (fViewerState == ViewerState::Running && !viewerRunning()) {
        // The exit status has to be read before the reset below releases the process.
        Logger().LogFmt(TLogLevel::Info, "TRemoteRecFrm: the vnc viewer ended (exit status %d)",
                        int64_t(fViewer ? fViewer->ExitStatus() : 0));
        fViewer.reset();
        fViewerState = ViewerState::Stopped;
        changed = true;
    }
    if (fConnState == ConnectionState::Connected && !serverRunning()) {
        Logger().LogFmt(TLogLevel::Info, "TremoteRecFrm: the vnc server ended (exit status %d)",
                        int64_t(fServer ? fServer->ExitStatus() : 0));
        // Ends the helper too, which may still run after its server is gone.
        endServer();
        fConnState = ConnectionState::Disconnected;
        changed = true;
    }
    return changed;
}

}  // namespace salvor
