#include "platform/net_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "core/config.h"
#include "core/settings_sandbox.h"
#include "support/captured_log.h"
#include "support/local_http_server.h"

namespace salvor {
namespace {

using test::LocalHttpServer;
using Kind = LocalHttpServer::Kind;

// Limits that a busy machine meets easily, and short ones for a server that never answers.
const HttpLimits kTestLimits{std::chrono::milliseconds(5000), std::chrono::milliseconds(20000), 4096};
const HttpLimits kImpatient{std::chrono::milliseconds(5000), std::chrono::milliseconds(300), 4096};

// No proxy of the machine may stand between the tests and 127.0.0.1.
class NoProxy {
public:
    NoProxy() {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            fEnv.set(name, std::nullopt);
    }

private:
    test::ScopedEnv fEnv;
};

LocalHttpServer makeServer() {
    return LocalHttpServer({
        {"/bare", {Kind::Answer, "203.0.113.9\r\n"}},
        {"/html", {Kind::Answer, "<html>\r\n<p>Your address: <b>198.51.100.4</b></p>\r\n</html>"}},
        {"/missing", {Kind::Answer, "<h1>gone</h1>", "404 Not Found"}},
        {"/words", {Kind::Answer, "no address in here"}},
        {"/not-http", {Kind::NotHttp, std::string("\x00\x01\x02garbage\r\n\r\n\xff\xfe", 16)}},
        {"/endless", {Kind::Endless}},
        {"/endless-announced", {Kind::EndlessWithLength}},
        {"/never", {Kind::Never}},
    });
}

TEST(NetLookup, FetchesPagesWithinLimits) {
    NoProxy noProxy;
    LocalHttpServer server = makeServer();
    ASSERT_TRUE(server.running());
    struct Case {
        std::string address;
        std::string body;
        const char* logged;  // a line that must be there
        const HttpLimits& limits = kTestLimits;
    };
    const Case cases[] = {
        {server.url("/bare"), "203.0.113.9\r\n", "INFO: Document size=13; ResultCode=200; ResultString=OK"},
        {server.bareAddress("/bare"), "203.0.113.9\r\n", "ResultCode=200"},
        // An error page's body comes back too.
        {server.url("/missing"), "<h1>gone</h1>", "ResultCode=404; ResultString=Not Found"},
        {server.url("/not-http"), "", "INFO: GetHTMLPage: no answer"},
        {server.url("/endless"), "", "WARNING: GetHTMLPage: the answer is larger than 4096 bytes: refused"},
        {server.url("/endless-announced"), "", "WARNING: GetHTMLPage: the answer is larger than 4096 bytes"},
        {server.url("/never"), "", "INFO: GetHTMLPage: no answer (Timeout was reached)", kImpatient},
        // Only HTTP and HTTPS are asked.
        {"file:///etc/hostname", "", "INFO: GetHTMLPage: no answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        test::CapturedLog log;
        EXPECT_EQ(GetHTMLPage(c.address, c.limits), c.body);
        EXPECT_TRUE(log.has(TLogLevel::Info, "Getting HTML page...")) << log.all();
        EXPECT_EQ(log.count(c.logged), 1) << log.all();
    }
}

TEST(NetLookup, TakesOnlyAddressShapedText) {
    const std::pair<std::string, std::string> cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"203.0.113.9\r\n", "203.0.113.9"},
        {" 1.2.3.4", "1.2.3.4"},
        {"1 . 2\t.3.4 ", "1.2.3.4"},
        {"010.0.0.255", "10.0.0.255"},
        {"256.1.1.1", ""},
        {"1.2.3", ""},
        {"1.2.3.4.5", ""},
        {"1.2.3.4x", ""},
        {"1..3.4", ""},
        {"1.2.3.-4", ""},
        {"99999999999999999999.1.1.1", ""},
        {"<b>1.2.3.4</b>", ""},
        {"", ""},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(normalizedIPv4(text), want);
    }
}

TEST(NetLookup, FindsTextBetweenMarkers) {
    struct Case {
        const char* page;
        const char* start;
        const char* end;
        const char* want;
    };
    const Case cases[] = {
        {"a<b>1.2.3.4</b>z", "<b>", "</b>", "1.2.3.4"},
        {"<b>first</b><b>second</b>", "<b>", "</b>", "first"},
        {"</b>1.2.3.4<b>", "<b>", "</b>", ""},  // end marker only before the start marker
        {"<b></b>", "<b>", "</b>", ""},
        {"<b>1.2.3.4", "<b>", "</b>", ""},
        {"", "<b>", "</b>", ""},
        {"ab", "ab", "b", ""},  // the end marker is looked for after the start marker, not inside it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(getHTMLCodeBetween(c.page, c.start, c.end), c.want);
    }
    std::string text = "a\r\nb\tc\x1f\x7f d";
    RemoveControlChars(text);
    EXPECT_EQ(text, "abc\x7f d");
}

TEST(NetLookup, AsksServicesInTurnFromTheStartIndex) {
    NoProxy noProxy;
    LocalHttpServer server = makeServer();
    ASSERT_TRUE(server.running());
    const std::vector<WanIPProvider> providers = {
        {server.url("/bare"), "", ""},           {server.url("/html"), "<b>", "</b>"},
        {server.url("/words"), "", ""},          {server.url("/not-http"), "", ""},
        {server.url("/endless"), "<b>", "</b>"}, {"", "", ""},  // not configured: skipped without a request
    };
    struct Case {
        size_t start;
        std::string want;
        const char* logged;
    };
    const Case cases[] = {
        {0, "203.0.113.9", "GetWANIP: WAN IP provider 0; WAN IP=203.0.113.9"},
        {1, "198.51.100.4", "GetWANIP: WAN IP provider 1; WAN IP=198.51.100.4"},
        // words, not HTTP, endless, not configured: then the bare address of the first service.
        {2, "203.0.113.9", "GetWANIP: WAN IP provider 0; WAN IP=203.0.113.9"},
        {7, "198.51.100.4", "GetWANIP: WAN IP provider 1; WAN IP=198.51.100.4"},  // 7 is 1 again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        test::CapturedLog log;
        EXPECT_EQ(GetWANIP(providers, c.start, kTestLimits), c.want);
        EXPECT_EQ(log.count(c.logged), 1) << log.all();
    }

    // Every service fails: nothing, and the line names the index begun with.
    const std::vector<WanIPProvider> failing = {{server.url("/words"), "", ""},
                                                {server.url("/not-http"), "", ""},
                                                {server.url("/missing"), "<b>", "</b>"},
                                                {server.url("/never"), "", ""},
                                                {server.url("/endless-announced"), "", ""},
                                                {server.url("/html"), "<i>", "</i>"}};
    test::CapturedLog log;
    EXPECT_EQ(GetWANIP(failing, 3, kImpatient), "");
    EXPECT_EQ(log.count("INFO: GetWANIP: WAN IP provider 3; WAN IP="), 1) << log.all();
    EXPECT_EQ(log.count("Getting HTML page..."), 6) << log.all();
}

TEST(NetLookup, TakesTheServicesFromTheSettings) {
    NoProxy noProxy;
    LocalHttpServer server = makeServer();
    ASSERT_TRUE(server.running());
    test::SettingsSandbox box;
    std::string setup = "[wanip]\n";
    for (int i = 0; i < 6; ++i) {
        const std::string key = "provider" + std::to_string(i);
        setup += key + "=" + server.bareAddress("/html") + "\n" + key + "_start=<b>\n" + key + "_end=</b>\n";
    }
    test::writeFile(box.appDir() + "/setup.ini", setup);
    InitConfig();
    ASSERT_EQ(wanIPProvidersFromSettings().size(), 6u);
    EXPECT_EQ(wanIPProvidersFromSettings()[4].startMarker, "<b>");
    EXPECT_EQ(GetWANIP(), "198.51.100.4");
    FreeConfig();

    // A service set to nothing is not asked; the others keep their built-in addresses.
    test::writeFile(box.appDir() + "/setup.ini", "[wanip]\nprovider3=\n");
    InitConfig();
    const std::vector<WanIPProvider> providers = wanIPProvidersFromSettings();
    ASSERT_EQ(providers.size(), 6u);
    for (size_t i = 0; i < providers.size(); ++i) EXPECT_EQ(providers[i].endpoint.empty(), i == 3) << i;
}

// The built-in services, each answered in its own format by a local server that stands in as the HTTP
// proxy (the machine reaches no outside service): the request names the service's own address.
struct BuiltInService {
    std::string request;  // as the proxy sees it
    std::string answer;
    std::string address;
};
const std::vector<BuiltInService> kBuiltInServices = {
    {"http://api.ipify.org/", "192.0.2.10", "192.0.2.10"},
    {"http://checkip.dyndns.org/",
     "<html><head><title>Current IP Check</title></head><body>Current IP Address: "
     "192.0.2.11</body></html>\r\n",
     "192.0.2.11"},
    {"http://ip-api.com/json/?fields=query", "{\"query\":\"192.0.2.12\"}", "192.0.2.12"},
    {"http://httpbin.org/ip", "{\n  \"origin\": \"192.0.2.13\"\n}\n", "192.0.2.13"},
    {"http://ifconfig.co/json",
     "{\n  \"ip\": \"192.0.2.14\",\n  \"ip_decimal\": 3221225998,\n  \"country\": \"Nowhere\"\n}",
     "192.0.2.14"},
    {"http://www.cloudflare.com/cdn-cgi/trace",
     "fl=29f1\nh=www.cloudflare.com\nip=192.0.2.15\nts=1700000000.5\nvisit_scheme=http\nuag=Salvor\n"
     "colo=FRA\nhttp=http/1.1\nloc=DE\ntls=off\nsni=off\nwarp=off\n",
     "192.0.2.15"},
};

// A local server in the place of the outside services, reached as the HTTP proxy.
class ServicesByProxy {
public:
    explicit ServicesByProxy(std::map<std::string, LocalHttpServer::Route> routes)
        : fServer(std::move(routes)) {
        for (const char* name :
             {"HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            fEnv.set(name, std::nullopt);
        fEnv.set("http_proxy", fServer.url(""));
    }
    bool running() const { return fServer.running(); }

private:
    LocalHttpServer fServer;
    test::ScopedEnv fEnv;
};

std::map<std::string, LocalHttpServer::Route> builtInRoutes() {
    std::map<std::string, LocalHttpServer::Route> routes;
    for (const BuiltInService& s : kBuiltInServices) routes[s.request] = {Kind::Answer, s.answer};
    return routes;
}

TEST(NetLookup, TheBuiltInServicesAreAskedAndReadInTheirOwnFormats) {
    test::SettingsSandbox box;
    InitConfig();
    const std::vector<WanIPProvider> providers = wanIPProvidersFromSettings();
    ASSERT_EQ(providers.size(), kBuiltInServices.size());
    ServicesByProxy services(builtInRoutes());
    ASSERT_TRUE(services.running());
    for (size_t i = 0; i < providers.size(); ++i) {
        SCOPED_TRACE(kBuiltInServices[i].request);
        // The first service answers with the bare address; the others with a page and markers around it.
        EXPECT_EQ(providers[i].startMarker.empty(), i == 0);
        test::CapturedLog log;
        EXPECT_EQ(GetWANIP(providers, i, kTestLimits), kBuiltInServices[i].address);
        EXPECT_EQ(log.count("GetWANIP: WAN IP provider " + std::to_string(i) +
                            "; WAN IP=" + kBuiltInServices[i].address),
                  1)
            << log.all();
        EXPECT_EQ(log.count("Getting HTML page..."), 1) << log.all();
    }
    // Begun at random, the lookup finds one of them.
    const std::string any = GetWANIP();
    EXPECT_TRUE(std::any_of(kBuiltInServices.begin(), kBuiltInServices.end(), [&](const BuiltInService& s) {
        return s.address == any;
    })) << any;
}

// A service that answers garbage, an address of another kind, an error page or nothing at all gives way to
// the next one; one that never answers is given up after the time-out.
TEST(NetLookup, AServiceThatAnswersBadlyOrNotAtAllGivesWayToTheNext) {
    test::SettingsSandbox box;
    InitConfig();
    const std::vector<WanIPProvider> providers = wanIPProvidersFromSettings();
    ASSERT_EQ(providers.size(), kBuiltInServices.size());
    const HttpLimits limits{std::chrono::milliseconds(5000), std::chrono::milliseconds(2000), 4096};
    const LocalHttpServer::Route bad[] = {
        {Kind::NotHttp, std::string("\x00\x01garbage\r\n\r\n\xff", 14)},
        {Kind::Never},
        {Kind::Answer, "{\"query\":\"2001:db8::7\"}"},
        {Kind::Answer, "<h1>Service Unavailable</h1>", "503 Service Unavailable"},
        {Kind::Answer, "{\n  \"ip\": \"192.0.2.300\"\n}"},
        {Kind::Endless},
    };
    for (size_t i = 0; i < providers.size(); ++i) {
        SCOPED_TRACE(kBuiltInServices[i].request);
        std::map<std::string, LocalHttpServer::Route> routes = builtInRoutes();
        routes[kBuiltInServices[i].request] = bad[i];
        ServicesByProxy services(routes);
        ASSERT_TRUE(services.running());
        const size_t next = (i + 1) % providers.size();
        EXPECT_EQ(GetWANIP(providers, i, limits), kBuiltInServices[next].address);
    }
}

TEST(NetLookup, LocalAddressIsAnAddressOrTheHostName) {
    test::CapturedLog log;
    const std::string lan = GetLANIP();
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_TRUE(normalizedIPv4(lan) == lan || lan == host) << lan;
    EXPECT_EQ(log.count("INFO: GetLANIP: LAN IP=" + lan), 1);
}

}  // namespace
}  // namespace salvor
