// The diagnostics scan of an image through the diagnostics page: the image is listed as the program
// lists it, handed to the page, and the page's start button runs the scan in the engine's worker until
// it finishes (8 MiB reads, the page's default). Prints the time and the counts of the map. The script
// diagnostics_bench.sh makes the image and times the peer.
//
//   diagnostics_bench IMAGE

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/language.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "ui/diagnostics_page.h"

using namespace salvor;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: diagnostics_bench IMAGE\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    auto manager = CreateDiskManager();
    TDisk* disk = manager->addImageDisk(argv[1], manager->scanPartitionTables);
    if (!disk || disk->getLockCount() == 0) {
        std::fprintf(stderr, "diagnostics_bench: %s cannot be opened\n", argv[1]);
        return 1;
    }
    // An image without partitions is read as one volume, as the program lists it.
    if (disk->getPartitionCount() == 0) disk->setWholePhysicalDisk(false);
    QObject pump;
    TRecovery engine;
    engine.events().setWakeHook([&] {
        QMetaObject::invokeMethod(
            &pump, [&] { engine.events().drain(); }, Qt::QueuedConnection);
    });
    int status = 0;
    {
        DiagnosticsPage page(engine);
        page.resize(1040, 400);
        page.show();
        page.setDisk(disk);
        const auto start = std::chrono::steady_clock::now();
        // The event loop as the program runs it, looking every 20 ms whether the scan has ended.
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!page.busy() && !page.workerActive()) loop.quit();
        });
        poll.start();
        page.startStopClicked();
        loop.exec();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto counts = page.scanMap().counts();
        std::printf(
            "blocks %llu, unknown %llu, used %llu, structures %llu, free %llu, bad %llu, tables %llu\n",
            static_cast<unsigned long long>(disk->getBlockCount()),
            static_cast<unsigned long long>(counts[0]), static_cast<unsigned long long>(counts[1]),
            static_cast<unsigned long long>(counts[2]), static_cast<unsigned long long>(counts[3]),
            static_cast<unsigned long long>(counts[4]), static_cast<unsigned long long>(counts[5]));
        std::printf("diagnostics scan through the page: %.3f s\n", seconds);
        status = page.diags().finished() ? 0 : 1;
    }
    manager->clearDisks();
    return status;
}
