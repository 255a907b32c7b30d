/*
 * Fetches small web pages through a libcurl loaded at run time and finds in them the machine's
 * public IPv4 address; the local address is read from the network interfaces. GetWANIP walks a
 * ring of services: each page passes from GetHTMLPage, through a cut between two markers where the
 * service has them, to normalizedIPv4, and the first text accepted there ends the walk. Failures
 * travel as empty strings, so a service without a usable answer just leads to the next one.
 * WanIPLookup hands its stop flag down through the limits to both the walk and libcurl's progress
 * callback.
 */
#include "platform/net_lookup.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <mutex>
#include <random>

#include "core/config.h"
#include "core/format.h"
#include "core/loaded_library.h"
#include "core/logger.h"

namespace salvor {

namespace {

constexpr size_t kProviderCount = 6;

struct BuiltInProvider {
    const char* endpoint;
    const char* startMarker;
    const char* endMarker;
};
// Public services that answer plain HTTP without a key. Their pages:
//   api.ipify.org: the address alone;
//   checkip.dyndns.org: "<html>...<body>Current IP Address: 192.0.2.1</body></html>";
//   ip-api.com (JSON, asked for the one field): {"query":"192.0.2.1"};
//   httpbin.org/ip: {"origin": "192.0.2.1"} (behind proxies a list, which is refused);
//   ifconfig.co/json: { "ip": "192.0.2.1", "ip_decimal": ..., ... };
//   the Cloudflare trace: "key=value" lines, "ip=192.0.2.1" followed by "ts=" once line ends are gone.
constexpr BuiltInProvider kBuiltInProviders[kProviderCount] = {
    {"api.ipify.org/", "", ""},
    {"checkip.dyndns.org/", "Current IP Address: ", "</body>"},
    {"ip-api.com/json/?fields=query", "\"query\":\"", "\""},
    {"httpbin.org/ip", "\"origin\": \"", "\""},
    {"ifconfig.co/json", "\"ip\": \"", "\""},
    {"www.cloudflare.com/cdn-cgi/trace", "ip=", "ts="},
};
// The status text is only logged; a server may send anything there.
constexpr size_t kMaxStatusTextBytes = 200;

struct Fetch {
    std::string body;
    // The body never grows past this; onBody's subtraction relies on it.
    size_t cap = 0;
    // Tells an answer refused for its size from other failed transfers, since libcurl reports both
    // as errors of the transfer.
    bool tooLarge = false;
    std::string statusText;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* fetch = static_cast<Fetch*>(user);
    const size_t length = size * count;  // size is 1 by libcurl's contract
    // Compares with the room left, which cannot wrap because the body never exceeds the cap. With
    // a cap of 10 and 8 bytes held, 3 more are refused (3 > 2) and 2 are taken.
    if (length > fetch->cap - fetch->body.size()) {
        fetch->tooLarge = true;
        return 0;  // ends the transfer
    }
    fetch->body.append(data, length);
    return length;
}

// libcurl asks at least once a second, also while it connects or waits for bytes: non-zero ends the fetch.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::atomic<bool>*>(user);
    return stop->load() ? 1 : 0;
}

// libcurl passes one header line per call, not zero-terminated, hence the view with an explicit
// length. Returning anything but the full length would end the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* fetch = static_cast<Fetch*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 200 OK": the text after the code; the last status line wins (after a "100 Continue").
        const size_t codeStart = line.find(' ');
        // A missing first space is passed on as npos, so that npos + 1 is not used as a search
        // start. For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, and the text starts at
        // 13.
        const size_t textStart =
            codeStart == std::string_view::npos ? codeStart : line.find(' ', codeStart + 1);
        std::string_view text =
            textStart == std::string_view::npos ? std::string_view() : line.substr(textStart + 1);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        fetch->statusText = std::string(text.substr(0, kMaxStatusTextBytes));
    }
    return length;
}

// libcurl, loaded when a page is first fetched: linked, it and the libraries it needs (TLS, Kerberos,
// LDAP ...) would be loaded at every start of every program of the engine, most of which fetch nothing.
struct CurlApi {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) init = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
    decltype(&curl_easy_strerror) strerror = nullptr;
    bool loaded = false;
};

// Loaded and initialised once; loaded is false (and the log says why) where libcurl is missing.
const CurlApi& curlApi() {
    // A static local is initialised once even when several threads arrive together, which also
    // keeps curl_global_init from running twice. A failed load is remembered as well and not tried
    // again.
    static const CurlApi api = [] {
        CurlApi a;
        const LoadedLibrary library("libcurl.so.4");
        if (!library.loaded()) {
            Logger().LogFmt(TLogLevel::Warning, "GetHTMLPage: libcurl cannot be loaded (%s)",
                            library.error());
            return a;
        }
        // The chain stops at the first name that cannot be bound, so the pointers may be used only
        // when loaded is true.
        a.loaded =
            library.bind("curl_global_init", a.globalInit) && library.bind("curl_easy_init", a.init) &&
            library.bind("curl_easy_setopt", a.setopt) && library.bind("curl_easy_perform", a.perform) &&
            library.bind("curl_easy_getinfo", a.getinfo) && library.bind("curl_easy_cleanup", a.cleanup) &&
            library.bind("curl_easy_strerror", a.strerror);
        if (a.loaded) a.globalInit(CURL_GLOBAL_DEFAULT);
        return a;
    }();
    return api;
}

bool isBlankOrControl(char c) {
    // Without the cast, bytes from 128 up would be negative where char is signed and would count
    // as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

// One part of an address: digits only once trimmed, 0..255; -1 otherwise.
int addressPart(std::string_view part) {
    while (!part.empty() && isBlankOrControl(part.front())) part.remove_prefix(1);
    while (!part.empty() && isBlankOrControl(part.back())) part.remove_suffix(1);
    if (part.empty()) return -1;
    int value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value at 255 or less before the next step, so a long run
        // of digits cannot overflow the int. Leading zeros pass: "007" gives 7.
        if (value > 255) return -1;
    }
    return value;
}

}  // namespace

std::string GetHTMLPage(const std::string& address, const HttpLimits& limits) {
    const CurlApi& api = curlApi();
    Logger().Log(TLogLevel::Info, "Getting HTML page...");
    CURL* curl = api.loaded ? api.init() : nullptr;
    if (!curl) return {};
    Fetch fetch;
    fetch.cap = limits.maxBytes;
    api.setopt(curl, CURLOPT_URL, address.c_str());
    // The built-in endpoints carry no scheme; without this libcurl would guess one from the host
    // name.
    api.setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "http");
    api.setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api.setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    api.setopt(curl, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    api.setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
    api.setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout.count()));
    // Lets libcurl refuse an answer whose announced length is too large; onBody enforces the same
    // cap on the bytes that really arrive.
    api.setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    api.setopt(curl, CURLOPT_USERAGENT, "Salvor");
    api.setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    api.setopt(curl, CURLOPT_WRITEDATA, &fetch);
    api.setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    api.setopt(curl, CURLOPT_HEADERDATA, &fetch);
    if (limits.stop) {
        api.setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        api.setopt(curl, CURLOPT_XFERINFODATA, limits.stop);
        // libcurl calls the progress function only when its progress meter is not switched off, as
        // it is by default.
        api.setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode rc = api.perform(curl);
    long status = 0;
    // The status has to be read before cleanup frees the handle. It stays 0 when no response came.
    api.getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    api.cleanup(curl);
    // Tested before the general error, because a transfer ended by onBody also comes back with rc
    // set.
    if (fetch.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        Logger().LogFmt(TLogLevel::Warning, "GetHTMLPage: the answer is larger than %d bytes: refused",
                        int64_t(limits.maxBytes));
        return {};
    }
    // A stopped fetch and a time-out end here. A status such as 404 does not: the transfer itself
    // succeeded, so its page is returned.
    if (rc != CURLE_OK) {
        Logger().LogFmt(TLogLevel::Info, "GetHTMLPage: no answer (%s)", api.strerror(rc));
        return {};
    }
    Logger().LogFmt(TLogLevel::Info, "Document size=%d; ResultCode=%d; ResultString=%s",
                    int64_t(fetch.body.size()), int64_t(status), fetch.statusText);
    // The body is a member of a local, not a local itself, so without the move it would be copied.
    return std::move(fetch.body);
}

std::string getHTMLCodeBetween(std::string_view page, std::string_view startMarker,
                               std::string_view endMarker) {
    if (page.empty()) return {};
    const size_t p = page.find(startMarker);
    if (p == std::string_view::npos) return {};
    const size_t from = p + startMarker.size();
    const size_t q = page.find(endMarker, from);
    // An empty end marker matches at from itself, so it gives an empty result, not the rest of the
    // page.
    if (q == std::string_view::npos || from >= q) return {};
    std::string found(page.substr(from, q - from));
    Logger().LogFmt(TLogLevel::Info, "getHTMLCodeBetween found: %s", found);
    return found;
}

void RemoveControlChars(std::string& text) {
    std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 32; });
}

std::string normalizedIPv4(std::string_view text) {
    size_t dots[3];
    size_t from = 0;
    for (size_t& d : dots) {
        d = text.find('.', from);
        if (d == std::string_view::npos) return {};
        from = d + 1;
    }
    // The last part takes everything after the third dot, so "1.2.3.4.5" leaves "4.5" there and
    // addressPart refuses it for its dot.
    const std::string_view parts[4] = {
        text.substr(0, dots[0]), text.substr(dots[0] + 1, dots[1] - dots[0] - 1),
        text.substr(dots[1] + 1, dots[2] - dots[1] - 1), text.substr(dots[2] + 1)};
    std::string out;
    for (const std::string_view part : parts) {
        const int value = addressPart(part);
        if (value < 0) return {};
        if (!out.empty()) out += '.';
        out += std::to_string(value);
    }
    return out;
}

// Each of the three texts is looked up on its own with the built-in one as fallback, so replacing
// an endpoint alone keeps the old markers. Without a configuration the built-in list is returned
// as it is.
std::vector<WanIPProvider> wanIPProvidersFromSettings() {
    std::vector<WanIPProvider> providers;
    for (const BuiltInProvider& p : kBuiltInProviders)
        providers.push_back({p.endpoint, p.startMarker, p.endMarker});
    const TConfig* cfg = Config();
    if (!cfg) return providers;
    for (size_t i = 0; i < kProviderCount; ++i) {
        const std::string key = "provider" + std::to_string(i);
        WanIPProvider& p = providers[i];
        p.endpoint = cfg->ReadValue("wanip", key, p.endpoint);
        p.startMarker = cfg->ReadValue("wanip", key + "_start", p.startMarker);
        p.endMarker = cfg->ReadValue("wanip", key + "_end", p.endMarker);
    }
    return providers;
}

size_t randomWanIPProvider() {
    std::random_device seed;
    // Both bounds are included, so the pick is an index from 0 to 5.
    std::uniform_int_distribution<size_t> pick(0, kProviderCount - 1);
    return pick(seed);
}

std::string GetWANIP() {
    return GetWANIP(wanIPProvidersFromSettings(), randomWanIPProvider());
}

std::string GetWANIP(const std::vector<WanIPProvider>& providers, size_t startIndex,
                     const HttpLimits& limits) {
    bool any = false;
    // Finding one endpoint also proves that the list is not empty, which the divisions by its size
    // below rely on.
    for (const WanIPProvider& p : providers) any = any || !p.endpoint.empty();
    if (!any) {
        Logger().Log(TLogLevel::Info, "GetWANIP: no address-echo service configured");
        return {};
    }
    // Any start index is accepted. With six services and a start of 4 the order is 4, 5, 0, 1, 2,
    // 3.
    size_t index = startIndex % providers.size();
    std::string result;
    for (size_t tried = 0; tried < providers.size(); ++tried) {
        if (limits.stop && limits.stop->load()) break;
        const WanIPProvider& p = providers[index];
        if (!p.endpoint.empty()) {
            std::string page = GetHTMLPage(p.endpoint, limits);
            if (!p.startMarker.empty()) {
                RemoveControlChars(page);
                page = getHTMLCodeBetween(page, p.startMarker, p.endMarker);
            }
            result = normalizedIPv4(page);
            // Leaving before the index advances keeps it on the service that answered, for the log
            // line below. After a full round without success it is back at the first one.
            if (!result.empty()) break;
        }
        index = (index + 1) % providers.size();
    }
    Logger().LogFmt(TLogLevel::Info, "GetWANIP: WAN IP provider %d; WAN IP=%s", int64_t(index), result);
    return result;
}

std::string GetLANIP() {
    std::string result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* a = list; a && result.empty(); a = a->ifa_next) {
            // An interface may be listed without an address, so the pointer is tested before its
            // family is read.
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
            if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
            char text[INET_ADDRSTRLEN];
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) result = text;
        }
        ::freeifaddrs(list);
    }
    if (result.empty()) {
        // The array is zeroed and its last byte withheld from gethostname, so the name is
        // terminated even if it was cut short.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) result = host;
    }
    if (result.empty()) result = "127.0.0.1";
    Logger().LogFmt(TLogLevel::Info, "GetLANIP: LAN IP=%s", result);
    return result;
}

// --- the lookup on a thread of its own ---

WanIPLookup::~WanIPLookup() {
    // The thread uses fStop through this object, so it has to be joined before the members go.
    stop();
    if (fThread.joinable()) fThread.join();
}

void WanIPLookup::start(std::vector<WanIPProvider> providers, size_t startIndex,
                        std::function<void(std::string)> done, HttpLimits limits) {
    stop();
    if (fThread.joinable()) fThread.join();
    // Cleared only after the join; otherwise the previous lookup could miss its stop and carry on.
    fStop = false;
    // Replaces any stop flag the caller put in the limits.
    limits.stop = &fStop;
    fThread =
        std::thread([this, providers = std::move(providers), startIndex, done = std::move(done), limits] {
            std::string address = GetWANIP(providers, startIndex, limits);
            // Runs on the thread that start and the destructor join, so done must neither call
            // start nor destroy this object. A stop arriving just after this test does not hold
            // the call back; only the join ensures that done has finished.
            if (!fStop.load() && done) done(std::move(address));
        });
}

}  // namespace salvor
