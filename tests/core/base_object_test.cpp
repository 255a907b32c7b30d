#include "core/base_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace salvor;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

class TDiskParams : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TDiskParams)
    ~TDiskParams() override { log(TLogLevel::Debug, "freeing %s", "params"); }
};
class TVolumeParams : public TDiskParams {
public:
    SALVOR_CLASS_NAME(TVolumeParams)
};
class TNTFSParams : public TVolumeParams {
public:
    SALVOR_CLASS_NAME(TNTFSParams)
    TNTFSParams() { log(TLogLevel::Info, "cluster size %d", 4096); }
};

// Installs a global logger at Debug2 whose lines land in `lines`.
class BaseObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto logger = std::make_unique<TLogger>();
        logger->AddSink(std::make_unique<TCallbackLogSink>(
            TLogLevel::Debug2, [this](TLogLevel l, std::string_view t) {
                lines.push_back(std::string(LogLevelName(l)) + ": " + std::string(t));
            }));
        SetGlobalLogger(std::move(logger));
    }
    void TearDown() override {
        SetAllocMemFunction(nullptr);
        ShutdownLogger();
    }
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(BaseObjectTest, MostDerivedNameInEveryLine) {
    auto p = makeObject<TNTFSParams>();
    const std::string addr = Format("%.16X", reinterpret_cast<uintptr_t>(p.get()));
    p.reset();
    EXPECT_THAT(lines, ElementsAre("INFO: TNTFSParams > cluster size 4096",
                                   "DEBUG2: TNTFSParams > Created (" + addr + ")",
                                   "DEBUG: TDiskParams > freeing params",
                                   "DEBUG2: TNTFSParams > Destroyed (" + addr + ")"));
}
