#pragma once
// The machine's public (WAN) address, asked of address-echo web services, and its local (LAN) address.
//
// Six public address-echo services are built in: the first answers with the bare address, the others
// with a page in which fixed texts stand right before and right after it. The settings, section
// "wanip", replace any of them: "provider0" ... "provider5" name a service's address (a host and path;
// plain HTTP unless a scheme is given; empty: that service is not asked), "providerN_start" and
// "providerN_end" the texts around the address in its page (no start text: the bare address).
//
// Fetches go through libcurl over HTTP or HTTPS only, over IPv4 (a service reached over IPv6 would echo
// that address), through the proxy the environment names, without following redirections, within a
// short time-out and a size cap; only an answer shaped like an IPv4 address is taken.
//
// Threads: any thread; every call blocks for as long as its requests take, except WanIPLookup, which asks
// on a thread of its own.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace salvor {

struct HttpLimits {
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds totalTimeout{10000};
    size_t maxBytes = 256 * 1024;  // a larger answer is refused whole
    // Set (by another thread): the fetch ends at its next progress point, at least once a second, with
    // no answer; GetWANIP asks no further service.
    const std::atomic<bool>* stop = nullptr;
};

// The body of a GET of the address, byte for byte, whatever the status code; empty when there is no
// answer, on a time-out and when the answer is larger than the cap.
std::string GetHTMLPage(const std::string& address, const HttpLimits& limits = {});

// The text between the first start marker and the first end marker after it; empty when either is
// missing or nothing lies between them.
std::string getHTMLCodeBetween(std::string_view page, std::string_view startMarker,
                               std::string_view endMarker);

// Deletes every character from 0 to 31.
void RemoveControlChars(std::string& text);

// The address written as four decimal numbers (0..255) joined by dots, each without leading zeros, when
// the text is an IPv4 address: four parts split at the first three dots, each part digits only once
// blanks and control characters around it are taken off. Empty otherwise.
std::string normalizedIPv4(std::string_view text);

struct WanIPProvider {
    std::string endpoint;
    std::string startMarker;  // empty: the page is the bare address
    std::string endMarker;
};
// The six services, in index order: the built-in ones with what the settings replace.
std::vector<WanIPProvider> wanIPProvidersFromSettings();

// The public address from the six services, beginning at a random one; empty when none answers with
// an address.
std::string GetWANIP();
// The service to ask first: a random one of the six, so that no service is asked by every program.
size_t randomWanIPProvider();
// The same with the services and the first one to ask given.
std::string GetWANIP(const std::vector<WanIPProvider>& providers, size_t startIndex,
                     const HttpLimits& limits = {});

// The first IPv4 address of a network interface that is up and not the loopback; else the host name;
// else "127.0.0.1".
std::string GetLANIP();

// GetWANIP on a thread of its own: the services may take a minute (six time-outs) where they do not
// answer, and the caller's thread goes on meanwhile. Owned by the caller; start and stop from one thread.
class WanIPLookup {
public:
    WanIPLookup() = default;
    // Stops a lookup and waits for its thread (at most about a second).
    ~WanIPLookup();
    WanIPLookup(const WanIPLookup&) = delete;
    WanIPLookup& operator=(const WanIPLookup&) = delete;

    // Asks the services (a lookup still running is stopped first); done gets the address, empty when none
    // answered, on the lookup's thread, unless the lookup was stopped before.
    void start(std::vector<WanIPProvider> providers, size_t startIndex, std::function<void(std::string)> done,
               HttpLimits limits = {});
    // The running lookup ends soon without an answer; returns at once.
    void stop() { fStop = true; }

private:
    std::thread fThread;
    std::atomic<bool> fStop{false};
};

}  // namespace salvor
