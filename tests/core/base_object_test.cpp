/*
 * Checks what TBaseObject adds to its descendants: the class name in front of log lines and
 * exception texts, the Created and Destroyed lines of makeObject, and the logging of raised,
 * caught and allocation errors. The fixture installs a global logger that collects each line in a
 * vector, and the tests compare that vector as a whole, so order and absence of lines count too.
 * Several tests clear it after building their object, to drop the line its constructor logs.
 */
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

// Logs from its destructor, when the derived parts are already gone, so the line carries the name
// TDiskParams even for a TNTFSParams.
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
        // The sink writes into the fixture's own vector through this, so the logger must be shut
        // down before the fixture dies; TearDown does that.
        logger->AddSink(
            std::make_unique<TCallbackLogSink>(TLogLevel::Debug2, [this](TLogLevel l, std::string_view t) {
                lines.push_back(std::string(LogLevelName(l)) + ": " + std::string(t));
            }));
        SetGlobalLogger(std::move(logger));
    }
    void TearDown() override {
        // Removes the failing allocator that one test installs, which would otherwise stay in
        // force for the tests after it.
        SetAllocMemFunction(nullptr);
        ShutdownLogger();
    }
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(BaseObjectTest, MostDerivedNameInEveryLine) {
    auto p = makeObject<TNTFSParams>();
    // The address is taken before the reset, while the object still exists, because both life
    // lines have to show it.
    const std::string addr = Format("%.16X", reinterpret_cast<uintptr_t>(p.get()));
    p.reset();
    EXPECT_THAT(lines, ElementsAre("INFO: TNTFSParams > cluster size 4096",
                                   "DEBUG2: TNTFSParams > Created (" + addr + ")",
                                   "DEBUG: TDiskParams > freeing params",
                                   "DEBUG2: TNTFSParams > Destroyed (" + addr + ")"));
}

TEST_F(BaseObjectTest, RaiseLoggedPrefixesOncePerObject) {
    TNTFSParams ntfs;
    TVolumeParams volume;
    try {
        try {
            ntfs.raiseLogged(EBadIndex("x"));
        } catch (EBadIndex& e) {
            EXPECT_STREQ(e.what(), "TNTFSParams > x");
            // Raising the caught exception again from another object puts that object's name in
            // front and keeps the type EBadIndex: "x" becomes "TNTFSParams > x", then
            // "TVolumeParams > TNTFSParams > x".
            volume.raiseLogged(e);
        }
        FAIL() << "nothing raised";
    } catch (const EBadIndex& e) {
        EXPECT_EQ(e.message(), "TVolumeParams > TNTFSParams > x");
    }
    EXPECT_THAT(lines,
                ElementsAre("INFO: TNTFSParams > cluster size 4096", "DEBUG: TNTFSParams > EBadIndex raised!",
                            "DEBUG: TVolumeParams > EBadIndex raised!"));
}

TEST_F(BaseObjectTest, LogMsgUsesItsTextAsFormat) {
    TNTFSParams p;
    lines.clear();
    // A lone percent sign at the end is no valid format, so a warning quoting the text replaces
    // the line. Passing the same text as an argument to "%s", as below, logs it unchanged.
    p.logMsg(TLogLevel::Info, "100%");
    p.logMsg(TLogLevel::Info, "plain");
    p.log(TLogLevel::Info, "%s", "100%");
    p.logCaught(EInOutError("read failed"));
    EXPECT_THAT(lines, ElementsAre("WARNING: Badly formatted log message -- \"TNTFSParams > 100%\"!",
                                   "INFO: TNTFSParams > plain", "INFO: TNTFSParams > 100%",
                                   "ERROR: TNTFSParams > EInOutError(read failed) caught!"));
}

// A caught exception is logged with the address of the object that was thrown, never a null pointer, by
// an object (with its prefix) and by code outside one; texts that name arguments by index keep their order.
TEST_F(BaseObjectTest, LogExceptionShowsTheThrownObjectsAddress) {
    TNTFSParams p;
    lines.clear();
    std::string address;
    try {
        throw EInOutError("read failed");
    } catch (const std::exception& e) {
        address = Format("%p", static_cast<const void*>(&e));
        p.logException(e, "scan: EXCEPTION occured: %s at address: %p");
        // The message and the address come first as arguments 0 and 1, and the caller's own
        // follow: "a.img" is 2 and 512 is 3.
        logException(e, "load %2:s: %0:s at address: %1:p; ofs=%3:d", "a.img", 512);
    }
    // Sixteen zeros are how a null pointer would print, so the comparison below cannot pass on two
    // null addresses.
    ASSERT_NE(address, std::string(16, '0'));
    EXPECT_THAT(
        lines, ElementsAre("ERROR: TNTFSParams > scan: EXCEPTION occured: read failed at address: " + address,
                           "ERROR: load a.img: read failed at address: " + address + "; ofs=512"));
}

TEST_F(BaseObjectTest, AllocMemFailureIsLoggedAndRaised) {
    TNTFSParams p;
    void* block = p.allocMem(100);
    ASSERT_NE(block, nullptr);
    std::free(block);

    SetAllocMemFunction([](size_t) -> void* { return nullptr; });
    // A negative size takes the same path as a failed request for 100 bytes: it is logged as
    // given, then logged as an error, then raised.
    for (int32_t size : {100, -1}) {
        SCOPED_TRACE(size);
        lines.clear();
        try {
            p.allocMem(size);
            FAIL() << "no exception";
        } catch (const EOutOfMemory& e) {
            EXPECT_EQ(e.message(), Format("TNTFSParams > Memory allocation failed (%d bytes)!", size));
        }
        EXPECT_THAT(lines,
                    ElementsAre(Format("DEBUG2: TNTFSParams > Allocating memory (%d bytes)", size),
                                Format("ERROR: TNTFSParams > Memory allocation failed (%d bytes)!", size),
                                "DEBUG: TNTFSParams > EOutOfMemory raised!"));
    }
}

namespace {

class IObserver {
public:
    // Has to be virtual, since the test deletes a TWatcher through a pointer to this class.
    virtual ~IObserver() = default;
    virtual void notify() {}
    int fPayload = 7;
};
// Deleted through its other base as well.
class TWatcher : public TBaseObject, public IObserver {
public:
    SALVOR_CLASS_NAME(TWatcher)
};
class TFailing : public TDiskParams {
public:
    SALVOR_CLASS_NAME(TFailing)
    TFailing() { throw EInvalidOperation("no"); }
};

}  // namespace

TEST_F(BaseObjectTest, LifeLinesComeInPairs) {
    {
        TNTFSParams onStack;                        // not made by makeObject: no Created ...
        auto plain = std::make_unique<TWatcher>();  // ... and so no Destroyed either
    }
    // Only the destructor line of the stack object appears; the TWatcher has no log calls of its
    // own and goes first without a trace.
    EXPECT_THAT(lines,
                ElementsAre("INFO: TNTFSParams > cluster size 4096", "DEBUG: TDiskParams > freeing params"));

    lines.clear();
    for (bool viaOtherBase : {false, true}) {
        SCOPED_TRACE(viaOtherBase);
        lines.clear();
        std::unique_ptr<TWatcher> w = makeObject<TWatcher>();
        // This is the address of the whole TWatcher. The IObserver base lies elsewhere in the
        // object, yet the Destroyed line must show the same number whichever base the deletion
        // goes through.
        const std::string addr = Format("%.16X", reinterpret_cast<uintptr_t>(w.get()));
        if (viaOtherBase)
            std::unique_ptr<IObserver>(w.release()).reset();
        else
            std::unique_ptr<TBaseObject>(w.release()).reset();
        EXPECT_THAT(lines, ElementsAre("DEBUG2: TWatcher > Created (" + addr + ")",
                                       "DEBUG2: TWatcher > Destroyed (" + addr + ")"));
    }

    lines.clear();
    EXPECT_THROW(makeObject<TFailing>(), EInvalidOperation);
    // Created is logged after construction has succeeded, so a constructor that throws leaves
    // neither life line.
    EXPECT_THAT(lines, ElementsAre("DEBUG: TDiskParams > freeing params"));
}
